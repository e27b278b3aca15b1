// The digests of the detail pages as pure functions: what a fresh or carried-over digest
// keeps, the abstract and the pages whose abstracts changed, the synthesis pages depending on
// them, the digest blocks a synthesis page is shown, and the text of the wiki's cache files.
#include "vantel_zorvane/wiki/ground/page_digests.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

PagePlan digest_test_plan(std::string id, std::string type = "subsystem", std::vector<std::string> children = {}) {
  PagePlan plan;
  plan.page_id = std::move(id);
  // The texts are built from plan.page_id because id has already been moved from. Deriving them
  // from the id lets a test tell the plan's values from a stored row's.
  plan.title = "Title of " + plan.page_id;
  plan.description = "Purpose of " + plan.page_id;
  plan.type = std::move(type);
  plan.children = std::move(children);
  return plan;
}

Json digest_test_citations(int count, const std::set<int>& pathless) {
  Json citations = Json::array();
  for (int i = 1; i <= count; ++i) {
    // A pathless citation has an empty path, not a missing one. The number i shows in both path
    // and lines, so a kept citation reveals its original place, and the extra symbol key is there
    // to be dropped.
    Json citation = {{"path", pathless.contains(i) ? "" : "src/f" + std::to_string(i) + ".py"},
                     {"line_start", i},
                     {"line_end", i + 1},
                     {"symbol", "f" + std::to_string(i)}};
    citations.push_back(std::move(citation));
  }
  return citations;
}

TEST(PageDigest, KeepsItsSevenKeysInOrderAndCutsEachList) {
  PagePlan plan = digest_test_plan("cart");
  // Fifteen symbols and ten files exceed the limits of 12 and 8. The cut keeps the front of each
  // list, so the last ones left are S11 and f7.
  for (int i = 0; i < 15; ++i) plan.symbols.push_back("shop.S" + std::to_string(i));
  for (int i = 0; i < 10; ++i) plan.source_files.push_back("src/f" + std::to_string(i) + ".py");
  Json citations = Json::array({Json{{"path", "./src\\cart.py"}, {"name", "x"}}, Json{{"line_start", 3}}});
  // The summary is the first paragraph below the heading, with its line break turned into a space.
  // The later paragraph stays out.
  const Json digest = page_digest(plan, "# Cart\n\nThe cart sums\nprices.\n\nMore.\n", citations);

  std::vector<std::string> keys;
  // Key order is part of the format, since other tests compare digests by their dumped text.
  for (auto member = digest.begin(); member != digest.end(); ++member) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"page_id", "title", "purpose", "summary", "key_symbols", "citations",
                                            "source_files"}));
  EXPECT_EQ(digest["page_id"], "cart");
  EXPECT_EQ(digest["title"], "Title of cart");
  EXPECT_EQ(digest["purpose"], "Purpose of cart");
  EXPECT_EQ(digest["summary"], "The cart sums prices.");
  EXPECT_EQ(digest["key_symbols"].size(), 12u);
  EXPECT_EQ(digest["key_symbols"].back(), "shop.S11");
  EXPECT_EQ(digest["source_files"].size(), 8u);
  EXPECT_EQ(digest["source_files"].back(), "src/f7.py");
  // The path is kept as written, other keys go, a missing line is 0; the pathless one goes.
  EXPECT_EQ(digest["citations"].dump(), R"([{"path":"./src\\cart.py","line_start":0,"line_end":0}])");
}

