// The files and architecture tools over real indexed repositories: the file listing against
// python3's glob and the project units' components, with its counts and pages; the glob
// matched exactly (a broad LIKE only narrows); the filters and a miss's nearest names; the
// components and their counts against the project units, a component's dependencies in
// both directions, and the endpoints of an app of each framework.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/endpoint_app.h"
#include "support/indexer_fixture.h"
#include "support/listing_repo.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/file_listing.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include <fstream>

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

// The pattern cases of the glob comparison; each holds files of the repository.
const std::vector<std::string> GLOBS = {
    "src/internal/*.ts", "**/*.py",          "src/*.ts",          "**/operators/*.ts", "src/internal/[a-c]*.ts",
    "python/shop/?odels.py", "src/**",       "python/**/__init__.py", "*.json",       "**/.hidden/*",
};

// The units of the index's paths and the unit root of each path.
struct Units {
  std::vector<structure::ProjectUnit> units;
  // Holds the most specific unit root for a path; a path that no unit covers has no entry.
  std::map<std::string, std::string> root_of_path;
};

// Works out the expected units from the files on disk, apart from the components stored in the
// index, so the tests can compare the two. The reader answers nullopt for a file that cannot be
// opened, and the root directory's own name is handed to the detection as well.
Units units_of(const fs::path& root, const std::vector<std::string>& paths) {
  Units found;
  found.units = structure::detect_units(paths, [&root](const std::string& path) -> std::optional<std::string> {
    std::ifstream in(root / path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }, root.filename().string());
  std::map<std::string, std::string> roots;
  // Each root maps to itself because most_specific returns the mapped value, and the root is what
  // is wanted back. With nested units a file goes to one root only, the most specific.
  for (const auto& unit : found.units) roots[unit.root] = unit.root;
  for (const auto& path : paths) {
    if (auto unit_root = structure::most_specific<std::string>(roots, path)) found.root_of_path[path] = *unit_root;
  }
  return found;
}

// All tests of this suite share one indexed repository through static members, since writing and
// indexing the sources is done once. The tests must therefore only read: a change to the files or
// the database by one would alter the counts another expects.
class ListingRepository : public ::testing::Test {
 protected:
  // Built once, by the first test (a temporary directory is named after a running test).
  static void build_once() {
    // dir_ is the guard, and it is set before the sources are looked for. When they are absent,
    // later tests return here without another attempt, present_ stays false and each of them is
    // skipped.
    if (dir_ != nullptr) return;
    dir_ = new test_support::TempDir();
    root_ = dir_->path() / "repo";
    fs::create_directories(root_);
    test_support::git_init(root_);
    present_ = test_support::write_listing_repo(root_);
    if (!present_) return;
    scope::prepare_index_directory(root_);
    repository_ = new storage::Repository(indexing::index_db_path(root_));
    indexing::Indexer indexer(root_, *repository_, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.full = true;
    options.parse_threads = 4;
    indexer.run_pass(options);
  }
  static void TearDownTestSuite() {
    // The repository is deleted before the temporary directory that root_ lies in, so the database
    // is no longer open when its directory goes. If the suite was skipped, repository_ is still
    // null and the delete does nothing. Resetting dir_ lets build_once build again.
    delete repository_;
    repository_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The build runs here and not in SetUpTestSuite because the temporary directory needs a
    // running test for its name. A skip in SetUp also keeps the test body from running, so the
    // bodies can use repository_ without a null check.
    build_once();
    if (!present_) GTEST_SKIP() << "rxjs's sources are not installed";
  }

  // Takes the arguments through admission and binding before the handler, as a tool call would.
  // Defaults such as the page of 100 rows and the acceptance of the arguments are thus part of
  // what is tested.
  static Json files(Json arguments) {
    const Json admitted = tools::normalize_arguments("files", arguments).arguments;
    const Json bound = tools::bind_arguments("files", admitted);
    return handle_files(tools::handler_kwargs(files_handler_signature(), bound, {{"repository", repository_}}));
  }
  // Goes the same way as files(); admission throws tools::ArgumentError when an action lacks a
  // parameter it requires.
  static Json architecture(Json arguments) {
    const Json admitted = tools::normalize_arguments("architecture", arguments).arguments;
    const Json bound = tools::bind_arguments("architecture", admitted);
    return handle_architecture(
        tools::handler_kwargs(architecture_handler_signature(), bound, {{"repository", repository_}}));
  }
  // Every page of a listing of `limit` rows, checking each page's counts; the paths in order.
  static std::vector<std::string> all_pages(Json arguments, std::int64_t limit, std::int64_t expected_total) {
    std::vector<std::string> paths;
    // The loop has no bound of its own: it ends when has_more is false. The check for an empty
    // page stops it as well if has_more were to stay true past the end.
    for (std::int64_t offset = 0;; offset += limit) {
      arguments["limit"] = limit;
      arguments["offset"] = offset;
      const Json page = files(arguments);
      EXPECT_EQ(page["total_count"], expected_total) << arguments.dump();
      EXPECT_EQ(page["offset"], offset);
      const auto rows = page["files"].size();
      // The clamp gives the size each page must have. With 85 rows and a limit of 37 the pages
      // hold 37, 37 and 85 - 74 = 11 rows; an offset past the end gives 0 and not a negative
      // number.
      EXPECT_EQ(rows, static_cast<std::size_t>(std::clamp<std::int64_t>(expected_total - offset, 0, limit)));
      EXPECT_EQ(page["has_more"], offset + static_cast<std::int64_t>(rows) < expected_total);
      for (const auto& row : page["files"]) paths.push_back(row["path"]);
      if (!page["has_more"].get<bool>() || rows == 0) break;
    }
    return paths;
  }

  static inline test_support::TempDir* dir_ = nullptr;
  static inline fs::path root_;
  static inline bool present_ = false;
  static inline storage::Repository* repository_ = nullptr;
};

TEST_F(ListingRepository, AGlobListsWhatPythonsGlobFindsAmongTheIndexedFiles) {
  // The indexed paths are passed on to the Python side, so that files on disk which the index
  // leaves out are not expected. Having more than 200 of them makes sure that broad patterns run
  // over several pages of 37.
  const auto indexed = repository_->navigation.indexed_paths();
  ASSERT_GT(indexed.size(), 200u);
  const auto expected = test_support::python_globs(root_, GLOBS, indexed);
  for (const auto& pattern : GLOBS) {
    const auto& want = expected.at(pattern);
    // An empty expectation would match an empty listing and prove nothing, so each pattern has to
    // find at least one file.
    EXPECT_FALSE(want.empty()) << pattern;
    EXPECT_EQ(all_pages({{"pattern", pattern}}, 37, static_cast<std::int64_t>(want.size())), want) << pattern;
  }
}

// A broad filter is no match: "src/*.ts" narrows to every path under src that ends in .ts,
// but lists and counts only the files directly in src.
TEST_F(ListingRepository, AGlobIsMatchedExactlyAndTheBroadFilterOnlyNarrows) {
  // The limit is large enough to bring all matches onto one page, which is why total_count can be
  // compared with the number of rows below.
  const Json page = files({{"pattern", "src/*.ts"}, {"limit", 1000}});
  ASSERT_FALSE(page["files"].empty());
  for (const auto& row : page["files"]) {
    const std::string path = row["path"];
    // The search starts at index 4, just after "src/", so any slash found means the file lies in a
    // subdirectory.
    EXPECT_EQ(path.find('/', 4), std::string::npos) << path;
  }
  EXPECT_EQ(page["total_count"], page["files"].size());
  EXPECT_TRUE(storage::glob_to_like("src/*.ts") == "src/%.ts");  // the broad filter holds src/internal/...
  EXPECT_FALSE(file_glob_matches("src/*.ts", "src/internal/Observable.ts"));
  EXPECT_TRUE(file_glob_matches("./src/*.ts", "src/index.ts"));
  EXPECT_TRUE(file_glob_matches("**/*.ts", "index.ts"));
  EXPECT_FALSE(file_glob_matches("*.ts", "src/index.ts"));
  EXPECT_FALSE(file_glob_matches("SRC/*.ts", "src/index.ts"));  // case counts; LIKE ignores it
  // A glob with "?" or "[" is narrowed by its literal head, which LIKE does not misread.
  EXPECT_EQ(glob_narrowing("src/internal/[a-c]*.ts"), "src/internal/%");
  EXPECT_EQ(glob_narrowing("python/shop/?odels.py"), "python/shop/%");
  // The underscore is a wildcard in LIKE, so the literal head is escaped: a_b/ becomes a\_b/
  // before the % is added.
  EXPECT_EQ(glob_narrowing("a_b/?.py"), "a\\_b/%");
}

TEST_F(ListingRepository, ThePatternOfTheRootListsEveryFile) {
  const auto every = files(Json::object())["total_count"].get<std::int64_t>();
  ASSERT_GT(every, 200);
  const auto all = all_pages(Json::object(), 37, every);
  // Each spelling of the root, the one with blanks around it included, must give the same paths in
  // the same order as a call without a pattern.
  for (const std::string root : {".", "./", "/", " . "}) {
    EXPECT_EQ(all_pages({{"pattern", root}}, 37, every), all) << root;
  }
  // Within a filter the root narrows nothing either.
  const Json python = files({{"language", "python"}, {"limit", 20}});
  ASSERT_FALSE(python["files"].empty());
  // The whole answers are compared, so the counts must agree as well as the rows.
  EXPECT_EQ(files({{"language", "python"}, {"pattern", "."}, {"limit", 20}}), python);
}

TEST_F(ListingRepository, AComponentListsTheFilesOfItsUnitWithCountsAndPages) {
  const auto indexed = repository_->navigation.indexed_paths();
  const auto units = units_of(root_, indexed);
  const auto names = repository_->navigation.component_names();
  ASSERT_EQ(names.size(), units.units.size()) << "the components are the project units";
  std::size_t checked = 0;
  for (const auto& unit : units.units) {
    std::vector<std::string> want;
    // A file counts only for its most specific unit. The files of a nested unit are therefore not
    // expected in the listing of the unit around it.
    for (const auto& [path, root] : units.root_of_path) {
      if (root == unit.root) want.push_back(path);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all_pages({{"component", unit.name}}, 50, static_cast<std::int64_t>(want.size())), want) << unit.name;
    const Json first = files({{"component", unit.name}, {"limit", 5}});
    for (const auto& row : first["files"]) EXPECT_EQ(row["component"], unit.name);
    ++checked;
  }
  // With a single unit, a component filter that did nothing would still pass, so at least two must
  // have been checked.
  EXPECT_GE(checked, 2u);
  // A component and a glob together: the glob's matches within the component.
  const auto shop = std::find_if(units.units.begin(), units.units.end(), [](const auto& u) { return u.root == "python/shop"; });
  ASSERT_NE(shop, units.units.end());
  const auto both = files({{"component", shop->name}, {"pattern", "**/*.py"}, {"limit", 1000}});
  std::vector<std::string> paths;
  for (const auto& row : both["files"]) paths.push_back(row["path"]);
  // The glob is matched against the path from the repository root and also enters the hidden
  // directory. python/tests/test_models.py matches it too, but is missing here because it does not
  // belong to this component.
  EXPECT_EQ(paths, (std::vector<std::string>{"python/shop/.hidden/settings.py", "python/shop/__init__.py",
                                             "python/shop/models.py"}));
}

TEST_F(ListingRepository, RowsCarryLanguageSymbolsComponentAndTestAndFiltersNarrowThem) {
  const Json page = files({{"pattern", "python/**/*.py"}, {"limit", 1000}});
  std::map<std::string, Json> rows;
  for (const auto& row : page["files"]) rows[row["path"]] = row;
  // Asserted before the lookup because operator[] on the map would insert a null row for a missing
  // path, and the later checks would then fail without saying why.
  ASSERT_TRUE(rows.contains("python/shop/models.py")) << page.dump();
  const Json& models = rows["python/shop/models.py"];
  EXPECT_EQ(models["language"], "python");
  // The expected number comes straight from the symbols table with the listed_sql condition, so
  // symbols that condition excludes must not be counted in the row either.
  EXPECT_EQ(models["symbols"], repository_->db()
                                   .fetchone("SELECT count(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE "
                                             "f.path = 'python/shop/models.py' AND " + storage::listed_sql("s"))
                                   ->at(0)
                                   .as_int());
  EXPECT_GE(models["symbols"].get<int>(), 6);  // Cart, Line, Price and their methods
  EXPECT_EQ(models["is_test"], false);
  EXPECT_EQ(rows["python/tests/test_models.py"]["is_test"], true);
  // source_only drops the tests and the files of no source language.
  const Json source = files({{"source_only", true}, {"limit", 1000}});
  EXPECT_GT(source["total_count"].get<int>(), 100);
  for (const auto& row : source["files"]) {
    EXPECT_FALSE(row["is_test"].get<bool>()) << row.dump();
    const auto& languages = storage::SOURCE_LANGUAGES();
    EXPECT_NE(std::find(languages.begin(), languages.end(), row["language"]), languages.end()) << row.dump();
  }
  // A language, in any case.
  const Json python = files({{"language", "Python"}, {"limit", 1000}});
  // The second call has no limit and so gets the default page; only its total_count is compared,
  // which does not depend on the page size.
  EXPECT_EQ(python["total_count"], files({{"pattern", "**/*.py"}})["total_count"]);
  for (const auto& row : python["files"]) EXPECT_EQ(row["language"], "python");
  // The default page is the registry's 100 rows.
  const Json first = files(Json::object());
  EXPECT_EQ(first["files"].size(), 100u);
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["total_count"], repository_->navigation.indexed_paths().size());
}

TEST_F(ListingRepository, AnUnknownLanguageOrComponentAnswersTheNearestNames) {
  // A miss still carries an empty "files" and a total_count of 0, so a caller that reads only
  // those fields gets a well-formed answer. The suggested next step keeps the caller's pattern and
  // replaces just the misspelled language.
  const Json language = files({{"language", "pyton"}, {"pattern", "**"}});
  EXPECT_EQ(language["found"], false);
  EXPECT_EQ(language["files"], Json::array());
  EXPECT_EQ(language["total_count"], 0);
  EXPECT_EQ(language["did_you_mean"], Json::array({"python"})) << language.dump();
  EXPECT_EQ(language["next_steps"], Json::parse(R"([{"tool":"files","args":{"pattern":"**","language":"python"},)"
                                             R"("reason":"The nearest indexed language to pyton is python"}])"));
  const Json nothing_near = files({{"language", "zzzzzz"}});
  // When no name is near enough, did_you_mean is present but empty, and the answer lists all
  // indexed languages for the caller to choose from.
  EXPECT_EQ(nothing_near["did_you_mean"], Json::array());
  EXPECT_EQ(nothing_near["languages"], storage::indexed_languages(repository_->db()));

  const Json component = files({{"component", "shpo"}});
  EXPECT_EQ(component["found"], false);
  ASSERT_EQ(component["did_you_mean"], Json::array({"shop"})) << component.dump();
  EXPECT_EQ(component["next_steps"][0]["args"], (Json{{"component", "shop"}}));
  const Json far = files({{"component", "qqqqqqqqqq"}});
  EXPECT_EQ(far["did_you_mean"], Json::array());
  // With no near component the next step leads to the architecture tool instead of a corrected
  // files call.
  EXPECT_EQ(far["next_steps"][0]["tool"], "architecture");

  const Json dependencies = architecture({{"action", "dependencies"}, {"component", "shpo"}});
  EXPECT_EQ(dependencies["found"], false);
  EXPECT_EQ(dependencies["did_you_mean"], Json::array({"shop"}));
  EXPECT_EQ(dependencies["next_steps"], Json::parse(R"([{"tool":"architecture","args":{"action":"dependencies",)"
                                                 R"("component":"shop"},"reason":"The nearest component to shpo is shop"}])"));
  EXPECT_EQ(architecture({{"action", "endpoints"}, {"component", "shpo"}})["did_you_mean"], Json::array({"shop"}));
  // A glob too long to match is refused with its measure.
  EXPECT_TRUE(files({{"pattern", std::string(MAX_FILE_PATTERN_BYTES + 1, '*')}}).contains("error"));
}

TEST_F(ListingRepository, ComponentsAreTheProjectUnitsWithTheirCounts) {
  const auto indexed = repository_->navigation.indexed_paths();
  const auto units = units_of(root_, indexed);
  // The result runs parallel to units.units: components[i] describes the unit at index i, and the
  // parent check below relies on that.
  const auto components = structure::unit_components(units.units);
  std::map<std::string, Json> listed;
  std::int64_t total = 0;
  Json answer;
  // Pages of three are gathered in a map keyed by name. A row that came twice would collapse into
  // one entry and a skipped one would be missing, so the size check after the loop catches both.
  for (std::int64_t offset = 0;; offset += 3) {
    answer = architecture({{"action", "components"}, {"limit", 3}, {"offset", offset}});
    for (const auto& row : answer["components"]) listed[row["name"]] = row;
    total = answer["total_count"];
    if (!answer["has_more"].get<bool>()) break;
  }
  EXPECT_EQ(static_cast<std::int64_t>(listed.size()), total);
  // Units left out of the listing are reported as a number in "hidden"; listed and hidden together
  // must account for every unit.
  EXPECT_EQ(total + answer["hidden"].get<std::int64_t>(), static_cast<std::int64_t>(units.units.size()));
  std::size_t seen = 0;
  for (std::size_t i = 0; i < units.units.size(); ++i) {
    const auto& unit = units.units[i];
    const auto found = listed.find(unit.name);
    // Such a hidden unit has no row to compare. Counting the others in seen proves afterwards that
    // each listed row belongs to a detected unit.
    if (found == listed.end()) continue;
    ++seen;
    const Json& row = found->second;
    EXPECT_EQ(row["kind"], std::string(structure::to_string(unit.kind))) << unit.name;
    EXPECT_EQ(row["layer"], std::string(models::to_string(unit.layer))) << unit.name;
    EXPECT_EQ(row["path_pattern"], unit.pattern()) << unit.name;
    EXPECT_EQ(row["parent"], components[i].parent ? Json(*components[i].parent) : Json(nullptr)) << unit.name;
    std::int64_t files_of_unit = 0;
    for (const auto& [path, root] : units.root_of_path) files_of_unit += root == unit.root ? 1 : 0;
    EXPECT_EQ(row["file_count"], files_of_unit) << unit.name;
    // The two tools count separately, so the component's file_count is also held against the total
    // of the file listing under the same filter.
    EXPECT_EQ(row["file_count"], files({{"component", unit.name}})["total_count"]) << unit.name;
  }
  EXPECT_EQ(seen, listed.size());
  // Most files first.
  const Json all = architecture({{"action", "components"}, {"limit", 1000}});
  for (std::size_t i = 1; i < all["components"].size(); ++i) {
    EXPECT_GE(all["components"][i - 1]["file_count"].get<int>(), all["components"][i]["file_count"].get<int>());
  }
}

// A Python project of three packages: api uses core, cli uses api.
class ArchitectureTool : public test_support::IndexerFixture {
 protected:
  // Same path as in the suite above, but over the fixture's own repository, which each test fills
  // with its files and indexes by calling pass(true) before asking.
  Json architecture(Json arguments) {
    const Json admitted = tools::normalize_arguments("architecture", arguments).arguments;
    const Json bound = tools::bind_arguments("architecture", admitted);
    return handle_architecture(
        tools::handler_kwargs(architecture_handler_signature(), bound, {{"repository", repository_.get()}}));
  }
};

TEST_F(ArchitectureTool, AComponentsDependenciesListBothDirectionsStrongestFirst) {
  write("pyproject.toml", "[project]\nname = \"layers\"\n");
  write("core/__init__.py", "");
  write("core/money.py", "def add(a, b):\n    return a + b\n\n\ndef neg(a):\n    return -a\n");
  write("api/__init__.py", "");
  // api imports and calls two functions of core, while cli uses only one of api. This makes the
  // first dependency the stronger one, so that the order of the rows can be checked without a tie.
  write("api/prices.py",
        "from core.money import add, neg\n\n\ndef total(a, b):\n    return add(a, b)\n\n\n"
        "def refund(a):\n    return neg(a)\n");
  write("cli/__init__.py", "");
  write("cli/main.py", "from api.prices import total\n\n\ndef run():\n    return total(1, 2)\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-qm", "layers"});
  pass(true);
  const auto names = repository_->navigation.component_names();
  // binary_search needs sorted input, so this also relies on component_names() returning its names
  // in order.
  ASSERT_TRUE(std::binary_search(names.begin(), names.end(), "api")) << ::testing::PrintToString(names);
  // The counts are those of the listing of every dependency (imports and calls alike).
  std::map<std::pair<std::string, std::string>, std::int64_t> strength;
  const Json every = handle_get_dependencies(*repository_);
  for (const auto& row : every["dependencies"]) {
    strength[{row["source"].get<std::string>(), row["target"].get<std::string>()}] = row["count"].get<std::int64_t>();
  }
  const std::int64_t api_core = strength[{"api", "core"}];
  const std::int64_t cli_api = strength[{"cli", "api"}];
  // Reading the map with operator[] inserts 0 for a missing pair. Requiring both counts to be
  // above zero shows that the pairs were really listed, and the size check then allows no others:
  // cli reaches core only through api, and that gives no row of its own.
  ASSERT_GT(api_core, cli_api);
  ASSERT_GT(cli_api, 0);
  EXPECT_EQ(strength.size(), 2u);
  const Json api = architecture({{"action", "dependencies"}, {"component", "api"}});
  EXPECT_EQ(api["component"], "api");
  // The rows are ordered by count across both directions, so core comes before cli because its
  // count is higher.
  EXPECT_EQ(api["components"], (Json{{{"name", "core"}, {"direction", "depends_on"}, {"count", api_core}},
                                     {{"name", "cli"}, {"direction", "used_by"}, {"count", cli_api}}}))
      << api.dump();
  // These two are numbers of components in each direction, not sums of the dependency counts.
  EXPECT_EQ(api["depends_on"], 1);
  EXPECT_EQ(api["used_by"], 1);
  const Json core = architecture({{"action", "dependencies"}, {"component", "core"}});
  EXPECT_EQ(core["components"], (Json{{{"name", "api"}, {"direction", "used_by"}, {"count", api_core}}}));
  // Paged.
  const Json second = architecture({{"action", "dependencies"}, {"component", "api"}, {"limit", 1}, {"offset", 1}});
  EXPECT_EQ(second["components"], (Json{{{"name", "cli"}, {"direction", "used_by"}, {"count", cli_api}}}));
  EXPECT_EQ(second["total_count"], 2);
  EXPECT_EQ(second["has_more"], false);
  // Without a component admission refuses the call, naming what is missing.
  EXPECT_THROW(architecture({{"action", "dependencies"}}), tools::ArgumentError);
}

