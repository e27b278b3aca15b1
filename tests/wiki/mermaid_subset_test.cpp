// The Mermaid subset: the kind a block declares, and the problems that put a block outside
// the subset (kinds, node cap, quoted flowchart labels, over-long lines).
#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "wiki/mermaid_parser.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

// The tail begins with the closing quote, so a case supplies the rest: "unsupported diagram kind
// 'pie" plus this text is the whole problem. Problems are compared as whole strings, so the kinds
// and their order here must match what the validator prints.
const char* const kMermaidUnsupportedTail =
    "'; use one of classDiagram, erDiagram, flowchart, graph, sequenceDiagram, stateDiagram, stateDiagram-v2";

struct MermaidKindCase {
  std::string text;
  std::string kind;
};

TEST(MermaidSubset, TheKindIsTheFirstWordOfTheFirstLineThatIsNeitherBlankNorAComment) {
  // The first word comes back as it stands, supported or not: "---" and "pie" are returned as
  // kinds and "Flowchart" keeps its capital. Turning such a word down is left to validate_mermaid,
  // which the next tests cover.
  const std::vector<MermaidKindCase> cases = {
      {"", ""},
      {"\n  \n\t\n", ""},
      {"%% a note\n%%{init: {}}%%\n", ""},
      {"%%{init: {}}%%\nflowchart TD\nA --> B", "flowchart"},
      {"  graph LR  \n A --> B", "graph"},
      {"\r\nsequenceDiagram\r\nA->>B: hi\r\n", "sequenceDiagram"},
      {"stateDiagram-v2\n[*] --> A", "stateDiagram-v2"},
      {"---\ntitle: x\n---\nflowchart TD", "---"},
      {"pie title Pets", "pie"},
      {"Flowchart TD", "Flowchart"},
      // U+001F is white space in Python's sense, so the first word ends before it.
      {"graph\x1fTD", "graph"},
  };
  for (const MermaidKindCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(mermaid_kind(c.text), c.kind);
  }
}

// The problems are the full expected list in the order reported, and an empty list means the block
// passes. The cap is handed to the validator unchanged, so 0 or a negative number is a legal case.
struct MermaidProblemCase {
  std::string text;
  int max_nodes;
  std::vector<std::string> problems;
};

// Compares whole vectors, so an extra, missing or reordered problem fails the case. A failure does
// not stop the loop, and the trace names the block and cap it belongs to.
void expect_mermaid_problems(const std::vector<MermaidProblemCase>& cases) {
  for (const MermaidProblemCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text) + " cap " + std::to_string(c.max_nodes));
    EXPECT_EQ(validate_mermaid(c.text, c.max_nodes), c.problems);
  }
}

// Fits only cases run with a cap of 0, because the cap is fixed in the text: mermaid_count(2) is
// "2 nodes; at most 0". Cases with another cap spell the problem out.
std::string mermaid_count(std::size_t nodes) { return std::to_string(nodes) + " nodes; at most 0"; }

// Takes the ids already joined, as in "A, B", and in the order the validator is expected to list
// them.
std::string mermaid_unquoted(const std::string& ids) {
  return "unquoted node labels (" + ids + "); quote them as id[\"label\"]";
}

TEST(MermaidSubset, ABlockWithoutAKindLineOrOfAnotherKindHasThatOneProblem) {
  // A cap of 0 would bring out a node count if the body were read. The block opening with "---"
  // also has an unquoted A[x], yet the kind is its only problem, so a kind problem ends the check.
  expect_mermaid_problems({
      {"", 0, {"empty diagram"}},
      {"\n   \n", 0, {"empty diagram"}},
      {"%% only\n%%{init: {}}%%", 0, {"empty diagram"}},
      {"---\ntitle: x\n---\nflowchart TD\nA[x] --> B", 0, {"unsupported diagram kind '---" + std::string(kMermaidUnsupportedTail)}},
      {"pie\n\"a\" : 1", 0, {"unsupported diagram kind 'pie" + std::string(kMermaidUnsupportedTail)}},
      {"Flowchart TD\nA --> B", 0, {"unsupported diagram kind 'Flowchart" + std::string(kMermaidUnsupportedTail)}},
      {"sequencediagram\nA->>B: x", 0, {"unsupported diagram kind 'sequencediagram" + std::string(kMermaidUnsupportedTail)}},
  });
}

