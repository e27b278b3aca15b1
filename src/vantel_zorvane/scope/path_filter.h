// The index scope: the one predicate that says whether a repository file belongs in the
// index. It applies git's ignore rules (every .gitignore from the root down, the
// repository's info/exclude, the global excludes file) to the files git does not track, as
// git does, the configured include and exclude patterns, the language list and the size
// limit to every file, and keeps reads inside the repository:
// a path whose real location lies outside the root is refused, and the walk never
// descends a directory link. Also reads the index section of the repository's
// configuration file that these limits come from.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/scope/gitignore_matcher.h"

namespace vantel_zorvane::scope {

inline constexpr const char* IGNORE_FILE_NAME = ".gitignore";
inline constexpr const char* INDEX_DATA_DIR = "memory/codebase-index";  // the index's own files
// The ignore file the index directory keeps: it ignores everything in the directory.
inline constexpr const char* INDEX_IGNORE_TEXT = "*\n";

// Whether a repository path (slashes, relative to the root) is the index directory or the
// wiki's (utils::WIKI_DIR), or lies in one: such a path is never a changed, indexed or
// searched file, even when it is tracked.
bool is_index_data_path(std::string_view relative);

// The index file and the journal files SQLite keeps beside it, in the index directory.
inline constexpr const char* INDEX_FILE_NAMES[] = {"index.db", "index.db-wal", "index.db-shm", "index.db-journal"};

// Why the index directory of the repository at `repo_root` is not used: `memory`,
// `memory/codebase-index` or an entry of that directory (INDEX_FILE_NAMES first, then the
// others among its first thousand) is a symbolic link, named as
// utils::linked_directory_refusal says it ("memory/codebase-index is a symbolic link to a
// place outside the repository; not used"; the first such link by name). None when each
// is real or missing. Reads only the entries' types (and a link's target).
std::optional<std::string> index_directory_refusal(const std::filesystem::path& repo_root);

// Makes `<root>/memory/codebase-index` if missing and gives it its own `.gitignore`
// holding INDEX_IGNORE_TEXT, so git never sees the index's files. The file appears whole
// or not at all, and one that is already there is left as it is. No symbolic link below
// the root is followed: one on the way is utils::LinkRefused, and nothing is made. Throws
// std::system_error when the directory or the file cannot be made.
void prepare_index_directory(const std::filesystem::path& repo_root);

// The kinds of rule that leave a file out.
enum class Exclusion { ignored, outside, excluded, not_included, unsupported, language, size };
std::string to_string(Exclusion kind);  // "ignored", "outside", "exclude", "include", "unsupported", "language", "size"

// The scope's verdict on one file.
struct Decision {
  bool admitted = true;
  std::optional<Exclusion> kind;  // absent for an admitted file
  std::string reason;             // why it is left out, as the log shows it
  std::optional<std::string> language;

  explicit operator bool() const { return admitted; }
};

// The configured limits of the index.
struct IndexLimits {
  std::optional<std::vector<std::string>> languages;  // absent: every supported language
  std::optional<long long> max_file_bytes;            // absent: no size limit
  std::vector<std::string> include;                   // gitignore-style; empty: everything
  std::vector<std::string> exclude;                   // gitignore-style
  double git_timeout_s = 30.0;
  std::vector<std::string> no_parser_languages;

  // From the configuration's index section as {key: value} ("languages",
  // "max_file_size_mb", "include", "exclude", "git_timeout_s", "no_parser_languages");
  // throws std::invalid_argument naming a key of the wrong type.
  static IndexLimits from_section(const nlohmann::ordered_json& index);
};

inline constexpr double DEFAULT_MAX_FILE_SIZE_MB = 1.0;

// The index section of `<root>/memory/codebase-index/config.yaml` (empty when absent);
// throws config::ConfigKeyError for a file that is not valid YAML.
nlohmann::ordered_json read_index_section(const std::filesystem::path& repo_root);

// One entry of a directory listing, as the walk sees it (lstat: links are links).
struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
};
// Lists one directory; throws std::filesystem::filesystem_error when it cannot be read.
// The seam through which a test makes a directory unreadable.
using DirectoryLister = std::function<std::vector<DirEntry>(const std::filesystem::path&)>;
std::vector<DirEntry> list_directory(const std::filesystem::path& directory);

