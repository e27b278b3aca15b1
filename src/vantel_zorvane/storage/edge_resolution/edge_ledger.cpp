// The decision ledger half of EdgeQueries (declared in edge_queries.h) and its records.
#include "vantel_zorvane/storage/edge_resolution/edge_ledger.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/decisions/decision_store.h"
#include "vantel_zorvane/storage/edge_resolution/edge_queries.h"
#include "vantel_zorvane/utils/decimal_round.h"

namespace vantel_zorvane::storage {

namespace {

std::string joined_counts(std::string_view before, std::string_view after, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < PASS_COUNTS.size(); ++i) {
    if (i) out += separator;
    out += std::string(before) + std::string(PASS_COUNTS[i]) + std::string(after);
  }
  return out;
}

nlohmann::ordered_json json_of(const Value& value) {
  const auto& v = value.variant();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<Blob>(&v)) return b->bytes;
  return nullptr;
}

double number_of(const nlohmann::ordered_json& row, std::string_view key) {
  const auto found = row.find(std::string(key));
  if (found == row.end()) throw std::invalid_argument("pass_summary: the row has no " + std::string(key));
  if (found->is_number()) return found->get<double>();
  // A count column of text affinity keeps a number as its text.
  if (found->is_string()) {
    const auto& text = found->get_ref<const std::string&>();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size()) return value;
  }
  throw std::invalid_argument("pass_summary: " + std::string(key) + " is no number: " + found->dump());
}

}  // namespace

Params decision_params(const EdgeDecision& d) {
  return {d.pass_id,     d.action,    d.reason,           d.edge_id,      d.edge_kind,  d.resolution, d.name,
          d.source_path, d.source_fqn, d.source_line,     d.guess_path,   d.guess_fqn,  d.target_path, d.target_fqn,
          d.confidence,  d.cache_key, d.question_version, d.model,        d.cost,       d.cached};
}

nlohmann::ordered_json pass_summary(const nlohmann::ordered_json& row) {
  const auto at = row.find("ended_at");
  if (at == row.end()) throw std::invalid_argument("pass_summary: the row has no ended_at");
  nlohmann::ordered_json out;
  out["at"] = *at;
  out["groups"] = static_cast<std::int64_t>(number_of(row, "groups"));
  for (const auto name : PASS_OUTCOMES) out[std::string(name)] = static_cast<std::int64_t>(number_of(row, name));
  out["stopped"] = number_of(row, "stopped") != 0;
  out["calls"] = static_cast<std::int64_t>(number_of(row, "calls"));
  out["cache_hits"] = static_cast<std::int64_t>(number_of(row, "cache_hits"));
  out["cost_usd"] = utils::round_decimals(number_of(row, "cost"), 6);
  return out;
}

void EdgeQueries::record_edge_decisions(const std::vector<EdgeDecision>& decisions) {
  if (decisions.empty()) return;
  std::vector<Params> rows;
  rows.reserve(decisions.size());
  for (const auto& decision : decisions) rows.push_back(decision_params(decision));
  db_.executemany("INSERT INTO edge_decisions (" + std::string(DECISION_COLUMNS) + ") VALUES (" +
                      placeholders(rows.front().size()) + ")",
                  rows);
}

bool EdgeQueries::deletion_was_restored(std::string_view source_fqn, std::string_view name, std::string_view kind,
                                        const std::optional<std::string>& cache_key) {
  if (!cache_key || cache_key->empty()) return false;
  return db_
      .fetchone(
          "SELECT 1 FROM edge_decisions WHERE source_fqn = ? AND name = ? AND edge_kind = ? AND cache_key = ? "
          "AND action = 'delete' AND restored_at IS NOT NULL LIMIT 1",
          {source_fqn, name, kind, *cache_key})
      .has_value();
}

std::string EdgeQueries::restore_edge(std::int64_t decision_id) {
  const auto outcome = db_.transaction([&](Cursor& cursor) -> std::string_view {
    const auto row = cursor
                         .execute("SELECT action, source_path, source_fqn, guess_path, guess_fqn, edge_kind, "
                                  "resolution FROM edge_decisions WHERE id = ?",
                                  {decision_id})
                         .fetchone();
    if (!row) return RestoreOutcome::not_found;
    if ((*row)[0].as_text() != "delete") return RestoreOutcome::not_a_deletion;
    const auto source_id = symbol_id_at((*row)[1].as_text(), (*row)[2].as_text());
    if (!source_id) return RestoreOutcome::source_gone;
    const auto guess_path = (*row)[3].as_optional_text();
    std::optional<std::int64_t> target_id;
    if (guess_path && !guess_path->empty()) target_id = symbol_id_at(*guess_path, (*row)[4].as_text());
    if (!target_id) return RestoreOutcome::target_gone;
    // A symbol can hold the guessed fqn at the source's own path and fqn only if they
    // are one symbol; such an edge would point at its source.
    if (*target_id == *source_id) return RestoreOutcome::target_gone;
    const auto kind = (*row)[5];
    const bool present =
        cursor.execute("SELECT 1 FROM edges WHERE source_id = ? AND target_id = ? AND kind = ?", {*source_id, *target_id, kind})
            .fetchone()
            .has_value();
    if (!present) {
      cursor.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
                     {*source_id, *target_id, kind, (*row)[6]});
    }
    cursor.execute("UPDATE edge_decisions SET restored_at = datetime('now') WHERE id = ?", {decision_id});
    return present ? RestoreOutcome::exists : RestoreOutcome::restored;
  });
  if (outcome == RestoreOutcome::restored) changed();
  return std::string(outcome);
}