// With a cap of 0 the count problem shows how many distinct nodes a block has.
TEST(MermaidSubset, FlowchartNodesAreTheIdsBetweenLinksWithLabelsAndSkippedStatementsLeftOut) {
  // The first two cases differ only in the cap and show that the count comes before the label
  // problem. A link gives both its ends, so six links without a shared node make 12, while "A & B
  // --> C" makes 3. "classA --> B" counts as a link although it starts like a class statement. In
  // the last case the literal is split before B because B is a hex digit and would otherwise be
  // taken into the \x1f escape.
  expect_mermaid_problems({
      {"flowchart LR\nA[Start] --> B", 15, {mermaid_unquoted("A")}},
      {"flowchart LR\nA[Start] --> B", 0, {mermaid_count(2), mermaid_unquoted("A")}},
      {"flowchart LR\nA[\"Start\"] --> B(\"End\")", 15, {}},
      {"graph TD\nA -->|yes| B", 0, {mermaid_count(2)}},
      {"graph TD\nA -->|a|b| B", 0, {mermaid_count(2)}},
      {"graph TD\nA & B --> C", 0, {mermaid_count(3)}},
      {"graph TD\nsubgraph X\nA-->B\nend\nendpoint --> Q", 0, {mermaid_count(2)}},
      {"graph TD\nclassDef hot fill:#f00\nclass A hot\nclassA --> B\nstyle A fill:#f00\nlinkStyle 0 x\nclick A cb\n"
       "direction LR",
       0,
       {mermaid_count(2)}},
      {"graph TD\nA -- text --> B", 0, {mermaid_count(2)}},
      {"graph TD\nA --o B\nC -.- D\nE --x F", 0, {mermaid_count(3)}},
      {"graph TD\nA ==> B\nC -.-> D\nE <--> F\nG --- H\nI === J\nK ---> L", 0, {mermaid_count(12)}},
      {"graph TD\nA --> B;;", 0, {mermaid_count(2)}},
      {"graph TD\n1 --> A", 0, {mermaid_count(1)}},
      {"graph TD\n\"x\" --> A", 0, {mermaid_count(1)}},
      {"graph TD\nA:::hot --> B", 0, {mermaid_count(2)}},
      {"graph TD\nnode-1 --> node_2", 0, {mermaid_count(2)}},
      // U+001F is white space in Python's sense, around a link too.
      {"graph TD\nA\x1f-->\x1f" "B", 0, {mermaid_count(2)}},
  });
}

TEST(MermaidSubset, AShapedLabelMustBeQuotedAndTheProblemNamesTheFirstFiveInTextOrder) {
  // Shapes such as {{, ([ and [( pass when the quote follows the opening directly; D[/"Start"/]
  // has a slash in between and is listed. In the last case seven labels are unquoted, A, B, C, A,
  // D, E and F, and the first five are named: the repeated A keeps its second place, and E and F
  // are dropped without a mark.
  expect_mermaid_problems({
      {"graph TD\nA[\"Start\"]\nB(\"End\")\nC{{\"choice\"}}\nD>\"flag\"]\nE([\"End\"])\nF[(\"store\")]", 15, {}},
      {"graph TD\nA[Start]\nB((circle))\nC>flag]\nD[/\"Start\"/]", 15, {mermaid_unquoted("A, B, C, D")}},
      {"graph TD\nA\nB:::hot\nC --> D", 15, {}},
      {"graph TD\nA[a] --> B[b]\nC[c] --> A[a]\nD[d] --> E[e]\nF[f]", 15, {mermaid_unquoted("A, B, C, A, D")}},
  });
}

// Links N0 to N(nodes-1) in a row, one link a line: 3 gives "N0 --> N1" and "N1 --> N2". Inner
// nodes appear twice, so a count of mentions instead of distinct ids would come out too high.
// Below 2 nodes just the kind line is left.
std::string mermaid_chain(int nodes) {
  std::string text = "graph TD\n";
  for (int i = 1; i < nodes; ++i) text += "N" + std::to_string(i - 1) + " --> N" + std::to_string(i) + "\n";
  return text;
}

