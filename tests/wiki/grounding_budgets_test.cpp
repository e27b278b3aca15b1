/*
 * Exercises the code that fits a wiki page's grounding into a token budget and the whole
 * page_context answer into 40000 characters. Fact blocks and symbol blocks go into a
 * GroundingParts; blocks_within picks how many symbol blocks fit, assemble_grounding joins them
 * with the prose, budget_answer wraps the result as JSON and fit_page_context cuts that answer to
 * the cap. The smaller pieces (labels, seeds, rendering, listing, the note, the search, the JSON
 * size) are pinned first, since the later tests build their expectations from them. Random inputs
 * come from fixed generator seeds, and one test needs python3.
 */
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

// A text of exactly `tokens` tokens.
std::string budget_tokens_text(std::int64_t tokens, char fill = 'a') {
  // The token estimate counts four of these one-byte characters as one token, so 20 tokens are 80
  // characters. Zero gives an empty text; a negative count would wrap to a huge size, so callers
  // pass zero or more.
  return std::string(static_cast<std::size_t>(tokens) * 4, fill);
}

// A symbol record of a declaration numbered `i`.
Json budget_symbol(std::size_t i) {
  // Lines start at 1 because a seed with a start line of 0 is not citable. Record 0 covers L1-L3
  // and record 44 covers L45-L47, so every record yields a distinct file, name and seed.
  return Json{{"fqn", "pkg.f" + std::to_string(i)},
              {"kind", "function"},
              {"file", "src/m" + std::to_string(i) + ".py"},
              {"line", i + 1},
              {"end_line", i + 3}};
}

// Symbol blocks whose texts have the given token counts.
std::vector<SymbolBlock> budget_blocks(const std::vector<std::int64_t>& tokens) {
  std::vector<SymbolBlock> blocks;
  // The fill 'b' keeps symbol text distinguishable from prose filled with 'a' or 'p'. The text is
  // not rendered from the record, so its token count is exact while the record still feeds names,
  // seeds and listings.
  for (std::size_t i = 0; i < tokens.size(); ++i) blocks.push_back({budget_tokens_text(tokens[i], 'b'), budget_symbol(i)});
  return blocks;
}

// ---- grounding parts

TEST(GroundingBudgets, SectionBudgetOfEachPageType) {
  const SectionBudget fallback;
  EXPECT_EQ(fallback.readme_chars, 4000);
  EXPECT_TRUE(fallback.first.empty());
  EXPECT_TRUE(fallback.shares.empty());
  EXPECT_EQ(fallback.document_chars, 0);
  // Ids are matched exactly: a different case or a trailing space gives the fallback budget, not
  // the budget of the similar id.
  const std::vector<std::pair<std::string, SectionBudget>> cases = {
      {"getting-started", SectionBudget{28000, {"readme"}, {{"digest", 0.25}}, 0}},
      {"decisions", SectionBudget{4000, {"document"}, {}, 24000}},
      {"", fallback},
      {"overview", fallback},
      {"Getting-Started", fallback},
      {"decisions ", fallback},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(section_budget(id), expected) << "'" << id << "'";
}

TEST(GroundingBudgets, PartsBuiltFromTheirBlocksTakeTheDefaults) {
  // Leaving out the trailing members must give the normal floor and the budget of an unknown page
  // type, so tests can build parts from three lists alone.
  const GroundingParts parts{{FactBlock{"## A"}}, {}, {"a.py"}};
  EXPECT_EQ(parts.code_floor, 0.35);
  EXPECT_EQ(parts.budget, section_budget(""));
}

TEST(GroundingBudgets, LabelsAFactBlock) {
  // A given name wins over the heading. Otherwise the label takes the first line, strips leading
  // '#' and spaces in any mix, and cuts at the first " (". So "#  ## Title (x) y" becomes Title,
  // "heading(no space)" is not cut, a tab stops the stripping, and a text that begins with a
  // newline has an empty label.
  const std::vector<std::pair<FactBlock, std::string>> cases = {
      {FactBlock{"## Module Digests\nbody", {}, "the digest of api", "digest"}, "the digest of api"},
      {FactBlock{"## README (README.md)\ntext"}, "the 'README' block"},
      {FactBlock{"### Tests"}, "the 'Tests' block"},
      {FactBlock{"#  ## Title (x) y\nmore"}, "the 'Title' block"},
      {FactBlock{""}, "the '' block"},
      {FactBlock{"## One (a) two (b)"}, "the 'One' block"},
      {FactBlock{"## Plain heading(no space)"}, "the 'Plain heading(no space)' block"},
      {FactBlock{"no heading mark\n## Second"}, "the 'no heading mark' block"},
      {FactBlock{"\n## Second"}, "the '' block"},
      {FactBlock{"#\t Tab"}, "the '\t Tab' block"},
  };
  for (const auto& [block, expected] : cases) EXPECT_EQ(block.label(), expected) << block.text;
}

// ---- citation seeds

TEST(GroundingBudgets, MakesSeedsWithACappedEnd) {
  struct Case {
    std::int64_t start, end, line_end;
  };
  // The end is raised to the start when it lies before it, and limited to 60 lines counted
  // inclusively: from 10 the last line is 10 + 59 = 69, so 69 passes unchanged and 200 becomes 69.
  const std::vector<Case> cases = {{10, 0, 10}, {10, 5, 10}, {10, 40, 40}, {10, 69, 69}, {10, 200, 69}, {0, 0, 0}};
  for (const Case& c : cases) {
    const Json made = seed("src/a.py", c.start, c.end);
    // Comparing dumps is stricter than comparing values: it also catches a number stored as 10.0
    // in place of 10, which compares equal as JSON.
    EXPECT_EQ(made.dump(), Json({{"path", "src/a.py"}, {"line_start", c.start}, {"line_end", c.line_end}}).dump());
  }
  EXPECT_EQ(seed("a.py", 10), seed("a.py", 10, 0));
}

TEST(GroundingBudgets, KeepsTheCitableSeeds) {
  // A seed is citable when its start line reads as a number of at least 1. An absent, null or
  // empty start counts as 0 and is dropped, as is a value that is not an object, while the text
  // "7" is read as 7.
  const std::vector<Json> seeds = {
      seed("a.py", 3, 4),
      seed("b.py", 0),
      Json{{"path", "c.py"}},
      Json{{"path", "d.py"}, {"line_start", -2}},
      Json{{"path", "e.py"}, {"line_start", ""}},
      Json{{"path", "f.py"}, {"line_start", "7"}},
      seed("a.py", 3, 4),
      Json{{"path", "g.py"}, {"line_start", nullptr}},
      Json("not a seed"),
  };
  // Kept seeds come back as they were, with "7" still a string, in their order and with the
  // duplicate of a.py still there.
  const std::vector<Json> expected = {seeds[0], seeds[5], seeds[6]};
  EXPECT_EQ(citable(seeds), expected);
  EXPECT_TRUE(citable({}).empty());
  // Text that is no number raises an error instead of being dropped like an empty one, so
  // malformed data does not vanish silently.
  EXPECT_THROW(citable({Json{{"line_start", "seven"}}}), std::invalid_argument);
}

TEST(GroundingBudgets, SeedsOfSymbolRecords) {
  const std::vector<Json> symbols = {
      Json{{"fqn", "no_file"}, {"line", 3}},
      Json{{"file", ""}, {"line", 3}},
      Json{{"file", "a.py"}},
      Json{{"file", "a.py"}, {"line", 0}, {"end_line", 9}},
      Json{{"file", "./src\\b.py"}, {"line", 12}},
      Json{{"file", "c.py"}, {"line", 5}, {"end_line", 400}},
      Json{{"file", "d.py"}, {"line", "8"}, {"end_line", 9.0}},
  };
  const std::vector<Json> expected = {seed("src/b.py", 12, 12), seed("c.py", 5, 64), seed("d.py", 8, 9)};
  EXPECT_EQ(symbol_seeds(symbols), expected);
  EXPECT_THROW(symbol_seeds({Json{{"file", "a.py"}, {"line", "x"}}}), std::invalid_argument);
  // Here a record that is not an object is an error, whereas citable skips such a value.
  EXPECT_THROW(symbol_seeds({Json::array()}), std::invalid_argument);
}

TEST(GroundingBudgets, SeedsOfTheFactBlocksInReadingOrder) {
  EXPECT_TRUE(GroundingParts({FactBlock{"## A"}, FactBlock{"## B"}}, {}, {}).seeds().empty());
  const GroundingParts parts{{FactBlock{"## A", {seed("a.py", 1), seed("a.py", 0)}},
                              FactBlock{"", {seed("e.py", 2), seed("e.py", 5, 6)}}, FactBlock{"## B", {seed("b.py", 3)}}},
                             {},
                             {}};
  const std::vector<Json> expected = {seed("a.py", 1), seed("e.py", 2), seed("e.py", 5, 6), seed("b.py", 3)};
  EXPECT_EQ(parts.seeds(), expected);
}

// ---- symbol blocks and listings

TEST(GroundingBudgets, RendersASymbolBlock) {
  // This record fills the optional fields together to fix the order of the output lines.
  // Parameters without a name and related entries without an fqn are skipped, and body_digest
  // stays out because a snippet is present.
  const Json full = Json::parse(R"json({
    "fqn": "pkg.mod.Parser.parse", "kind": "method", "file": "./src\\pkg/mod.py", "line": 12, "end_line": 40,
    "signature": "def parse(self, text: str) -> Tree",
    "parameters": [{"name": "text", "type": "str"}, {"name": "strict"}, {"type": "int"}, {"name": "", "type": "x"}],
    "docstring": "Parse a text.\nReturns its tree.", "fan_in": 7, "inside_refs": 3, "neighbour_refs": 2,
    "snippet": "def parse(self, text):\n    return Tree(text)", "snippet_cut": 25, "body_digest": "never shown",
    "callees": ["Tree (src/pkg/tree.py:L3)", "log (src/log.py:L1)"], "usage_example": "parser.parse(src)",
    "related": [{"fqn": "pkg.mod.Parser"}, {"name": "x"}, {"fqn": "pkg.mod.Tree"}], "has_tests": true})json");
  const std::string full_block =
      "### pkg.mod.Parser.parse (method) — src/pkg/mod.py:L12\n"
      "signature: def parse(self, text: str) -> Tree\n"
      "params: text: str, strict\n"
      "doc: Parse a text.\nReturns its tree.\n"
      "fan-in: 7 referring declarations in production code outside this page\n"
      "inside this page: 3 references from its own files\n"
      "outside this page: its files reference it 2 times\n"
      "```\ndef parse(self, text):\n    return Tree(text)\n```\n"
      "body cut: 25 more lines, to L40\n"
      "calls (static): Tree (src/pkg/tree.py:L3), log (src/log.py:L1)\n"
      "usage: parser.parse(src)\n"
      "related: pkg.mod.Parser, pkg.mod.Tree\n"
      "has_tests: yes";
  // Twelve lines is the longest skeleton shown uncut; the cases below use it as is and then with a
  // thirteenth line, which turns into "... (1 more)".
  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += (i > 1 ? "\n" : "") + std::string("step ") + std::to_string(i);

  // Zero counts, false, empty texts and lists left empty after filtering print no line at all. A
  // snippet_cut without a snippet is ignored, and with one but no end_line it reads "to L0". The
  // digest "a\nb\n" keeps its empty last line, so the text is split at newlines and not trimmed.
  const std::vector<std::pair<Json, std::string>> cases = {
      {full, full_block},
      {Json{{"fqn", "a.b"}, {"kind", "function"}}, "### a.b (function) — :L0"},
      {Json::object(), "###  () — :L0"},
      {Json{{"fqn", "z"}, {"kind", "k"}, {"file", "a.py"}, {"line", 4}, {"fan_in", 0}, {"inside_refs", 0},
            {"neighbour_refs", 0}, {"has_tests", false}, {"snippet_cut", 5}, {"signature", ""}, {"callees", Json::array()},
            {"parameters", Json::array({Json{{"type", "int"}}})}, {"related", Json::array({Json{{"name", "r"}}})}},
       "### z (k) — a.py:L4"},
      {Json{{"fqn", "s"}, {"kind", "k"}, {"file", "a.py"}, {"line", 1}, {"snippet", "x = 1"}},
       "### s (k) — a.py:L1\n```\nx = 1\n```"},
      {Json{{"fqn", "s"}, {"kind", "k"}, {"file", "a.py"}, {"line", 1}, {"snippet", "x"}, {"snippet_cut", 3}},
       "### s (k) — a.py:L1\n```\nx\n```\nbody cut: 3 more lines, to L0"},
      {Json{{"fqn", "d"}, {"kind", "k"}, {"file", "a.py"}, {"line", 1}, {"body_digest", twelve}},
       "### d (k) — a.py:L1\nlogic skeleton:\n```\n" + twelve + "\n```"},
      {Json{{"fqn", "d"}, {"kind", "k"}, {"file", "a.py"}, {"line", 1}, {"body_digest", twelve + "\nstep 13"}},
       "### d (k) — a.py:L1\nlogic skeleton:\n```\n" + twelve + "\n... (1 more)\n```"},
      {Json{{"fqn", "d"}, {"kind", "k"}, {"file", "a.py"}, {"line", 1}, {"body_digest", "a\nb\n"}},
       "### d (k) — a.py:L1\nlogic skeleton:\n```\na\nb\n\n```"},
      {Json{{"fqn", "p"}, {"kind", "k"}, {"file", "a.py"}, {"line", 2}, {"parameters", Json::array({Json{{"name", "n"}}})},
            {"usage_example", "p(1)"}},
       "### p (k) — a.py:L2\nparams: n\nusage: p(1)"},
  };
  for (const auto& [record, expected] : cases) EXPECT_EQ(render_symbol(record), expected) << record.dump();
}

