/*
 * Turns plain text, search terms and ready-made patterns into LIKE patterns, each term noting the
 * literal text inside it if there is one.
 */
#include "vantel_zorvane/storage/rows/like.h"

namespace vantel_zorvane::storage {

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

LikeTerm query_term(std::string_view term) {
  if (term.find_first_of("*%") == std::string_view::npos) {
    return {"%" + escape_like(term) + "%", std::string(term), true};
  }
  std::string pattern;
  for (const char c : term) {
    if (c == '*' || c == '%') {
      pattern.push_back('%');
    } else {
      // Escaped one character at a time so that only the caller's wildcards stay active: "a*b_c"
      // becomes "a%b\_c".
      pattern += escape_like(std::string_view(&c, 1));
    }
  }
  return {pattern, std::nullopt, false};
}

LikeTerm pattern_term(std::string_view pattern) {
  // The length check keeps "%%" from yielding an empty literal; "%foo%" yields "foo", while
  // "%a_b%" yields none.
  if (pattern.size() > 2 && pattern.front() == '%' && pattern.back() == '%') {
    const auto inner = pattern.substr(1, pattern.size() - 2);
    if (inner.find_first_of("%_\\") == std::string_view::npos) return {std::string(pattern), std::string(inner), false};
  }
  return {std::string(pattern), std::nullopt, false};
}

}  // namespace vantel_zorvane::storage