TEST(MermaidSubset, TheNodeCapCountsDistinctNodesAndACountEqualToTheCapPasses) {
  // The third case adds a link between N0 and N14, which are both in the chain already, so the
  // count stays at 15 and passes.
  expect_mermaid_problems({
      {mermaid_chain(16), MAX_DIAGRAM_NODES, {"16 nodes; at most 15"}},
      {mermaid_chain(15), MAX_DIAGRAM_NODES, {}},
      {mermaid_chain(15) + "N0 --> N14\n", MAX_DIAGRAM_NODES, {}},
      {mermaid_chain(3), 2, {"3 nodes; at most 2"}},
      {mermaid_chain(3), -1, {"3 nodes; at most -1"}},
  });
  // Without a second argument the cap must be the same 15 as MAX_DIAGRAM_NODES; the literal has to
  // change along with that constant.
  EXPECT_EQ(validate_mermaid(mermaid_chain(16)), std::vector<std::string>{"16 nodes; at most 15"});
  EXPECT_TRUE(validate_mermaid(mermaid_chain(15)).empty());
}

TEST(MermaidSubset, OtherKindsCountTheirOwnStatements) {
  // The start and end mark [*] is no node, so the first case counts Idle and Busy alone.
  // Undeclared participants are a problem only once a block declares one: the first sequence block
  // declares A and gets B and C reported, with the line of the first such message, while the next
  // declares none and gets just its count. U+001F separates "participant" from the name but U+180E
  // does not, so that line declares nobody, and zero nodes do not exceed a cap of 0.
  expect_mermaid_problems({
      {"stateDiagram-v2\n[*] --> Idle\nIdle --> Busy\nBusy --> [*]", 0, {mermaid_count(2)}},
      {"stateDiagram\nstate Idle\nnote right of Idle: x", 0, {}},
      {"sequenceDiagram\nparticipant A as Alice\nA->>B: hi\nA-)C: later\nNote over A: x", 0,
       {mermaid_count(3), "messages between participants never declared (B, C); declare each or use its id (line 3)"}},
      {"sequenceDiagram\nA->>+D: go\nD-->>-A: done\nloop every minute\nA-xD: ping\nend", 0, {mermaid_count(4)}},
      {"sequenceDiagram\nA->>B no colon\nactor U", 0, {mermaid_count(1)}},
      {"sequenceDiagram\nparticipant\x1f" "Alice", 0, {mermaid_count(1)}},
      {"sequenceDiagram\nparticipant\xe1\xa0\x8e" "Alice", 0, {}},
      {"classDiagram\nAnimal <|-- Duck\nclass Shape{\n  +area() int\n}", 0, {mermaid_count(3)}},
      {"classDiagram\nA *-- B\nC ..|> D\nE .. F", 0, {mermaid_count(6)}},
      {"erDiagram\nCUSTOMER ||--o{ ORDER : places\nITEM {\n  string name\n}", 0, {mermaid_count(3)}},
      // Only flowcharts hold labels to quoting; a class's bracketed label must be quoted.
      {"classDiagram\nclass Shape[Box]", 15, {"a class name holding a bracket or a quote (line 2)"}},
      {"classDiagram\nclass Shape[\"Box\"]", 15, {}},
  });
}

