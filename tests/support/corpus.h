// Real code bases of the machine copied into test repositories: python3's standard
// library and the TypeScript sources of rxjs (pinned in package.json).
#pragma once

#include <filesystem>
#include <vector>

namespace vantel_zorvane::test_support {

inline const std::filesystem::path PYTHON_LIBRARY = "/usr/lib/python3.11";

// The rxjs sources of the checkout at `source_dir`.
inline std::filesystem::path rxjs_sources(const std::filesystem::path& source_dir) {
  return source_dir / "node_modules/rxjs/src";
}

// Copies the directory `from` to `to` and drops the __pycache__ directories of the copy;
// false when `from` is not a directory.
inline bool copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(from)) return false;
  fs::copy(from, to, fs::copy_options::recursive);
  std::vector<fs::path> caches;
  for (const auto& entry : fs::recursive_directory_iterator(to)) {
    if (entry.is_directory() && entry.path().filename() == "__pycache__") caches.push_back(entry.path());
  }
  for (const auto& cache : caches) fs::remove_all(cache);
  return true;
}

// Copies the installed sources `from` to `root / to`; `to` "." spreads their entries at
// `root` itself.
inline void copy_installed(const std::filesystem::path& from, const std::filesystem::path& root,
                           const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  if (to != ".") {
    copy_tree(from, root / to);
    return;
  }
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_directory()) {
      copy_tree(entry.path(), root / entry.path().filename());
    } else {
      fs::copy(entry.path(), root / entry.path().filename());
    }
  }
}

}  // namespace vantel_zorvane::test_support
