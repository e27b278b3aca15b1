// The index scope and its limits.
#include "vantel_zorvane/scope/path_filter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/scope/gitignore_files.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::scope {
namespace fs = std::filesystem;
namespace {

// Decides which repository files the index takes in, and keeps the index's own directory in order.
// IndexScope joins git's ignore rules, the tracked files and the configured limits: is_indexable
// judges one path, walk lists the files that are not ignored, and relative turns a path into the
// repository-relative form the others expect. Rules and tracked files are loaded on first use and
// shared under one mutex, with the slow git calls made outside it. index_directory_refusal and
// prepare_index_directory work on the index directory itself, through its descriptor.
std::vector<std::string> split_path(const std::string& relative) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : relative) {
    if (c == '/') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// A missing or null key gives an empty list, while a wrong type throws, so a mistyped setting is
// reported instead of being ignored.
std::vector<std::string> text_list(const nlohmann::ordered_json& section, const char* key) {
  std::vector<std::string> values;
  if (!section.contains(key) || section.at(key).is_null()) return values;
  const auto& raw = section.at(key);
  if (!raw.is_array()) throw std::invalid_argument(fmt::format("index.{} must be a list of texts", key));
  for (const auto& item : raw) {
    if (!item.is_string()) throw std::invalid_argument(fmt::format("index.{} must be a list of texts", key));
    values.push_back(item.get<std::string>());
  }
  return values;
}

std::optional<double> number(const nlohmann::ordered_json& section, const char* key) {
  if (!section.contains(key) || section.at(key).is_null()) return std::nullopt;
  const auto& raw = section.at(key);
  if (!raw.is_number() || raw.is_boolean()) throw std::invalid_argument(fmt::format("index.{} must be a number", key));
  return raw.get<double>();
}

// A configured pattern list matches a path when it matches the path or a directory above it.
bool matches_hierarchically(const gitignore::RuleSet& rules, const std::string& relative) {
  // Once a directory matches, the answer is yes and no later pattern can take it back: with
  // "build/" and "!build/keep.c", "build/keep.c" still matches. A negated match on a directory
  // does not end the search.
  auto parts = split_path(relative);
  std::string prefix;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    if (rules.match(prefix, true) == std::optional<bool>(true)) return true;
  }
  return rules.match(relative, false) == std::optional<bool>(true);
}

// .git and the index's own directory, which no ignore rule and no tracked file brings in.
bool is_own_path(const std::vector<std::string>& parts, const std::string& relative) {
  // A path without components, such as the empty one, counts as own too; testing that first also
  // keeps front() off an empty vector.
  return parts.empty() || parts.front() == ".git" || is_index_data_path(relative);
}

// The comparison is purely lexical and works on whole components: "/r2" seen from "/r" is "../r2"
// and fails. The root itself gives "." and counts as under.
bool is_under(const fs::path& path, const fs::path& root) {
  auto rel = path.lexically_relative(root);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != "..";
}

}  // namespace

std::string to_string(Exclusion kind) {
  switch (kind) {
    case Exclusion::ignored: return "ignored";
    case Exclusion::outside: return "outside";
    case Exclusion::excluded: return "exclude";
    case Exclusion::not_included: return "include";
    case Exclusion::unsupported: return "unsupported";
    case Exclusion::language: return "language";
    case Exclusion::size: return "size";
  }
  return "ignored";
}

IndexLimits IndexLimits::from_section(const nlohmann::ordered_json& index) {
  IndexLimits limits;
  if (!index.is_object()) return limits;
  // An absent key and an empty list differ: with an empty list, is_indexable refuses every
  // language.
  if (index.contains("languages") && !index.at("languages").is_null()) limits.languages = text_list(index, "languages");
  double mb = DEFAULT_MAX_FILE_SIZE_MB;
  if (auto given = number(index, "max_file_size_mb")) mb = *given;
  // A setting of 1.5 gives 1572864 bytes. Zero or a negative number sets no limit here.
  if (mb > 0) limits.max_file_bytes = static_cast<long long>(std::floor(mb * 1024 * 1024));
  limits.include = text_list(index, "include");
  limits.exclude = text_list(index, "exclude");
  if (auto timeout = number(index, "git_timeout_s")) limits.git_timeout_s = *timeout;
  limits.no_parser_languages = text_list(index, "no_parser_languages");
  return limits;
}

