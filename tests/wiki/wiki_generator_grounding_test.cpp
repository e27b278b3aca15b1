// The grounding of a page on a real index built in the test: the fact blocks in their one
// reading order for every page type, a decomposed parent's files, the deep-treated
// functions with their bodies and callees, the graph neighbours, the budget that changes
// only the text, the gap protocol's answer (repeats, the cap of twenty, a file name two
// files share, a qualified name, an unknown name), what a page never shows of a file that
// holds secrets or lies outside the repository, a page whose component left the index, and
// the production declarations of an exact name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/grounding_blocks.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/exact_symbols.h"
#include "vantel_zorvane/wiki/ground/need_targets.h"
#include "vantel_zorvane/wiki/ground/repository_commands.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

std::string grounding_cart_text() {
  std::string text =
      "from shop.prices import price, TAX_RATE\n\n\n"
      "def total(items):\n    \"\"\"The total of the items with tax.\"\"\"\n"
      "    subtotal = sum(price(item) for item in items)\n    return apply_discount(subtotal) * TAX_RATE\n\n\n"
      "def apply_discount(total):\n";
  for (int i = 0; i < 98; ++i) text += "    total = total + " + std::to_string(i) + "\n";
  text += "    return total\n\n\ndef _round(value):\n    return round(value)\n\n\n"
          "class Cart:\n    def add(self, item):\n        return total([item])\n";
  return text;
}

const std::vector<std::pair<std::string, std::string>>& grounding_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"README.md", "# Shop\n\nA small shop.\n\n## Use\n\nRun shop/cli.py.\n"},
      {"pyproject.toml", "[project]\nname = \"shop\"\ndependencies = [\"requests\"]\n"},
      {"shop/cart.py", grounding_cart_text()},
      {"shop/prices.py", "TAX_RATE = 2\n\n\ndef price(item):\n    return item\n"},
      {"shop/cli.py", "from shop.cart import total, apply_discount\n\n\ndef main():\n    print(total([1]))\n"
                      "    return apply_discount(3)\n"},
      {"billing.py", "class Config:\n    \"\"\"Billing settings.\"\"\"\n    rate = 1\n"},
      {"auth.py", "class Config:\n    \"\"\"Auth settings.\"\"\"\n    user = 'x'\n"},
      {"a/manager.py", "def manage_a():\n    return 1\n"},
      {"b/manager.py", "def manage_b():\n    return 2\n"},
      {"solo/helpers.py", "def helper_one():\n    return 1\n"},
      {"deploy/.env", "# the deploy token hunter2-do-not-show\nSECRET_TOKEN=hunter2-do-not-show\n"},
      {"deploy/server.key", "-----BEGIN PRIVATE KEY-----\nkeybytes-do-not-show\n"},
      {"docs/design.md", "# Design\n\nStatus: proposed\n\nThe cart in `shop/cart.py` sums prices.\n"},
      {"tests/test_cart.py", "from shop.cart import total\n\n\ndef test_total():\n    assert total([]) == 0\n\n\n"
                             "def price(item):\n    return 0\n"},
  };
  return files;
}

using test_support::grounding_block_rank;

class PageGrounding : public test_support::IndexerFixture {
 protected:
  std::unique_ptr<WikiGenerator> generator(embedding::EmbeddingEngine* engine = nullptr) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.embedding_engine = engine;
    return std::make_unique<WikiGenerator>(std::move(options));
  }
  static PagePlan page(std::string id, std::string type, std::vector<std::string> files) {
    PagePlan plan;
    plan.page_id = std::move(id);
    plan.title = plan.page_id;
    plan.type = std::move(type);
    plan.topic = "shop cart total";
    plan.source_files = std::move(files);
    return plan;
  }
  static const Json* record_of(const GroundingParts& parts, const std::string& fqn) {
    for (const auto& block : parts.blocks) {
      if (block.symbol.value("fqn", "") == fqn) return &block.symbol;
    }
    return nullptr;
  }
};

