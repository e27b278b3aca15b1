// A git repository with history made of real code, for the tests that follow a tree through
// the changes people make: rxjs's TypeScript sources and packages of python3's library on
// branch main, and a branch "reshaped" that differs from it by hundreds of files (a
// directory of modules moved with its importers rewritten, imports sent through a new
// barrel, a Python package moved, modules deleted, a re-export through an `__init__` moved
// to another module, a license header on many files). The changes of the sequence are here
// too, so the watcher's test and the delta passes' test replay the same steps; and a digest
// of two dumps that differ, cut to a readable size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "corpus.h"
#include "file_text.h"
#include "git_fixture.h"

namespace vantel_zorvane::test_support::history {

namespace fs = std::filesystem;

// Every regular file below `root`/`tree` whose name ends in `suffix`, sorted.
inline std::vector<fs::path> files_below(const fs::path& root, const std::string& tree, const std::string& suffix) {
  std::vector<fs::path> files;
  if (!fs::is_directory(root / tree)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root / tree)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Replaces every match of `pattern` in the files below `root`/`tree` ending in `suffix`;
// gives the number of files changed.
inline int replace_in_files(const fs::path& root, const std::string& tree, const std::string& suffix,
                            const std::regex& pattern, const std::string& replacement) {
  int changed = 0;
  for (const auto& file : files_below(root, tree, suffix)) {
    const std::string text = read_text(file);
    const std::string updated = std::regex_replace(text, pattern, replacement);
    if (updated == text) continue;
    write_file(file, updated);
    ++changed;
  }
  return changed;
}

// The module a relative specifier of the TypeScript file `file` names, relative to `root`
// and without its extension ("rxjs/internal/operators/map").
inline std::string module_of(const fs::path& root, const fs::path& file, const std::string& specifier) {
  return (file.parent_path() / specifier).lexically_normal().lexically_relative(root).generic_string();
}

// Sends every relative import and re-export of the TypeScript files below `root`/`tree`
// whose module `redirect` maps to another module there; gives the number of files changed.
inline int redirect_imports(const fs::path& root, const std::string& tree,
                            const std::function<std::optional<std::string>(const fs::path& file, const std::string& module)>& redirect) {
  static const std::regex specifier(R"(((?:from|import)\s*\(?\s*)(['"])(\.\.?/[^'"]*)\2)");
  int changed = 0;
  for (const auto& file : files_below(root, tree, ".ts")) {
    const std::string text = read_text(file);
    std::string updated;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), specifier), end; it != end; ++it) {
      const auto& match = *it;
      updated.append(last, match[3].first);
      const auto target = redirect(file, module_of(root, file, match[3].str()));
      if (target) {
        std::string relative = (root / *target).lexically_relative(file.parent_path()).generic_string();
        if (relative.rfind("../", 0) != 0) relative = "./" + relative;
        updated += relative;
      } else {
        updated += match[3].str();
      }
      last = match[3].second;
    }
    updated.append(last, text.cend());
    if (updated == text) continue;
    write_file(file, updated);
    ++changed;
  }
  return changed;
}

// Drops the lines of the TypeScript file that re-export a module the tree lacks.
inline void drop_missing_exports(const fs::path& root, const fs::path& file) {
  static const std::regex reexport(R"(^export .* from '(\.\.?/[^']*)';$)");
  std::string kept;
  for (const auto& line : lines_of(read_text(file))) {
    std::smatch match;
    if (std::regex_match(line, match, reexport)) {
      const fs::path module = root / module_of(root, file, match[1].str());
      if (!fs::exists(module.string() + ".ts") && !fs::exists(module / "index.ts")) continue;
    }
    kept += line + "\n";
  }
  write_file(file, kept);
}

inline const std::vector<std::string> PYTHON_PACKAGES = {"json", "email", "http"};

// Small hand-written modules over the corpora: calls through the packages' re-exports.
inline const std::vector<std::pair<std::string, std::string>> APP_FILES = {
    {"kit/__init__.py", "from .text import shout, whisper\n"},
    {"kit/text.py", "def shout(word):\n    return word.upper()\n\n\ndef whisper(word):\n    return word.lower()\n"},
    {"tools/__init__.py", "from .utils import echo\n"},
    {"tools/utils.py", "def echo(text):\n    return text\n"},
    {"app/__init__.py", ""},
    {"app/main.py",
     "import json\nimport kit\nimport tools\nfrom json import dumps, loads\nfrom email.mime.text import MIMEText\n"
     "from email.utils import formatdate\n\n\ndef main():\n    note = MIMEText(kit.shout('hello'))\n"
     "    tools.echo(formatdate())\n    return dumps(loads('[]')), json.JSONDecoder().decode('{}'), note\n\n\n"
     "def quiet():\n    return kit.whisper('HUSH')\n"},
    {"app/fetch.py",
     "from http.client import HTTPConnection\n\n\ndef fetch(host):\n    return HTTPConnection(host)\n"},
    {"web/main.ts",
     "import { of, Observable } from '../rxjs/index';\nimport { map, filter } from '../rxjs/operators/index';\n"
     "import { isFunction } from '../rxjs/internal/util/isFunction';\n\nexport function main(): Observable<number> {\n"
     "  return of(1, 2, 3).pipe(map((x: number) => x * 2), filter((x: number) => x > 2));\n}\n\n"
     "export function callable(value: unknown): boolean {\n  return isFunction(value);\n}\n"},
};