// A Go web app's routes are not read: the empty list says which frameworks and languages are.
TEST_F(ArchitectureTool, NoEndpointFoundNamesTheFrameworksAndLanguagesRead) {
  write("main.go",
        "package main\n\nimport \"github.com/gin-gonic/gin\"\n\nfunc main() {\n\tr := gin.Default()\n"
        "\tr.GET(\"/ping\", func(c *gin.Context) {})\n\tr.Run()\n}\n");
  pass(true);
  const Json answer = architecture({{"action", "endpoints"}});
  EXPECT_EQ(answer["endpoints"], Json::array());
  EXPECT_EQ(answer["frameworks"], Json::array());
  // Asserted first because reading a missing key from a const Json is not allowed.
  ASSERT_TRUE(answer.contains("note")) << answer.dump();
  const std::string note = answer["note"];
  for (const std::string word : {"FastAPI", "Express", "Spring", "ASP.NET", "Go", "Ruby", "not read"}) {
    EXPECT_NE(note.find(word), std::string::npos) << word;
  }
}

TEST_F(ArchitectureTool, EndpointsListTheAppOfEachFrameworkWithTheFrameworksFound) {
  test_support::write_endpoint_app(root_);
  pass(true);
  const auto endpoints = structure::find_api_endpoints(*repository_);
  ASSERT_EQ(endpoints.size(), 8u);
  const Json answer = architecture({{"action", "endpoints"}});
  // The rows are compared with the endpoints index by index, so the tool has to keep the order of
  // find_api_endpoints, and its default page must hold all eight.
  ASSERT_EQ(answer["endpoints"].size(), endpoints.size()) << answer.dump();
  EXPECT_EQ(answer["total_count"], endpoints.size());
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const auto& row = answer["endpoints"][i];
    const auto& endpoint = endpoints[i];
    EXPECT_EQ(row["fqn"], endpoint.symbol.fqn);
    // A missing file path is answered as an empty string, whereas a missing method, route or
    // component is answered as null.
    EXPECT_EQ(row["file"], endpoint.file_path.value_or(""));
    EXPECT_EQ(row["line"], endpoint.symbol.start_line);
    EXPECT_EQ(row["framework"], endpoint.framework);
    EXPECT_EQ(row["role"], endpoint.role);
    EXPECT_EQ(row["method"], endpoint.method ? Json(*endpoint.method) : Json(nullptr));
    EXPECT_EQ(row["route"], endpoint.route ? Json(*endpoint.route) : Json(nullptr));
    EXPECT_EQ(row["methods"], Json(endpoint.methods));
    EXPECT_FALSE(row.contains("prefix_unread"));
    EXPECT_EQ(row["component"], endpoint.component ? Json(*endpoint.component) : Json(nullptr));
  }
  const auto nest = std::find_if(answer["endpoints"].begin(), answer["endpoints"].end(),
                                 [](const Json& row) { return row["fqn"] == "src.users.controller.UsersController.findOne"; });
  ASSERT_NE(nest, answer["endpoints"].end());
  EXPECT_EQ((*nest)["route"], "users/:id");
  EXPECT_EQ((*nest)["method"], "GET");
  // The counts add up to the eight endpoints: 1 + 2 + 2 + 2 + 1. The list is not ordered by count.
  EXPECT_EQ(answer["frameworks"],
            Json::parse(R"([{"framework":"fastapi","name":"FastAPI","count":1},{"framework":"nestjs","name":"NestJS","count":2},)"
                        R"({"framework":"spring","name":"Spring","count":2},{"framework":"express","name":"Express","count":2},)"
                        R"({"framework":"convention","name":"convention","count":1}])"));
  // Of one component: its endpoints only, in the same order.
  ASSERT_TRUE(endpoints[1].component.has_value());
  const std::string component = *endpoints[1].component;
  const Json of_one = architecture({{"action", "endpoints"}, {"component", component}});
  std::vector<std::string> want, got;
  for (const auto& endpoint : endpoints) {
    // An endpoint without a component never equals the name, since an empty optional differs from
    // every string, so it is left out of the expectation.
    if (endpoint.component == component) want.push_back(endpoint.symbol.fqn);
  }
  for (const auto& row : of_one["endpoints"]) got.push_back(row["fqn"]);
  EXPECT_EQ(got, want);
  EXPECT_EQ(of_one["component"], component);
  // Paged.
  const Json page = architecture({{"action", "endpoints"}, {"limit", 3}, {"offset", 3}});
  // Offset 3 with limit 3 gives the endpoints 3 to 5 of eight; two remain, hence has_more is true.
  ASSERT_EQ(page["endpoints"].size(), 3u);
  EXPECT_EQ(page["endpoints"][0]["fqn"], endpoints[3].symbol.fqn);
  EXPECT_EQ(page["has_more"], true);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
