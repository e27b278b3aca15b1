#include "vantel_zorvane/utils/wiki_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace {

namespace fs = std::filesystem;

// The manifest names its branch among its first keys; reading past this finds nothing more.
constexpr std::size_t WIKI_MANIFEST_HEAD_BYTES = 64 * 1024;
// Listing the branches is one quick git call; past this the wiki is left where it is.
constexpr double BRANCH_LIST_TIMEOUT_S = 10.0;
constexpr std::size_t BRANCH_LIST_MAX_BYTES = 16u * 1024 * 1024;

bool branch_char_is_kept(char32_t c) { return c == '-' || c == '_' || c == '.' || is_alnum_char(c); }

std::string wiki_below_root(std::string_view name) { return std::string(WIKI_DIR) + "/" + std::string(name); }

// Whether the entry `name` below the wiki root exists, a link or anything else; a link on the
// way counts as existing, so that nothing is moved over it.
bool wiki_entry_exists(const fs::path& repo_root, std::string_view name) {
  if (first_link_below(repo_root, wiki_below_root(name))) return true;
  std::error_code error;
  return fs::symlink_status(wiki_root(repo_root) / std::string(name), error).type() != fs::file_type::not_found;
}

// Reads the top-level "branch" text of a JSON object and stops there.
class WikiManifestBranch : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> branch;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    if (wanted_) {
      branch = value;
      return false;
    }
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    wanted_ = depth_ == 1 && name == "branch";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A top-level "branch" that is no text ends the read: the manifest names no branch.
  bool scalar() { return !wanted_; }
  bool open() {
    if (wanted_) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return depth_ > 0;
  }

  std::size_t depth_ = 0;
  bool wanted_ = false;
};

// The names sanitizing gave branches before names were unique, and the name each has now.
struct WikiBranchNames {
  std::string sanitized;
  std::string own;
};

WikiBranchNames wiki_branch_names(std::string_view branch) {
  return {sanitize_branch_name(branch), branch_directory_name(branch)};
}

bool wiki_manifest_exists(const fs::path& repo_root, std::string_view name) {
  return wiki_entry_exists(repo_root, std::string(name) + "/" + WIKI_MANIFEST_FILE);
}

// Whether `branch` is the one branch of the repository, local or origin's, whose name sanitizes
// to `sanitized`: then a wiki stored under that text without a manifest can be no other's.
// False when git cannot list the branches.
bool only_branch_of_sanitized_name(const fs::path& repo_root, std::string_view branch, std::string_view sanitized) {
  ProcessResult listed;
  try {
    listed = run_process({"git", "-C", repo_root.string(), "for-each-ref", "--format=%(refname)", "refs/heads",
                          "refs/remotes/origin"},
                         {.timeout_s = BRANCH_LIST_TIMEOUT_S, .max_output_bytes = BRANCH_LIST_MAX_BYTES});
  } catch (const ProcessError&) {
    return false;
  }
  if (listed.exit_code != 0) return false;
  bool found = false;
  std::size_t start = 0;
  while (start < listed.stdout_bytes.size()) {
    const std::size_t end = std::min(listed.stdout_bytes.find('\n', start), listed.stdout_bytes.size());
    std::string_view ref(listed.stdout_bytes.data() + start, end - start);
    start = end + 1;
    std::string_view name;
    if (ref.starts_with("refs/heads/")) {
      name = ref.substr(std::string_view("refs/heads/").size());
    } else if (ref.starts_with("refs/remotes/origin/") && ref != "refs/remotes/origin/HEAD") {
      name = ref.substr(std::string_view("refs/remotes/origin/").size());
    } else {
      continue;
    }
    if (name == branch) {
      found = true;
    } else if (sanitize_branch_name(name) == sanitized) {
      return false;
    }
  }
  return found;
}

// The directory under `names.sanitized` holds the wiki of `branch` as stored before names
// were unique: its manifest names the branch, or it has no manifest and no other branch could
// have stored it there.
bool holds_older_wiki(const fs::path& repo_root, std::string_view branch, const WikiBranchNames& names) {
  if (const std::optional<std::string> holder = stored_wiki_branch(repo_root, names.sanitized)) return *holder == branch;
  struct stat info {};
  const fs::path directory = wiki_root(repo_root) / names.sanitized;
  if (first_link_below(repo_root, wiki_below_root(names.sanitized)) || ::lstat(directory.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return false;
  }
  if (wiki_manifest_exists(repo_root, names.sanitized)) return false;
  return only_branch_of_sanitized_name(repo_root, branch, names.sanitized);
}

}  // namespace

