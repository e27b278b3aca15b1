// The aspect pages and their detectors on real indexes made in the test: which pages the
// concise and the full view plan, in which order and on which files; the glossary's
// threshold; the README, manifest and decision pages; each detector over a table of files
// that it must and must not take; and the topic words of a code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/structure/entry_points.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

using AspectFiles = std::vector<std::pair<std::string, std::string>>;
using AspectPaths = std::vector<std::string>;

// A shop of Python and TypeScript code where every detector of a concern finds something,
// beside files each detector must pass over. No function is named as an entry point of a
// flow class (main, run, handle_..., cmd_...), so no flow page stands among the pages.
const AspectFiles ASPECTS_SHOP = {
    {"README.md", "# Shop\n\nSells things.\n"},
    {"package.json", R"({"name": "shop", "private": true})"},
    {".github/workflows/ci.yml", "on: push\njobs:\n  test:\n    runs-on: ubuntu-latest\n"},
    {"docs/adr/0001-use-sqlite.md", "# Use SQLite\n\nAccepted.\n"},
    {"docs/architecture.md", "# Architecture\n"},  // no decision directory
    // configuration
    {".env", "PORT=8080\n"},
    {"config.yaml", "port: 8080\n"},
    {"tsconfig.json", R"({"compilerOptions": {}})"},  // tool settings, not the app's
    {"shop/settings.py", "PORT = 8080\n"},
    {"shop/config/defaults.py", "TIMEOUT = 3\n"},
    {"shop/options_parser.py", "def parse(argv):\n    return argv\n"},  // not named as settings
    {"shop/application.py", "def build():\n    return 0\n"},            // code, not settings
    {"application.yml", "server:\n  port: 8080\n"},
    // data models
    {"schema.sql", "CREATE TABLE users (id INTEGER);\n"},
    {"shop/db.py", "SCHEMA = \"\"\"CREATE TABLE orders (id INTEGER)\"\"\"\n"},
    {"shop/store.py",
     "TABLES = [\n    \"CREATE TABLE carts (id INTEGER)\",\n    \"create virtual table search using "
     "fts5(body)\",\n]\n\n"
     "def save(row):\n    return row\n"},
    {"shop/models.py",
     "from dataclasses import dataclass\n\n@dataclass\nclass Item:\n    name: str\n\n@dataclass(frozen=True)\n"
     "class Price:\n    cents: int\n\n@dataclass\nclass Order:\n    items: list\n"},
    {"shop/records.py",  // two data classes count for nothing
     "from dataclasses import dataclass\n\n@dataclass\nclass Line:\n    n: int\n\n@dataclass\nclass Note:\n    t: "
     "str\n"},
    // exceptions
    {"shop/errors.py",
     "class ShopError(Exception):\n    pass\n\nclass PaymentError(ShopError):\n    pass\n\n"
     "class OutOfStockException(ShopError):\n    pass\n"},
    {"web/errors.ts", "export class HttpError extends Error {}\n"},
    {"shop/fears.py", "class Terror:\n    pass\n"},  // ends in "error", not "Error"
    // extension points
    {"shop/plugins.py",
     "from typing import Protocol\n\nclass StorePlugin(Protocol):\n    def load(self): ...\n\n"
     "HANDLERS = {\"save\": 1}\n"},
    {"shop/base.py",
     "import abc\nfrom typing import Protocol\n\nclass Store(abc.ABC):\n    pass\n\nclass Cache(Protocol):\n    "
     "pass\n"},
    {"shop/names.py", "HANDLERS = \"save\"\n\nclass Helper:\n    pass\n"},  // a scalar, a plain class
    {"web/types.ts", "export interface Cart {\n  id: number;\n}\ninterface Hidden {\n  a: number;\n}\n"},
    {"shop/tools.py", "TOOLS = {\n    \"search\": 1,\n}\n"},
    // code across components, tests
    {"app/checkout.py", "from shop.store import save\n\ndef checkout():\n    return save(1)\n"},
    {"tests/conftest.py", "import pytest\n"},
    {"tests/test_store.py",
     "from shop.store import save\n\nSCHEMA = \"CREATE TABLE t (id INTEGER)\"\n\nclass FakeError(Exception):\n    "
     "pass\n\n"
     "def test_save():\n    assert save(1) == 1\n\ndef test_save_two():\n    assert save(2) == 2\n\n"
     "class TestStore:\n    def test_again(self):\n        assert save(3) == 3\n"},
    {"tests/test_checkout.py",
     "from app.checkout import checkout\n\ndef test_checkout():\n    assert checkout() == 1\n"},
    {"web/cart.test.ts", "describe('cart', () => {\n  it('adds', () => {});\n});\n"},
};

