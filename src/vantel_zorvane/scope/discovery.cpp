// Discovery and the change scan.
#include "vantel_zorvane/scope/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::scope {
namespace fs = std::filesystem;
namespace {

// Discovery reports under the indexer's logger name, as part of its pass.
const logging::Logger& discovery_logger() {
  // Built on the first call and shared by the later ones; the language initialises it once even
  // when several threads make that first call together.
  static const logging::Logger logger("vantel_zorvane.scope.discovery");
  return logger;
}

// The slash added to the directory keeps the match on whole path components: with "src/a"
// unlisted, "src/a/x.cpp" is below it and "src/ab/x.cpp" is not. An empty key stands for the root,
// so a root that could not be listed covers every path.
bool below_unlisted(const std::string& path, const std::map<std::string, std::string>& unlisted) {
  for (const auto& [dir, error] : unlisted) {
    if (dir.empty() || path.rfind(dir + "/", 0) == 0) return true;
  }
  return false;
}

}  // namespace

namespace {

// The output of `git ls-files -z` as paths, each once (a conflicted file is listed once per
// stage); with `tagged`, each path follows git's status tag and a space (`-t`).
std::optional<std::vector<std::pair<char, std::string>>> run_ls_files(const fs::path& root, double timeout_s,
                                                                       std::vector<std::string> argv, bool tagged) {
  utils::ProcessResult result;
  try {
    result = utils::run_process(argv, utils::ProcessOptions{root, timeout_s});
  } catch (const utils::ProcessError& error) {
    // A run that throws is logged, while a non-zero exit is passed over silently. Both return
    // nullopt, which callers must keep apart from an empty listing: nullopt sends discover to the
    // directory walk.
    discovery_logger().logf(logging::LogLevel::warning, "Cannot list the files of %s with git: %s", root.string(),
                            std::string(error.what()));
    return std::nullopt;
  }
  if (result.exit_code != 0) return std::nullopt;  // no work tree here
  std::vector<std::pair<char, std::string>> entries;
  std::set<std::string> seen;
  const std::string& output = result.stdout_bytes;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    // A last field without its NUL is still taken. For "a", NUL, "b" the first round gives "a" and
    // moves start to 2; the second finds no NUL, takes "b" up to the end at 3, and start becomes
    // 4, which ends the loop.
    if (end == std::string::npos) end = output.size();
    std::string_view field(output.data() + start, end - start);
    start = end + 1;
    char tag = 'H';
    if (tagged) {
      // The shortest usable entry is a tag, a space and one character: "? a" has size 3 and leaves
      // "a" once two characters are removed. Anything else is skipped, not treated as a path.
      if (field.size() < 3 || field[1] != ' ') continue;
      tag = field[0];
      field.remove_prefix(2);
    }
    // Only the first entry of a path is kept, with its tag, and the entries stay in git's order.
    if (!field.empty() && seen.emplace(field).second) entries.emplace_back(tag, std::string(field));
  }
  return entries;
}

}  // namespace

std::optional<GitListing> git_listing(const fs::path& root, double timeout_s) {
  // -t tags each path: "?" for an untracked file, a letter of its state in git's index
  // for a tracked one.
  auto entries = run_ls_files(root, timeout_s,
                              {"git", "ls-files", "-t", "--cached", "--others", "--exclude-standard", "-z"}, true);
  if (!entries) return std::nullopt;
  GitListing listing;
  for (auto& [tag, path] : *entries) {
    // The copy for the tracked list has to come before the move below, which leaves the path
    // unspecified. "H a.cpp" and "? b.cpp" give files a.cpp and b.cpp, and tracked a.cpp.
    if (tag != '?') listing.tracked.push_back(path);
    listing.files.push_back(std::move(path));
  }
  return listing;
}

std::optional<std::vector<std::string>> tracked_files(const fs::path& root, double timeout_s) {
  auto entries = run_ls_files(root, timeout_s, {"git", "ls-files", "--cached", "-z"}, false);
  if (!entries) return std::nullopt;
  std::vector<std::string> paths;
  paths.reserve(entries->size());
  // No tags were asked for, so each entry carries the placeholder tag, which is dropped here.
  for (auto& entry : *entries) paths.push_back(std::move(entry.second));
  return paths;
}

