#include "vantel_zorvane/storage/decisions/decision_store.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantel_zorvane/storage/database/decision_tables.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::storage {

namespace {

// The errors of a use mark that wait for the next replay: the file busy, locked,
// read-only or failing on disk. A statement the engine refuses is no such error.
bool decision_store_mark_may_wait(const OperationalError& error) {
  switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

bool decision_store_is_int(const Value& value) { return std::holds_alternative<std::int64_t>(value.variant()); }
bool decision_store_is_number(const Value& value) {
  return decision_store_is_int(value) || std::holds_alternative<double>(value.variant());
}

}  // namespace

std::string decision_answers_text(const nlohmann::ordered_json& answers) {
  utils::JsonDumpOptions options;
  options.ensure_ascii = false;
  return utils::json_dumps(answers, options);
}

std::optional<CachedDecision> DecisionStore::get_decision(std::string_view key) {
  const auto row = db_.fetchone(
      "SELECT model, answers, input_tokens, output_tokens, cost, coalesce(used_at, created_at) < datetime('now', '-" +
          std::string(USE_MARK_INTERVAL) + "') FROM decision_cache WHERE key = ?",
      {key});
  if (!row) return std::nullopt;
  if (!(*row)[5].is_null() && (*row)[5].as_int() != 0) {
    try {
      // Never waits for another writer: the mark waits for the next replay instead.
      db_.execute_if_free("UPDATE decision_cache SET used_at = datetime('now') WHERE key = ?", {key});
    } catch (const OperationalError& error) {
      if (!decision_store_mark_may_wait(error)) throw;
    }
  }
  auto answers = nlohmann::ordered_json::parse((*row)[1].as_text(), nullptr, false);
  if (answers.is_discarded()) return std::nullopt;
  // A count that is no number (written by hand) is no evidence either.
  if (!decision_store_is_int((*row)[2]) || !decision_store_is_int((*row)[3]) || !decision_store_is_number((*row)[4])) {
    return std::nullopt;
  }
  return CachedDecision{(*row)[0].as_text(), std::move(answers), (*row)[2].as_int(), (*row)[3].as_int(),
                        (*row)[4].as_double()};
}

void DecisionStore::record_decision(const PaidAnswer& paid) {
  const std::int64_t outcome = paid.unanswered ? SPEND_UNANSWERED : paid.valid ? SPEND_VALID : SPEND_INVALID;
  // Written before the transaction: answers that JSON cannot hold leave no row at all.
  const std::string answers = paid.valid ? decision_answers_text(paid.answers) : std::string();
  db_.transaction([&](Cursor& cursor) {
    cursor.execute(
        "INSERT INTO decision_spend (feature, key, model, input_tokens, output_tokens, cost, valid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {paid.feature, paid.key, paid.model, paid.input_tokens, paid.output_tokens, paid.cost, outcome});
    if (paid.valid) {
      cursor.execute(
          "INSERT OR REPLACE INTO decision_cache (key, model, answers, input_tokens, output_tokens, cost, feature) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          {paid.key, paid.model, answers, paid.input_tokens, paid.output_tokens, paid.cost, paid.feature});
    }
    return 0;
  });
}

std::int64_t DecisionStore::prune_decisions(std::int64_t older_than_days) {
  if (older_than_days < 0) return 0;
  const auto removed = db_.execute("DELETE FROM decision_cache WHERE created_at < datetime('now', ?)",
                                   {"-" + std::to_string(older_than_days) + " days"})
                           .rowcount();
  return removed < 0 ? 0 : removed;
}

double DecisionStore::decision_cost_since(std::string_view since) {
  const auto row = db_.fetchone("SELECT COALESCE(SUM(cost), 0) FROM decision_spend WHERE paid_at >= ?", {since});
  if (!row || row->empty() || (*row)[0].is_null()) return 0.0;
  return (*row)[0].as_double();
}

nlohmann::ordered_json DecisionStore::decision_spend_by_feature(
    std::string_view since, const std::vector<std::pair<std::string, std::string>>& renamed) {
  std::string name = "feature";
  Params parameters;
  if (!renamed.empty()) {
    name = "CASE feature";
    for (const auto& [former, current] : renamed) {
      name += " WHEN ? THEN ?";
      parameters.emplace_back(former);
      parameters.emplace_back(current);
    }
    name += " ELSE feature END";
  }
  for (Value value : Params{since, since, SPEND_INVALID, SPEND_INVALID, since, SPEND_UNANSWERED, SPEND_UNANSWERED,
                            since}) {
    parameters.push_back(std::move(value));
  }
  const auto rows = db_.fetchall(
      "SELECT " + name + " AS named, SUM(paid_at >= ?), COUNT(*), SUM(paid_at >= ? AND valid = ?), SUM(valid = ?), "
      "SUM(paid_at >= ? AND valid = ?), SUM(valid = ?), SUM(CASE WHEN paid_at >= ? THEN cost ELSE 0 END), SUM(cost) "
      "FROM decision_spend GROUP BY named ORDER BY named",
      parameters);
  auto out = nlohmann::ordered_json::object();
  for (const auto& row : rows) {
    const auto pair = [&](std::size_t today, std::size_t total) {
      return nlohmann::ordered_json{{"today", row[today].as_int()}, {"total", row[total].as_int()}};
    };
    nlohmann::ordered_json entry;
    entry["calls"] = pair(1, 2);
    entry["invalid"] = pair(3, 4);
    entry["unanswered"] = pair(5, 6);
    entry["cost_usd"] = nlohmann::ordered_json{{"today", utils::round_decimals(row[7].as_double(), 6)},
                                               {"total", utils::round_decimals(row[8].as_double(), 6)}};
    out[row[0].as_text()] = std::move(entry);
  }
  return out;
}

}  // namespace vantel_zorvane::storage
