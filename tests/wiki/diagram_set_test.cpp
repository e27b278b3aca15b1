// A page's diagrams on a real index built in the test: the module dependency diagram of the
// page's files, the class diagram of its topic, the fallback from one to the other, the page
// types without drawn diagrams, the kinds no drawer has, the external systems the file
// names reveal, the data flows, and the authored sequence diagram asked of a scripted model
// (kept, rejected, failed, stopped, or not asked at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include <fmt/format.h>

#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

const std::vector<std::pair<std::string, std::string>>& diagram_set_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"mod/a.py", "from mod.c import see\n\n\ndef ask():\n    return see()\n"},
      {"mod/b.py", "from mod.a import ask\n\n\ndef bid():\n    return ask()\n"},
      {"mod/c.py", "def see():\n    return 1\n"},
      {"models/base.ts", "export class Base {\n  id(): number {\n    return 1;\n  }\n}\n"},
      {"models/auditable.ts", "export interface Auditable {\n  audit(): string;\n}\n"},
      {"models/user.ts",
       "import { Base } from './base';\nimport { Auditable } from './auditable';\n\n"
       "export class User extends Base implements Auditable {\n  audit(): string {\n    return 'user' + this.id();\n  }\n}\n"},
      {"models/guest.ts",
       "import { Base } from './base';\n\nexport class Guest extends Base {\n  visit(): number {\n    return this.id();\n  }\n}\n"},
      {"app/service.py", "from mod.c import see\n\n\ndef serve():\n    return see()\n"},
      {"app/cli_main.py", "def main():\n    return 0\n"},
      {"app/client.py", "def connect():\n    return 1\n"},
      {"app/gitignore_rules.py", "def rules():\n    return []\n"},
      {"app/mcpServer.ts", "export function start(): number {\n  return 1;\n}\n"},
      {"storage/sqlite_store.py", "def open_store():\n    return None\n"},
      {"storage/file_watcher.py", "def watch():\n    return None\n"},
  };
  return files;
}

class DiagramSet : public test_support::IndexerFixture {
 protected:
  std::unique_ptr<WikiGenerator> generator(std::shared_ptr<TextModel> model = nullptr) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.llm_client = std::move(model);
    options.max_output_tokens = 1234;
    return std::make_unique<WikiGenerator>(std::move(options));
  }
  static PagePlan diagram_page(std::string type, std::string importance, std::vector<std::string> files,
                               std::string topic = "") {
    PagePlan plan;
    plan.page_id = "page-" + type;
    plan.title = "Page " + type;
    plan.description = "What the page covers.";
    plan.type = std::move(type);
    plan.importance = std::move(importance);
    plan.source_files = std::move(files);
    plan.topic = std::move(topic);
    return plan;
  }
};

TEST_F(DiagramSet, ModuleDiagramDrawsTheUsesAmongThePagesFiles) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  const PagePlan page = diagram_page("subsystem", "low", {"mod/a.py", "./mod/b.py", "mod/c.py"});
  EXPECT_EQ(wiki->module_diagram(page),
            "graph TD\n    f0[\"a.py\"]\n    f1[\"c.py\"]\n    f2[\"b.py\"]\n    f0 --> f1\n    f2 --> f0");
  EXPECT_EQ(wiki->build_diagrams(page), (std::vector<Diagram>{{"Module dependencies", *wiki->module_diagram(page)}}));
  // One file (or one file named twice) has no diagram; files that do not use each other neither.
  EXPECT_EQ(wiki->module_diagram(diagram_page("subsystem", "low", {"mod/a.py", "mod/a.py"})), std::nullopt);
  EXPECT_EQ(wiki->module_diagram(diagram_page("subsystem", "low", {"mod/b.py", "mod/c.py"})), std::nullopt);
}

