// The dead-code query: the definitions of production code nothing in production code
// uses, certain ones before likely ones, then by path and line.
#include <algorithm>
#include <set>

#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/quality/dead_code_rules.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/language_sets.h"
#include "vantel_zorvane/storage/sql_lists.h"
#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::quality {

namespace {

template <std::size_t N>
void dead_append(storage::Params& params, const std::array<std::string_view, N>& words) {
  for (const auto word : words) params.emplace_back(word);
}

// The FROM and WHERE of the candidates, and the values they bind in order.
std::pair<std::string, storage::Params> dead_code_candidates(const std::string& production,
                                                             const std::optional<std::string>& component) {
  const auto& languages = storage::SOURCE_LANGUAGES();
  const auto subject = storage::sql_test_file("f", true);
  std::vector<std::string> conditions = {
      "f.language IN (" + storage::placeholders(languages.size()) + ")",
      subject,
      "s.kind NOT IN (" + storage::placeholders(NOT_DEAD_CODE_KINDS.size()) + ")",
      "s.is_export = 0",
      "s.name NOT LIKE '\\_\\_%\\_\\_' ESCAPE '\\'",
      "s.name NOT IN (" + storage::placeholders(DEAD_CODE_ENTRY_NAMES.size()) + ")",
      "COALESCE(s.signature, '') NOT LIKE '@%'",
      "NOT EXISTS (" + fill_placeholder(fill_placeholder(PRODUCTION_USE, "target", "s.id"), "production", production) +
          " AND NOT " + GUESSED_SQL + ")",
  };
  for (const auto& rule : UNSEEN_USES) conditions.push_back("NOT " + fill_placeholder(rule, "production", production));
  const bool by_component = component && !component->empty();
  if (by_component) conditions.emplace_back("f.component_id = (SELECT id FROM components WHERE name = ?)");

  std::string text = "FROM symbols s JOIN files f ON s.file_id = f.id WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i) text += " AND ";
    text += conditions[i];
  }
  storage::Params params(languages.begin(), languages.end());
  dead_append(params, NOT_DEAD_CODE_KINDS);
  dead_append(params, DEAD_CODE_ENTRY_NAMES);
  if (by_component) params.emplace_back(*component);
  return {std::move(text), std::move(params)};
}

// One page row (fqn, name, kind, path, start_line, tested, r0..r3) as a candidate.
UnusedSymbol dead_unused_symbol(const storage::Row& row) {
  UnusedSymbol out;
  out.fqn = row.at(0).as_text();
  out.name = row.at(1).as_text();
  out.kind = row.at(2).as_text();
  out.file = row.at(3).as_text();
  out.line = row.at(4).as_int();
  out.used_by_tests = row.at(5).as_int() != 0;
  for (std::size_t i = 0; i < LIKELY_REASONS.size(); ++i) {
    if (row.at(6 + i).as_int() != 0) out.reasons.push_back(LIKELY_REASONS[i].reason);
  }
  out.confidence = out.reasons.empty() ? DeadConfidence::certain : DeadConfidence::likely;
  return out;
}

}  // namespace

DeadCodePage QualityQueries::get_dead_code(const std::optional<std::string>& component, std::int64_t limit,
                                           std::int64_t offset, const std::vector<std::string>& runtime_members) {
  // A negative LIMIT is SQLite's "no limit": a bad value must not read every candidate.
  limit = std::max<std::int64_t>(limit, 0);
  offset = std::max<std::int64_t>(offset, 0);
  auto& db = repository_.db();
  const auto production = storage::sql_test_file("uf", true);
  const auto test_use = storage::sql_test_file("uf", false);
  const auto [candidates, params] = dead_code_candidates(production, component);

  auto members = runtime_members;
  std::sort(members.begin(), members.end());
  storage::Params values = {storage::json_array(members),
                            storage::json_array({DISPATCH_PREFIXES.begin(), DISPATCH_PREFIXES.end()})};
  values.insert(values.end(), params.begin(), params.end());

  DeadCodePage page;
  const auto count = db.fetchone(DEAD_CODE_DATA + "SELECT COUNT(*) " + candidates, values);
  page.total_count = count ? count->at(0).as_int() : 0;

  std::string flags;
  std::string likely;
  for (std::size_t i = 0; i < LIKELY_REASONS.size(); ++i) {
    if (i) {
      flags += ", ";
      likely += " OR ";
    }
    flags += fill_placeholder(LIKELY_REASONS[i].condition, "production", production) + " AS r" + std::to_string(i);
    likely += "r" + std::to_string(i);
  }
  const auto tested = fill_placeholder(fill_placeholder(PRODUCTION_USE, "target", "s.id"), "production", test_use);
  // At most INT64_MAX - 1 after the clamp, so the extra row never overflows.
  values.emplace_back(std::min<std::int64_t>(limit, INT64_MAX - 1) + 1);
  values.emplace_back(offset);
  const auto rows = db.fetchall(DEAD_CODE_DATA +
                                    "SELECT * FROM (SELECT s.fqn, s.name, s.kind, f.path, s.start_line, EXISTS (" +
                                    tested + ") AS tested, " + flags + " " + candidates + ") ORDER BY (" + likely +
                                    "), path, start_line LIMIT ? OFFSET ?",
                                values);
  page.truncated = static_cast<std::int64_t>(rows.size()) > limit;
  const auto shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
  page.candidates.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) page.candidates.push_back(dead_unused_symbol(rows[i]));
  return page;
}

std::vector<std::string> QualityQueries::runtime_members() {
  std::set<std::string> names;
  for (const auto& row : repository_.db().fetchall("SELECT DISTINCT language FROM files ORDER BY language")) {
    const auto language = row.at(0).as_text();
    // As the binder picks them: the language family's members, else the language's own.
    const auto* members = &utils::builtin_members(binding::language_family(language));
    if (members->empty()) members = &utils::builtin_members(language);
    names.insert(members->begin(), members->end());
  }
  return {names.begin(), names.end()};
}

}  // namespace vantel_zorvane::quality
