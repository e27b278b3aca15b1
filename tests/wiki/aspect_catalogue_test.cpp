// The aspect page catalogue: its planner paths against the page-type registry, how an
// aspect page is minted and grounded, the developer-guide detector, the registry-constant
// filter (also over the signatures a real index stores) and the public-surface files.
#include "vantel_zorvane/wiki/plan/aspect_catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/search/name_search.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

TEST(TypePlanners, NameExactlyTheRegistrysTypesInItsOrder) {
  std::vector<std::string> planner_ids;
  for (const TypePlanner& planner : TYPE_PLANNERS()) {
    planner_ids.emplace_back(planner.type_id);
    const std::string_view minted_by = planner.minted_by;
    // The text must begin with one of three group names, so a planner from another group needs its
    // prefix added here.
    EXPECT_TRUE(minted_by.starts_with("aspects: ") || minted_by.starts_with("planning: ") ||
                minted_by.starts_with("flows: "))
        << minted_by;
  }
  std::vector<std::string> registry_ids;
  for (const PageType& type : PAGE_TYPES()) registry_ids.push_back(type.id);
  // Comparing the two lists in order catches a type without a planner, a planner without a type, a
  // repeated id and a changed order alike.
  EXPECT_EQ(planner_ids, registry_ids);
  // The count is fixed on its own because two lists that lost the same entry would still be equal.
  // Adding a page type means changing this number.
  EXPECT_EQ(planner_ids.size(), 18u);
}

TEST(AspectPage, SplitsTheAboutTextAndTakesTheTypesLevel) {
  struct AboutCase {
    std::string about;
    std::string description;
    std::string topic;
  };
  // The split is at the first bar only, so "a|b|c" gives "a" and "b|c", and both halves are then
  // trimmed, tabs and line breaks included. Without a bar the whole text is the description and
  // the topic stays empty; with nothing before the bar the description is empty instead.
  const std::vector<AboutCase> cases = {
      {"What the project is | overview purpose", "What the project is", "overview purpose"},
      {"  No topic here  ", "No topic here", ""},
      {"a|b|c", "a", "b|c"},
      {"|only topic", "", "only topic"},
      {"\tdesc\n|\n topic\t", "desc", "topic"},
  };
  for (const AboutCase& test_case : cases) {
    SCOPED_TRACE(test_case.about);
    const PagePlan plan = aspect_page("architecture", "architecture", "Architecture", "high", test_case.about);
    // The whole plan is compared, so a field that aspect_page sets beyond those listed here also
    // fails the test.
    PagePlan expected;
    expected.page_id = "architecture";
    expected.title = "Architecture";
    expected.level = "project";
    expected.importance = "high";
    expected.description = test_case.description;
    expected.topic = test_case.topic;
    expected.type = "architecture";
    EXPECT_EQ(plan, expected);
  }
  // The level comes from the type, not from the caller: "reference-api" gives "concern" where
  // "architecture" gave "project". An unknown type throws and makes no page.
  EXPECT_EQ(aspect_page("reference", "reference-api", "Reference", "medium", "x").level, "concern");
  EXPECT_THROW(aspect_page("x", "no-such-type", "X", "low", "x"), std::out_of_range);
}

TEST(WithFiles, DropsAPageWithoutFilesAndKeepsTheirOrder) {
  const PagePlan plan = aspect_page("data-model", "data-model", "Data model", "medium", "Tables|schema");
  // The result is a list of no page or one, so a page without files simply disappears and no page
  // can be planned with nothing to stand on.
  EXPECT_TRUE(with_files(plan, {}).empty());
  const std::vector<PagePlan> grounded = with_files(plan, {"b.sql", "a.py"});
  ASSERT_EQ(grounded.size(), 1u);
  // The files stay in the order given, "b.sql" before "a.py"; a caller that wants them sorted has
  // to sort them first.
  EXPECT_EQ(grounded[0].source_files, (std::vector<std::string>{"b.sql", "a.py"}));
  PagePlan expected = plan;
  expected.source_files = {"b.sql", "a.py"};
  EXPECT_EQ(grounded[0], expected);
}

// One detector case: documents and tests are the two path lists the detector takes, and expected
// is compared in order. An empty expected list means that no guide is made.
struct DevGuideCase {
  std::string label;
  std::vector<std::string> documents;
  std::vector<std::string> tests;
  std::vector<std::string> expected;
};

