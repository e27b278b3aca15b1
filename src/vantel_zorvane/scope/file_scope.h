// What one repository's indexer admits, built once when first needed: the limits of the
// configuration's index section, the index scope over them, the skip record, and the small
// services every file job uses (a file's language, the guarded read, the content hash, the
// refresh of the scope after an ignore file changed). Discovery and the change scan run
// through it so that a delta pass and a change event ask the same scope.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/scope/skipped_files.h"

namespace vantel_zorvane::scope {

// The guarded read met a symbolic link.
class SymlinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr double DEFAULT_GIT_TIMEOUT_S = 30.0;

// Thread-safe: `limits` and `scope` are each built at most once under their own lock
// (the scope's lock taken before the limits', never the other way).
class FileScope {
 public:
  // `config` absent: the settings in effect for the repository (the global file, the
  // repository's file and the environment, through the configuration package).
  FileScope(std::filesystem::path repo_root, std::optional<config::Config> config = std::nullopt);

  const std::filesystem::path& repo_root() const { return repo_root_; }
  // Built on first use; a failed build keeps nothing and raises to the caller.
  const IndexLimits& limits();
  IndexScope& scope();
  // The configured git time limit ("index.git_timeout_s").
  double git_timeout_s() const;

  std::optional<std::string> get_language(const std::filesystem::path& file_path) const;
  bool is_supported(const std::filesystem::path& file_path) const;
  // True for a registered language with a grammar that index.no_parser_languages leaves parsed.
  bool reports_parse_errors(const std::string& language) const;
  // The file's bytes without following a link: throws SymlinkError for a link,
  // std::system_error when it cannot be read, std::length_error above max_file_bytes.
  // With `status`: also what the change scan compares, taken on the descriptor before the
  // bytes were read (read again when a write came in between).
  std::string read_file_no_follow(const std::filesystem::path& file_path, models::FileStatus* status = nullptr);
  static std::string compute_hash(std::string_view content);
  // Refreshes the scope when the path's last component is exactly ".gitignore".
  void refresh_scope_on_ignore_file(const std::string& relative_path);

  SkipLog& skips() { return skips_; }
  std::map<std::string, std::string> skipped_files() const { return skips_.skipped_files(); }

  Discovery discover(const ErrorLog& error_log, const DirectoryLister& lister = list_directory);
  std::vector<std::filesystem::path> discover_files(const ErrorLog& error_log);
  // One look held against the stored rows; compares in memory.
  Scan scan_for_changes(const Discovery& look, const std::vector<models::File>& rows) const { return look.scan(rows); }

 private:
  std::filesystem::path repo_root_;
  std::optional<config::Config> config_;
  std::set<std::string> no_parser_languages_;
  std::mutex limits_mutex_;  // guards limits_
  std::unique_ptr<IndexLimits> limits_;
  std::mutex scope_mutex_;   // guards scope_
  std::unique_ptr<IndexScope> scope_;
  SkipLog skips_;
};

}  // namespace vantel_zorvane::scope
