// The request body, the reading of a reply body, the cache key and size of a request,
// the feature of a question version, the UTC day and the lenient number readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vantel_zorvane/decision/decision_messages.h"

namespace vantel_zorvane::decision {
namespace {

// The value with the marker texts of the golden table turned back into NaN and infinities.
Json messages_unmarked(Json value) {
  // The tree is walked with a list of pointers in place of recursion. The pointers stay valid
  // because only string leaves are overwritten and no array or object changes its size during the
  // walk.
  std::vector<Json*> pending = {&value};
  while (!pending.empty()) {
    Json* at = pending.back();
    pending.pop_back();
    // JSON text cannot hold NaN or infinities, so the table writes them as marker strings. A
    // replaced leaf is a number and matches none of the markers tested after it.
    if (*at == "@nan") *at = std::numeric_limits<double>::quiet_NaN();
    if (*at == "@inf") *at = std::numeric_limits<double>::infinity();
    if (*at == "@-inf") *at = -std::numeric_limits<double>::infinity();
    // Only arrays and objects have children to visit. Member names are not looked at, so a marker
    // used as a name stays as it is.
    if (at->is_structured()) {
      for (auto& item : *at) pending.push_back(&item);
    }
  }
  return value;
}

// Reads the table from the test data directory set at build time. If the file cannot be opened the
// text is empty and the parser throws, so a missing table fails the test.
Json messages_golden_cases() {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/decision_key_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str())["cases"];
}

TEST(DecisionMessagesTest, CacheKeysAndRequestSizesMatchTheReferenceTable) {
  const Json cases = messages_golden_cases();
  // Guards the loop below, which would pass without checking anything if the table were empty.
  ASSERT_GE(cases.size(), 9U);
  for (const Json& entry : cases) {
    const std::string model = entry["model"];
    const std::string version = entry["question_version"];
    SCOPED_TRACE(entry["key_text"].get<std::string>());
    // Only the state and the questions can carry markers; the other columns are used just as they
    // stand.
    const Json state = messages_unmarked(entry["state"]);
    const Json questions = messages_unmarked(entry["questions"]);
    // The text is compared as well as the key, because a differing key alone would not show which
    // part of the content was written differently.
    EXPECT_EQ(cache_key_text(model, state, questions, version), entry["key_text"].get<std::string>());
    EXPECT_EQ(cache_key(model, state, questions, version), entry["key"].get<std::string>());
    EXPECT_EQ(request_size(state, questions), entry["size"].get<std::size_t>());
  }
}

TEST(DecisionMessagesTest, CacheKeyFollowsTheContentNotTheOrderOfMembers) {
  const Json state = Json::parse(R"({"query": "q", "candidates": {"C00": "a", "C01": "b"}, "n": [1, {"y": 1, "x": 2}]})");
  // Members are reordered at every depth, also inside the object held by the array, while the
  // array keeps its own order.
  const Json reordered = Json::parse(R"({"n": [1, {"x": 2, "y": 1}], "candidates": {"C01": "b", "C00": "a"}, "query": "q"})");
  const Json questions = Json::parse(R"({"best": {"type": "choice", "instructions": "?", "criteria": {"C00": null}},
                                         "sure": {"type": "noul", "instructions": "!"}})");
  const Json swapped = Json::parse(R"({"sure": {"instructions": "!", "type": "noul"},
                                       "best": {"criteria": {"C00": null}, "instructions": "?", "type": "choice"}})");
  const std::string key = cache_key("m", state, questions, "rerank-1");
  // The key is 64 lower-case hexadecimal digits whatever the size of the request.
  EXPECT_EQ(key.size(), 64U);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cache_key("m", reordered, swapped, "rerank-1"), key);
  // The version and the model count as well as the content, so raising a question's version or
  // changing the model stops old cached answers from matching.
  EXPECT_NE(cache_key("m", state, questions, "rerank-2"), key);
  EXPECT_NE(cache_key("m2", state, questions, "rerank-1"), key);
  // The state differs in one letter only, "Q" for "q", and that has to give another key.
  EXPECT_NE(cache_key("m", Json::parse(R"({"query": "Q", "candidates": {"C00": "a", "C01": "b"}, "n": [1, {"y": 1, "x": 2}]})"),
                      questions, "rerank-1"),
            key);
  // Here the two array items change places. Unlike the order of members, the order of an array is
  // content.
  EXPECT_NE(cache_key("m", Json::parse(R"({"query": "q", "candidates": {"C00": "a", "C01": "b"}, "n": [{"y": 1, "x": 2}, 1]})"),
                      questions, "rerank-1"),
            key);

  EXPECT_EQ(cache_key_text("m", "\u00e9\n", Json::object(), "1"),
            "{\"model\":\"m\",\"questions\":{},\"qv\":\"1\",\"state\":\"\u00e9\\n\",\"v\":\"1\"}");
  // The size is that of the state and questions written with a space after each comma and colon,
  // 30 characters for this empty request. The model is not counted.
  EXPECT_EQ(request_size("", Json::object()), std::string(R"({"state": "", "questions": {}})").size());
  EXPECT_EQ(request_size("\u00e9", Json::object()), request_size("e", Json::object()) + 1);
  // The spacing of the source text is gone once it is parsed, so both give the same size. The next
  // check shows that nested objects are counted with spaces too.
  EXPECT_EQ(request_size(Json::parse(R"({"a": 1, "b": 2})"), Json::object()),
            request_size(Json::parse(R"({"a":1,"b":2})"), Json::object()));
  EXPECT_EQ(request_size(Json::parse(R"({"a": 1, "b": 2})"), Json::object()),
            std::string(R"({"state": {"a": 1, "b": 2}, "questions": {}})").size());

  // The body is written without spaces, with its members in the order model, state, questions. The
  // questions keep the order they were given in, unlike in the key text, where members are sorted.
  EXPECT_EQ(request_body("alias", Json::array({1}), questions).dump(),
            R"({"model":"alias","state":[1],"questions":)" + questions.dump() + "}");
}