// ENOENT means the name is missing, ENOTDIR that something on the way to it is not a directory.
// Another error, such as EACCES, leaves open whether the file exists, so it must not lead to a
// removed row.
bool confirms_absence(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

// With rows a and b, and a look that found a with another status and also c, the result is added
// c, updated a and removed b. Row b stays out of all three lists if the look could not observe it.
Scan Discovery::scan(const std::vector<models::File>& rows) const {
  Scan result;
  std::unordered_map<std::string, const models::File*> stored;
  // The map points into `rows`, which must not change during the call. If a path occurs twice, the
  // first row is the one compared.
  for (const auto& row : rows) stored.emplace(row.path, &row);
  std::set<std::string> found_paths;
  for (const auto& file : found) {
    found_paths.insert(file.relative);
    auto row = stored.find(file.relative);
    if (row == stored.end()) {
      result.added.push_back(file.relative);
    } else if (!models::stored_with(*row->second, file.status)) {
      result.updated.push_back(file.relative);
    }
  }
  for (const auto& row : rows) {
    if (found_paths.count(row.path) || unobserved.count(row.path) || below_unlisted(row.path, unlisted)) continue;
    result.removed.push_back(row.path);
  }
  std::sort(result.added.begin(), result.added.end());
  std::sort(result.updated.begin(), result.updated.end());
  std::sort(result.removed.begin(), result.removed.end());
  return result;
}

Discovery discover(IndexScope& scope, SkipLog& skips, const ErrorLog& error_log, const DiscoveryOptions& options) {
  // The rules are read again before any candidate is judged; otherwise an edited ignore file would
  // be applied only by a later look.
  scope.refresh();
  Discovery look;
  std::vector<std::string> candidates;
  if (auto listed = git_listing(scope.root(), options.git_timeout_s)) {
    candidates = std::move(listed->files);
    scope.set_tracked(std::move(listed->tracked));
  } else {
    // Clears what an earlier look may have set, so that the walk is not judged with tracked files
    // from a listing that no longer holds.
    scope.set_tracked({});
    auto walked = scope.walk(options.lister);
    candidates = std::move(walked.files);
    for (const auto& [dir, message] : walked.errors) {
      look.unlisted[dir] = message;
      error_log((dir.empty() ? scope.root() : scope.root() / dir).string(), "list_error", message);
    }
  }
  std::vector<Skip> found_skips;
  // Whether each candidate's directory really lies inside the root: git lists a tracked
  // path even when a directory on its way has since become a link leading out.
  std::unordered_map<std::string, bool> inside_by_dir;
  for (const auto& relative : candidates) {
    fs::path path = scope.root() / relative;
    auto slash = relative.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    // The location check runs once per directory and its answer serves the other files there:
    // after src/a.cpp, src/b.cpp takes the stored result. A file directly in the root has an empty
    // directory and passes without the check.
    auto inside = inside_by_dir.find(dir);
    if (inside == inside_by_dir.end()) {
      inside = inside_by_dir.emplace(dir, dir.empty() || scope.relative(path).has_value()).first;
    }
    if (!inside->second) continue;
    struct stat info {};
    // lstat describes a link itself, not its target, so a symbolic link fails the regular-file
    // test below and is left out.
    if (::lstat(path.c_str(), &info) != 0) {
      // errno is copied at once because later calls may overwrite it.
      int error = errno;
      // An absent file goes into neither `found` nor `unobserved`, which is what lets the scan
      // report its stored row as removed.
      if (confirms_absence(error)) continue;
      // Without a status there is no size to judge by, so the path alone decides; a failure on a
      // path outside the scope is not reported.
      if (scope.is_indexable(relative)) {
        std::string message = std::strerror(error);
        look.unobserved[relative] = message;
        error_log(path.string(), "stat_error", message);
      }
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    auto decision = scope.is_indexable(relative, static_cast<long long>(info.st_size));
    if (decision) {
      // The status comes from the same lstat that supplied the size judged above, so both describe
      // one moment of the file.
      look.found.push_back(FoundFile{path, relative, file_status(info)});
    } else if (auto skip = limit_skip(decision, relative, info)) {
      found_skips.push_back(*skip);
    }
  }
  // Called even when nothing was skipped, so that a complete look also replaces the skips of the
  // previous one.
  skips.note_skips(found_skips, true);
  if (!look.unobserved.empty() || !look.unlisted.empty()) {
    std::vector<std::string> named;
    for (const auto& [dir, error] : look.unlisted) named.push_back(dir);
    for (const auto& [file, error] : look.unobserved) named.push_back(file);
    std::sort(named.begin(), named.end());
    // The warning names at most five entries, while its counts cover them all.
    if (named.size() > 5) named.resize(5);
    std::string listed;
    for (const auto& name : named) listed += (listed.empty() ? "" : ", ") + name;
    discovery_logger().logf(logging::LogLevel::warning,
                            "Cannot look at %d files and %d directories in the scope; the index entries below them are kept: %s",
                            static_cast<int>(look.unobserved.size()), static_cast<int>(look.unlisted.size()), listed);
  }
  std::sort(look.found.begin(), look.found.end(), [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
  return look;
}

Decision judge(const IndexScope& scope, SkipLog& skips, const fs::path& file_path, const std::string& relative) {
  struct stat info {};
  // A failed status read still gets a decision, made without a size, so size limits cannot be
  // applied to it.
  if (::lstat(file_path.c_str(), &info) != 0) return scope.is_indexable(relative);
  auto decision = scope.is_indexable(relative, static_cast<long long>(info.st_size));
  if (auto skip = limit_skip(decision, relative, info)) skips.note_skip(*skip);
  return decision;
}

std::vector<fs::path> admit_paths(const IndexScope& scope, SkipLog& skips, const std::vector<fs::path>& paths) {
  std::vector<fs::path> kept;
  std::vector<Skip> collected;
  for (const auto& path : paths) {
    auto relative = scope.relative(path);
    struct stat info {};
    // The joined path serves only the status read; the list returned keeps each path as the caller
    // gave it.
    fs::path absolute = path.is_absolute() ? path : scope.root() / path;
    bool has_stat = ::lstat(absolute.c_str(), &info) == 0;
    if (!relative) {
      // A path whose real location is outside the repository (directly, or through a
      // directory link) is never read on the index's behalf.
      discovery_logger().logf(logging::LogLevel::warning, "Refusing %s: it lies outside the repository %s", path.string(),
                              scope.root().string());
      continue;
    }
    if (!has_stat) {
      kept.push_back(path);  // the read that follows reports it
      continue;
    }
    auto decision = scope.is_indexable(*relative, static_cast<long long>(info.st_size));
    if (decision) {
      kept.push_back(path);
    } else if (auto skip = limit_skip(decision, *relative, info)) {
      collected.push_back(*skip);
    }
  }
  // Replace is off, unlike in discover: an explicit list covers only some of the files, and the
  // skips of the others must remain.
  skips.note_skips(collected, false);
  return kept;
}

// 1700 s and 500000000 ns give 1700.5. For present-day times a double resolves roughly a quarter
// of a microsecond, so compare only values that went through this same conversion.
double mtime_seconds(const struct stat& info) {
  return static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
}

// The values are positional: modification time, size, change time, inode. The last two catch what
// the first two miss, such as an edit of equal length whose modification time was set back, or a
// file replaced by a rename.
models::FileStatus file_status(const struct stat& info) {
  return {mtime_seconds(info), static_cast<std::int64_t>(info.st_size),
          static_cast<double>(info.st_ctim.tv_sec) + static_cast<double>(info.st_ctim.tv_nsec) / 1e9,
          static_cast<std::int64_t>(info.st_ino)};
}

// The code's value is read as an errno number, so the error must carry one. ENOENT gives "gone";
// EACCES gives "read_error: " and the text.
std::string read_failure(const std::filesystem::path& /*path*/, const std::system_error& error) {
  if (confirms_absence(error.code().value())) return std::string(GONE);
  return "read_error: " + std::string(error.what());
}

bool is_failed_observation(std::string_view error) { return error != GONE; }

}  // namespace vantel_zorvane::scope
