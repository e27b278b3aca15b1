#include "vantel_zorvane/wiki/anchors/citation_anchors.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

models::Symbol declaration(std::string name, std::string kind, int start, int end) {
  models::Symbol symbol;
  symbol.fqn = "src.a." + name;
  symbol.name = std::move(name);
  symbol.kind = std::move(kind);
  symbol.start_line = start;
  symbol.end_line = end;
  return symbol;
}

TEST(CitationAnchors, RecordsTheDeclarationACitationIsAnchoredTo) {
  const Json citation = {{"path", "src/a.py"}, {"line_start", 3}, {"line_end", 4}, {"note", "kept"}};
  const models::Symbol parse = declaration("parse", "function", 2, 9);
  EXPECT_EQ(anchored(citation, &parse), (Json{{"path", "src/a.py"},
                                               {"line_start", 3},
                                               {"line_end", 4},
                                               {"note", "kept"},
                                               {"symbol", "src.a.parse"},
                                               {"name", "parse"},
                                               {"symbol_kind", "function"},
                                               {"symbol_start", 2},
                                               {"symbol_end", 9}}));
  EXPECT_EQ(anchored(citation, nullptr), citation);
  Json before = anchored(citation, &parse);
  const models::Symbol other = declaration("other", "method", 20, 30);
  const Json again = anchored(before, &other);
  EXPECT_EQ(again["symbol"], "src.a.other");
  EXPECT_EQ(again["symbol_start"], 20);
  EXPECT_EQ(before["symbol"], "src.a.parse") << "the given record is not changed";
}

TEST(CitationAnchors, AnchorsLinesToTheDeclarationTheyCite) {
  const std::vector<models::Symbol> symbols = {
      declaration("a", "module", 1, 100),    declaration("Parser", "class", 10, 50),
      declaration("parse", "method", 12, 20), declaration("feed", "method", 22, 40),
      declaration("os", "import", 60, 60),    declaration("tail", "function", 70, 80),
  };
  struct AnchorCase {
    std::string label;
    std::int64_t first;
    std::int64_t last;
    std::optional<std::string> expected;
  };
  const std::vector<AnchorCase> cases = {
      {"the innermost enclosing declaration", 13, 15, "parse"},
      {"lines across two methods fall to the class", 18, 25, "Parser"},
      {"a one-line citation", 22, 0, "feed"},
      {"an import or module is never an anchor", 60, 60, std::nullopt},
      {"no enclosing one: the most overlapped", 75, 90, "tail"},
      {"overlap prefers the larger share", 35, 55, "Parser"},
      {"a file citation has no anchor", 0, 0, std::nullopt},
      {"lines past every declaration", 200, 210, std::nullopt},
  };
  for (const AnchorCase& c : cases) {
    const models::Symbol* found = anchor_symbol(symbols, c.first, c.last);
    EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.expected) << c.label;
  }
  EXPECT_EQ(anchor_symbol({}, 1, 2), nullptr);
}

TEST(CitationAnchors, ListsOnlyTheCitationsOfProse) {
  const std::string text =
      "Reads [a.py:L1].\n"
      "```python\n"
      "# example [b.py:L2]\n"
      "```\n"
      "Then [c.py:L3-L4]. ~~~ inline tildes [d.py:L5]\n"
      "    ~~~\n"
      "    [e.py:L6]\n"
      "    ~~~\n"
      "[f.py:L7]";
  std::vector<std::string> paths;
  std::vector<std::size_t> starts;
  for (const CitationMatch& citation : prose_citations(text)) {
    paths.push_back(citation.key.path);
    starts.push_back(citation.start);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"a.py", "c.py", "d.py", "e.py", "f.py"}));
  EXPECT_EQ(starts.front(), 6u);
}

TEST(CitationAnchors, RewritesMovedCitationsAndNothingElse) {
  const std::string text =
      "A [src\\a.py:L3-L4], B [b.py:L9], again [src/a.py:L3-L4].\n"
      "```\n[b.py:L9]\n```\n"
      "C [c.py:L1-L1] and [c.py:L0].";
  const CitationMoves moves = {
      {CitationKey::make("src/a.py", 3, 4), {5, 6}},
      {CitationKey::make("b.py", 9, 9), {10, 10}},
      {CitationKey::make("c.py", 1, 1), {2, 3}},
      {CitationKey::make("z.py", 1, 1), {2, 3}},
  };
  EXPECT_EQ(rewrite_citations(text, moves),
            "A [src\\a.py:L5-L6], B [b.py:L10], again [src/a.py:L5-L6].\n"
            "```\n[b.py:L9]\n```\n"
            "C [c.py:L2-L3] and [c.py:L0].");
  EXPECT_EQ(rewrite_citations(text, {}), text);
  EXPECT_EQ(rewrite_citations(text, {{CitationKey::make("none.py", 1, 1), {2, 2}}}), text);
}

TEST(CitationAnchors, ExtractsTheJsonObjectOfAReply) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {R"({"a": 1})", Json{{"a", 1}}},
      {"  \n{\"b\": [1, 2]}\n", Json{{"b", {1, 2}}}},
      {"Here it is:\n```json\n{\"c\": \"x\"}\n```\nDone.", Json{{"c", "x"}}},
      {"Sure! {\"d\": {\"e\": \"}\"}} hope that helps", Json{{"d", {{"e", "}"}}}}},
      {"not {this} but {\"f\": true}", Json{{"f", true}}},
      {"```\n[1, 2]\n```\nthen {\"g\": null}", Json{{"g", nullptr}}},
      {R"({"z": 1, "a": 2})", Json{{"z", 1}, {"a", 2}}},
  };
  for (const auto& [reply, expected] : cases) {
    const Json found = extract_json_object(reply);
    EXPECT_EQ(found, expected) << reply;
    EXPECT_EQ(found.dump(), expected.dump()) << "key order kept: " << reply;
  }
  for (const std::string& reply : std::vector<std::string>{"", "no object here", "[1, 2, 3]", "{broken", "\"text\"",
                                  std::string(MAX_REPLY_BYTES + 1, ' ') + "{}",
                                  std::string(300, '{') + std::string(300, '}')}) {
    EXPECT_THROW(extract_json_object(reply), std::invalid_argument) << reply.substr(0, 40);
  }
}

TEST(CitationAnchors, KnowsFileNamesAndUnanchoredKinds) {
  for (const char* token : {"app.py", "Main.JAVA", "src/lib.rs", "README.md", "config.yaml"}) {
    EXPECT_TRUE(names_file(token)) << token;
  }
  for (const char* token : {"parse", "self.parse", "os.path", "Vec", "py"}) {
    EXPECT_FALSE(names_file(token)) << token;
  }
  for (const char* kind : {"file", "section", "import", "toplevel", "module"}) {
    EXPECT_TRUE(is_unanchored_kind(kind)) << kind;
  }
  for (const char* kind : {"function", "method", "class", "constant"}) {
    EXPECT_FALSE(is_unanchored_kind(kind)) << kind;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
