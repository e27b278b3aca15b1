// The wiki tool's status and ask as the worker's tool lane calls them, over a real index: what
// the wiki does without names only what is really missing (never a build that is served, never
// the language model while a text model is configured through the tests' HTTP server, and for
// the decision model the one setting it lacks); the pages not stored yet come with the call
// that writes them and are none after one structural build; an ask without a mode answers as
// well as the service can, without a warning; and the calls of one index generation, each
// making its own generator, list the API endpoints once.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/wiki/author/chat_text_model.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

class WikiStatus : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"README.md", "# Shop\n\nThe cart lives in shop/cart.py.\n"},
                      {"shop/cart.py", "from shop.prices import price\n\n\ndef total(items):\n"
                                       "    return sum(price(i) for i in items)\n"},
                      {"shop/prices.py", "def price(item):\n    return 1\n"},
                      {"api.py", "from flask import Flask\nfrom shop.cart import total\n\napp = Flask(__name__)\n\n\n"
                                 "@app.route('/total')\ndef get_total():\n    return str(total([1]))\n"}});
    settings_ = config::default_config().values.at("wiki");
  }

  // The wiki tool's answer to `arguments`, with the context entries the worker gives and `extra`.
  Json call(Json arguments, std::vector<tools::ContextEntry> extra = {}) {
    const std::string action = arguments.value("action", "status");
    Json taken = tools::bind_arguments("wiki", arguments);
    taken.erase("action");
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"repo_root", root_},
                                                {"action", action},
                                                {"wiki_config", settings_}};
    for (tools::ContextEntry& entry : extra) context.push_back(std::move(entry));
    return handle_wiki(tools::handler_kwargs(wiki_handler_signature(), taken, std::move(context)));
  }

  // A text model on the tests' HTTP server, set up as the worker sets it up.
  std::any text_model() {
    const Json generation = {{"base_url", server_.url("")}, {"chat_model", "endpoint-model-1"},
                             {"max_output_tokens", 4000}, {"call_timeout_s", 60}, {"max_retries", 1}};
    std::shared_ptr<wiki::TextModel> model = wiki::text_model_from_settings(generation);
    EXPECT_TRUE(model && model->is_configured());
    return model;
  }

  test_support::TestHttpServer server_;
  config::Value settings_;
};

bool status_lacks_holds(const Json& lacks, std::string_view line) {
  for (const Json& entry : lacks) {
    if (entry.get<std::string>() == line) return true;
  }
  return false;
}

