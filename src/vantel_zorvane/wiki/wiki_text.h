// The wiki generator's small file and text helpers: the one form of a repository path,
// a cut of a text to a token count, reading, writing and hashing the wiki's files, and the
// time stamp its files carry.
//
// Reads never fail: a file that is missing, unreadable, not regular or invalid gives
// nothing. Writes replace a file whole. Any thread.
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

// The parsed JSON of a regular file, or none when it is missing, unreadable, larger than
// MAX_JSON_FILE_BYTES, nested past the JSON depth bound or not valid JSON.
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
// directories, so that a reader sees the old text or the new. Throws std::system_error.
void atomic_write(const std::filesystem::path& path, std::string_view text);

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