std::string sanitize_branch_name(std::string_view branch) {
  // Every input code point gives at least one output code point, so the first
  // MAX_BRANCH_DIR_CHARS + 1 of them decide the name; a code point takes at most four bytes.
  const std::u32string points = to_code_points(branch.substr(0, 4 * (MAX_BRANCH_DIR_CHARS + 1)));
  std::u32string name;
  for (char32_t c : points) {
    if (name.size() >= MAX_BRANCH_DIR_CHARS) break;
    if (c == U'/' || c == U'\\') {
      name += U"__";
    } else {
      name += branch_char_is_kept(c) ? c : U'_';
    }
  }
  if (name.size() > MAX_BRANCH_DIR_CHARS) name.resize(MAX_BRANCH_DIR_CHARS);
  if (name.empty()) return "default";
  // "." and ".." would name the wiki root itself or leave it.
  if (name.find_first_not_of(U'.') == std::u32string::npos) name.assign(name.size(), U'_');
  return from_code_points(name);
}

std::string branch_directory_name(std::string_view branch) {
  std::string sanitized = sanitize_branch_name(branch);
  if (branch.empty() || sanitized == branch) return sanitized;
  const std::string suffix = "-" + sha256_hex(branch).substr(0, BRANCH_DIR_HASH_DIGITS);
  std::u32string points = to_code_points(sanitized);
  if (points.size() + suffix.size() > MAX_BRANCH_DIR_CHARS) points.resize(MAX_BRANCH_DIR_CHARS - suffix.size());
  return from_code_points(points) + suffix;
}

fs::path wiki_root(const fs::path& repo_root) { return repo_root / "memory" / "deep-wiki"; }

fs::path wiki_directory(const fs::path& repo_root, std::string_view branch) {
  return wiki_root(repo_root) / branch_directory_name(branch);
}

std::optional<std::string> stored_wiki_branch(const fs::path& repo_root, std::string_view name) {
  FileReadError failure;
  FileReadOptions options;
  options.limit = WIKI_MANIFEST_HEAD_BYTES;
  options.cut_at_limit = true;
  const std::optional<std::string> text =
      read_regular_file_below(repo_root, wiki_below_root(name) + "/" + WIKI_MANIFEST_FILE, failure, options);
  if (!text) return std::nullopt;
  WikiManifestBranch reader;
  nlohmann::json::sax_parse(*text, &reader, nlohmann::json::input_format_t::json, false);
  return reader.branch;
}

std::optional<WikiDirectoryMove> wiki_directory_move(const fs::path& repo_root, std::string_view branch) {
  const WikiBranchNames names = wiki_branch_names(branch);
  if (names.own != names.sanitized) {
    if (wiki_entry_exists(repo_root, names.own)) return std::nullopt;
    if (!holds_older_wiki(repo_root, branch, names)) return std::nullopt;
    return WikiDirectoryMove{std::string(branch), names.sanitized, names.own};
  }
  const std::optional<std::string> holder = stored_wiki_branch(repo_root, names.own);
  if (!holder || *holder == branch) return std::nullopt;
  const WikiBranchNames other = wiki_branch_names(*holder);
  if (other.sanitized != names.own || other.own == names.own) return std::nullopt;
  if (wiki_entry_exists(repo_root, other.own)) return std::nullopt;
  return WikiDirectoryMove{*holder, names.own, other.own};
}

bool move_wiki_directory(const fs::path& repo_root, const WikiDirectoryMove& move, std::string_view busy_file) {
  if (wiki_directory_move(repo_root, move.branch) != move) return false;
  const DirectoryHandle root = open_directory_below(repo_root, WIKI_DIR);
  struct stat info {};
  if (::fstatat(root.fd(), move.from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return false;
  struct stat busy {};
  const std::string lock = move.from + "/" + std::string(busy_file);
  if (::fstatat(root.fd(), lock.c_str(), &busy, AT_SYMLINK_NOFOLLOW) == 0) return false;
  if (::renameat2(root.fd(), move.from.c_str(), root.fd(), move.to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    throw std::system_error(errno, std::generic_category(),
                            "cannot move the wiki directory " + wiki_below_root(move.from) + " to " + move.to);
  }
  return true;
}

fs::path find_wiki_directory(const fs::path& repo_root, std::string_view branch) {
  const std::optional<WikiDirectoryMove> waiting = wiki_directory_move(repo_root, branch);
  if (waiting && waiting->branch == branch) return wiki_root(repo_root) / waiting->from;
  return wiki_directory(repo_root, branch);
}

}  // namespace vantel_zorvane::utils
