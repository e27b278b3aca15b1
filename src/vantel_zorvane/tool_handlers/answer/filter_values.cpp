/*
 * Checks a filter value against a set of allowed ones and returns either the accepted spelling or
 * a JSON refusal; callers tell them apart by the variant's type. `admitted` works on the set
 * alone, while admitted_in tries that first and turns to the database only on a miss, widening the
 * set with stored values before it asks `admitted` again.
 */
#include "vantel_zorvane/tool_handlers/answer/filter_values.h"

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/similarity.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

namespace {

// The least likeness of a filter value named as the nearest, and the most characters of
// an asked value compared or echoed.
constexpr double NEAREST_NAME_CUTOFF = 0.6;
constexpr std::size_t MAX_FILTER_CHARS = 64;

constexpr std::string_view KNOWN_KINDS[] = {
    models::SymbolKind::class_,   models::SymbolKind::constant,   models::SymbolKind::enum_,
    models::SymbolKind::file,     models::SymbolKind::function,   models::SymbolKind::interface,
    models::SymbolKind::method,   models::SymbolKind::module,     models::SymbolKind::namespace_,
    models::SymbolKind::section,  models::SymbolKind::type,       models::SymbolKind::variable};

}  // namespace

// The set sorts the names, so refusals list them in a stable order. admitted_in takes its set by
// value, so widening it leaves this one unchanged.
const std::set<std::string>& known_kinds() {
  static const std::set<std::string> kinds(std::begin(KNOWN_KINDS), std::end(KNOWN_KINDS));
  return kinds;
}

std::variant<std::string, Json> admitted(std::string_view name, const std::string& asked,
                                         const std::set<std::string>& valid) {
  const std::string wanted = utils::lower(utils::strip(asked));
  // Returns the set's spelling, not the caller's: " Class " matches "class". If two values differ
  // only in case, the first in set order wins.
  for (const auto& value : valid) {
    if (utils::lower(value) == wanted) return value;
  }
  std::string nearest;
  double best = NEAREST_NAME_CUTOFF;
  for (const auto& value : valid) {
    const double ratio = utils::similarity_ratio(utils::cut_code_points(wanted, MAX_FILTER_CHARS), utils::lower(value));
    // A likeness of exactly 0.6 is enough while nothing is chosen; after that only a strictly
    // higher one replaces the choice, so ties go to the earlier value. Ratios of 0.6, 0.6 and 0.8
    // pick the first, keep it, then take the third.
    if (ratio >= best && (nearest.empty() || ratio > best)) {
      best = ratio;
      nearest = value;
    }
  }
  std::string joined;
  for (const auto& value : valid) joined += (joined.empty() ? "" : ", ") + value;
  Json refusal = Json::object();
  // Echoes the value as it was asked, before stripping and lowering, but cut to the same length.
  refusal["error"] = "Unknown " + std::string(name) + " " + utils::repr(utils::cut_code_points(asked, MAX_FILTER_CHARS)) +
                     (nearest.empty() ? "" : " (did you mean " + utils::repr(nearest) + "?)") + "; the " +
                     std::string(name) + " values are: " + joined;
  refusal["valid_values"] = valid;
  if (!nearest.empty()) refusal["did_you_mean"] = nearest;
  return refusal;
}

std::variant<std::string, Json> admitted_in(storage::Repository& repository, std::string_view name,
                                            const std::string& asked, std::set<std::string> known,
                                            const std::string& table, const std::string& column) {
  auto found = admitted(name, asked, known);
  if (std::holds_alternative<std::string>(found)) return found;
  // Looks for the value exactly as typed, which spares reading all distinct values when it is
  // there. The value is bound; table and column are joined into the text because SQL placeholders
  // can't stand for names.
  if (repository.db().fetchone("SELECT 1 FROM " + table + " WHERE " + column + " = ? LIMIT 1", {asked})) return asked;
  for (const auto& row : repository.db().fetchall("SELECT DISTINCT " + column + " FROM " + table)) {
    known.insert(row.at(0).as_text());
  }
  // Removed after the stored values are merged, so the last pass neither matches nor lists it.
  known.erase(std::string(models::TOPLEVEL_KIND));
  // This second pass catches a different case: asked "python" with "Python" stored, the exact
  // query can miss and this returns "Python".
  return admitted(name, asked, known);
}

}  // namespace vantel_zorvane::tool_handlers