class AspectPagesTest : public test_support::IndexerFixture {
 protected:
  void index(const AspectFiles& files) {
    for (const auto& [path, text] : files) write(path, text);
    pass(true);
  }
  std::unique_ptr<WikiGenerator> generator(config::Value wiki = config::Value::object(),
                                           std::optional<nlohmann::ordered_json> business = std::nullopt) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = std::move(wiki);
    options.business_context = std::move(business);
    return std::make_unique<WikiGenerator>(std::move(options));
  }
};

AspectPaths aspects_page_ids(const std::vector<PagePlan>& plans) {
  AspectPaths ids;
  for (const PagePlan& plan : plans) ids.push_back(plan.page_id);
  return ids;
}

nlohmann::ordered_json aspects_glossary(int terms) {
  nlohmann::ordered_json glossary = nlohmann::ordered_json::array();
  for (int i = 0; i < terms; ++i) glossary.push_back({{"term", "t" + std::to_string(i)}, {"definition", "d"}});
  return {{"glossary", glossary}};
}

TEST_F(AspectPagesTest, FullViewPlansEveryPageWhoseDetectorFiresInOrder) {
  index(ASPECTS_SHOP);
  const auto plans = generator(config::Value::object(), aspects_glossary(5))->plan_aspect_pages();

  struct Expected {
    std::string id;
    std::string type;
    std::string title;
    std::string importance;
    AspectPaths files;
  };
  const std::vector<Expected> expected = {
      {"overview", "overview", "Overview", "high", {}},
      {"architecture", "architecture", "Architecture", "high", {}},
      {"getting-started", "getting-started", "Getting Started", "high", {"README.md"}},
      {"concepts", "concepts", "Concepts and glossary", "medium", {}},
      {"reference", "reference-api", "Tool and command reference", "medium", {"shop/tools.py"}},
      {"data-models",
       "data-model",
       "Data Models",
       "medium",
       {"shop/store.py", "schema.sql", "shop/db.py", "shop/models.py"}},
      {"configuration",
       "configuration",
       "Configuration",
       "medium",
       {".env", "application.yml", "config.yaml", "shop/config/defaults.py", "shop/settings.py"}},
      {"dependencies", "dependencies", "Dependencies", "medium", {}},
      {"errors", "operations", "Errors & Exceptions", "medium", {"shop/errors.py", "web/errors.ts"}},
      {"decisions", "decisions", "Decisions", "low", {"docs/adr/0001-use-sqlite.md"}},
      {"extending", "extension-guide", "Extending", "medium", {"shop/plugins.py", "shop/tools.py", "shop/base.py"}},
      {"dev-guide",
       "dev-guide",
       "Developing and testing",
       "medium",
       {".github/workflows/ci.yml", "package.json", "tests/conftest.py"}},
      {"examples", "examples", "Examples", "low", {"tests/test_store.py", "tests/test_checkout.py"}},
  };
  ASSERT_EQ(plans.size(), expected.size()) << ::testing::PrintToString(aspects_page_ids(plans));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(plans[i].page_id, expected[i].id);
    EXPECT_EQ(plans[i].type, expected[i].type);
    EXPECT_EQ(plans[i].title, expected[i].title);
    EXPECT_EQ(plans[i].importance, expected[i].importance);
    EXPECT_EQ(plans[i].source_files, expected[i].files);
    EXPECT_EQ(plans[i].level, page_type(expected[i].type).level);
    EXPECT_FALSE(plans[i].description.empty());
    EXPECT_FALSE(plans[i].topic.empty());
  }
  // The same index and settings plan alike.
  EXPECT_EQ(generator(config::Value::object(), aspects_glossary(5))->plan_aspect_pages(), plans);
}

