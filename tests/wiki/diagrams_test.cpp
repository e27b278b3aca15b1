// The pure parts of a page's diagrams: the relevance gate, the node labels, the text of a
// diagram set and its reading back from a build cache, the module and class drawings, the
// words of a file name that reveal an external system, the data-flow and component
// drawings, and the authored sequence diagram (its extraction from a reply and the check
// that keeps it).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/wiki/diagrams/dependency_facts.h"
#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/records/node_labels.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// Each row pairs a text with the lowest number of arrows that still makes it worth showing. The
// tokens are `-->`, `<|--` and `<|..`, and a row passes when their occurrences, not the node
// lines, reach that number.
TEST(DiagramGate, CountsOnlyTheThreeArrowTokens) {
  struct Case {
    std::optional<std::string> mermaid;
    // An inclusive bound: the same class diagram with two arrows passes at 2 and fails at 3.
    int min_edges;
    bool expected;
  };
  // The results fit a search for substrings. `-.->`, `==>`, `---` and `->>` contain none of the
  // tokens, so those graphs stay below two edges however many lines they have, while the reply
  // arrow `-->>` contains `-->` and counts.
  const std::vector<Case> cases = {
      {std::nullopt, 2, false},
      {"", 2, false},
      {"graph TD\n    a --> b\n    b --> c", 2, true},
      {"graph TD\n    a --> b\n    c\n    d\n    e\n    f\n    g", 2, false},  // one edge, many nodes
      {"graph TD\n    a -.-> b\n    b -.-> c", 2, false},
      {"graph TD\n    a ==> b\n    a --- c\n    a ->> d", 2, false},
      {"classDiagram\n    a --> b\n    Base <|-- User", 2, true},
      {"classDiagram\n    a --> b\n    Base <|-- User", 3, false},
      {"classDiagram\n    Auditable <|.. User\n    Base <|-- User\n    A *-- B", 2, true},
      {"graph LR\n    a -->|\"x\"| b\n    b -->|\"y\"| c", 2, true},  // labelled edges count once
      {"sequenceDiagram\n    A-->>B: reply\n    B-->>A: reply", 2, true},  // dotted replies hold -->
      {"graph TD\n    a ---> b", 2, false},  // a longer arrow counts once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diagram_is_meaningful(c.mermaid, c.min_edges), c.expected) << c.mermaid.value_or("<none>");
  }
  // A text, a literal and none read alike.
  const std::string two = "graph TD\n    a --> b\n    b --> c";
  // These calls leave out the minimum. The text has two arrows and must pass, so the default may
  // not be higher than 2.
  EXPECT_TRUE(diagram_is_meaningful(two));
  EXPECT_TRUE(diagram_is_meaningful("graph TD\n    a --> b\n    b --> c"));
  EXPECT_FALSE(diagram_is_meaningful(std::nullopt));
}

TEST(DiagramLabels, ShortNamesAndFileLabels) {
  // The name is what follows the last dot, slash or backslash, with characters that don't fit an
  // identifier turned into underscores. A path therefore gives its extension ("pkg/sub/cache.py"
  // becomes "py"), and an empty last part gives "n", so that a node never goes without a name.
  const std::vector<std::pair<std::string, std::string>> shorts = {
      {"src.app.models.User", "User"}, {"pkg/sub/cache.py", "py"}, {"a\\b\\c-d", "c_d"}, {"mod.Class#2", "Class_2"},
      {"", "n"}, {"x.", "n"}, {"a/b/", "n"}};
  for (const auto& [name, expected] : shorts) EXPECT_EQ(short_name(name), expected) << name;
  // Unlike short_name, this keeps the extension and ignores a trailing slash: "dir/" gives "dir",
  // and only a path with nothing left gives "file". Double quotes become single ones because the
  // drawings put the label between double quotes.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"src/app/cache.py", "cache.py"}, {"src\\app\\cache.py", "cache.py"}, {"dir/", "dir"}, {"", "file"},
      {"/", "file"},                    {"src/say\"hi\".py", "say'hi'.py"}};
  for (const auto& [path, expected] : labels) EXPECT_EQ(file_label(path), expected) << path;
}

