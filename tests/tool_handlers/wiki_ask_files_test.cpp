// The files a model asks for: the request found in fenced, embedded or bare answers, names
// resolved to indexed paths ("./" and "/" prefixes dropped, a leading dot kept so that
// .github/ci.yml is found), and files rendered as their text or, when unreadable, empty or
// holding secrets, as their declarations, within a token budget.
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using Names = std::optional<std::vector<std::string>>;

TEST(FileRequest, RecognisedWhateverSurroundsIt) {
  struct Case {
    std::string content;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {R"({"files": ["a.py"]})", std::nullopt},
      {"```json\n{\"need_files\": [\"a.py\", \" b.py \"]}\n```", Names{{"a.py", "b.py"}}},
      {"I need these: {\"need_files\": [\"src/x.ts\"]} thanks", Names{{"src/x.ts"}}},
      {"see {\"note\": \"}\", \"need_files\": [\"a.py\"]} ok", std::nullopt},
      {R"({"need_files": []})", std::nullopt},
      {R"({"need_files": "a.py"})", std::nullopt},
      {R"(["need_files"])", std::nullopt},
      {R"({"need_files": ["", "  ", 7, true]})", Names{{"7", "True"}}},
      {R"({"need_files": ["  ", ""]})", Names{std::vector<std::string>{}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_file_request(c.content), c.expected) << c.content;
}

class RequestedFiles : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"src/a.py", "LIMIT = 3\n\n\ndef run():\n    \"\"\"Runs it.\n\n    More.\"\"\"\n    return LIMIT\n"},
                      {"lib/src/a.py", "def other():\n    return 1\n"},
                      {"libsrc/a.py", "def third():\n    return 2\n"},
                      {".github/ci.yml", "name: ci\n"},
                      {"src/empty.py", ""},
                      {"src/settings.env", "TOKEN=secret\n"}});
  }
};

TEST_F(RequestedFiles, NamesResolveToIndexedPathsAtSegmentBoundaries) {
  EXPECT_EQ(resolve_indexed_files(*repository_, {"./src/a.py", "/src/a.py", "src\\a.py"}),
            (std::vector<std::string>{"lib/src/a.py", "src/a.py"}));
  EXPECT_EQ(resolve_indexed_files(*repository_, {".github/ci.yml"}), std::vector<std::string>{".github/ci.yml"});
  EXPECT_EQ(resolve_indexed_files(*repository_, {"a.py"}).size(), 3u);
  EXPECT_EQ(resolve_indexed_files(*repository_, {"a.py"}, 2).size(), 2u);
  EXPECT_TRUE(resolve_indexed_files(*repository_, {" ./ ", "..", "nope.py"}).empty());
}

TEST_F(RequestedFiles, RendersTextOrDeclarationsWithinTheBudget) {
  const auto estimate = [](std::string_view text) { return utils::estimate_tokens(text); };
  const auto [text, citations] =
      render_indexed_files(*repository_, {"src/a.py", "missing.py", "src/settings.env"}, root_, 10000, estimate);
  EXPECT_NE(text.find("#### src/a.py\n```\nLIMIT = 3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("TOKEN=secret"), std::string::npos) << "a secrets file is never shown";
  EXPECT_NE(text.find("#### src/settings.env"), std::string::npos);
  ASSERT_FALSE(citations.empty());
  EXPECT_EQ(citations[0], (Json{{"path", "src/a.py"}, {"line_start", 0}, {"line_end", 0}}));

  // Without a root: the declarations, each with its first doc line.
  const auto [listing, listed] = render_indexed_files(*repository_, {"src/a.py"}, std::nullopt, 10000, estimate);
  EXPECT_NE(listing.find("- function `run"), std::string::npos) << listing;
  EXPECT_NE(listing.find("` \u2014 Runs it."), std::string::npos) << listing;
  EXPECT_FALSE(listed.empty());

  // A cut file says so; exactly the limit does not.
  const auto [cut, unused] = render_indexed_files(*repository_, {"src/a.py"}, root_, 10000, estimate, 5);
  EXPECT_NE(cut.find("LIMIT\n... (truncated)\n```"), std::string::npos) << cut;
  // The first block is taken whatever it costs; the next one past the budget stops the list.
  const auto [first, cited] = render_indexed_files(*repository_, {"src/a.py", "lib/src/a.py", ".github/ci.yml"}, root_, 1,
                                                   estimate);
  EXPECT_NE(first.find("#### src/a.py"), std::string::npos);
  EXPECT_EQ(first.find("#### lib/src/a.py"), std::string::npos);
  EXPECT_EQ(first.find("#### .github/ci.yml"), std::string::npos);
  EXPECT_EQ(cited.size(), 2u) << "the stopping file's citation stays";
  EXPECT_EQ(render_indexed_files(*repository_, {}, root_, 100, estimate).first, "");
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