TEST(DevGuideSources, FindsTheGuidesFilesInTheirGroupOrder) {
  // This path meets the need for tests without being a test configuration file, so it never
  // appears in an expected list.
  const std::vector<std::string> one_test = {"tests/test_app.py"};
  // A guide needs tests and also a CI file, a gate file such as a Makefile, or a test
  // configuration file; a release script alone does not earn one. The groups come out in that
  // order with release scripts last, each sorted. In the third case the two workflows lead, then
  // Makefile and pyproject.toml, then conftest.py, then release.sh, while src/app.py belongs to no
  // group and is dropped.
  const std::vector<DevGuideCase> cases = {
      {"CI without tests makes no guide", {".github/workflows/ci.yml"}, {}, {}},
      {"tests with a release script alone make none",
       {"scripts/release.sh", "src/app.py"},
       one_test,
       {}},
      {"groups in order, each sorted",
       {"scripts/release.sh", "Makefile", ".github/workflows/z.yml", "pyproject.toml", ".github/workflows/a.yml",
        "src/app.py"},
       {"tests/test_app.py", "tests/conftest.py"},
       {".github/workflows/a.yml", ".github/workflows/z.yml", "Makefile", "pyproject.toml", "tests/conftest.py",
        "scripts/release.sh"}},
      {"gate files only at the top, compared lowercase",
       {"tools/Makefile", "JUSTFILE", "pkg/package.json", "setup.cfg"},
       one_test,
       {"JUSTFILE", "setup.cfg"}},
      {"CI prefixes against the whole lowercase path",
       {"Jenkinsfile", "ci/Jenkinsfile", ".gitlab-ci.yml", "azure-pipelines.yml", ".CircleCI/config.yml",
        "docs/.github/workflows/x.yml"},
       one_test,
       {".CircleCI/config.yml", ".gitlab-ci.yml", "Jenkinsfile", "azure-pipelines.yml"}},
      {"test configuration is case-sensitive, the first 3 sorted",
       {"src/app.py"},
       {"web/jest.config.ts", "tests/conftest.py", "Conftest.py", "a/vitest.config.mjs", "e2e/playwright.config.js",
        "jest.config", "tests/test_x.py"},
       {"a/vitest.config.mjs", "e2e/playwright.config.js", "tests/conftest.py"}},
      {"release scripts follow and repeat nothing",
       {"tools/scripts/release-notes.py", "scripts/release.sh", "scripts/releases/x.sh", "Makefile", "Makefile"},
       one_test,
       {"Makefile", "scripts/release.sh", "tools/scripts/release-notes.py"}},
  };
  for (const DevGuideCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    EXPECT_EQ(dev_guide_sources(test_case.documents, test_case.tests), test_case.expected);
  }
}

TEST(DevGuideSources, CutsToTheFirstTwelveOfTheGroupOrder) {
  std::vector<std::string> documents = {"scripts/release.sh", "Makefile"};
  // Eleven workflows, w10 to w20, and the Makefile make 12, so conftest.py and the release script
  // are cut although the script stands first in the input. Two-digit numbers keep the sorted order
  // equal to the counting order.
  for (int i = 10; i < 21; ++i) documents.push_back(".github/workflows/w" + std::to_string(i) + ".yml");
  std::vector<std::string> expected;
  for (int i = 10; i < 21; ++i) expected.push_back(".github/workflows/w" + std::to_string(i) + ".yml");
  expected.push_back("Makefile");
  EXPECT_EQ(dev_guide_sources(documents, {"tests/conftest.py"}), expected);
}

// An empty optional stands for a symbol stored without a signature, which differs from an empty
// signature text.
models::Symbol catalogue_constant(std::int64_t id, const std::string& name, std::optional<std::string> signature) {
  models::Symbol symbol;
  symbol.id = id;
  symbol.name = name;
  symbol.kind = "constant";
  symbol.signature = std::move(signature);
  return symbol;
}

