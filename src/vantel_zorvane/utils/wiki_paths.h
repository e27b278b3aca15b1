// Where a branch's wiki lives: `<root>/memory/deep-wiki/<branch directory>`, one directory
// per branch and never one for two branches. The names are pure path arithmetic; finding a
// wiki stored under the sanitized name alone, and moving it to its branch's own, read the
// wiki root. Read by the wiki, the worker and the folders below them that find its pages
// (the docs pack).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

// The directory of every branch's wiki, relative to the repository root.
inline constexpr const char* WIKI_DIR = "memory/deep-wiki";
// The file of a branch's wiki that names its branch (under the key "branch").
inline constexpr const char* WIKI_MANIFEST_FILE = "manifest.json";

// The most characters of a branch's directory name.
inline constexpr std::size_t MAX_BRANCH_DIR_CHARS = 100;
// The hex digits of the branch name's SHA-256 that tell apart the names sanitizing changed.
inline constexpr std::size_t BRANCH_DIR_HASH_DIGITS = 8;

// A branch name made fit for a directory, never refused: "/" and "\" become "__"; every code
// point that is not a Unicode letter (Lu Ll Lt Lm Lo), a number (any numeric type), "-", "_"
// or "." becomes "_"; the result is cut to MAX_BRANCH_DIR_CHARS code points; an empty name
// gives "default", and a name of dots alone has each dot replaced by "_", so the directory is
// always a direct child of the wiki root. Different branches may give one text ("rel=1" and
// "rel_1"), so it names a directory only through branch_directory_name; a wiki stored under
// this text for a branch whose own name differs is found by find_wiki_directory.
std::string sanitize_branch_name(std::string_view branch);

// The directory name of a branch, one per branch: sanitize_branch_name of a branch that it
// leaves unchanged (so "main" and "feature__login" keep their directories); otherwise that text
// cut to leave room for "-" and the first BRANCH_DIR_HASH_DIGITS hex digits of the SHA-256 of
// the branch name ("rel=1" gives "rel_1-" and eight digits), never longer than
// MAX_BRANCH_DIR_CHARS code points. The empty name gives "default".
std::string branch_directory_name(std::string_view branch);

// `repo_root` joined with memory and deep-wiki, unchanged otherwise (a relative root gives a
// relative path); touches no file.
std::filesystem::path wiki_root(const std::filesystem::path& repo_root);

// wiki_root of `repo_root` joined with branch_directory_name of `branch`; touches no file.
std::filesystem::path wiki_directory(const std::filesystem::path& repo_root, std::string_view branch);

// The branch a wiki directory holds as its manifest names it: the top-level "branch" text of
// `<name>/manifest.json` below the wiki root, read without following a link and only as far
// as its first 64 KiB; none when there is no such file, text or key.
std::optional<std::string> stored_wiki_branch(const std::filesystem::path& repo_root, std::string_view name);

// A wiki stored under a directory name that is not its branch's own: `from` and `to` are
// names of directories below the wiki root.
struct WikiDirectoryMove {
  std::string branch;  // whose wiki it is, as its manifest names it
  std::string from;
  std::string to;
  bool operator==(const WikiDirectoryMove&) const = default;
};

// The move that gives the wikis stored for `branch` their own names, or none. For a branch
// whose directory name differs from sanitize_branch_name's text, that text's directory when
// the branch's own directory does not exist yet and the wiki there is the branch's: its
// manifest names the branch, or it has no manifest and the branch is the one branch of the
// repository (local or origin's, listed by git within a time limit) whose name sanitizes to
// that text. For a branch
// whose name is its directory's, that directory when its manifest names another branch whose
// own directory is another and does not exist yet (the other branch's wiki under the text
// sanitizing gives both). Reads at most one manifest; never follows a link. Blocking.
std::optional<WikiDirectoryMove> wiki_directory_move(const std::filesystem::path& repo_root, std::string_view branch);

// Renames `move.from` to `move.to` below the wiki root, inside the root's descriptor, never
// over an existing entry and never a link; nothing is moved while `from` holds `busy_file`
// (the wiki's write lock, held by a writer). True when moved; false when the
// move is no longer wanted or may not happen now. Throws std::system_error when the rename
// itself fails (LinkRefused for a link on the way to the wiki root).
bool move_wiki_directory(const std::filesystem::path& repo_root, const WikiDirectoryMove& move,
                         std::string_view busy_file);

// Where the wiki of `branch` is read and written now: wiki_directory, except while a wiki of
// the branch stored under sanitize_branch_name's text waits for its move (wiki_directory_move),
// that directory. Reads at most one manifest.
std::filesystem::path find_wiki_directory(const std::filesystem::path& repo_root, std::string_view branch);

}  // namespace vantel_zorvane::utils