TEST(DiagramSetText, SerializesAndReadsBack) {
  // Headings and texts alternate, joined by single newlines with none at the end, so an empty set
  // is an empty string.
  EXPECT_EQ(serialize_diagrams({}), "");
  EXPECT_EQ(serialize_diagrams({{"T", "M"}}), "T\nM");
  EXPECT_EQ(serialize_diagrams({{"A", "M1"}, {"B", "M2"}}), "A\nM1\nB\nM2");

  struct Case {
    Json value;
    // An empty list is a valid set without diagrams; none means that the cached value can't be
    // used.
    std::optional<std::vector<Diagram>> expected;
  };
  // Reading is all or nothing: one entry that is not a pair voids the whole value. "AB" has two
  // characters but is still no pair. Scalars other than strings are accepted and written the way
  // Python prints them, so true becomes "True" and null becomes "None".
  const std::vector<Case> cases = {
      {Json::array(), std::vector<Diagram>{}},
      {Json::object({{"a", "b"}}), std::nullopt},
      {Json("text"), std::nullopt},
      {Json(7), std::nullopt},
      {Json::parse(R"([["A", "graph TD"], ["B", "x"]])"), std::vector<Diagram>{{"A", "graph TD"}, {"B", "x"}}},
      {Json::parse(R"([["A", "graph TD"], ["B", "x", "y"]])"), std::nullopt},  // never a shortened list
      {Json::parse(R"([["A", "M"], "AB"])"), std::nullopt},
      {Json::parse(R"([[1, "M"], ["T", 2.5], [true, null]])"),
       std::vector<Diagram>{{"1", "M"}, {"T", "2.5"}, {"True", "None"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(coerce_cached_diagrams(c.value), c.expected) << c.value.dump();
  // What the save hashes comes back whole from the cache.
  const std::vector<Diagram> set = {{"Classes", "classDiagram\n    class A"}, {"Flow", "graph LR\n    a --> b"}};
  // The cache shape is a list of [heading, text] pairs. Going through dump and parse also proves
  // that the newlines inside a diagram survive the JSON escaping.
  Json stored = Json::array();
  for (const Diagram& diagram : set) stored.push_back(Json::array({diagram.heading, diagram.mermaid}));
  EXPECT_EQ(coerce_cached_diagrams(Json::parse(stored.dump())), set);
}

// Node ids are given at first sight while the sorted pairs are walked, not by the position in the
// file list. Here (a, c) comes first and gives a = f0 and c = f1, then (b, a) adds b = f2; the
// arrows follow in the same walk.
TEST(ModuleDiagramText, NamesFilesInTheWalkOfTheSortedPairs) {
  const std::vector<std::string> files = {"src/a.py", "src/b.py", "src/c.py"};
  EXPECT_EQ(module_diagram_text(files, {{"src/a.py", "src/c.py"}, {"src/b.py", "src/a.py"}}),
            "graph TD\n    f0[\"a.py\"]\n    f1[\"c.py\"]\n    f2[\"b.py\"]\n    f0 --> f1\n    f2 --> f0");
  // At least one arrow must be drawable. A pair whose other end is not on the page, a file listed
  // twice and a page without pairs all give none rather than a picture of loose nodes.
  EXPECT_EQ(module_diagram_text({"src/a.py"}, {{"src/a.py", "src/b.py"}}), std::nullopt);
  EXPECT_EQ(module_diagram_text({"src/a.py", "src/a.py"}, {}), std::nullopt);
  EXPECT_EQ(module_diagram_text(files, {}), std::nullopt);
  // Pairs with an end outside the page, or a file with itself, draw nothing.
  EXPECT_EQ(module_diagram_text(files, {{"src/a.py", "lib/x.py"}, {"src/a.py", "src/a.py"}}), std::nullopt);
  // The pair is matched by the raw path, quotes included; only the label is rewritten, since a
  // double quote inside it would end the label early.
  EXPECT_EQ(module_diagram_text({"q/\"odd\".py", "q/b.py"}, {{"q/\"odd\".py", "q/b.py"}}),
            "graph TD\n    f0[\"'odd'.py\"]\n    f1[\"b.py\"]\n    f0 --> f1");
}

TEST(ModuleDiagramText, DrawsAtMostTwelveFiles) {
  std::vector<std::string> files;
  std::set<std::pair<std::string, std::string>> pairs;
  // The zero padding makes the sorted order equal the numeric one. Without it "f10.py" would sort
  // before "f2.py" and the cap would keep other files than the checks below expect.
  for (int i = 0; i < 16; ++i) files.push_back("m/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".py");
  // A chain of 15 pairs. The first pair brings two files and each later one a single new file, so
  // the twelfth node, f11, arrives with the eleventh pair and the pair (f11, f12) no longer fits.
  for (int i = 0; i + 1 < 16; ++i) pairs.emplace(files[i], files[i + 1]);
  const std::optional<std::string> text = module_diagram_text(files, pairs);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("graph TD\n    f0[\"f00.py\"]"));
  EXPECT_NE(text->find("f11[\"f11.py\"]"), std::string::npos);
  // This covers the node id and the label at once, because both would contain "f12".
  EXPECT_EQ(text->find("f12"), std::string::npos);
  EXPECT_NE(text->find("f10 --> f11"), std::string::npos);
  // Twelve node lines and the eleven arrows among them.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 12 + 11);
}

// The base name is cut into words at punctuation, at case changes and between letters and digits,
// and the needle is compared with those words. That is why "client" doesn't name "cli", nor
// "gitignore" "git".
TEST(ExternalHints, AFileNamesASystemOnlyByAWholeWord) {
  struct Case {
    std::string base;
    std::string needle;
    bool expected;
  };
  // Some endings are tolerated: "watcher", "embeddings" and "monitoring" match "watch",
  // "embedding" and "monitor". "watchdog" continues with a different word and doesn't match
  // "watch".
  const std::vector<Case> cases = {
      {"cli.py", "cli", true},           {"cli_main.py", "cli", true},
      {"mcpServer.ts", "mcp", true},     {"MCPServer.ts", "mcp", true},
      {"client.py", "cli", false},       {"gitignore_rules.py", "git", false},
      {"git_ops.py", "git", true},       {"GitRepo.java", "git", true},
      {"file_watcher.py", "watch", true}, {"embeddings.py", "embedding", true},
      {"monitoring.go", "monitor", true}, {"llm2_client.py", "llm", true},
      {"stdio-transport.ts", "stdio", true}, {"mcp_client.py", "cli", false},
      {"mcp_client.py", "mcp", true},    {"watchdog.py", "watch", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_hint(c.base, c.needle), c.expected) << c.base << " / " << c.needle;
  // A run of capitals ends before the capital that starts the next word, so "HTTPServer" gives
  // "http" and "server". The extension is a word too, and a digit run stands alone, which is how
  // "llm2" still matches "llm".
  EXPECT_EQ(name_words("HTTPServer_v2.go"), (std::vector<std::string>{"http", "server", "v", "2", "go"}));
}

TEST(ClassDiagramText, DrawsClassesAndTheirDirectParents) {
  // The entries are loose JSON on purpose: one has no relation, some have an empty name, and one
  // is not an object at all. A missing relation is drawn as "extends", as the Named arrow below
  // shows.
  std::map<std::string, std::vector<Json>> parents = {
      {"app.models.User",
       {Json{{"name", "Base"}, {"fqn", "app.base.Base"}, {"relation", "extends"}},
        Json{{"name", "Auditable"}, {"fqn", "app.audit.Auditable"}, {"relation", "implements"}}}},
      {"app.other.User", {Json{{"name", "Named"}}, Json{{"name", "Base"}, {"relation", "extends"}}}},
      {"app.base.Base", {Json{{"name", ""}, {"fqn", "app.root.Root"}}, Json{{"name", ""}}, Json("not a mapping")}},
  };
  // A class without an entry gets an empty list, so a lookup of an unknown name means "no parents"
  // and not an error.
  const AncestorsOf ancestors_of = [&parents](const std::string& fqn) {
    const auto found = parents.find(fqn);
    return found == parents.end() ? std::vector<Json>{} : found->second;
  };
  // Only the parents of the candidates themselves are drawn. Base has a parent Root in the table,
  // but it doesn't appear here because Base is not a candidate.
  EXPECT_EQ(class_diagram_text({"app.models.User"}, ancestors_of, 15),
            "classDiagram\n    class User\n    Base <|-- User\n    Auditable <|.. User");
  // The cap drops the second parent, not the class.
  EXPECT_EQ(class_diagram_text({"app.models.User"}, ancestors_of, 2), "classDiagram\n    class User\n    Base <|-- User");
  // Two classes of one short name are one node; each (parent, child) pair is drawn once.
  EXPECT_EQ(class_diagram_text({"app.models.User", "app.other.User"}, ancestors_of, 15),
            "classDiagram\n    class User\n    Base <|-- User\n    Auditable <|.. User\n    Named <|-- User");
  // A parent that is a later candidate gets no class line, but its own parents are added;
  // a name falls back to the fqn, an entry with neither is skipped.
  EXPECT_EQ(class_diagram_text({"app.models.User", "app.base.Base"}, ancestors_of, 15),
            "classDiagram\n    class User\n    Base <|-- User\n    Auditable <|.. User\n    Root <|-- Base");
  // A class without parents still gives a text. Such a drawing has no arrow, so it is for
  // diagram_is_meaningful to turn it away, not for this function; only an empty candidate list
  // gives none here.
  EXPECT_EQ(class_diagram_text({"app.lone.Lone"}, ancestors_of, 15), "classDiagram\n    class Lone");
  EXPECT_EQ(class_diagram_text({}, ancestors_of, 15), std::nullopt);
}

TEST(DataFlowDrawings, FlowsRunFromProviderToConsumer) {
  // The first directory stands for the subsystem. A file at the top level has none, shown by the
  // empty string, and its uses make no flow.
  const SubsystemOf subsystem_of = [](std::string_view path) {
    const std::size_t slash = path.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
  };
  // Each use names the file that depends first and the file it depends on second; the flows turn
  // this round, provider first.
  const std::vector<FileUse> uses = {
      {"api/routes.py", "storage/db.py"},   {"api/views.py", "storage/db.py"}, {"api/views.py", "storage/cache.py"},
      {"cli/main.py", "api/routes.py"},     {"api/a.py", "api/b.py"},          {"top.py", "storage/db.py"},
      {"tests/test_db.py", "storage/db.py"}};
  const std::vector<SubsystemFlow> flows = subsystem_flows(uses, subsystem_of);
  // storage to api gathers three uses but lists two names, since db.py is used twice and is named
  // once. The use inside api and the one from top.py vanish. The flow to tests is still here,
  // because noise is filtered only when drawing.
  EXPECT_EQ(flows, (std::vector<SubsystemFlow>{{"storage", "api", {"db.py", "cache.py"}, 3},
                                                {"api", "cli", {"routes.py"}, 1},
                                                {"storage", "tests", {"db.py"}, 1}}));

  // The fields are the label, the subsystem it is attached to and the direction seen from the
  // system: "in" draws an arrow into the subsystem, "out" one away from it. Git has no subsystem
  // and so no node.
  const std::vector<ExternalSystem> externals = {{"CLI", "cli", "in"}, {"SQLite", "storage", "out"}, {"Git", "", "out"}};
  // With tests left out, api takes part in 3 + 1 = 4 uses, storage in 3 and cli in 1, which fits
  // the ids s0, s1 and s2, although storage comes first in the flows.
  EXPECT_EQ(system_dataflow(flows, externals, NOISE_SUBSYSTEMS()),
            "graph LR\n    s0[\"api\"]\n    s1[\"storage\"]\n    s2[\"cli\"]\n    e0[(\"CLI\")]\n    e1[(\"SQLite\")]\n"
            "    s1 -->|\"db.py, cache.py\"| s0\n    s0 -->|\"routes.py\"| s2\n    e0 --> s2\n    s1 --> e1");
  // The node cap holds the busiest subsystems first; no flow, no diagram.
  const std::optional<std::string> capped = system_dataflow(flows, externals, NOISE_SUBSYSTEMS(), 2);
  ASSERT_TRUE(capped);
  // SQLite hangs on storage, which is kept, and is missing all the same: subsystems and external
  // systems share one cap, and two subsystems already fill it.
  EXPECT_EQ(*capped, "graph LR\n    s0[\"api\"]\n    s1[\"storage\"]\n    s1 -->|\"db.py, cache.py\"| s0");
  EXPECT_EQ(system_dataflow({}, {}, NOISE_SUBSYSTEMS()), std::nullopt);

  // The page is one node standing for all its subsystems, with providers (u) before it and
  // consumers (d) after it. Its title goes through the same change of quotes as the labels.
  EXPECT_EQ(module_dataflow("The \"API\"", {"api"}, flows, NOISE_SUBSYSTEMS()),
            "graph LR\n    u0[\"storage\"]\n    page[\"The 'API'\"]\n    d0[\"cli\"]\n"
            "    u0 -->|\"db.py, cache.py\"| page\n    page -->|\"routes.py\"| d0");
  // A consumer of the noise subsystems is left out; a page without flows has no diagram.
  EXPECT_EQ(module_dataflow("Storage", {"storage"}, flows, NOISE_SUBSYSTEMS()),
            "graph LR\n    page[\"Storage\"]\n    d0[\"api\"]\n    page -->|\"db.py, cache.py\"| d0");
  EXPECT_EQ(module_dataflow("Docs", {"docs"}, flows, NOISE_SUBSYSTEMS()), std::nullopt);
  // The flows left after the noise filter run between subsystems of this page, so none crosses its
  // border and there is nothing to draw.
  EXPECT_EQ(module_dataflow("All", {"api", "storage", "cli"}, flows, NOISE_SUBSYSTEMS()), std::nullopt);
}

TEST(ComponentGraph, DrawsTheDependenciesOfNamedComponents) {
  // One name contains the separator itself, so a dependency can't simply be cut at its first " ->
  // ". "odd -> name -> core" has to be cut where both sides are known names.
  const std::vector<std::string> names = {"core", "api", "cli", "lonely", "odd -> name"};
  const std::vector<std::string> dependencies = {"api -> core", "cli -> api", "cli -> api", "odd -> name -> core",
                                                 "ghost -> core", "core -> core"};
  // Ids follow the order of the names, counting only components that have an arrow, so "lonely"
  // gets none. The repeated dependency is drawn once; the unknown "ghost" and the dependency of
  // core on itself are dropped.
  EXPECT_EQ(component_graph(names, dependencies, 15),
            "graph TD\n    c0[\"core\"]\n    c1[\"api\"]\n    c2[\"cli\"]\n    c3[\"odd -> name\"]\n"
            "    c1 --> c0\n    c2 --> c1\n    c3 --> c0");
  // The last argument caps the arrows, not the nodes: the nodes are chosen from all the
  // dependencies first, so c2 and c3 stay although their arrows are cut.
  EXPECT_EQ(component_graph(names, dependencies, 15, 1), "graph TD\n    c0[\"core\"]\n    c1[\"api\"]\n    c2[\"cli\"]\n"
                                                          "    c3[\"odd -> name\"]\n    c1 --> c0");
  EXPECT_EQ(component_graph(names, {"ghost -> core"}, 15), std::nullopt);
}

TEST(SequenceExtraction, TakesTheFirstMermaidBlockOrTheBareDiagram) {
  const std::string diagram = "sequenceDiagram\n    A->>B: hi";
  struct Case {
    std::optional<std::string> reply;
    std::optional<std::string> expected;
  };
  // A fence without a language is accepted, as is a bare diagram with blanks around it, but prose
  // before a bare diagram is not. The first mermaid block decides: when it holds another kind of
  // diagram, the result is none.
  const std::vector<Case> cases = {
      {"Here it is:\n```mermaid\n" + diagram + "\n```\nThat is all.", diagram},
      {"```mermaid\n" + diagram + "\n```\n```mermaid\nsequenceDiagram\n    X->>Y: no\n```", diagram},
      {"```\n" + diagram + "\n```", diagram},
      {"  " + diagram + "  \n", diagram},
      {"Sure! " + diagram, std::nullopt},
      {"```mermaid\ngraph TD\n    a --> b\n```", std::nullopt},
      {"```Mermaid\n" + diagram + "\n```", diagram},  // not a mermaid fence: unfenced whole
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_mermaid_sequence(c.reply), c.expected) << c.reply.value_or("<none>");
  // The blanks alone exceed the limit. Without the size check they would be trimmed like those in
  // the table and the diagram would be found.
  EXPECT_EQ(extract_mermaid_sequence(std::string(MAX_REPLY_BYTES + 1, ' ') + diagram), std::nullopt);
}

TEST(SequenceCheck, KeepsWellFormedDiagramsOfKnownParticipants) {
  // The closing "a b c" puts one-letter words into the grounding, so that the case with short ids
  // fails by the rule on names and not because the letters are absent.
  const std::string grounding = "The gateway forwards each order to OrderServiceImpl; the cash_drawer keeps a log. a b c";
  struct Case {
    std::string name;
    std::string mermaid;
    bool expected;
  };
  // Two conditions must hold: at least three messages, and at least half of the participants
  // known, rounded up. With two participants one is enough, so OrderService carries the unknown
  // Vault. Store is not among the generic actors, which is why Store and Ledger fail together.
  const std::vector<Case> cases = {
      {"two messages are too few", "sequenceDiagram\n    User->>Gateway: order\n    Gateway-->>User: ok", false},
      {"a third message makes it", "sequenceDiagram\n    User->>Gateway: order\n    Gateway->>User: ok\n    User->>Gateway: more",
       true},
      {"generic actors and a whole word: 3 of 4 known",
       "sequenceDiagram\n    participant User\n    participant Gateway\n    participant Store\n    participant Queue\n"
       "    User->>Gateway: a\n    Gateway->>Store: b\n    Store->>Queue: c",
       true},
      {"invented participants", "sequenceDiagram\n    Store->>Ledger: a\n    Ledger->>Store: b\n    Store->>Ledger: c", false},
      {"a camel-case part of a grounding name", "sequenceDiagram\n    OrderService->>Vault: a\n    Vault->>OrderService: b\n"
                                                "    OrderService->>Vault: c",
       true},
      {"joined snake-case words", "sequenceDiagram\n    CashDrawer->>Mint: a\n    Mint->>CashDrawer: b\n    CashDrawer->>Mint: c",
       true},
      // One-letter ids are inside every grounding's words, yet named by none of them.
      {"short ids are not known from the grounding", "sequenceDiagram\n    A->>B: a\n    B->>C: b\n    C->>A: c", false},
      {"a part of a word is no name", "sequenceDiagram\n    Gate->>Orde: a\n    Orde->>Gate: b\n    Gate->>Orde: c", false},
      {"not a sequence diagram", "graph TD\n    User --> Gateway\n    Gateway --> User\n    User --> Gateway", false},
      {"no messages", "sequenceDiagram\n    participant User", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sequence_is_kept(c.mermaid, grounding), c.expected) << c.name;

  // Too many participants is a problem of the block, found before the messages are counted.
  std::string crowded = "sequenceDiagram";
  // The participant lines alone make 16 nodes; the three messages use only worker0 to worker2 and
  // would satisfy the message minimum.
  for (int i = 0; i < 16; ++i) crowded += "\n    participant worker" + std::to_string(i);
  crowded += "\n    worker0->>worker1: a\n    worker1->>worker2: b\n    worker2->>worker0: c";
  EXPECT_EQ(sequence_block_problems(crowded), std::vector<std::string>{"16 nodes; at most 15"});
  EXPECT_FALSE(sequence_is_kept(crowded, grounding));
  EXPECT_EQ(sequence_block_problems("%% only a comment\n"), std::vector<std::string>{"empty diagram"});
  // A supported kind is not yet a kept one: "graph" is in this list, but the graph case above is
  // dropped.
  EXPECT_EQ(sequence_block_problems("pie\n    \"a\": 1"),
            std::vector<std::string>{"unsupported diagram kind 'pie'; use one of classDiagram, erDiagram, flowchart, "
                                     "graph, sequenceDiagram, stateDiagram, stateDiagram-v2"});
}

TEST(SequenceCheck, ReadsMessagesAndParticipantsAsWritten) {
  // The lines mix arrow forms. Only the plain and dotted arrows, with one or two heads, are read
  // as messages; the async, cross and activating forms are not.
  const std::string mermaid = "sequenceDiagram\n    participant Api as Gateway\n    actor Person\n    A->>B: x\n"
                              "    B-->>A: y\n    A->B\n    C-->D: z\n    E-)F: async\n    G-xH: cross\n    I->>+J: active";
  // Messages keep their order and their repeats, since they are counted later. "A->B" has no text
  // and still counts.
  EXPECT_EQ(sequence_messages(mermaid),
            (std::vector<std::pair<std::string, std::string>>{{"A", "B"}, {"B", "A"}, {"A", "B"}, {"C", "D"}}));
  // A declared participant enters by its id, Api, not by its alias. The ends of unread messages, E
  // to J, and the actor line add nothing.
  EXPECT_EQ(sequence_participants(mermaid), (std::set<std::string>{"A", "Api", "B", "C", "D"}));
  // The participant share: 5 participants need 3 known.
  const std::set<std::string> names = grounding_names("alpha beta gamma");
  // "db" is nowhere in the grounding, so it is known as a generic actor. The next two checks show
  // that case is ignored and that the beginning of a word is not enough.
  EXPECT_TRUE(participant_is_known("db", names));
  EXPECT_TRUE(participant_is_known("Alpha", names));
  EXPECT_FALSE(participant_is_known("alp", names));
  // Alpha, Beta and Gamma are known, 3 of 5, which just reaches the share. The next diagram has
  // only Alpha and Beta, 2 of 5, and fails. Both have four messages, so the message minimum plays
  // no part.
  EXPECT_TRUE(sequence_is_kept("sequenceDiagram\n    Alpha->>Beta: a\n    Beta->>Gamma: b\n    Gamma->>Delta: c\n"
                               "    Delta->>Omega: d",
                               "alpha beta gamma"));
  EXPECT_FALSE(sequence_is_kept("sequenceDiagram\n    Alpha->>Beta: a\n    Beta->>Zeta: b\n    Zeta->>Delta: c\n"
                                "    Delta->>Omega: d",
                                "alpha beta gamma"));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
