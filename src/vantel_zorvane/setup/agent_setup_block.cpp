/*
 * Finds the managed rules block in a file's lines and replaces it or cuts it out, leaving the
 * user's text around it. Text is first split into lines without a byte order mark, then scanned
 * outside code fences for the first marker line. The block's end must be proven, by an end marker
 * or by a digest of known length; without that proof nothing is rewritten. Replacement only
 * returns new text, while retiring an old path also reads, writes or removes the file.
 */
#include "vantel_zorvane/setup/agent_setup_block.h"

#include "vantel_zorvane/setup/agent_config.h"
#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view BLOCK_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The marker must start in the first column, but more text may follow it on the line.
bool block_is_marker_line(std::string_view line) { return line.substr(0, INSTRUCTION_MARKER.size()) == INSTRUCTION_MARKER; }

// Surrounding whitespace is ignored here, but other text on the line disqualifies it.
bool block_is_sentinel(std::string_view line) { return utils::strip(line) == INSTRUCTION_END_MARKER; }

bool block_is_fence(std::string_view line) { return utils::lstrip(line).rfind("```", 0) == 0; }

// Joins the half-open range [begin, end) with no newline after the last line; an end past the last
// line is cut to the size.
std::string block_join(const std::vector<std::string>& lines, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end && i < lines.size(); ++i) {
    if (i > begin) out += '\n';
    out += lines[i];
  }
  return out;
}

// The index of the first marker line outside fences, scanning from 0.
std::optional<std::size_t> block_first_marker(const std::vector<std::string>& lines) {
  std::optional<std::size_t> found;
  for_each_unfenced(lines, 0, [&](std::size_t index, const std::string& line) {
    if (!block_is_marker_line(line)) return true;
    found = index;
    return false;
  });
  return found;
}

// Front matter alone: "---", at least one line, "---", with no "---" between.
bool block_is_lone_frontmatter(std::string_view text) {
  const auto lines = utils::splitlines(text);
  if (lines.size() < 3 || lines.front() != "---" || lines.back() != "---") return false;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i] == "---") return false;
  }
  return true;
}

}  // namespace

const std::vector<LegacyBlockDigest>& LEGACY_BLOCK_DIGESTS() {
  static const std::vector<LegacyBlockDigest> table;
  return table;
}

std::vector<std::string> content_lines(std::string_view existing) {
  // A mark left in place would keep a marker on the first line from matching at column one.
  while (existing.substr(0, BLOCK_BYTE_ORDER_MARK.size()) == BLOCK_BYTE_ORDER_MARK) {
    existing.remove_prefix(BLOCK_BYTE_ORDER_MARK.size());
  }
  return utils::splitlines(existing);
}

// Fence lines toggle the state and are never visited, and an unclosed fence hides the rest of the
// file. The scan assumes that `begin` lies outside a fence. A visitor returning false stops it.
void for_each_unfenced(const std::vector<std::string>& lines, std::size_t begin,
                       const std::function<bool(std::size_t, const std::string&)>& visit) {
  bool inside = false;
  for (std::size_t i = begin; i < lines.size(); ++i) {
    if (block_is_fence(lines[i])) {
      inside = !inside;
      continue;
    }
    if (!inside && !visit(i, lines[i])) return;
  }
}

// Trims the whole text and each line's right side before hashing, so line ends and trailing spaces
// do not change the digest, while indentation inside the text does.
std::string block_digest(std::string_view text) {
  std::string normal;
  bool first = true;
  for (const auto& line : utils::splitlines(utils::strip(text))) {
    if (!first) normal += '\n';
    normal += utils::rstrip(line);
    first = false;
  }
  return utils::sha256_hex(normal);
}

