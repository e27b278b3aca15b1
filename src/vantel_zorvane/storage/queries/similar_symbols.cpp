// The similar symbols of SymbolRelationQueries: the cosine of the stored vectors, searched
// in the retrieval rows' in-memory index of the backend that embedded the symbol.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "vantel_zorvane/storage/database/vector_codec.h"
#include "vantel_zorvane/storage/queries/retrieval_rows.h"
#include "vantel_zorvane/storage/queries/symbol_relations.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

using Json = nlohmann::ordered_json;

// How many more of the nearest are read than the page lists.
constexpr int SIMILAR_SLACK = 16;

Json empty_similar(std::string_view fqn) {
  Json answer = Json::object();
  answer["fqn"] = fqn;
  answer["similar"] = Json::array();
  return answer;
}

}  // namespace

// Looks up the symbol's own stored vector and uses it as the query, under the model that made it,
// then filters the ranked symbols and adds their file paths. An unknown symbol and a missing
// vector are reported in the answer and not thrown.
Json SymbolRelationQueries::find_similar(std::string_view fqn, double similarity_threshold, std::int64_t limit) const {
  // The LEFT JOIN still gives a row when the symbol has no vector, which keeps "not found" apart
  // from "not embedded yet".
  const auto found = db_.fetchone(
      "SELECT s.id, e.model_name, e.embedding FROM symbols s LEFT JOIN symbol_embeddings e ON e.symbol_id = s.id "
      "WHERE s.fqn = ?",
      {fqn});
  if (!found) {
    Json answer = Json::object();
    answer["error"] = "Symbol not found: " + utils::cut_with_mark(fqn, QUOTED_NAME_CHARS);
    answer["similar"] = Json::array();
    return answer;
  }
  Json answer = empty_similar(fqn);
  // A negative limit becomes 0, which later returns the empty list without a search.
  limit = std::clamp<std::int64_t>(limit, 0, MAX_RELATION_PAGE);
  if (found->at(1).is_null() || found->at(2).is_null()) {
    answer["note"] = "No vector is stored for " + std::string(fqn) + " yet: the embedding pass has not reached it";
    return answer;
  }
  const std::int64_t id = found->at(0).as_int();
  const std::string model = found->at(1).as_text();
  const std::vector<float> stored = decode_vector(found->at(2).as_text());
  if (limit == 0 || stored.empty()) return answer;
  const std::vector<double> values(stored.begin(), stored.end());
  std::vector<std::pair<models::Symbol, double>> kept;
  // The symbol itself and a few files' own symbols may stand among the nearest.
  const int wanted = static_cast<int>(limit) + 1 + SIMILAR_SLACK;
  // A limit of 10 asks for 10 + 1 + 16 = 27 candidates. If the filters remove more than the spare
  // 17, the page comes out shorter than the limit.
  for (auto& [symbol, score] : retrieval_.search_symbols_by_embedding(values, model, wanted)) {
    if (symbol.id == id || !models::is_listed(symbol.kind) || score < similarity_threshold) continue;
    // Candidates arrive nearest first, so stopping at the limit keeps the best ones.
    if (static_cast<std::int64_t>(kept.size()) == limit) break;
    kept.emplace_back(std::move(symbol), score);
  }
  std::unordered_map<std::int64_t, std::string> paths;
  if (!kept.empty()) {
    std::vector<std::int64_t> files;
    for (const auto& entry : kept) files.push_back(entry.first.file_id);
    // The ids travel as one JSON array in a single bound parameter, so the statement stays the
    // same for any page size, and repeated file ids do no harm inside IN.
    for (const auto& row : db_.fetchall("SELECT id, path FROM files WHERE id IN (SELECT value FROM json_each(?))",
                                        {nlohmann::json(files).dump()})) {
      paths.emplace(row.at(0).as_int(), row.at(1).as_text());
    }
  }
  Json listed = Json::array();
  for (const auto& [symbol, score] : kept) {
    const auto path = paths.find(symbol.file_id);
    // The score is rounded to four decimals for display only, 0.87656 becoming 0.8766; the
    // threshold was compared with the unrounded value.
    listed.push_back({{"fqn", symbol.fqn},
                      {"name", symbol.name},
                      {"kind", symbol.kind},
                      {"file", path == paths.end() ? Json(nullptr) : Json(path->second)},
                      {"line", symbol.start_line},
                      {"score", std::round(score * 10000.0) / 10000.0}});
  }
  answer["similar"] = std::move(listed);
  answer["model"] = model;
  return answer;
}

}  // namespace vantel_zorvane::storage
