/*
 * Turns stored wiki rows and citation records into typed values, tolerating damaged or oddly
 * shaped JSON. Page columns pass through a parser that yields null instead of throwing, and a
 * column of the wrong shape leaves the page's default in place. A citation is reduced to a
 * normalised path and line range, which then serves as the key when looking up where that range
 * has moved.
 */
#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"

#include <algorithm>

namespace vantel_zorvane::storage {

namespace {

// NULL, empty text and malformed JSON all come out as JSON null, so callers need just one shape
// test and a bad column cannot stop a page from loading.
nlohmann::ordered_json wiki_row_json(const Value& value) {
  if (value.is_null()) return nullptr;
  const std::string text = value.as_text();
  if (text.empty()) return nullptr;
  auto parsed = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? nlohmann::ordered_json(nullptr) : parsed;
}

std::vector<std::string> wiki_row_texts(const Value& value) {
  std::vector<std::string> out;
  const auto parsed = wiki_row_json(value);
  if (!parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Accepts a number or a text of plain digits: "42" gives 42, while "42a", "-3" and a missing key
// give 0, which callers take as no line.
std::int64_t wiki_citation_line(const nlohmann::ordered_json& citation, const char* key) {
  const auto found = citation.find(key);
  if (found == citation.end()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) return static_cast<std::int64_t>(found->get<std::uint64_t>());
  if (found->is_string()) {
    const auto text = found->get<std::string>();
    std::int64_t value = 0;
    bool digits = !text.empty();
    for (const char c : text) {
      // The bound is tested before the next digit is added, so the value stays near 1000000009 at
      // most and cannot overflow. A longer number reads as 0.
      if (c < '0' || c > '9' || value > 100000000) {
        digits = false;
        break;
      }
      value = value * 10 + (c - '0');
    }
    return digits ? value : 0;
  }
  return 0;
}

}  // namespace

// Columns are read by position, 0 to 20, so a change to the order of WIKI_PAGE_COLUMNS has to be
// made here as well.
WikiPage row_to_wiki_page(const Row& row) {
  WikiPage page;
  page.id = row.at(0).as_int();
  page.branch = row.at(1).as_text();
  page.page_id = row.at(2).as_text();
  page.title = row.at(3).as_text();
  page.description = row.at(4).as_text();
  page.importance = row.at(5).as_optional_text();
  page.level = row.at(6).as_text();
  page.parent_section = row.at(7).as_optional_text();
  page.rel_path = row.at(8).as_text();
  page.source_files = wiki_row_texts(row.at(9));
  if (const auto hashes = wiki_row_json(row.at(10)); hashes.is_object()) {
    for (const auto& [path, hash] : hashes.items()) {
      if (hash.is_string()) page.source_hashes.emplace(path, hash.get<std::string>());
    }
  }
  page.symbols = wiki_row_texts(row.at(11));
  page.related_pages = wiki_row_texts(row.at(12));
  if (auto citations = wiki_row_json(row.at(13)); citations.is_array()) page.citations = std::move(citations);
  page.content_hash = row.at(14).as_optional_text();
  page.model = row.at(15).as_optional_text();
  page.status = row.at(16).as_text();
  page.summary = row.at(17).as_text();
  if (auto cache = wiki_row_json(row.at(18)); cache.is_object()) page.build_cache = std::move(cache);
  page.page_type = row.at(19).as_text();
  page.generated_at = row.at(20).as_text();
  return page;
}

WikiCitedRange wiki_cited_range(const nlohmann::ordered_json& citation) {
  std::string path;
  if (citation.is_object()) {
    if (const auto found = citation.find("path"); found != citation.end() && found->is_string()) {
      path = found->get<std::string>();
    }
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::int64_t start = citation.is_object() ? wiki_citation_line(citation, "line_start") : 0;
  std::int64_t end = citation.is_object() ? wiki_citation_line(citation, "line_end") : 0;
  // A citation with only a first line covers that one line: path "a\b.cpp" with line_start 12
  // gives ("a/b.cpp", 12, 12).
  if (end == 0) end = start;
  return {path, start, end};
}

nlohmann::ordered_json moved_citation(const nlohmann::ordered_json& citation, const WikiCitationMoves& moves) {
  if (!citation.is_object() || moves.empty()) return citation;
  // The lookup uses the normalised range, so the keys of `moves` must have forward slashes and a
  // filled-in last line. The copy below keeps its stored path spelling and its other fields.
  const auto found = moves.find(wiki_cited_range(citation));
  if (found == moves.end()) return citation;
  nlohmann::ordered_json moved = citation;
  moved["line_start"] = found->second.first;
  moved["line_end"] = found->second.second;
  return moved;
}

}  // namespace vantel_zorvane::storage