nlohmann::ordered_json read_index_section(const fs::path& repo_root) {
  auto content = config::read_repository_config_file(repo_root);
  if (content.contains("index") && content.at("index").is_object()) return content.at("index");
  return nlohmann::ordered_json::object();
}

std::vector<DirEntry> list_directory(const fs::path& directory) {
  std::vector<DirEntry> entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    // symlink_status does not follow links, so a link is reported as neither directory nor regular
    // file, and walk passes over it.
    auto status = entry.symlink_status();
    entries.push_back({entry.path().filename().string(), fs::is_directory(status), fs::is_regular_file(status)});
  }
  return entries;
}

IndexScope::IndexScope(fs::path repo_root, IndexLimits limits, ExcludesFileSource excludes_file,
                       TrackedFilesSource tracked_files)
    : root_(std::move(repo_root)),
      limits_(std::move(limits)),
      excludes_file_(std::move(excludes_file)),
      tracked_files_(std::move(tracked_files)) {
  std::error_code ec;
  // The resolved root is kept beside the given one because relative accepts paths written in
  // either form. If resolving fails, both are the same.
  real_root_ = fs::weakly_canonical(root_, ec);
  if (ec) real_root_ = root_;
  include_rules_ = gitignore::RuleSet::from_lines(limits_.include);
  exclude_rules_ = gitignore::RuleSet::from_lines(limits_.exclude);
}

void IndexScope::read_rules() const {
  // Read outside the lock: asking git may take up to its timeout.
  std::optional<gitignore::RuleSet> info;
  if (auto gitdir = git_dir(root_)) info = read_ignore_rules(common_dir(*gitdir) / "info" / "exclude");
  std::optional<gitignore::RuleSet> global;
  if (excludes_file_) {
    if (auto file = excludes_file_(root_)) global = read_ignore_rules(*file);
  }
  // The three rule sources change under one lock, so a reader does not see new global rules beside
  // old cached .gitignore files. Clearing dir_rules_ makes each .gitignore be read again when next
  // needed.
  std::lock_guard lock(mutex_);
  dir_rules_.clear();
  info_exclude_ = std::move(info);
  global_excludes_ = std::move(global);
  rules_read_ = true;
}

void IndexScope::refresh() { read_rules(); }

// The lock is released before read_rules, which takes it itself. Two threads may both find the
// rules unread and both read them; the later one's result stays.
void IndexScope::ensure_rules() const {
  {
    std::lock_guard lock(mutex_);
    if (rules_read_) return;
  }
  read_rules();
}