TEST_F(DiagramSet, ClassDiagramDrawsTheTopicsClassesWithTheirParents) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  const std::optional<std::string> diagram =
      wiki->class_diagram(diagram_page("deep-dive", "low", {"models/user.ts"}, "User"));
  ASSERT_TRUE(diagram);
  // The hierarchy gives the parents by fqn: models.auditable's before models.base's.
  EXPECT_EQ(*diagram, "classDiagram\n    class User\n    Auditable <|.. User\n    Base <|-- User");
  // A topic without a class-like declaration has no class diagram.
  EXPECT_EQ(wiki->class_diagram(diagram_page("deep-dive", "low", {"mod/c.py"}, "see")), std::nullopt);
}

// A page draws the classes of its own files, though its topic names classes of other
// files too; a page of no files draws the topic's classes wherever they are declared.
TEST_F(DiagramSet, AClassDiagramDrawsTheClassesOfThePagesOwnFiles) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  EXPECT_EQ(wiki->class_diagram(diagram_page("deep-dive", "low", {"models/guest.ts"}, "User Guest")),
            std::optional<std::string>("classDiagram\n    class Guest\n    Base <|-- Guest"));
  EXPECT_EQ(wiki->class_diagram(diagram_page("deep-dive", "low", {"./models/user.ts"}, "User Guest")),
            std::optional<std::string>("classDiagram\n    class User\n    Auditable <|.. User\n    Base <|-- User"));
  const std::optional<std::string> anywhere = wiki->class_diagram(diagram_page("deep-dive", "low", {}, "User Guest"));
  ASSERT_TRUE(anywhere);
  EXPECT_NE(anywhere->find("class User"), std::string::npos) << *anywhere;
  EXPECT_NE(anywhere->find("class Guest"), std::string::npos) << *anywhere;
  // A section whose files hold no class of the topic draws none.
  EXPECT_EQ(wiki->class_diagram(diagram_page("deep-dive", "low", {"mod/a.py"}, "User Guest")), std::nullopt);
}

// A blanket implementation (`impl<T> Sealed for T`) implements the trait for no type the
// index holds: it is drawn on no node, and no file or module stands as a class.
TEST_F(DiagramSet, AClassDiagramHoldsTypesOnlyAndABlanketImplementationOnNoNode) {
  commit_and_index({{"Cargo.toml", "[package]\nname = \"ex\"\nversion = \"0.1.0\"\n"},
                    {"src/lib.rs", "pub mod private;\npub mod shapes;\n"},
                    {"src/private.rs", "pub trait Sealed {}\n\nimpl<T> Sealed for T {}\n"},
                    {"src/shapes.rs",
                     "use crate::private::Sealed;\n\npub trait Shape: Sealed {\n    fn area(&self) -> f64;\n}\n\n"
                     "pub struct Square;\n\nimpl Shape for Square {\n    fn area(&self) -> f64 { 1.0 }\n}\n\n"
                     "pub struct Circle;\n\nimpl Shape for Circle {\n    fn area(&self) -> f64 { 3.0 }\n}\n"}});
  auto wiki = generator();
  const std::optional<std::string> drawn =
      wiki->page_class_hierarchy(diagram_page("subsystem", "low", {"src/private.rs", "src/shapes.rs"}), 20);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->find(" rs"), std::string::npos) << *drawn;
  EXPECT_EQ(drawn->find("private"), std::string::npos) << *drawn;
  EXPECT_NE(drawn->find("Shape <|.. Square"), std::string::npos) << *drawn;
  for (const std::string& line : utils::splitlines(*drawn)) {
    const std::size_t arrow = line.find(" <|");
    if (arrow == std::string::npos) continue;
    const std::string child = utils::strip(line.substr(line.rfind(' ') + 1));
    EXPECT_TRUE(child == "Square" || child == "Circle" || child == "Shape") << *drawn;
  }
}