TEST(GroundingBudgets, RefusesSymbolRecordsOfAnotherShape) {
  // Wrong shapes raise an error and are not rendered in part: callees must hold strings, and
  // parameters and related must hold objects. The empty array checks the record itself.
  const std::vector<Json> records = {
      Json::array(),
      Json{{"fqn", "a"}, {"callees", Json::array({1})}},
      Json{{"fqn", "a"}, {"parameters", Json::array({"text"})}},
      Json{{"fqn", "a"}, {"parameters", "text"}},
      Json{{"fqn", "a"}, {"related", Json::array({"pkg.b"})}},
  };
  for (const Json& record : records) EXPECT_THROW(render_symbol(record), std::invalid_argument) << record.dump();
  EXPECT_THROW(listed_line(Json{{"fqn", "a"}, {"line", "twelve"}}), std::invalid_argument);
  EXPECT_THROW(listed_line(Json{{"fqn", "a"}, {"end_line", Json::array({1})}}), std::invalid_argument);
}

TEST(GroundingBudgets, ListsADeclarationByOneLine) {
  const Json base{{"fqn", "a.f"}, {"kind", "function"}, {"file", "src\\a.py"}, {"line", 3}};
  const auto with = [&](const Json& extra) {
    Json record = base;
    record.update(extra);
    return record;
  };
  const std::string long_doc(100, 'd');
  const std::string eighty(80, 's');
  // Each é takes two bytes in UTF-8. Cutting by bytes would keep fewer characters or split one, so
  // the expected text of 77 whole characters shows that the limit counts characters.
  std::string accents;
  for (int i = 0; i < 81; ++i) accents += "é";
  std::string accents_cut;
  for (int i = 0; i < 77; ++i) accents_cut += "é";

  // The range is printed when the end lies after the start, so ends of 3 and 1 both give plain L3.
  // The description is the first line of the trimmed signature, or of the docstring when the
  // signature is empty. Up to 80 characters stay whole; 81 become 77 and "...", again 80. A line
  // given as "5" is read as 5 and an end of 7.9 is truncated to 7.
  const std::vector<std::pair<Json, std::string>> cases = {
      {with({{"end_line", 9}, {"signature", "def f(x)"}}), "- `a.f` (function) — src/a.py:L3-L9: def f(x)"},
      {with({{"end_line", 3}, {"signature", "def f(x)"}}), "- `a.f` (function) — src/a.py:L3: def f(x)"},
      {with({{"end_line", 1}}), "- `a.f` (function) — src/a.py:L3"},
      {base, "- `a.f` (function) — src/a.py:L3"},
      {Json{{"fqn", "b"}, {"kind", "class"}, {"end_line", 4}}, "- `b` (class) — :L0-L4"},
      {with({{"docstring", "\n\n   " + long_doc + "\nsecond line"}}),
       "- `a.f` (function) — src/a.py:L3: " + std::string(77, 'd') + "..."},
      {with({{"signature", eighty}}), "- `a.f` (function) — src/a.py:L3: " + eighty},
      {with({{"signature", eighty + "s"}}), "- `a.f` (function) — src/a.py:L3: " + std::string(77, 's') + "..."},
      {with({{"signature", accents}}), "- `a.f` (function) — src/a.py:L3: " + accents_cut + "..."},
      {with({{"signature", "  def f(\n    x)"}, {"docstring", "never"}}), "- `a.f` (function) — src/a.py:L3: def f("},
      {with({{"signature", ""}, {"docstring", "Doc line.\nMore."}}), "- `a.f` (function) — src/a.py:L3: Doc line."},
      {with({{"signature", "   "}}), "- `a.f` (function) — src/a.py:L3"},
      {with({{"line", "5"}, {"end_line", 7.9}}), "- `a.f` (function) — src/a.py:L5-L7"},
  };
  for (const auto& [record, expected] : cases) EXPECT_EQ(listed_line(record), expected) << record.dump();
}

