/*
 * Builds what the decision client sends and looks up by, and reads what comes back. One side makes
 * the request body, its size, the cache key and the feature names that follow from a question
 * version; the other turns a reply into a DecisionResult with the lenient number readers as_int
 * and as_float. The functions keep no state but two tables or values computed at first use.
 * parse_decision_response and reply_has_cost judge a reported cost by the same test and have to
 * change together.
 */
#include "vantel_zorvane/decision/decision_messages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/excerpt.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::decision {

namespace {

constexpr std::int64_t MESSAGES_INT_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MESSAGES_INT_MIN = std::numeric_limits<std::int64_t>::min();

// A double truncated toward zero, held within the 64-bit range.
std::int64_t messages_truncated(double value) {
  // Needs a value that is not NaN: NaN would fail both comparisons and reach the cast, which is
  // undefined for it. as_int tests for finite numbers first. 1.9 gives 1 and -1.9 gives -1.
  const double whole = std::trunc(value);
  // 2^63 is exact as a double; every double below it converts without overflow.
  if (whole >= 9223372036854775808.0) return MESSAGES_INT_MAX;
  if (whole <= -9223372036854775808.0) return MESSAGES_INT_MIN;
  return static_cast<std::int64_t>(whole);
}

// str() of a value that is not a text: None, True, a number's decimal form, a list or a
// mapping as its literal.
std::string messages_text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return utils::py_literal(value);
}

bool messages_digits(std::string_view text) {
  // Callers rely on empty text being false: it is what rejects a lone sign in as_int, an exponent
  // without digits in messages_decimal and a trailing dash in feature_of.
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `body` (no sign, no white space) is a decimal floating-point literal: digits
// with at most one point and at least one digit, then an optional exponent.
bool messages_decimal(std::string_view body) {
  std::size_t at = 0;
  std::size_t digits = 0;
  while (at < body.size() && std::isdigit(static_cast<unsigned char>(body[at]))) ++at, ++digits;
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && std::isdigit(static_cast<unsigned char>(body[at]))) ++at, ++digits;
  }
  // "5." and ".5" pass this test and "." does not. Further on "1e-3" passes, while "1e+" and
  // "0x10" fail, so strtod is not handed a hexadecimal form it would accept.
  if (digits == 0) return false;
  if (at == body.size()) return true;
  if (body[at] != 'e' && body[at] != 'E') return false;
  ++at;
  if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
  return messages_digits(body.substr(at));
}

std::string messages_lower(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char is needed because std::tolower is undefined for a negative char,
  // which a byte of a non-ASCII letter may be.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

}  // namespace

Json request_body(const std::string& model, const Json& state, const Json& questions) {
  return Json{{"model", model}, {"state", state}, {"questions", questions}};
}

std::string cache_key_text(const std::string& model, const Json& state, const Json& questions,
                           const std::string& question_version) {
  const Json key{{"v", CACHE_SCHEMA_VERSION},
                 {"qv", question_version},
                 {"model", model},
                 {"state", state},
                 {"questions", questions}};
  // Sorted keys make the member order of the input irrelevant, while the order inside arrays still
  // counts. A change to these options or to the members above changes the keys, and answers stored
  // under the old ones are no longer found.
  return utils::json_dumps(key,
                           {.separators = {{",", ":"}}, .ensure_ascii = false, .sort_keys = true, .allow_nan = true});
}

std::string cache_key(const std::string& model, const Json& state, const Json& questions,
                      const std::string& question_version) {
  // The hash keeps the key at 64 characters, however large the state is.
  return utils::sha256_hex(cache_key_text(model, state, questions, question_version));
}

namespace {

// The semantic search's rerank asked the same question under its earlier name.
struct FormerVersion {
  const char* current;
  const char* former;
};
// A row serves two purposes: former_question_versions matches its exact version, and
// RENAMED_FEATURES takes the feature names from it. Removing a row drops both links.
constexpr FormerVersion FORMER_VERSIONS[] = {{"semantic_rerank-3", "kovrand-3"}};

}  // namespace