TEST_F(DiagramSet, AModuleGraphOfOneEdgeFallsBackToTheClassDiagram) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  // user.ts uses base.ts: one arrow, not worth a diagram; the classes of "User" show two.
  const PagePlan user = diagram_page("subsystem", "low", {"models/user.ts", "models/base.ts"}, "User");
  ASSERT_TRUE(wiki->module_diagram(user));
  EXPECT_FALSE(diagram_is_meaningful(wiki->module_diagram(user)));
  const std::vector<Diagram> diagrams = wiki->build_diagrams(user);
  ASSERT_EQ(diagrams.size(), 1u);
  EXPECT_EQ(diagrams[0].heading, diagram_heading("class"));
  EXPECT_EQ(diagrams[0].mermaid, *wiki->class_diagram(user));
  // The fallback is dropped too when it shows fewer than two relations: Guest extends Base only.
  const PagePlan guest = diagram_page("subsystem", "low", {"models/guest.ts", "models/base.ts"}, "Guest");
  EXPECT_EQ(wiki->build_diagrams(guest), std::vector<Diagram>{});
}

// The error page over a hierarchy of twenty exception classes draws them from the extends
// edges among its files, though its topic's classes show none; a page whose files hold no
// hierarchy names its diagram as one the facts give nothing to draw.
TEST_F(DiagramSet, AnErrorPageDrawsTheHierarchyAmongItsFiles) {
  std::string errors = "class ShopError(Exception):\n    \"\"\"Every error of the shop.\"\"\"\n\n\n";
  for (const char* family : {"Cart", "Payment", "Stock"}) {
    errors += fmt::format("class {}Error(ShopError):\n    pass\n\n\n", family);
  }
  const std::vector<std::pair<const char*, const char*>> leaves = {
      {"EmptyCart", "Cart"},       {"CartLocked", "Cart"},        {"CartExpired", "Cart"},
      {"ItemMissing", "Cart"},     {"QuantityTooLarge", "Cart"},  {"CardDeclined", "Payment"},
      {"CardExpired", "Payment"},  {"FraudSuspected", "Payment"}, {"RefundRefused", "Payment"},
      {"CurrencyUnknown", "Payment"}, {"OutOfStock", "Stock"},    {"Backordered", "Stock"},
      {"WarehouseClosed", "Stock"}, {"ReservationLost", "Stock"}, {"CountMismatch", "Stock"},
      {"SupplierLate", "Stock"}};
  for (const auto& [leaf, family] : leaves) errors += fmt::format("class {}Error({}Error):\n    pass\n\n\n", leaf, family);
  commit_and_index({{"shop/errors.py", errors},
                    {"shop/checkout.py",
                     "from shop.errors import EmptyCartError, CardDeclinedError\n\n\ndef pay(cart):\n    if not cart:\n"
                     "        raise EmptyCartError()\n    raise CardDeclinedError()\n"},
                    {"models/base.ts", "export class Base {\n  id(): number {\n    return 1;\n  }\n}\n"},
                    {"models/guest.ts", "import { Base } from './base';\n\nexport class Guest extends Base {}\n"}});
  auto wiki = generator();
  PagePlan page = diagram_page("operations", "medium", {"shop/errors.py"},
                               "exceptions errors error handling raise except failure codes");
  std::vector<std::string> undrawn;
  const std::vector<Diagram> diagrams = wiki->build_diagrams(page, &undrawn);
  ASSERT_EQ(diagrams.size(), 1u);
  EXPECT_EQ(diagrams[0].heading, "Error hierarchy");
  EXPECT_TRUE(diagrams[0].mermaid.starts_with("classDiagram\n")) << diagrams[0].mermaid;
  // The largest families first, at most MAX_DIAGRAM_NODES classes.
  EXPECT_NE(diagrams[0].mermaid.find("StockError <|-- OutOfStockError"), std::string::npos) << diagrams[0].mermaid;
  EXPECT_NE(diagrams[0].mermaid.find("ShopError <|-- StockError"), std::string::npos) << diagrams[0].mermaid;
  EXPECT_LE(std::count(diagrams[0].mermaid.begin(), diagrams[0].mermaid.end(), '\n'), 2 * MAX_DIAGRAM_NODES);
  EXPECT_TRUE(validate_mermaid(diagrams[0].mermaid).empty()) << diagrams[0].mermaid;
  EXPECT_TRUE(undrawn.empty());
  // One relation among the page's files is not worth a diagram, and the facts hold no other.
  const PagePlan guest = diagram_page("operations", "medium", {"models/guest.ts", "models/base.ts"}, "Guest");
  EXPECT_EQ(wiki->build_diagrams(guest, &undrawn), std::vector<Diagram>{});
  EXPECT_EQ(undrawn, std::vector<std::string>{"error-hierarchy"});
}