// The module a package re-exports that leaves the tree and comes back, its package unchanged.
inline const std::string LEAVING_MODULE = "tools/utils.py";

// Builds the repository at `root` (a git work tree already made): branch main with the
// corpora, branch "reshaped" beside it, main checked out. False when the corpora are not
// on this machine.
inline bool build_repository(const fs::path& root) {
  const fs::path rxjs = rxjs_sources(VZ_SOURCE_DIR);
  if (!fs::is_directory(rxjs) || !fs::is_directory(PYTHON_LIBRARY)) return false;
  fs::create_directories(root / "rxjs/operators");
  fs::copy_file(rxjs / "index.ts", root / "rxjs/index.ts");
  fs::copy_file(rxjs / "operators/index.ts", root / "rxjs/operators/index.ts");
  if (!copy_tree(rxjs / "internal", root / "rxjs/internal")) return false;
  // A smaller tree: the test helpers, the browser requests and the operators from n on stay
  // out, and so do their exports.
  for (const char* part : {"internal/testing", "internal/ajax"}) fs::remove_all(root / "rxjs" / part);
  for (const auto& file : files_below(root, "rxjs/internal/operators", ".ts")) {
    if (std::islower(static_cast<unsigned char>(file.filename().string()[0])) && file.filename().string()[0] >= 'n') {
      fs::remove(file);
    }
  }
  for (const char* barrel : {"rxjs/index.ts", "rxjs/operators/index.ts"}) drop_missing_exports(root, root / barrel);
  for (const auto& package : PYTHON_PACKAGES) {
    if (!copy_tree(PYTHON_LIBRARY / package, root / package)) return false;
  }
  for (const auto& [path, text] : APP_FILES) write_file(root / path, text);
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "the corpora"});

  git(root, {"checkout", "-q", "-b", "reshaped"});
  // The operators move to a directory of another name; every importer follows.
  fs::rename(root / "rxjs/internal/operators", root / "rxjs/internal/ops");
  redirect_imports(root, "", [](const fs::path&, const std::string& module) -> std::optional<std::string> {
    const std::string from = "rxjs/internal/operators/";
    if (module.rfind(from, 0) != 0) return std::nullopt;
    return "rxjs/internal/ops/" + module.substr(from.size());
  });
  // The utilities get a barrel, and the modules outside them import through it.
  std::string barrel;
  for (const auto& file : files_below(root, "rxjs/internal/util", ".ts")) {
    barrel += fmt::format("export * from './{}';\n", file.stem().string());
  }
  write_file(root / "rxjs/internal/util/index.ts", barrel);
  redirect_imports(root, "", [&root](const fs::path& file, const std::string& module) -> std::optional<std::string> {
    const std::string util = "rxjs/internal/util";
    if (module.rfind(util + "/", 0) != 0 || module == util + "/index") return std::nullopt;
    if (file.parent_path() == root / util) return std::nullopt;
    return util;
  });
  // The DOM sources are deleted, with their exports.
  fs::remove_all(root / "rxjs/internal/observable/dom");
  replace_in_files(root, "rxjs", ".ts", std::regex(R"(export \{[^}]*\} from '\./internal/observable/dom/[^']*';\n)"), "");
  // A Python package moves, and the modules that import it follow.
  fs::rename(root / "email/mime", root / "email/parts");
  replace_in_files(root, "", ".py", std::regex(R"(\bemail\.mime\b)"), "email.parts");
  // Modules are deleted while others still import them, one re-exported by its package.
  fs::remove(root / "json/decoder.py");
  fs::remove(root / "json/scanner.py");
  fs::remove(root / LEAVING_MODULE);
  // The re-export of a package comes from another module, and the package re-exports more.
  fs::rename(root / "kit/text.py", root / "kit/words.py");
  write_file(root / "kit/__init__.py", "from .words import shout, whisper\n");
  write_file(root / "http/__init__.py", read_text(root / "http/__init__.py") + "\nfrom .client import HTTPConnection\n");
  write_file(root / "app/fetch.py", "import http\n\n\ndef fetch(host):\n    return http.HTTPConnection(host)\n");
  // A license header on every scheduler.
  for (const auto& file : files_below(root, "rxjs/internal/scheduler", ".ts")) {
    write_file(file, "// Licensed under the Apache License, Version 2.0.\n" + read_text(file));
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "reshaped"});
  git(root, {"checkout", "-q", "main"});
  return true;
}