TEST_F(AspectPagesTest, FlowPagesStandBetweenTheErrorsAndTheDecisions) {
  index({{"shop/errors.py", "class ShopError(Exception):\n    pass\n"},
         {"docs/adr/0001.md", "# One store\n"},
         {"shop/handlers.py",
          "def handle_search(q):\n    return q\n\ndef handle_buy(q):\n    return q\n\n"
          "def handle_refund(q):\n    return q\n"}});
  const auto plans = generator()->plan_concern_pages();
  const AspectPaths ids = aspects_page_ids(plans);
  const auto errors = std::find(ids.begin(), ids.end(), "errors");
  const auto decisions = std::find(ids.begin(), ids.end(), "decisions");
  ASSERT_NE(errors, ids.end());
  ASSERT_NE(decisions, ids.end());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].type != "flow") continue;
    EXPECT_GT(i, static_cast<std::size_t>(errors - ids.begin())) << plans[i].page_id;
    EXPECT_LT(i, static_cast<std::size_t>(decisions - ids.begin())) << plans[i].page_id;
  }
  // Nothing but flow pages stands between the two.
  for (auto it = errors + 1; it != decisions; ++it) EXPECT_TRUE(it->starts_with("flow-")) << *it;
}

TEST_F(AspectPagesTest, ConciseViewKeepsTheProjectPagesOnly) {
  index(ASPECTS_SHOP);
  const auto plans = generator({{"view", "concise"}}, aspects_glossary(8))->plan_aspect_pages();
  EXPECT_EQ(aspects_page_ids(plans), (AspectPaths{"overview", "architecture", "getting-started"}));
  ASSERT_EQ(plans.size(), 3u);
  EXPECT_EQ(plans[2].source_files, (AspectPaths{"README.md"}));
  EXPECT_TRUE(plans[0].source_files.empty());
  EXPECT_TRUE(plans[1].source_files.empty());
}

TEST_F(AspectPagesTest, ProjectPagesFollowComponentsAndTheReadme) {
  // Documents only: no component holds production code, no README, nothing of a concern.
  index({{"docs/guide.md", "# Guide\n"}});
  auto plain = generator();
  EXPECT_TRUE(plain->prod_components().empty());
  EXPECT_TRUE(plain->prod_component_deps().empty());
  EXPECT_EQ(aspects_page_ids(plain->plan_aspect_pages()), (AspectPaths{"overview"}));
  EXPECT_TRUE(plain->plan_concern_pages().empty());

  // A README found by the host, named in any case and not indexed: the page's one file.
  write("Readme.rst", "Main\n====\n");
  auto plans = generator()->plan_aspect_pages();
  EXPECT_EQ(aspects_page_ids(plans), (AspectPaths{"overview", "getting-started"}));
  EXPECT_EQ(plans.back().source_files, (AspectPaths{"Readme.rst"}));

  // Production code at the root makes the root component: the architecture page.
  write("lib.py", "def total():\n    return 1\n");
  pass();
  plans = generator()->plan_aspect_pages();
  EXPECT_EQ(aspects_page_ids(plans), (AspectPaths{"overview", "architecture", "getting-started"}));
  EXPECT_EQ(generator()->prod_components(), (AspectPaths{"(root)"}));
}

// A README that is a link to a file in the work tree is that file; one leading outside
// the work tree, or to nothing, is no README.
TEST_F(AspectPagesTest, AReadmeLinkedInsideTheWorkTreeIsFollowedAndNoneOutside) {
  const auto getting_started = [this]() -> std::optional<AspectPaths> {
    for (const PagePlan& plan : generator()->plan_aspect_pages()) {
      if (plan.page_id == "getting-started") return plan.source_files;
    }
    return std::nullopt;
  };
  write("crate/README.md", "# Crate\n\nAdds numbers.\n");
  write("crate/src/lib.rs", "pub fn add(a: i32, b: i32) -> i32 { a + b }\n");
  std::filesystem::create_symlink("crate/README.md", root_ / "README.md");
  pass(true);
  EXPECT_EQ(getting_started(), (AspectPaths{"crate/README.md"}));

  const std::filesystem::path outside = root_.parent_path() / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "README.md") << "# Elsewhere\n";
  std::filesystem::remove(root_ / "README.md");
  std::filesystem::create_symlink("../outside/README.md", root_ / "README.md");
  EXPECT_EQ(getting_started(), std::nullopt);
  std::filesystem::remove(root_ / "README.md");
  std::filesystem::create_symlink("crate/MISSING.md", root_ / "README.md");
  EXPECT_EQ(getting_started(), std::nullopt);
}

