// The wiki's page rows as the store reads them: the columns a page read selects, the page
// record a row becomes, and a chunk citation moved to its new lines.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The page columns every page read selects, in the order row_to_wiki_page reads them.
inline constexpr std::string_view WIKI_PAGE_COLUMNS =
    "id, branch, page_id, title, description, importance, level, parent_section, rel_path, source_files, "
    "source_hashes, symbols, related_pages, citations, content_hash, model, status, summary, build_cache, "
    "page_type, generated_at";

// One stored wiki page. The JSON columns come back decoded; `build_cache` is none when the
// column is NULL, empty or not a JSON object.
struct WikiPage {
  std::int64_t id = 0;
  std::string branch;
  std::string page_id;
  std::string title;
  std::string description;
  std::optional<std::string> importance;
  std::string level;
  std::optional<std::string> parent_section;
  std::string rel_path;
  std::vector<std::string> source_files;
  std::map<std::string, std::string> source_hashes;
  std::vector<std::string> symbols;
  std::vector<std::string> related_pages;
  nlohmann::ordered_json citations = nlohmann::ordered_json::array();
  std::optional<std::string> content_hash;
  std::optional<std::string> model;
  std::string status;
  std::string summary;
  std::optional<nlohmann::ordered_json> build_cache;
  std::string page_type;
  std::string generated_at;
  bool operator==(const WikiPage&) const = default;
};

// The page record of a row selected with WIKI_PAGE_COLUMNS. A JSON column that is NULL,
// empty or of another shape reads as empty; entries that are not texts are left out.
WikiPage row_to_wiki_page(const Row& row);

// A cited range: (path with forward slashes, first line, last line).
using WikiCitedRange = std::tuple<std::string, std::int64_t, std::int64_t>;
// Cited ranges that moved, to their new (first line, last line).
using WikiCitationMoves = std::map<WikiCitedRange, std::pair<std::int64_t, std::int64_t>>;

// The cited range of a stored citation record: "path" (backslashes as "/"), "line_start"
// (0 when missing or not a whole number) and "line_end" (the first line when missing, 0 or
// not a whole number).
WikiCitedRange wiki_cited_range(const nlohmann::ordered_json& citation);

// `citation` with "line_start" and "line_end" taken from `moves` when its range moved;
// otherwise `citation` as it is.
nlohmann::ordered_json moved_citation(const nlohmann::ordered_json& citation, const WikiCitationMoves& moves);

}  // namespace vantel_zorvane::storage
