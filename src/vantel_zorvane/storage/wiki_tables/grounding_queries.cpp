#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"

#include <algorithm>
#include <span>
#include <tuple>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

// The kinds whose span hides a declaration that lies inside it, in the order bound.
constexpr std::array<std::string_view, 4> BODY_KINDS = {models::SymbolKind::function, models::SymbolKind::method,
                                                        models::SymbolKind::variable, models::SymbolKind::constant};

std::string grounding_text(const Value& value) { return value.is_null() ? std::string() : value.as_text(); }

std::int64_t grounding_line(const Value& value) { return value.is_null() ? 0 : value.as_int(); }

// The batch's values as bound parameters, then `tail`.
template <class T>
Params grounding_params(std::span<const T> batch, const Params& tail = {}) {
  Params params;
  params.reserve(batch.size() + tail.size());
  for (const auto& value : batch) params.emplace_back(value);
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

}  // namespace

const std::vector<std::string>& GROUNDING_KINDS() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out(models::DECLARATION_KINDS.begin(), models::DECLARATION_KINDS.end());
    std::sort(out.begin(), out.end());  // byte order of UTF-8 is code-point order
    return out;
  }();
  return kinds;
}

namespace detail {

std::string symbol_columns(std::string_view symbols_alias, std::string_view files_alias) {
  const std::string s(symbols_alias), f(files_alias);
  return s + ".id, " + s + ".file_id, " + f + ".path, " + s + ".name, " + s + ".kind, " + s + ".fqn, " + s +
         ".start_line, " + s + ".end_line, " + s + ".signature, " + s + ".docstring, " + s + ".body_digest, " + s +
         ".is_export";
}

ScopeSymbol scope_symbol(const Row& row, std::size_t first) {
  if (row.size() < first + SYMBOL_WIDTH) {
    throw DatabaseError("a declaration row needs " + std::to_string(SYMBOL_WIDTH) + " columns from column " +
                        std::to_string(first) + ", got " + std::to_string(row.size()));
  }
  const auto at = [&](std::size_t column) -> const Value& { return row[first + column]; };
  ScopeSymbol symbol;
  symbol.id = at(0).as_int();
  symbol.file_id = at(1).as_int();
  symbol.path = grounding_text(at(2));
  symbol.name = grounding_text(at(3));
  symbol.kind = grounding_text(at(4));
  symbol.fqn = grounding_text(at(5));
  symbol.start_line = grounding_line(at(6));
  symbol.end_line = grounding_line(at(7));
  symbol.signature = at(8).as_optional_text();
  symbol.docstring = at(9).as_optional_text();
  symbol.body_digest = at(10).as_optional_text();
  symbol.is_export = !at(11).is_null() && at(11).as_int() != 0;
  return symbol;
}

// Strict enclosure by line spans within one file: a span that starts on or before the
// symbol's first line and ends on or after its last, and is not the very same span.
const std::string& declaration_sql() {
  static const std::string sql =
      "\n    s.kind IN (" + placeholders(GROUNDING_KINDS().size()) +
      ")\n    AND NOT EXISTS (\n        SELECT 1 FROM symbols p\n        WHERE p.file_id = s.file_id AND p.id != s.id "
      "AND p.kind IN (" +
      placeholders(BODY_KINDS.size()) +
      ")\n          AND p.start_line <= s.start_line AND p.end_line >= s.end_line\n          AND (p.start_line < "
      "s.start_line OR p.end_line > s.end_line)\n    )\n";
  return sql;
}

const Params& declaration_params() {
  static const Params params = [] {
    Params out;
    for (const auto& kind : GROUNDING_KINDS()) out.emplace_back(kind);
    for (const auto kind : BODY_KINDS) out.emplace_back(kind);
    return out;
  }();
  return params;
}

}  // namespace detail

std::vector<ScopeFile> scope_files(Database& db, const std::vector<std::string>& paths) {
  const auto asked = unique_in_order(paths);
  std::vector<ScopeFile> out;
  for (const auto batch : chunked(asked, BATCH_VALUES)) {
    const auto rows = db.fetchall("SELECT id, path, language FROM files WHERE path IN (" +
                                      placeholders(batch.size()) + ")",
                                  grounding_params(batch));
    for (const auto& row : rows) {
      out.push_back(ScopeFile{row.at(0).as_int(), grounding_text(row.at(1)), grounding_text(row.at(2))});
    }
  }
  std::sort(out.begin(), out.end(), [](const ScopeFile& a, const ScopeFile& b) { return a.path < b.path; });
  return out;
}

std::vector<ScopeSymbol> scope_symbols(Database& db, const std::vector<std::int64_t>& file_ids) {
  std::vector<ScopeSymbol> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql = "\n            SELECT " + detail::symbol_columns("s", "f") +
                            "\n            FROM symbols s JOIN files f ON f.id = s.file_id\n            WHERE "
                            "s.file_id IN (" +
                            placeholders(batch.size()) + ") AND " + detail::declaration_sql() + "\n            ";
    for (const auto& row : db.fetchall(sql, grounding_params(batch, detail::declaration_params()))) {
      out.push_back(detail::scope_symbol(row));
    }
  }
  std::sort(out.begin(), out.end(), [](const ScopeSymbol& a, const ScopeSymbol& b) {
    return std::tie(a.path, a.start_line, a.id) < std::tie(b.path, b.start_line, b.id);
  });
  return out;
}

