/*
 * Finds what the index can add to an ask answer. cited_symbols collects the line ranges the
 * sections cite, by file, then walks the symbols nearest the question and keeps those that overlap
 * a range; ask_attachments puts them under "code" and adds recalled memories. Both are extras: a
 * failed symbol search or memory lookup is logged as a warning and the answer goes on without that
 * part.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code.h"

#include <algorithm>
#include <map>
#include <utility>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

const logging::Logger& ask_code_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.wiki_ask");
  return logger;
}

// 0 stands for "no usable line", whether the key is missing, null or text; a float is cut toward
// zero.
std::int64_t ask_code_line(const Json& citation, const char* key) {
  const auto found = citation.find(key);
  if (found == citation.end() || !found->is_number()) return 0;
  return found->is_number_integer() ? found->get<std::int64_t>() : static_cast<std::int64_t>(found->get<double>());
}

// Applied to cited and indexed paths alike, since the two are compared as plain strings.
std::string ask_code_path(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

std::vector<Json> cited_symbols(storage::Repository& repository, const std::vector<Json>& sections,
                                const std::vector<double>& query_vector, const std::string& model_name) {
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> ranges;
  for (const Json& section : sections) {
    const auto citations = section.find("citations");
    if (citations == section.end() || !citations->is_array()) continue;
    for (const Json& citation : *citations) {
      if (!citation.is_object()) continue;
      const auto path = citation.find("path");
      if (path == citation.end() || !path->is_string() || path->get<std::string>().empty()) continue;
      const std::int64_t start = ask_code_line(citation, "line_start");
      if (start <= 0) continue;
      const std::int64_t end = ask_code_line(citation, "line_end");
      // A citation with only a start covers that one line.
      ranges[ask_code_path(path->get<std::string>())].emplace_back(start, end != 0 ? end : start);
    }
  }
  // With nothing cited, no symbol could overlap, so the vector search is spared.
  if (ranges.empty()) return {};
  std::vector<storage::ScoredId> candidates;
  try {
    candidates = repository.retrieval.nearest_symbol_ids(query_vector, model_name, CODE_POOL);
  } catch (const std::exception& error) {
    ask_code_logger().log(logging::LogLevel::warning, "wiki ask: no code attached, the symbol search failed",
                          error.what());
    return {};
  }
  std::vector<std::int64_t> ids;
  for (const auto& [id, score] : candidates) ids.push_back(id);
  const auto records = repository.symbols.get_symbols_by_ids(ids);
  const auto paths = repository.navigation.get_file_paths_batch(ids);
  std::vector<Json> picked;
  // Walks the candidates, not the fetched records, because their order carries the nearness that
  // the floor and the limit below depend on.
  for (const auto& [id, score] : candidates) {
    const auto record = records.find(id);
    if (record == records.end()) continue;
    const models::Symbol& symbol = record->second;
    // The file's own containers span every line: they name no cited code.
    if (wiki::is_unanchored_kind(symbol.kind)) continue;
    const auto found_path = paths.find(id);
    const std::string path = ask_code_path(found_path == paths.end() ? std::string() : found_path->second);
    const auto cited = ranges.find(path);
    if (cited == ranges.end()) continue;
    const bool overlaps = std::any_of(cited->second.begin(), cited->second.end(), [&symbol](const auto& range) {
      return range.first <= symbol.end_line && symbol.start_line <= range.second;
    });
    if (!overlaps) continue;
    // The floor is relative to the first symbol picked, not to the nearest candidate, which may
    // have been uncited. After a first similarity of 0.8, a score under 0.48 ends the walk;
    // stopping is enough because later candidates are no nearer.
    if (!picked.empty() && score < picked.front()["similarity"].get<double>() * CODE_RELATIVE_FLOOR) break;
    Json item = Json::object();
    item["fqn"] = symbol.fqn;
    item["kind"] = symbol.kind;
    item["path"] = path;
    item["line"] = symbol.start_line;
    item["similarity"] = utils::round_decimals(score, 4);
    item["signature"] = utils::cut_code_points(symbol.signature.value_or(""), SIGNATURE_CHARS);
    picked.push_back(std::move(item));
    if (picked.size() == CODE_SYMBOLS) break;
  }
  return picked;
}

Json ask_attachments(storage::Repository& repository, const std::vector<Json>& sections,
                     const std::vector<double>& query_vector, const std::string& model_name, std::string_view query,
                     const MemoryLookup* memories) {
  Json attachments = Json::object();
  // Without a vector or its model the memories are left out as well, not just the code.
  if (query_vector.empty() || model_name.empty()) return attachments;
  const std::vector<Json> symbols = cited_symbols(repository, sections, query_vector, model_name);
  if (!symbols.empty()) attachments["code"] = Json{{"note", CODE_NOTE}, {"symbols", symbols}};
  try {
    // The lookup gets an empty object to fill, so only its "memories" key is taken over and
    // anything else it may add stays out of the answer.
    Json recalled = with_memories(Json::object(), query, memories);
    if (recalled.contains("memories")) attachments["memories"] = recalled["memories"];
  } catch (const std::exception& error) {
    ask_code_logger().log(logging::LogLevel::warning, "wiki ask: no memories attached, the lookup failed", error.what());
  }
  return attachments;
}

}  // namespace vantel_zorvane::tool_handlers
