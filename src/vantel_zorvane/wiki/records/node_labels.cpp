#include "vantel_zorvane/wiki/records/node_labels.h"

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {

std::string short_name(std::string_view name) {
  std::string_view last = name;
  if (const std::size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
    last.remove_prefix(slash + 1);
  }
  if (const std::size_t dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
  // One "_" for each code point outside [A-Za-z0-9_]: a multi-byte character is one, and
  // bytes that are not UTF-8 count as the U+FFFD characters decoding with replacement makes.
  std::string label;
  for (const char32_t c : utils::to_code_points(last)) {
    const bool kept = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
    label += kept ? static_cast<char>(c) : '_';
  }
  return label.empty() ? "n" : label;
}

}  // namespace vantel_zorvane::wiki
