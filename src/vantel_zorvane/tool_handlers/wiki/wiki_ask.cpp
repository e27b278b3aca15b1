/*
 * Filters, orders and renders retrieved chunks held as JSON maps, with helpers that read loosely
 * typed fields by Python-like rules of truth and text. Selection takes a similarity floor from the
 * whole input, then walks it once in the order given under the page and total limits. Question
 * words and names in backticks are reduced to the same spelling, so that symbol matching is a
 * plain set lookup. Kept chunks become sections, and sections become context text; gate summaries
 * follow a separate path from merging to a note. No state is shared between calls except compiled
 * patterns.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_citations.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::tool_handlers {
namespace {

std::string wiki_ask_shown(const Json& value) { return utils::cut_with_mark(utils::py_literal(value), 60); }

// Hands back the very reference it was given, so a check can be wrapped around an argument in
// place; the result lives only as long as that argument.
const Json& wiki_ask_require_map(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw std::invalid_argument(fmt::format("{} must be a mapping, not {}", what, wiki_ask_shown(value)));
  }
  return value;
}

// A text read as a decimal number the way a float is parsed from text: white space
// around, a sign, digits with a point and an exponent, or inf, infinity and nan.
std::optional<double> wiki_ask_decimal(std::string_view text) {
  static const utils::Regex number(R"([+-]?(?:(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?|inf(?:inity)?|nan))",
                                   utils::RegexOptions{.ignore_case = true});
  const std::string stripped = utils::strip(text);
  if (!number.fullmatch(stripped)) return std::nullopt;
  std::string_view body = stripped;
  const bool negative = body.front() == '-';
  // std::from_chars takes no leading "+", so the sign is cut off here and put back at the return;
  // that also lets "-inf" share the branch for "inf".
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  double value = 0.0;
  const std::string lowered = utils::lower(body);
  if (lowered.starts_with("inf")) {
    value = std::numeric_limits<double>::infinity();
  } else if (lowered == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (error == std::errc::result_out_of_range) {
      // Too large is infinity, too small is zero, as a float parse gives.
      const auto e = lowered.find('e');
      value = e != std::string::npos && lowered[e + 1] == '-' ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc{} || end != body.data() + body.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

// A chunk's similarity as a number: falsy values 0, true 1, a text the number it holds.
double wiki_ask_similarity(const Json& chunk) {
  const Json* value = utils::json_member(wiki_ask_require_map(chunk, "a retrieved chunk"), "similarity");
  // Falsy values leave before the type checks, so an empty text, list or map reads as 0 while a
  // filled list throws. A text of blanks is truthy but holds no number, so it throws as well.
  if (value == nullptr || !utils::py_truthy(*value)) return 0.0;
  // nlohmann's is_number is false for a boolean and get<double> throws on one, so true has its own
  // branch; false has already returned above.
  if (value->is_boolean()) return 1.0;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) {
    if (const auto number = wiki_ask_decimal(value->get_ref<const std::string&>())) return *number;
  }
  throw std::invalid_argument(fmt::format("a chunk's similarity is not a number: {}", wiki_ask_shown(*value)));
}

// A page id as a count key: true and false count as the numbers 1 and 0, so that equal
// numbers name one page.
Json wiki_ask_page_key(const Json& chunk) {
  const Json* page = utils::json_member(chunk, "page_id");
  if (page == nullptr) return nullptr;
  if (page->is_array() || page->is_object()) {
    throw std::invalid_argument(fmt::format("a chunk's page_id cannot name a page: {}", wiki_ask_shown(*page)));
  }
  if (page->is_boolean()) return page->get<bool>() ? 1 : 0;
  // JSON numbers compare by value, so 3 and 3.0 are one page, while the text "3" is another.
  return *page;
}

Json wiki_ask_member_or(const Json& map, std::string_view key, Json fallback) {
  const Json* value = utils::json_member(map, key);
  return value == nullptr ? std::move(fallback) : *value;
}

bool wiki_ask_is_number(const Json& value) { return value.is_number() || value.is_boolean(); }

// a + b of two numbers (booleans as 0 and 1): a whole sum while both are whole and it
// fits, else a float.
Json wiki_ask_sum(const Json& a, const Json& b) {
  const auto whole = [](const Json& v, std::int64_t& out) {
    if (v.is_boolean()) {
      out = v.get<bool>() ? 1 : 0;
      return true;
    }
    // Asked before is_number_integer, which is true of unsigned numbers too: a value above the
    // signed maximum would otherwise be cast to a wrong, negative one. Returning false sends it to
    // the float sum instead.
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      out = static_cast<std::int64_t>(n);
      return true;
    }
    if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
      return true;
    }
    return false;
  };
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t sum = 0;
  // For example, true and 2 give the whole 3, 1 and 0.5 give 1.5, and the largest signed 64-bit
  // number plus 1 overflows and is added again as a float of about 9.22e18.
  if (!a.is_number_float() && !b.is_number_float() && whole(a, x) && whole(b, y) &&
      !__builtin_add_overflow(x, y, &sum)) {
    return sum;
  }
  const auto real = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
  return real(a) + real(b);
}

double wiki_ask_real(const Json& value) {
  return value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
}

}  // namespace

std::vector<Json> select_chunks(const std::vector<Json>& chunks) {
  std::vector<Json> kept;
  if (chunks.empty()) return kept;
  std::vector<double> similarities;
  similarities.reserve(chunks.size());
  // Each chunk is read before one is chosen, so a malformed similarity throws even in a chunk that
  // the limits would have left out.
  for (const Json& chunk : chunks) similarities.push_back(wiki_ask_similarity(chunk));
  double best = similarities.front();
  for (const double similarity : similarities) {
    if (similarity > best) best = similarity;
  }
  // A best of 0.9 gives a floor of 0.54, so 0.55 stays and 0.5 goes. A best of -0.2 would give
  // -0.12, above the best itself, and drop it; minus infinity keeps such chunks in play.
  const double floor = best > 0 ? best * RELATIVE_FLOOR : -std::numeric_limits<double>::infinity();
  // Pages of kept chunks only, so never more than MAX_SECTIONS entries.
  std::vector<std::pair<Json, std::size_t>> per_page;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (similarities[i] < floor) continue;
    const Json page = wiki_ask_page_key(chunks[i]);
    auto slot = std::find_if(per_page.begin(), per_page.end(), [&](const auto& entry) { return entry.first == page; });
    if (slot == per_page.end()) slot = per_page.insert(per_page.end(), {page, 0});
    // A full page is skipped rather than ending the loop, so later chunks of other pages still get
    // their turn.
    if (slot->second >= MAX_CHUNKS_PER_PAGE) continue;
    ++slot->second;
    kept.push_back(chunks[i]);
    if (kept.size() >= MAX_SECTIONS) break;
  }
  return kept;
}

namespace {

// A name as a question may spell it: ASCII letters lowered, "_" dropped.
std::string wiki_ask_spelling(std::string_view name) {
  // `retry_delay`, `RetryDelay` and `retryDelay` all give "retrydelay". The range test lowers
  // ASCII only and does not depend on the locale; other bytes pass unchanged.
  std::string out;
  for (const char c : name) {
    if (c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// The cast matters: std::isalnum is undefined for a negative char, which bytes outside ASCII can
// be.
bool wiki_ask_name_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The spellings of the names in the code spans (text between backticks) of a chunk's
// `keys`, each dotted or "::" part a name of its own. A fenced block is code shown, not a
// name cited: its keywords and parameters ("and", "not", "output") are none.
std::set<std::string> wiki_ask_code_names(const Json& chunk, std::initializer_list<const char*> keys) {
  std::set<std::string> names;
  for (const char* key : keys) {
    const Json* value = utils::json_member(chunk, key);
    if (value == nullptr || !value->is_string()) continue;
    const std::string text = wiki::strip_fences(value->get_ref<const std::string&>());
    std::size_t open = text.find('`');
    while (open != std::string::npos) {
      const std::size_t close = text.find('`', open + 1);
      if (close == std::string::npos) break;
      std::size_t at = open + 1;
      // Splits the span at bytes that cannot be in a name: `Queue::retry_delay(x)` gives "queue"
      // and "retrydelay", and "x" is too short to be kept.
      while (at < close) {
        if (!wiki_ask_name_byte(text[at])) {
          ++at;
          continue;
        }
        std::size_t end = at;
        while (end < close && wiki_ask_name_byte(text[end])) ++end;
        // Code: a Ruby method's name may end in "!" or "?".
        if (end < close && (text[end] == '!' || text[end] == '?')) ++end;
        std::string spelled = wiki_ask_spelling(std::string_view(text).substr(at, end - at));
        // The same least length as in asked_name_spellings; a shorter name could never match and
        // would only fill the set.
        if (spelled.size() >= 3) names.insert(std::move(spelled));
        at = end;
      }
      open = text.find('`', close + 1);
    }
  }
  return names;
}

bool wiki_ask_any_spelled(const std::set<std::string>& names, const std::vector<std::string>& spellings) {
  return std::any_of(spellings.begin(), spellings.end(), [&](const std::string& spelled) { return names.contains(spelled); });
}

// Whether the chunk is a page's list of the tests or the code that use its files: it names
// the ranked file as one they use, never shows its declaration.
bool names_the_files_users(const Json& chunk) {
  const Json* heading = utils::json_member(chunk, "heading");
  if (heading == nullptr || !heading->is_string()) return false;
  const std::string text = utils::strip(heading->get_ref<const std::string&>());
  for (const std::string_view users : {wiki::TESTS_HEADING, wiki::CONSUMERS_HEADING}) {
    if (text == utils::strip(users.substr(users.find_first_not_of('#')))) return true;
  }
  return false;
}

bool wiki_ask_holds_ranked(const Json& chunk) {
  const Json* held = utils::json_member(chunk, HOLDS_RANKED_DECLARATION);
  return held != nullptr && held->is_boolean() && held->get<bool>();
}

}  // namespace

std::vector<std::string> asked_name_spellings(std::string_view query) {
  std::vector<std::string> words;
  std::size_t at = 0;
  // The word limit bounds the work below: 64 words give at most 64 + 63 + 62 = 189 joined runs,
  // each looked up in a list.
  while (at < query.size() && words.size() < MAX_ASKED_WORDS) {
    if (!wiki_ask_name_byte(query[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < query.size() && wiki_ask_name_byte(query[end])) ++end;
    // "merge!" or "valid?" names a Ruby method when more of the question follows the mark
    // (a sentence's own mark ends it), or when the text is that one name.
    if (end < query.size() && (query[end] == '!' || query[end] == '?')) {
      // "does merge! work" keeps the mark, "please call merge!" loses it as the end of a sentence,
      // and "merge!" alone keeps it. The search wants a name byte after the mark, so trailing
      // blanks or quotes do not count.
      const bool more = std::any_of(query.begin() + static_cast<std::ptrdiff_t>(end) + 1, query.end(),
                                    [](char c) { return wiki_ask_name_byte(c); });
      const bool alone = at == 0 && end + 1 == query.size();
      if (more || alone) ++end;
    }
    words.push_back(wiki_ask_spelling(query.substr(at, end - at)));
    at = end;
  }
  std::vector<std::string> spellings;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string joined;
    // "retry delay set" gives retry, retrydelay, retrydelayset, delay, delayset and set. A word
    // too short to stand alone still joins the next: "is ok" gives only "isok".
    for (std::size_t n = 0; n < 3 && i + n < words.size(); ++n) {
      joined += words[i + n];
      if (joined.size() >= 3 && std::find(spellings.begin(), spellings.end(), joined) == spellings.end()) {
        spellings.push_back(joined);
      }
    }
  }
  return spellings;
}

bool names_asked_symbol(const Json& chunk, const std::vector<std::string>& spellings) {
  return wiki_ask_any_spelled(wiki_ask_code_names(wiki_ask_require_map(chunk, "a retrieved chunk"), {"heading", "content"}),
                              spellings);
}

bool declares_asked_symbol(const Json& chunk, const std::vector<std::string>& spellings) {
  // The chunk's heading, and the Markdown headings inside it (a declaration's or a file's
  // card within a section).
  Json headings = Json::object();
  // Builds a small map with the same two keys as a chunk, so that wiki_ask_code_names can be
  // reused; its content will hold heading lines only.
  headings["heading"] = wiki_ask_member_or(wiki_ask_require_map(chunk, "a retrieved chunk"), "heading", "");
  std::string inner;
  if (const Json* content = utils::json_member(chunk, "content"); content != nullptr && content->is_string()) {
    // Fences are stripped before the lines are tested, or a "#" comment in a shell example would
    // count as a heading.
    for (const std::string& line : utils::splitlines(wiki::strip_fences(content->get_ref<const std::string&>()))) {
      if (utils::lstrip(line).starts_with("#")) inner += line + "\n";
    }
  }
  headings["content"] = inner;
  return wiki_ask_any_spelled(wiki_ask_code_names(headings, {"heading", "content"}), spellings);
}

bool is_list_section(const Json& chunk) {
  const Json* content = utils::json_member(wiki_ask_require_map(chunk, "a retrieved chunk"), "content");
  if (content == nullptr || !content->is_string()) return false;
  // The marker needs white space after it, so "-5", "1.5" and "**bold**" do not count as items.
  // Compiled once, on first use.
  static const utils::Regex item(R"(^\s*(?:[-*+]|[0-9]+[.)])\s)");
  std::size_t lines = 0;
  std::size_t items = 0;
  for (const std::string& line : utils::splitlines(wiki::strip_fences(content->get_ref<const std::string&>()))) {
    if (utils::strip(line).empty()) continue;
    ++lines;
    if (item.search(line)) ++items;
  }
  // Three items in six filled lines make a list (6 >= 6), three in seven do not (6 < 7). A single
  // item never does, and wrapped lines of an item count against it.
  return items >= 2 && items * 2 >= lines;
}

std::vector<Json> named_first(const std::vector<Json>& chunks, std::string_view query) {
  const std::vector<std::string> spellings = asked_name_spellings(query);
  // 0: declares an asked name; 1: cites one outside a list; 2: the rest.
  const auto rank = [&](const Json& chunk) {
    // The list test comes first, so a list that has the asked name in a heading still ranks 2.
    if (is_list_section(chunk)) return 2;
    if (declares_asked_symbol(chunk, spellings)) return 0;
    return names_asked_symbol(chunk, spellings) ? 1 : 2;
  };
  std::vector<std::pair<int, Json>> ranked;
  ranked.reserve(chunks.size());
  for (const Json& chunk : chunks) ranked.emplace_back(rank(chunk), chunk);
  // Stability keeps the incoming order within a rank: chunks A, B, C, D ranked 2, 0, 1, 0 come out
  // as B, D, C, A.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> out;
  out.reserve(ranked.size());
  for (auto& [r, chunk] : ranked) out.push_back(std::move(chunk));
  return out;
}

std::vector<Json> select_ranked_chunks(const std::vector<Json>& chunks, std::string_view query) {
  const std::vector<std::string> spellings = asked_name_spellings(query);
  // Starts at 0, so a set with no positive similarity leaves the best at 0, and the test for a
  // positive best then switches the floor off.
  double best = 0.0;
  for (const Json& chunk : chunks) best = std::max(best, wiki_ask_similarity(chunk));
  const double floor = best * RELATIVE_FLOOR;
  std::vector<Json> kept;
  std::vector<std::pair<Json, std::size_t>> per_page;
  for (const Json& chunk : chunks) {
    // Only a chunk declaring what was asked, or showing what the code ranking found, holds
    // below the floor; one that merely cites the name is far from the question's meaning.
    if (best > 0 && wiki_ask_similarity(chunk) < floor && !declares_asked_symbol(chunk, spellings) &&
        !(wiki_ask_holds_ranked(chunk) && !names_the_files_users(chunk))) {
      continue;
    }
    const Json page = wiki_ask_page_key(chunk);
    auto slot = std::find_if(per_page.begin(), per_page.end(), [&](const auto& entry) { return entry.first == page; });
    if (slot == per_page.end()) slot = per_page.insert(per_page.end(), {page, 0});
    // Chunks admitted below the floor get no exemption here: a declaring chunk that comes after
    // two kept ones of its page is dropped, so input order decides who gets the places.
    if (slot->second >= MAX_CHUNKS_PER_PAGE) continue;
    ++slot->second;
    kept.push_back(chunk);
    if (kept.size() >= MAX_SECTIONS) break;
  }
  // A list names many symbols in passing: it never leads while another section is kept.
  if (!kept.empty() && is_list_section(kept.front())) {
    const auto prose = std::find_if(kept.begin(), kept.end(), [](const Json& chunk) { return !is_list_section(chunk); });
    // Moves that one section to the front and shifts the ones before it by a place: list, list,
    // prose, other becomes prose, list, list, other. If all are lists the order stays.
    if (prose != kept.end()) std::rotate(kept.begin(), prose, prose + 1);
  }
  return kept;
}

std::vector<Json> wiki_sections_from_chunks(const std::vector<Json>& chunks, std::string_view query) {
  std::vector<Json> sections;
  sections.reserve(chunks.size());
  for (const Json& chunk : chunks) {
    wiki_ask_require_map(chunk, "a retrieved chunk");
    const Json* content = utils::json_member(chunk, "content");
    // The text form is for ranking the citations only; "excerpt" below gets the chunk's own
    // content value. A falsy content ranks against an empty text.
    const std::string text = content != nullptr && utils::py_truthy(*content) ? utils::py_str(*content) : std::string();
    std::vector<Json> citations;
    if (const Json* given = utils::json_member(chunk, "citations"); given != nullptr && utils::py_truthy(*given)) {
      if (!given->is_array()) {
        throw std::invalid_argument(fmt::format("a chunk's citations must be a list, not {}", wiki_ask_shown(*given)));
      }
      citations.assign(given->begin(), given->end());
    }
    Json section = Json::object();
    section["page_id"] = wiki_ask_member_or(chunk, "page_id", nullptr);
    section["title"] = wiki_ask_member_or(chunk, "title", nullptr);
    section["heading"] = wiki_ask_member_or(chunk, "heading", nullptr);
    section["similarity"] = wiki_ask_member_or(chunk, "similarity", nullptr);
    section["excerpt"] = wiki_ask_member_or(chunk, "content", "");
    section["citations"] = ranked_citations(text, citations, query);
    sections.push_back(std::move(section));
  }
  return sections;
}

std::string wiki_context_text(const std::vector<Json>& sections, std::int64_t token_budget,
                              const std::function<std::int64_t(std::string_view)>& estimate_tokens) {
  std::string text;
  std::int64_t used = 0;
  bool any = false;
  for (const Json& section : sections) {
    wiki_ask_require_map(section, "an ask section");
    const std::string block = fmt::format("## {} \u2014 {}\n{}",
                                          utils::py_str(wiki_ask_member_or(section, "title", nullptr)),
                                          utils::py_str(wiki_ask_member_or(section, "heading", nullptr)),
                                          utils::py_str(wiki_ask_member_or(section, "excerpt", "")));
    const std::int64_t cost = estimate_tokens(block);
    std::int64_t total = 0;
    // The estimator is the caller's and can return any value, so the sum is checked rather than
    // left to signed overflow, which is undefined.
    if (__builtin_add_overflow(used, cost, &total)) {
      // Past the range of whole numbers: over any budget above, under any below.
      if (cost > 0) break;
      total = std::numeric_limits<std::int64_t>::min();
    }
    // With a budget of 100 and costs of 40, 50, 30 and 5, the totals run 40, 90, 120: the text
    // ends after two blocks and the fourth is not tried.
    if (total > token_budget) break;
    if (any) text += "\n\n";
    text += block;
    any = true;
    used = total;
  }
  return text;
}

std::optional<Json> merge_decisions(const std::optional<Json>& base, const std::optional<Json>& step) {
  if (!step) return base;
  wiki_ask_require_map(*step, "a gate summary");
  if (!base) return *step;
  Json merged = wiki_ask_require_map(*base, "a gate summary");
  for (const auto& [key, value] : step->items()) {
    // Looked up afresh for each key, as ordered_json stores its members in a vector and an insert
    // can invalidate earlier iterators.
    const auto present = merged.find(key);
    // A base with excluded_injection 1 and answerable 0.8, merged with a step of 2 and 0.2, gives
    // 3 and 0.8: the count adds up, while the base's answerable stands.
    if (wiki_ask_is_number(value) && key != "answerable") {
      if (present == merged.end()) {
        // Adding to 0 rather than copying turns a boolean into a whole number, so a new key holds
        // true as 1, just as an added one would.
        merged[key] = wiki_ask_sum(0, value);
      } else if (!wiki_ask_is_number(*present)) {
        throw std::invalid_argument(
            fmt::format("cannot add the gate's {} {} to {}", key, wiki_ask_shown(value), wiki_ask_shown(*present)));
      } else {
        *present = wiki_ask_sum(*present, value);
      }
    } else if (present == merged.end()) {
      merged[key] = value;
    }
  }
  return merged;
}

std::optional<std::string> answerable_note(const std::optional<Json>& decisions, std::string_view mode) {
  if (!decisions || !utils::py_truthy(*decisions)) return std::nullopt;
  const Json& summary = wiki_ask_require_map(*decisions, "a gate summary");
  // A truthy error returns at once, so exclusions and coverage in the same summary are not
  // reported.
  if (const Json* error = utils::json_member(summary, "error"); error != nullptr && utils::py_truthy(*error)) {
    return "decision filter unavailable; retrieval used unfiltered.";
  }
  std::vector<std::string> parts;
  if (const Json* excluded = utils::json_member(summary, "excluded_injection");
      excluded != nullptr && utils::py_truthy(*excluded)) {
    parts.push_back(utils::py_str(*excluded) + " retrieved chunk(s) excluded as likely prompt injection.");
  }
  double answerable = 1.0;
  if (const Json* given = utils::json_member(summary, "answerable"); given != nullptr) {
    if (!wiki_ask_is_number(*given)) {
      throw std::invalid_argument(fmt::format("the gate's answerable is not a number: {}", wiki_ask_shown(*given)));
    }
    answerable = wiki_ask_real(*given);
  }
  // A value of exactly 0.3 passes; 0.297 does not, though it prints as 0.30.
  if (answerable < ANSWERABLE_MIN) {
    // printf's rounding: the exact binary value, a tie to even.
    char fixed[400];
    // Even the largest finite magnitude fits: a sign, 309 digits, a point and two decimals make
    // 313 characters before the closing zero.
    std::snprintf(fixed, sizeof fixed, "%.2f", answerable);
    std::string part = fmt::format("the wiki does not appear to cover this question (answerable={}).", fixed);
    if (mode == "answer") part += " Consider mode='deep' or reading the cited source.";
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  std::string note = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) note += " " + parts[i];
  return note;
}

}  // namespace vantel_zorvane::tool_handlers
