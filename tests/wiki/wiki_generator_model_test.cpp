// The model grouping of the code pages on real indexes made in the test, driven by a
// scripted text model: when the model is asked at all, the fall back to planner v2 on a
// failed or malformed answer, the reconciliation of a proposal with the planner paths (its
// prefixes, coverage, budget, ids and defaults) and the structure summary the model is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/steering_pages.h"
#include "vantel_zorvane/wiki/plan/structure_plan_prompt.h"

namespace vantel_zorvane::wiki {
namespace {

using nlohmann::ordered_json;
using test_support::ScriptedTextModel;

using ModelRepoFiles = std::vector<std::pair<std::string, std::string>>;

// A function of its own per file, so that every file holds a symbol.
std::string model_test_module(const std::string& name, const std::string& imports = "") {
  return imports + "def " + name + "():\n    return 1\n";
}

// The shop of the summary's worked example: api depends on core, the flow root in
// src/api/app.py, gen.py at the root; core holds enough symbols to stay a unit of its own.
ModelRepoFiles model_shop_files() {
  std::string models = "class Item:\n    pass\n\n";
  for (int i = 0; i < 45; ++i)
    models += "def field_" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n\n";
  return {
      {"src/api/pyproject.toml", "[project]\nname = \"api\"\n"},
      {"src/api/app.py",
       "from src.api.routes import route\nfrom src.core.db import connect\n\n\ndef main():\n    route()\n    "
       "connect()\n"},
      {"src/api/auth.py", model_test_module("login")},
      {"src/api/routes.py",
       "from src.api.auth import login\nfrom src.core.models import Item\n\n\ndef route():\n    return login(), "
       "Item()\n"},
      {"src/core/pyproject.toml", "[project]\nname = \"core\"\n"},
      {"src/core/db.py", model_test_module("connect")},
      {"src/core/models.py", models},
      {"gen.py", model_test_module("generate")},
  };
}

// Ten planner paths in four units: additional/, src/api/, src/core/ and the repository's.
ModelRepoFiles model_catalog_files() {
  return {
      {"additional/pyproject.toml", "[project]\nname = \"additional\"\n"},
      {"additional/extra.py", model_test_module("extra")},
      {"additional/more.py", model_test_module("more")},
      {"src/api/pyproject.toml", "[project]\nname = \"api\"\n"},
      {"src/api/app.py", model_test_module("app")},
      {"src/api/auth.py", model_test_module("auth")},
      {"src/apiary.py", model_test_module("apiary")},
      {"src/core/pyproject.toml", "[project]\nname = \"core\"\n"},
      {"src/core/cache.py", model_test_module("cache")},
      {"src/core/db.py", model_test_module("db")},
      {"src/core/models.py", model_test_module("models")},
      {"tools/build.py", model_test_module("build")},
      {"gen.py", model_test_module("generate")},
  };
}

// The catalog's planner paths, in their order.
const std::vector<std::string> MODEL_CATALOG_PATHS = {
    "additional/extra.py", "additional/more.py", "gen.py",         "src/api/app.py",     "src/api/auth.py",
    "src/apiary.py",       "src/core/cache.py",  "src/core/db.py", "src/core/models.py", "tools/build.py"};

class ModelGroupingRepo : public test_support::IndexerFixture {
 protected:
  // The project's name is the root's directory name: "shop", as in the summary's example.
  void SetUp() override {
    root_ = dir_.path() / "shop";
    std::filesystem::create_directories(root_);
    test_support::git_init(root_);
    open();
  }