// The error page's diagram holds the classes that derive from a language's error base,
// directly or over the index's edges across files, and none of the other hierarchies of its
// files; a page whose files hold no error class draws none.
TEST_F(DiagramSet, AnErrorHierarchyHoldsOnlyClassesDerivedFromAnErrorBase) {
  commit_and_index({{"ui/errors.py", "class PromptError(Exception):\n    pass\n"},
                    {"ui/prompt.py",
                     "from ui.errors import PromptError\n\n\nclass PromptBase:\n    pass\n\n\n"
                     "class Confirm(PromptBase):\n    pass\n\n\nclass InvalidResponse(PromptError):\n    pass\n\n\n"
                     "class Aborted(InvalidResponse):\n    pass\n"},
                    {"ui/split.ts",
                     "export class Splitter {}\nexport class RowSplitter extends Splitter {}\n"
                     "export class LayoutError extends Error {}\nexport class NoRoom extends LayoutError {}\n"}});
  auto wiki = generator();
  const PagePlan page = diagram_page("operations", "medium", {"ui/prompt.py", "ui/errors.py", "ui/split.ts"},
                                     "errors prompt layout");
  std::vector<std::string> undrawn;
  const std::vector<Diagram> diagrams = wiki->build_diagrams(page, &undrawn);
  ASSERT_EQ(diagrams.size(), 1u) << testing::PrintToString(undrawn);
  EXPECT_EQ(diagrams[0].heading, "Error hierarchy");
  EXPECT_EQ(diagrams[0].mermaid,
            "classDiagram\n    class PromptError\n    class LayoutError\n    class InvalidResponse\n"
            "    PromptError <|-- InvalidResponse\n    class NoRoom\n    LayoutError <|-- NoRoom\n"
            "    class Aborted\n    InvalidResponse <|-- Aborted");
  // The same files without their errors: no error hierarchy at all.
  EXPECT_EQ(wiki->error_hierarchy(diagram_page("operations", "medium", {"ui/split.ts"}), MAX_DIAGRAM_NODES),
            std::optional<std::string>(
                "classDiagram\n    class LayoutError\n    class NoRoom\n    LayoutError <|-- NoRoom"));
  EXPECT_EQ(wiki->error_hierarchy(diagram_page("operations", "medium", {"ui/prompt.py"}), MAX_DIAGRAM_NODES),
            std::optional<std::string>("classDiagram\n    class InvalidResponse\n    PromptError <|-- InvalidResponse\n"
                                       "    class Aborted\n    InvalidResponse <|-- Aborted"));
  EXPECT_EQ(wiki->error_hierarchy(diagram_page("operations", "medium", {"mod/none.py"}), MAX_DIAGRAM_NODES),
            std::nullopt);
}

