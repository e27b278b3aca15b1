// The decision model's store in the index: its answer cache (decision_cache) and its
// append-only spend ledger (decision_spend), see decision_tables.h. The client reads and
// writes them through these operations; the status answer reads the spend by feature.
//
// No state and no lock of its own: each operation is one call on the Database, or one
// transaction. Any thread; every operation blocks on the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The `valid` of a ledger row: a paid reply whose answers did not hold, one whose answers
// held, a request sent (and perhaps billed) whose reply was never read.
inline constexpr std::int64_t SPEND_INVALID = 0;
inline constexpr std::int64_t SPEND_VALID = 1;
inline constexpr std::int64_t SPEND_UNANSWERED = 2;

// One paid reply, or one request never read, as the ledger and the cache hold it.
struct PaidAnswer {
  std::string key;      // the cache key of the request
  std::string feature;  // the family of the question version
  std::string model;    // the model that answered, or that was asked
  nlohmann::ordered_json answers = nlohmann::ordered_json::object();  // as the endpoint gave them
  std::int64_t input_tokens = 0;   // billed, or the client's estimate for a request never read
  std::int64_t output_tokens = 0;
  double cost = 0;  // USD, billed or estimated
  bool valid = false;       // every answer held for its question
  bool unanswered = false;  // sent and never read
};

// A cached answer set as the store gives it back.
struct CachedDecision {
  std::string model;
  nlohmann::ordered_json answers;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost = 0;
  bool operator==(const CachedDecision&) const = default;
};

class DecisionStore {
 public:
  explicit DecisionStore(Database& db) : db_(db) {}

  // The answers cached under `key`, or none (also for answers whose text does not parse,
  // or whose counts are no numbers; such a row stays). A hit whose last use mark (or
  // caching) is more than USE_MARK_INTERVAL old is marked used now; when the database is
  // busy, locked, read-only or failing on disk the mark is skipped and the hit served.
  // Throws any other DatabaseError.
  std::optional<CachedDecision> get_decision(std::string_view key);
  // Appends the ledger row of `paid` (valid, invalid or unanswered) and, when its answers
  // held, caches them under its key in place of any earlier row; both or neither. Throws
  // DatabaseError, and std::invalid_argument for answers JSON cannot hold.
  void record_decision(const PaidAnswer& paid);
  // Removes the answers cached more than `older_than_days` days ago (0: before the
  // current second; less than 0: none) and gives their number. The ledger is untouched.
  std::int64_t prune_decisions(std::int64_t older_than_days);
  // The USD of every ledger row paid at or after `since` (UTC "YYYY-MM-DD" or
  // "YYYY-MM-DD HH:MM:SS", compared as text).
  double decision_cost_since(std::string_view since);
  // Per feature, in byte order of its name: "calls", "invalid", "unanswered" and
  // "cost_usd", each as {"today": at or after `since`, "total": all}; USD rounded to 6
  // decimal places. An empty ledger gives an empty object. Rows booked under a feature's
  // earlier name (`renamed`: earlier, current) count under its current one; the rows keep it.
  nlohmann::ordered_json decision_spend_by_feature(
      std::string_view since, const std::vector<std::pair<std::string, std::string>>& renamed = {});

 private:
  Database& db_;
};

// The JSON text the cache stores: ", " and ": " between items, non-ASCII as itself.
std::string decision_answers_text(const nlohmann::ordered_json& answers);

}  // namespace vantel_zorvane::storage