// The number of files two commits differ by.
inline int files_between(const fs::path& root, const std::string& from, const std::string& to) {
  const auto names = git(root, {"diff", "--name-only", "--no-renames", from, to}).stdout_bytes;
  return static_cast<int>(std::count(names.begin(), names.end(), '\n'));
}

inline void checkout(const fs::path& root, const std::string& branch) { git(root, {"checkout", "-q", branch}); }

// A function called from many files is renamed in place (its module too, in TypeScript), as
// an editor's rename does, with nothing committed.
inline void rename_widely_called_functions(const fs::path& root) {
  fs::rename(root / "rxjs/internal/util/isFunction.ts", root / "rxjs/internal/util/isCallable.ts");
  replace_in_files(root, "", ".ts", std::regex(R"(\bisFunction\b)"), "isCallable");
  replace_in_files(root, "email", ".py", std::regex(R"(\b_has_surrogates\b)"), "_contains_surrogates");
}

// Every uncommitted change undone: the files git knows come back, the new ones go.
inline void undo_uncommitted(const fs::path& root) {
  git(root, {"checkout", "-q", "--", "."});
  git(root, {"clean", "-q", "-f", "-d"});
}

// The directories the removal step takes away and brings back.
inline const std::vector<std::string> RESTORED_DIRECTORIES = {"rxjs/internal/scheduler", "email/mime"};

// `rm -rf` of the directories, then their restoring from git at once; gives the seconds
// from the first removal to the end of the restoring.
inline double remove_and_restore_directories(const fs::path& root) {
  const auto began = std::chrono::steady_clock::now();
  for (const auto& directory : RESTORED_DIRECTORIES) fs::remove_all(root / directory);
  std::vector<std::string> args = {"checkout", "-q", "--"};
  args.insert(args.end(), RESTORED_DIRECTORIES.begin(), RESTORED_DIRECTORIES.end());
  git(root, args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The module above moved out of the tree to `outside`, and back.
inline void move_module_out(const fs::path& root, const fs::path& outside) {
  fs::create_directories(outside);
  fs::rename(root / LEAVING_MODULE, outside / "utils.py");
}
inline void move_module_back(const fs::path& root, const fs::path& outside) {
  fs::rename(outside / "utils.py", root / LEAVING_MODULE);
}

// The edit made while a rebuild runs: a new function called from another module, and a
// changed body.
inline void edit_while_rebuilding(const fs::path& root) {
  write_file(root / "kit/text.py",
             "def shout(word):\n    return word.upper() + '!'\n\n\ndef whisper(word):\n    return word.lower()\n\n\n"
             "def murmur(word):\n    return whisper(word)\n");
  write_file(root / "app/main.py", read_text(root / "app/main.py") + "\n\ndef low():\n    return kit.murmur('X')\n");
}

// Whether the live index holds the edit above.
inline const char* EDIT_MARK_SQL = "SELECT count(*) FROM symbols WHERE fqn LIKE '%murmur'";

// The lines only one side holds, counted per table, with the first `shown` lines a side of
// each table, each on one line (its line breaks written as \n) and cut to 200 characters:
// what a failed comparison of two dumps prints. Empty when equal.
inline std::string difference_digest(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                                     std::size_t shown = 6) {
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return "";
  // Per table: the lines only in `expected`, then those only in `actual`.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> tables;
  for (const auto& line : missing) tables[line.substr(0, line.find(' '))].first.push_back(line);
  for (const auto& line : extra) tables[line.substr(0, line.find(' '))].second.push_back(line);
  std::string text = fmt::format("{} rows only in the rebuild (-), {} only in the index (+):", missing.size(), extra.size());
  for (const auto& [table, sides] : tables) text += fmt::format(" {} -{} +{};", table, sides.first.size(), sides.second.size());
  text += "\n";
  auto lines = [&text, shown](const std::vector<std::string>& side, const char* mark, const std::string& table) {
    for (std::size_t i = 0; i < side.size() && i < shown; ++i) {
      std::string line;
      for (const char c : side[i]) line += c == '\n' ? std::string("\\n") : std::string(1, c);
      text += fmt::format("{} {}{}\n", mark, line.substr(0, 200), line.size() > 200 ? " ..." : "");
    }
    if (side.size() > shown) text += fmt::format("{} ... and {} more {} rows\n", mark, side.size() - shown, table);
  };
  for (const auto& [table, sides] : tables) {
    lines(sides.first, "-", table);
    lines(sides.second, "+", table);
  }
  return text;
}

}  // namespace vantel_zorvane::test_support::history
