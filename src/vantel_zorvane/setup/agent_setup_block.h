// Where the managed rules block lies in a user's rules file, and the only changes made to it.
//
// The block opens with the rules heading line and ends with INSTRUCTION_END_MARKER (blocks of
// layouts that had no end line are known by the line count and digest of their text). Only
// lines proven to be the system's own are ever replaced or removed: a block whose end is not
// proven is left alone for the caller to report, because a stale block costs the user an edit
// while a wrong deletion loses their writing. A copy of the block inside fenced code is never
// taken for it. Pure functions of text, except the clean-up of a retired rules file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel_zorvane::setup {

// The first line of the block: a line that begins, unindented, with this text.
inline constexpr std::string_view INSTRUCTION_MARKER = "## Vantel Zorvane - Code Intelligence";

// A block written without the end line: its line count from the marker line, and the digest
// of those lines joined by LF.
struct LegacyBlockDigest {
  std::size_t length = 0;
  std::string digest;
  bool operator==(const LegacyBlockDigest&) const = default;
};

// The blocks written before the end line existed, longest first. None was ever released, so
// the table is empty; the proof works for whatever it holds.
const std::vector<LegacyBlockDigest>& LEGACY_BLOCK_DIGESTS();

// Lines [start, end) of the content lines: the marker line to one past the last line.
struct BlockBounds {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const BlockBounds&) const = default;
};

// The text without every U+FEFF at its very start, split at Python's line boundaries (no
// empty last line after a final boundary; none for an empty text).
std::vector<std::string> content_lines(std::string_view existing);

// Calls `visit(index, line)` for each line from `begin` on that lies outside fenced code (a
// line that, indentation dropped, begins with three backticks flips in or out and is never
// visited), starting outside; stops when `visit` returns false.
void for_each_unfenced(const std::vector<std::string>& lines, std::size_t begin,
                       const std::function<bool(std::size_t, const std::string&)>& visit);

// The SHA-256 (lowercase hex) of the text stripped, its lines right-stripped, joined by LF.
std::string block_digest(std::string_view text);

// The proven bounds of the first block outside fences: to its end line, else by a digest of
// `digests` (in order), else none.
std::optional<BlockBounds> managed_block_bounds(const std::vector<std::string>& lines,
                                                std::span<const LegacyBlockDigest> digests = LEGACY_BLOCK_DIGESTS());

// Whether a marker line lies outside fenced code in the content lines of `content`.
bool has_unfenced_marker(std::string_view content);

// The whole new text with the block swapped for `new_block` (LF line ends, one final LF, one
// empty line between the block and what follows it); none when no block is proven or it
// already reads `new_block` (both stripped).
std::optional<std::string> replace_managed_block(std::string_view existing, std::string_view new_block,
                                                 std::span<const LegacyBlockDigest> digests = LEGACY_BLOCK_DIGESTS());

// Cleans the rules file at a retired `path` below `root`: deletes it when it held only the
// block (and front matter), else takes the proven block out (every other line keeping its own
// line end), else leaves it alone. Gives the user's message when the file holds a marker line
// outside fences, or "<path> is a symbolic link; not written" when a link stands at the file
// or on the way (nothing is then read or changed); none otherwise (also when it cannot be
// read). A dry run decides alike and changes nothing. Throws InvalidUtf8Error for bytes that
// are not UTF-8 and std::system_error when the delete or the write fails.
std::optional<std::string> retire_legacy_instruction_file(const std::filesystem::path& root,
                                                          const std::filesystem::path& path, bool dry_run = false,
                                                          std::span<const LegacyBlockDigest> digests = LEGACY_BLOCK_DIGESTS());

}  // namespace vantel_zorvane::setup
