// How the agent setup reads and writes the files users own: whole, as UTF-8 text, every
// line end read as a line feed; written atomically, keeping the file's mode and its link.
//
// Any thread; nothing here keeps state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vantel_zorvane::setup {

// Largest file the setup reads: agents' configuration and rules files are a few kilobytes.
inline constexpr std::size_t MAX_SETUP_FILE_BYTES = 16u * 1024 * 1024;

// A file whose bytes are not UTF-8; the message is "Invalid UTF-8 in <path>: byte <n>".
class InvalidUtf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a read gives: the text with LF line ends, and whether the file wrote CR LF.
struct SetupText {
  std::string text;
  bool crlf = false;
  bool operator==(const SetupText&) const = default;
};

// The text of the file at `path`, or none when nothing is there (a dangling link neither).
// Throws std::system_error for another failure (a directory: EISDIR; past
// MAX_SETUP_FILE_BYTES: EFBIG) and InvalidUtf8Error.
std::optional<SetupText> read_setup_text(const std::filesystem::path& path);

// Replaces the file at `path` whole with `text`, with CR LF line ends when `crlf`. A link is
// followed, so the file it names is replaced and the link stays. The file keeps its mode; a
// new one gets 0644 less the process's umask, and missing parents are made likewise.
// Throws std::system_error; the previous content then stays whole.
void write_setup_text(const std::filesystem::path& path, std::string_view text, bool crlf = false);

// Whether the error is a refusal of access (EACCES, EPERM).
bool is_permission_denied(const std::system_error& error);

// The error's own text ("Is a directory"), without what was being done.
std::string error_text(const std::system_error& error);

}  // namespace vantel_zorvane::setup
