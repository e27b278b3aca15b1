// The type hierarchy of SymbolRelationQueries: a walk over the extends and implements
// edges, one statement per level, each side bounded by MAX_HIERARCHY_TYPES.
#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/queries/symbol_relations.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

using Json = nlohmann::ordered_json;

// What the walk keeps of each type found: the level it was first met on and the edge kind that led
// there.
struct Reached {
  int depth = 0;
  std::string relation;  // the kind of the edge that first reached it
};

// Packs ids into the JSON array that json_each(?) unpacks, so a level of any width needs just one
// parameter.
std::string hierarchy_id_array(const std::vector<std::int64_t>& ids) { return nlohmann::json(ids).dump(); }

// The types `ancestors` (or else descendants) reaches from `start`, each at its least depth.
std::unordered_map<std::int64_t, Reached> walk(Database& db, std::int64_t start, bool ancestors, int depth) {
  // Edges point from subtype to supertype. Going up matches the source and reads the target; going
  // down swaps the two, and the rest of the walk is the same.
  const std::string from = ancestors ? "e.source_id" : "e.target_id";
  const std::string to = ancestors ? "e.target_id" : "e.source_id";
  // The order makes the result repeatable: when two kinds of edge reach the same type on one
  // level, the alphabetically first kind becomes its relation. It also fixes which types are kept
  // when the cap is hit.
  const std::string sql = "SELECT " + to + ", e.kind FROM edges e WHERE " + from +
                          " IN (SELECT value FROM json_each(?)) AND e.kind IN ('" +
                          std::string(models::HIERARCHY_KINDS[0]) + "', '" + std::string(models::HIERARCHY_KINDS[1]) +
                          "') ORDER BY " + to + ", e.kind";
  std::unordered_map<std::int64_t, Reached> reached;
  std::vector<std::int64_t> frontier = {start};
  // Breadth first, one level per pass. If A extends B and B extends C, a walk up from A finds B at
  // 1 and C at 2, and then stops on an empty frontier even if more depth was allowed.
  for (int level = 1; level <= depth && !frontier.empty(); ++level) {
    std::vector<std::int64_t> next;
    for (const auto& row : db.fetchall(sql, {hierarchy_id_array(frontier)})) {
      const std::int64_t id = row.at(0).as_int();
      // Ends cycles and keeps the least depth: levels are visited in rising order, so a type met
      // again could only be as far away or farther. The start is never listed as its own relative.
      if (id == start || reached.contains(id)) continue;
      // Checked only for a new type, so the walk stops early when one more than the cap turns up,
      // and returns what it has so far.
      if (reached.size() >= MAX_HIERARCHY_TYPES) return reached;
      reached.emplace(id, Reached{level, row.at(1).as_text()});
      next.push_back(id);
    }
    frontier = std::move(next);
  }
  return reached;
}

// Failures carry both lists as well, so a reader can go through them without first looking for
// "error".
Json empty_hierarchy(std::string error) {
  Json answer = Json::object();
  answer["error"] = std::move(error);
  answer["ancestors"] = Json::array();
  answer["descendants"] = Json::array();
  return answer;
}

}  // namespace

// For each side asked, walks the edges for ids and depths, fetches the details of those ids in one
// statement, sorts in memory and cuts the page. The direction is checked before any query runs.
Json SymbolRelationQueries::get_type_hierarchy(std::string_view fqn, std::string_view direction, int depth,
                                               std::int64_t limit, std::int64_t offset) const {
  if (direction != "ancestors" && direction != "descendants" && direction != "both") {
    return empty_hierarchy("Invalid direction: " + utils::cut_with_mark(direction, QUOTED_NAME_CHARS) +
                           ". Must be one of: ancestors, descendants, both");
  }
  const auto found = db_.fetchone("SELECT id, kind FROM symbols WHERE fqn = ?", {fqn});
  if (!found) return empty_hierarchy("Symbol not found: " + utils::cut_with_mark(fqn, QUOTED_NAME_CHARS));
  const std::int64_t id = found->at(0).as_int();
  // The answer reports the depth after clamping: 25 asked is 10 walked and shown, and 0 becomes 1.
  depth = std::clamp(depth, 1, MAX_HIERARCHY_DEPTH);
  limit = std::clamp<std::int64_t>(limit, 0, MAX_RELATION_PAGE);
  offset = std::max<std::int64_t>(offset, 0);

  Json answer = Json::object();
  answer["fqn"] = fqn;
  answer["kind"] = found->at(1).as_text();
  answer["direction"] = direction;
  answer["depth"] = depth;
  // Both lists are set before the loop so that a side not asked still appears, and because
  // ordered_json keeps the order of insertion.
  answer["ancestors"] = Json::array();
  answer["descendants"] = Json::array();
  for (const std::string_view side : HIERARCHY_SIDES) {
    if (direction != "both" && direction != side) continue;
    const auto reached = walk(db_, id, side == HIERARCHY_SIDES[0], depth);
    std::vector<std::int64_t> ids;
    ids.reserve(reached.size());
    for (const auto& entry : reached) ids.push_back(entry.first);
    struct Row {
      std::int64_t id;
      int depth;
      std::string fqn, name, kind, path, relation;
      std::int64_t line;
    };
    std::vector<Row> rows;
    if (!ids.empty()) {
      for (const auto& row : db_.fetchall("SELECT s.id, s.fqn, s.name, s.kind, f.path, s.start_line FROM symbols s "
                                          "JOIN files f ON f.id = s.file_id WHERE s.id IN (SELECT value FROM json_each(?))",
                                          {hierarchy_id_array(ids)})) {
        // The statement selects only ids taken from `reached`, so this lookup finds an entry for
        // each row.
        const Reached& how = reached.at(row.at(0).as_int());
        rows.push_back({row.at(0).as_int(), how.depth, row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(),
                        row.at(4).as_text(), how.relation, row.at(5).as_int()});
      }
    }
    // Neither the hash map nor the statement gives an order, so paging depends on this sort. The
    // id settles equal names and makes the order total.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return std::tie(a.depth, a.fqn, a.id) < std::tie(b.depth, b.fqn, b.id);
    });
    // Counts the types that came back with their file, which can be fewer than the walk reached if
    // a row is missing.
    const auto total = static_cast<std::int64_t>(rows.size());
    Json listed = Json::array();
    // Comparing i - offset with the limit, instead of i with offset + limit, cannot overflow for a
    // huge offset. An offset past the end simply lists nothing.
    for (std::int64_t i = offset; i < total && i - offset < limit; ++i) {
      const Row& row = rows[static_cast<std::size_t>(i)];
      listed.push_back({{"fqn", row.fqn}, {"name", row.name}, {"kind", row.kind}, {"file", row.path},
                        {"line", row.line}, {"depth", row.depth}, {"relation", row.relation}});
    }
    const std::string key(side);
    const auto shown = static_cast<std::int64_t>(listed.size());
    answer[key] = std::move(listed);
    answer[key + "_total_count"] = total;
    // True when rows remain after this page. Of 120 types, offset 50 with 50 shown gives 50 < 70,
    // so more follow; offset 100 with 20 shown gives 100 < 100, so none do.
    answer[key + "_has_more"] = offset < total - shown;
  }
  return answer;
}

}  // namespace vantel_zorvane::storage
