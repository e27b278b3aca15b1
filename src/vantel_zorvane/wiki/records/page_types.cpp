/*
 * Builds the table of wiki page types once, on the first call of PAGE_TYPES, and answers look-ups
 * in it by id and by page importance. The look-ups by id hand out pointers and references into
 * that constant table, while diagrams_for copies the plans it selects. Around it stand the fixed
 * word lists the table draws on (navigation sections, grounding keys, diagram kinds), the general
 * diagram headings and the writing rules for the two flows. The lists and the table are linked
 * only by equal strings, so a name changed in one has to be changed in the others.
 */
#include "vantel_zorvane/wiki/records/page_types.h"

#include <fmt/format.h>

#include <stdexcept>

namespace vantel_zorvane::wiki {

namespace {

// The importance ranks a diagram's `from_importance` is compared by.
int importance_rank(std::string_view importance) {
  // Any other text, "low" and "" included, ranks 0. A page of unknown importance thus gets the
  // diagrams marked "low", and a diagram with an unknown `from` would be planned on every page of
  // its type.
  if (importance == "high") return 2;
  if (importance == "medium") return 1;
  return 0;
}

// A diagram computed from the code. `from` is the lowest page importance that gets it, since
// diagrams_for keeps a diagram whose rank is at most the page's. `fallback` names a second diagram
// kind, as "class" names "module-deps" in the deep dive; it is only stored here, and left empty
// when there is none.
TypeDiagram drawn(std::string kind, std::string heading, std::string from, std::string fallback = {}) {
  return {{std::move(kind), std::move(heading), MAX_DIAGRAM_NODES, std::move(fallback)},
          DiagramSource::deterministic,
          std::move(from)};
}

// A sequence diagram the page's author writes. Its kind is not in DETERMINISTIC_DIAGRAM_KINDS, and
// diagrams_for returns it only when asked for DiagramSource::authored. It has no fallback.
TypeDiagram written_sequence(std::string heading, std::string from) {
  return {{std::string(SEQUENCE_DIAGRAM), std::move(heading), MAX_DIAGRAM_NODES, {}},
          DiagramSource::authored,
          std::move(from)};
}

// The guardrail every code page shares: the page describes its own code and cites it.
constexpr const char* kCodeGuardrail =
    "Describe the code of this page's files as it is; mention code outside them only where it calls or is called "
    "by this code, and cite every claim about behaviour.";

// Rows are filled by position, in the order of PageType's members, so two neighbouring strings or
// flags that change places still compile. The first list of a row takes its names from
// GROUNDING_KEYS and the string after the second list comes from NAV_SECTIONS. Outline entries
// pair a key with a heading, and heading_matches accepts either: "how-it-works" recurs under
// several headings, and a page section titled "How it works" answers each of them. Ids must be
// unique, because find_page_type stops at the first match.
std::vector<PageType> build_page_types() {
  std::vector<PageType> types;
  types.push_back({std::string(OVERVIEW_TYPE), "project", false,
                   {"business", "readme", "components", "manifests"},
                   {"module", "class", "function"},
                   "Overview",
                   {400, 1200},
                   {{"purpose", "Purpose"},
                    {"layout", "How the repository is organised"},
                    {"entry-points", "Entry points"},
                    {"where-next", "Where to go next"}},
                   "Stay at the level of the whole project: name its parts and link their pages rather than explain "
                   "their code.",
                   false, true,
                   {drawn("component", "System components", "low")}});
  // With no diagrams listed, diagrams_for gives an empty list at every importance.
  types.push_back({std::string(GETTING_STARTED_TYPE), "project", false,
                   {"readme", "manifests", "components"},
                   {"function", "module"},
                   "Overview",
                   {300, 1000},
                   {{"install", "Installation"},
                    {"configure", "Configuration"},
                    {"run", "Running it"},
                    {"next-steps", "Next steps"}},
                   "Give only commands and settings the README, the manifests or the code show; never invent a "
                   "command.",
                   false, true,
                   {}});
  // A "low" page gets the component diagram alone; "medium" and "high" pages get the data flow as
  // well.
  types.push_back({std::string(ARCHITECTURE_TYPE), "project", false,
                   {"business", "components", "dependencies", "cycles"},
                   {"module", "class", "interface"},
                   "Architecture",
                   {500, 1500},
                   {{"components", "Components"},
                    {"layers", "Layers and dependencies"},
                    {"data-flow", "Data flow"},
                    {"design-choices", "Design choices"}},
                   "Explain how the components depend on each other and why; leave the inside of a component to "
                   "its own page.",
                   false, true,
                   {drawn("component", "Component dependencies", "low"), drawn("dataflow", "Data flow", "medium")}});
  types.push_back({std::string(CONCEPTS_TYPE), "project", false,
                   {"business"},
                   {"class", "type", "interface", "enum"},
                   "Overview",
                   {300, 1200},
                   {{"glossary", "Glossary"}, {"concepts", "Core concepts"}},
                   "Define each term once, in the words the code uses for it, and cite where it is declared.",
                   false, false,
                   {}});
  // A "low" or "medium" page plans only the dependency diagram, with "class" as its fallback.
  // "high" adds the data movement diagram and, when authored diagrams are asked for, the sequence.
  types.push_back({std::string(SUBSYSTEM_TYPE), "module", true,
                   {"file-cards", "consumers", "dependencies", "tests", "activity"},
                   {"class", "function", "method", "interface"},
                   "Code",
                   {500, 1800},
                   {{"purpose", "Purpose"},
                    {"how-it-works", "How it works"},
                    {"key-parts", "Key types and functions"},
                    {"connections", "How it connects"},
                    {"testing", "Testing"}},
                   kCodeGuardrail,
                   true, false,
                   {drawn("module-deps", "Module dependencies", "low", "class"),
                    drawn("module-dataflow", "How data moves", "high"),
                    written_sequence("A typical call", "high")}});
  // The fallback runs the other way from the subsystem type: classes first, then "module-deps".
  // The authored sequence starts one step earlier, at "medium".
  types.push_back({std::string(DEEP_DIVE_TYPE), "module", true,
                   {"file-cards", "consumers", "dependencies", "tests", "activity"},
                   {"class", "method", "function"},
                   "Code",
                   {600, 2000},
                   {{"purpose", "Purpose"},
                    {"structure", "Structure"},
                    {"how-it-works", "How it works"},
                    {"critical-paths", "Critical paths"},
                    {"pitfalls", "Pitfalls"}},
                   kCodeGuardrail,
                   true, false,
                   {drawn("class", "Classes", "low", "module-deps"), written_sequence("A typical call", "medium")}});
  types.push_back({std::string(UNIT_MAP_TYPE), "module", true,
                   {"file-cards", "dependencies"},
                   {"module", "class"},
                   "Code",
                   {250, 800},
                   {{"purpose", "Purpose"}, {"parts", "Parts"}, {"how-it-works", "How the parts work together"}},
                   "",
                   false, false,
                   {drawn("module-deps", "Module dependencies", "low")}});
  // The only diagram starts at "medium", so a "low" page of this type has none.
  types.push_back({std::string(OTHER_CODE_TYPE), "module", true,
                   {"file-cards", "consumers"},
                   {"function", "class"},
                   "Code",
                   {300, 1200},
                   {{"purpose", "What is here"}, {"how-it-works", "How it works"}, {"files", "Files"}},
                   kCodeGuardrail,
                   true, false,
                   {drawn("module-deps", "Module dependencies", "medium")}});
  // The sequence is the main diagram here and starts at "low", but it is authored: a "low" flow
  // page has no deterministic diagram at all.
  types.push_back({std::string(FLOW_TYPE), "flow", true,
                   {"file-cards", "consumers", "dependencies"},
                   {"function", "method"},
                   "Flows",
                   {400, 1400},
                   {{"trigger", "What starts it"},
                    {"critical-paths", "The path through the code"},
                    {"how-it-works", "Step by step"},
                    {"failures", "When it fails"}},
                   "Follow one request from its entry point to its result, in the order the code runs it.",
                   false, false,
                   {written_sequence("The flow", "low"), drawn("module-dataflow", "How data moves", "medium")}});
  // Ids written as literals are matched against the "page_type" of stored rows just as the named
  // constants are. Renaming one leaves older rows without a registered type, and stored_page_type
  // then picks a type from the row's id, title and level.
  types.push_back({"data-model", "concern", true,
                   {"file-cards", "consumers"},
                   {"class", "type", "interface", "enum"},
                   "Reference",
                   {300, 1200},
                   {{"models", "Models"}, {"relationships", "Relationships"}, {"storage", "Storage"}},
                   "List each model's fields as the code declares them; say where each is stored or sent.",
                   false, false,
                   {drawn("class", "Models", "low")}});
  types.push_back({"reference-api", "concern", true,
                   {"file-cards", "consumers"},
                   {"function", "method", "constant"},
                   "Reference",
                   {400, 2000},
                   {{"surface", "The public surface"}, {"entries", "Entries"}, {"errors", "Errors"}},
                   "Give every entry of the surface with its parameters, result and errors as the code defines them.",
                   false, false,
                   {}});
  types.push_back({"configuration", "concern", true,
                   {"file-cards", "readme"},
                   {"constant", "variable", "class"},
                   "Reference",
                   {300, 1200},
                   {{"files", "Configuration files"}, {"settings", "Settings"}, {"environment", "Environment variables"}},
                   "Name every setting with its default and where the code reads it.",
                   false, false,
                   {}});
  // The only row that uses "error-hierarchy"; like "class", it is drawn as a Mermaid classDiagram.
  types.push_back({"operations", "concern", true,
                   {"file-cards", "consumers"},
                   {"class"},
                   "Reference",
                   {250, 1000},
                   {{"error-types", "Error types"}, {"handling", "How errors are handled"}, {"failure-modes", "Failure modes"}},
                   "Say where each error is raised and where it is caught.",
                   false, false,
                   {drawn("error-hierarchy", "Error hierarchy", "low")}});
  // The same diagram kind takes a heading of its own in each type: "class" is "Contracts" here,
  // "Models" for the data model and "Classes" for the deep dive.
  types.push_back({"extension-guide", "concern", true,
                   {"file-cards", "consumers"},
                   {"interface", "class", "constant"},
                   "Guides",
                   {300, 1200},
                   {{"extension-points", "Extension points"}, {"how-to", "Adding an extension"}, {"contracts", "Contracts"}},
                   "Show the steps to add one extension, each with the file and declaration it touches.",
                   false, false,
                   {drawn("class", "Contracts", "medium")}});
  types.push_back({std::string(DECISIONS_TYPE), "concern", true,
                   {"file-cards"},
                   {"module"},
                   "Architecture",
                   {300, 1500},
                   {{"decisions", "Decisions"}, {"rationale", "Rationale"}, {"status", "Status"}},
                   "Report the decisions the documents record and their status; do not add decisions of your own.",
                   false, false,
                   {}});
  // The only row that asks for the "commands" grounding.
  types.push_back({"dev-guide", "concern", true,
                   {"commands", "file-cards", "tests", "manifests"},
                   {"function"},
                   "Guides",
                   {300, 1200},
                   {{"test-layout", "How the tests are laid out"},
                    {"running", "Running the checks"},
                    {"gates", "Quality gates"},
                    {"release", "Releasing"}},
                   "Give the exact commands the CI files and the gate files run.",
                   false, false,
                   {}});
  // The one concern row whose third value is false, and the one without "file-cards". Throughout
  // the table the two go together: that flag is true exactly where the grounding list names
  // "file-cards". The id "dependencies" is also a grounding key; the two are looked up separately
  // and do not clash.
  types.push_back({"dependencies", "concern", false,
                   {"manifests", "dependencies", "components"},
                   {"module"},
                   "Architecture",
                   {250, 900},
                   {{"external", "External dependencies"}, {"internal", "Internal dependencies"}, {"manifests", "Manifests"}},
                   "Name each dependency as its manifest does and say what the code uses it for.",
                   false, false,
                   {drawn("component", "Component dependencies", "low")}});
  types.push_back({"examples", "concern", true,
                   {"file-cards", "tests"},
                   {"function", "method"},
                   "Guides",
                   {300, 1500},
                   {{"examples", "Examples"}, {"patterns", "Usage patterns"}},
                   "Take every example from the tests shown, and cite the test it comes from.",
                   false, false,
                   {}});
  return types;
}

}  // namespace

// A page type whose section is not spelled exactly as one of these belongs to no listed section.
const std::vector<std::string>& NAV_SECTIONS() {
  static const std::vector<std::string> sections = {"Overview", "Architecture", "Code", "Flows", "Reference",
                                                    "Guides"};
  return sections;
}

const std::vector<std::string>& GROUNDING_KEYS() {
  static const std::vector<std::string> keys = {"business",   "readme",    "components",   "manifests",
                                                "commands",   "file-cards", "consumers",   "dependencies",
                                                "tests",      "activity",  "cycles"};
  return keys;
}

// The sequence diagram is missing because it is authored. Each kind here also has an entry in
// DIAGRAM_HEADINGS and in DIAGRAM_MERMAID, whose look-ups throw for a kind they lack.
const std::vector<std::string>& DETERMINISTIC_DIAGRAM_KINDS() {
  static const std::vector<std::string> kinds = {"component", "dataflow", "module-deps", "module-dataflow", "class",
                                                 "error-hierarchy"};
  return kinds;
}

// A function-local static is built on first use, and the language makes concurrent first calls
// wait for it. The vector is constant afterwards, so pointers and references to its types stay
// valid until the program ends.
const std::vector<PageType>& PAGE_TYPES() {
  static const std::vector<PageType> types = build_page_types();
  return types;
}

// The match is exact, case included. An unknown id gives nullptr, which suits ids read from stored
// data, where a miss is an ordinary result.
const PageType* find_page_type(std::string_view id) {
  for (const PageType& type : PAGE_TYPES()) {
    if (type.id == id) return &type;
  }
  return nullptr;
}

// For callers that take the id to be registered: a miss throws instead of returning nullptr.
const PageType& page_type(std::string_view id) {
  if (const PageType* type = find_page_type(id)) return *type;
  throw std::out_of_range(fmt::format("No wiki page type '{}'.", id));
}

// Keeps the table's order and returns copies. For a subsystem page of "medium" importance and
// deterministic diagrams, the rank is 1: "module-deps" (0) stays, "module-dataflow" (2) is
// dropped, and the sequence is passed over for its source. A page that wants both sources needs
// two calls.
std::vector<DiagramPlan> diagrams_for(const PageType& type, std::string_view importance, DiagramSource source) {
  const int rank = importance_rank(importance);
  std::vector<DiagramPlan> plans;
  for (const TypeDiagram& diagram : type.diagrams) {
    if (diagram.source == source && importance_rank(diagram.from_importance) <= rank) plans.push_back(diagram.plan);
  }
  return plans;
}

// General headings by kind, apart from the ones the page types set: "component" is "Components"
// here but "System components" on the overview page.
const std::vector<std::pair<std::string, std::string>>& DIAGRAM_HEADINGS() {
  static const std::vector<std::pair<std::string, std::string>> headings = {
      {"component", "Components"},
      {"dataflow", "Data flow"},
      {"module-deps", "Module dependencies"},
      {"module-dataflow", "How data moves"},
      {"class", "Classes"},
      {"error-hierarchy", "Error hierarchy"},
      {std::string(SEQUENCE_DIAGRAM), "Sequence"},
  };
  return headings;
}

const std::string& diagram_heading(std::string_view kind) {
  for (const auto& [known, heading] : DIAGRAM_HEADINGS()) {
    if (known == kind) return heading;
  }
  throw std::out_of_range(fmt::format("No heading for the diagram kind '{}'.", kind));
}

// Both flows begin with these rules. rules_for copies them when it builds its lists, so a rule
// added here reaches both.
const std::vector<std::string>& SHARED_PAGE_RULES() {
  static const std::vector<std::string> rules = {
      "Ground every statement in the code and documents given; when they do not say, leave it out.",
      "Cite a claim about the code as [path:Lx-Ly] with lines of the files given; a citation stands right after "
      "the sentence it supports.",
      "Write the outline's sections in their order, each under its '## ' heading.",
      "Name declarations, files and settings exactly as the code writes them, in backticks.",
  };
  return rules;
}

// Both lists are built on the first call, whichever flow it names, and later calls return
// references to them. The session list adds rules about its tools, page_context and save_page; the
// api list has the answer itself carry the page, so it asks for Markdown alone.
const std::vector<std::string>& rules_for(std::string_view flow) {
  static const std::vector<std::string> session = [] {
    std::vector<std::string> rules = SHARED_PAGE_RULES();
    rules.push_back("Ask page_context with a query for any file or declaration you need beyond the grounding "
                    "before you cite it.");
    rules.push_back("Save the whole page with save_page; the save checks its citations and its word count.");
    return rules;
  }();
  static const std::vector<std::string> api = [] {
    std::vector<std::string> rules = SHARED_PAGE_RULES();
    rules.push_back("Answer with the page's Markdown alone, with no text before or after it.");
    return rules;
  }();
  // Flow names match exactly. Another name throws std::invalid_argument, not the std::out_of_range
  // of the look-ups above, so a handler for one does not catch the other.
  if (flow == "session") return session;
  if (flow == "api") return api;
  throw std::invalid_argument(fmt::format("No page rules for the flow '{}': it is 'session' or 'api'.", flow));
}

}  // namespace vantel_zorvane::wiki