TEST(RegistryFiles, KeepsRegistryNamesThatAssignACollection) {
  struct RegistryCase {
    std::string name;
    std::optional<std::string> signature;
    bool registry;
  };
  // The name must match as a whole, with at most one underscore before it: _ROUTES passes,
  // __TOOLS, TOOLS_ and ALL_TOOLS do not. A signature then rules a constant out when a plain value
  // follows an equals sign, or when a list or tuple opens with a quoted string. "Falsey" passes
  // because False must end there as a word. A missing signature gives no ground to rule it out, so
  // the constant is kept.
  const std::vector<RegistryCase> cases = {
      {"TOOLS", "TOOLS = {\"search\": handle_search}", true},
      {"_ROUTES", "_ROUTES = [Route(\"/users\", list_users)]", true},
      {"COMMANDS", "COMMANDS: dict[str, Command] = build()", true},
      {"TOOLS", std::nullopt, true},
      {"TOOLS", "TOOLS = [(name, handler) for name, handler in pairs]", true},
      {"COMMANDS", "COMMANDS = (\"build\", \"test\")", false},
      {"COMMANDS", "COMMANDS = [ 'build']", false},
      {"TOOLS", "TOOLS = \"search\"", false},
      {"TOOLS", "TOOLS = rb'x'", false},
      {"TOOLS", "TOOLS = f\"{x}\"", false},
      {"TOOLS", "TOOLS=-1", false},
      {"TOOLS", "TOOLS = 3", false},
      {"ROUTES", "ROUTES = None", false},
      {"ROUTES", "ROUTES = True", false},
      {"ROUTES", "ROUTES = Falsey", true},
      {"ROUTES", "ROUTES = re.compile(r\"/x\")", false},
      {"ROUTES", "ROUTES = make(prefix=\"/api\")", false},  // a scalar anywhere in the signature
      // Python's white space of \s, which holds U+001C and not U+180E.
      {"ROUTES", "ROUTES =\u00a0\"x\"", false},
      {"ROUTES", "ROUTES =\x1c\"x\"", false},
      {"COMMANDS", "COMMANDS = [\x1c'build']", false},
      {"COMMANDS", "COMMANDS = (\u180e'build')", true},
      {"ROUTES", "ROUTES =\u180e\"x\"", true},
      {"ALL_TOOLS", "ALL_TOOLS = {}", false},
      {"tools", "tools = {}", false},
      {"__TOOLS", "__TOOLS = {}", false},
      {"TOOLS_", "TOOLS_ = {}", false},
  };
  for (const RegistryCase& test_case : cases) {
    SCOPED_TRACE(test_case.name + ": " + test_case.signature.value_or("<none>"));
    const std::vector<std::string> expected =
        test_case.registry ? std::vector<std::string>{"src/tools.py"} : std::vector<std::string>{};
    // Each constant is tested alone under id 7, which the map ties to one path, so the result is
    // that path or nothing.
    EXPECT_EQ(registry_files({catalogue_constant(7, test_case.name, test_case.signature)}, {{7, "src/tools.py"}}),
              expected);
  }
}

TEST(RegistryFiles, NormalisesSortsAndDropsSymbolsWithoutAnIdOrAPath) {
  models::Symbol without_id = catalogue_constant(0, "TOOLS", "TOOLS = {}");
  // The id is removed after building, so that a symbol with no id is tested beside one whose id is
  // 0.
  without_id.id.reset();
  const std::vector<models::Symbol> constants = {
      catalogue_constant(3, "TOOLS", "TOOLS = {}"),      catalogue_constant(1, "ROUTES", "ROUTES = []"),
      catalogue_constant(2, "COMMANDS", "COMMANDS = {}"), catalogue_constant(4, "TOOLS", "TOOLS = {}"),
      catalogue_constant(0, "TOOLS", "TOOLS = {}"),      without_id,
      catalogue_constant(5, "TOOLS", "TOOLS = {}"),
  };
  // Id 0 has a path here and still must not appear, and id 5 is dropped for its empty path. Ids 3
  // and 4 share a file, which is listed once. The backslash and the leading "./" are normalised,
  // so the results sort as plain relative paths.
  const std::map<std::int64_t, std::string> paths = {
      {0, "zero.py"}, {1, "web\\routes.py"}, {2, "./cli/commands.py"}, {3, "srv/tools.py"}, {4, "srv/tools.py"},
      {5, ""}};
  EXPECT_EQ(registry_files(constants, paths),
            (std::vector<std::string>{"cli/commands.py", "srv/tools.py", "web/routes.py"}));
}

