// The indexer's scope as the file watcher asks it: the same verdicts as discovery and the
// delta check.
#pragma once

#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/watching/file_watcher.h"

namespace vantel_zorvane::watching {

class FileScopeWatch final : public WatchScope {
 public:
  // `scope` must outlive the watcher.
  explicit FileScopeWatch(scope::FileScope& scope) : scope_(scope) {}
  std::optional<std::string> relative(const std::filesystem::path& path) const override { return scope_.scope().relative(path); }
  bool is_indexable(const std::string& relative) const override { return scope_.scope().is_indexable(relative).admitted; }
  bool is_left_out_directory(const std::string& relative) const override {
    return scope_.scope().is_left_out_directory(relative);
  }
  void refresh() override { scope_.scope().refresh(); }

 private:
  scope::FileScope& scope_;
};

}  // namespace vantel_zorvane::watching