std::vector<std::string> former_question_versions(const std::string& question_version) {
  std::vector<std::string> versions;
  for (const FormerVersion& version : FORMER_VERSIONS) {
    // The whole version has to match: "semantic_rerank-3" gives "kovrand-3", but
    // "semantic_rerank-4" gives an empty list.
    if (question_version == version.current) versions.emplace_back(version.former);
  }
  return versions;
}

const std::vector<RenamedFeature>& RENAMED_FEATURES() {
  static const std::vector<RenamedFeature> renamed = [] {
    std::vector<RenamedFeature> all;
    for (const FormerVersion& version : FORMER_VERSIONS) {
      // The former name goes first, the reverse of the row's order: the row above becomes
      // "kovrand", "semantic_rerank".
      all.push_back({feature_of(version.former), feature_of(version.current)});
    }
    return all;
  }();
  return renamed;
}

std::string feature_of(const std::string& question_version) {
  const std::size_t dash = question_version.rfind('-');
  // Only a numeric ending after the last dash is cut: "semantic_rerank-3" gives "semantic_rerank",
  // while "rerank-v2" stays whole. A dash at the start is left alone, so "-3" does not become an
  // empty feature.
  if (dash == std::string::npos || dash == 0) return question_version;
  if (!messages_digits(std::string_view(question_version).substr(dash + 1))) return question_version;
  return question_version.substr(0, dash);
}

std::size_t request_size(const Json& state, const Json& questions) {
  const Json sized{{"state", state}, {"questions", questions}};
  // Counts UTF-8 bytes, not characters: with ensure_ascii off an "é" counts 2 rather than the 6 of
  // its escape. The model's name is not included.
  return utils::json_dumps(sized, {.ensure_ascii = false, .allow_nan = true}).size();
}