// The filter over what the name search finds in a real index: the signatures it stores for
// Python and TypeScript constants.
class RegistryIndexTest : public test_support::IndexerFixture {};

TEST_F(RegistryIndexTest, FindsTheRegistriesOfAnIndexedRepository) {
  // Two of the four files should remain. The dictionary over several lines and the array that
  // opens with an object are registries. In srv/names.py one constant is a plain string and the
  // other has a name that does not match, and COMMANDS opens with a quoted string.
  write("srv/tools.py", "TOOLS = {\n    \"search\": 1,\n}\n");
  write("srv/names.py", "ROUTES = \"/api\"\nALL_TOOLS = {\"x\": 1}\n");
  write("web/routes.ts", "export const ROUTES = [{ path: 1 }];\n");
  write("web/labels.ts", "export const COMMANDS = ['build', 'test'];\n");
  pass(true);

  storage::SearchOptions options;
  // Only constants are wanted; a function or class whose name fits the patterns would otherwise
  // reach the filter, which looks at the name and signature.
  options.kind = "constant";
  options.limit = 200;
  const storage::SymbolPage page =
      storage::SymbolSearchQueries(repository_->db()).search_symbols(SURFACE_PATTERNS(), options);
  // The filter takes paths by symbol id, so the map is built over every symbol in the index and
  // covers whatever the search returns.
  std::map<std::int64_t, std::string> paths;
  for (const auto& row :
       repository_->db().fetchall("SELECT s.id, f.path FROM symbols s JOIN files f ON f.id = s.file_id")) {
    paths[row.at(0).as_int()] = row.at(1).as_text();
  }
  std::vector<std::string> found;
  for (const models::Symbol& symbol : page.symbols) found.push_back(symbol.name + ": " + symbol.signature.value_or(""));
  SCOPED_TRACE(::testing::PrintToString(found));
  EXPECT_EQ(registry_files(page.symbols, paths), (std::vector<std::string>{"srv/tools.py", "web/routes.ts"}));
}

TEST(ReferenceFiles, TakesEndpointsRegistriesAndCommandsAmongThePlannerPaths) {
  // Only the "cli" flow counts as commands. tools/a.py is among the planner paths below but
  // belongs to "tool-call", and so it must not be in a result.
  const std::vector<FlowClass> flows = {
      {"tool-call", "Tool calls", {{"handle_a", "function", "tools/a.py"}}},
      {"cli", "Command line", {{"cmd_b", "function", "cli/b.py"}, {"cmd_a", "function", "api/app.py"}}},
  };
  // The first and third entries are the same file once normalised. The empty one is dropped, and
  // tests/test_api.py falls out because the planner paths do not hold it.
  const std::vector<std::string> endpoint_files = {"api\\app.py", "", "./api/app.py", "tests/test_api.py"};
  const std::vector<std::string> registries = {"srv/tools.py", "api/app.py"};
  const std::vector<std::string> planner = {"api/app.py", "cli/b.py", "srv/tools.py", "tools/a.py"};
  // Endpoints come first, then registries, then commands, and a file keeps its first place:
  // api/app.py is named by all three sources and listed once.
  EXPECT_EQ(reference_files(true, endpoint_files, registries, flows, planner),
            (std::vector<std::string>{"api/app.py", "srv/tools.py", "cli/b.py"}));
  // With the flag false the endpoint files are ignored. api/app.py remains, now second, because
  // the registries name it too.
  EXPECT_EQ(reference_files(false, endpoint_files, registries, flows, planner),
            (std::vector<std::string>{"srv/tools.py", "api/app.py", "cli/b.py"}));
  EXPECT_TRUE(reference_files(true, endpoint_files, registries, flows, {}).empty());

  std::vector<std::string> many;
  for (int i = 10; i < 30; ++i) many.push_back("r" + std::to_string(i) + ".py");
  // The planner paths lack r10, so the 12 kept are r11 to r22. Had the cut to 12 come before the
  // filter, r10 would have used up a place and only 11 would be left.
  std::vector<std::string> first(many.begin() + 1, many.begin() + 13);
  EXPECT_EQ(reference_files(false, {}, many, {}, std::vector<std::string>(many.begin() + 1, many.end())), first);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