// The end is exclusive: a marker at index 4 and an end marker at index 9 give {4, 10}.
std::optional<BlockBounds> managed_block_bounds(const std::vector<std::string>& lines,
                                                std::span<const LegacyBlockDigest> digests) {
  const auto start = block_first_marker(lines);
  if (!start) return std::nullopt;
  // A sentinel below a second marker belongs to that second block.
  std::optional<BlockBounds> bounds;
  for_each_unfenced(lines, *start + 1, [&](std::size_t index, const std::string& line) {
    if (block_is_marker_line(line)) return false;
    if (!block_is_sentinel(line)) return true;
    bounds = BlockBounds{*start, index + 1};
    return false;
  });
  if (bounds) return bounds;
  // Without an end marker of its own, the block is proven only if exactly `length` lines from the
  // marker hash to a known digest.
  for (const auto& known : digests) {
    if (known.length == 0 || lines.size() - *start < known.length) continue;
    if (block_digest(block_join(lines, *start, *start + known.length)) == known.digest) {
      return BlockBounds{*start, *start + known.length};
    }
  }
  return std::nullopt;
}

// Also true for a block whose end cannot be proven, which lets a caller tell that case from a file
// with no block.
bool has_unfenced_marker(std::string_view content) { return block_first_marker(content_lines(content)).has_value(); }

// Returns nullopt both when no block is proven and when the block is already current, so nullopt
// alone does not say which. New text has "\n" line ends and no byte order mark.
std::optional<std::string> replace_managed_block(std::string_view existing, std::string_view new_block,
                                                 std::span<const LegacyBlockDigest> digests) {
  const auto lines = content_lines(existing);
  const auto bounds = managed_block_bounds(lines, digests);
  if (!bounds) return std::nullopt;
  const std::string wanted = utils::strip(new_block);
  if (utils::strip(block_join(lines, bounds->start, bounds->end)) == wanted) return std::nullopt;
  std::vector<std::string> body(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(bounds->start));
  for (auto& line : utils::splitlines(wanted)) body.push_back(std::move(line));
  if (bounds->end < lines.size()) body.emplace_back();
  for (std::size_t i = bounds->end; i < lines.size(); ++i) body.push_back(lines[i]);
  return utils::rstrip(block_join(body, 0, body.size())) + "\n";
}

// Returns a message for the user, or nullopt when there is nothing to clean. Errors from the
// removal or the write are not caught here and reach the caller.
std::optional<std::string> retire_legacy_instruction_file(const fs::path& root, const fs::path& path, bool dry_run,
                                                          std::span<const LegacyBlockDigest> digests) {
  std::optional<SetupText> read;
  try {
    read = read_setup_text(root, path);
  } catch (const utils::LinkRefused& refused) {
    return refused_link_message(root, refused);
  } catch (const std::system_error&) {
    // Not a regular file (a directory, a FIFO), or unreadable: nothing to clean.
    return std::nullopt;
  }
  if (!read || !has_unfenced_marker(read->text)) return std::nullopt;
  const auto lines = content_lines(read->text);
  const auto bounds = managed_block_bounds(lines, digests);
  if (!bounds) {
    return "NOTE: " + path.string() +
           " is a retired rules path with a vantel block that matches no block vantel-zorvane wrote; delete it by "
           "hand \u2014 its content is stale.";
  }
  std::vector<std::string> kept(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(bounds->start));
  for (std::size_t i = bounds->end; i < lines.size(); ++i) kept.push_back(lines[i]);
  const std::string remainder = block_join(kept, 0, kept.size());
  const std::string stripped = utils::strip(remainder);
  // Front matter left alone carries no rules text, so the file is removed just as an empty one is.
  if (stripped.empty() || block_is_lone_frontmatter(stripped)) {
    if (!dry_run) remove_setup_file(root, path);
    return "Removed retired rules file " + path.string() + " (superseded path)";
  }
  // The joined text has only "\n", so the original bytes are passed along to restore the file's
  // own line ends.
  if (!dry_run) write_setup_text(root, path, with_line_ends_of(read->bytes, utils::rstrip(remainder) + "\n"));
  return "Removed the stale vantel block from retired rules path " + path.string();
}

}  // namespace vantel_zorvane::setup