// A Rust type is an error by its `impl std::error::Error` (or `impl Error` of the imported
// trait); other impls, a tuple struct holding an error and a trait bounded by Error are none.
TEST_F(DiagramSet, RustErrorsAreTheTypesThatImplementTheErrorTrait) {
  commit_and_index({{"src/error.rs",
                     "use std::error::Error;\nuse std::fmt;\n\n#[derive(Debug)]\npub struct ParseError {\n"
                     "    pub line: usize,\n}\n\nimpl fmt::Display for ParseError {\n"
                     "    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n        write!(f, \"line {}\", self.line)\n"
                     "    }\n}\n\nimpl std::error::Error for ParseError {}\n\npub enum LoadError {\n    Missing,\n}\n\n"
                     "impl Error for LoadError {}\n\npub struct Config {\n    pub name: String,\n}\n\n"
                     "pub trait Shape {}\n\nimpl Shape for Config {}\n\npub struct Wrapper(std::io::Error);\n\n"
                     "pub trait AppError: std::error::Error {}\n"}});
  auto wiki = generator();
  EXPECT_EQ(wiki->error_hierarchy(diagram_page("operations", "medium", {"src/error.rs"}), MAX_DIAGRAM_NODES),
            std::optional<std::string>("classDiagram\n    class LoadError\n    class ParseError"));
}

TEST_F(DiagramSet, TypesWithoutDrawnDiagramsAndKindsWithoutADrawer) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  const PagePlan flow = diagram_page(std::string(FLOW_TYPE), "low", {"mod/a.py", "mod/b.py", "mod/c.py"});
  ASSERT_TRUE(diagrams_for(plan_type(flow), "low", DETERMINISTIC).empty());
  EXPECT_EQ(wiki->build_diagrams(flow), std::vector<Diagram>{});
  for (const std::string kind : {"sequence", "pie", ""}) {
    try {
      (void)wiki->draw(kind, flow, MAX_DIAGRAM_NODES);
      ADD_FAILURE() << "drew " << kind;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "no builder for a deterministic '" + kind + "' diagram");
    }
  }
}

TEST_F(DiagramSet, ExternalSystemsAreNamedByWholeWordsOfFileNames) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  // client.py names no CLI, gitignore_rules.py no Git; mcpServer.ts names the MCP client.
  EXPECT_EQ(wiki->external_systems(), (std::vector<ExternalSystem>{{"CLI", "app", "in"},
                                                                  {"Filesystem", "storage", "in"},
                                                                  {"MCP Client", "app", "in"},
                                                                  {"SQLite", "storage", "out"}}));
}

TEST_F(DiagramSet, DataFlowsRunFromTheUsedSubsystemToItsUsers) {
  commit_and_index(diagram_set_files());
  auto wiki = generator();
  // app/service.py uses mod/c.py; the external systems hang on the subsystems of their files.
  const std::optional<std::string> system = wiki->system_dataflow();
  EXPECT_EQ(system,
            "graph LR\n    s0[\"app\"]\n    s1[\"mod\"]\n    s2[\"storage\"]\n    e0[(\"CLI\")]\n"
            "    e1[(\"Filesystem\")]\n    e2[(\"MCP Client\")]\n    e3[(\"SQLite\")]\n    s1 -->|\"c.py\"| s0\n"
            "    e0 --> s0\n    e1 --> s2\n    e2 --> s0\n    s2 --> e3");
  EXPECT_EQ(wiki->system_dataflow(3), "graph LR\n    s0[\"app\"]\n    s1[\"mod\"]\n    s2[\"storage\"]\n    s1 -->|\"c.py\"| s0");
  EXPECT_EQ(wiki->module_dataflow(diagram_page("subsystem", "high", {"mod/c.py"})),
            "graph LR\n    page[\"Page subsystem\"]\n    d0[\"app\"]\n    page -->|\"c.py\"| d0");
  EXPECT_EQ(wiki->module_dataflow(diagram_page("subsystem", "high", {"top.py"})), std::nullopt);
}

constexpr const char* kDiagramSetGrounding =
    "## Files of this page\nThe Gateway takes each order and hands it to the OrderStore, which keeps it.";