TEST(GroundingBudgets, ListingOfDeclarations) {
  // With no declarations the heading is left out too, so a caller can join the listing without
  // checking for an empty section.
  EXPECT_EQ(listing({}), "");
  EXPECT_EQ(listing({budget_symbol(0), budget_symbol(1)}),
            "## More declarations (lines and signature only; ask for a body with query=)\n"
            "- `pkg.f0` (function) — src/m0.py:L1-L3\n"
            "- `pkg.f1` (function) — src/m1.py:L2-L4");
}

// ---- the token fit

TEST(GroundingBudgets, AssemblesWholeBlocksWithinABudget) {
  const auto texts = [](const std::vector<std::int64_t>& tokens) {
    std::vector<std::string> out;
    for (const std::int64_t t : tokens) out.push_back(budget_tokens_text(t));
    return out;
  };
  struct Case {
    std::vector<std::int64_t> tokens;
    std::int64_t budget;
    std::size_t selected;
  };
  // The selection is a prefix in rank order, not the best packing: it stops at the first block
  // that does not fit. The first block is kept even for a zero or negative budget, and blocks of
  // no tokens cost nothing, so 0 + 0 + 10 fits 10.
  const std::vector<Case> cases = {
      {{200, 120, 90}, 350, 2},  // 410 is more than 350
      {{200, 150, 1}, 350, 2},   // exactly the budget
      {{200, 151, 1}, 350, 1},   // one token more ends the selection, even before a small block
      {{500, 1}, 100, 1},        // the first block always
      {{5}, 0, 1},
      {{5, 1}, -10, 1},
      {{}, 100, 0},
      {{0, 0, 10}, 10, 3},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> blocks = texts(c.tokens);
    const std::vector<std::string> selected = assemble_blocks(blocks, c.budget);
    EXPECT_EQ(selected, std::vector<std::string>(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(c.selected)))
        << "budget " << c.budget;
  }
}

TEST(GroundingBudgets, SymbolBudgetIsTheFloorOrWhatTheProseLeaves) {
  // Blocks of (symbol budget - 1), 1 and 1 tokens: exactly two fit that symbol budget.
  struct Case {
    std::vector<std::int64_t> prose_tokens;
    std::int64_t budget;
    std::int64_t symbol_budget;
  };
  // The symbol budget is the larger of 35 % of the budget and what the prose leaves. With 800 of
  // 1000 tokens of prose, 200 are left and the floor of 350 wins; with 300, the remaining 700 win.
  // In the 180 case the remainder is negative, so the floor decides and is rounded down.
  const std::vector<Case> cases = {
      {{800}, 1000, 350},
      {{300}, 1000, 700},
      {{}, 1000, 1000},
      {{1000}, 180, 62},  // 180 * 0.35 is just under 63
      {{100, 100}, 1000, 800},  // the separator between fact blocks is no token
  };
  for (const Case& c : cases) {
    std::vector<FactBlock> prose;
    for (const std::int64_t t : c.prose_tokens) prose.push_back(FactBlock{budget_tokens_text(t)});
    // For a symbol budget of 350 the blocks have 349, 1 and 1 tokens: 350 fits and 351 does not,
    // so a budget off by one token in either direction changes the count.
    const GroundingParts exact{prose, budget_blocks({c.symbol_budget - 1, 1, 1}), {}};
    EXPECT_EQ(blocks_within(exact, c.budget), 2u) << "symbol budget " << c.symbol_budget;
    // A first block that uses up the whole symbol budget leaves no token for the next one.
    const GroundingParts over{prose, budget_blocks({c.symbol_budget, 1}), {}};
    EXPECT_EQ(blocks_within(over, c.budget), 1u) << "symbol budget " << c.symbol_budget;
  }
  // The prose leaves 200, so the floor of 350 applies: 200 + 120 = 320 fits, and adding 90 gives
  // 410, which does not.
  const GroundingParts worked{{FactBlock{budget_tokens_text(800)}}, budget_blocks({200, 120, 90}), {}};
  EXPECT_EQ(blocks_within(worked, 1000), 2u);
  EXPECT_EQ(blocks_within(GroundingParts{{FactBlock{"x"}}, {}, {}}, 1000), 0u);
  // Even the lowest 64-bit budget must give the usual result for a budget too small: the first
  // block stays and the next does not.
  EXPECT_EQ(blocks_within(GroundingParts{{}, budget_blocks({50, 1}), {}}, std::numeric_limits<std::int64_t>::min()), 1u);
}

TEST(GroundingBudgets, GroundingOfFortyFiveBlocksOfWhichFiveFit) {
  // Five blocks of 20 tokens use up the budget of 100. The next 30 are listed by one line each and
  // the last 10 appear nowhere in the text.
  std::vector<SymbolBlock> blocks = budget_blocks(std::vector<std::int64_t>(45, 20));
  const GroundingParts parts{{}, blocks, {"README.md"}};
  const Grounding grounding = assemble_grounding(parts, 100);

  std::vector<Json> listed;
  for (std::size_t i = 5; i < 35; ++i) listed.push_back(blocks[i].symbol);
  std::string expected;
  // Blocks are joined by a blank line, and those separators are not charged to the budget;
  // otherwise the fifth block would not fit.
  for (std::size_t i = 0; i < 5; ++i) expected += blocks[i].text + "\n\n";
  expected += listing(listed);
  EXPECT_EQ(grounding.text, expected);
  // Index 35 is the first declaration past the limit of 30 listed ones. The closing backtick makes
  // the search match that exact name as a listing writes it.
  EXPECT_EQ(grounding.text.find("pkg.f35`"), std::string::npos);

  // Symbols and seeds cover all 45 candidates, including the 10 that the text leaves out.
  // fit_page_context is narrower: it keeps symbols for shown or listed blocks and seeds for bodies
  // shown whole.
  ASSERT_EQ(grounding.symbols.size(), 45u);
  ASSERT_EQ(grounding.seeds.size(), 45u);
  for (std::size_t i = 0; i < 45; ++i) {
    EXPECT_EQ(grounding.symbols[i], "pkg.f" + std::to_string(i));
    EXPECT_EQ(grounding.seeds[i], seed("src/m" + std::to_string(i) + ".py", static_cast<std::int64_t>(i) + 1,
                                       static_cast<std::int64_t>(i) + 3));
  }
  // 45 symbol files and README.md, given with the parts, make 46. The order is by bytes, so the
  // capital R comes before "src/".
  ASSERT_EQ(grounding.files.size(), 46u);
  EXPECT_TRUE(std::is_sorted(grounding.files.begin(), grounding.files.end()));
  EXPECT_EQ(grounding.files.front(), "README.md");
}