// The overview's declarations are the product's entry points, as the entry-point finder
// gives them: no private member, no document's heading, no test and no example.
TEST_F(AspectPagesTest, TheOverviewsDeclarationsAreTheEntryPointFindersOnly) {
  index({{"README.md", "# Shop\n\nSells things.\n"},
         {"CHANGELOG.md", "# Changes\n\n## Entry points\n\nThe main entry points moved.\n"},
         {"shop/__init__.py", ""},
         {"shop/cli.py", "def main():\n    \"\"\"The main entry point of the project.\"\"\"\n    return 0\n"},
         {"shop/options.py",
          "class Options:\n    def __init__(self):\n        self._entry = 1\n        self._points = 2\n\n"
          "    def _main_entry(self):\n        return self._entry\n"},
         {"examples/overview.py", "def main_entry_points():\n    return 1\n"},
         {"tests/test_main.py", "def test_main_entry_points():\n    assert True\n"}});
  auto wiki = generator();
  const PagePlan overview = wiki->plan_aspect_pages().front();
  ASSERT_EQ(overview.page_id, "overview");
  std::set<std::pair<std::string, std::string>> entries;
  for (const auto& row : structure::find_entry_points(*repository_, 100)) entries.emplace(row.path, row.name);
  ASSERT_TRUE(entries.contains({"shop/cli.py", "main"}));
  const GroundingParts parts = wiki->grounding_parts(overview);
  for (const SymbolBlock& block : parts.blocks) {
    const std::string file = block.symbol.value("file", "");
    const std::string fqn = block.symbol.value("fqn", "");
    EXPECT_TRUE(entries.contains({file, fqn.substr(fqn.rfind('.') + 1)})) << file << " " << fqn;
  }
}

// What a unit says it is for, in its own package doc, is its page's purpose: a Go
// package's doc.go comment, a Rust crate's `//!` doc, a Python package's docstring.
TEST_F(AspectPagesTest, APackagesOwnDocIsItsPagesPurpose) {
  index({{"go.mod", "module example.com/shop\n\ngo 1.21\n"},
         {"shop/doc.go", "// Package shop implements a tiny store of carts.\n//\n// More words.\npackage shop\n"},
         {"shop/cart.go", "package shop\n\n// Cart holds items.\ntype Cart struct{}\n"},
         {"crate/Cargo.toml", "[package]\nname = \"router\"\nversion = \"0.1.0\"\n"},
         {"crate/src/lib.rs", "//! Routes requests to handlers.\n//!\n//! More.\n\npub mod route;\n"},
         {"crate/src/route.rs", "/// A route.\npub struct Route;\n"},
         {"pkg/__init__.py", "\"\"\"Parses feeds into records.\"\"\"\n"},
         {"pkg/feed.py", "def parse(text):\n    return text\n"}});
  struct PurposeCase {
    std::vector<std::string> files;
    std::string purpose;
  };
  const std::vector<PurposeCase> cases = {
      {{"shop/doc.go", "shop/cart.go"}, "Package shop implements a tiny store of carts."},
      {{"crate/src/lib.rs", "crate/src/route.rs"}, "Routes requests to handlers."},
      {{"pkg/__init__.py", "pkg/feed.py"}, "Parses feeds into records."},
  };
  auto wiki = generator();
  for (const PurposeCase& c : cases) {
    PagePlan plan;
    plan.page_id = "module-x";
    plan.title = "x";
    plan.type = std::string(SUBSYSTEM_TYPE);
    plan.importance = "low";
    plan.source_files = c.files;
    const std::string text = structural_page_text(plan, wiki->grounding_parts(plan));
    const std::size_t purpose = text.find("## Purpose\n");
    ASSERT_NE(purpose, std::string::npos) << text;
    const std::size_t next = text.find("\n## ", purpose + 1);
    const std::string section = text.substr(purpose, next == std::string::npos ? std::string::npos : next - purpose);
    EXPECT_NE(section.find(c.purpose), std::string::npos) << section;
    EXPECT_EQ(section.find("holds no statement"), std::string::npos) << section;
  }
}