TEST_F(WikiStatus, LacksNamesOnlyWhatIsMissingAndNeverTheBuild) {
  struct Case {
    std::string name;
    bool model;
  };
  for (const Case& c : {Case{"with a text model", true}, Case{"without one", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<tools::ContextEntry> extra;
    if (c.model) extra.push_back({"llm_client", text_model()});
    const Json status = call({{"action", "status"}}, std::move(extra));
    ASSERT_TRUE(status["lacks"].is_array()) << status;
    EXPECT_EQ(status_lacks_holds(status["lacks"], WIKI_LACKS_MODEL), !c.model) << status["lacks"];
    EXPECT_EQ(status_lacks_holds(status["lacks"], WIKI_LACKS_ASK), !c.model) << status["lacks"];
    for (const Json& line : status["lacks"]) {
      EXPECT_EQ(line.get<std::string>().find("not served"), std::string::npos) << line;
      EXPECT_EQ(line.get<std::string>().find("background build"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(server_.requests().empty()) << "a status asks no model";
}

TEST_F(WikiStatus, TheDecisionModelsLineNamesTheSettingItLacks) {
  decision::DecisionConfig ready;
  ready.enabled = true;
  ready.endpoint_url = server_.url("/decide");
  ready.model = "decider";
  ready.api_key = "sk-test";
  struct Case {
    std::string name;
    void (*unset)(decision::DecisionConfig&);
    std::string missing;
  };
  const std::vector<Case> cases = {
      {"switched off", [](decision::DecisionConfig& c) { c.enabled = false; }, "decision_model.enabled is off"},
      {"no endpoint", [](decision::DecisionConfig& c) { c.endpoint_url.clear(); },
       "decision_model.endpoint_url is not set"},
      {"no model", [](decision::DecisionConfig& c) { c.model.clear(); }, "decision_model.model is not set"},
      {"no key", [](decision::DecisionConfig& c) { c.api_key.reset(); },
       std::string("the ") + decision::API_KEY_VARIABLE + " environment variable is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    decision::DecisionConfig config = ready;
    c.unset(config);
    auto client = std::make_shared<decision::DecisionClient>(config);
    const Json status = call({{"action", "status"}}, {{"decision_client", client}});
    const std::string line = std::string(WIKI_LACKS_CITATION_CHECK) + "the decision model is off: " + c.missing;
    EXPECT_TRUE(status_lacks_holds(status["lacks"], line)) << status["lacks"];
  }
}

TEST_F(WikiStatus, ThePagesNotStoredComeWithTheCallThatWritesThemAndOneBuildLeavesNone) {
  const Json before = call({{"action", "status"}});
  ASSERT_GT(before["planned_pages"].get<std::size_t>(), 0u) << before;
  EXPECT_EQ(before["missing_pages"].size(), before["planned_pages"].get<std::size_t>()) << before;
  EXPECT_TRUE(before.value("next_step", "").starts_with("wiki(action=\"generate\") writes the ")) << before;

  wiki::GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.branch = "main";
  options.wiki_config = settings_;
  options.wiki_config["max_pages_per_build"] = 1;  // bounds a model's pages, not these
  wiki::WikiGenerator builder(std::move(options));
  const wiki::WikiGenerator::BuildReport report = builder.build_wiki({});
  EXPECT_TRUE(report.remaining.empty());
  EXPECT_TRUE(report.next_step.empty()) << report.next_step;

  const Json after = call({{"action", "status"}});
  EXPECT_EQ(after["stored_pages"], after["planned_pages"]) << after;
  EXPECT_TRUE(after["missing_pages"].empty()) << after["missing_pages"];
  EXPECT_FALSE(after.contains("next_step")) << after;
}

// An ask of a branch with no wiki built says so and how to build one, not that nothing matched.
TEST_F(WikiStatus, AnAskWithNoWikiBuiltSaysSoAndHowToBuildIt) {
  const Json answer = call({{"action", "ask"}, {"query", "how is the total summed?"}});
  const std::string note = answer.value("note", "");
  EXPECT_NE(note.find("has no wiki built yet"), std::string::npos) << answer;
  EXPECT_NE(note.find("'generate'"), std::string::npos) << answer;
  EXPECT_EQ(note.find("matched the question"), std::string::npos) << answer;
}

TEST_F(WikiStatus, AnAskWithoutAModeAnswersAsItCanWithoutAWarning) {
  const Json plain = call({{"action", "ask"}, {"query", "how is the total summed?"}});
  EXPECT_EQ(plain["mode"], "rag") << plain;
  EXPECT_EQ(plain.value("note", "").find("needs a language model"), std::string::npos) << plain;
  // A mode asked for that needs a model the service lacks still says so.
  const Json asked = call({{"action", "ask"}, {"query", "how is the total summed?"}, {"mode", "answer"}});
  EXPECT_EQ(asked["mode"], "rag") << asked;
  EXPECT_NE(asked.value("note", "").find("mode 'answer' needs a language model"), std::string::npos) << asked;
}

TEST_F(WikiStatus, TheCallsOfOneIndexGenerationListTheEndpointsOnce) {
  const std::uint64_t before = structure::endpoint_listings();
  const Json status = call({{"action", "status"}});
  ASSERT_FALSE(status.contains("error")) << status;
  call({{"action", "status"}});
  const Json plan = call({{"action", "plan"}});
  std::string page_id;
  for (const Json& page : plan.value("pages", Json::array())) {
    if (page_id.empty() && page.value("level", "") == "module") page_id = page["page_id"].get<std::string>();
  }
  ASSERT_FALSE(page_id.empty()) << plan;
  const Json context = call({{"action", "page_context"}, {"page_id", page_id}});
  ASSERT_FALSE(context.contains("error")) << context;
  EXPECT_EQ(structure::endpoint_listings() - before, 1u);
  // Each call planned what the first found: one plan, the same every time.
  EXPECT_EQ(call({{"action", "status"}})["pages"], status["pages"]);

  // A change of the index lists them again, once.
  write("shop/prices.py", "def price(item):\n    return 2\n");
  pass();
  call({{"action", "status"}});
  call({{"action", "plan"}});
  EXPECT_EQ(structure::endpoint_listings() - before, 2u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