namespace {

std::vector<std::string> sorted_unique(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  // std::unique removes neighbours only, so the sort has to come first. The searches in the
  // tracked list need that order as well.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace

void IndexScope::ensure_tracked() const {
  {
    std::lock_guard lock(mutex_);
    if (tracked_) return;
  }
  // Listed outside the lock: git may take up to its timeout.
  std::optional<std::vector<std::string>> listed;
  if (tracked_files_) listed = tracked_files_(root_);
  // A failed listing becomes an empty list and is stored like any other, so git is not asked again
  // on the next call.
  std::vector<std::string> paths = sorted_unique(listed ? std::move(*listed) : std::vector<std::string>{});
  std::lock_guard lock(mutex_);
  // The list may have been set while the lock was free; a list already there, such as one from
  // set_tracked, wins over this one.
  if (!tracked_) tracked_ = std::move(paths);
}

void IndexScope::set_tracked(std::vector<std::string> paths) {
  paths = sorted_unique(std::move(paths));
  std::lock_guard lock(mutex_);
  tracked_ = std::move(paths);
}

bool IndexScope::is_tracked(const std::string& relative) const {
  ensure_tracked();
  std::lock_guard lock(mutex_);
  return std::binary_search(tracked_->begin(), tracked_->end(), relative);
}

// An ignored directory is left out only if no tracked file lies below it, since a tracked file
// counts in spite of the ignore rules. The own directories are left out before the tracked list is
// looked at.
bool IndexScope::is_left_out_directory(const std::string& relative) const {
  if (!is_ignored(relative, true)) return false;
  if (is_own_path(split_path(relative), relative)) return true;
  ensure_tracked();
  const std::string prefix = relative + "/";
  std::lock_guard lock(mutex_);
  // The list is sorted, so the first entry not less than "build/" is the sole candidate to check:
  // if "build/x.c" is tracked it has the prefix, and if not, no later entry has it either. The
  // slash in the prefix keeps "build.txt" from counting.
  auto below = std::lower_bound(tracked_->begin(), tracked_->end(), prefix);
  return below == tracked_->end() || below->compare(0, prefix.size(), prefix) != 0;
}

// The caller must hold mutex_: this fills the cache, and the returned pointer is good only until
// read_rules clears it. An absent result is cached as well, so a directory without rules is not
// read again at each lookup.
const gitignore::RuleSet* IndexScope::rules_of_dir(const std::string& dir) const {
  auto found = dir_rules_.find(dir);
  if (found == dir_rules_.end()) {
    fs::path file = dir.empty() ? root_ / IGNORE_FILE_NAME : root_ / dir / IGNORE_FILE_NAME;
    found = dir_rules_.emplace(dir, read_ignore_rules(file)).first;
  }
  return found->second ? &*found->second : nullptr;
}

std::optional<bool> IndexScope::verdict(const std::string& path, bool is_dir) const {
  // The deepest .gitignore decides first, then those above it, then info/exclude, then the
  // global file: git's order of precedence.
  auto parts = split_path(path);
  // For "a/b/c.txt" the list is "", "a", "a/b", and it is walked backwards below. The empty string
  // stands for the root.
  std::vector<std::string> ancestors{""};
  std::string prefix;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    ancestors.push_back(prefix);
  }
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (const auto* rules = rules_of_dir(*it)) {
      // Each .gitignore sees the path from its own directory: for "a", "a/b/c.txt" becomes
      // "b/c.txt". The extra 1 drops the slash.
      std::string below = it->empty() ? path : path.substr(it->size() + 1);
      if (auto verdict = rules->match(below, is_dir)) return verdict;
    }
  }
  if (info_exclude_) {
    if (auto verdict = info_exclude_->match(path, is_dir)) return verdict;
  }
  if (global_excludes_) {
    if (auto verdict = global_excludes_->match(path, is_dir)) return verdict;
  }
  return std::nullopt;
}

// Expects mutex_ to be held and the rules to be loaded; is_ignored sees to both.
bool IndexScope::ignored_locked(const std::string& relative, bool is_dir) const {
  auto parts = split_path(relative);
  if (is_own_path(parts, relative)) return true;
  // A file below an excluded directory stays excluded whatever a deeper rule says.
  std::string prefix;
  // Directories are tested from the top down. If "a" is excluded, "a/b.c" is ignored at once, even
  // if a/.gitignore holds "!b.c".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (i ? "/" : "") + parts[i];
    if (verdict(prefix, true) == std::optional<bool>(true)) return true;
  }
  // No verdict at all compares unequal to true, so a path that no rule mentions is not ignored.
  return verdict(relative, is_dir) == std::optional<bool>(true);
}

bool IndexScope::is_ignored(const std::string& relative, bool is_dir) const {
  ensure_rules();
  std::lock_guard lock(mutex_);
  return ignored_locked(relative, is_dir);
}

