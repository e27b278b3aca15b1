// The repository of the file tool's tests: rxjs's sources under src/, a spec of rxjs's map
// that imports an outside module, and a Python package with nested classes and its test;
// and the calls every road (the handler, the worker, MCP) answers with the same rows.
//
// Writes files only (no index, no SQLite), so the gateway's tests may use it too.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"

namespace vantel_zorvane::test_support {

inline const char* const FILE_TOOL_MODELS_PY =
    "import os\n"
    "from collections import OrderedDict as Ordered\n"
    "from .util import helper, other\n"
    "\n"
    "\n"
    "class Outer:\n"
    "    \"\"\"The outer class. It holds one.\"\"\"\n"
    "\n"
    "    class Inner:\n"
    "        def method(self):\n"
    "            return helper()\n"
    "\n"
    "\n"
    "def top():\n"
    "    return other(os.sep, Ordered())\n";

// Writes `text` at `path`, making its folders.
inline void write_file_tool_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes the repository's files under `root` (rxjs's sources from the checkout at
// `source_dir`); false when the sources are missing.
inline bool write_file_tool_repo(const std::filesystem::path& root, const std::filesystem::path& source_dir) {
  if (!copy_tree(rxjs_sources(source_dir), root / "src")) return false;
  write_file_tool_text(root / "spec/map.spec.ts",
             "import { expect } from 'chai';\n"
             "import { map } from '../src/internal/operators/map';\n"
             "\n"
             "export function mapDoubles(): void {\n"
             "  expect(map((x: number) => x * 2)).to.exist;\n"
             "}\n");
  write_file_tool_text(root / "shop/__init__.py", "");
  write_file_tool_text(root / "shop/models.py", FILE_TOOL_MODELS_PY);
  write_file_tool_text(root / "shop/util.py",
             "import json\n\n\ndef helper():\n    return json.dumps({})\n\n\ndef other(*args):\n    return 1\n");
  write_file_tool_text(root / "tests/test_models.py", "from shop.models import top, Outer\n\n\ndef test_top():\n    assert top() == 1\n");
  return true;
}

// One call of the file tool and the rows its answer holds, under their keys.
struct FileToolCase {
  nlohmann::ordered_json arguments;
  nlohmann::ordered_json rows;  // key -> the expected list
};

inline std::vector<FileToolCase> file_tool_cases() {
  using Json = nlohmann::ordered_json;
  return {
      {{{"action", "symbols"}, {"path", "shop/models.py"}},
       {{"module", "shop.models"},
        {"symbols", Json::parse(R"~([
          {"name": "Outer", "kind": "class", "line": 6, "end_line": 11, "signature": "class Outer:",
           "summary": "The outer class."},
          {"name": "Outer.Inner", "kind": "class", "line": 9, "end_line": 11, "signature": "class Inner:"},
          {"name": "Outer.Inner.method", "kind": "method", "line": 10, "end_line": 11, "signature": "def method(self):"},
          {"name": "top", "kind": "function", "line": 14, "end_line": 15, "signature": "def top():"}])~")}}},
      {{{"action", "imports"}, {"path", "shop/models.py"}},
       {{"files", Json::parse(R"~([{"path": "shop/util.py", "names": ["helper", "other"], "line": 3}])~")},
        {"modules", Json::parse(R"~([{"module": "os", "names": [], "line": 1},
                                    {"module": "collections", "names": ["OrderedDict"], "line": 2}])~")}}},
      {{{"action", "imports"}, {"path", "./spec/map.spec.ts"}},
       {{"files", Json::parse(R"~([{"path": "src/internal/operators/map.ts", "names": ["map"], "line": 2}])~")},
        {"modules", Json::parse(R"~([{"module": "chai", "names": ["expect"], "line": 1}])~")}}},
      {{{"action", "related"}, {"path", "shop/models.py"}},
       {{"files", Json::parse(R"~([{"path": "shop/util.py", "relation": "imported", "edges": 4},
                                  {"path": "tests/test_models.py", "relation": "test", "edges": 3}])~")}}},
      {{{"action", "symbols"}, {"path", "shop/modles.py"}},
       {{"found", false}, {"did_you_mean", Json::array({"shop/models.py", "tests/test_models.py", "shop/util.py"})}}},
  };
}

}  // namespace vantel_zorvane::test_support
