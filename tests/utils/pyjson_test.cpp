// The json.dumps reproduction against what CPython 3.11 wrote (tests/data/gen_pytext_cases.py).
#include "vantel_zorvane/utils/pyjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text_kit_cases.h"

namespace vantel_zorvane::utils {
namespace {

using case_tables::load_case_table;
using nlohmann::ordered_json;

// Turns a table entry's options into the dump options. A null indent or separators leaves the
// default in place. All four keys must be present, since indexing a const JSON object does not add
// a missing one.
JsonDumpOptions options_of(const nlohmann::json& o) {
  JsonDumpOptions options;
  if (!o["indent"].is_null()) options.indent = o["indent"].get<int>();
  if (!o["separators"].is_null()) options.separators = {o["separators"][0], o["separators"][1]};
  options.ensure_ascii = o["ensure_ascii"];
  options.sort_keys = o["sort_keys"];
  return options;
}

TEST(JsonDumps, AgreesWithPythonForEveryCombinationOfOptions) {
  const nlohmann::json table = load_case_table("pyjson_cases.json");
  // An empty or cut table would make the loop pass without checking much, so the size is tested
  // first.
  ASSERT_GT(table["cases"].size(), 1000u);
  for (const nlohmann::json& c : table["cases"]) {
    SCOPED_TRACE(c["input"].get<std::string>() + " with " + c["options"].dump());
    // Parsed as ordered JSON to keep the input's key order; the plain type sorts its keys and
    // would hide what sort_keys does.
    const ordered_json value = ordered_json::parse(c["input"].get<std::string>());
    EXPECT_EQ(json_dumps(value, options_of(c["options"])), c["out"]);
  }
}

TEST(JsonDumps, RefusesNanAndInfinityWhereverTheyAre) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double value : values) {
    // Puts the value inside an object in a list in an object, so the refusal has to reach nested
    // values as well as the bare number.
    const ordered_json nested = {{"ok", 1}, {"list", {1, {{"deep", value}}}}};
    for (const ordered_json& doc : {ordered_json(value), nested}) {
      try {
        json_dumps(doc);
        ADD_FAILURE() << "wrote a non-finite float";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Out of range float values are not JSON compliant");
      }
    }
  }
  // The library's binary values have no JSON form and are refused with the same exception type.
  EXPECT_THROW(json_dumps(ordered_json::binary({1, 2})), std::invalid_argument);
}

// One function call per level would exhaust an ordinary thread stack at 200000 levels. The text
// has no spaces or elements, so the output must equal the input exactly.
TEST(JsonDumps, DeepNestingIsWrittenWithoutRecursion) {
  constexpr std::size_t kDepth = 200000;
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  const ordered_json value = ordered_json::parse(text);
  EXPECT_EQ(json_dumps(value), text);
}

TEST(JsonDumps, InvalidUtf8InStringsIsWrittenAsReplacementCharacters) {
  // The byte ff can never occur in UTF-8, and e2 82 is a three-byte sequence missing its last
  // byte. That cut sequence becomes one replacement character, not two. The literal is split
  // before the b because a hex escape would otherwise take it as another digit.
  const ordered_json value = {{"k\xff",
                               "a\xe2\x82"
                               "b"}};
  EXPECT_EQ(json_dumps(value), "{\"k\\ufffd\": \"a\\ufffdb\"}");
  // Without ASCII escaping, the same replacement characters appear as their three UTF-8 bytes, ef
  // bf bd.
  EXPECT_EQ(json_dumps(value, {.ensure_ascii = false}),
            "{\"k\xef\xbf\xbd\": \"a\xef\xbf\xbd"
            "b\"}");
}

}  // namespace
}  // namespace vantel_zorvane::utils

namespace vantel_zorvane::utils {
namespace {

TEST(PyLiteral, AgreesWithPythonReprOfTheValue) {
  const nlohmann::json table = case_tables::load_case_table("literal_cases.json");
  ASSERT_GT(table["cases"].size(), 20u);
  for (const nlohmann::json& c : table["cases"]) {
    SCOPED_TRACE(c["input"].get<std::string>());
    EXPECT_EQ(py_literal(nlohmann::ordered_json::parse(c["input"].get<std::string>())), c["out"]);
  }
}

// Unlike the JSON writer with its default options, the literal writer accepts non-finite numbers.
// The nested text checks that it needs no call per level either.
TEST(PyLiteral, WritesNonFiniteFloatsAsPythonDoesAndDeepValuesWithoutRecursion) {
  EXPECT_EQ(py_literal(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(py_literal(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(py_literal(std::numeric_limits<double>::quiet_NaN()), "nan");
  constexpr std::size_t kDepth = 200000;
  const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_EQ(py_literal(nlohmann::ordered_json::parse(text)), text);
}

TEST(JsonDumps, NonFiniteAsNullWritesNullWhereTheNumberStood) {
  const nlohmann::ordered_json value = {{"a", std::numeric_limits<double>::quiet_NaN()},
                                        {"b", {1.5, -std::numeric_limits<double>::infinity()}}};
  // Each non-finite number becomes null in its own place, so the list keeps its two elements; the
  // separators given here drop the usual spaces.
  EXPECT_EQ(json_dumps(value, {.separators = {{",", ":"}}, .non_finite_as_null = true}), "{\"a\":null,\"b\":[1.5,null]}");
}

TEST(JsonDumps, AllowNanWritesPythonsTokens) {
  const nlohmann::ordered_json value = {{"a", std::numeric_limits<double>::quiet_NaN()},
                                        {"b", {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}}};
  // These tokens are not valid JSON, so they are written only when asked for; the default refuses
  // the same values.
  EXPECT_EQ(json_dumps(value, {.allow_nan = true}), "{\"a\": NaN, \"b\": [Infinity, -Infinity]}");
}

TEST(PyTruthyAndStr, ReadAJsonValueAsPythonsBoolAndStrDo) {
  struct Case {
    std::string json;
    bool truthy;
    std::string str;
  };
  // Zero, the empty string and empty containers are false, as is null. A string stands bare at the
  // top level but is quoted inside a list, so [1, "a"] gives [1, 'a']. 0.0 keeps its fraction, and
  // the largest unsigned 64-bit number must not be squeezed into a signed one.
  const std::vector<Case> cases = {
      {"null", false, "None"},        {"false", false, "False"},      {"true", true, "True"},
      {"0", false, "0"},              {"-2", true, "-2"},             {"18446744073709551615", true, "18446744073709551615"},
      {"0.0", false, "0.0"},          {"1.5", true, "1.5"},           {"\"\"", false, ""},
      {"\"caf\u00e9\"", true, "caf\xc3\xa9"}, {"[]", false, "[]"},           {"[1, \"a\"]", true, "[1, 'a']"},
      {"{}", false, "{}"},            {"{\"k\": null}", true, "{'k': None}"},
  };
  for (const Case& c : cases) {
    const ordered_json value = ordered_json::parse(c.json);
    EXPECT_EQ(py_truthy(value), c.truthy) << c.json;
    EXPECT_EQ(py_str(value), c.str) << c.json;
  }
}

}  // namespace
}  // namespace vantel_zorvane::utils
