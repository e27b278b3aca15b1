// How the agent setup reads and writes the files users own: whole, as UTF-8 text, every
// line end read as a line feed; written atomically, keeping the file's mode, and written back
// with the line ends the file had.
//
// Every file lies below a project root and is reached without following a symbolic link at
// any component below it: a repository is outside input, and a committed link would aim the
// write at any file the user can write. The root itself is taken as given.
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

#include "vantel_zorvane/utils/files_below.h"

namespace vantel_zorvane::setup {

// Largest file the setup reads: agents' configuration and rules files are a few kilobytes.
inline constexpr std::size_t MAX_SETUP_FILE_BYTES = 16u * 1024 * 1024;

// A file whose bytes are not UTF-8; the message is "Invalid UTF-8 in <path>: byte <n>".
class InvalidUtf8Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a read gives: the text with LF line ends, and the file's text as it stands.
struct SetupText {
  std::string text;
  std::string bytes;
  bool operator==(const SetupText&) const = default;
};

// The text of the file at `path` below `root`, or none when nothing is there. Throws
// utils::LinkRefused for a symbolic link at the file or on the way to it, std::system_error
// for another failure (a directory: EISDIR; past MAX_SETUP_FILE_BYTES: EFBIG; a path not
// below the root: EINVAL) and InvalidUtf8Error.
std::optional<SetupText> read_setup_text(const std::filesystem::path& root, const std::filesystem::path& path);

// Replaces the file at `path` below `root` whole with `text`. A symbolic link at the file or
// on the way is refused with utils::LinkRefused and nothing is written. The file keeps its
// mode; a new one gets 0644 less the process's umask, and missing parents are made with the
// mode a shell's mkdir gives. Throws std::system_error; the previous content then stays whole.
void write_setup_text(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view text);

// Removes the file at `path` below `root`; false when nothing was there. A link on the way is
// utils::LinkRefused; a link at the name is removed as the link.
bool remove_setup_file(const std::filesystem::path& root, const std::filesystem::path& path);

// `text` (LF line ends) given the line ends of `before`, the file it replaces: the lines it
// keeps from the start and the end of `before` keep their own ends, every other line ends as
// most lines of `before` do (LF on a tie, or when `before` has no line end). Lines are split
// where utils::splitlines splits them; a leading U+FEFF is ignored in the comparison.
std::string with_line_ends_of(std::string_view before, std::string_view text);

// "<root>/<link> is a symbolic link; not written", the full path of the refused link.
std::string refused_link_message(const std::filesystem::path& root, const utils::LinkRefused& refused);

// Whether the error is a refusal of access (EACCES, EPERM).
bool is_permission_denied(const std::system_error& error);

// The error's own text ("Is a directory"), without what was being done.
std::string error_text(const std::system_error& error);

}  // namespace vantel_zorvane::setup