  std::unique_ptr<WikiGenerator> generator(std::shared_ptr<TextModel> model = nullptr,
                                           const ordered_json& settings = ordered_json::object()) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = config::default_config().values.at("wiki");
    for (const auto& [key, value] : settings.items()) {
      if (value.is_null()) {
        options.wiki_config.erase(key);
      } else {
        options.wiki_config[key] = value;
      }
    }
    options.llm_client = std::move(model);
    options.max_output_tokens = 1234;
    auto made = std::make_unique<WikiGenerator>(std::move(options));
    made->load_steering();
    return made;
  }
};

// Each page's id and files, for comparing plans without their prose.
std::vector<std::pair<std::string, std::vector<std::string>>> model_test_layout(const std::vector<PagePlan>& pages) {
  std::vector<std::pair<std::string, std::vector<std::string>>> layout;
  for (const auto& page : pages) layout.emplace_back(page.page_id, page.source_files);
  return layout;
}

bool model_test_warned(const WikiGenerator& generator) {
  for (const auto& warning : generator.plan_warnings()) {
    if (warning.starts_with("wiki: the model's grouping failed (")) return true;
  }
  return false;
}

ordered_json model_test_page(const std::string& title, std::vector<std::string> paths) {
  return ordered_json{{"title", title}, {"paths", std::move(paths)}};
}

TEST_F(ModelGroupingRepo, AsksTheModelOnlyOutsideAnAgentSessionUnlessPlanningIsStructural) {
  commit_and_index(model_catalog_files());
  struct DecisionCase {
    std::string name;
    bool agent_session;
    ordered_json planning;  // null: the setting is absent
    int client;             // 0 none, 1 configured, 2 set up without a model
    bool asks;
  };
  const std::vector<DecisionCase> cases = {
      {"auto", false, "auto", 1, true},
      {"absent setting counts as auto", false, nullptr, 1, true},
      {"structural", false, "structural", 1, false},
      {"agent session", true, "auto", 1, false},
      {"agent session, absent setting", true, nullptr, 1, false},
      {"no client", false, "auto", 0, false},
      {"client not configured", false, "auto", 2, false},
  };
  for (const auto& c : cases) {
    std::shared_ptr<ScriptedTextModel> model;
    if (c.client != 0) model = std::make_shared<ScriptedTextModel>(c.client == 1);
    auto made = generator(model, ordered_json{{"planning", c.planning}});
    made->set_agent_session(c.agent_session);
    EXPECT_EQ(made->use_llm_planning(), c.asks) << c.name;
  }
}

TEST_F(ModelGroupingRepo, PlansWithoutAModelCallWhenStructuralInAnAgentSessionOrAtBudgetZero) {
  commit_and_index(model_catalog_files());
  struct NoCallCase {
    std::string name;
    bool agent_session;
    std::string planning;
    bool configured;
    long long budget;
  };
  const std::vector<NoCallCase> cases = {
      {"structural", false, "structural", true, 5},
      {"agent session", true, "auto", true, 5},
      {"budget zero", false, "auto", true, 0},
      {"budget below zero", false, "auto", true, -1},
      {"client not configured", false, "auto", false, 5},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<ScriptedTextModel>(c.configured);
    model->reply(ordered_json{{"pages", {model_test_page("All", {"src", "additional", "gen.py", "tools"})}}}.dump());
    auto made = generator(model, ordered_json{{"planning", c.planning}});
    made->set_agent_session(c.agent_session);
    EXPECT_EQ(made->plan_module_pages_llm(c.budget), made->plan_module_pages(c.budget)) << c.name;
    EXPECT_TRUE(model->calls().empty()) << c.name;
    EXPECT_FALSE(model_test_warned(*made)) << c.name;
  }
  auto none = generator();
  EXPECT_EQ(none->plan_module_pages_llm(5), none->plan_module_pages(5));
  EXPECT_FALSE(model_test_warned(*none));
}

TEST_F(ModelGroupingRepo, AsksOnceWithTheSummaryTheBudgetAndTheSteeringAndTakesTheAnswer) {
  commit_and_index(model_catalog_files());
  const std::string steering = "pages:\n  - id: tools\n    title: Tools\n    paths: [tools]\n";
  write(steering_path(root_).lexically_relative(root_).generic_string(), steering);
  auto model = std::make_shared<ScriptedTextModel>();
  model->reply(
      "Here is the plan:\n```json\n" +
      ordered_json{{"pages", {model_test_page("Everything", {"src", "additional", "gen.py", "tools"})}}}.dump() +
      "\n```\n");
  auto made = generator(model);
  const std::string summary = made->build_structure_summary();
  const auto pages = made->plan_module_pages_llm(4);

  const auto calls = model->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].max_tokens, 1234);
  EXPECT_TRUE(calls[0].response_json);
  EXPECT_EQ(calls[0].messages, build_structure_plan_messages(summary, 4, steering));
  ASSERT_EQ(calls[0].messages.size(), 2u);
  EXPECT_EQ(calls[0].messages[0].role, "system");
  EXPECT_EQ(calls[0].messages[1].role, "user");
  EXPECT_NE(calls[0].messages[1].content.find(summary), std::string::npos);
  EXPECT_NE(calls[0].messages[1].content.find(steering), std::string::npos);
  EXPECT_NE(calls[0].messages[1].content.find("4"), std::string::npos);

  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].title, "Everything");
  EXPECT_EQ(pages[0].source_files, MODEL_CATALOG_PATHS);
  EXPECT_TRUE(made->plan_warnings().empty());
}