// A documentation's runnable examples (`docs_src/`) route like the product and name files
// `main.py`: no endpoint and no flow of the product stands on them, and the command line the
// project declares in pyproject.toml is a flow of its own.
TEST_F(AspectPagesTest, DocumentationExamplesRootNoFlowAndTheDeclaredScriptIsTheCommandLine) {
  const std::string example =
      "from fastapi import FastAPI\n\napp = FastAPI()\n\n\n@app.post(\"/items/\")\ndef create_item(item: dict):\n"
      "    return item\n\n\n@app.get(\"/items/\")\ndef read_items():\n    return []\n";
  index({{"pyproject.toml", "[project]\nname = \"shop\"\n\n[project.scripts]\nshop = \"shop.cli:main\"\n"},
         {"shop/__init__.py", ""},
         {"shop/cli.py", "import sys\n\n\ndef main():\n    return serve_args(sys.argv)\n\n\ndef serve_args(args):\n"
                         "    return len(args)\n"},
         {"shop/api.py", "from fastapi import FastAPI\n\napp = FastAPI()\n\n\n@app.get(\"/health\")\ndef health():\n"
                         "    return 1\n"},
         {"docs_src/first_steps/main.py", example},
         {"docs_src/body/tutorial001.py", example},
         {"docs_src/body/main.py", example}});
  auto wiki = generator();
  for (const auto& endpoint : structure::find_api_endpoints(*repository_)) {
    EXPECT_FALSE(endpoint.file_path.value_or("").starts_with("docs_src/")) << endpoint.symbol.fqn;
  }
  bool command_line = false;
  for (const FlowClass& flow : wiki->flow_classes()) {
    for (const EntryPoint& root : flow.roots) {
      EXPECT_FALSE(root.path.starts_with("docs_src/")) << flow.key << " " << root.path << " " << root.name;
      if (flow.key == "cli" && root.path == "shop/cli.py" && root.name == "main") command_line = true;
    }
    if (flow.key == "cli") {
      for (const EntryPoint& root : flow.roots) EXPECT_FALSE(root.endpoint) << root.name;
    }
  }
  EXPECT_TRUE(command_line);
}

TEST_F(AspectPagesTest, GlossaryOfFiveTermsMakesTheConceptsPage) {
  index({{"lib.py", "def total():\n    return 1\n"}});
  struct GlossaryCase {
    std::string name;
    std::optional<nlohmann::ordered_json> business;
    std::size_t terms;
    bool concepts;
  };
  const std::vector<GlossaryCase> cases = {
      {"no business context", std::nullopt, 0, false},
      {"no glossary", nlohmann::ordered_json{{"domain", "shop"}}, 0, false},
      {"four terms", aspects_glossary(4), 4, false},
      {"five terms", aspects_glossary(5), 5, true},
      {"terms of any kind", nlohmann::ordered_json{{"glossary", {"a", 1, nullptr, {{"t", "x"}}, "e", "f"}}}, 6, true},
      {"a map of terms",
       nlohmann::ordered_json{{"glossary", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}}}, 0, false},
      {"a text", nlohmann::ordered_json{{"glossary", "a b c d e"}}, 0, false},
  };
  for (const GlossaryCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto host = generator(config::Value::object(), test_case.business);
    EXPECT_EQ(host->glossary_terms().size(), test_case.terms);
    const AspectPaths ids = aspects_page_ids(host->plan_aspect_pages());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "concepts") != ids.end(), test_case.concepts);
  }
  const auto terms = generator(config::Value::object(), aspects_glossary(5))->glossary_terms();
  EXPECT_EQ(terms.front(), (nlohmann::ordered_json{{"term", "t0"}, {"definition", "d"}}));
}

TEST_F(AspectPagesTest, ManifestAtTheRootPlansTheDependenciesPageWithoutFiles) {
  index({{"lib.py", "def total():\n    return 1\n"}, {"lib/pyproject.toml", "[project]\nname = \"lib\"\n"}});
  // A manifest below the root is no manifest of the repository.
  EXPECT_EQ(aspects_page_ids(generator()->plan_concern_pages()), AspectPaths{});

  write("pyproject.toml", "[project]\nname = \"shop\"\n");
  const auto plans = generator()->plan_concern_pages();
  ASSERT_EQ(aspects_page_ids(plans), (AspectPaths{"dependencies"}));
  EXPECT_EQ(plans[0].type, "dependencies");
  EXPECT_TRUE(plans[0].source_files.empty());
}

