/*
 * Measures nesting in a single left-to-right scan that keeps two counters and two string flags, so
 * deep text costs no stack; the throwing check reaches that scan through json_too_deep.
 */
#include "vantel_zorvane/utils/json_depth.h"

#include <fmt/format.h>

namespace vantel_zorvane::utils {

std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // With limit 2, "[[[" returns 3 at the third bracket and the rest stays unread.
      if (deepest > limit) return limit + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

void check_json_depth(std::string_view text, std::string_view what, std::size_t limit) {
  if (json_too_deep(text, limit)) throw JsonTooDeepError(fmt::format("{} is nested deeper than {} levels", what, limit));
}

}  // namespace vantel_zorvane::utils