constexpr const char* kDiagramSetReply =
    "Here is the flow.\n```mermaid\nsequenceDiagram\n    participant User\n    participant Gateway\n"
    "    participant OrderStore\n    User->>Gateway: place order\n    Gateway->>OrderStore: save\n"
    "    OrderStore-->>Gateway: saved\n    Gateway-->>User: done\n```\n";

TEST_F(DiagramSet, ASequenceDiagramIsAskedOnceAndKeptWhenGrounded) {
  commit_and_index(diagram_set_files());
  auto model = std::make_shared<test_support::ScriptedTextModel>();
  auto wiki = generator(model);
  const PagePlan page = diagram_page("subsystem", "high", {"mod/a.py"});
  EXPECT_TRUE(should_add_sequence(page));
  EXPECT_FALSE(should_add_sequence(diagram_page("subsystem", "low", {"mod/a.py"})));
  EXPECT_TRUE(should_add_sequence(diagram_page(std::string(FLOW_TYPE), "low", {"mod/a.py"})));

  model->reply(ChatReply{kDiagramSetReply, 700, 90, "scripted"});
  const std::optional<SequenceDiagram> kept = wiki->sequence_diagram(page, kDiagramSetGrounding);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->mermaid.starts_with("sequenceDiagram\n    participant User"));
  EXPECT_TRUE(kept->mermaid.ends_with("Gateway-->>User: done"));
  EXPECT_EQ(kept->prompt_tokens, 700);
  EXPECT_EQ(kept->completion_tokens, 90);
  const auto calls = model->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].max_tokens, 1234);
  EXPECT_FALSE(calls[0].response_json);
  EXPECT_NE(calls[0].messages.back().content.find(kDiagramSetGrounding), std::string::npos);
  EXPECT_NE(calls[0].messages.back().content.find(page.title), std::string::npos);

  // Invented participants, too few messages or no diagram at all: none, nothing logged.
  test_support::CapturedLog log("vantel_zorvane.wiki.diagrams");
  model->reply("```mermaid\nsequenceDiagram\n    Ledger->>Vault: a\n    Vault->>Ledger: b\n    Ledger->>Vault: c\n```");
  model->reply("```mermaid\nsequenceDiagram\n    User->>Gateway: a\n    Gateway->>User: b\n```");
  model->reply("I cannot draw that.");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wiki->sequence_diagram(page, kDiagramSetGrounding), std::nullopt) << i;
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(model->calls().size(), 4u);
}

TEST_F(DiagramSet, AFailedSequenceCallIsLoggedAndAStopPassesThrough) {
  commit_and_index(diagram_set_files());
  auto model = std::make_shared<test_support::ScriptedTextModel>();
  auto wiki = generator(model);
  const PagePlan page = diagram_page("subsystem", "high", {"mod/a.py"});
  {
    test_support::CapturedLog log("vantel_zorvane.wiki.diagrams");
    model->fail(std::runtime_error("the model is down"));
    EXPECT_EQ(wiki->sequence_diagram(page, kDiagramSetGrounding), std::nullopt);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Sequence diagram for 'page-subsystem' failed: the model is down"});
  }
  model->stop();
  EXPECT_THROW(wiki->sequence_diagram(page, kDiagramSetGrounding), TextModelStopped);

  // No model, a model that is not set up, or an agent session's generator: no call at all.
  EXPECT_EQ(generator()->sequence_diagram(page, kDiagramSetGrounding), std::nullopt);
  auto unset = std::make_shared<test_support::ScriptedTextModel>(false);
  EXPECT_EQ(generator(unset)->sequence_diagram(page, kDiagramSetGrounding), std::nullopt);
  EXPECT_TRUE(unset->calls().empty());
  auto session = generator(model);
  session->set_agent_session(true);
  const std::size_t asked = model->calls().size();
  EXPECT_EQ(session->sequence_diagram(page, kDiagramSetGrounding), std::nullopt);
  EXPECT_EQ(model->calls().size(), asked);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
