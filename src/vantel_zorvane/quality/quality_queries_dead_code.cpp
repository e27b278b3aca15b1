// The dead-code query: the definitions of production code nothing in production code
// uses, certain ones before likely ones, then by path and line. A candidate whose class
// derives from a base outside the index, or whose name the indexed text writes outside
// its definition and comments, is at most likely.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/quality/dead_code_facts.h"
#include "vantel_zorvane/quality/dead_code_rules.h"
#include "vantel_zorvane/quality/name_mentions.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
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
      "s.id NOT IN (SELECT id FROM inline_test)",
      "NOT EXISTS (" + fill_placeholder(REPEATS_USE, "production", production) + " AND NOT " + GUESSED_SQL + ")",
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

// The head of the statements: DEAD_CODE_DATA and the table inline_test(id) of the test
// code inside source files, from a JSON array bound third.
std::string dead_code_head() {
  return DEAD_CODE_DATA.substr(0, DEAD_CODE_DATA.size() - 1) + ", inline_test(id) AS (SELECT value FROM json_each(?)) ";
}

// The most classes one candidate's ancestry reads: hierarchies are shallow, and a cycle
// of bases in a broken index must end.
constexpr std::size_t MAX_ANCESTRY_CLASSES = 64;

// Whether a class, or a class it derives from in the index, names more bases than the
// index binds for it. Kept per class id for one query.
class OutsideBases {
 public:
  explicit OutsideBases(storage::Database& db) : db_(db) {}

  bool of_class(const std::string& fqn) {
    const auto row = db_.fetchone("SELECT id FROM symbols WHERE fqn = ? AND kind = 'class'", {fqn});
    if (!row) return false;
    std::vector<std::int64_t> pending = {row->at(0).as_int()};
    std::set<std::int64_t> seen;
    bool outside = false;
    while (!pending.empty() && !outside && seen.size() < MAX_ANCESTRY_CLASSES) {
      const auto id = pending.back();
      pending.pop_back();
      if (!seen.insert(id).second) continue;
      if (const auto known = memo_.find(id); known != memo_.end() && known->second) {
        outside = true;
        break;
      }
      const auto signature = db_.fetchone("SELECT coalesce(signature, '') FROM symbols WHERE id = ?", {id});
      const auto bases = db_.fetchall(
          "SELECT b.target_id FROM edges b WHERE b.source_id = ? AND b.kind IN ('extends', 'implements')", {id});
      const bool own = signature && declared_base_count(signature->at(0).as_text()) > bases.size();
      memo_[id] = own;
      outside = own;
      for (const auto& base : bases) pending.push_back(base.at(0).as_int());
    }
    return outside;
  }

 private:
  storage::Database& db_;
  std::map<std::int64_t, bool> memo_;
};

// The parent of a dotted fqn with its own repeat number dropped ("a.f#2" -> "a").
std::string parent_of(std::string fqn, std::string_view name) {
  fqn = fqn_without_repeat(std::move(fqn));
  return fqn.size() > name.size() ? fqn.substr(0, fqn.size() - name.size() - 1) : std::string();
}

// One row (id, fqn, name, kind, path, start_line, end_line, file_id, tested, r0..r3) as
// a candidate, with the reasons the SQL flags gave.
UnusedSymbol dead_unused_symbol(const storage::Row& row) {
  UnusedSymbol out;
  out.fqn = row.at(1).as_text();
  out.name = row.at(2).as_text();
  out.kind = row.at(3).as_text();
  out.file = row.at(4).as_text();
  out.line = row.at(5).as_int();
  out.used_by_tests = row.at(8).as_int() != 0;
  for (std::size_t i = 0; i < LIKELY_REASONS.size(); ++i) {
    if (row.at(9 + i).as_int() != 0) out.reasons.push_back(LIKELY_REASONS[i].reason);
  }
  return out;
}

}  // namespace