TEST_F(ModelGroupingRepo, AMalformedOrFailedAnswerWarnsAndPlannerV2Plans) {
  commit_and_index(model_catalog_files());
  struct FailureCase {
    std::string name;
    std::optional<std::string> reply;  // none: the call fails
    std::string failure;               // a text the warning holds
  };
  const std::vector<FailureCase> cases = {
      {"no pages", R"({"plan": []})", "empty or malformed plan"},
      {"empty pages", R"({"pages": []})", "empty or malformed plan"},
      {"pages not an array", R"({"pages": {"title": "Core", "paths": ["src"]}})", "empty or malformed plan"},
      {"pages a text", R"({"pages": "src"})", "empty or malformed plan"},
      {"no JSON at all", "I cannot plan this repository.", "("},
      {"the call fails", std::nullopt, "the model is offline"},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<ScriptedTextModel>();
    if (c.reply) {
      model->reply(*c.reply);
    } else {
      model->fail(std::runtime_error("the model is offline"));
    }
    auto made = generator(model);
    EXPECT_EQ(made->plan_module_pages_llm(5), made->plan_module_pages(5)) << c.name;
    EXPECT_EQ(model->calls().size(), 1u) << c.name;
    const auto& warnings = made->plan_warnings();
    const auto failed = std::ranges::find_if(
        warnings, [](const std::string& each) { return each.starts_with("wiki: the model's grouping failed ("); });
    ASSERT_NE(failed, warnings.end()) << c.name;
    const std::string& warning = *failed;
    EXPECT_TRUE(warning.starts_with("wiki: the model's grouping failed (")) << c.name << ": " << warning;
    EXPECT_TRUE(warning.ends_with("); the code pages are planned from the index's structure")) << c.name;
    EXPECT_NE(warning.find(c.failure), std::string::npos) << c.name << ": " << warning;
  }
}

TEST_F(ModelGroupingRepo, TheClientsStopPassesThroughUncaught) {
  commit_and_index(model_catalog_files());
  auto model = std::make_shared<ScriptedTextModel>();
  model->stop("shutting down");
  auto made = generator(model);
  EXPECT_THROW(made->plan_module_pages_llm(5), TextModelStopped);
  EXPECT_TRUE(made->plan_warnings().empty());
}

TEST_F(ModelGroupingRepo, TakesAProposalCoveringHalfThePathsAndDropsOneCoveringLess) {
  commit_and_index(model_catalog_files());
  struct CoverageCase {
    std::string name;
    std::vector<std::string> paths;
    bool taken;
  };
  const std::vector<CoverageCase> cases = {
      {"5 of 10", {"src/core/", "src/apiary.py", "gen.py"}, true},
      {"4 of 10", {"src/core", "gen.py"}, false},
      {"none of 10", {"lib", "src/cor"}, false},
  };
  for (const auto& c : cases) {
    auto model = std::make_shared<ScriptedTextModel>();
    model->reply(ordered_json{{"pages", {model_test_page("Core", c.paths)}}}.dump());
    auto made = generator(model);
    const auto pages = made->plan_module_pages_llm(5);
    EXPECT_FALSE(model_test_warned(*made)) << c.name;
    if (!c.taken) {
      EXPECT_EQ(pages, made->plan_module_pages(5)) << c.name;
      continue;
    }
    ASSERT_EQ(pages.size(), 2u) << c.name;
    EXPECT_EQ(pages[0].title, "Core");
    EXPECT_EQ(pages[0].source_files, (std::vector<std::string>{"gen.py", "src/apiary.py", "src/core/cache.py",
                                                               "src/core/db.py", "src/core/models.py"}));
    EXPECT_EQ(pages[1], catch_all_plan({"additional/extra.py", "additional/more.py", "src/api/app.py",
                                        "src/api/auth.py", "tools/build.py"}));
  }
}

