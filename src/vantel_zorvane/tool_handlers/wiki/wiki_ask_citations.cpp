/*
 * Orders a section's citation records by how well they suit a question. ranked_citations takes the
 * query's terms, has sentence_overlap score each citation found in the section's prose, and looks
 * up every stored record in that map through ask_citation_key. The two sides meet only in
 * wiki::CitationKey, so a record's path and lines must be read into the same key that the prose
 * yields. Records whose fields cannot be read as lines throw instead of being ranked by a guess.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_citations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Where a text is cut into sentences: white space after a sentence's end mark, or line
// feeds. The class is Python's white space (U+001C..U+001F, without U+180E).
const utils::Regex& ask_citations_sentence_end() {
  // The lookbehind leaves the end mark in its sentence, and a mark without white space after it,
  // as in "3.5" or "cache.cpp", does not cut. A line feed cuts by itself, so headings and list
  // items without an end mark stay apart.
  static const utils::Regex pattern(R"((?<=[.!?])(?:(?!\x{180e})[\s\x{1c}-\x{1f}])+|\n+)");
  return pattern;
}

// `text` with every occurrence of `needle` (not empty) replaced by one space.
std::string ask_citations_blanked(std::string_view text, std::string_view needle) {
  // The search resumes behind each match, so an empty needle would be found at the same place
  // forever. The space put in keeps the words on both sides from joining into one.
  std::string out;
  std::size_t copied = 0;
  for (std::size_t found = text.find(needle); found != std::string_view::npos; found = text.find(needle, copied)) {
    out.append(text.substr(copied, found - copied));
    out += ' ';
    copied = found + needle.size();
  }
  out.append(text.substr(copied));
  return out;
}

std::set<std::string> ask_citations_word_set(std::string_view text) {
  const std::vector<std::string> words = retrieval::split_identifier(text);
  return {words.begin(), words.end()};
}

[[noreturn]] void ask_citations_refuse_line(const char* field, const Json& value) {
  throw std::invalid_argument(
      fmt::format("citation {} is not a whole number: {}", field, utils::cut_with_mark(utils::py_literal(value), 40)));
}

// A decimal whole number as text: white space around, an optional sign, digits.
std::int64_t ask_citations_text_line(const char* field, const Json& value) {
  const std::string stripped = utils::strip(value.get_ref<const std::string&>());
  std::string_view digits = stripped;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign is taken off by hand because std::from_chars does not accept "+". What remains must
    // be digits only, so "+-5" and "1.5" are refused.
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    ask_citations_refuse_line(field, value);
  }
  std::int64_t number = 0;
  // The digits can all be valid and the number still too large for 64 bits; from_chars reports
  // that as an error.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) ask_citations_refuse_line(field, value);
  return negative ? -number : number;
}

// A line field read as a whole number; falsy values give `fallback`.
std::int64_t ask_citations_line(const Json& record, const char* field, std::int64_t fallback) {
  const Json* value = utils::json_member(record, field);
  if (value == nullptr || !utils::py_truthy(*value)) return fallback;
  // Only true gets here, as false is falsy and has already given the fallback.
  if (value->is_boolean()) return 1;
  // This must come before the signed case: the JSON library also reports an unsigned number as an
  // integer, and a value above the signed maximum would turn negative there.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      ask_citations_refuse_line(field, *value);
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = std::trunc(value->get<double>());
    // The condition is negated so that NaN, for which every comparison is false, is refused too.
    // The upper bound, 2 to the power 63, is excluded because it no longer fits.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) ask_citations_refuse_line(field, *value);
    return static_cast<std::int64_t>(number);
  }
  if (value->is_string()) return ask_citations_text_line(field, *value);
  ask_citations_refuse_line(field, *value);
}

// The cited file's own name: the last path part, cut before its first ".".
std::string_view ask_citations_file_name(std::string_view path) {
  // "src/store/cache.test.cpp" gives "cache", while a name that starts with a dot gives an empty
  // text and so shares no terms.
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

}  // namespace

bool citation_word_matches(std::string_view term, std::string_view word) {
  if (term == word) return true;
  const bool term_shorter = term.size() <= word.size();
  const std::string_view shorter = term_shorter ? term : word;
  const std::string_view longer = term_shorter ? word : term;
  // Either side may be the longer one. "restart" and "restarts" match, "run" and "runs" do not as
  // "run" has three characters, and "port" also matches "portal", since only the beginning is
  // compared.
  return shorter.size() >= MIN_STEM && longer.starts_with(shorter);
}

std::int64_t shared_terms(const std::vector<std::string>& terms, const std::set<std::string>& words) {
  std::int64_t count = 0;
  for (const std::string& term : terms) {
    // Stops at the first matching word, so a term found as both "restart" and "restarts" adds one.
    if (std::any_of(words.begin(), words.end(),
                    [&](const std::string& word) { return citation_word_matches(term, word); })) {
      ++count;
    }
  }
  return count;
}

std::map<wiki::CitationKey, std::int64_t> sentence_overlap(std::string_view text,
                                                           const std::vector<std::string>& terms) {
  std::map<wiki::CitationKey, std::int64_t> overlap;
  for (const std::optional<std::string>& piece : ask_citations_sentence_end().split(text)) {
    if (!piece) continue;
    const std::string& sentence = *piece;
    const std::vector<wiki::CitationMatch> made = wiki::prose_citations(sentence);
    if (made.empty()) continue;
    std::string prose = sentence;
    for (const wiki::CitationMatch& citation : made) {
      // The offsets belong to the unchanged sentence, so the needle is cut from there and not from
      // prose, whose length changes with each replacement. Without the blanking, words in a cited
      // path would count as words of the sentence.
      prose = ask_citations_blanked(
          prose, std::string_view(sentence).substr(citation.byte_start, citation.byte_end - citation.byte_start));
    }
    const std::int64_t score = shared_terms(terms, ask_citations_word_set(prose));
    for (const wiki::CitationMatch& citation : made) {
      const auto [slot, inserted] = overlap.try_emplace(citation.key, score);
      // A citation made in two sentences that share 1 and 3 terms keeps 3.
      if (!inserted) slot->second = std::max(slot->second, score);
    }
  }
  return overlap;
}

wiki::CitationKey ask_citation_key(const Json& record) {
  if (!record.is_object()) {
    throw std::invalid_argument(
        fmt::format("a citation record must be a mapping, not {}",
                    utils::cut_with_mark(utils::py_literal(record), 40)));
  }
  const std::int64_t start = ask_citations_line(record, "line_start", 0);
  const Json* path = utils::json_member(record, "path");
  const std::string path_text = path != nullptr && utils::py_truthy(*path) ? utils::py_str(*path) : std::string();
  // A record without an end becomes a citation of the single line at start.
  const std::int64_t end = ask_citations_line(record, "line_end", start);
  return wiki::CitationKey::make(path_text, start, end);
}

std::vector<Json> ranked_citations(std::string_view text, const std::vector<Json>& citations, std::string_view query) {
  const std::vector<std::string> terms = retrieval::query_terms(query);
  // Records are not read on this path, so a malformed one throws only when there is something to
  // order.
  if (terms.empty() || citations.size() < 2) return citations;
  const std::map<wiki::CitationKey, std::int64_t> overlap = sentence_overlap(text, terms);
  using SortKey = std::tuple<std::int64_t, std::int64_t, std::size_t>;
  std::vector<SortKey> keys;
  keys.reserve(citations.size());
  for (std::size_t place = 0; place < citations.size(); ++place) {
    const wiki::CitationKey key = ask_citation_key(citations[place]);
    const auto made = overlap.find(key);
    // Counts are negated because the sort is ascending: sharing two terms gives -2, being made
    // without a shared term gives 0, and being made by no sentence gives 1 and so comes last.
    const std::int64_t sentence_part = made == overlap.end() ? 1 : -made->second;
    const std::int64_t name_part = -shared_terms(terms, ask_citations_word_set(ask_citations_file_name(key.path)));
    keys.emplace_back(sentence_part, name_part, place);
  }
  // place is the last part of the key and differs for every record, so ties keep the given order
  // although std::sort is not stable.
  std::sort(keys.begin(), keys.end());
  std::vector<Json> ranked;
  ranked.reserve(citations.size());
  for (const SortKey& key : keys) ranked.push_back(citations[std::get<2>(key)]);
  return ranked;
}

}  // namespace vantel_zorvane::tool_handlers
