// What crosses the wire to the decisions endpoint and the values the client derives from
// one request before it is sent: the request body, the reading of a reply body into a
// DecisionResult, the cache key (a content hash of the request), the feature a question
// version books its spend under, the request's size in bytes (by which its cost is
// bounded before the reply), the UTC day the daily cap counts, and the lenient readers of
// a number in a reply or a cached row.
//
// Pure functions over JSON values (utc_today reads the clock); any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantel_zorvane/decision/decision_questions.h"

namespace vantel_zorvane::decision {

// The "v" member of every cache key: changing it makes every cached answer a miss.
inline constexpr const char* CACHE_SCHEMA_VERSION = "1";
// The length, in characters, of the excerpt of an endpoint's error message that a
// DecisionError carries.
inline constexpr std::size_t API_ERROR_CHARS = 500;

// {"model": model, "state": state, "questions": questions}, in that order.
Json request_body(const std::string& model, const Json& state, const Json& questions);

// The SHA-256 (64 lower-case hex digits) of the canonical JSON text of {"v", "qv": the
// question version, "model": the configured model name, "state", "questions"}: keys
// sorted at every depth, no white space, non-ASCII as itself. The order of the members of
// any object does not change the key.
std::string cache_key(const std::string& model, const Json& state, const Json& questions,
                      const std::string& question_version);
// The canonical text that cache_key hashes.
std::string cache_key_text(const std::string& model, const Json& state, const Json& questions,
                           const std::string& question_version);

// The family of a question version ("rerank-1" -> "rerank"): the part before its last
// "-" when that part is not empty and the part after it is digits, else the whole
// version.
std::string feature_of(const std::string& question_version);

// The earlier versions of a question version whose cached answers still answer it, newest
// first (a version renamed without a change to its question), and the features their spend
// was booked under, each with the feature it now counts as.
std::vector<std::string> former_question_versions(const std::string& question_version);
struct RenamedFeature {
  std::string former;
  std::string current;

  bool operator==(const RenamedFeature&) const = default;
};
const std::vector<RenamedFeature>& RENAMED_FEATURES();

// The UTF-8 byte length of {"state": state, "questions": questions} written with ", " and
// ": ", members in their own order, non-ASCII as itself.
std::size_t request_size(const Json& state, const Json& questions);

// Today's date in UTC, "YYYY-MM-DD"; utc_day gives it for any moment.
std::string utc_today();
std::string utc_day(std::chrono::system_clock::time_point moment);

// A whole number read leniently: an integer itself, a float truncated toward zero (held
// within the 64-bit range), true and false 1 and 0, a text of an optionally signed decimal
// integer with white space around it; anything else (none, null, an array, an object,
// "12.5", NaN, an infinity) gives `fallback`.
std::int64_t as_int(const Json* value, std::int64_t fallback = 0);
// A double read leniently: a number, true and false as 1.0 and 0.0, a text that reads as
// a floating-point number ("nan", "inf" and "infinity" in any case, signed, included);
// anything else gives `fallback`.
double as_float(const Json* value, double fallback);

// The configuration's default of decision_model.price_usd_per_million_input_tokens.
double default_price_usd_per_million_input_tokens();

// A decoded reply body as a DecisionResult (cached false, key empty). A reply without a
// usable cost ("cost" absent, not a number, negative or not finite) is priced by its input
// tokens alone at `price_usd_per_million_input_tokens`. Throws DecisionError "decision
// response is not a JSON object", "decision API error: <the endpoint's message, cleaned of
// `secrets`, cut to API_ERROR_CHARS>" (an "error" without "answers") or "decision response
// has no answers". The answers are not checked here.
DecisionResult parse_decision_response(const Json& payload, const std::string& fallback_model,
                                       double price_usd_per_million_input_tokens,
                                       const std::vector<std::string>& secrets = {});
DecisionResult parse_decision_response(const Json& payload, const std::string& fallback_model);

// Whether a reply body reports a usable cost: a finite, non-negative "usage"."cost".
bool reply_has_cost(const Json& payload);

}  // namespace vantel_zorvane::decision