std::vector<InboundReference> inbound_references(Database& db, const std::vector<std::int64_t>& file_ids) {
  std::vector<InboundReference> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql =
        "SELECT sf.path, e.target_id, tf.path, ts.name, ts.kind, e.resolution, COUNT(*)\n"
        "FROM edges e\n"
        "JOIN symbols ts ON ts.id = e.target_id\n"
        "JOIN files tf ON tf.id = ts.file_id\n"
        "JOIN symbols ss ON ss.id = e.source_id\n"
        "JOIN files sf ON sf.id = ss.file_id\n"
        "WHERE ts.file_id IN (" +
        placeholders(batch.size()) + ") AND " + listed_sql("ts") +
        "\n"
        "GROUP BY sf.path, e.target_id, e.resolution";
    for (const auto& row : db.fetchall(sql, grounding_params(batch))) {
      auto resolution = grounding_text(row.at(5));
      if (resolution.empty()) resolution = models::EdgeResolution::legacy;
      out.push_back(InboundReference{grounding_text(row.at(0)), row.at(1).as_int(), grounding_text(row.at(2)),
                                     grounding_text(row.at(3)), grounding_text(row.at(4)), std::move(resolution),
                                     row.at(6).as_int()});
    }
  }
  return out;
}

std::vector<OutboundReference> outbound_references(Database& db, const std::vector<std::int64_t>& file_ids) {
  Params resolutions;
  for (const auto resolution : models::TRUSTED_RESOLUTIONS) resolutions.emplace_back(resolution);
  std::vector<OutboundReference> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql = "SELECT sf.path, " + detail::symbol_columns("ts", "tf") +
                            ", e.resolution, COUNT(*)\n"
                            "FROM edges e\n"
                            "JOIN symbols ss ON ss.id = e.source_id\n"
                            "JOIN files sf ON sf.id = ss.file_id\n"
                            "JOIN symbols ts ON ts.id = e.target_id\n"
                            "JOIN files tf ON tf.id = ts.file_id\n"
                            "WHERE ss.file_id IN (" +
                            placeholders(batch.size()) +
                            ") AND ts.file_id != ss.file_id\n"
                            "AND e.resolution IN (" +
                            placeholders(resolutions.size()) + ") AND " + listed_sql("ts") +
                            "\n"
                            "GROUP BY sf.path, e.target_id, e.resolution";
    constexpr std::size_t RESOLUTION_COLUMN = 1 + detail::SYMBOL_WIDTH;
    for (const auto& row : db.fetchall(sql, grounding_params(batch, resolutions))) {
      out.push_back(OutboundReference{grounding_text(row.at(0)), detail::scope_symbol(row, 1),
                                      grounding_text(row.at(RESOLUTION_COLUMN)),
                                      row.at(RESOLUTION_COLUMN + 1).as_int()});
    }
  }
  return out;
}

std::set<std::string> import_resolved_languages(Database& db, const std::vector<std::string>& languages) {
  std::set<std::string> out;
  for (const auto& language : unique_in_order(languages)) {
    const auto row = db.fetchone(
        "SELECT 1 FROM edges e\n"
        "JOIN symbols s ON s.id = e.source_id\n"
        "JOIN files f ON f.id = s.file_id\n"
        "WHERE e.resolution = 'import' AND f.language = ?\n"
        "LIMIT 1",
        {language});
    if (row) out.insert(language);
  }
  return out;
}

utils::OrderedMap<std::int64_t> declaration_counts(Database& db, const std::vector<std::string>& paths) {
  const auto asked = unique_in_order(paths);
  utils::OrderedMap<std::int64_t> out;
  for (const auto batch : chunked(asked, BATCH_VALUES)) {
    const std::string sql =
        "SELECT f.path, COUNT(*)\n"
        "FROM symbols s JOIN files f ON f.id = s.file_id\n"
        "WHERE f.path IN (" +
        placeholders(batch.size()) + ") AND " + detail::declaration_sql() +
        "\n"
        "GROUP BY f.path";
    for (const auto& row : db.fetchall(sql, grounding_params(batch, detail::declaration_params()))) {
      out.insert_or_assign(grounding_text(row.at(0)), row.at(1).as_int());
    }
  }
  return out;
}

std::vector<TestChunkMention> mentioning_test_chunks(Database& db, const std::vector<std::string>& needles) {
  std::vector<std::string> kept;
  for (auto& needle : unique_in_order(needles)) {
    if (kept.size() == BATCH_VALUES) break;
    if (utils::code_point_length(needle) >= MIN_NEEDLE_LENGTH) kept.push_back(std::move(needle));
  }
  const bool has_chunks =
      db.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").has_value();
  if (kept.empty() || !has_chunks) return {};
  std::string hits;
  Params params;
  params.reserve(kept.size() + 1);
  for (const auto& needle : kept) {
    if (!hits.empty()) hits += " UNION ";
    hits += "SELECT rowid FROM code_chunks WHERE text LIKE ?";
    params.emplace_back("%" + needle + "%");
  }
  params.emplace_back(MENTION_ROWS);
  // Ordered by chunk before the limit: which rows the limit keeps is then the index's, the
  // same every call, not the plan's.
  const std::string sql = "WITH hit(id) AS (" + hits +
                          ")\n"
                          "SELECT f.path, coalesce(c.exact, c.text)\n"
                          "FROM hit\n"
                          "JOIN code_chunks c ON c.rowid = hit.id\n"
                          "JOIN files f ON f.id = hit.id / " +
                          std::to_string(CODE_CHUNK_STRIDE) +
                          "\n"
                          "WHERE f.is_test = 1\n"
                          "ORDER BY hit.id\n"
                          "LIMIT ?";
  std::vector<TestChunkMention> out;
  for (const auto& row : db.fetchall(sql, params)) {
    out.push_back(TestChunkMention{grounding_text(row.at(0)), grounding_text(row.at(1))});
  }
  return out;
}

}  // namespace vantel_zorvane::storage
