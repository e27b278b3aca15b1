/*
 * Decodes a text once into code points and records the byte at which each starts, so that later
 * lookups by character offset need no new scan and slices are views of the original bytes. ASCII
 * white space is settled by ranges, the rest by ICU's character properties.
 */
#include "vantel_zorvane/wiki/records/code_point_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  const auto code_point = static_cast<UChar32>(c);
  if (u_charType(code_point) == U_SPACE_SEPARATOR) return true;
  const UCharDirection direction = u_charDirection(code_point);
  return direction == U_WHITE_SPACE_NEUTRAL || direction == U_BLOCK_SEPARATOR || direction == U_SEGMENT_SEPARATOR;
}

CodePointText::CodePointText(std::string_view text) : bytes_(text), chars_(utils::to_code_points(text)) {
  byte_starts_.reserve(chars_.size());
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars_.size(); ++i) {
    byte_starts_.push_back(pos);
    // An ASCII byte is one code point; anything else is measured by the shared decoder.
    const auto byte = static_cast<unsigned char>(text[pos]);
    // The loop counts decoded code points, so both decoders must split the bytes alike. For "aéb"
    // the starts are 0, 1 and 3.
    pos += byte < 0x80 ? 1 : utils::byte_offset_of(text.substr(pos), 1);
  }
}

std::size_t CodePointText::byte_at(std::size_t offset) const {
  return offset < byte_starts_.size() ? byte_starts_[offset] : bytes_.size();
}

std::string_view CodePointText::slice(std::size_t start, std::size_t end) const {
  end = std::min(end, size());
  // A start past the end becomes the end, which gives an empty slice and keeps the subtraction
  // below from wrapping.
  start = std::min(start, end);
  const std::size_t from = byte_at(start);
  return bytes_.substr(from, byte_at(end) - from);
}

}  // namespace vantel_zorvane::wiki