TEST(GroundingBudgets, GroundingPutsTheCutProseFirst) {
  // No blocks: the prose cut to the whole budget; empty fact blocks keep their separator.
  const GroundingParts prose_only{{FactBlock{"A"}, FactBlock{""}, FactBlock{"B"}}, {}, {"b.py", "a.py"}};
  const Grounding plain = assemble_grounding(prose_only, 100);
  EXPECT_EQ(plain.text, "A\n\n\n\nB");
  EXPECT_TRUE(plain.symbols.empty());
  EXPECT_EQ(plain.files, (std::vector<std::string>{"a.py", "b.py"}));
  // Prose that is empty as a whole brings no separator, so the text starts directly with the
  // symbol block.
  EXPECT_EQ(assemble_grounding(GroundingParts{{FactBlock{""}}, budget_blocks({3}), {}}, 100).text, budget_tokens_text(3, 'b'));
  const Grounding empty = assemble_grounding(GroundingParts{{}, {}, {"z.py"}}, 100);
  EXPECT_EQ(empty, (Grounding{"", {}, {"z.py"}, {}}));

  const std::string prose = budget_tokens_text(50, 'p');
  // The symbol budget is 21 (the floor, as the prose leaves just 10), yet the first block of 30
  // tokens is kept regardless. The prose is then cut to what is really left, 60 - 30 = 30 tokens,
  // and its seeds stay although its text was cut.
  const GroundingParts cut{{FactBlock{prose, {seed("p.py", 2)}}}, budget_blocks({30}), {}};
  const Grounding fitted = assemble_grounding(cut, 60);
  EXPECT_EQ(fitted.text, truncate_to_tokens(prose, 30) + "\n\n" + budget_tokens_text(30, 'b'));
  EXPECT_EQ(fitted.seeds, (std::vector<Json>{seed("p.py", 2), seed("src/m0.py", 1, 3)}));

  // A first block over the whole budget is kept alone, the next are listed, no prose.
  const GroundingParts big{{FactBlock{prose}}, budget_blocks({80, 5, 5}), {}};
  const Grounding over = assemble_grounding(big, 60);
  EXPECT_EQ(over.text, budget_tokens_text(80, 'b') + "\n\n" + listing({big.blocks[1].symbol, big.blocks[2].symbol}));

  // The listing counts for the prose room though not for the blocks: it cuts the prose.
  std::vector<std::int64_t> tokens(31, 40);
  // The symbol budget is 21 here, so the first block of 10 fits and adding 40 does not. Without
  // the listing the prose would have 60 - 10 = 50 tokens and its 40 would stay whole; thirty
  // listed lines take far more than 50, so it disappears.
  tokens[0] = 10;
  const GroundingParts listed{{FactBlock{budget_tokens_text(40, 'p')}}, budget_blocks(tokens), {}};
  ASSERT_EQ(blocks_within(listed, 60), 1u);
  const Grounding listed_fit = assemble_grounding(listed, 60);
  std::vector<Json> thirty;
  for (std::size_t i = 1; i < 31; ++i) thirty.push_back(listed.blocks[i].symbol);
  EXPECT_EQ(listed_fit.text, budget_tokens_text(10, 'b') + "\n\n" + listing(thirty)) << "the listing left the prose no room";

  // A candidate without fqn adds no symbol; without file or line, no seed and no file.
  std::vector<SymbolBlock> odd = budget_blocks({1, 1, 1});
  odd[0].symbol.erase("fqn");
  odd[1].symbol.erase("line");
  odd[2].symbol["file"] = "";
  const Grounding named = assemble_grounding(GroundingParts{{}, odd, {}}, 100);
  EXPECT_EQ(named.symbols, (std::vector<std::string>{"pkg.f1", "pkg.f2"}));
  EXPECT_EQ(named.seeds, (std::vector<Json>{seed("src/m0.py", 1, 3)}));
  EXPECT_EQ(named.files, (std::vector<std::string>{"src/m0.py"}));
}

// ---- the page_context cap: its note, code-cut item and search

TEST(GroundingBudgets, CapNoteNamesWhatWasLeftOut) {
  const std::string ask =
      " Ask for code with query=\"<file path or symbol>, ...\"; read another page with wiki(action=\"read\", "
      "page_id=...).";
  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  const std::vector<std::string> six(seven.begin(), seven.begin() + 6);
  std::vector<std::string> ten = seven;
  for (const char* extra : {"h", "i", "j"}) ten.emplace_back(extra);
  struct Case {
    std::vector<std::string> items;
    bool ask;
    std::string expected;
  };
  // Up to six items are named and the rest are counted: ten items give six names and "4 more
  // blocks". An empty list still makes a complete sentence, and the ask sentence is appended on
  // request.
  const std::vector<Case> cases = {
      {{}, false, "answer capped at 40000 characters; left out: nothing that can be left out."},
      {{}, true, "answer capped at 40000 characters; left out: nothing that can be left out." + ask},
      {{"x (1)"}, false, "answer capped at 40000 characters; left out: x (1)."},
      {six, true, "answer capped at 40000 characters; left out: a; b; c; d; e; f." + ask},
      {seven, true, "answer capped at 40000 characters; left out: a; b; c; d; e; f; 1 more blocks." + ask},
      {ten, false, "answer capped at 40000 characters; left out: a; b; c; d; e; f; 4 more blocks."},
  };
  for (const Case& c : cases) EXPECT_EQ(cap_note(c.items, c.ask), c.expected);
}