TEST_F(ModelGroupingRepo, AModelPageOfTheUnitAdditionalNeverTakesTheCatchAllsId) {
  commit_and_index(model_catalog_files());
  ASSERT_EQ(unit_anchor("additional"), CATCH_ALL_ID);
  auto made = generator();
  const ordered_json proposed = {model_test_page("Extras", {"additional"}), model_test_page("Sources", {"src"})};
  const auto pages = made->reconcile_llm_plan(proposed, 5);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].title, "Sources");
  EXPECT_EQ(pages[1].title, "Extras");
  EXPECT_EQ(pages[1].page_id, std::string(CATCH_ALL_ID) + "-2");
  EXPECT_EQ(pages[1].source_files, (std::vector<std::string>{"additional/extra.py", "additional/more.py"}));
  EXPECT_EQ(pages[2], catch_all_plan({"gen.py", "tools/build.py"}));
  EXPECT_EQ(made->dominant_unit({"additional/extra.py", "additional/more.py"}), CATCH_ALL_ID);
}

TEST_F(ModelGroupingRepo, PrefixesMatchWholeComponentsTheLongestWinsAndTheEarlierPageKeepsAShared) {
  commit_and_index(model_catalog_files());
  auto made = generator();
  const auto catch_all_of = [](std::vector<std::string> paths) {
    return catch_all_plan(std::move(paths)).source_files;
  };
  struct PrefixCase {
    std::string name;
    ordered_json proposed;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;  // title, files; the catch-all as "*"
  };
  const std::vector<PrefixCase> cases = {
      {"src/api/ takes src/api/app.py, not src/apiary.py",
       {model_test_page("Api", {"src/api/"}), model_test_page("Rest", {"src/core", "additional"})},
       {{"Rest",
         {"additional/extra.py", "additional/more.py", "src/core/cache.py", "src/core/db.py", "src/core/models.py"}},
        {"Api", {"src/api/app.py", "src/api/auth.py"}},
        {"*", catch_all_of({"gen.py", "src/apiary.py", "tools/build.py"})}}},
      {"src on A and src/api on B",
       {model_test_page("A", {"src"}), model_test_page("B", {"src/api"})},
       {{"A", {"src/apiary.py", "src/core/cache.py", "src/core/db.py", "src/core/models.py"}},
        {"B", {"src/api/app.py", "src/api/auth.py"}},
        {"*", catch_all_of({"additional/extra.py", "additional/more.py", "gen.py", "tools/build.py"})}}},
      {"the same prefix on A and B: A takes it, B makes no page",
       {model_test_page("A", {"src", "./gen.py"}), model_test_page("B", {"src"})},
       {{"A",
         {"gen.py", "src/api/app.py", "src/api/auth.py", "src/apiary.py", "src/core/cache.py", "src/core/db.py",
          "src/core/models.py"}},
        {"*", catch_all_of({"additional/extra.py", "additional/more.py", "tools/build.py"})}}},
      {"a file path, and elements without usable paths skipped",
       {"src", 7, nullptr, ordered_json{{"title", "Blank"}, {"paths", {"", "  "}}}, ordered_json{{"title", "None"}},
        model_test_page("Files", {"src/core/db.py", "src/core/db.py"}),
        model_test_page("Rest", {"additional", "tools", "gen.py", "src/api"})},
       {{"Rest",
         {"additional/extra.py", "additional/more.py", "gen.py", "src/api/app.py", "src/api/auth.py",
          "tools/build.py"}},
        {"Files", {"src/core/db.py"}},
        {"*", catch_all_of({"src/apiary.py", "src/core/cache.py", "src/core/models.py"})}}},
  };
  for (const auto& c : cases) {
    const auto pages = made->reconcile_llm_plan(c.proposed, 5);
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& page : pages) got.emplace_back(page.catch_all ? "*" : page.title, page.source_files);
    EXPECT_EQ(got, c.pages) << c.name;
    if (!pages.empty()) {
      EXPECT_EQ(pages.back().page_id, CATCH_ALL_ID) << c.name;
    }
  }
}