// The checks run in a fixed order and the first failure gives the reported kind and reason. A
// refusal still carries the detected language when there is one.
Decision IndexScope::is_indexable(const std::string& relative, std::optional<long long> size) const {
  auto language = parsing::detect_language(relative);
  std::optional<std::string> language_name;
  if (language) language_name = std::string(*language);
  auto refuse = [&](Exclusion kind, std::string reason) { return Decision{false, kind, std::move(reason), language_name}; };
  if (is_own_path(split_path(relative), relative)) {
    return refuse(Exclusion::ignored, "the index never reads .git or its own files");
  }
  // git's ignore rules leave out untracked files only: a tracked file is in the work tree's
  // content whatever they say.
  if (is_ignored(relative) && !is_tracked(relative)) return refuse(Exclusion::ignored, "ignored by git's ignore rules");
  if (matches_hierarchically(exclude_rules_, relative)) return refuse(Exclusion::excluded, "excluded by index.exclude");
  // An empty include list means no restriction, not that nothing is included. Exclude is tested
  // earlier and so beats include.
  if (!limits_.include.empty() && !matches_hierarchically(include_rules_, relative)) {
    return refuse(Exclusion::not_included, "not in index.include");
  }
  if (!language) return refuse(Exclusion::unsupported, "no language reads this file");
  if (limits_.languages &&
      std::find(limits_.languages->begin(), limits_.languages->end(), *language_name) == limits_.languages->end()) {
    return refuse(Exclusion::language, fmt::format("language {} is not in index.languages", *language_name));
  }
  // Without a known size the limit is not applied. A file of exactly the limit passes.
  if (size && limits_.max_file_bytes && *size > *limits_.max_file_bytes) {
    return refuse(Exclusion::size,
                  fmt::format("{} bytes is over the limit of {} bytes (index.max_file_size_mb)", *size, *limits_.max_file_bytes));
  }
  return Decision{true, std::nullopt, "", language_name};
}

std::optional<std::string> IndexScope::relative(const fs::path& path) const {
  // Normalising first folds "..", so "src/../../x" is judged by where it points and not by how it
  // begins.
  fs::path absolute = (path.is_absolute() ? path : root_ / path).lexically_normal();
  fs::path base;
  if (is_under(absolute, root_)) {
    base = root_;
  } else if (is_under(absolute, real_root_)) {
    base = real_root_;
  } else {
    return std::nullopt;
  }
  // The directory the file lies in must really be inside: a directory link leading out of
  // the repository would let a read escape it.
  std::error_code ec;
  // weakly_canonical accepts a path whose tail does not exist, so a deleted file can still be
  // named. Only the parent is resolved; the last component stays as given, so a link keeps its own
  // name.
  fs::path real_parent = fs::weakly_canonical(absolute.parent_path(), ec);
  if (ec || (real_parent != real_root_ && !is_under(real_parent, real_root_))) return std::nullopt;
  // The result is taken from whichever root the path was written against; mixing the two would
  // give a path full of "..".
  return absolute.lexically_relative(base).generic_string();
}

// Goes through the tree with the given lister and collects files that no ignore rule leaves out. A
// directory that cannot be listed is recorded in errors with its relative path, and the walk goes
// on with the others.
WalkResult IndexScope::walk(const DirectoryLister& lister) const {
  WalkResult result;
  std::vector<std::string> pending{""};  // an explicit stack: the tree's depth is the input's
  while (!pending.empty()) {
    std::string dir = pending.back();
    pending.pop_back();
    std::vector<DirEntry> entries;
    try {
      entries = lister(dir.empty() ? root_ : root_ / dir);
    } catch (const std::exception& error) {
      result.errors.emplace_back(dir, error.what());
      continue;
    }
    for (const auto& entry : entries) {
      std::string rel = dir.empty() ? entry.name : dir + "/" + entry.name;
      if (entry.is_dir) {
        // An ignored directory is not opened at all, so nothing below it is listed.
        if (!is_ignored(rel, true)) pending.push_back(rel);
      } else if (entry.is_regular) {
        if (!is_ignored(rel, false)) result.files.push_back(rel);
      }
    }
  }
  // Listing order depends on the file system and the stack; sorting makes the result the same from
  // run to run.
  std::sort(result.files.begin(), result.files.end());
  return result;
}

namespace {

// Whether `relative` is the directory `dir` or lies in it.
bool is_at_or_below(std::string_view relative, std::string_view dir) {
  if (relative.substr(0, dir.size()) != dir) return false;
  // The byte after the prefix must be a slash or the end, so "a/bc" is not taken to lie in "a/b".
  return relative.size() == dir.size() || relative[dir.size()] == '/';
}

}  // namespace

bool is_index_data_path(std::string_view relative) {
  while (relative.substr(0, 2) == "./") relative.remove_prefix(2);
  return is_at_or_below(relative, INDEX_DATA_DIR) || is_at_or_below(relative, utils::WIKI_DIR);
}

namespace {

// The entries of the index directory looked at for a link before a call: it holds a handful,
// and one that holds more is looked at no further (its journal files are looked at by name).
constexpr std::size_t MAX_INDEX_ENTRIES_LOOKED_AT = 1000;

}  // namespace