TEST_F(PageGrounding, EveryTypesBlocksComeInTheOneReadingOrder) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  for (const PageType& type : PAGE_TYPES()) {
    const GroundingParts parts = wiki->grounding_parts(page("p", type.id, {"shop/cart.py", "shop/prices.py", "docs/design.md"}));
    int last = 0;
    for (const FactBlock& block : parts.prose) {
      const int rank = grounding_block_rank(block);
      EXPECT_GE(rank, last) << type.id << ": " << block.text.substr(0, 60);
      last = rank;
    }
    EXPECT_EQ(parts.budget, section_budget(type.id)) << type.id;
    if (type.anchored) {
      // One citation seed per file on the card block, whether the type shows the cards.
      const auto cards = std::find_if(parts.prose.begin(), parts.prose.end(),
                                      [](const FactBlock& block) { return grounding_block_rank(block) == 6; });
      ASSERT_NE(cards, parts.prose.end()) << type.id;
      EXPECT_EQ(cards->seeds.size(), 3u) << type.id;
      EXPECT_TRUE(parts.files.contains("shop/cart.py")) << type.id;
    } else {
      EXPECT_FALSE(parts.files.contains("shop/cart.py")) << type.id;
    }
  }
  // The decisions page reads its documents; a code page does not.
  const GroundingParts decisions = wiki->grounding_parts(page("d", std::string(DECISIONS_TYPE), {"docs/design.md"}));
  EXPECT_TRUE(std::any_of(decisions.prose.begin(), decisions.prose.end(), [](const FactBlock& block) {
    return block.text.starts_with("## Document (docs/design.md)") && block.key == DOCUMENT_KEY;
  }));
  const GroundingParts overview = wiki->grounding_parts(page("overview", std::string(OVERVIEW_TYPE), {}));
  ASSERT_FALSE(overview.prose.empty());
  EXPECT_TRUE(overview.prose.front().text.starts_with("## README (README.md)\n")) << overview.prose.front().text;
  EXPECT_EQ(overview.prose.front().key, README_KEY);
  EXPECT_TRUE(std::any_of(overview.prose.begin(), overview.prose.end(), [](const FactBlock& block) {
    return block.text.starts_with("## Manifest (pyproject.toml)\n") && block.seeds.size() == 1;
  }));
}

// The developer guide of a repository with a CI workflow and package.json scripts: its
// grounding names the commands they run before any manifest, its page written without a
// model shows them under "Running the checks", and a manifest longer than its room is shown
// in whole lines with a note of where it was cut.
TEST_F(PageGrounding, TheDeveloperGuideShowsTheCommandsBeforeTheManifests) {
  std::string package = "{\n  \"name\": \"shop\",\n  \"scripts\": {\n    \"build\": \"tsc -p .\",\n"
                        "    \"test\": \"jest --ci\",\n    \"lint\": \"eslint src\"\n  },\n  \"dependencies\": {\n";
  for (int i = 0; i < 120; ++i) package += fmt::format("    \"package-number-{}\": \"^1.{}.0\",\n", i, i);
  package += "    \"last\": \"1.0.0\"\n  }\n}\n";
  ASSERT_GT(package.size(), MANIFEST_CHARS);
  commit_and_index({{".github/workflows/ci.yml",
                     "name: ci\non: [push]\njobs:\n  test:\n    runs-on: ubuntu-latest\n    steps:\n"
                     "      - uses: actions/checkout@v4\n      - run: npm ci\n      - name: Checks\n        run: |\n"
                     "          npm run lint\n          npm test -- --coverage\n"},
                    {"package.json", package},
                    {"src/cart.ts", "export function total(items: number[]): number {\n  return items.length;\n}\n"},
                    {"test/cart.test.ts", "import { total } from '../src/cart';\n\ntest('total', () => {\n"
                                          "  expect(total([])).toBe(0);\n});\n"}});
  GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.wiki_config = config::default_config().values.at("wiki");
  auto wiki = std::make_unique<WikiGenerator>(std::move(options));
  const std::vector<PagePlan> plans = wiki->plan_pages();
  const auto guide = std::find_if(plans.begin(), plans.end(), [](const PagePlan& plan) { return plan.type == "dev-guide"; });
  ASSERT_NE(guide, plans.end());
  const GroundingParts parts = wiki->grounding_parts(*guide);
  const auto commands = std::find_if(parts.prose.begin(), parts.prose.end(),
                                     [](const FactBlock& block) { return block.key == COMMANDS_KEY; });
  ASSERT_NE(commands, parts.prose.end());
  for (const char* command : {"`npm ci`", "`npm run lint`", "`npm test -- --coverage`", "`npm run build`",
                              "`npm test` (package.json script, line 5): runs `jest --ci`"}) {
    EXPECT_NE(commands->text.find(command), std::string::npos) << command << "\n" << commands->text;
  }
  const auto manifest = std::find_if(parts.prose.begin(), parts.prose.end(), [](const FactBlock& block) {
    return block.text.starts_with("## Manifest (package.json)");
  });
  ASSERT_NE(manifest, parts.prose.end());
  EXPECT_LT(commands - parts.prose.begin(), manifest - parts.prose.begin());
  // Every line shown is a whole line of the file; the note says where it stopped.
  const std::vector<std::string> shown = utils::splitlines(manifest->text);
  ASSERT_GT(shown.size(), 3u);
  const std::vector<std::string> lines = utils::splitlines(package);
  for (std::size_t i = 1; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], lines[i - 1]) << i;
  EXPECT_TRUE(shown.back().starts_with(fmt::format("_Manifest cut at line {} of {}: read package.json", shown.size() - 2,
                                                   lines.size())))
      << shown.back();

  const std::string page = structural_page_text(*guide, parts);
  const std::size_t running = page.find("\n## Running the checks\n");
  ASSERT_NE(running, std::string::npos) << page.substr(0, 600);
  EXPECT_NE(page.find("`npm run lint`", running), std::string::npos);
  EXPECT_LT(page.find("`npm run lint`", running), page.find("\n## Quality gates\n"));
}

