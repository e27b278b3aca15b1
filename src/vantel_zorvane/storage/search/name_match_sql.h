// The SQL fragments the name ranking is assembled from: per-term candidate columns, the
// match kind of a row for one term as a CASE expression, word boundaries by GLOB, the
// order of symbol kinds, and file_group (the same grouping of files in C++).
//
// Pure text builders; values from users are bound, never written into the text. Any
// thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/rows/like.h"

namespace vantel_zorvane::storage {

// Best first; a ranking orders by the index; MATCH_KINDS.size() (6) is no match.
inline constexpr std::array<std::string_view, 6> MATCH_KINDS = {"exact",       "word",    "prefix",
                                                                "word_prefix", "partial", "docstring"};
inline constexpr std::array<std::string_view, 3> FILE_GROUPS = {"production", "test", "other"};

namespace detail {
inline constexpr std::array<std::pair<std::string_view, int>, 8> KIND_RANKS = {{
    {"class", 0}, {"interface", 0}, {"type", 0}, {"enum", 0},
    {"module", 1}, {"function", 1}, {"method", 1}, {"constant", 2},
}};
inline constexpr int OTHER_KIND_RANK = 3;
inline constexpr std::string_view ALNUM = "'[A-Za-z0-9]'";

// The character of `text` at the 1-based position `at` (SQL expressions).
std::string char_at(std::string_view text, std::string_view at);
std::string starts_word(std::string_view text, std::string_view at);
std::string ends_word(std::string_view text, std::string_view at);

struct TermColumns {
  std::vector<std::string> columns;
  Params values;
};
TermColumns term_columns(int index, const LikeTerm& term, bool docstrings);
std::string term_match_sql(int index, const LikeTerm& term, bool docstrings);
std::string kind_rank_sql(std::string_view column);
}  // namespace detail

// 2 for a language that is no source language, else 1 for test code, else 0.
int file_group(std::string_view language, bool is_test);

}  // namespace vantel_zorvane::storage
