// A UTF-8 text seen as code points, with the byte place of each one, so that the wiki's
// text functions count offsets in characters and still cut the original bytes.
//
// Decoding reads each maximal invalid subpart as one U+FFFD, as utils::to_code_points
// does, so offsets agree with the regex wrapper's code point spans. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::wiki {

// Unicode white space as the wiki's texts count it: general category Zs, or bidirectional
// class WS, B or S (space, tab, the line ends, 0x1C to 0x1F, 0x85, the no-break space,
// U+2028, U+2029 among them).
bool is_white_space(char32_t c);

class CodePointText {
 public:
  // Decodes `text`, which must outlive this object (a temporary string is refused).
  explicit CodePointText(std::string_view text);
  explicit CodePointText(const char* text) : CodePointText(std::string_view(text)) {}
  explicit CodePointText(std::string&&) = delete;

  std::size_t size() const { return chars_.size(); }
  char32_t operator[](std::size_t offset) const { return chars_[offset]; }
  const std::u32string& chars() const { return chars_; }
  std::string_view bytes() const { return bytes_; }
  // The byte place of code point `offset`; the text's byte length at size() or past it.
  std::size_t byte_at(std::size_t offset) const;
  // The original bytes of code points [start, end), both held to the text.
  std::string_view slice(std::size_t start, std::size_t end) const;

 private:
  std::string_view bytes_;
  std::u32string chars_;
  std::vector<std::size_t> byte_starts_;  // one per code point
};

}  // namespace vantel_zorvane::wiki