// What the Mermaid parser refuses (each case was run through it), and its quoted or
// declared forms, which it renders.
TEST(MermaidSubset, WhatKeepsADiagramFromRenderingIsAProblemWithItsLine) {
  // Lines are numbered from 1 with the kind line included, so the first body line is 2. A subgraph
  // left open is reported at the line that opens it, not where the text ends. In the case of
  // "participant A as Api" the id is A, and a message from Api counts as undeclared.
  expect_mermaid_problems({
      {"flowchart TD\nA[\"start\"] --> B[\"end]", 15, {"an unclosed string (line 2)"}},
      {"flowchart TD\nA(\"x\" --> B", 15, {"a label holding an unescaped quote; write #quot; (line 2)"}},
      {"flowchart TD\nA[\"a \"b\" c\"] --> B", 15, {"a label holding an unescaped quote; write #quot; (line 2)"}},
      {"flowchart TD\nA[\"a #quot;b#quot; c\"] --> B", 15, {}},
      {"flowchart TD\nA[\"list [x]\"] --> B", 15, {}},
      {"flowchart TD\nA -->|x [y]| B", 15,
       {"an unquoted edge label holding a bracket or a quote; quote it as |\"label\"| (line 2)"}},
      {"flowchart TD\nA -->|\"x [y]\"| B", 15, {}},
      {"flowchart TD\nend --> B", 15, {"a node named 'end'; name it otherwise (line 2)"}},
      {"flowchart TD\nsubgraph X\nA --> B", 15, {"a subgraph without its end (line 2)"}},
      {"flowchart TD\nsubgraph X\nA --> B\nend", 15, {}},
      {"sequenceDiagram\nA->>B: a; b", 15, {"a message holding ';'; write #59; (line 2)"}},
      {"sequenceDiagram\nA->>B: say \"hi", 15, {}},
      {"sequenceDiagram\nparticipant Api\nparticipant Store\nApi->>Store: save\nStore-->>Api: done", 15, {}},
      {"sequenceDiagram\nparticipant A as Api\nApi->>A: save", 15,
       {"messages between participants never declared (Api); declare each or use its id (line 3)"}},
      {"erDiagram\nA ||--o{ B : has many", 15, {"a relationship label of several words or signs; quote it (line 2)"}},
      {"erDiagram\nA ||--o{ B : \"has many\"", 15, {}},
      {"classDiagram\nclass Foo~T~\nFoo <|-- Bar", 15, {}},
  });
}

// The subset's verdict agrees with Mermaid's own parser: what passes renders, and what the
// render checks refuse the parser refuses too.
TEST(MermaidSubset, TheParserOfTheMermaidPackageAgrees) {
  // The skip leaves the whole test, so without node or the package neither list below is checked
  // against validate_mermaid here either.
  if (const auto missing = test_support::mermaid_parser_missing()) GTEST_SKIP() << *missing;
  const std::vector<std::string> passing = {
      "flowchart TD\nA[\"a #quot;b#quot; c\"] --> B",
      "flowchart TD\nA[\"list [x]\"] --> B(\"End\")",
      "flowchart TD\nA -->|\"x [y]\"| B",
      "flowchart TD\nsubgraph X\nA --> B\nend",
      "graph TD\nA[\"Start\"]\nB(\"End\")\nC{{\"choice\"}}\nD>\"flag\"]\nE([\"End\"])\nF[(\"store\")]",
      "sequenceDiagram\nparticipant Api\nparticipant Store\nApi->>Store: save\nStore-->>Api: done",
      "sequenceDiagram\nA->>B: say \"hi",
      "erDiagram\nA ||--o{ B : \"has many\"",
      "classDiagram\nclass Foo~T~\nFoo <|-- Bar",
      "classDiagram\nclass Shape[\"Box\"]",
      "stateDiagram-v2\n[*] --> Idle\nIdle --> Busy\nBusy --> [*]",
  };
  const std::vector<std::string> refused = {
      "flowchart TD\nA[\"start\"] --> B[\"end]",
      "flowchart TD\nA(\"x\" --> B",
      "flowchart TD\nA[\"a \"b\" c\"] --> B",
      "flowchart TD\nA -->|x [y]| B",
      "flowchart TD\nend --> B",
      "flowchart TD\nsubgraph X\nA --> B",
      "sequenceDiagram\nA->>B: a; b",
      "erDiagram\nA ||--o{ B : has many",
      "classDiagram\nclass Shape[Box]",
  };
  std::vector<std::pair<std::string, std::string>> diagrams;
  for (std::size_t i = 0; i < passing.size(); ++i) {
    EXPECT_EQ(validate_mermaid(passing[i]), std::vector<std::string>{}) << passing[i];
    // The name's prefix is what later tells a fault on a passing diagram from an expected one, and
    // the index finds the diagram in its list.
    diagrams.emplace_back("passing " + std::to_string(i), passing[i]);
  }
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_FALSE(validate_mermaid(refused[i]).empty()) << refused[i];
    diagrams.emplace_back("refused " + std::to_string(i), refused[i]);
  }
  const std::vector<std::string> faults = test_support::mermaid_parse_faults(diagrams);
  // Must stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(faults.empty());
  // The closing line catches a refused diagram that the parser accepts: with 11 passing and 9
  // refused, one such diagram would make it "12 passed, 8 failed". The loop below cannot see this,
  // because an accepted diagram leaves no fault line.
  EXPECT_EQ(faults.back(), fmt::format("{} passed, {} failed", passing.size(), refused.size()));
  // Stops before the last element, which is the closing line and names no diagram.
  for (std::size_t i = 0; i + 1 < faults.size(); ++i) EXPECT_TRUE(faults[i].starts_with("refused ")) << faults[i];
}

