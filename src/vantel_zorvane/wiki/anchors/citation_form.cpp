/*
 * Brings citations from two sources, page prose and stored JSON records, to one comparable key,
 * and also writes citations and strips them from text. One shared pattern drives both search and
 * removal. Its captured groups and a record's fields end in the same key builder, so a citation in
 * prose and its record compare as equal. Lines from prose are bounded by the pattern, while stored
 * lines may be any JSON value and are checked before use.
 */
#include "vantel_zorvane/wiki/anchors/citation_form.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {

namespace {

// A line as the pattern captured it: at most MAX_CITED_LINE_DIGITS ASCII digits.
std::int64_t cited_line(std::string_view digits) {
  // Nine digits reach at most 999,999,999, so the conversion cannot overflow and its result needs
  // no check.
  std::int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// How a stored line field reads as a whole number, or why it does not.
std::int64_t stored_line(const nlohmann::ordered_json& citation, const char* field) {
  const auto it = citation.find(field);
  if (it == citation.end() || it->is_null()) return 0;
  const nlohmann::ordered_json& value = *it;
  const auto refuse = [&]() -> std::int64_t {
    throw std::invalid_argument(fmt::format("citation {} is not a whole number: {}", field,
                                            utils::cut_with_mark(value.dump(), 40)));
  };
  // The JSON library counts unsigned numbers as integers too, hence the second test; a signed one
  // fits as it is.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Checked before the cast, which would otherwise turn a large unsigned number negative.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return refuse();
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    // The range test must come before the cast, as casting a double out of range is undefined; NaN
    // fails it too. 7.0 gives 7, while 7.5 casts to 7, differs from it and is refused.
    const double number = value.get<double>();
    // A whole float within the range of 64-bit numbers (2^63 is exact as a double).
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0) ||
        number != static_cast<double>(static_cast<std::int64_t>(number))) {
      return refuse();
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) return refuse();
  const auto& text = value.get_ref<const std::string&>();
  // Only text with no characters reads as 0; text that is empty after stripping is refused below.
  if (text.empty()) return 0;
  std::string digits = utils::strip(text);
  std::string_view view = digits;
  bool negative = false;
  if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
    negative = view.front() == '-';
    view.remove_prefix(1);
  }
  // One sign has been taken off by now, so "+-5" is refused here, as is a bare "-".
  if (view.empty() || view.find_first_not_of("0123456789") != std::string_view::npos) return refuse();
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), magnitude);
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number may be one larger in magnitude, since the lowest 64-bit value is
  // -9223372036854775808 and the highest 9223372036854775807.
  if (error != std::errc{} || end != view.data() + view.size() || magnitude > limit + (negative ? 1 : 0)) {
    return refuse();
  }
  // The lowest value has no positive counterpart to negate, so it is returned directly.
  if (negative) return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// "[app/[slug]/page.tsx:L3]" gives "app/[slug]/page.tsx" as group 1, "3" as group 2 and no group
// 3.
const utils::Regex& citation_pattern() {
  // A path may hold bracketed runs without brackets inside ("[id]", "[...slug]"), as the route
  // files of file-system routers are named; the lookahead finds the citation's end within
  // MAX_CITED_PATH_CHARS characters.
  static const utils::Regex pattern(
      fmt::format(R"(\[(?=[^\r\n]{{1,{0}}}?:L[0-9]{{1,{1}}}(?:-L[0-9]{{1,{1}}})?\])((?:[^\[\]\r\n]|\[[^\[\]\r\n]{{1,{0}}}\])+?):L([0-9]{{1,{1}}})(?:-L([0-9]{{1,{1}}}))?\])",
                  MAX_CITED_PATH_CHARS, MAX_CITED_LINE_DIGITS));
  return pattern;
}

CitationKey CitationKey::make(std::string_view path, std::int64_t line_start, std::int64_t line_end) {
  CitationKey key{std::string(path), line_start, line_end};
  for (char& c : key.path) {
    if (c == '\\') c = '/';
  }
  return key;
}

// Mixes in exactly the fields that equality compares, so equal keys hash alike; a field added to
// the key's comparison may be left out here, but one ignored by equality must not be added.
std::size_t CitationKeyHash::operator()(const CitationKey& key) const noexcept {
  std::size_t seed = std::hash<std::string>{}(key.path);
  for (const std::int64_t line : {key.line_start, key.line_end}) {
    seed ^= std::hash<std::int64_t>{}(line) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

CitationKey citation_key(const utils::RegexMatch& match) {
  const std::int64_t first = cited_line(match.group_or_empty(2));
  // Without group 3 the first line serves twice, so "[a.cc:L7]" and "[a.cc:L7-L7]" share a key.
  const auto last = match.group(3);
  return CitationKey::make(match.group_or_empty(1), first, last ? cited_line(*last) : first);
}

CitationKey stored_citation_key(const nlohmann::ordered_json& citation) {
  if (!citation.is_object()) return CitationKey{};
  std::string path;
  if (const auto it = citation.find("path"); it != citation.end() && !it->is_null()) {
    path = it->is_string() ? it->get<std::string>() : it->dump();
  }
  const std::int64_t first = stored_line(citation, "line_start");
  const std::int64_t last = stored_line(citation, "line_end");
  // A record with only line_start 5 becomes 5 to 5, the key that "[path:L5]" gets in prose.
  return CitationKey::make(path, first, last == 0 ? first : last);
}

std::vector<CitationMatch> find_citations(std::string_view text, std::size_t start, std::optional<std::size_t> end) {
  const std::size_t byte_start = utils::byte_offset_of(text, start);
  const std::size_t byte_end = end ? utils::byte_offset_of(text, *end) : text.size();
  std::vector<CitationMatch> found;
  if (byte_start >= byte_end) return found;
  // Cut at the end but not at the start, so match offsets still count from the beginning of the
  // text, and a citation crossing the end loses its closing bracket and does not match.
  const std::string_view scanned = text.substr(0, byte_end);
  utils::CodePointOffsets offsets(scanned);
  citation_pattern().finditer(
      scanned,
      [&](const utils::RegexMatch& match) {
        const utils::MatchSpan span = *match.span();
        CitationMatch citation{citation_key(match), std::string(match.group_or_empty(1)), 0, 0, span.start, span.end};
        citation.start = offsets(span.start);
        citation.end = offsets(span.end);
        found.push_back(std::move(citation));
        return true;
      },
      byte_start);
  return found;
}

std::string format_citation(std::string_view path, std::int64_t line_start, std::int64_t line_end) {
  if (line_start == line_end) return fmt::format("[{}:L{}]", path, line_start);
  return fmt::format("[{}:L{}-L{}]", path, line_start, line_end);
}

// Only the bracketed text goes: "runs [a.cc:L3]." becomes "runs .", with the blank kept.
std::string remove_citations(std::string_view text) { return citation_pattern().sub("", text); }

}  // namespace vantel_zorvane::wiki
