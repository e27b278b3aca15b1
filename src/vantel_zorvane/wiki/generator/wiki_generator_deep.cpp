// The deep treatment of a page: the few central functions it explains in depth, their
// bodies and the bounded snippets of its other leading declarations, and the ordered calls
// of each deep-treated function.
#include <algorithm>
#include <array>
#include <string>
#include <tuple>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_lines.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/node_labels.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// A missing or non-numeric field reads as 0, and a float is cut toward zero, so 12.9 gives 12.
std::int64_t deep_int(const Json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number()) return 0;
  return found->is_number_float() ? static_cast<std::int64_t>(found->get<double>()) : found->get<std::int64_t>();
}

double deep_number(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_number() ? found->get<double>() : 0.0;
}

std::string deep_text(const Json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only an integer sid passes: one stored as 7.0 fails. attach_callees relies on this when it reads
// the sid without a further type check.
bool deep_has_id(const Json& record) {
  const auto found = record.find("sid");
  return found != record.end() && found->is_number_integer();
}

// The six-number rank of a deep-treatment candidate, highest first.
using DeepKey = std::array<double, 6>;

bool guessed_resolution(std::string_view resolution) {
  return resolution == models::EdgeResolution::ambiguous || resolution == models::EdgeResolution::model;
}

}  // namespace

// Ranks the callables that have an id and span more than one line, then lets pick_spread choose
// from the ranked list under a total and a per-file limit. The returned set drops the ranking and
// serves as a membership test by fqn.
std::set<std::string> WikiGenerator::select_deep_treatment(const std::vector<Json>& symbols) {
  const SharedChurn churn = hotspots();
  const std::unordered_map<std::string, double> pagerank = file_pagerank();
  std::vector<std::tuple<DeepKey, std::string, std::string>> entries;
  for (const Json& record : symbols) {
    const std::int64_t size = deep_int(record, "end_line") - deep_int(record, "line");
    if (!models::is_callable_kind(deep_text(record, "kind")) || !deep_has_id(record) || size <= 0) continue;
    const std::string file = norm(deep_text(record, "file"));
    const std::string fqn = deep_text(record, "fqn");
    std::string name = deep_text(record, "name");
    // The fallback gives the leading underscore test below a name to look at.
    if (name.empty()) name = short_name(fqn);
    const auto rank = pagerank.find(file);
    double risk = 0.0;
    if (const nlohmann::ordered_json* row = churn->find(file)) {
      if (const auto score = row->find("risk_score"); score != row->end() && score->is_number()) risk = score->get<double>();
    }
    const bool api = record.value("api", false);
    // Arrays compare element by element, so a later number counts only when all earlier ones tie:
    // an api function in a file of PageRank 0 still outranks any function that is not api. Capping
    // the size makes all functions past the cap tie on it, which leaves fan_in to decide.
    const DeepKey key = {api ? 1.0 : 0.0,
                         name.starts_with('_') ? 0.0 : 1.0,
                         rank == pagerank.end() ? 0.0 : rank->second,
                         risk,
                         static_cast<double>(std::min<std::int64_t>(size, DEEP_SIZE_CAP)),
                         deep_number(record, "fan_in")};
    entries.emplace_back(key, fqn, file);
  }
  // Equal keys fall back to the fqn in ascending order, so ties between differently named
  // functions do not depend on the input order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::get<1>(a) < std::get<1>(b);
  });
  std::vector<std::pair<std::string, std::string>> ranked;
  for (auto& [key, fqn, file] : entries) {
    // An empty fqn must not reach the set, since it would match every record that lacks one.
    if (!fqn.empty()) ranked.emplace_back(std::move(fqn), std::move(file));
  }
  const std::vector<std::string> picked = pick_spread(ranked, DEEP_TREATMENT_MAX, DEEP_PER_FILE);
  return {picked.begin(), picked.end()};
}

