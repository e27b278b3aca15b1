/*
 * Checks how JSON that allows comments is told from plain JSON by its path, and how its trailing
 * commas are blanked. The first two tests feed tables of inputs to is_json_with_comments and
 * blank_trailing_commas. The last one runs ExtractionEngine over the same text under two paths, so
 * the path alone decides whether a trailing comma is a syntax error.
 */
#include "vantel_zorvane/parsing/json_comments.h"

#include <gtest/gtest.h>

#include <string>

#include "vantel_zorvane/parsing/extraction_engine.h"

namespace vantel_zorvane::parsing {
namespace {

// The folder counts for some names: settings.json qualifies under .vscode but not under vscode.
// mytsconfig.json shows that a name must match from its start.
TEST(JsonWithComments, NamesTheConfigurationFilesWrittenWithComments) {
  const struct {
    const char* path;
    bool with_comments;
  } cases[] = {
      {"tsconfig.json", true},           {"packages/core/tsconfig.build.json", true},
      {"jsconfig.json", true},           {"settings.jsonc", true},
      {".vscode/settings.json", true},   {"tools/.devcontainer/devcontainer.json", true},
      {".eslintrc.json", true},          {"a/.babelrc", true},
      {"package.json", false},           {"data/tsconfig.yaml", false},
      {"src/vscode/settings.json", false}, {"fixtures/mytsconfig.json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_with_comments(c.path), c.with_comments) << c.path;
}

// A comma is blanked when just whitespace or comments lie between it and a closing bracket, so an
// unfinished {"a": 1, is left alone. nullopt means that nothing had to change.
TEST(JsonWithComments, BlanksOnlyCommasBeforeAClosingBracketOutsideStringsAndComments) {
  const struct {
    std::string text;
    std::optional<std::string> blanked;
  } cases[] = {
      {R"({"a": 1, "b": [1, 2]})", std::nullopt},
      {R"({"a": 1,})", R"({"a": 1 })"},
      {"{\"a\": [1, 2,\n ],\n}", "{\"a\": [1, 2 \n ] \n}"},
      {"{\"a\": 1, // last\n /* and */ }", "{\"a\": 1  // last\n /* and */ }"},
      {R"({"a": ",}", "b": "\",]"})", std::nullopt},
      {"{// a, }\n\"a\": 1 /* ,] */}", std::nullopt},
      {R"([,])", R"([ ])"},
      {"{\"a\": 1,", std::nullopt},
      {"{\"a\": \"unclosed,}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto blanked = blank_trailing_commas(c.text);
    EXPECT_EQ(blanked, c.blanked) << c.text;
    // A comma becomes one space instead of vanishing: {"a": 1,} stays 9 bytes long, so offsets and
    // lines in the blanked text still fit the original.
    if (blanked) EXPECT_EQ(blanked->size(), c.text.size()) << c.text;
  }
}

TEST(JsonWithComments, ATsconfigWithTrailingCommasHasNoSyntaxErrorAndTheSymbolsOfItsCleanTwin) {
  const std::string with_commas = R"({
  // Shared settings.
  "compilerOptions": {
    "target": "ES2022", /* the runtime's */
    "strict": true,
  },
  "include": ["src",],
}
)";
  const std::string clean = R"({
  // Shared settings.
  "compilerOptions": {
    "target": "ES2022", /* the runtime's */
    "strict": true
  },
  "include": ["src"]
}
)";
  const ExtractionEngine engine;
  const ParseResult jsonc = engine.parse_content(with_commas, "json", "tsconfig.json");
  EXPECT_FALSE(jsonc.syntax_error.has_value()) << jsonc.syntax_error->message;
  const ParseResult twin = engine.parse_content(clean, "json", "tsconfig.json");
  ASSERT_EQ(jsonc.symbols.size(), twin.symbols.size());
  for (std::size_t i = 0; i < twin.symbols.size(); ++i) {
    EXPECT_EQ(jsonc.symbols[i].fqn, twin.symbols[i].fqn);
    EXPECT_EQ(jsonc.symbols[i].start_line, twin.symbols[i].start_line);
    EXPECT_EQ(jsonc.symbols[i].end_line, twin.symbols[i].end_line);
  }
  // A manifest read as plain JSON still reports the comma.
  const ParseResult strict = engine.parse_content(with_commas, "json", "package.json");
  ASSERT_TRUE(strict.syntax_error.has_value());
  EXPECT_EQ(strict.syntax_error->line, 5);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