TEST(GroundingBudgets, CodeCutItem) {
  struct Case {
    std::int64_t kept, listed, total;
    std::vector<std::string> expected;
  };
  // Of 45 blocks with 5 kept, 45 - 5 = 40 bodies are missing; 30 of them are listed, so 10 are not
  // shown at all. When kept reaches or passes the total there is nothing to report and the result
  // is an empty list, which adds no item to the note.
  const std::vector<Case> cases = {
      {12, 28, 40,
       {"the bodies of 28 of 40 symbol blocks (the lowest ranked; 28 of them listed by lines and signature, 0 not at all)"}},
      {5, 30, 45,
       {"the bodies of 40 of 45 symbol blocks (the lowest ranked; 30 of them listed by lines and signature, 10 not at all)"}},
      {0, 0, 3,
       {"the bodies of 3 of 3 symbol blocks (the lowest ranked; 0 of them listed by lines and signature, 3 not at all)"}},
      {40, 0, 40, {}},
      {41, 0, 40, {}},
      {0, 0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(code_cut(c.kept, c.listed, c.total), c.expected) << c.kept << " of " << c.total;
}

TEST(GroundingBudgets, MostIsTheLargestCountThatFits) {
  struct Case {
    std::int64_t high, threshold, expected;
  };
  // The predicate must hold up to some count and fail beyond it. Zero is the answer when even 1
  // fails or when the upper end is not positive. The 64-bit maximum as upper end checks that the
  // midpoint arithmetic does not overflow.
  const std::vector<Case> cases = {
      {10, 7, 7}, {10, 10, 10}, {10, 20, 10}, {10, 0, 0}, {10, -1, 0}, {1, 1, 1}, {1, 0, 0},
      {0, 5, 0},  {-3, 5, 0},   {30, 17, 17}, {std::numeric_limits<std::int64_t>::max(), 123456789, 123456789},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> asked;
    // Recording the probes lets the test check the cost and the range of the search as well as its
    // answer. In real use a probe builds and measures a whole candidate answer.
    const std::int64_t found = most(c.high, [&](std::int64_t n) {
      asked.push_back(n);
      return n <= c.threshold;
    });
    EXPECT_EQ(found, c.expected) << c.high << " / " << c.threshold;
    // Zero is taken to fit without a question, so predicates need not handle an empty selection.
    for (const std::int64_t n : asked) EXPECT_GE(n, 1) << "never asked about 0 or below";
    if (c.high > 0) {
      // Bisection over 10 takes at most ceil(log2(11)) = 4 questions. The upper end is converted
      // to double before 1 is added, because adding to the 64-bit maximum would overflow.
      EXPECT_LE(asked.size(), static_cast<std::size_t>(std::ceil(std::log2(static_cast<double>(c.high) + 1))));
    }
  }
}

// ---- json_size against python3's json.dumps

std::string budget_random_string(std::mt19937& random) {
  static const std::vector<std::string> fragments = {
      "a", "Z", " ", "\"", "\\", "/", "\n", "\r", "\t", "\b", "\f", std::string(1, '\0'), "\x01", "\x1f", "\x7f",
      "é", "€", "😀", "\u2028", "<", "'", "ab cd", "\xc2\x85",
  };
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::string text;
  for (int i = length(random); i > 0; --i) text += fragments[pick(random)];
  return text;
}

Json budget_random_value(std::mt19937& random, int depth) {
  // At depth 0 the draw stops at 6, which leaves out lists and objects. That is what ends the
  // recursion.
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 9 : 6);
  switch (kind(random)) {
    case 0:
      return nullptr;
    case 1:
      // The comparison makes a real boolean; the drawn int itself would be stored as a number and
      // never test the lengths of true and false.
      return std::uniform_int_distribution<int>(0, 1)(random) == 1;
    case 2: {
      // A plain draw from the full range nearly always has 18 or 19 digits, so half of the draws
      // take these edges to cover short numbers, signs and both limits.
      static const std::vector<std::int64_t> edges = {0, -1, 7, -42, std::numeric_limits<std::int64_t>::min(),
                                                      std::numeric_limits<std::int64_t>::max(), 1000000007};
      if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
        return edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)];
      }
      return std::uniform_int_distribution<std::int64_t>(std::numeric_limits<std::int64_t>::min(),
                                                         std::numeric_limits<std::int64_t>::max())(random);
    }
    case 3:
      // These values lie above the signed 64-bit maximum and exercise the unsigned number type,
      // with 20 digits each.
      return std::numeric_limits<std::uint64_t>::max() - std::uniform_int_distribution<std::uint64_t>(0, 1000)(random);
    case 4: {
      // The edges sit where Python changes its float format: 1.0 keeps its ".0", 1e16 is written
      // "1e+16", 1e-5 is written "1e-05", and -0.0 keeps its sign. The non-finite values are
      // written NaN, Infinity and -Infinity.
      static const std::vector<double> edges = {0.0,    -0.0,   1.0,   0.1,     1e16,   1e-5,  1e300,
                                                -2.5e-308, 123456789012345680000.0, 3.14159, 1e22, 5e-324,
                                                std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity()};
      if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
        return edges[std::uniform_int_distribution<std::size_t>(0, edges.size() - 1)(random)];
      }
      const double mantissa = std::uniform_real_distribution<double>(-1.0, 1.0)(random);
      // Scaling by a power of two spreads the exponents; a uniform draw alone would almost always
      // stay near 1 in size and miss the exponent form.
      return std::ldexp(mantissa, std::uniform_int_distribution<int>(-80, 80)(random));
    }
    case 5:
    case 6:
      return budget_random_string(random);
    case 7:
    case 8: {
      Json list = Json::array();
      for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i) {
        list.push_back(budget_random_value(random, depth - 1));
      }
      return list;
    }
    default: {
      Json object = Json::object();
      for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i) {
        // A repeated key, most likely the empty one, overwrites the earlier entry, so an object
        // can end up with fewer entries than the loop runs.
        object[budget_random_string(random)] = budget_random_value(random, depth - 1);
      }
      return object;
    }
  }
}

TEST(GroundingBudgets, JsonSizeIsTheLengthOfPythonsJsonDumps) {
  // The fixed seed makes a failure repeat with the same standard library. The distributions may
  // draw other values with another library, which the test tolerates because python3 measures
  // whatever was written.
  std::mt19937 random(20261230);
  Json values = Json::array();
  for (int i = 0; i < 400; ++i) values.push_back(budget_random_value(random, 4));
  values.push_back(Json::object());
  values.push_back(Json::array());
  // An empty key, an empty string and nesting are added by hand so that they are covered whatever
  // the generator draws.
  values.push_back(Json::parse(R"({"a": [1, {"b": null}], "": ""})"));

  const test_support::TempDir dir;
  const std::filesystem::path file = dir.path() / "values.json";
  {
    // The inner scope closes the stream before python3 opens the file; otherwise the end of the
    // text could still be in the buffer.
    utils::JsonDumpOptions options;
    options.allow_nan = true;  // json.load reads NaN and Infinity back
    std::ofstream out(file, std::ios::binary);
    out << utils::json_dumps(values, options);
  }
  // Python's len counts code points, so é and an emoji count as one each, as json_size must count
  // them. One process measures all values, which is much faster than starting one for each.
  const utils::ProcessResult measured = utils::run_process(
      {"python3", "-c",
       "import json, sys\n"
       "values = json.load(open(sys.argv[1], encoding='utf-8'))\n"
       "print(json.dumps([len(json.dumps(v, ensure_ascii=False)) for v in values]))",
       file.string()},
      {.timeout_s = 60.0});
  // These checks must stop the test: without a clean exit there is no output to parse, and a
  // shorter list would be indexed past its end below.
  ASSERT_EQ(measured.exit_code, 0) << measured.stderr_bytes;
  const Json lengths = Json::parse(measured.stdout_bytes);
  ASSERT_EQ(lengths.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(json_size(values[i]), lengths[i].get<std::size_t>()) << utils::json_dumps(values[i]);
  }
}

TEST(GroundingBudgets, JsonSizeOfOddValues) {
  // Invalid UTF-8 counts as its replacement reading.
  EXPECT_EQ(json_size(Json(std::string("a\xff\xfe", 3))), 5u);
  // A sequence broken off after two bytes reads as one replacement character, so the size is 1 and
  // two quotes. The two stray bytes above count one each.
  EXPECT_EQ(json_size(Json(std::string("\xe2\x82", 2))), 3u);
  // The broken key reads as k and one replacement character: two braces, two quotes, two
  // characters, the colon, the space and the digit make 9.
  EXPECT_EQ(json_size(Json::object({{std::string("k\xc3", 2), 1}})), 9u);
  // A value deeper than any call stack allows.
  Json deep = Json::array();
  constexpr std::size_t kDepth = 200000;
  for (std::size_t i = 0; i < kDepth; ++i) {
    // Each round wraps the previous value by moving it. Copying would repeat the whole nest each
    // time and recurse through it.
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  // The starting array and 200000 wrappers are 200001 arrays of two brackets each. Getting this
  // number requires a walk with its own stack, not one call per level.
  EXPECT_EQ(json_size(deep), 2 * (kDepth + 1));
  Json answer{{"page_id", "api"}, {"rules", std::move(deep)}};
  // The nest alone is over the cap, so the answer cannot be returned as it is, and fitting refuses
  // it with an exception instead of running out of stack.
  EXPECT_THROW(fit_page_context(answer, GroundingParts{{}, {}, {}}, 100), std::invalid_argument);
  // Binary values have no JSON text and therefore no length, whether at the top or inside an
  // object.
  EXPECT_THROW(json_size(Json::binary({1, 2})), std::invalid_argument);
  EXPECT_THROW(json_size(Json{{"a", Json::binary({1})}}), std::invalid_argument);
}

// ---- the page_context cap: whole answers

constexpr std::string_view kBudgetAsk =
    " Ask for code with query=\"<file path or symbol>, ...\"; read another page with wiki(action=\"read\", page_id=...).";
// This sentence stands at the very end of the note, after the ask, so the tests recognise an
// answer still over the cap with ends_with.
constexpr std::string_view kBudgetOver = " The file cards and the other fields alone exceed it.";

// Parts of `count` symbol blocks whose snippets have `body_chars` characters each.
GroundingParts budget_code_parts(std::size_t count, std::size_t body_chars, std::vector<FactBlock> prose = {}) {
  std::vector<SymbolBlock> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    Json record = budget_symbol(i);
    record["signature"] = "def f" + std::to_string(i) + "(x)";
    record["snippet"] = std::string(body_chars, 'x');
    // The text is rendered from the record stored beside it, so the shown bodies, listed lines and
    // seeds of a block agree. Tests depend on that when they count bodies by their text and
    // compare names by record.
    blocks.push_back({render_symbol(record), record});
  }
  return GroundingParts{std::move(prose), std::move(blocks), {"src/main.py"}};
}