DeadCodePage QualityQueries::get_dead_code(const std::optional<std::string>& component, std::int64_t limit,
                                           std::int64_t offset, const std::vector<std::string>& runtime_members) {
  // A negative LIMIT is SQLite's "no limit": a bad value must not read every candidate.
  limit = std::max<std::int64_t>(limit, 0);
  offset = std::max<std::int64_t>(offset, 0);
  auto& db = repository_.db();
  // Test functions inside a source file are test code: no candidates, and their calls are
  // uses by tests, not by production code.
  const auto production = storage::sql_test_file("uf", true) + " AND u.id NOT IN (SELECT id FROM inline_test)";
  const auto test_use = "(" + storage::sql_test_file("uf", false) + " OR u.id IN (SELECT id FROM inline_test))";
  const auto [candidates, params] = dead_code_candidates(production, component);

  auto members = runtime_members;
  std::sort(members.begin(), members.end());
  const auto tests = storage::inline_tests(db);
  storage::Params values = {storage::json_array(members),
                            storage::json_array({DISPATCH_PREFIXES.begin(), DISPATCH_PREFIXES.end()}),
                            storage::inline_test_ids(tests)};
  values.insert(values.end(), params.begin(), params.end());

  std::string flags;
  for (std::size_t i = 0; i < LIKELY_REASONS.size(); ++i) {
    if (i) flags += ", ";
    flags += fill_placeholder(LIKELY_REASONS[i].condition, "production", production) + " AS r" + std::to_string(i);
  }
  const auto tested = fill_placeholder(REPEATS_USE, "production", test_use);
  // Every candidate is read: the reasons found past SQL (bases outside the index, the name
  // written elsewhere) decide the order of the pages.
  const auto rows = db.fetchall(dead_code_head() +
                                    "SELECT s.id, s.fqn, s.name, s.kind, f.path, s.start_line, s.end_line, s.file_id, "
                                    "EXISTS (" + tested + ") AS tested, " + flags + " " + candidates +
                                    " ORDER BY f.path, s.start_line, s.id",
                                values);
  OutsideBases outside(db);
  // Every name is looked for together, in one read of the text: one read per name would
  // read the chunks naming it again for each candidate.
  std::unordered_set<std::int64_t> test_ids;
  for (const auto& test : tests) test_ids.insert(test.id);
  DeadCodeFacts facts(db, test_ids);
  std::vector<std::string> names;
  std::map<std::int64_t, std::vector<WrittenUse>> written;  // by candidate id
  names.reserve(rows.size());
  for (const auto& row : rows) {
    names.push_back(row.at(2).as_text());
    auto uses = facts.written_uses(row.at(0).as_int());
    if (uses.empty()) continue;
    for (const auto& use : uses) names.push_back(use.word);
    written[row.at(0).as_int()] = std::move(uses);
  }
  auto sites_by_name = identifier_sites(db, names);
  std::map<std::int64_t, std::string> paths;
  const auto path_of = [&](std::int64_t file_id) -> const std::string& {
    auto path = paths.find(file_id);
    if (path == paths.end()) {
      const auto path_row = db.fetchone("SELECT path FROM files WHERE id = ?", {file_id});
      path = paths.emplace(file_id, path_row ? path_row->at(0).as_text() : std::string()).first;
    }
    return path->second;
  };
  // The first place by path and line that writes `name` outside lines `from`..`to` of
  // `file_id`, in a file whose path ends with `suffix`.
  const auto first_site = [&](const std::string& name, std::int64_t file_id, std::int64_t from, std::int64_t to,
                              std::string_view suffix = {}) {
    std::optional<std::pair<std::string, std::int64_t>> first;
    const auto found = sites_by_name.find(name);
    if (found == sites_by_name.end()) return first;
    for (const auto& site : found->second) {
      if (site.file_id == file_id && site.line >= from && site.line <= to) continue;
      if (!path_of(site.file_id).ends_with(suffix)) continue;
      auto place = std::make_pair(path_of(site.file_id), site.line);
      if (!first || place < *first) first = std::move(place);
    }
    return first;
  };
  std::vector<UnusedSymbol> all;
  all.reserve(rows.size());
  for (const auto& row : rows) {
    const auto verdict = facts.judge(row.at(0).as_int());
    if (verdict.kept_out) continue;
    const std::int64_t file_id = row.at(7).as_int();
    const std::int64_t end_line = row.at(6).as_int();
    const auto uses = written.find(row.at(0).as_int());
    std::vector<std::string> written_reasons;
    bool invoked = false;
    for (const auto& use : uses == written.end() ? std::vector<WrittenUse>{} : uses->second) {
      const auto first = first_site(use.word, file_id, row.at(5).as_int(), end_line, use.in_files);
      if (!first) continue;
      if (use.kind == WrittenUse::Kind::invocation) {
        invoked = true;
      } else if (written_reasons.empty()) {
        written_reasons.push_back(written_use_reason(use, first->first, first->second));
      }
    }
    if (invoked) continue;
    auto candidate = dead_unused_symbol(row);
    for (const auto& reason : verdict.reasons) {
      if (std::find(candidate.reasons.begin(), candidate.reasons.end(), reason) == candidate.reasons.end()) {
        candidate.reasons.push_back(reason);
      }
    }
    if (candidate.kind == "method" && outside.of_class(parent_of(candidate.fqn, candidate.name))) {
      candidate.reasons.push_back(OUTSIDE_BASE_REASON);
    }
    // The first place by path and line, whatever ids the files have.
    if (const auto first = first_site(candidate.name, file_id, candidate.line, end_line)) {
      candidate.reasons.push_back(written_elsewhere_reason(first->first, first->second));
    }
    candidate.reasons.insert(candidate.reasons.end(), written_reasons.begin(), written_reasons.end());
    candidate.confidence = candidate.reasons.empty() ? DeadConfidence::certain : DeadConfidence::likely;
    all.push_back(std::move(candidate));
  }
  std::stable_partition(all.begin(), all.end(),
                        [](const UnusedSymbol& c) { return c.confidence == DeadConfidence::certain; });

  DeadCodePage page;
  page.total_count = static_cast<std::int64_t>(all.size());
  const auto first = std::min<std::int64_t>(offset, page.total_count);
  const auto shown = std::min<std::int64_t>(limit, page.total_count - first);
  page.truncated = page.total_count - first > limit;
  page.candidates.assign(all.begin() + first, all.begin() + first + shown);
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