// Returns a refusal when the index directory, or an entry looked at in it, is a symbolic link, and
// nothing otherwise. The known file names are checked first, and the full listing runs only if
// they show no link.
std::optional<std::string> index_directory_refusal(const fs::path& repo_root) {
  if (auto linked = utils::linked_directory_refusal(repo_root, INDEX_DATA_DIR)) return linked;
  // Every entry is the index's own: SQLite opens the journal files by their names, links and
  // all, and the worker writes and deletes the others by theirs.
  utils::DirectoryHandle dir;
  try {
    dir = utils::open_directory_below(repo_root, INDEX_DATA_DIR);
  } catch (const std::system_error&) {
    return std::nullopt;  // missing, or no directory: the opening says what is wrong
  }
  std::vector<std::string> links;
  for (const char* name : INDEX_FILE_NAMES) {
    // AT_SYMLINK_NOFOLLOW reports on the link itself. Without it a link would show its target's
    // type and S_ISLNK would never hold.
    struct stat info {};
    if (::fstatat(dir.fd(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) links.emplace_back(name);
  }
  DIR* listing = links.empty() ? ::fdopendir(dir.fd()) : nullptr;
  // After a successful fdopendir the stream owns the descriptor and closedir closes it, so the
  // handle must give it up or it would be closed twice. If fdopendir fails, the handle keeps it.
  if (listing != nullptr) dir.release();
  for (std::size_t seen = 0; listing != nullptr && links.empty() && seen < MAX_INDEX_ENTRIES_LOOKED_AT; ++seen) {
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool link = entry->d_type == DT_LNK;
    // Some file systems do not fill in d_type, and then the entry has to be asked for its type.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      link = ::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
    }
    if (link) links.emplace_back(name);
  }
  if (listing != nullptr) ::closedir(listing);
  if (links.empty()) return std::nullopt;
  std::sort(links.begin(), links.end());
  return utils::linked_directory_refusal(repo_root, std::string(INDEX_DATA_DIR) + "/" + links.front());
}

// Makes the index directory if needed and puts an ignore file into it. Throws std::system_error
// when the file cannot be written or linked into place.
void prepare_index_directory(const fs::path& repo_root) {
  // Every directory from the root is opened without following a link, and the file is made
  // inside the directory's descriptor: a committed link never takes the index elsewhere.
  const utils::DirectoryHandle dir = utils::open_directory_below(repo_root, INDEX_DATA_DIR, true);
  struct stat existing {};
  // Whatever already bears the name, even a link, is left untouched.
  if (::fstatat(dir.fd(), IGNORE_FILE_NAME, &existing, AT_SYMLINK_NOFOLLOW) == 0) return;
  const fs::path shown = repo_root / INDEX_DATA_DIR / IGNORE_FILE_NAME;
  // Written in full under a hidden name, then linked to its place: link() never replaces
  // a file that appeared meanwhile.
  std::random_device random;
  // The random suffix keeps two processes preparing the same directory apart, and O_EXCL below
  // turns a clash into an error instead of a shared file.
  const std::string temporary = fmt::format(".gitignore.{:08x}", random());
  const int fd = ::openat(dir.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot write " + (repo_root / INDEX_DATA_DIR / temporary).string());
  const std::string_view text = INDEX_IGNORE_TEXT;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_error = errno;
  const bool closed = ::close(fd) == 0;
  int link_error = 0;
  // The link is made only after a full write and a good close, so a half-written file does not
  // appear under the final name. The temporary name is removed afterwards in either case.
  if (written && closed && ::linkat(dir.fd(), temporary.c_str(), dir.fd(), IGNORE_FILE_NAME, 0) != 0) link_error = errno;
  ::unlinkat(dir.fd(), temporary.c_str(), 0);
  if (!written || !closed) throw std::system_error(write_error, std::generic_category(), "cannot write " + shown.string());
  // EEXIST means that another process put the file there first, which serves the same purpose and
  // is no error.
  if (link_error != 0 && link_error != EEXIST) {
    throw std::system_error(link_error, std::generic_category(), "cannot make " + shown.string());
  }
}

}  // namespace vantel_zorvane::scope