TEST(PageDigest, TakesTheFirstEightCitationsBeforeDroppingThoseWithoutAPath) {
  struct Case {
    int count;
    std::set<int> pathless;
    std::vector<std::string> kept;
  };
  // The cut to eight comes first and the gaps are not refilled. With 20 citations, numbers 1 to 8
  // are taken and 2 and 5 dropped, which leaves six although 9 to 20 all have paths. With 9 and
  // the first pathless, seven are left and f9 is not pulled in.
  const std::vector<Case> cases = {
      {20, {2, 5}, {"src/f1.py", "src/f3.py", "src/f4.py", "src/f6.py", "src/f7.py", "src/f8.py"}},
      {9, {1}, {"src/f2.py", "src/f3.py", "src/f4.py", "src/f5.py", "src/f6.py", "src/f7.py", "src/f8.py"}},
      {3, {}, {"src/f1.py", "src/f2.py", "src/f3.py"}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    const Json digest = page_digest(digest_test_plan("p"), "", digest_test_citations(c.count, c.pathless));
    std::vector<std::string> kept;
    for (const Json& citation : digest["citations"]) kept.push_back(citation["path"]);
    EXPECT_EQ(kept, c.kept) << c.count;
  }
  // Citations that are no list count as none.
  EXPECT_EQ(page_digest(digest_test_plan("p"), "", Json("x"))["citations"], Json::array());
}

TEST(DigestFromRow, TakesTheRowAndThePlanWhereTheRowIsEmpty) {
  PagePlan plan = digest_test_plan("cart");
  // The plan is given symbols and files to show that they are not used: only the title and purpose
  // fall back to the plan, while an empty summary or list in the row stays empty.
  plan.symbols = {"plan.Symbol"};
  plan.source_files = {"plan.py"};

  storage::WikiPage bare;
  bare.page_id = "cart";
  const Json carried = digest_from_row(plan, bare);
  EXPECT_EQ(carried.dump(),
            R"({"page_id":"cart","title":"Title of cart","purpose":"Purpose of cart","summary":"",)"
            R"("key_symbols":[],"citations":[],"source_files":[]})");

  storage::WikiPage row;
  row.title = "Stored title";
  row.description = "Stored purpose";
  row.summary = "Stored summary.";
  // The row's lists are cut like those of a fresh digest: 14 symbols to 12 and 9 files to 8. Of
  // the 9 citations the first 8 are taken and the pathless one is dropped, so 7 remain and the
  // second citation leads.
  for (int i = 0; i < 14; ++i) row.symbols.push_back("row.S" + std::to_string(i));
  for (int i = 0; i < 9; ++i) row.source_files.push_back("row" + std::to_string(i) + ".py");
  row.citations = digest_test_citations(9, {1});
  const Json stored = digest_from_row(plan, row);
  EXPECT_EQ(stored["title"], "Stored title");
  EXPECT_EQ(stored["purpose"], "Stored purpose");
  EXPECT_EQ(stored["summary"], "Stored summary.");
  EXPECT_EQ(stored["key_symbols"].size(), 12u);
  EXPECT_EQ(stored["source_files"].size(), 8u);
  EXPECT_EQ(stored["citations"].size(), 7u);
  EXPECT_EQ(stored["citations"][0].dump(), R"({"path":"src/f2.py","line_start":2,"line_end":3})");
}

TEST(DigestAbstract, HashesTitlePurposeSummaryAndKeySymbolsJoinedByNul) {
  const Json digest = {{"page_id", "p"}, {"title", "T"}, {"summary", "S"}, {"key_symbols", {"a", "b"}}};
  // The missing purpose still takes its place as an empty field, giving T, nothing, S, a and b
  // with four separators, 8 bytes in all. The length is passed because the literal would otherwise
  // end at its first NUL.
  EXPECT_EQ(digest_abstract(digest), text_hash(std::string("T\0\0S\0a\0b", 8)));
  // An absent or empty digest has an empty abstract, not the hash of empty fields.
  // changed_abstracts relies on this to treat a missing page and an empty digest alike.
  EXPECT_EQ(digest_abstract(Json()), "");
  EXPECT_EQ(digest_abstract(Json::object()), "");
  // Missing, null, false, zero and empty values read as "".
  const Json falsy = {{"title", "T"}, {"purpose", 0}, {"summary", false}, {"key_symbols", {nullptr, "b"}}};
  // Here the purpose, the summary and the first symbol are all empty, so four separators stand
  // between T and b, which makes 6 bytes.
  EXPECT_EQ(digest_abstract(falsy), text_hash(std::string("T\0\0\0\0b", 6)));
  // Other values read in their literal form.
  EXPECT_EQ(digest_abstract(Json{{"title", 7}, {"key_symbols", Json::array({true})}}), text_hash(std::string("7\0\0\0True", 8)));
}

TEST(DigestAbstract, IgnoresCitationsSourceFilesAndPageIdButNotTheOrderOfKeySymbols) {
  const Json base = {{"page_id", "p"},
                     {"title", "T"},
                     {"purpose", "P"},
                     {"summary", "S"},
                     {"key_symbols", {"a", "b"}},
                     {"citations", Json::array({Json{{"path", "a.py"}, {"line_start", 1}, {"line_end", 2}}})},
                     {"source_files", {"a.py"}}};
  struct Case {
    std::string name;
    std::string key;
    Json value;
    bool same;
  };
  // What is left out of the hash decides what gets rebuilt: a citation whose lines merely moved
  // must not mark the page as changed, because synthesis_dependents would then name the overview
  // pages for nothing. Symbols are hashed in list order, so swapping two counts as a change.
  const std::vector<Case> cases = {
      {"moved citation", "citations", Json::array({Json{{"path", "a.py"}, {"line_start", 5}, {"line_end", 9}}}), true},
      {"other files", "source_files", {"b.py", "c.py"}, true},
      {"other page id", "page_id", "q", true},
      {"symbols reordered", "key_symbols", {"b", "a"}, false},
      {"symbol renamed", "key_symbols", {"a", "c"}, false},
      {"new title", "title", "U", false},
      {"new summary", "summary", "S2", false},
  };
  for (const Case& c : cases) {
    // Each case replaces one key in a fresh copy, so the changes do not add up from case to case.
    Json changed = base;
    changed[c.key] = c.value;
    EXPECT_EQ(digest_abstract(changed) == digest_abstract(base), c.same) << c.name;
  }
}

TEST(ChangedAbstracts, NamesEveryPageWhoseAbstractDiffersOnEitherSide) {
  const Json a = {{"title", "A"}};
  const Json a_moved = {{"title", "A"}, {"citations", Json::array({Json{{"path", "x.py"}}})}};
  const Json b = {{"title", "B"}};
  struct Case {
    std::string name;
    DigestMap before;
    DigestMap after;
    std::set<std::string> changed;
  };
  // A page missing on one side counts as having an empty abstract there. That is why appearing and
  // going away are changes, while an empty digest that appears is not. In the last case a went
  // away, b took another title and c is new.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}},
      {"same", {{"a", a}}, {{"a", a}}, {}},
      {"citations only", {{"a", a}}, {{"a", a_moved}}, {}},
      {"retitled", {{"a", a}}, {{"a", b}}, {"a"}},
      {"appeared", {}, {{"b", b}}, {"b"}},
      {"went away", {{"a", a}}, {}, {"a"}},
      {"an empty digest appeared", {}, {{"e", Json::object()}}, {}},
      {"several", {{"a", a}, {"b", b}}, {{"b", a}, {"c", b}}, {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(changed_abstracts(c.before, c.after), c.changed) << c.name;
}

TEST(SynthesisDependents, AParentDependsOnItsChildrenAndASynthesisPageOnAnyChange) {
  // Children take precedence over the type: docs-parent is of type overview but lists a child, so
  // it depends on that child alone. The two childless synthesis pages depend on everything, and
  // the plain detail pages on nothing.
  const std::vector<PagePlan> plans = {
      digest_test_plan("overview", "overview"),
      digest_test_plan("architecture", "architecture"),
      digest_test_plan("shop", "subsystem", {"cart", "prices"}),
      digest_test_plan("docs-parent", "overview", {"guide"}),
      digest_test_plan("cart"),
      digest_test_plan("prices"),
  };
  struct Case {
    std::set<std::string> changed;
    std::set<std::string> dependents;
  };
  // A change to cart reaches its parent shop but not docs-parent. A changed page that is in no
  // plan, such as one that was removed, still reaches the two synthesis pages, and an empty set
  // reaches none.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"cart"}, {"overview", "architecture", "shop"}},
      {{"unplanned"}, {"overview", "architecture"}},
      {{"guide"}, {"overview", "architecture", "docs-parent"}},
      {{"prices", "guide"}, {"overview", "architecture", "shop", "docs-parent"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(synthesis_dependents(plans, c.changed), c.dependents) << c.changed.size();
  }
}

class DigestBlocksRendering : public ::testing::Test {
 protected:
  // The index knows these paths; every question is recorded.
  IndexedAmong indexed() {
    return [this](const std::vector<std::string>& paths) {
      // The question is recorded before it is answered, so the tests can check both how often the
      // index is asked and with which paths.
      asked_.push_back(paths);
      std::set<std::string> known;
      for (const auto& path : paths) {
        if (path != "gone.py") known.insert(path);
      }
      return known;
    };
  }
  std::vector<std::vector<std::string>> asked_;
};

TEST_F(DigestBlocksRendering, ShowsEachSelectedDigestInPageIdOrderUnderOneHeading) {
  Json many = Json::array();
  // Eight different paths and a ninth citation repeating the first go past the limit of six tokens
  // and also test the removal of repeats.
  for (int i = 1; i <= 8; ++i) many.push_back(Json{{"path", "m" + std::to_string(i) + ".py"}, {"line_start", i}});
  many.push_back(Json{{"path", "m1.py"}, {"line_start", 1}});
  Json symbols = Json::array();
  for (int i = 1; i <= 12; ++i) symbols.push_back("s" + std::to_string(i));
  DigestMap digests;
  // The empty title makes the block fall back to the page id for its heading. This digest is added
  // first, yet must come out last, because blocks are sorted by page id and not by insertion.
  digests.emplace("zeta", Json{{"title", ""}, {"summary", "Zeta lead."}, {"key_symbols", symbols}, {"citations", many}});
  // Of the six citations, gone.py is unknown to the index and one has no path, so four remain. The
  // path ./a.py is reduced to a.py, which makes the first and the last the same range.
  digests.emplace("alpha", Json{{"title", "Alpha"},
                                {"purpose", "Alpha purpose."},
                                {"citations", Json::array({Json{{"path", "./a.py"}, {"line_start", 12}},
                                                           Json{{"path", "a.py"}},
                                                           Json{{"path", "gone.py"}, {"line_start", 3}},
                                                           Json{{"line_start", 4}},
                                                           Json{{"path", "a.py"}, {"line_start", 2}, {"line_end", 5}},
                                                           Json{{"path", "a.py"}, {"line_start", 12}}})}});
  // A page is never shown its own earlier digest, so this entry must give no block.
  digests.emplace("overview", Json{{"title", "Its own"}});
  const auto [blocks, files] = render_digest_blocks(digests, digest_test_plan("overview", "overview"), indexed());

  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].page_id, "alpha");
  // Only the first block carries the common heading. The repeated range is shown twice here, since
  // the token line is not freed of repeats.
  EXPECT_EQ(blocks[0].text, std::string(DIGESTS_HEADING) +
                                "\n### Alpha\nAlpha purpose.\n"
                                "Sources: [a.py:L12-L12] [a.py:L0] [a.py:L2-L5] [a.py:L12-L12]");
  // Unlike the tokens, the seeds hold each range once, so three are left of the four.
  EXPECT_EQ(Json(blocks[0].seeds).dump(),
            R"([{"path":"a.py","line_start":12,"line_end":12},{"path":"a.py","line_start":0,"line_end":0},)"
            R"({"path":"a.py","line_start":2,"line_end":5}])");
  EXPECT_EQ(blocks[1].page_id, "zeta");
  EXPECT_EQ(blocks[1].text,
            "### zeta\nZeta lead.\nKey symbols: s1, s2, s3, s4, s5, s6, s7, s8, s9, s10\n"
            "Sources: [m1.py:L1-L1] [m2.py:L2-L2] [m3.py:L3-L3] [m4.py:L4-L4] [m5.py:L5-L5] [m6.py:L6-L6]");
  // The seeds are not held to the six tokens shown: nine citations less the repeated m1.py give
  // eight.
  EXPECT_EQ(blocks[1].seeds.size(), 8u);
  // Every indexed path cited, also those past the six tokens shown; the index asked once.
  EXPECT_EQ(files, (std::set<std::string>{"a.py", "m1.py", "m2.py", "m3.py", "m4.py", "m5.py", "m6.py", "m7.py",
                                          "m8.py"}));
  ASSERT_EQ(asked_.size(), 1u);
  // The paths of all selected digests go out in one question, cleaned, sorted and without repeats.
  // gone.py is among them because only the answer can rule it out.
  EXPECT_EQ(asked_[0], (std::vector<std::string>{"a.py", "gone.py", "m1.py", "m2.py", "m3.py", "m4.py", "m5.py",
                                                 "m6.py", "m7.py", "m8.py"}));
}

TEST_F(DigestBlocksRendering, AParentGetsOnlyItsChildrenAndNothingSelectedAsksNothing) {
  DigestMap digests;
  for (const char* id : {"c2", "other", "c1", "parent"}) digests.emplace(id, Json{{"title", id}});
  // The parent names itself as a child to show that its own digest is still skipped. The page
  // called other is no child and stays out too.
  const PagePlan parent = digest_test_plan("parent", "subsystem", {"c1", "c2", "parent"});
  const auto [blocks, files] = render_digest_blocks(digests, parent, indexed());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, std::string(DIGESTS_HEADING) + "\n### c1");
  EXPECT_EQ(blocks[1].text, "### c2");
  EXPECT_TRUE(blocks[1].seeds.empty());
  EXPECT_TRUE(files.empty());
  // Asked even when no digest cites a file.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(asked_[0].empty());

  // Clearing the record here lets the last check cover both calls below. With no digest at all, or
  // only the page's own, nothing is selected and the index is not asked.
  asked_.clear();
  const auto [none, no_files] = render_digest_blocks({}, digest_test_plan("overview", "overview"), indexed());
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(no_files.empty());
  const auto [only_own, own_files] =
      render_digest_blocks({{"overview", Json{{"title", "x"}}}}, digest_test_plan("overview", "overview"), indexed());
  EXPECT_TRUE(only_own.empty());
  EXPECT_TRUE(asked_.empty());
}

TEST_F(DigestBlocksRendering, WritesEachCitationTokenFromItsLines) {
  struct Case {
    Json citation;
    std::string token;
  };
  // A missing, zero or unreadable end falls back to the start, so 2 with 0 gives L2-L2. A negative
  // start becomes 0, and when both ends are 0 the token is plain L0; a start of 0 with a real end
  // keeps its range, as in L0-L5.
  const std::vector<Case> cases = {
      {Json{{"path", "p.py"}, {"line_start", 12}}, "[p.py:L12-L12]"},
      {Json{{"path", "p.py"}}, "[p.py:L0]"},
      {Json{{"path", "p.py"}, {"line_start", 0}, {"line_end", 5}}, "[p.py:L0-L5]"},
      {Json{{"path", "p.py"}, {"line_start", 2}, {"line_end", 0}}, "[p.py:L2-L2]"},
      {Json{{"path", "p.py"}, {"line_start", -3}, {"line_end", "x"}}, "[p.py:L0]"},
      {Json{{"path", "dir//p.py"}, {"line_start", 1}, {"line_end", 4}}, "[dir/p.py:L1-L4]"},
  };
  for (const Case& c : cases) {
    DigestMap digests = {{"d", Json{{"title", "D"}, {"citations", Json::array({c.citation})}}}};
    // Each case has a map of its own with a single digest, so the block is always the first and
    // carries the common heading.
    const auto [blocks, files] = render_digest_blocks(digests, digest_test_plan("overview", "overview"), indexed());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].text, std::string(DIGESTS_HEADING) + "\n### D\nSources: " + c.token) << c.citation.dump();
  }
}