TEST(DecisionMessagesTest, FeatureOfTakesTheFamilyOfAVersion) {
  // Only a last hyphen followed by nothing but ASCII digits is cut off, and only if something
  // stands before it. So "a--2" gives "a-", while "-1", "rerank-", "a-+1" and a version ending in
  // an Arabic-Indic digit stay whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"edge-resolve-2", "edge-resolve"}, {"rerank-1", "rerank"}, {"dead-code-1", "dead-code"},
      {"cite-12", "cite"},                {"1", "1"},             {"rerank", "rerank"},
      {"rerank-", "rerank-"},             {"-1", "-1"},           {"a--2", "a-"},
      {"v1-x", "v1-x"},                   {"", ""},               {"a-1b", "a-1b"},
      {"a-+1", "a-+1"},                   {"x-\u0661", "x-\u0661"},
  };
  for (const auto& [version, feature] : cases) EXPECT_EQ(feature_of(version), feature) << version;
}

TEST(DecisionMessagesTest, LenientReadersTakeWhatReadsAsANumberAndElseTheFallback) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct IntCase {
    // An empty optional stands for a member that is absent, which is not the same as one present
    // with the value null.
    std::optional<Json> value;
    std::int64_t read;
  };
  // Numbers are cut toward zero, so -12.9 gives -12, but a string has to be a whole number, so
  // "12.5" gives the fallback. Finite values beyond 64 bits stop at the nearest limit, while NaN
  // and infinity have no such limit and give the fallback.
  const std::vector<IntCase> ints = {
      {Json(800), 800},
      {Json(-5), -5},
      {Json(12.9), 12},
      {Json(-12.9), -12},
      {Json(true), 1},
      {Json(false), 0},
      {Json("800"), 800},
      {Json(" -42\n"), -42},
      {Json("+7"), 7},
      {Json("12.5"), 99},
      {Json("abc"), 99},
      {Json(""), 99},
      {Json("1 2"), 99},
      {Json(nullptr), 99},
      {std::nullopt, 99},
      {Json::array({1}), 99},
      {Json::object(), 99},
      {Json(nan), 99},
      {Json(inf), 99},
      {Json(1e300), std::numeric_limits<std::int64_t>::max()},
      {Json(-1e300), std::numeric_limits<std::int64_t>::min()},
      {Json(18446744073709551615ULL), std::numeric_limits<std::int64_t>::max()},
      {Json("99999999999999999999999"), std::numeric_limits<std::int64_t>::max()},
      {Json("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
  };
  for (const IntCase& entry : ints) {
    // An absent member is passed as a null pointer, which the readers must accept and answer with
    // the fallback. The pointer refers into the row, so the value is not copied.
    const Json* value = entry.value ? &*entry.value : nullptr;
    EXPECT_EQ(as_int(value, 99), entry.read) << (entry.value ? entry.value->dump() : "absent");
  }

  struct FloatCase {
    std::optional<Json> value;
    double read;  // NaN: the read is NaN
  };
  // Strings may leave out digits on one side of the point and may spell infinity or NaN in any
  // case. A number too large for a double, such as "1e999", becomes infinity and not the fallback.
  // Hexadecimal, a bare "1e" and a cut-off "infinit" are not numbers here.
  const std::vector<FloatCase> floats = {
      {Json(0.25), 0.25},
      {Json(3), 3.0},
      {Json(true), 1.0},
      {Json(false), 0.0},
      {Json("0.25"), 0.25},
      {Json(" 1e-3 "), 0.001},
      {Json(".5"), 0.5},
      {Json("5."), 5.0},
      {Json("-2E2"), -200.0},
      {Json("inf"), inf},
      {Json("-Infinity"), -inf},
      {Json("+INF"), inf},
      {Json("1e999"), inf},
      {Json("nan"), nan},
      {Json("-NaN"), nan},
      {Json("abc"), -1.0},
      {Json("0x10"), -1.0},
      {Json("1e"), -1.0},
      {Json("."), -1.0},
      {Json("infinit"), -1.0},
      {Json(""), -1.0},
      {Json(nullptr), -1.0},
      {std::nullopt, -1.0},
      {Json::array(), -1.0},
      {Json::object(), -1.0},
  };
  for (const FloatCase& entry : floats) {
    const Json* value = entry.value ? &*entry.value : nullptr;
    const double read = as_float(value, -1.0);
    const std::string shown = entry.value ? entry.value->dump() : "absent";
    // NaN is not equal to itself, so a row expecting it needs its own check; the equality below
    // would fail even on a correct read.
    if (std::isnan(entry.read)) {
      EXPECT_TRUE(std::isnan(read)) << shown;
    } else {
      EXPECT_EQ(read, entry.read) << shown;
    }
  }
}

TEST(DecisionMessagesTest, RepliesBecomeResultsWithTheirUsageAndCost) {
  // A fragment without its outer braces, so that each row can add its own members after it.
  const std::string answers = R"("answers": {"best": {"choice": "C00", "confidence": 1}})";
  struct ReplyCase {
    std::string reply;
    double cost;
    std::int64_t input_tokens;
    std::int64_t output_tokens;
    std::string model;
  };
  // A reported cost is used when it reads as a finite number of zero or more. Otherwise the cost
  // comes from the input tokens: 800 / 1000000 * 0.5 = 0.0004. A negative token count is read as
  // 0, an empty, null, false or zero model gives way to the fallback name, and a reply that has
  // answers is accepted even if it also names an error.
  const std::vector<ReplyCase> cases = {
      {R"({"answers": {}})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": 0.25}})", 0.25, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": "0.25"}})", 0.25, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": 0}})", 0.0, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": -1}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": null}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": "abc"}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": "nan"}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 800, "cost": "inf"}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": -5, "output_tokens": 30}})", 0.0, 0, 30, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": 12.9, "output_tokens": "7"}})", 12 / 1000000.0 * 0.5, 12, 7,
       "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": "800"}})", 0.0004, 800, 0, "fallback"},
      {"{" + answers + R"(, "usage": {"input_tokens": "12.5"}})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "usage": [800]})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "model": null})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "model": ""})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "model": false})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "model": 0})", 0.0, 0, 0, "fallback"},
      {"{" + answers + R"(, "model": "m-2"})", 0.0, 0, 0, "m-2"},
      {"{" + answers + R"(, "model": 7})", 0.0, 0, 0, "7"},
      {"{" + answers + R"(, "error": "quota", "model": "m-3"})", 0.0, 0, 0, "m-3"},
  };
  for (const ReplyCase& entry : cases) {
    SCOPED_TRACE(entry.reply);
    const Json payload = Json::parse(entry.reply);
    const DecisionResult result = parse_decision_response(payload, "fallback", 0.5);
    EXPECT_EQ(result.answers, payload["answers"]);
    // Costs are compared exactly, with no tolerance. The row with 12 tokens therefore writes its
    // cost as the calculation itself, and a changed order of multiplying and dividing in the
    // parser could show up here as a last-digit difference.
    EXPECT_EQ(result.cost, entry.cost);
    EXPECT_EQ(result.input_tokens, entry.input_tokens);
    EXPECT_EQ(result.output_tokens, entry.output_tokens);
    EXPECT_EQ(result.model, entry.model);
    EXPECT_FALSE(result.cached);
    // The parser knows nothing of the cache, so it leaves the result unmarked and its key empty.
    EXPECT_EQ(result.key, "");
  }
  // Without a price the configuration's default (no price) leaves an uncosted reply at 0.
  EXPECT_EQ(default_price_usd_per_million_input_tokens(), 0.0);
  EXPECT_EQ(parse_decision_response(Json::parse("{" + answers + R"(, "usage": {"input_tokens": 800}})"), "f").cost,
            0.0);
}