TEST_F(AspectPagesTest, DecisionRecordPlansTheDecisionsPage) {
  index({{"lib.py", "def total():\n    return 1\n"},
         {"docs/adr/0001.md", "# Use one index per repository\n"},
         {"docs/design.md", "# Design\n"},
         {"memory/adr/0002.md", "# The wiki's own\n"}});
  auto host = generator();
  EXPECT_EQ(host->decision_files(), (AspectPaths{"docs/adr/0001.md"}));
  const auto plans = host->plan_concern_pages();
  ASSERT_EQ(aspects_page_ids(plans), (AspectPaths{"decisions"}));
  EXPECT_EQ(plans[0].title, "Decisions");
  EXPECT_EQ(plans[0].importance, "low");
  EXPECT_EQ(plans[0].source_files, (AspectPaths{"docs/adr/0001.md"}));
}

TEST_F(AspectPagesTest, EachDetectorTakesItsFilesAndPassesOverTheRest) {
  index(ASPECTS_SHOP);
  auto host = generator();
  struct DetectorCase {
    std::string name;
    AspectPaths found;
    AspectPaths expected;
  };
  const std::vector<DetectorCase> cases = {
      // 3 per table (in code strings too, either case, virtual ones), 3 data classes or more;
      // two data classes and the test file's table count for nothing.
      {"data models", host->data_model_files(), {"shop/store.py", "schema.sql", "shop/db.py", "shop/models.py"}},
      // Root settings first (not the tool settings of tsconfig.json, not package.json), then
      // code named or placed as configuration (not options_parser.py).
      {"configuration",
       host->config_files(),
       {".env", "application.yml", "config.yaml", "shop/config/defaults.py", "shop/settings.py"}},
      // Most exception classes first; not Terror, not the test file's FakeError.
      {"exceptions", host->exception_files(), {"shop/errors.py", "web/errors.ts"}},
      // A registry weighs three contracts; a scalar under a registry name, a plain class and
      // one exported interface are not enough.
      {"extension points", host->extension_files(), {"shop/plugins.py", "shop/tools.py", "shop/base.py"}},
      {"decisions", host->decision_files(), {"docs/adr/0001-use-sqlite.md"}},
      {"tests",
       host->test_files(),
       {"tests/conftest.py", "tests/test_checkout.py", "tests/test_store.py", "web/cart.test.ts"}},
      // No example code: the test files with the most test functions.
      {"examples", host->example_files(), {"tests/test_store.py", "tests/test_checkout.py"}},
      // The index's components that hold production code, most files first (not tests, docs).
      {"components", host->prod_components(), {"shop", "shop (root)", "web", "app", "shop/config"}},
      // Only production files' edges: the tests' calls into shop are left out.
      {"component dependencies", host->prod_component_deps(), {"app -> shop"}},
      {"surface", host->reference_files(false), {"shop/tools.py"}},
  };
  for (const DetectorCase& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(test_case.found, test_case.expected);
  }
  EXPECT_TRUE(host->has_exceptions());
}

TEST_F(AspectPagesTest, DetectorsFindNothingInPlainCode) {
  index({{"lib.py", "import os\n\nclass Runner:\n    pass\n\ndef cwd():\n    return os.getcwd()\n"},
         {"lib/util.ts", "export function add(a: number, b: number) {\n  return a + b;\n}\n"}});
  auto host = generator();
  EXPECT_FALSE(host->has_exceptions());
  for (const auto& found :
       {host->data_model_files(), host->config_files(), host->exception_files(), host->decision_files(),
        host->extension_files(), host->test_files(), host->example_files(), host->reference_files(true)}) {
    EXPECT_EQ(found, AspectPaths{});
  }
}

