// The wiki generator's small file and text helpers: the one form of a repository path,
// a cut of a text to a token count, reading, writing and hashing the wiki's files, and the
// time stamp its files carry.
//
// Reads never fail: a file that is missing, unreadable, not regular or invalid gives
// nothing. Writes replace a file whole. No read, write, rename or deletion of a wiki file
// follows a symbolic link from the repository's root down (wiki_file_root): a repository is
// outside input, and a committed link there would aim the wiki's writes anywhere. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

// The repository-relative form of `path` in which the wiki keys and compares paths:
// backslashes become "/", empty and "." components go, ".." drops the component before it
// (a leading ".." stays); empty for an empty path or the root. With `repo_root`, an
// absolute path below the root becomes relative to it (one outside stays absolute).
std::string norm(std::string_view path);
std::string norm(std::string_view path, const std::filesystem::path& repo_root);

// `text` unchanged when its token estimate is within `tokens`, else its start cut to fit
// (at a line end when one falls in the second half of the cut); empty for 0 tokens or
// fewer.
std::string truncate_to_tokens(std::string_view text, std::int64_t tokens);

// The largest JSON file read_json reads, in bytes.
inline constexpr std::size_t MAX_JSON_FILE_BYTES = 64 << 20;

// The directory from which the wiki reaches its file `path` without following a symbolic
// link: the repository's root when `path` lies in a branch's wiki directory
// (`<root>/memory/deep-wiki/<branch>/...`, as utils::wiki_directory makes it; the innermost
// such place), so that a link at `memory`, `memory/deep-wiki`, the branch's directory or
// anything below is refused; else the nearest directory of `path` that is a real one, taken
// as given (what lies below it is still checked). Blocking only outside a repository's wiki
// (stats).
std::filesystem::path wiki_file_root(const std::filesystem::path& path);

// Why the wiki directory `wiki_dir` of the repository at `repo_root` is not used: `memory`,
// `memory/deep-wiki` or the branch's directory is a symbolic link, named as
// utils::linked_directory_refusal says it ("memory/deep-wiki is a symbolic link to a place
// outside the repository; not used"). None when each is real or missing, or when `wiki_dir`
// lies outside the root (a directory given by the caller). Reads only the entries' types.
std::optional<std::string> wiki_directory_refusal(const std::filesystem::path& repo_root,
                                                  const std::filesystem::path& wiki_dir);

// The parsed JSON of a regular file, reached from wiki_file_root without following a link,
// or none when it is missing, a link, unreadable, larger than MAX_JSON_FILE_BYTES, nested
// past the JSON depth bound or not valid JSON.
std::optional<nlohmann::ordered_json> read_json(const std::filesystem::path& path);
// The same, but only a JSON object counts.
std::optional<nlohmann::ordered_json> read_json_object(const std::filesystem::path& path);

// The most characters read_text gives, whatever is asked.
inline constexpr std::size_t MAX_READ_CHARS = 8 << 20;

// At most `max_chars` characters from the start of the regular file at `path` below
// `repo_root` (relative to it, or absolute inside it), reached without following symbolic
// links; invalid UTF-8 reads as U+FFFD. Empty when the file is outside the root, missing,
// unreadable or not regular.
std::string read_text(const std::filesystem::path& repo_root, std::string_view path, std::size_t max_chars);

// Replaces the file at `path` whole with `text` (UTF-8), making missing parent
// directories, so that a reader sees the old text or the new. A symbolic link at the file or
// on its way from wiki_file_root is refused with utils::LinkRefused ("<link> is a symbolic
// link; not written", the link relative to that root) and nothing is written. Throws
// std::system_error.
void atomic_write(const std::filesystem::path& path, std::string_view text);

// Removes the wiki's file at `path` (a link there is removed as the link); true when it was
// there. A link on the way from wiki_file_root is utils::LinkRefused. Throws std::system_error.
bool remove_wiki_file(const std::filesystem::path& path);

// Renames the wiki's file `from` to `to`, making the missing directories of `to`; links on the
// way from wiki_file_root, and one at `to`, are utils::LinkRefused. Throws std::system_error.
void rename_wiki_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the wiki directory `dir` and its missing parents, none through a link
// (utils::LinkRefused). Throws std::system_error.
void make_wiki_directory(const std::filesystem::path& dir);

// Whether a repository path holds secrets whose text no grounding carries and no check
// sends: a dotenv file (".env", ".env.*", "*.env"), a key or certificate ("*.pem", "*.key",
// "id_rsa*").
bool is_secret_file(std::string_view path);

// A stable digest of a text: SHA-256 as 64 lowercase hex digits.
std::string text_hash(std::string_view text);

// A time in UTC as ISO 8601 to the second: "2026-12-31T01:02:03Z".
std::string iso_utc(std::chrono::system_clock::time_point time);
// The current time in that form.
std::string now_iso();

}  // namespace vantel_zorvane::wiki