// The answer page_context assembles before the cap: the token fit of the parts.
Json budget_answer(const GroundingParts& parts, std::int64_t budget, const Json& prior = nullptr) {
  // The budget used here may differ from the one later given to fit_page_context, which builds its
  // grounding again from the parts when the answer is too long. The order of the fields matters,
  // because a later test checks where they end up.
  const Grounding grounding = assemble_grounding(parts, budget);
  return Json{{"page_id", "api"},          {"title", "API"},
              {"prior_markdown", prior},   {"grounding", grounding.text},
              {"symbols", grounding.symbols}, {"citation_seeds", grounding.seeds},
              {"rules", "write in prose"}};
}

// How many symbol blocks the grounding shows whole, checking they are the first ones.
std::size_t budget_bodies_shown(const Json& answer, const GroundingParts& parts) {
  // A body counts when its full text occurs, so a cut one is not counted. The numbered name in the
  // heading makes each text distinct. Counting stops at the first missing block, and a later block
  // that is present then fails the check, so the result is the length of an unbroken run from the
  // top rank.
  const auto& grounding = answer.at("grounding").get_ref<const std::string&>();
  std::size_t shown = 0;
  while (shown < parts.blocks.size() && grounding.find(parts.blocks[shown].text) != std::string::npos) ++shown;
  for (std::size_t i = shown; i < parts.blocks.size(); ++i) {
    EXPECT_EQ(grounding.find(parts.blocks[i].text), std::string::npos) << "a body out of rank order: " << i;
  }
  return shown;
}

std::size_t budget_listed_lines(const Json& answer) {
  const auto& grounding = answer.at("grounding").get_ref<const std::string&>();
  std::size_t lines = 0;
  // Listed declarations start a line with "- `". The first one is found too because the listing's
  // heading line stands before it. The count holds as long as no prose or snippet has a line of
  // that form.
  for (std::size_t at = grounding.find("\n- `"); at != std::string::npos; at = grounding.find("\n- `", at + 1)) ++lines;
  return lines;
}

TEST(GroundingBudgets, AnswerWithinTheCapComesBackUnchanged) {
  const GroundingParts parts = budget_code_parts(3, 100);
  const Json small = budget_answer(parts, 100000);
  EXPECT_EQ(fit_page_context(small, parts, 100000), small);

  // 40000 characters fit, 40001 do not.
  Json exact = small;
  exact["rules"] = "";
  // Emptying the field first means its name and quotes are already measured, and an 'r' needs no
  // escape, so each one adds exactly one character. If the rest measured 1500, the filler would be
  // 38500.
  exact["rules"] = std::string(PAGE_CONTEXT_MAX_CHARS - json_size(exact), 'r');
  ASSERT_EQ(json_size(exact), PAGE_CONTEXT_MAX_CHARS);
  const Json same = fit_page_context(exact, parts, 100000);
  EXPECT_EQ(same, exact);
  EXPECT_FALSE(same.contains("truncated"));
  exact["rules"] = exact["rules"].get<std::string>() + "r";
  EXPECT_TRUE(fit_page_context(exact, parts, 100000).contains("truncated"));
}

TEST(GroundingBudgets, PriorMarkdownIsDroppedFirst) {
  // 35000 characters of prose fit alone, but not with 5120 of prior markdown. Dropping the latter
  // is enough, so the grounding stays untouched and the note ends without the ask sentence. The
  // field becomes null but is not removed.
  const GroundingParts parts{{FactBlock{"## Notes\n" + std::string(35000, 'n')}}, {}, {}};
  const Json result = budget_answer(parts, 100000, std::string(5120, 'm'));
  ASSERT_GT(json_size(result), PAGE_CONTEXT_MAX_CHARS);
  Json expected = result;
  expected["prior_markdown"] = nullptr;
  expected["truncated"] =
      "answer capped at 40000 characters; left out: prior_markdown (5120 characters; read the page with "
      "wiki(action=\"read\", page_id=\"api\") before you edit it).";
  EXPECT_EQ(fit_page_context(result, parts, 100000), expected);

  // An empty, null or absent prior markdown is neither dropped nor named.
  const GroundingParts big{{FactBlock{"## Notes\n" + std::string(45000, 'n')}}, {}, {}};
  for (const Json& prior : {Json(""), Json(nullptr), Json()}) {
    Json over = budget_answer(big, 100000, prior);
    if (prior.is_discarded()) over.erase("prior_markdown");
    const Json fitted = fit_page_context(over, big, 100000);
    EXPECT_EQ(fitted.contains("prior_markdown"), over.contains("prior_markdown"));
    if (over.contains("prior_markdown")) {
      EXPECT_EQ(fitted["prior_markdown"], over["prior_markdown"]);
    }
    EXPECT_EQ(fitted["truncated"].get<std::string>().find("prior_markdown"), std::string::npos);
  }
}

TEST(GroundingBudgets, TwelveBodiesOfFortyKeptAndTwentyEightListed) {
  // The token budget admits all 40 blocks, so the character cap alone decides. Thirteen snippets
  // would take 13 * 2950 = 38350 characters and leave 1650 for their headings, the listing, the
  // symbols, the seeds and the note; that is not enough.
  const GroundingParts parts = budget_code_parts(40, 2950);
  const Json result = budget_answer(parts, 1000000);
  ASSERT_EQ(blocks_within(parts, 1000000), 40u);
  const Json fitted = fit_page_context(result, parts, 1000000);
  EXPECT_LE(json_size(fitted), PAGE_CONTEXT_MAX_CHARS);
  EXPECT_EQ(budget_bodies_shown(fitted, parts), 12u);
  EXPECT_EQ(budget_listed_lines(fitted), 28u);
  EXPECT_EQ(fitted["truncated"],
            "answer capped at 40000 characters; left out: the bodies of 28 of 40 symbol blocks (the lowest ranked; 28 of "
            "them listed by lines and signature, 0 not at all)." +
                std::string(kBudgetAsk));
  // The twelve shown and the 28 listed declarations are both named as symbols.
  EXPECT_EQ(fitted["symbols"].size(), 40u);
  EXPECT_EQ(fitted["citation_seeds"].size(), 12u) << "listed symbols add no seed";
  // The other fields keep their values and places; the rebuilt ones come after them.
  std::vector<std::string> keys;
  for (auto item = fitted.begin(); item != fitted.end(); ++item) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"page_id", "title", "prior_markdown", "rules", "grounding", "symbols",
                                            "citation_seeds", "truncated"}));

  // More than 30 after the bodies: 30 listed, the rest not at all.
  const GroundingParts more = budget_code_parts(50, 2950);
  const Json capped = fit_page_context(budget_answer(more, 1000000), more, 1000000);
  const std::size_t bodies = budget_bodies_shown(capped, more);
  EXPECT_EQ(budget_listed_lines(capped), 30u);
  EXPECT_EQ(capped["truncated"],
            cap_note(code_cut(static_cast<std::int64_t>(bodies), 30, 50), true));
  // The remainder is checked as a literal too, because the line above builds its expectation with
  // the helpers under test. Twelve bodies, for example, would leave 50 - 12 - 30 = 8.
  EXPECT_NE(capped["truncated"].get<std::string>().find(std::to_string(50 - bodies - 30) + " not at all"), std::string::npos);
}

TEST(GroundingBudgets, TheTokenBudgetBoundsTheBodies) {
  // Ten snippets of 5000 characters exceed the cap, so the answer is fitted. The cap alone would
  // admit more than two bodies, which makes the token budget the tighter limit.
  const GroundingParts parts = budget_code_parts(10, 5000);
  const std::int64_t budget = 3000;  // keeps two bodies of about 1270 tokens
  ASSERT_EQ(blocks_within(parts, budget), 2u);
  const Json fitted = fit_page_context(budget_answer(parts, 100000), parts, budget);
  EXPECT_EQ(budget_bodies_shown(fitted, parts), 2u);
  EXPECT_EQ(budget_listed_lines(fitted), 8u);
  // The note counts all ten blocks, not the two the budget keeps.
  EXPECT_EQ(fitted["truncated"],
            "answer capped at 40000 characters; left out: the bodies of 8 of 10 symbol blocks (the lowest ranked; 8 of "
            "them listed by lines and signature, 0 not at all)." +
                std::string(kBudgetAsk));
}

