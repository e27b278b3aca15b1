// The corpora the indexing benchmarks copy from the machine: python3's standard library,
// TypeScript's declarations with rxjs, zod and express with its dependencies, and the
// JDK's java.util, parts of Go's standard library and Ruby's library.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/process.h"

namespace bench_corpora {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// Compares only the last extension, dot included and case kept: "map.d.ts" has the extension
// ".ts", so {".ts"} accepts declaration files too, while "A.PY" does not match {".py"}.
inline bool has_extension(const fs::path& path, std::initializer_list<const char*> extensions) {
  const auto extension = path.extension().string();
  for (const char* wanted : extensions) {
    if (extension == wanted) return true;
  }
  return false;
}

// Copies the regular files under `from` that `keep` accepts (given their path relative to
// `from`) to the same place under `to`; the number of files copied.
template <typename Keep>
inline int copy_files(const fs::path& from, const fs::path& to, Keep keep) {
  // A missing source directory counts as zero files instead of throwing from the iterator, so a
  // fill function can add up corpora that may not be installed.
  if (!fs::is_directory(from)) return 0;
  int copied = 0;
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    // The symlink test comes first because is_regular_file follows links and would let a link to a
    // file through.
    if (it->is_symlink() || !it->is_regular_file()) continue;
    // The filter sees the path below `from` only, so folders above it cannot reject a file: a
    // package that itself lives in node_modules still passes a filter that excludes
    // "node_modules".
    const auto relative = fs::relative(it->path(), from);
    if (!keep(relative)) continue;
    // Parents are made only for accepted files, so a rejected folder leaves no empty directory
    // behind.
    fs::create_directories((to / relative).parent_path());
    fs::copy_file(it->path(), to / relative, fs::copy_options::overwrite_existing);
    ++copied;
  }
  return copied;
}

// Compares whole path components at any depth, the file name included: "test" matches
// "json/test/a.py" but neither "tests/a.py" nor "test_a.py".
inline bool under_any(const fs::path& relative, std::initializer_list<const char*> directories) {
  for (const auto& part : relative) {
    for (const char* directory : directories) {
      if (part == directory) return true;
    }
  }
  return false;
}

// The node_modules of this checkout.
inline fs::path node_modules() { return fs::path(VZ_SOURCE_DIR) / "node_modules"; }

// Express and every package it depends on, read from the installed package.json files.
inline std::vector<std::string> express_packages() {
  std::set<std::string> seen;
  std::vector<std::string> order, stack{"express"};
  // The capture ends at the first closing brace, which suits a flat map of names to versions.
  const std::regex dependencies_block("\"dependencies\"\\s*:\\s*\\{([^}]*)\\}");
  // Only a quoted string followed by a colon matches, so "accepts": "~1.3.8" yields accepts and
  // not the version.
  const std::regex name("\"([^\"]+)\"\\s*:");
  while (!stack.empty()) {
    const auto package = stack.back();
    stack.pop_back();
    // Marking a package before its file is opened ends dependency cycles and keeps a shared
    // dependency from being listed twice.
    if (!seen.insert(package).second) continue;
    std::ifstream in(node_modules() / package / "package.json");
    if (!in) continue;
    order.push_back(package);
    std::stringstream text;
    text << in.rdbuf();
    const auto json = text.str();
    std::smatch block;
    if (!std::regex_search(json, block, dependencies_block)) continue;
    // The regex iterators point into this string, so it must be a named copy that outlives the
    // loop.
    const auto body = block[1].str();
    for (auto it = std::sregex_iterator(body.begin(), body.end(), name); it != std::sregex_iterator(); ++it) {
      stack.push_back((*it)[1].str());
    }
  }
  return order;
}

// Returns 0 when this Python version's library is absent; the excluded folder names apply at every
// depth.
inline int fill_python(const fs::path& repo) {
  return copy_files("/usr/lib/python3.11", repo, [](const fs::path& relative) {
    return has_extension(relative, {".py"}) && !under_any(relative, {"test", "site-packages", "dist-packages",
                                                                       "__pycache__"});
  });
}

// With `manifests` the express packages keep their package.json files too.
inline int fill_ts_js(const fs::path& repo, bool manifests = false) {
  const auto modules = node_modules();
  int copied = copy_files(modules / "typescript/lib", repo / "typescript/lib", [](const fs::path& relative) {
    // An empty parent path keeps only files directly in lib, and the suffix is tested on the whole
    // name because extension() would give just ".ts".
    return relative.parent_path().empty() && relative.string().ends_with(".d.ts");
  });
  const auto ts = [](const fs::path& relative) { return has_extension(relative, {".ts"}); };
  copied += copy_files(modules / "rxjs/src", repo / "rxjs/src", ts);
  copied += copy_files(modules / "zod/src/v3", repo / "zod/src", ts);
  for (const auto& package : express_packages()) {
    copied += copy_files(modules / package, repo / package, [manifests](const fs::path& relative) {
      return (has_extension(relative, {".js", ".mjs", ".cjs", ".ts"}) ||
              (manifests && relative.filename() == "package.json")) &&
             !under_any(relative, {"node_modules"});
    });
  }
  return copied;
}

// Each language is optional and adds its own count, so 0 means that nothing was copied for any of
// the three.
inline int fill_java_go_ruby(const fs::path& repo) {
  int copied = 0;
  const fs::path zip = "/usr/lib/jvm/java-17-openjdk-amd64/lib/src.zip";
  if (fs::exists(zip)) {
    // Unpacks beside the repository, not inside it, so only the filtered copy enters the corpus: a
    // repo folder "mix" gets a sibling "mix_jdk".
    const auto unpacked = repo.parent_path() / (repo.filename().string() + "_jdk");
    fs::create_directories(unpacked);
    // In unzip's patterns the asterisk also matches slashes, so subpackages of java.util are
    // extracted too.
    utils::run_process({"unzip", "-q", "-o", zip.string(), "java.base/java/util/*", "-d", unpacked.string()},
                       {.timeout_s = 300.0});
    copied += copy_files(unpacked / "java.base/java/util", repo / "java/util",
                         [](const fs::path& relative) { return has_extension(relative, {".java"}); });
    fs::remove_all(unpacked);
  }
  for (const char* package : {"net", "go", "encoding", "crypto", "fmt", "strings", "bufio", "io", "os", "sort",
                              "sync"}) {
    copied += copy_files(fs::path("/usr/share/go-1.19/src") / package, repo / "go" / package,
                         [](const fs::path& relative) {
                           return has_extension(relative, {".go"}) && !relative.string().ends_with("_test.go") &&
                                  !under_any(relative, {"testdata"});
                         });
  }
  copied += copy_files("/usr/lib/ruby/3.1.0", repo / "ruby",
                       [](const fs::path& relative) { return has_extension(relative, {".rb"}); });
  return copied;
}

}  // namespace bench_corpora