TEST_F(PageGrounding, DeepTreatedFunctionsLeadWithTheirBodiesAndOrderedCallees) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  const GroundingParts parts = wiki->grounding_parts(page("cart", std::string(SUBSYSTEM_TYPE), {"shop/cart.py"}));
  ASSERT_FALSE(parts.blocks.empty());
  // Deep-treated records come first, then the others; a hundred-line body shows 80 lines.
  bool seen_plain = false;
  for (const auto& block : parts.blocks) {
    const bool deep = block.symbol.value("deep", false);
    EXPECT_FALSE(deep && seen_plain) << block.symbol.dump();
    seen_plain = seen_plain || !deep;
  }
  const Json* discount = record_of(parts, "shop.cart.apply_discount");
  ASSERT_NE(discount, nullptr);
  EXPECT_TRUE(discount->value("deep", false));
  const std::string snippet = discount->value("snippet", "");
  EXPECT_EQ(std::count(snippet.begin(), snippet.end(), '\n') + 1, DEEP_BODY_LINES);
  EXPECT_EQ(discount->value("snippet_cut", 0), 20);
  const Json* total = record_of(parts, "shop.cart.total");
  ASSERT_NE(total, nullptr);
  ASSERT_TRUE(total->contains("callees")) << total->dump();
  const Json& callees = (*total)["callees"];
  ASSERT_GE(callees.size(), 2u) << callees;
  EXPECT_EQ(callees[0], "price [shop/prices.py:L4]") << callees;
  EXPECT_EQ(callees[1], "apply_discount [shop/cart.py:L10]") << callees;
  // The block shows them as the author reads them.
  const auto rendered = std::find_if(parts.blocks.begin(), parts.blocks.end(),
                                     [](const SymbolBlock& block) { return block.symbol.value("fqn", "") == "shop.cart.total"; });
  EXPECT_NE(rendered->text.find("calls (static): price [shop/prices.py:L4]"), std::string::npos) << rendered->text;
  // Fewer than nine own records give no neighbour.
  for (const auto& block : parts.blocks) EXPECT_FALSE(block.symbol.contains("neighbour_refs")) << block.symbol.dump();
}