std::int64_t EdgeQueries::start_decision_pass() {
  return db_.execute("INSERT INTO decision_passes DEFAULT VALUES").lastrowid();
}

void EdgeQueries::end_decision_pass(std::int64_t pass_id, const nlohmann::ordered_json& counts) {
  Params params;
  for (const auto name : PASS_COUNTS) {
    const auto found = counts.is_object() ? counts.find(std::string(name)) : counts.end();
    if (found == counts.end() || found->is_null()) {
      params.emplace_back(0);
    } else if (found->is_number_integer() || found->is_boolean()) {
      params.emplace_back(static_cast<long long>(found->is_boolean() ? found->get<bool>() : found->get<std::int64_t>()));
    } else if (found->is_number()) {
      params.emplace_back(found->get<double>());
    } else {
      throw std::invalid_argument("end_decision_pass: " + std::string(name) + " is no number: " + found->dump());
    }
  }
  params.emplace_back(pass_id);
  db_.execute("UPDATE decision_passes SET ended_at = datetime('now'), " + joined_counts("", " = ?", ", ") +
                  " WHERE id = ?",
              params);
}

std::int64_t EdgeQueries::prune_decision_ledger(std::int64_t older_than_days) {
  const std::string modifier = "-" + std::to_string(older_than_days) + " days";
  const auto removed = db_.transaction([&](Cursor& cursor) {
    const auto count = cursor
                           .execute("DELETE FROM edge_decisions\n"
                                    "WHERE decided_at < datetime('now', ?) AND restored_at IS NULL\n"
                                    "AND EXISTS (\n"
                                    "SELECT 1 FROM edge_decisions AS newer\n"
                                    "WHERE newer.source_fqn = edge_decisions.source_fqn\n"
                                    "AND newer.name = edge_decisions.name\n"
                                    "AND newer.edge_kind = edge_decisions.edge_kind\n"
                                    "AND newer.id > edge_decisions.id\n"
                                    ")",
                                    {modifier})
                           .rowcount();
    cursor.execute(
        "DELETE FROM decision_passes WHERE started_at < datetime('now', ?) AND id < (SELECT MAX(id) FROM decision_passes)",
        {modifier});
    return count;
  });
  return removed < 0 ? 0 : removed;
}

nlohmann::ordered_json EdgeQueries::decision_ledger(std::string_view since) {
  const auto spend = db_.fetchone(
      "SELECT COALESCE(SUM(valid != ?), 0), COALESCE(SUM(cost), 0), COALESCE(SUM(paid_at >= ? AND valid != ?), 0), "
      "COALESCE(SUM(CASE WHEN paid_at >= ? THEN cost ELSE 0 END), 0) FROM decision_spend",
      {SPEND_UNANSWERED, since, SPEND_UNANSWERED, since});
  const auto passes = db_.fetchone("SELECT COUNT(*), " + joined_counts("COALESCE(SUM(", "), 0)", ", ") +
                                       " FROM decision_passes WHERE started_at >= ? AND ended_at IS NOT NULL",
                                   {since});
  const auto model =
      db_.fetchone("SELECT model FROM decision_spend WHERE valid != ? ORDER BY id DESC LIMIT 1", {SPEND_UNANSWERED});
  const auto last = db_.fetchone("SELECT started_at, ended_at, " + joined_counts("", "", ", ") +
                                 " FROM decision_passes WHERE ended_at IS NOT NULL ORDER BY id DESC LIMIT 1");
  nlohmann::ordered_json out;
  nlohmann::ordered_json answers;
  answers["total"] = (*spend)[0].as_int();
  answers["cost_total"] = (*spend)[1].as_double();
  answers["since"] = (*spend)[2].as_int();
  answers["cost_since"] = (*spend)[3].as_double();
  out["answers"] = answers;
  out["model"] = model ? json_of((*model)[0]) : nlohmann::ordered_json(nullptr);
  if (last) {
    nlohmann::ordered_json pass;
    pass["started_at"] = json_of((*last)[0]);
    pass["ended_at"] = json_of((*last)[1]);
    for (std::size_t i = 0; i < PASS_COUNTS.size(); ++i) pass[std::string(PASS_COUNTS[i])] = json_of((*last)[i + 2]);
    out["last_pass"] = pass;
  } else {
    out["last_pass"] = nullptr;
  }
  nlohmann::ordered_json since_passes;
  since_passes["passes"] = (*passes)[0].as_int();
  for (std::size_t i = 0; i < PASS_COUNTS.size(); ++i) {
    since_passes[std::string(PASS_COUNTS[i])] = json_of((*passes)[i + 1]);
  }
  out["passes_since"] = since_passes;
  return out;
}

}  // namespace vantel_zorvane::storage
