// The lines of a text that name a word outside comments, in each comment style, and the
// sites of a real index's chunks.
#include "vantel_zorvane/quality/name_mentions.h"

#include <gtest/gtest.h>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::quality {
namespace {

TEST(NameMentions, AWordCountsOutsideCommentsAndInsideStrings) {
  struct Case {
    std::string language;
    std::string text;
    std::vector<std::int64_t> lines;
  };
  const std::vector<Case> cases = {
      {"python", "x = _fail\n# _fail in a comment\ny = getattr(o, '_fail')\n", {0, 2}},
      {"python", "a = '# not a comment' + _fail\n", {0}},
      {"python", "s = \"\"\"\n# still the string: _fail\n\"\"\"\n_failing = 1\nfail_ = _fail_not\n", {1}},
      {"python", "print(x._fail)  # _fail\n", {0}},
      {"typescript", "// _fail\n/* _fail\n _fail */ call(_fail)\nconst t = `\n${_fail}`;\n", {2, 4}},
      {"typescript", "const u = 'http://x' + _fail; // _fail\n", {0}},
      {"typescript", "$_fail(_fail$); a_fail; _fail2\n", {}},
      {"php", "# _fail\n// _fail\n_fail();\n", {2}},
      {"sql", "-- _fail\nSELECT _fail FROM t\n", {1}},
      {"markdown", "Call `_fail` # here; it's _fail\n", {0}},
      {"python", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_naming(c.text, "_fail", comment_style(c.language)), c.lines) << c.language << ": " << c.text;
  }
  EXPECT_EQ(lines_naming("x = y\n", "", CommentStyle::hash), std::vector<std::int64_t>{});
  // A name of other bytes than an identifier's is bounded by itself.
  EXPECT_EQ(lines_naming("get ~standard() {}\nx[\"~standard\"]\na~standards\n// ~standard\n", "~standard",
                         CommentStyle::slash),
            (std::vector<std::int64_t>{0, 1}));
}

class NameMentionsIndex : public test_support::IndexerFixture {};

TEST_F(NameMentionsIndex, SitesComeFromTheStoredChunksWithTheirLines) {
  write("pkg/a.py", "def _helper():\n    return 1\n\n\n# _helper is old\n");
  write("pkg/b.py", "from pkg.a import _helper\n\n\ndef go():\n    return _helper()\n");
  write("web/c.ts", "// f\nexport const f = 1;\nconst g = f + 1;\n");
  pass();
  const auto id = [&](const std::string& path) {
    return std::stoll(scalar("SELECT id FROM files WHERE path = ?", {path}));
  };
  EXPECT_EQ(word_sites(repository_->db(), "_helper"),
            (std::vector<TextSite>{{id("pkg/a.py"), 1}, {id("pkg/b.py"), 1}, {id("pkg/b.py"), 5}}));
  // Too short for the trigram index: every chunk is read.
  EXPECT_EQ(word_sites(repository_->db(), "f"), (std::vector<TextSite>{{id("web/c.ts"), 2}, {id("web/c.ts"), 3}}));
  EXPECT_EQ(word_sites(repository_->db(), "_nowhere"), std::vector<TextSite>{});
  EXPECT_EQ(word_sites(repository_->db(), ""), std::vector<TextSite>{});

  // Several words in one read find what each finds alone, whatever their length or bytes.
  const std::vector<std::string> words = {"f", "g", "_helper", "_nowhere", "go", "1", "~x"};
  const auto together = identifier_sites(repository_->db(), words);
  ASSERT_EQ(together.size(), words.size());
  for (const auto& word : words) EXPECT_EQ(together.at(word), word_sites(repository_->db(), word)) << word;
}

}  // namespace
}  // namespace vantel_zorvane::quality