TEST(GroundingBudgets, NoteNamesSixItemsThenTheNumberOfTheOthers) {
  // The file cards are kept in any case and leave under 1500 characters for the other fields, the
  // note and the prose. None of the seven blocks of 1000 fits beside them, which gives one item
  // more than the note names.
  std::vector<FactBlock> prose = {FactBlock{std::string(FILE_CARDS_HEADING) + "\n" + std::string(38500, 'c')}};
  for (int i = 1; i <= 7; ++i) prose.push_back(FactBlock{"## B" + std::to_string(i) + "\n" + std::string(1000, 'b')});
  const GroundingParts parts{prose, {}, {}};
  const Json fitted = fit_page_context(budget_answer(parts, 100000), parts, 100000);
  EXPECT_EQ(fitted["truncated"],
            "answer capped at 40000 characters; left out: the 'B1' block; the 'B2' block; the 'B3' block; the 'B4' "
            "block; the 'B5' block; the 'B6' block; 1 more blocks." +
                std::string(kBudgetAsk));
  EXPECT_EQ(fitted["grounding"], prose[0].text);
}

TEST(GroundingBudgets, AShareLimitedKindIsDroppedWhileALaterBlockStays) {
  // The room is at most 40000 characters, so a quarter is at most 10000. One digest of about 6000
  // fits that share and two of about 12000 do not. The Tests block has no key and no share, so it
  // stays although it comes after the dropped digest.
  const GroundingParts parts{{FactBlock{"## Digest A\n" + std::string(6000, 'a'), {seed("a.py", 1)}, "the digest of a", "digest"},
                              FactBlock{"## Digest B\n" + std::string(6000, 'b'), {seed("b.py", 2)}, "the digest of b", "digest"},
                              FactBlock{"## Tests\n" + std::string(6000, 't'), {seed("t.py", 3)}},
                              FactBlock{"## README\n" + std::string(500, 'r'), {}, "", "readme"}},
                             {},
                             {},
                             0.0,
                             section_budget("getting-started")};
  Json result = budget_answer(parts, 100000);
  // The parts take under 19000 characters and would fit. An oversized grounding forces the fit to
  // run, so that the digest share is the sole reason to leave something out.
  result["grounding"] = std::string(45000, 'g');
  const Json fitted = fit_page_context(result, parts, 100000);
  // Digest B would fit the cap, but the two digests would pass a quarter of the room; the
  // README block, kept first, keeps its place in the reading order.
  EXPECT_LE(json_size(fitted), PAGE_CONTEXT_MAX_CHARS);
  EXPECT_EQ(fitted["grounding"], parts.prose[0].text + "\n\n" + parts.prose[2].text + "\n\n" + parts.prose[3].text);
  EXPECT_EQ(fitted["truncated"], "answer capped at 40000 characters; left out: the digest of b." + std::string(kBudgetAsk));
  // The seed of digest B goes with its text, so a citation never points to a block the answer does
  // not show.
  EXPECT_EQ(fitted["citation_seeds"], Json::array({seed("a.py", 1), seed("t.py", 3)}));

  // Without the share, digest B stays.
  GroundingParts unlimited = parts;
  // The fallback budget has no shares, so all four blocks fit and the note has nothing to name.
  unlimited.budget = section_budget("");
  const Json all = fit_page_context(result, unlimited, 100000);
  EXPECT_EQ(all["truncated"], "answer capped at 40000 characters; left out: nothing that can be left out." + std::string(kBudgetAsk));
}

TEST(GroundingBudgets, AlwaysKeptBlocksOverTheCapAlone) {
  const GroundingParts parts =
      budget_code_parts(3, 50,
                        {FactBlock{std::string(FILE_CARDS_HEADING) + "\n" + std::string(45000, 'c'), {seed("c.py", 4)}},
                         FactBlock{"## Other\nsmall"},
                         FactBlock{std::string(REQUESTED_CONTEXT_HEADING) + "\nasked for"}});
  const Json fitted = fit_page_context(budget_answer(parts, 100000), parts, 100000);
  // Kept blocks may break the cap: the answer is returned too long, with a closing sentence that
  // says so, and neither cut nor refused.
  EXPECT_GT(json_size(fitted), PAGE_CONTEXT_MAX_CHARS);
  // The requested context stays as well, although the cards already fill the cap. Both keep their
  // reading order and the small block between them is dropped.
  EXPECT_EQ(fitted["grounding"], parts.prose[0].text + "\n\n" + parts.prose[2].text);
  EXPECT_EQ(fitted["symbols"], Json::array());
  EXPECT_EQ(fitted["citation_seeds"], Json::array({seed("c.py", 4)}));
  // With no room even for a listing, the three blocks count as "not at all" and no symbol is
  // named. The code item comes before the prose items.
  EXPECT_EQ(fitted["truncated"],
            "answer capped at 40000 characters; left out: the bodies of 3 of 3 symbol blocks (the lowest ranked; 0 of "
            "them listed by lines and signature, 3 not at all); the 'Other' block." +
                std::string(kBudgetAsk) + std::string(kBudgetOver));
}

TEST(GroundingBudgets, NothingToLeaveOutIsNamedSo) {
  const GroundingParts parts = budget_code_parts(2, 100, {FactBlock{"## Notes\nshort"}});
  Json result = budget_answer(parts, 100000);
  result["grounding"] = std::string(45000, 'g');  // a grounding the parts no longer make
  const Json fitted = fit_page_context(result, parts, 100000);
  EXPECT_EQ(budget_bodies_shown(fitted, parts), 2u);
  // The note is present because the answer handed in was over the cap, even though the rebuilt one
  // holds everything.
  EXPECT_EQ(fitted["truncated"],
            "answer capped at 40000 characters; left out: nothing that can be left out." + std::string(kBudgetAsk));
}

TEST(GroundingBudgets, WithoutRoomForABodyTheListingIsSearched) {
  // The cards leave 2500 characters, less than one snippet of 3000. With no bodies the usual 30
  // lines do not fit either, so the number of listed lines has to be searched for.
  const GroundingParts parts = budget_code_parts(40, 3000, {FactBlock{std::string(FILE_CARDS_HEADING) + "\n" + std::string(37500, 'c')}});
  const Json fitted = fit_page_context(budget_answer(parts, 1000000), parts, 1000000);
  EXPECT_LE(json_size(fitted), PAGE_CONTEXT_MAX_CHARS);
  EXPECT_EQ(budget_bodies_shown(fitted, parts), 0u);
  const std::size_t listed = budget_listed_lines(fitted);
  EXPECT_GT(listed, 0u);
  EXPECT_LT(listed, 30u);
  // With no body shown, the listed declarations are the only symbols named.
  EXPECT_EQ(fitted["symbols"].size(), listed);
  EXPECT_EQ(fitted["truncated"], cap_note(code_cut(0, static_cast<std::int64_t>(listed), 40), true));
  // One more listed line would pass the cap (the bisection found the most).
  const std::size_t one_line = listed_line(parts.blocks[listed].symbol).size() + 1;
  EXPECT_GT(json_size(fitted) + one_line, PAGE_CONTEXT_MAX_CHARS - 600);
}

// ---- the page_context cap: random parts

std::string budget_random_words(std::mt19937& random, std::size_t chars) {
  // Quotes, backslashes, tabs and newlines grow when written as JSON, while é and the emoji are
  // fewer characters than bytes, so lengths in bytes mislead in both directions. No word holds a
  // backtick or '#', so random text cannot imitate a fence, a heading or a listed line.
  static const std::vector<std::string> words = {"parse", "index", "the", "tree", "é", "😀", "\"q\"", "back\\slash",
                                                 "tab\t", "line\n", "node", "x"};
  // `chars` is a lower limit in bytes: whole words are added until it is reached, so the text may
  // run over by one word. Zero gives an empty text.
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  while (text.size() < chars) text += words[pick(random)] + " ";
  return text;
}