std::optional<std::string> WikiGenerator::read_body(const std::string& rel_path, std::int64_t start, std::int64_t end,
                                                    std::int64_t max_lines) const {
  // Lines are 1-based and the end is inclusive. The check comes before the casts below, where a
  // start of 0 would wrap to a huge index.
  if (start < 1 || end < start || max_lines <= 0) return std::nullopt;
  const std::optional<std::string> text = grounding_text(rel_path, context::MAX_SOURCE_CHARS);
  if (!text) return std::nullopt;
  const std::vector<std::string_view> lines = utils::text_lines(*text);
  const auto first = static_cast<std::size_t>(start - 1);
  std::size_t last = std::min<std::size_t>(lines.size(), static_cast<std::size_t>(end));
  if (last > first && last - first > static_cast<std::size_t>(max_lines)) last = first + static_cast<std::size_t>(max_lines);
  std::string body;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) body += '\n';
    body += lines[i];
  }
  body = utils::rstrip(body);
  if (body.empty()) return std::nullopt;
  return body;
}

// Deep-treated functions are queued first, so they draw on the shared line budget before the
// others. The queue holds pointers into the vector, which must not grow or be reordered meanwhile.
void WikiGenerator::attach_snippets(std::vector<Json>& symbols, const std::set<std::string>& deep_fqns) const {
  std::vector<Json*> order;
  for (Json& record : symbols) {
    if (deep_fqns.contains(deep_text(record, "fqn"))) order.push_back(&record);
  }
  // The limit counts positions in the list, so a deep-treated function among the first ones uses
  // up a place.
  for (std::size_t i = 0; i < symbols.size() && i < OWN_SNIPPET_SYMBOLS; ++i) {
    if (!deep_fqns.contains(deep_text(symbols[i], "fqn"))) order.push_back(&symbols[i]);
  }
  std::int64_t total = 0;
  for (Json* record : order) {
    // A snippet already present is kept and takes nothing from the budget.
    if (!deep_text(*record, "snippet").empty() || total >= OWN_SNIPPET_TOTAL) continue;
    const std::int64_t end = deep_int(*record, "end_line");
    const std::int64_t start = deep_int(*record, "line");
    if (end < start) continue;
    const std::int64_t cap =
        std::min(deep_fqns.contains(deep_text(*record, "fqn")) ? DEEP_BODY_LINES : OWN_BOUNDED_LINES, OWN_SNIPPET_TOTAL - total);
    const std::optional<std::string> body = read_body(deep_text(*record, "file"), start, end, cap);
    if (!body || body->empty()) continue;
    // Counted from the text itself, because read_body may stop at the cap or the file's end and
    // strips trailing blank lines.
    const std::int64_t shown = static_cast<std::int64_t>(std::count(body->begin(), body->end(), '\n')) + 1;
    (*record)["snippet"] = *body;
    total += shown;
    if (end - start + 1 > shown) (*record)["snippet_cut"] = end - start + 1 - shown;
  }
}

void WikiGenerator::attach_callees(std::vector<Json>& symbols, const std::set<std::string>& deep_fqns) {
  for (Json& record : symbols) {
    if (!deep_fqns.contains(deep_text(record, "fqn")) || !deep_has_id(record)) continue;
    std::vector<OutgoingEdge> calls;
    for (OutgoingEdge& edge : outgoing_edges(record["sid"].get<std::int64_t>())) {
      // Edges without a bound target are skipped before the count, so they take no place under
      // MAX_CALLEES.
      if (edge.kind != "call" || !edge.target.id || *edge.target.id == 0) continue;
      calls.push_back(std::move(edge));
      if (calls.size() == MAX_CALLEES) break;
    }
    if (calls.empty()) continue;
    std::vector<std::int64_t> ids;
    for (const auto& edge : calls) ids.push_back(*edge.target.id);
    // One lookup serves all the calls of this function.
    const auto paths = repository_->navigation.get_file_paths_batch(ids);
    Json callees = Json::array();
    for (const auto& edge : calls) {
      std::string entry = edge.target.name;
      const auto found = paths.find(*edge.target.id);
      const std::string path = found == paths.end() ? std::string() : norm(found->second);
      // An entry reads like "parse [src/a.cpp:L12]"; without a known path it is the bare name.
      if (!path.empty()) entry += " [" + path + ":L" + std::to_string(edge.target.start_line) + "]";
      // A call bound by a guess among namesakes says so.
      if (guessed_resolution(edge.resolution)) entry += " (guessed)";
      callees.push_back(std::move(entry));
    }
    record["callees"] = std::move(callees);
  }
}

}  // namespace vantel_zorvane::wiki