TEST(DigestMapFromJson, KeepsTheObjectMembersInFileOrder) {
  // The keys stand out of alphabetical order to show that file order is kept and not sorted.
  // Numbers, lists, strings and null are skipped, while the empty object is kept.
  const Json file = Json::parse(R"({"b": {"title": "B"}, "n": 3, "l": [1], "s": "x", "a": {}, "z": null})");
  const DigestMap digests = digest_map_from_json(file);
  std::vector<std::string> ids;
  for (const auto& [page_id, digest] : digests) ids.push_back(page_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a"}));
  // A file whose top level is no object gives an empty map and no exception, even when it is a
  // list with objects inside.
  EXPECT_TRUE(digest_map_from_json(Json::array({Json::object()})).empty());
  EXPECT_TRUE(digest_map_from_json(Json()).empty());
}

TEST(WikiCacheText, IndentsByTwoAndKeepsNonAsciiAsItself) {
  const Json value = Json::parse(R"({"caf\u00e9": {"title": "Caf\u00e9", "list": [1, "x"], "empty": [], "none": {}}})");
  // The escaped letter is written back as its two UTF-8 bytes, not as an escape. Filled lists take
  // a line for each item, empty lists and objects stay on one line, and there is no line break at
  // the end.
  EXPECT_EQ(wiki_cache_text(value),
            "{\n  \"caf\xc3\xa9\": {\n    \"title\": \"Caf\xc3\xa9\",\n    \"list\": [\n      1,\n      \"x\"\n"
            "    ],\n    \"empty\": [],\n    \"none\": {}\n  }\n}");
  EXPECT_EQ(wiki_cache_text(Json::object()), "{}");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