TEST_F(AspectPagesTest, DataModelCodeByItsNameIsReadFromTheTree) {
  // A table definition across lines holds no marker the stored code is searched for: only a
  // file named as data-model code is read for it, and never a test file.
  const std::string ddl = "DDL = \"\"\"CREATE\n    TABLE t (id INTEGER)\"\"\"\n";
  // A table past the characters a detector reads counts for nothing, stored or named.
  std::string late;
  while (late.size() <= DETECTOR_READ_CHARS) late += "# " + std::string(60, 'x') + "\n";
  late += "S = \"CREATE TABLE t (id INTEGER)\"\n";
  index({{"app/schema.py", ddl},
         {"app/queries.py", ddl},
         {"app/entities/user.py", ddl},
         {"tests/models.py", ddl},
         {"app/late.py", late},
         {"app/models/late.py", late}});
  EXPECT_EQ(generator()->data_model_files(), (AspectPaths{"app/entities/user.py", "app/schema.py"}));
}

TEST_F(AspectPagesTest, ContractClassesByTheirDeclarationOrName) {
  // Two contracts of one form make a file an extension point; the second half must not count.
  index({
      {"a/abstract_shapes.ts", "export abstract class Shape {}\nexport abstract class Solid {}\n"},
      {"a/meta.py",
       "import abc\n\nclass A(metaclass=abc.ABCMeta):\n    pass\n\nclass B(metaclass=ABCMeta):\n    pass\n"},
      {"a/generic.py",
       "from typing import Generic, Protocol, TypeVar\n\nT = TypeVar('T')\n\nclass Reader(Protocol[T]):\n    pass\n\n"
       "class Writer(Generic[T], Protocol):\n    pass\n"},
      {"a/named.py", "class StoreBase:\n    pass\n\nclass ExportPlugin:\n    pass\n"},
      {"a/named.ts", "export class AbstractView {}\nexport class CacheInterface {}\n"},
      {"a/exported.ts", "export interface A {\n  x: number;\n}\nexport interface B {\n  y: number;\n}\n"},
      {"b/errors.py", "class ParseError(ProtocolError):\n    pass\n\nclass WireError(ABCError):\n    pass\n"},
      {"b/names.py", "class Database:\n    pass\n\nclass Abstraction:\n    pass\n"},
      {"b/local.ts", "interface A {\n  x: number;\n}\ninterface B {\n  y: number;\n}\n"},
      {"tests/test_base.py", "class FakeBase:\n    pass\n\nclass MockPlugin:\n    pass\n"},
  });
  EXPECT_EQ(generator()->extension_files(), (AspectPaths{"a/abstract_shapes.ts", "a/exported.ts", "a/generic.py",
                                                         "a/meta.py", "a/named.py", "a/named.ts"}));
}

TEST_F(AspectPagesTest, ExampleCodeComesBeforeTheTests) {
  index({{"shop/cart.py", "def add(x):\n    return x\n"},
         {"examples/basic.py", "from shop.cart import add\n\nadd(1)\n"},
         {"docs/example_usage.py", "print(1)\n"},
         {"shop/examples_util.py", "def helper():\n    return 1\n"},
         {"tests/test_cart.py", "def test_add():\n    assert True\n"}});
  EXPECT_EQ(generator()->example_files(),
            (AspectPaths{"docs/example_usage.py", "examples/basic.py", "shop/examples_util.py"}));
}

TEST(UnitTopic, NamesTheTitleThenEachStemAndFolderOnce) {
  struct TopicCase {
    std::string title;
    AspectPaths paths;
    std::string topic;
  };
  const std::vector<TopicCase> cases = {
      {"Payments",
       {"src/payments/Card.py", "src/payments/wallet.test.ts", "src/payments/__init__.py"},
       "Payments card wallet __init__"},
      {"Core", {"main.py", "core\\util.py", "./lib/util.py"}, "Core main util lib"},
      {"", {"a/b.py"}, "b a"},
      {"Empty", {}, "Empty"},
  };
  for (const TopicCase& test_case : cases) {
    SCOPED_TRACE(test_case.title);
    EXPECT_EQ(unit_topic(test_case.title, test_case.paths), test_case.topic);
  }
  // Only the first 12 paths name words.
  AspectPaths many;
  for (int i = 0; i < 14; ++i) many.push_back("m/f" + std::to_string(i) + ".py");
  EXPECT_EQ(unit_topic("T", many), "T f0 m f1 f2 f3 f4 f5 f6 f7 f8 f9 f10 f11");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