TEST_F(ModelGroupingRepo, TheBudgetKeepsTheLargestPagesAndTheCatchAllTakesTheLastPlace) {
  commit_and_index(model_catalog_files());
  auto made = generator();
  // Api comes before Extras in the answer, but Extras receives its first path first.
  const ordered_json five = {model_test_page("Core", {"src/core"}), model_test_page("Api", {"src/api"}),
                             model_test_page("Extras", {"additional"}), model_test_page("Gen", {"gen.py"}),
                             model_test_page("Tools", {"tools"})};
  ordered_json five_whole = five;
  five_whole[4]["paths"].push_back("src/apiary.py");
  struct BudgetCase {
    std::string name;
    ordered_json proposed;
    long long budget;
    std::vector<std::string> titles;  // the catch-all as "*"
    std::vector<std::string> catch_all;
  };
  const std::vector<BudgetCase> cases = {
      // Extras and Api tie at two files: Extras received its first path first.
      {"budget 3, five pages",
       five,
       3,
       {"Core", "Extras", "*"},
       {"gen.py", "src/api/app.py", "src/api/auth.py", "src/apiary.py", "tools/build.py"}},
      {"budget 5, five pages and a leftover",
       five,
       5,
       {"Core", "Extras", "Api", "Gen", "Tools", "*"},
       {"src/apiary.py"}},
      {"budget 5, five pages covering all", five_whole, 5, {"Core", "Extras", "Api", "Tools", "Gen"}, {}},
      {"budget 1, two pages", ordered_json{five[0], five[2]}, 1, {"*"}, MODEL_CATALOG_PATHS},
  };
  for (const auto& c : cases) {
    const auto pages = made->reconcile_llm_plan(c.proposed, c.budget);
    std::vector<std::string> titles;
    for (const auto& page : pages) titles.push_back(page.catch_all ? "*" : page.title);
    EXPECT_EQ(titles, c.titles) << c.name;
    if (!c.catch_all.empty()) {
      ASSERT_FALSE(pages.empty()) << c.name;
      EXPECT_EQ(pages.back(), catch_all_plan(c.catch_all)) << c.name;
    }
  }
}

TEST_F(ModelGroupingRepo, FillsTitleImportanceAndDescriptionFromTheAnswerOrTheirDefaults) {
  commit_and_index(model_catalog_files());
  auto made = generator();
  const std::vector<std::string> all = {"src", "additional", "gen.py", "tools"};
  struct DefaultsCase {
    ordered_json fields;
    std::string title, importance, description;
  };
  const std::vector<DefaultsCase> cases = {
      {{{"title", "  Core  "}, {"importance", "HIGH"}}, "Core", "high", "Core (10 files)."},
      {{{"id", "core"}, {"importance", "urgent"}}, "core", "medium", "core (10 files)."},
      {{{"title", ""}, {"id", "core"}, {"importance", "Low"}}, "core", "low", "core (10 files)."},
      {{{"importance", " high"}}, "module", "medium", "module (10 files)."},
      {{{"title", nullptr}, {"id", false}, {"importance", nullptr}}, "module", "medium", "module (10 files)."},
      {{{"title", "Core"}, {"description", "Storage and caching."}}, "Core", "medium", "Storage and caching."},
      {{{"title", "Core"}, {"description", ""}}, "Core", "medium", "Core (10 files)."},
  };
  for (const auto& c : cases) {
    ordered_json element = c.fields;
    element["paths"] = all;
    const auto pages = made->reconcile_llm_plan(ordered_json::array({element}), 5);
    ASSERT_EQ(pages.size(), 1u) << element.dump();
    EXPECT_EQ(pages[0].title, c.title) << element.dump();
    EXPECT_EQ(pages[0].importance, c.importance) << element.dump();
    EXPECT_EQ(pages[0].description, c.description) << element.dump();
  }

  PagePlan expected;
  expected.page_id = made->dominant_unit(MODEL_CATALOG_PATHS);
  expected.title = "Core";
  expected.level = "module";
  expected.importance = "high";
  expected.description = "Core (10 files).";
  expected.topic =
      "Core module responsibilities key classes functions extra.py more.py gen.py app.py auth.py apiary.py cache.py "
      "db.py";
  expected.source_files = MODEL_CATALOG_PATHS;
  EXPECT_EQ(
      made->reconcile_llm_plan(ordered_json::array({{{"title", "Core"}, {"importance", "high"}, {"paths", all}}}), 5),
      std::vector<PagePlan>{expected});
}

