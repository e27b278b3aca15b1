/*
 * Finds the fenced code blocks of a Markdown text in one pass over its lines, holding at most one
 * open block. While a block is open, a line can only close it or belong to its body, so blocks
 * never nest and are stored in text order without overlap; the lookup by offset relies on that
 * order for its binary search. Offsets are code points, not bytes.
 */
#include "vantel_zorvane/wiki/records/fenced_blocks.h"

#include <algorithm>
#include <optional>


namespace vantel_zorvane::wiki {

namespace {

// The shortest run of fence characters.
constexpr std::size_t kMinFence = 3;
// The most spaces in front of a fence.
constexpr std::size_t kMaxFenceIndent = 3;

struct FenceRun {
  char32_t mark = 0;
  std::size_t length = 0;
  std::size_t after = 0;  // offset just past the run
};

// The fence run of the line [start, end), if the line opens with one.
std::optional<FenceRun> fence_run_of(const std::u32string& chars, std::size_t start, std::size_t end) {
  // Counts up to four spaces, one more than allowed, so that a fourth one shows and the line is
  // refused.
  std::size_t pos = start;
  while (pos < end && chars[pos] == U' ' && pos - start < kMaxFenceIndent + 1) ++pos;
  if (pos - start > kMaxFenceIndent || pos >= end) return std::nullopt;
  const char32_t mark = chars[pos];
  if (mark != U'`' && mark != U'~') return std::nullopt;
  const std::size_t run_start = pos;
  while (pos < end && chars[pos] == mark) ++pos;
  if (pos - run_start < kMinFence) return std::nullopt;
  return FenceRun{mark, pos - run_start, pos};
}

// An empty range counts as blank, which lets a closing fence end right at its line's end.
bool only_blanks(const std::u32string& chars, std::size_t start, std::size_t end) {
  return std::all_of(chars.begin() + static_cast<std::ptrdiff_t>(start), chars.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char32_t c) { return c == U' ' || c == U'\t'; });
}

}  // namespace

FencedBlocks::FencedBlocks(std::string_view text) : FencedBlocks(CodePointText(text)) {}

FencedBlocks::FencedBlocks(const CodePointText& text) {
  const std::u32string& chars = text.chars();
  const std::size_t size = chars.size();
  std::optional<FencedBlock> open;
  FenceRun open_run;
  std::size_t line_start = 0;
  while (line_start < size) {
    std::size_t line_end = line_start;
    while (line_end < size && chars[line_end] != U'\n' && chars[line_end] != U'\r') ++line_end;
    std::size_t next = line_end;
    // A "\r\n" pair is one line break, and a lone "\r" or "\n" is one too.
    if (next < size) next += (chars[next] == U'\r' && next + 1 < size && chars[next + 1] == U'\n') ? 2 : 1;

    const std::optional<FenceRun> run = fence_run_of(chars, line_start, line_end);
    if (open) {
      // A closing fence has the opening's character, is at least as long and has only blanks after
      // it. Inside a block opened by four backticks, a line of three is body, and so is "~~~~".
      if (run && run->mark == open_run.mark && run->length >= open_run.length &&
          only_blanks(chars, run->after, line_end)) {
        // The body keeps its last line break, while the block's end leaves out the break after the
        // closing fence.
        open->body_end = line_start;
        open->end = line_end;
        open->closed = true;
        blocks_.push_back(std::move(*open));
        open.reset();
      }
    } else if (run && (run->mark == U'~' ||
                       std::find(chars.begin() + static_cast<std::ptrdiff_t>(run->after),
                                 chars.begin() + static_cast<std::ptrdiff_t>(line_end), U'`') ==
                           chars.begin() + static_cast<std::ptrdiff_t>(line_end))) {
      // A backtick run gets here only when no other backtick follows on its line, so "```x```" is
      // inline code and opens nothing; a tilde run has no such limit.
      open_run = *run;
      open = FencedBlock{};
      open->start = line_start;
      open->body_start = next;
      open->opening = std::string(text.slice(line_start, line_end));
    }
    line_start = next;
  }
  // A fence that is never closed takes in the rest of the text.
  if (open) {
    open->body_start = std::min(open->body_start, size);
    open->body_end = size;
    open->end = size;
    blocks_.push_back(std::move(*open));
  }
}

// Both ends are exclusive: for a block from 10 to 30, offsets 11 to 29 give the block, while 10
// and 30 give null. The pointer leads into blocks_ and is good only as long as this object.
const FencedBlock* FencedBlocks::at(std::size_t offset) const {
  // The last block starting before `offset`.
  auto it = std::partition_point(blocks_.begin(), blocks_.end(),
                                 [offset](const FencedBlock& block) { return block.start < offset; });
  if (it == blocks_.begin()) return nullptr;
  --it;
  return offset < it->end ? &*it : nullptr;
}

}  // namespace vantel_zorvane::wiki
