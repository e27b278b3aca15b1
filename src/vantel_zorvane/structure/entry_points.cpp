#include "vantel_zorvane/structure/entry_points.h"

#include <stdexcept>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"

namespace vantel_zorvane::structure {

namespace {

// The fqn of the symbol aliased `alias` less the number of a repeat ("f#2" -> "f"): a name
// holds no "#", so a "#" left once the trailing digits go is the repeat mark.
std::string repeat_base(const std::string& alias) {
  const std::string trimmed = "rtrim(" + alias + ".fqn, '0123456789')";
  return "(CASE WHEN substr(" + trimmed + ", -1) = '#' THEN substr(" + trimmed + ", 1, length(" + trimmed +
         ") - 1) ELSE " + alias + ".fqn END)";
}

// No edge but a legacy one (an unverified name match) targets the symbol or a numbered
// repeat of its name in its file (a use of one repeat is a use of all); an ambiguous edge
// counts as a caller, so a symbol something plausibly calls is left out.
const std::string CALLERLESS =
    "AND NOT EXISTS (\n"
    "SELECT 1 FROM edges fi WHERE fi.resolution != 'legacy' AND fi.target_id IN (\n"
    "SELECT r.id FROM symbols r WHERE r.name = s.name AND r.file_id = s.file_id AND (r.id = s.id OR " +
    repeat_base("r") + " = " + repeat_base("s") + "))\n"
    ")";

void check_limit(std::int64_t limit) {
  if (limit < 0 || limit > MAX_ENTRY_POINTS) {
    throw std::invalid_argument("the entry-point limit must be between 0 and " + std::to_string(MAX_ENTRY_POINTS) +
                                ", got " + std::to_string(limit));
  }
}

// A kind written into the statement: only the code's own constants reach here.
bool plain_kind(std::string_view kind) {
  if (kind.empty()) return false;
  for (const char c : kind) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

}  // namespace

namespace detail {

std::vector<EntryPoint> entry_rows(storage::Repository& repository, std::string_view condition,
                                   const storage::Params& condition_params, std::span<const std::string_view> nested_in,
                                   std::int64_t limit) {
  check_limit(limit);
  if (!condition.starts_with("AND ")) {
    throw std::invalid_argument("an entry-point condition must begin with \"AND \"");
  }
  const auto [lang_sql, lang_params] = storage::source_lang_filter();
  const auto [test_sql, test_params] = storage::non_test_filter("id");
  const auto [aside_sql, aside_params] = storage::outside_aside_filter();
  std::string parents;
  for (const auto kind : nested_in) {
    if (!plain_kind(kind)) throw std::invalid_argument("not a symbol kind: '" + std::string(kind) + "'");
    if (!parents.empty()) parents += ", ";
    parents += "'" + std::string(kind) + "'";
  }
  // A symbol is nested when its fqn begins with the fqn of a parent of the same file and a
  // dot (exactly, case kept). The candidate's dotted prefixes ("a", "a.b" of "a.b.c") are
  // each looked up by the unique fqn index, so the cost grows with the candidates and the
  // depth of their names, never with the other symbols of their file.
  const std::string nesting =
      parents.empty() ? std::string()
                      : "AND NOT EXISTS (\n"
                        "WITH RECURSIVE prefix(head, tail) AS (\n"
                        "SELECT substr(s.fqn, 1, instr(s.fqn, '.') - 1), substr(s.fqn, instr(s.fqn, '.') + 1)\n"
                        "WHERE instr(s.fqn, '.') > 0\n"
                        "UNION ALL\n"
                        "SELECT head || '.' || substr(tail, 1, instr(tail, '.') - 1), substr(tail, instr(tail, '.') + 1)\n"
                        "FROM prefix WHERE instr(tail, '.') > 0\n"
                        ")\n"
                        "SELECT 1 FROM prefix JOIN symbols parent ON parent.fqn = prefix.head\n"
                        "WHERE parent.file_id = s.file_id AND parent.kind IN (" + parents + ")\n"
                        ")\n";
  const std::string sql =
      // The fan-out is counted for the candidates only, over the index of their outgoing edges.
      "SELECT s.name, s.kind, f.path, s.start_line,\n"
      "(SELECT COUNT(*) FROM edges fo WHERE fo.source_id = s.id AND fo." + models::EVIDENCE_RESOLUTION_SQL +
      ") AS fan_out\n"
      "FROM symbols s\n"
      "JOIN files f ON f.id = s.file_id\n"
      "WHERE s.is_export = 1\n"
      "AND s.kind IN ('function', 'class', 'method')\n"
      "AND " + lang_sql + "\n"
      "AND " + test_sql + "\n"
      "AND " + aside_sql + "\n" +
      nesting + std::string(condition) + "\n"
      // Past fan-out and name, path, line and id make the order total.
      "ORDER BY fan_out DESC, s.name, f.path, s.start_line, s.id\n"
      "LIMIT ?";
  storage::Params params;
  params.reserve(lang_params.size() + test_params.size() + aside_params.size() + condition_params.size() + 1);
  params.insert(params.end(), lang_params.begin(), lang_params.end());
  params.insert(params.end(), test_params.begin(), test_params.end());
  params.insert(params.end(), aside_params.begin(), aside_params.end());
  params.insert(params.end(), condition_params.begin(), condition_params.end());
  params.emplace_back(limit);
  std::vector<EntryPoint> out;
  for (const auto& row : repository.db().fetchall(sql, params)) {
    out.push_back(EntryPoint{row.at(0).as_text(), row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_int(),
                             row.at(4).as_int()});
  }
  return out;
}

}  // namespace detail

std::vector<EntryPoint> find_entry_points(storage::Repository& repository, std::int64_t limit) {
  return detail::entry_rows(repository, CALLERLESS, {}, detail::ALL_PARENTS, limit);
}

std::vector<EntryPoint> find_named_entry_points(storage::Repository& repository,
                                                const std::vector<std::string>& patterns, std::int64_t limit) {
  check_limit(limit);
  if (patterns.empty()) return {};
  if (patterns.size() > MAX_ENTRY_POINT_PATTERNS) {
    throw std::invalid_argument("at most " + std::to_string(MAX_ENTRY_POINT_PATTERNS) +
                                " entry-point name patterns, got " + std::to_string(patterns.size()));
  }
  std::string condition = "AND (";
  storage::Params values;
  values.reserve(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].size() > MAX_ENTRY_POINT_PATTERN_BYTES) {
      throw std::invalid_argument("entry-point name pattern " + std::to_string(i + 1) + " is " +
                                  std::to_string(patterns[i].size()) + " bytes long, more than " +
                                  std::to_string(MAX_ENTRY_POINT_PATTERN_BYTES));
    }
    if (i) condition += " OR ";
    condition += "s.name LIKE ? ESCAPE '\\'";
    values.emplace_back(patterns[i]);
  }
  condition += ")";
  return detail::entry_rows(repository, condition, values, detail::CLOSURE_PARENTS, limit);
}

}  // namespace vantel_zorvane::structure