TEST_F(ModelGroupingRepo, PageIdsComeFromTheDominantUnitMadeUniqueInPageOrder) {
  commit_and_index(model_catalog_files());
  auto made = generator();
  const ordered_json proposed = {model_test_page("Storage", {"src/core/db.py", "src/core/models.py"}),
                                 model_test_page("Caching", {"src/core/cache.py"}),
                                 model_test_page("Extras", {"additional", "gen.py"})};
  const auto pages = made->reconcile_llm_plan(proposed, 5);
  const std::string core = unit_anchor("src/core");
  EXPECT_EQ(
      model_test_layout(pages),
      (std::vector<std::pair<std::string, std::vector<std::string>>>{
          {std::string(CATCH_ALL_ID) + "-2", {"additional/extra.py", "additional/more.py", "gen.py"}},
          {core, {"src/core/db.py", "src/core/models.py"}},
          {core + "-2", {"src/core/cache.py"}},
          {CATCH_ALL_ID,
           catch_all_plan({"src/api/app.py", "src/api/auth.py", "src/apiary.py", "tools/build.py"}).source_files}}));

  struct DominantCase {
    std::vector<std::string> paths;
    std::string page_id;
  };
  const std::vector<DominantCase> cases = {
      {{}, "module"},
      {{"src/core/db.py", "src/api/app.py", "src/core/cache.py"}, core},
      // Two each: the smaller root wins.
      {{"src/core/db.py", "src/core/models.py", "src/api/app.py", "src/api/auth.py"}, unit_anchor("src/api")},
      {{"gen.py"}, unit_anchor("")},
      {{"nowhere/else.py", "gen.py", "src/core/db.py"}, unit_anchor("")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(made->dominant_unit(c.paths), c.page_id) << testing::PrintToString(c.paths);
  }
}

TEST_F(ModelGroupingRepo, TheSummaryOfTheShopIsTheWorkedExample) {
  commit_and_index(model_shop_files());
  auto made = generator();
  EXPECT_EQ(made->build_structure_summary(),
            "project: shop\n"
            "units: 3, source files: 6\n"
            "\n"
            "src/api/  [3 files]: app.py, auth.py, routes.py\n"
            "src/core/  [2 files]: db.py, models.py\n"
            "./  [1 files]: gen.py\n"
            "\n"
            "subsystem dependencies (a -> b means a depends on b):\n"
            "api -> core\n"
            "top-level subsystems (nothing depends on them \u2014 likely entry/orchestration layers): api\n"
            "\n"
            "entry-point files: src/api/app.py");
}

TEST_F(ModelGroupingRepo, TheSummaryListsTwelveNamesOfAUnitAndCountsTheRestWithoutADependencyBlock) {
  ModelRepoFiles files = {{"src/big/pyproject.toml", "[project]\nname = \"big\"\n"},
                          {"src/even/pyproject.toml", "[project]\nname = \"even\"\n"}};
  std::string big, even;
  for (int i = 1; i <= 13; ++i) {
    const std::string name = (i < 10 ? "b0" : "b") + std::to_string(i);
    files.emplace_back("src/big/" + name + ".py", model_test_module("value_" + name));
    if (i <= 12) big += (i > 1 ? ", " : "") + name + ".py";
  }
  for (int i = 1; i <= 12; ++i) {
    const std::string name = (i < 10 ? "e0" : "e") + std::to_string(i);
    files.emplace_back("src/even/" + name + ".py", model_test_module("value_" + name));
    even += (i > 1 ? ", " : "") + name + ".py";
  }
  commit_and_index(files);
  auto made = generator();
  EXPECT_EQ(made->build_structure_summary(),
            "project: shop\n"
            "units: 2, source files: 25\n"
            "\n"
            "src/big/  [13 files]: " +
                big +
                " (+1 more)\n"
                "src/even/  [12 files]: " +
                even);
}

TEST_F(ModelGroupingRepo, TopLevelSubsystemsAreThoseNothingDependsOnNeverTheUnnamed) {
  commit_and_index({
      {"src/cli/pyproject.toml", "[project]\nname = \"cli\"\n"},
      {"src/cli/shell.py", "from src.api.handler import handle\n\n\ndef shell():\n    return handle()\n"},
      {"src/api/pyproject.toml", "[project]\nname = \"api\"\n"},
      {"src/api/handler.py", "from src.core.store import keep\n\n\ndef handle():\n    return keep()\n"},
      {"src/core/pyproject.toml", "[project]\nname = \"core\"\n"},
      {"src/core/store.py", model_test_module("keep")},
      {"src/misc/pyproject.toml", "[project]\nname = \"misc\"\n"},
      {"src/misc/util.py", model_test_module("util")},
      {"gen.py", model_test_module("generate")},
  });
  auto made = generator();
  const std::string summary = made->build_structure_summary();
  EXPECT_NE(summary.find("\n\nsubsystem dependencies (a -> b means a depends on b):\n"
                         "api -> core\n"
                         "cli -> api\n"
                         "top-level subsystems (nothing depends on them \u2014 likely entry/orchestration layers): "
                         "cli, misc"),
            std::string::npos)
      << summary;
  EXPECT_FALSE(summary.ends_with("\n"));
}

TEST_F(ModelGroupingRepo, ASplitUnitIsOneLineOfAllItsPartsNamesRepeatsIncludedAndEqualGroupsGoByLabel) {
  ModelRepoFiles files = {{"src/big/pyproject.toml", "[project]\nname = \"big\"\n"},
                          {"src/alpha/pyproject.toml", "[project]\nname = \"alpha\"\n"}};
  for (const std::string name : {"a1", "a2", "a3", "util"}) {
    files.emplace_back("src/big/a/" + name + ".py", model_test_module("value_a_" + name));
  }
  for (const std::string name : {"b1", "b2", "b3", "b4", "util"}) {
    files.emplace_back("src/big/b/" + name + ".py", model_test_module("value_b_" + name));
  }
  for (int i = 1; i <= 9; ++i)
    files.emplace_back("src/alpha/x" + std::to_string(i) + ".py", model_test_module("x" + std::to_string(i)));
  commit_and_index(files);
  // Pages of at most four symbols: each unit splits into parts below a parent without files.
  auto made = generator(nullptr, ordered_json{{"max_symbols_per_page", 4}});
  const auto inputs = storage::cluster_inputs(repository_->db(), made->planner_paths());
  const auto clusters =
      cluster_files(inputs.files, inputs.units, inputs.edges, ClusterLimits::from_config(made->wiki_config()));
  std::size_t parts_of_big = 0;
  for (const auto& cluster : clusters) {
    if (cluster.unit == "src/big" && cluster.parent && !cluster.files.empty()) ++parts_of_big;
  }
  ASSERT_GE(parts_of_big, 2u);
  EXPECT_EQ(made->build_structure_summary(),
            "project: shop\n"
            "units: 2, source files: 18\n"
            "\n"
            "src/alpha/  [9 files]: x1.py, x2.py, x3.py, x4.py, x5.py, x6.py, x7.py, x8.py, x9.py\n"
            "src/big/  [9 files]: a1.py, a2.py, a3.py, b1.py, b2.py, b3.py, b4.py, util.py, util.py");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
