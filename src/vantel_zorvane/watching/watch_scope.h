// The indexer's scope as the file watcher asks it: the same verdicts as discovery and the
// delta check.
#pragma once

#include "vantel_zorvane/monitors/file_watcher.h"
#include "vantel_zorvane/workers/file_scope.h"

namespace vantel_zorvane::workers {

class FileScopeWatch final : public monitors::WatchScope {
 public:
  // `scope` must outlive the watcher.
  explicit FileScopeWatch(FileScope& scope) : scope_(scope) {}
  std::optional<std::string> relative(const std::filesystem::path& path) const override { return scope_.scope().relative(path); }
  bool is_indexable(const std::string& relative) const override { return scope_.scope().is_indexable(relative).admitted; }
  bool is_ignored_directory(const std::string& relative) const override { return scope_.scope().is_ignored(relative, true); }
  void refresh() override { scope_.scope().refresh(); }

 private:
  FileScope& scope_;
};

}  // namespace vantel_zorvane::workers