// Turns the outcome of a parse into text so that the tables can compare it. An InvalidAnswer gets
// a text of its own, because a reply that cannot be read must raise a plain DecisionError; a parse
// that succeeds gives "<no error>" and fails the comparison too.
std::string messages_refusal(const Json& payload, const std::vector<std::string>& secrets = {}) {
  try {
    parse_decision_response(payload, "fallback", 0.5, secrets);
  } catch (const InvalidAnswer&) {
    return "<an InvalidAnswer>";
  } catch (const DecisionError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(DecisionMessagesTest, RepliesThatCannotBeReadRaiseTheirMessage) {
  // An `error` member counts by being present, so even null gives an API error and not "no
  // answers". A missing or null message is written "None", and numbers are written as they stand.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "decision response is not a JSON object"},
      {R"("answers")", "decision response is not a JSON object"},
      {R"(3)", "decision response is not a JSON object"},
      {R"(null)", "decision response is not a JSON object"},
      {R"({"answers": []})", "decision response has no answers"},
      {R"({"answers": null})", "decision response has no answers"},
      {R"({"usage": {}})", "decision response has no answers"},
      {R"({"error": {"message": "quota"}})", "decision API error: quota"},
      {R"({"error": "quota"})", "decision API error: quota"},
      {R"({"error": {"code": 7}})", "decision API error: None"},
      {R"({"error": {"message": null}})", "decision API error: None"},
      {R"({"error": null})", "decision API error: None"},
      {R"({"error": 429})", "decision API error: 429"},
      {R"({"error": {"message": 2.5}})", "decision API error: 2.5"},
  };
  for (const auto& [reply, message] : cases) EXPECT_EQ(messages_refusal(Json::parse(reply)), message) << reply;

  const std::string long_message = std::string(499, 'x') + "\u00e9\u00e9\u00e9";
  EXPECT_EQ(messages_refusal(Json{{"error", long_message}}),
            "decision API error: " + std::string(499, 'x') + "\u00e9");
}

TEST(DecisionMessagesTest, ErrorTextsLoseTheKeyBeforeTheyAreCut) {
  const std::string key = "sk-live-0123456789abcdef";
  struct SecretCase {
    std::string message;
    std::string shown;
  };
  // Removal has to go on until no key is left. In the third row, taking the inner key out joins
  // "sk-live-" and "0123456789abcdef" into the key once more, and a single pass would show it.
  const std::vector<SecretCase> cases = {
      {"bad key " + key + " given", "bad key  given"},
      {key + key, ""},
      {"sk-live-" + key + "0123456789abcdef", ""},
      // The key straddles the 500th character: removed first, nothing of it survives the cut.
      {std::string(490, 'a') + key + "tail", std::string(490, 'a') + "tail"},
      {std::string(495, 'a') + key + std::string(20, 'b'), std::string(495, 'a') + std::string(5, 'b')},
  };
  for (const SecretCase& entry : cases) {
    // The empty secret in the list must have no effect: it occurs at every position of a text, so
    // it cannot be searched for and removed like the others.
    const std::string message = messages_refusal(Json{{"error", {{"message", entry.message}}}}, {"", key});
    EXPECT_EQ(message, "decision API error: " + entry.shown);
    // Looks for the start of the key and not the whole of it, so a part left over from a cut is
    // noticed as well. Cutting the fourth row first would leave ten of its characters.
    EXPECT_EQ(message.find("sk-live"), std::string::npos);
  }
}

TEST(DecisionMessagesTest, UtcDayIsTheDayAtGreenwichWhateverTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // The value is copied because the pointer from `getenv` may no longer be valid after the
  // `setenv` below.
  const std::optional<std::string> kept = saved ? std::optional<std::string>(saved) : std::nullopt;
  // This zone is 14 hours ahead of UTC, so a day taken from local time would be wrong for much of
  // the day.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // Makes the C library read the changed variable now, so that local time conversions use the new
  // zone.
  tzset();
  using std::chrono::system_clock;
  // 2026-01-01 00:00:30 UTC is already the afternoon of that day at UTC+14, and
  // 2025-12-31 23:59:59 UTC is the next day there.
  const system_clock::time_point after_midnight = system_clock::from_time_t(1767225630);
  EXPECT_EQ(utc_day(after_midnight), "2026-01-01");
  // Going back 31 s from 00:00:30 crosses midnight to 23:59:59. The UTC day is the one before,
  // while the local date in this zone is still 2026-01-01.
  EXPECT_EQ(utc_day(after_midnight - std::chrono::seconds(31)), "2025-12-31");
  EXPECT_EQ(utc_day(system_clock::from_time_t(0)), "1970-01-01");
  const std::string today = utc_today();
  // The date depends on when the test runs, so only its length is checked, ten characters as in
  // 1970-01-01.
  EXPECT_EQ(today.size(), 10U);
  // The zone belongs to the whole process, so it is put back for the tests that run later. A
  // variable that was not set is removed again, since an empty TZ is not the same as none.
  if (kept) {
    setenv("TZ", kept->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Without this second call the C library could go on using the test's zone although the variable
  // has been restored.
  tzset();
}

}  // namespace
}  // namespace vantel_zorvane::decision
