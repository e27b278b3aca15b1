// The repository the listing tests read: rxjs's TypeScript sources under src/ and a Python
// package with nested classes, its tests and a hidden directory under python/, with a
// package.json at the root; and python3's own glob of a pattern over it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corpus.h"
#include "git_fixture.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

// Writes the repository into the git work tree at `root` and commits it; false when the
// rxjs sources are not installed.
inline bool write_listing_repo(const std::filesystem::path& root) {
  if (!copy_tree(rxjs_sources(VZ_SOURCE_DIR), root / "src")) return false;
  write_file(root / "package.json", R"({"name": "rxjs-copy", "version": "1.0.0"})");
  write_file(root / "python/pyproject.toml", "[project]\nname = \"shop\"\nversion = \"1.0\"\n");
  write_file(root / "python/shop/__init__.py", "");
  write_file(root / "python/shop/models.py",
             "class Cart:\n"
             "    \"\"\"A cart.\"\"\"\n\n"
             "    class Line:\n"
             "        class Price:\n"
             "            def amount(self):\n"
             "                return 1\n\n"
             "        def total(self):\n"
             "            return self.Price().amount()\n\n"
             "    def lines(self):\n"
             "        return [Cart.Line()]\n");
  write_file(root / "python/shop/api/__init__.py", "");
  write_file(root / "python/shop/api/views.py",
             "from shop.models import Cart\n\n\ndef show_cart():\n    return Cart().lines()\n");
  write_file(root / "python/shop/.hidden/settings.py", "DEBUG = True\n");
  write_file(root / "python/tests/test_models.py",
             "from shop.models import Cart\n\n\ndef test_lines():\n    assert Cart().lines()\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-qm", "listing"});
  return true;
}

// python3's glob.glob(pattern, root_dir=root, recursive=True, include_hidden=True) of each
// pattern, kept to `indexed` and sorted.
inline std::map<std::string, std::vector<std::string>> python_globs(const std::filesystem::path& root,
                                                                    const std::vector<std::string>& patterns,
                                                                    const std::vector<std::string>& indexed) {
  const std::string script =
      "import glob, json, sys\n"
      "patterns = json.loads(sys.argv[2])\n"
      "print(json.dumps({p: glob.glob(p, root_dir=sys.argv[1], recursive=True, include_hidden=True)"
      " for p in patterns}))\n";
  const auto run = utils::run_process({"python3", "-c", script, root.string(), nlohmann::json(patterns).dump()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  std::map<std::string, std::vector<std::string>> found;
  if (run.exit_code != 0) return found;
  const std::set<std::string> kept(indexed.begin(), indexed.end());
  const auto parsed = nlohmann::json::parse(run.stdout_bytes);
  for (auto entry = parsed.begin(); entry != parsed.end(); ++entry) {
    auto& out = found[entry.key()];
    for (const auto& path : entry.value()) {
      if (kept.contains(path.get<std::string>())) out.push_back(path.get<std::string>());
    }
    std::sort(out.begin(), out.end());
  }
  return found;
}

}  // namespace vantel_zorvane::test_support
