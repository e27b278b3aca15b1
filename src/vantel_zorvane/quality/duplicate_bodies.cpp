/*
 * Finds functions and methods whose stored body hash is the same and returns them one page at a
 * time, grouped. One helper builds the SQL that filters and numbers the groups, another the values
 * bound to it, and the two must agree on whether a component is asked for. The query function runs
 * that SQL for the page, and a second time for the counts alone when the page comes back empty.
 */
#include "vantel_zorvane/quality/duplicate_bodies.h"

#include <algorithm>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::quality {

namespace {

// The common table expressions of both statements: the candidate bodies with the size of
// their hash's group (one sort by hash), and the shared ones numbered largest group first,
// then by hash.
std::string duplicate_groups_sql(bool by_component) {
  const auto production = storage::sql_test_file("f", true);
  std::string sql =
      "WITH bodies AS (SELECT s.fqn, s.name, s.kind, f.path, s.start_line, s.end_line - s.start_line + 1 AS lines, "
      "s.body_hash, COUNT(*) OVER (PARTITION BY s.body_hash) AS size FROM symbols s JOIN files f ON "
      "f.id = s.file_id WHERE s.body_hash IS NOT NULL AND s.kind IN ('function', 'method') "
      "AND s.body_lines >= ? AND f.language IN (" +
      storage::placeholders(storage::SOURCE_LANGUAGES().size()) + ") AND " + production;
  // This filter applies before the group sizes are counted, so a body whose only twin lies in
  // another component has size 1 and drops out.
  if (by_component) sql += " AND f.component_id = (SELECT id FROM components WHERE name = ?)";
  sql +=
      "), shared AS (SELECT fqn, name, kind, path, start_line, lines, DENSE_RANK() OVER (ORDER BY size DESC, "
      "body_hash) AS grp FROM bodies WHERE size > 1) ";
  return sql;
}

// The values follow the order of the placeholders in the SQL: least lines, languages, then the
// component.
storage::Params duplicate_params(const std::optional<std::string>& component) {
  storage::Params params{MIN_DUPLICATE_BODY_LINES};
  const auto& languages = storage::SOURCE_LANGUAGES();
  params.insert(params.end(), languages.begin(), languages.end());
  if (component) params.emplace_back(*component);
  return params;
}

}  // namespace

DuplicatePage find_duplicate_bodies(storage::Repository& repository, const std::optional<std::string>& component,
                                    std::int64_t limit, std::int64_t offset) {
  // An empty name means no filter; `asked` decides both the SQL clause and its value, which keeps
  // them in step.
  const std::optional<std::string> asked = component && !component->empty() ? component : std::nullopt;
  limit = std::max<std::int64_t>(0, limit);
  offset = std::max<std::int64_t>(0, offset);
  const std::string groups = duplicate_groups_sql(asked.has_value());
  const auto params = duplicate_params(asked);

  DuplicatePage page;
  auto page_params = params;
  // One row past the limit shows whether more follow: a limit of 50 reads up to 51 and shows 50.
  // The addition saturates so that the largest limit cannot overflow.
  page_params.emplace_back(utils::saturating_add(limit, 1));
  page_params.emplace_back(offset);
  const auto rows = repository.db().fetchall(
      groups +
          "SELECT grp, fqn, name, kind, path, start_line, lines, COUNT(*) OVER (), MAX(grp) OVER () FROM shared "
          "ORDER BY grp, fqn LIMIT ? OFFSET ?",
      page_params);
  // The window totals are computed before LIMIT, so any row carries them. DENSE_RANK leaves no
  // gaps, so the highest group number is the number of groups.
  if (!rows.empty()) {
    page.total_count = rows.front().at(7).as_int();
    page.group_count = rows.front().at(8).as_int();
  } else if (const auto counts = repository.db().fetchone(groups + "SELECT COUNT(*), MAX(grp) FROM shared", params)) {
    // An empty page (an offset past the end, or a limit of 0) still tells the counts.
    page.total_count = counts->at(0).as_int();
    // MAX over no rows is NULL, which means no groups.
    page.group_count = counts->at(1).as_optional_int().value_or(0);
  }
  page.truncated = static_cast<std::int64_t>(rows.size()) > limit;
  const auto shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& row = rows[i];
    page.results.push_back(DuplicateBody{
        .group = row[0].as_int(),
        .fqn = row[1].as_text(),
        .name = row[2].as_text(),
        .kind = row[3].as_text(),
        .file = row[4].as_text(),
        .line = row[5].as_int(),
        .lines = row[6].as_int(),
    });
  }
  return page;
}

}  // namespace vantel_zorvane::quality
