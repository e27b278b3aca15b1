// What a rewrite keeps of a user's file: a JSON file's numbers as written, a text file's line
// ends line by line.
#include <gtest/gtest.h>

#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/setup/agent_setup_json.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::setup {
namespace {
using Json = nlohmann::ordered_json;

// `written` is compared byte for byte with the whole output, so it spells out the two-space indent
// and the final line feed. `what` only labels a failure.
struct JsonCase {
  const char* what;
  std::string text;
  std::string written;
};

// Each text is parsed and written with no edit in between. The value alone could not give these
// spellings back: 12345678901234567890123 is beyond 64 bits, and a plain 1e5 dumps as 100000.0, so
// the document has to carry the source text of its numbers beside the value.
TEST(SetupJson, NumbersAreWrittenBackAsTheFileWroteThem) {
  const std::vector<JsonCase> cases = {
      {"every kind of number", R"({"a": 12345678901234567890123, "b": 1.0, "c": 1e5, "d": -0, "e": -1E+40, "f": 7})",
       "{\n  \"a\": 12345678901234567890123,\n  \"b\": 1.0,\n  \"c\": 1e5,\n  \"d\": -0,\n  \"e\": -1E+40,\n  \"f\": 7\n}\n"},
      {"numbers in arrays and nested objects", R"([0.50, {"x": [2e0, []], "y": {}}, -0.0])",
       "[\n  0.50,\n  {\n    \"x\": [\n      2e0,\n      []\n    ],\n    \"y\": {}\n  },\n  -0.0\n]\n"},
      {"member names a pointer escapes", R"({"a/b": 1e1, "a": {"b": 2e1}, "~": 3e1, "~0": 4e1})",
       "{\n  \"a/b\": 1e1,\n  \"a\": {\n    \"b\": 2e1\n  },\n  \"~\": 3e1,\n  \"~0\": 4e1\n}\n"},
      {"a repeated member keeps its last text", R"({"a": 1e1, "a": 2.0e1})", "{\n  \"a\": 2.0e1\n}\n"},
      {"numbers inside strings are text", R"({"s": "1e5 \"2e5\" \\", "n": 3e5})",
       "{\n  \"s\": \"1e5 \\\"2e5\\\" \\\\\",\n  \"n\": 3e5\n}\n"},
      {"text beyond ASCII escaped", "{\"caf\xC3\xA9\": \"\xF0\x9F\x98\x80\"}",
       "{\n  \"caf\\u00e9\": \"\\ud83d\\ude00\"\n}\n"},
      {"a number alone", "1E2", "1E2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetupDocument document;
    ASSERT_EQ(parse_setup_json(c.text, document), std::nullopt);
    EXPECT_EQ(setup_json_text(document), c.written);
  }
  // A value the step changed is written as it now is; what it added, as the dumper writes it.
  SetupDocument document;
  // The same number takes two paths here: `keep` still has its source text and stays 1e5, while
  // the added `n` has none and comes out as 100000.0. Growing `list` must not disturb the text
  // kept for its first element, 1e0.
  ASSERT_EQ(parse_setup_json(R"({"keep": 1e5, "changed": 1e5, "list": [1e0]})", document), std::nullopt);
  document.value["changed"] = 7;
  document.value["list"].push_back(2.5);
  document.value["new"] = Json::object({{"n", 1e5}});
  EXPECT_EQ(setup_json_text(document),
            "{\n  \"keep\": 1e5,\n  \"changed\": 7,\n  \"list\": [\n    1e0,\n    2.5\n  ],\n  \"new\": {\n"
            "    \"n\": 100000.0\n  }\n}\n");
  // Without numbers of its own, the text is what the dumper writes with indent 2.
  utils::JsonDumpOptions indent;
  indent.indent = 2;
  const Json plain = Json::parse(R"({"a": [1, {"b": null, "c": [true, "x"]}], "d": {}})");
  // The empty second member stands for a document with no number texts recorded.
  EXPECT_EQ(setup_json_text({plain, {}}), utils::json_dumps(plain, indent) + "\n");
}

// Faults come back as the returned string, not as an exception; `std::nullopt` means the text was
// accepted.
TEST(SetupJson, RefusesWhatIsNoJsonWithTheParsersFault) {
  SetupDocument document;
  EXPECT_EQ(parse_setup_json("\xEF\xBB\xBF{}", document), "unexpected byte order mark at line 1, column 1");
  EXPECT_EQ(parse_setup_json(std::string(300, '[') + std::string(300, ']'), document), "nested deeper than 256 levels");
  // The largest double is about 1.8e308, so a number beyond it is refused even though its text
  // could be kept.
  EXPECT_EQ(parse_setup_json(R"({"n": 1e400})", document), "number overflow parsing '1e400'");
  const auto fault = parse_setup_json("{,}", document);
  ASSERT_TRUE(fault);
  // The comma is the second character, hence column 2. Only the prefix is compared, which leaves
  // the parser's own wording free to change.
  EXPECT_EQ(fault->rfind("parse error at line 1, column 2: ", 0), 0u) << *fault;
}

struct LineEndCase {
  const char* what;
  std::string before;
  std::string text;  // LF line ends
  std::string written;
};

// The usual end is the one most lines of the old file have. In the middle replacement, three lines
// end in CR LF and two in LF, so the new N gets CR LF while `a` and `c` keep LF. With one of each,
// new lines get LF.
TEST(LineEnds, KeptLinesKeepTheirOwnEndsAndNewLinesTakeTheFilesUsualEnd) {
  const std::vector<LineEndCase> cases = {
      {"CR LF file, lines appended", "a\r\nb\r\n", "a\nb\n\nnew\n", "a\r\nb\r\n\r\nnew\r\n"},
      {"first line LF, body CR LF", "t\nb1\r\nb2\r\n", "t\nb1\nb2\n\nnew\n", "t\nb1\r\nb2\r\n\r\nnew\r\n"},
      {"mostly LF", "a\r\nb\nc\n", "a\nb\nc\nnew\n", "a\r\nb\nc\nnew\n"},
      {"a tie takes LF", "a\r\nb\n", "a\nb\nnew\n", "a\r\nb\nnew\n"},
      {"lone CR", "a\rb\r", "a\nb\nnew\n", "a\rb\rnew\r"},
      {"middle replaced, both ends kept", "a\nX\r\nY\r\nb\r\nc\n", "a\nN\nb\nc\n", "a\nN\r\nb\r\nc\n"},
      {"last line without an end gets the usual one", "a\r\nb", "a\nb\n\nnew\n", "a\r\nb\r\n\r\nnew\r\n"},
      {"a text without a final end keeps none", "a\r\n", "top\na", "top\r\na"},
      {"form feed split out and joined back", "x\fy\r\nz\r\n", "x\ny\nnew\nz\n", "x\fy\r\nnew\r\nz\r\n"},
      {"leading byte order mark dropped", "\xEF\xBB\xBF" "a\r\nb\n", "a\nnew\nb\n", "a\r\nnew\nb\n"},
      {"new file text", "", "a\nb\n", "a\nb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_line_ends_of(c.before, c.text), c.written) << c.what;
  }
}

}  // namespace
}  // namespace vantel_zorvane::setup