TEST_F(PageGrounding, ReadBodyHoldsItsRangeToTheFile) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  struct Case {
    std::int64_t start, end, max;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {{0, 3, 10, std::nullopt},
                                   {5, 4, 10, std::nullopt},
                                   {1, 2, 10, "TAX_RATE = 2"},
                                   {4, 9, 1, "def price(item):"},
                                   {5, 40, 10, "    return item"},
                                   {40, 50, 10, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(wiki->read_body("shop/prices.py", c.start, c.end, c.max), c.body) << c.start << ".." << c.end;
  }
  EXPECT_EQ(wiki->read_body("shop/gone.py", 1, 3, 10), std::nullopt);
}

TEST_F(PageGrounding, ADecomposedParentStandsOnItsPlannedChildrensFiles) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  PagePlan parent = page("shop", std::string(UNIT_MAP_TYPE), {});
  parent.children = {"cart-part", "gone-part", "cli-part"};
  wiki->set_plans({page("cart-part", std::string(SUBSYSTEM_TYPE), {"shop/cart.py", "shop/prices.py"}),
                   page("cli-part", std::string(SUBSYSTEM_TYPE), {"./shop/cli.py", "shop/cart.py"})});
  EXPECT_EQ(wiki->scope_of(parent), (std::vector<std::string>{"shop/cart.py", "shop/cli.py", "shop/prices.py"}));
  PagePlan twice = page("x", std::string(SUBSYSTEM_TYPE), {"shop/cli.py", "shop/cli.py"});
  EXPECT_EQ(wiki->scope_of(twice), (std::vector<std::string>{"shop/cli.py", "shop/cli.py"}));
  // No child planned: the parent is grounded like a page without files.
  wiki->set_plans({});
  EXPECT_TRUE(wiki->scope_of(parent).empty());
  const GroundingParts parts = wiki->grounding_parts(parent);
  EXPECT_TRUE(parts.files.empty() || !parts.files.contains("shop/cart.py"));
}

TEST_F(PageGrounding, TheBudgetChangesTheTextAloneAndCorrectionsLead) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  PagePlan plan = page("cart", std::string(SUBSYSTEM_TYPE), {"shop/cart.py", "shop/prices.py"});
  const GroundingParts parts = wiki->grounding_parts(plan);
  const Grounding small = assemble_grounding(parts, 2000);
  const Grounding large = assemble_grounding(parts, 20000);
  EXPECT_EQ(small.symbols, large.symbols);
  EXPECT_EQ(small.files, large.files);
  EXPECT_EQ(small.seeds, large.seeds);
  EXPECT_EQ(wiki->gather_context(plan), assemble_grounding(parts, wiki->answer_budget(&plan)));

  Json correction = parts.blocks.back().symbol;
  wiki->set_correction_symbols({{"cart", {correction}}});
  const GroundingParts corrected = wiki->grounding_parts(plan);
  ASSERT_EQ(corrected.blocks.size(), parts.blocks.size());
  EXPECT_EQ(corrected.blocks.front().symbol.value("fqn", ""), correction.value("fqn", ""));
}

TEST_F(PageGrounding, SecretsAndFilesOutsideTheRepositoryNeverReachAGrounding) {
  const fs::path outside = root_.parent_path() / "outside";
  test_support::write_file(outside / "notes.md", "# Outside\n\nprivate-outside-text\n");
  std::vector<std::pair<std::string, std::string>> files = grounding_files();
  files.erase(files.begin());  // the README becomes a link out of the repository
  commit_and_index(files);
  fs::create_symlink(outside / "notes.md", root_ / "README.md");
  ASSERT_TRUE(repository_->symbols.get_file_by_path("deploy/.env")) << "the dotenv file is indexed";
  auto wiki = generator();
  const auto shown = [](const GroundingParts& parts) {
    std::string text;
    for (const auto& block : parts.prose) text += block.text;
    for (const auto& block : parts.blocks) text += block.text;
    return text;
  };
  const GroundingParts overview = wiki->grounding_parts(page("overview", std::string(OVERVIEW_TYPE), {}));
  EXPECT_EQ(shown(overview).find("private-outside-text"), std::string::npos);
  const GroundingParts config =
      wiki->grounding_parts(page("config", "configuration", {"deploy/.env", "deploy/server.key", "shop/prices.py"}));
  EXPECT_EQ(shown(config).find("do-not-show"), std::string::npos) << shown(config);
  const Json answer = wiki->requested_context(page("config", "configuration", {"shop/prices.py"}), "deploy/.env, deploy/server.key");
  EXPECT_EQ(answer.dump().find("do-not-show"), std::string::npos) << answer.dump();

  // Bytes that are not UTF-8 reach the grounding as replacement characters, never as they are.
  test_support::write_file(root_ / "shop/legacy.py", std::string("def old_price():\n    return 'caf\xe9'\n"));
  commit_and_index({});
  const GroundingParts legacy = wiki->grounding_parts(page("legacy", std::string(SUBSYSTEM_TYPE), {"shop/legacy.py"}));
  ASSERT_FALSE(legacy.blocks.empty());
  EXPECT_TRUE(utils::is_valid_utf8(shown(legacy))) << shown(legacy);
  EXPECT_NE(shown(legacy).find("caf\xef\xbf\xbd"), std::string::npos) << shown(legacy);
}

