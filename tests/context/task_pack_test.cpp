/*
 * Checks the parts of a task pack that need no index, on symbols built by hand. A task's text
 * becomes keywords, keywords and a symbol give a relevance score, and ranking orders the
 * candidates by that score after rounding it, with kind, fan-in and seed position as further
 * inputs. The token estimate and the JSON form of the finished pack are checked beside them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::context {
namespace {

// Without an fqn the symbol lands under src.lib, so a keyword such as pool can match only through
// the name. Rows that test a match through the fqn pass one of their own, such as src.auth.other.
models::Symbol task_symbol(std::int64_t id, std::string name, std::string kind, bool exported,
                           std::string fqn = "") {
  models::Symbol symbol;
  symbol.id = id;
  symbol.file_id = 1;
  symbol.name = name;
  symbol.kind = std::move(kind);
  // The name is copied two lines above, not moved, because the default fqn is still built from it
  // here.
  symbol.fqn = fqn.empty() ? "src.lib." + name : std::move(fqn);
  symbol.is_export = exported;
  return symbol;
}

TEST(TokenEstimate, CountsCodePointsAtLeastOneForAnyText) {
  struct Case {
    std::optional<std::string> text;
    double chars_per_token;
    std::int64_t tokens;
  };
  // The count is the number of code points divided by chars_per_token and cut down: 4001 / 4 gives
  // 1000 and 7 / 4 gives 1. Eight two-byte letters give 2, where counting their 16 bytes would
  // give 4. Text that is not empty costs at least 1, as with two characters at 1000 to a token;
  // empty and absent text cost 0.
  const std::vector<Case> cases = {
      {std::nullopt, 4.0, 0},         {"", 4.0, 0},
      {"abc", 4.0, 1},                {"abcd", 4.0, 1},
      {"abcdefg", 4.0, 1},            {"abcdefgh", 4.0, 2},
      {std::string(4001, 'x'), 4.0, 1000}, {"0123456789", 3.0, 3},
      {"x", 4.0, 1},                  {"\xc3\xa9\xc3\xa9\xe2\x82\xac", 4.0, 1},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4.0, 2},
      {"ab", 1000.0, 1},
  };
  for (const auto& c : cases) {
    const auto view = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(utils::estimate_tokens(view, c.chars_per_token), c.tokens) << (c.text ? *c.text : "<none>");
  }
}

TEST(ContextPackRecord, SerialisesKeysInOrderAndNotesOnlyWhenPresent) {
  const ContextPack empty;
  // The lists are written even when empty, but the notes key is left out. The dumped text is
  // compared, so the key order is fixed too.
  EXPECT_EQ(empty.to_dict().dump(),
            R"({"symbols":[],"files":[],"tests":[],"recommendations":[],"tokens_used":0,)"
            R"("indexing_in_progress":false,"progress":100})");

  ContextPack pack;
  pack.symbols.push_back(Json{{"fqn", "a.b"}});
  pack.files.push_back("a.py");
  pack.tests.push_back({"tests/test_a.py", "a.py"});
  pack.recommendations.push_back("Read a.b first");
  pack.notes.push_back("lexical only");
  pack.tokens_used = 12;
  pack.indexing_in_progress = true;
  pack.progress = 40;
  // When there are notes, their key stands between recommendations and tokens_used.
  EXPECT_EQ(pack.to_dict().dump(),
            R"({"symbols":[{"fqn":"a.b"}],"files":["a.py"],"tests":[{"file":"tests/test_a.py","for":"a.py"}],)"
            R"("recommendations":["Read a.b first"],"notes":["lexical only"],"tokens_used":12,)"
            R"("indexing_in_progress":true,"progress":40})");

  ContextPack first;
  ContextPack second;
  first.notes.push_back("only mine");
  EXPECT_TRUE(second.notes.empty());
  EXPECT_FALSE(second.to_dict().contains("notes"));
}

TEST(TaskKeywords, NamesBeforeTheirPiecesShortWordsDropped) {
  struct Case {
    std::string task;
    std::vector<std::string> keywords;
  };
  // Whole words come first in task order, lower-cased, and the pieces of compound names follow:
  // ReaderPool adds reader and pool after build_context_pack. Two-letter words such as io and x1
  // are dropped. Length is not the only test, since "the" goes while "fix" and "api" stay, and
  // "then" is kept although it begins with "the".
  const std::vector<Case> cases = {
      {"Fix the ReaderPool startup in build_context_pack",
       {"fix", "readerpool", "startup", "build_context_pack", "reader", "pool", "build", "context", "pack"}},
      {"then", {"then"}},
      {"the of a to", {}},
      {"ReaderPool", {"readerpool", "reader", "pool"}},
      {"io db x1 api", {"api"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(task_keywords(c.task), c.keywords) << c.task;
}

TEST(RelevanceScore, WeighsNameExportAndKind) {
  struct Case {
    models::Symbol symbol;
    std::vector<std::string> keywords;
    std::vector<std::string> prefer;
    double score;
    bool kept;  // at or above the minimum score
  };
  // A preferred kind multiplies the score by 1.5: the constant goes from 0.28 to 0.42 and is then
  // kept, the class from 2.0 to 3.0. A name that begins with the keyword outscores one that holds
  // it later, 0.72 for PoolSize against 0.54 for getPool. An exported macro that matches nothing
  // still reaches 0.3, but with no keywords the score is 0.
  const std::vector<Case> cases = {
      {task_symbol(1, "limit", "constant", true), {"limit"}, {}, 0.28, false},
      {task_symbol(1, "limit", "field", true), {"limit"}, {}, 0.28, false},
      {task_symbol(1, "limit", "constant", true), {"limit"}, {"constant"}, 0.42, true},
      {task_symbol(1, "limit", "property", true), {"limit"}, {}, 0.32, true},
      {task_symbol(1, "limit", "variable", true), {"limit"}, {}, 0.24, false},
      {task_symbol(1, "other", "macro", true), {"limit"}, {}, 0.3, true},
      {task_symbol(1, "other", "module", false, "src.auth.other"), {"auth"}, {}, 0.2 * 1.5, true},
      {task_symbol(1, "other", "class", false, "src.auth.other"), {"auth"}, {}, 0.5, true},
      {task_symbol(1, "other", "function", false, "src.auth.other"), {"auth"}, {}, 0.36, true},
      {task_symbol(1, "Pool", "class", true), {"pool"}, {}, 2.0, true},
      {task_symbol(1, "Pool", "class", true), {"pool"}, {"class"}, 3.0, true},
      {task_symbol(1, "PoolSize", "function", false), {"pool"}, {}, 0.8 * 0.5 * 1.8, true},
      {task_symbol(1, "getPool", "function", false), {"zzz", "pool"}, {}, 0.6 * 0.5 * 1.8, true},
      {task_symbol(1, "getPool", "function", false), {}, {}, 0.0, false},
  };
  for (const auto& c : cases) {
    const double score = relevance_score(c.symbol, c.keywords, c.prefer);
    EXPECT_DOUBLE_EQ(score, c.score) << c.symbol.name << " " << c.symbol.kind;
    // The comparison is >=, so a score exactly at the minimum is kept.
    EXPECT_EQ(score >= MIN_RELEVANCE_SCORE, c.kept) << c.symbol.name << " " << c.symbol.kind;
  }
  // The module matched through its fqn lies a hair above the minimum in double arithmetic.
  EXPECT_GT(relevance_score(task_symbol(1, "other", "module", false, "src.auth.other"), {"auth"}), 0.3);
}

// The score is scaled by 10000 and rounded to an integer, so 0.03125 becomes 312.5 and then 312.
TEST(RoundedScore, RoundsTheExactDoubleTiesToEven) {
  EXPECT_EQ(rounded_score(0.03125), 312);  // an exact tie goes to the even digit
  EXPECT_EQ(rounded_score(0.03135), 314);  // the double lies above the tie
  EXPECT_EQ(rounded_score(10.0), 100000);
  // In doubles 0.4 * 1.5 is 0.6000000000000001 and 0.3 * 2.0 is 0.6. Both round to 6000, so such
  // noise cannot decide an order that kind or fan-in should settle.
  EXPECT_EQ(rounded_score(0.4 * 1.5), rounded_score(0.3 * 2.0));
}

std::vector<std::string> task_ranked_names(const std::vector<RankedSymbol>& ranked) {
  std::vector<std::string> names;
  for (const auto& entry : ranked) names.push_back(entry.symbol.name);
  return names;
}

TEST(RankCandidates, OrdersByRoundedScoreThenKindThenFanIn) {
  struct Case {
    std::string what;
    std::vector<models::Symbol> candidates;
    std::vector<std::string> keywords;
    // Filled in this order: file path by symbol id, fan-in by symbol id, and the set of paths that
    // are test files.
    RankingFacts facts;
    bool include_tests;
    // Symbol id to its place among the seeds, with 0 for the first.
    SeedRank seeds;
    std::vector<std::string> order;
  };
  // The first two rows differ only in fan-in: with 5.0 against 1.0 the second candidate moves
  // ahead, without it the candidates keep their order. In the seeds row ids 3, 2 and 1 hold places
  // 0, 1 and 2, so Pool comes last despite its exact name match. Being a seed does not get a
  // symbol past the test-file filter.
  const std::vector<Case> cases = {
      {"equal score and kind: the busier first",
       {task_symbol(1, "getPool", "function", false), task_symbol(2, "other", "function", true)},
       {"pool"}, {{}, {{1, 1.0}, {2, 5.0}}, {}}, false, {}, {"other", "getPool"}},
      {"equal score, kind and fan-in: candidate order",
       {task_symbol(1, "getPool", "function", false), task_symbol(2, "other", "function", true)},
       {"pool"}, {}, false, {}, {"getPool", "other"}},
      {"rounded tie: the enum before the module by kind",
       {task_symbol(1, "poolMod", "module", false), task_symbol(2, "getPool", "enum", false)},
       {"pool"}, {}, false, {}, {"getPool", "poolMod"}},
      {"equal score 1.0: the class before the enum",
       {task_symbol(1, "other", "enum", true, "src.pool.other"), task_symbol(2, "poolKit", "class", false)},
       {"pool"}, {}, false, {}, {"poolKit", "other"}},
      {"seeds pinned by position, a weak seed kept",
       {task_symbol(1, "Pool", "class", true), task_symbol(2, "x", "variable", false),
        task_symbol(3, "y", "function", false)},
       {"pool"}, {}, false, {{3, 0}, {2, 1}, {1, 2}}, {"y", "x", "Pool"}},
      {"a seed in a test file left out",
       {task_symbol(1, "Pool", "class", true), task_symbol(2, "y", "function", false)},
       {"pool"}, {{{2, "tests/test_y.py"}}, {}, {"tests/test_y.py"}}, false, {{2, 0}}, {"Pool"}},
      {"a test file ranked when tests are asked for",
       {task_symbol(1, "Pool", "class", true), task_symbol(2, "y", "function", false)},
       {"pool"}, {{{2, "tests/test_y.py"}}, {}, {"tests/test_y.py"}}, true, {{2, 0}}, {"y", "Pool"}},
      {"below the minimum left out", {task_symbol(1, "limit", "constant", true)}, {"limit"}, {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(task_ranked_names(rank_candidates(c.candidates, c.keywords, c.facts, c.include_tests, {}, c.seeds)),
              c.order)
        << c.what;
  }
}

TEST(RankCandidates, SeedScoresStepDownAndPathsFollowIds) {
  models::Symbol no_id = task_symbol(0, "Pool", "class", true);
  // Without an id this symbol has no seed place and no path to look up, so it is ranked by its
  // keyword score alone.
  no_id.id.reset();
  const RankingFacts facts{{{1, "src/a.py"}, {2, "src/b.py"}}, {}, {}};
  const auto ranked = rank_candidates({task_symbol(1, "a", "function", false), task_symbol(2, "b", "function", false),
                                       task_symbol(3, "c", "function", false), no_id},
                                      {"pool"}, facts, false, {}, {{1, 0}, {2, 1}, {3, 2}});
  ASSERT_EQ(ranked.size(), 4u);
  // Seeds start at 10 and lose 0.001 for each place. The steps survive rounding to four decimals,
  // and the seeds stay above Pool, whose exact match scores 2.0.
  EXPECT_DOUBLE_EQ(ranked[0].score, 10.0);
  EXPECT_DOUBLE_EQ(ranked[1].score, 9.999);
  EXPECT_DOUBLE_EQ(ranked[2].score, 9.998);
  EXPECT_EQ(ranked[0].file_path, "src/a.py");
  // The seed with id 3 has no entry among the paths; it is ranked all the same, with no file path.
  EXPECT_EQ(ranked[2].file_path, std::nullopt);
  EXPECT_EQ(ranked[3].symbol.name, "Pool");
  EXPECT_EQ(ranked[3].file_path, std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::context