struct WalkResult {
  std::vector<std::string> files;  // relative paths of regular files not ignored, sorted
  std::vector<std::pair<std::string, std::string>> errors;  // (relative dir, message) per unreadable dir
};

using ExcludesFileSource = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;
// The files git tracks in the work tree at the root (relative paths), or absent when git
// cannot list them.
using TrackedFilesSource = std::function<std::optional<std::vector<std::string>>(const std::filesystem::path&)>;

// Thread-safe: the rule caches are guarded by one mutex.
class IndexScope {
 public:
  // Without `tracked_files` the scope knows of no tracked file until `set_tracked` tells it.
  IndexScope(std::filesystem::path repo_root, IndexLimits limits, ExcludesFileSource excludes_file = {},
             TrackedFilesSource tracked_files = {});

  const std::filesystem::path& root() const { return root_; }
  const IndexLimits& limits() const { return limits_; }

  // The verdict on a repository-relative path; `size` checks the size limit when given.
  // The ignore rules leave out only a file git does not track; .git and the index's own
  // directory are left out whatever git tracks.
  Decision is_indexable(const std::string& relative, std::optional<long long> size = std::nullopt) const;
  // True when git's ignore rules (or the index's own data directory, or .git) leave it out,
  // tracked or not.
  bool is_ignored(const std::string& relative, bool is_dir = false) const;
  // Whether git tracks the file. The tracked paths are those `set_tracked` gave last, else
  // those the source lists when first asked (one git run; none when it fails).
  bool is_tracked(const std::string& relative) const;
  // True when no file below the directory can be in scope: .git, the index's own
  // directory, or a directory the ignore rules leave out that holds no tracked file.
  bool is_left_out_directory(const std::string& relative) const;
  // Takes the tracked paths of a listing just made, in place of what was known.
  void set_tracked(std::vector<std::string> paths);
  // The "/"-separated path relative to the root, or absent for a path outside it, also
  // when a directory link on the way leads outside.
  std::optional<std::string> relative(const std::filesystem::path& path) const;
  // Reads the ignore rules again. A scope reads them first when it first judges a path,
  // so a scope refreshed before its first use asks git once.
  void refresh();
  // Lists the candidate files below the root without git; never follows directory links.
  WalkResult walk(const DirectoryLister& lister = list_directory) const;

 private:
  struct Layer {
    std::string base;  // "" for the root, else "dir/" prefix
    const gitignore::RuleSet* rules;
  };
  const gitignore::RuleSet* rules_of_dir(const std::string& dir) const;  // mutex_ held
  std::optional<bool> verdict(const std::string& path, bool is_dir) const;   // mutex_ held
  bool ignored_locked(const std::string& relative, bool is_dir) const;
  // Reads info/exclude and the global excludes file (which asks git) into the holders.
  void read_rules() const;
  void ensure_rules() const;    // mutex_ not held
  void ensure_tracked() const;  // mutex_ not held

  std::filesystem::path root_;
  std::filesystem::path real_root_;
  IndexLimits limits_;
  ExcludesFileSource excludes_file_;
  TrackedFilesSource tracked_files_;
  gitignore::RuleSet include_rules_;
  gitignore::RuleSet exclude_rules_;
  mutable std::mutex mutex_;  // guards the rule holders below
  mutable std::map<std::string, std::optional<gitignore::RuleSet>> dir_rules_;
  mutable bool rules_read_ = false;  // info_exclude_ and global_excludes_ hold what was read
  mutable std::optional<gitignore::RuleSet> info_exclude_;
  mutable std::optional<gitignore::RuleSet> global_excludes_;
  mutable std::optional<std::vector<std::string>> tracked_;  // sorted; absent until read or given
};

}  // namespace vantel_zorvane::scope