TEST_F(PageGrounding, TheGapProtocolAnswersTwentyTargetsAndNamesWhatIsMissing) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  std::string query = "shop/prices.py, billing.Config ;manager.py\n no_such_name_here,  shop/prices.py, helpers.py";
  for (int i = 0; i < 19; ++i) query += ", extra_" + std::to_string(i);
  const PagePlan plan = page("cart", std::string(SUBSYSTEM_TYPE), {"shop/cart.py"});
  const Json answer = wiki->requested_context(plan, query);
  ASSERT_EQ(answer["requested"].size(), REQUESTED_MAX) << answer["requested"];
  EXPECT_EQ(answer["requested"][0], "shop/prices.py");
  EXPECT_EQ(answer["requested"][5], "extra_0");
  EXPECT_EQ(answer["requested"].back(), "extra_14");
  const Json unresolved = answer["unresolved"];
  const auto missing = [&](const std::string& target) {
    return std::find(unresolved.begin(), unresolved.end(), Json(target)) != unresolved.end();
  };
  EXPECT_TRUE(missing("no_such_name_here"));
  EXPECT_TRUE(missing("manager.py")) << "two files bear the name";
  EXPECT_FALSE(missing("helpers.py")) << "one file bears the name";
  EXPECT_FALSE(missing("shop/prices.py"));
  EXPECT_FALSE(missing("billing.Config"));
  // The qualified name answers with its own declaration, not its namesake.
  const std::string grounding = answer["grounding"];
  EXPECT_NE(grounding.find("### billing.Config (class)"), std::string::npos) << grounding;
  EXPECT_EQ(grounding.find("### auth.Config"), std::string::npos) << grounding;
  EXPECT_TRUE(grounding.starts_with(std::string(REQUESTED_CONTEXT_HEADING) + "\n\nFound in the index for: `shop/prices.py`, "
                                    "`billing.Config`, `helpers.py`.\nNot in the index: `manager.py`, "
                                    "`no_such_name_here`, `extra_0`"))
      << grounding;
  EXPECT_NE(grounding.find(std::string(FILE_CARDS_HEADING)), std::string::npos);
  EXPECT_EQ(answer["query"], query);
  EXPECT_FALSE(answer.contains("truncated"));
  // The shared name resolves through its directory.
  EXPECT_EQ(wiki->resolve_indexed_path("b/manager.py"), std::optional<std::string>("b/manager.py"));
  EXPECT_EQ(wiki->resolve_indexed_path("x/b/manager.py"), std::nullopt);
  EXPECT_EQ(wiki->resolve_indexed_path("SOLO/Helpers.py"), std::optional<std::string>("solo/helpers.py"));
}

TEST_F(PageGrounding, ExactNamesGiveProductionDeclarationsOnly) {
  commit_and_index(grounding_files());
  const auto records = exact_symbols(*repository_, {"price", "Price", "Config"});
  std::vector<std::string> got;
  for (const auto& record : records) got.push_back(record.value("fqn", "") + "@" + record.value("file", ""));
  EXPECT_EQ(got, (std::vector<std::string>{"shop.prices.price@shop/prices.py", "auth.Config@auth.py",
                                           "billing.Config@billing.py"}))
      << got.size();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0]["signature"].is_string(), true);
  EXPECT_TRUE(exact_symbols(*repository_, {}).empty());
}

TEST_F(PageGrounding, APageWhoseComponentLeftTheIndexIsGroundedWithoutItAndSaysSo) {
  commit_and_index(grounding_files());
  auto wiki = generator();
  PagePlan plan = page("overview", std::string(OVERVIEW_TYPE), {});
  plan.component = "gone-component";
  utils::DegradedSteps degraded;
  const GroundingParts parts = wiki->grounding_parts(plan);
  EXPECT_FALSE(parts.blocks.empty());
  EXPECT_NE(std::find(degraded.labels().begin(), degraded.labels().end(), "wiki.component_filter"), degraded.labels().end());
  // Test code is retrieved only for the pages that teach by tests.
  for (const auto& block : parts.blocks) EXPECT_FALSE(block.symbol.value("file", "").starts_with("tests/"));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
