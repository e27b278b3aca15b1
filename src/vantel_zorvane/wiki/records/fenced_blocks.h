// The fenced code blocks of a Markdown text, found once and then asked by offset.
//
// A fence is a line of three or more "`" or three or more "~", indented by at most three
// spaces (a backtick fence's info string holds no backtick). The block runs to the next
// line indented by at most three spaces that holds only a run of the same character at
// least as long, then spaces or tabs; an unclosed block runs to the end of the text.
// Lines end at "\n", "\r\n" or "\r". Offsets are code points. Immutable once built; any
// thread may read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/code_point_text.h"

namespace vantel_zorvane::wiki {

struct FencedBlock {
  std::size_t start = 0;       // first character of the opening fence line
  std::size_t end = 0;         // just past the closing fence line's last character (or the text's end)
  std::size_t body_start = 0;  // first character of the line after the opening fence
  std::size_t body_end = 0;    // first character of the closing fence line (or the text's end)
  std::string opening;         // the opening fence line, without its line break
  bool closed = false;

  bool operator==(const FencedBlock&) const = default;
};

class FencedBlocks {
 public:
  explicit FencedBlocks(const CodePointText& text);
  explicit FencedBlocks(std::string_view text);

  // The block that `offset` lies in, or nullptr. The first character of a block's opening
  // line is not inside it (a window that starts there already begins with the fence); the
  // rest of that line, the body and the closing line are. Points into this object.
  const FencedBlock* at(std::size_t offset) const;

  // Every block, in text order; they do not overlap.
  const std::vector<FencedBlock>& blocks() const { return blocks_; }

 private:
  std::vector<FencedBlock> blocks_;
};

}  // namespace vantel_zorvane::wiki