TEST(MermaidSubset, ABodyLineOverTheBoundIsReportedAndNotRead) {
  const std::string at_bound(MAX_MERMAID_LINE_CHARS, 'A');
  const std::string over_bound(MAX_MERMAID_LINE_CHARS + 1, 'B');
  // Exactly 1000 characters are still read, as one node. At 1001 the line is left out and reading
  // goes on: Z after it is still reported, and the line problem comes last although its line
  // stands before Z.
  expect_mermaid_problems({
      {"graph TD\n" + at_bound, 0, {mermaid_count(1)}},
      {"graph TD\nX --> Y\n" + over_bound + "\nZ[z]", 15, {mermaid_unquoted("Z"), "a line of 1001 characters; at most 1000"}},
  });
  // The bound counts code points, not bytes.
  std::string wide = "graph TD\nA[\"";
  // The 5 is for the characters around the label, A[" and "]. With 995 two-byte letters the line
  // has exactly 1000 characters but 1995 bytes, so a bound on bytes would report it.
  for (std::size_t i = 0; i < MAX_MERMAID_LINE_CHARS - 5; ++i) wide += "\xc3\xa9";
  wide += "\"]";
  EXPECT_TRUE(validate_mermaid(wide).empty());
}

// Lines built to make the patterns backtrack stay within the match limits at the bound, so
// each is read and none is reported as too complex.
TEST(MermaidSubset, LinesThatMakeThePatternsBacktrackAreReadWithinTheLimits) {
  const std::size_t bound = MAX_MERMAID_LINE_CHARS;
  // Repeats whole units while they fit, so a unit of 6 bytes stops at 996 of 1000. The units are
  // ASCII, which makes bytes and characters the same here. An empty unit would loop forever.
  auto repeat = [bound](const std::string& unit) {
    std::string line;
    while (line.size() + unit.size() <= bound) line += unit;
    return line;
  };
  const std::vector<std::string> blocks = {
      "sequenceDiagram\n" + repeat("a->"),
      "sequenceDiagram\n" + repeat("a->>b "),
      "classDiagram\n" + repeat("-"),
      "classDiagram\nA " + repeat(".."),
      "erDiagram\nA " + repeat("-"),
      "erDiagram\nA " + repeat("-- "),
      "graph TD\n" + repeat("-"),
      "graph TD\n" + repeat(" "),
      "graph TD\nA" + repeat("<-"),
      "graph TD\n" + repeat("|"),
      "graph TD\n" + repeat("-."),
      "stateDiagram\nA " + repeat(" "),
  };
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block.substr(0, 40));
    // Other problems are allowed, since many of these lines are no valid statements. The text must
    // stay identical to the validator's message for the comparison to mean anything.
    for (const std::string& problem : validate_mermaid(block)) EXPECT_NE(problem, "a line too complex to read");
  }
}

TEST(MermaidSubset, InvalidUtf8ReadsAsReplacementCharacters) {
  // Each bad byte becomes one U+FFFD, so two bytes give a word of two characters, ended by the
  // space.
  EXPECT_EQ(mermaid_kind("\xff\xfe graph"), "\xef\xbf\xbd\xef\xbf\xbd");
  // The bad byte after A neither hides the link nor adds a problem of its own: both ends are still
  // counted.
  EXPECT_EQ(validate_mermaid("graph TD\nA\xff --> B", 0), std::vector<std::string>{mermaid_count(2)});
}

}  // namespace
}  // namespace vantel_zorvane::wiki
