// LIKE patterns of the store: escaping, the escape clause that goes with it, and the
// terms of the name search (a pattern, its literal text, whether docstrings count).
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::storage {

// Appended right after "LIKE ? " wherever a pattern of this module is bound.
inline constexpr std::string_view ESCAPE_CLAUSE = "ESCAPE '\\'";

// `text` with "\", "%" and "_" escaped by "\", so that each matches itself.
std::string escape_like(std::string_view text);

struct LikeTerm {
  std::string pattern;
  std::optional<std::string> literal;
  bool plain = false;
  bool operator==(const LikeTerm&) const = default;
};

// A term of the search language: without "*" or "%" it matches every name that holds it
// (literal = the term, plain); with one, each "*" or "%" stands for any run and the rest
// for itself, anchored at both ends (no literal, not plain).
LikeTerm query_term(std::string_view term);
// A LIKE pattern used verbatim. "%text%" whose text holds no wildcard or escape has
// `text` as its literal (so its matches are ranked by kind); otherwise no literal.
LikeTerm pattern_term(std::string_view pattern);

}  // namespace vantel_zorvane::storage