TEST(GroundingBudgets, FittedAnswersKeepBlocksWholeAndMeetTheCap) {
  std::mt19937 random(7);
  const auto between = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  // The empty key appears twice, so about two blocks in five belong to no kind and compete on
  // their reading order alone.
  const std::vector<std::string> keys = {"", "", README_KEY.data(), DIGEST_KEY.data(), DOCUMENT_KEY.data()};
  const std::vector<std::string> types = {"", "getting-started", "decisions"};
  std::map<std::string, int> paths;  // how often each way through the fit was taken
  for (int round = 0; round < 300; ++round) {
    GroundingParts parts{{}, {}, {"src/a.py"}};
    const std::size_t fact_count = between(0, 8);
    for (std::size_t i = 0; i < fact_count; ++i) {
      FactBlock block;
      const std::size_t kind = between(0, 9);
      const std::string head = kind == 0   ? std::string(FILE_CARDS_HEADING)
                               : kind == 1 ? std::string(REQUESTED_CONTEXT_HEADING)
                                           : "## Facts " + std::to_string(i);
      // The numbered mark stands in the heading line, so finding it later proves that a block is
      // at least partly shown. Its dashes and the newline keep block 1 from matching block 11.
      block.text = head + " fact-" + std::to_string(i) + "-mark\n" + budget_random_words(random, between(0, 15000));
      for (std::size_t s = between(0, 3); s > 0; --s) {
        // A start of 0 is drawn now and then, which puts seeds that are not citable among the
        // others.
        block.seeds.push_back(seed("src/f" + std::to_string(s) + ".py", static_cast<std::int64_t>(between(0, 40)), 50));
      }
      block.key = keys[between(0, keys.size() - 1)];
      if (between(0, 3) == 0) block.name = "the block " + std::to_string(i);
      parts.prose.push_back(std::move(block));
    }
    const std::size_t symbol_count = between(0, 50);
    for (std::size_t i = 0; i < symbol_count; ++i) {
      Json record = budget_symbol(i);
      if (between(0, 1) == 0) record["signature"] = budget_random_words(random, between(1, 120));
      // A record gets a snippet or a digest but not both, because a snippet would hide the digest.
      // Both are rendered between fences, which the fence count below relies on.
      if (between(0, 3) > 0) {
        record["snippet"] = budget_random_words(random, between(1, 4000));
        if (between(0, 1) == 0) record["snippet_cut"] = between(1, 99);
      } else {
        record["body_digest"] = budget_random_words(random, between(1, 600));
      }
      parts.blocks.push_back({render_symbol(record), record});
    }
    parts.code_floor = between(0, 2) == 0 ? 0.0 : SYM_BUDGET_FLOOR;
    parts.budget = section_budget(types[between(0, types.size() - 1)]);
    // Up to 25000 tokens are about 100000 characters of plain text, so in some rounds the token
    // budget is the tighter limit and in others the cap.
    const auto budget = static_cast<std::int64_t>(between(0, 25000));
    Json prior = nullptr;
    if (between(0, 2) == 0) prior = budget_random_words(random, between(0, 12000));
    Json result = budget_answer(parts, budget, prior);
    // Rules are never cut, so long ones can exceed the cap alone. This helps to reach the path
    // where the answer stays too long.
    if (between(0, 4) == 0) result["rules"] = budget_random_words(random, between(0, 45000));

    const Json fitted = fit_page_context(result, parts, budget);
    const std::string where = "round " + std::to_string(round);
    // An answer within the cap must come back unchanged, even if its prose was already cut to the
    // token budget.
    if (json_size(result) <= PAGE_CONTEXT_MAX_CHARS) {
      EXPECT_EQ(fitted, result) << where;
      ++paths["within"];
      continue;
    }
    ASSERT_TRUE(fitted.contains("truncated")) << where;
    const auto& note = fitted["truncated"].get_ref<const std::string&>();
    EXPECT_TRUE(json_size(fitted) <= PAGE_CONTEXT_MAX_CHARS || note.ends_with(kBudgetOver)) << where;
    EXPECT_EQ(fitted["rules"], result["rules"]) << where;
    EXPECT_EQ(fitted["title"], result["title"]) << where;

    const auto& grounding = fitted["grounding"].get_ref<const std::string&>();
    // A rendered body opens and closes one fence and the random words contain none, so an odd
    // number would mean that a body was cut in the middle.
    std::size_t fences = 0;
    for (const std::string_view line : utils::splitlines(grounding)) fences += line == "```" ? 1 : 0;
    EXPECT_EQ(fences % 2, 0u) << where;
    const std::size_t bodies = budget_bodies_shown(fitted, parts);
    for (std::size_t i = 0; i < parts.blocks.size(); ++i) {
      // The " (" after the number keeps pkg.f1 from matching pkg.f12. If the heading of a block is
      // there, its whole text must be too.
      const std::string heading = "### pkg.f" + std::to_string(i) + " (";
      if (grounding.find(heading) != std::string::npos) {
        EXPECT_NE(grounding.find(parts.blocks[i].text), std::string::npos) << where << ": block " << i << " cut";
      }
    }
    if (note.find(kBudgetAsk) == std::string::npos) {  // only the prior markdown was dropped
      // The grounding is then still the one assembled to the token budget, where prose may be cut,
      // so the whole-block checks below do not apply.
      ++paths["prior"];
      continue;
    }
    // An answer over the cap is counted as such first; the others are split by whether a body
    // survived.
    ++paths[note.ends_with(kBudgetOver) ? "over" : bodies > 0 ? "bodies" : "rebuilt"];

    EXPECT_LE(bodies, blocks_within(parts, budget)) << where;
    const std::size_t listed = budget_listed_lines(fitted);
    // This must stop the test on failure, because the next loop indexes the symbols by the same
    // count.
    ASSERT_EQ(fitted["symbols"].size(), bodies + listed) << where;
    // Shown bodies come first and listed declarations follow directly, so the names are the top
    // ranks without a gap.
    for (std::size_t i = 0; i < bodies + listed; ++i) EXPECT_EQ(fitted["symbols"][i], parts.blocks[i].symbol["fqn"]) << where;
    if (json_size(fitted) > PAGE_CONTEXT_MAX_CHARS) {
      // An answer may stay over the cap only after the code has been given up completely, both
      // bodies and listing.
      EXPECT_EQ(bodies + listed, 0u) << where;
    }
    for (std::size_t i = 0; i < parts.prose.size(); ++i) {
      const FactBlock& block = parts.prose[i];
      const bool shown = grounding.find(" fact-" + std::to_string(i) + "-mark\n") != std::string::npos;
      if (shown) {
        EXPECT_NE(grounding.find(block.text), std::string::npos) << where << ": fact block " << i << " cut";
      }
      // Two headings are kept on any page. The page type adds the keys in its `first` list, which
      // are readme for getting-started and document for decisions.
      const bool always = block.text.starts_with(FILE_CARDS_HEADING) || block.text.starts_with(REQUESTED_CONTEXT_HEADING) ||
                          std::find(parts.budget.first.begin(), parts.budget.first.end(), block.key) != parts.budget.first.end();
      if (always) {
        EXPECT_TRUE(shown) << where << ": fact block " << i << " is always kept";
      }
      if (!shown) {
        // A dropped block must be accounted for, either by its label or by the count that stands
        // for the items after the sixth.
        EXPECT_TRUE(note.find(block.label()) != std::string::npos || note.find(" more blocks") != std::string::npos)
            << where << ": " << block.label();
      }
    }
  }
  // Without this check a path could silently stop being tested. A change to the ranges, or to the
  // order of the draws above, shifts the whole random sequence and may leave one of the five at
  // zero.
  for (const char* path : {"within", "prior", "over", "bodies", "rebuilt"}) {
    EXPECT_GT(paths[path], 0) << path;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