std::string utc_day(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm parts{};
  // gmtime_r fills a local record, where gmtime would share one between threads. The fixed widths
  // below make the days sort as text in date order.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04d}-{:02d}-{:02d}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

std::string utc_today() { return utc_day(std::chrono::system_clock::now()); }

std::int64_t as_int(const Json* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // Unsigned first: nlohmann counts an unsigned number as an integer too.
  if (value->is_number_unsigned()) {
    const std::uint64_t whole = value->get<std::uint64_t>();
    // Held at the maximum, since a plain cast of a larger number would come out negative.
    return whole > static_cast<std::uint64_t>(MESSAGES_INT_MAX) ? MESSAGES_INT_MAX : static_cast<std::int64_t>(whole);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double number = value->get<double>();
    return std::isfinite(number) ? messages_truncated(number) : fallback;
  }
  if (!value->is_string()) return fallback;
  const std::string text = utils::strip(value->get_ref<const std::string&>());
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  // Text has to be a whole number: " +42 " gives 42, but "12.5" gives the fallback, although the
  // JSON number 12.5 gives 12.
  if (!messages_digits(body)) return fallback;
  // Accumulated toward the sign, held within the 64-bit range.
  std::int64_t whole = 0;
  for (const char c : body) {
    const int digit = c - '0';
    if (negative) {
      // Building the number below zero lets the minimum be reached, whose positive counterpart
      // does not fit. The test comes before the multiplication, as signed overflow is undefined.
      // For a last digit 8 the limit is -922337203685477580, which just fits; for 9 it is one
      // nearer to zero, and the minimum is returned.
      if (whole < (MESSAGES_INT_MIN + digit) / 10) return MESSAGES_INT_MIN;
      whole = whole * 10 - digit;
    } else {
      if (whole > (MESSAGES_INT_MAX - digit) / 10) return MESSAGES_INT_MAX;
      whole = whole * 10 + digit;
    }
  }
  return whole;
}

// May return an infinity or NaN, from the words or from a literal out of range, so a caller that
// needs a finite number has to test for it.
double as_float(const Json* value, double fallback) {
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return fallback;
  const std::string text = utils::strip(value->get_ref<const std::string&>());
  std::string_view body = text;
  const bool negative = !body.empty() && body.front() == '-';
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) body.remove_prefix(1);
  const std::string word = messages_lower(body);
  if (word == "inf" || word == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (!messages_decimal(body)) return fallback;
  // The literal is checked above, so strtod reads all of it; beyond the range of a double
  // it gives an infinity, as Python's float() does.
  const std::string literal(body);
  const double magnitude = std::strtod(literal.c_str(), nullptr);
  // The sign was taken off before the literal was checked and is put back here.
  return negative ? -magnitude : magnitude;
}

double default_price_usd_per_million_input_tokens() {
  // This is the price of the default configuration, not of a client's settings; a caller with its
  // own price has to use the overload that takes one.
  static const double price =
      config::default_config().get("decision_model", "price_usd_per_million_input_tokens").get<double>();
  return price;
}

DecisionResult parse_decision_response(const Json& payload, const std::string& fallback_model) {
  return parse_decision_response(payload, fallback_model, default_price_usd_per_million_input_tokens());
}

DecisionResult parse_decision_response(const Json& payload, const std::string& fallback_model,
                                       double price_usd_per_million_input_tokens,
                                       const std::vector<std::string>& secrets) {
  if (!payload.is_object()) throw DecisionError("decision response is not a JSON object");
  const auto answers = payload.find("answers");
  const auto error = payload.find("error");
  // An error next to answers is ignored and the answers count. An error object without a message
  // is reported as "None".
  if (error != payload.end() && answers == payload.end()) {
    std::string message = "None";
    if (error->is_object()) {
      const auto text = error->find("message");
      if (text != error->end()) message = messages_text_of(*text);
    } else {
      message = messages_text_of(*error);
    }
    // The message is the endpoint's own text, so it goes through excerpt with the secrets and a
    // length limit before it becomes part of an error.
    throw DecisionError("decision API error: " + utils::excerpt(message, secrets, API_ERROR_CHARS));
  }
  if (answers == payload.end() || !answers->is_object()) throw DecisionError("decision response has no answers");

  const auto usage_member = payload.find("usage");
  const Json no_usage = Json::object();
  // Missing or malformed usage reads as an empty object: both token counts become 0 and the cost
  // is estimated. no_usage is a named object because this reference has to stay valid for the
  // lambda.
  const Json& usage = usage_member != payload.end() && usage_member->is_object() ? *usage_member : no_usage;
  const auto usage_value = [&usage](const char* key) -> const Json* {
    const auto found = usage.find(key);
    return found == usage.end() ? nullptr : &*found;
  };

  DecisionResult result;
  result.answers = *answers;
  // A negative count becomes 0, which also keeps the estimated cost below from falling under zero
  // for a price that is not negative.
  result.input_tokens = std::max<std::int64_t>(0, as_int(usage_value("input_tokens")));
  result.output_tokens = std::max<std::int64_t>(0, as_int(usage_value("output_tokens")));
  double cost = as_float(usage_value("cost"), std::numeric_limits<double>::quiet_NaN());
  if (!std::isfinite(cost) || cost < 0.0) {
    // Only input tokens enter the estimate: 250000 tokens at a price of 2 give 0.25 * 2 = 0.5 USD.
    // At price 0 it is 0, which only reply_has_cost can tell from a reported 0.
    cost = static_cast<double>(result.input_tokens) / 1000000.0 * price_usd_per_million_input_tokens;
  }
  result.cost = cost;

  const auto model = payload.find("model");
  // Null, false, 0, empty text and an empty array or object all count as no name, and the fallback
  // model stands in.
  const bool named = model != payload.end() && !model->is_null() && !(model->is_boolean() && !model->get<bool>()) &&
                     !(model->is_number() && model->get<double>() == 0.0) &&
                     !(model->is_string() && model->get_ref<const std::string&>().empty()) &&
                     !((model->is_array() || model->is_object()) && model->empty());
  result.model = named ? messages_text_of(*model) : fallback_model;
  return result;
}

bool reply_has_cost(const Json& payload) {
  if (!payload.is_object()) return false;
  const auto usage = payload.find("usage");
  if (usage == payload.end() || !usage->is_object()) return false;
  const auto cost_member = usage->find("cost");
  if (cost_member == usage->end()) return false;
  // NaN as the fallback makes an unreadable cost fail the test below. A reported 0 passes, and so
  // does the text "0.002"; a negative cost does not.
  const double cost = as_float(&*cost_member, std::numeric_limits<double>::quiet_NaN());
  return std::isfinite(cost) && cost >= 0.0;
}

}  // namespace vantel_zorvane::decision
