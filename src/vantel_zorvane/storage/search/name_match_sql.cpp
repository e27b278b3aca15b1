/*
 * Assembles SQL expressions that rate how well a symbol name or docstring matches a search term.
 * term_columns emits the candidate columns with their bound values, and term_match_sql reads those
 * columns back through the alias c, so both need the same index and docstrings flag.
 */
#include "vantel_zorvane/storage/search/name_match_sql.h"

#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace detail {

// Position 0 or one past the end yields an empty string, which fails each GLOB class and so counts
// as a non-alphanumeric neighbour.
std::string char_at(std::string_view text, std::string_view at) {
  return "substr(" + std::string(text) + ", " + std::string(at) + ", 1)";
}

// Both arguments are pasted in several times, so neither may contain a ? placeholder. In
// getHTTPServer, S at 8 starts a word because a lowercase e follows it, while the first T at 5
// does not.
std::string starts_word(std::string_view text, std::string_view at) {
  const std::string before = char_at(text, std::string(at) + " - 1");
  const std::string first = char_at(text, at);
  const std::string second = char_at(text, std::string(at) + " + 1");
  const std::string alnum(ALNUM);
  return "(" + std::string(at) + " = 1 OR " + before + " NOT GLOB " + alnum + " OR " + first + " NOT GLOB " + alnum +
         " OR (" + first + " GLOB '[A-Z]' AND (" + before + " NOT GLOB '[A-Z]' OR " + second +
         " GLOB '[a-z]')) OR ((" + before + " GLOB '[0-9]') <> (" + first + " GLOB '[0-9]')))";
}

std::string ends_word(std::string_view text, std::string_view at) {
  const std::string last = char_at(text, at);
  const std::string after = char_at(text, std::string(at) + " + 1");
  const std::string beyond = char_at(text, std::string(at) + " + 2");
  const std::string alnum(ALNUM);
  return "(" + std::string(at) + " >= length(" + std::string(text) + ") OR " + after + " NOT GLOB " + alnum + " OR " +
         last + " NOT GLOB " + alnum + " OR (" + after + " GLOB '[A-Z]' AND (" + last + " NOT GLOB '[A-Z]' OR " +
         beyond + " GLOB '[a-z]')) OR ((" + last + " GLOB '[0-9]') <> (" + after + " GLOB '[0-9]')))";
}

TermColumns term_columns(int index, const LikeTerm& term, bool docstrings) {
  const std::string i = std::to_string(index);
  TermColumns out;
  // Values must be appended in the order of the placeholders, which is why the literal is bound
  // once for each column that uses it.
  out.columns.push_back("(s.name LIKE ? " + std::string(ESCAPE_CLAUSE) + ") AS l" + i);
  out.values.emplace_back(term.pattern);
  if (term.literal) {
    out.columns.push_back("instr(lower(s.name), lower(?)) AS p" + i);
    out.columns.push_back("(lower(s.name) = lower(?)) AS e" + i);
    out.values.emplace_back(*term.literal);
    out.values.emplace_back(*term.literal);
    if (docstrings && term.plain) {
      out.columns.push_back("instr(lower(s.docstring), lower(?)) AS d" + i);
      out.values.emplace_back(*term.literal);
    }
  }
  return out;
}

// The result is an index into MATCH_KINDS, and a name match wins over a docstring match. For the
// term user: user gives 0, get_user 1, users 2, get_users 3 and superuser 4. A docstring hit needs
// only a word start, so users there gives 5.
std::string term_match_sql(int index, const LikeTerm& term, bool docstrings) {
  const std::string i = std::to_string(index);
  const std::string no_match = std::to_string(MATCH_KINDS.size());
  std::string doc;
  if (docstrings && term.plain) doc = " WHEN c.d" + i + " > 0 AND " + starts_word("c.docstring", "c.d" + i) + " THEN 5";
  if (!term.literal) return "CASE WHEN c.l" + i + " THEN 4" + doc + " ELSE " + no_match + " END";
  const std::string at = "c.p" + i;
  // Lengths count characters, as SQLite's instr and substr do.
  const std::string end = at + " + " + std::to_string(static_cast<long>(utils::code_point_length(*term.literal)) - 1);
  return "CASE WHEN c.l" + i + " THEN CASE WHEN c.e" + i + " THEN 0 WHEN " + starts_word("c.name", at) + " AND " +
         ends_word("c.name", end) + " THEN 1 WHEN " + at + " = 1 THEN 2 WHEN " + starts_word("c.name", at) +
         " THEN 3 ELSE 4 END" + doc + " ELSE " + no_match + " END";
}

// A kind missing from KIND_RANKS, or a NULL one, falls to the ELSE rank of 3.
std::string kind_rank_sql(std::string_view column) {
  std::string out = "CASE " + std::string(column) + " ";
  for (std::size_t k = 0; k < KIND_RANKS.size(); ++k) {
    if (k) out += " ";
    out += "WHEN '" + std::string(KIND_RANKS[k].first) + "' THEN " + std::to_string(KIND_RANKS[k].second);
  }
  return out + " ELSE " + std::to_string(OTHER_KIND_RANK) + " END";
}

}  // namespace detail

// The language is tested first, so a test file in a non-source language still gives 2.
int file_group(std::string_view language, bool is_test) {
  if (!is_source_language(language)) return 2;
  return is_test ? 1 : 0;
}

}  // namespace vantel_zorvane::storage
