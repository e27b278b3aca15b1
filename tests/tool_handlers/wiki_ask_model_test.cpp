// The wiki tool's ask with a language model in the call's "llm_client", over a real index
// whose pages are stored with their chunks: mode "answer" written from the sections and the
// code, with one round of the files the model asks for; mode "deep" researched in steps; a
// requested save filed as a research note; and without a model the answer of mode "rag",
// unchanged.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_model_answer.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_research_note.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

// Fixture for the ask tests: an index of two small Python files and one stored wiki page, "cart",
// with its chunks. Most tests go through ask(), which drives handle_wiki as a whole; the last two
// call research_note_fields and model_answer directly on the same index.
class WikiAskModel : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as the steps below use root_, repository_ and
    // commit_and_index from it.
    IndexerFixture::SetUp();
    commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"},
                      {"shop/prices.py", "def price(item):\n    return 1\n"}});
    wiki_dir_ = root_ / "wiki-out";
    settings_ = config::default_config().values.at("wiki");
    const Json cited = Json::array({{{"path", "shop/cart.py"}, {"line_start", 1}, {"line_end", 2}}});
    storage::WikiPageFields fields;
    fields.rel_path = "pages/cart.md";
    fields.citations = cited;
    const std::string text = "## Totals\n\nThe total function sums the cart items [shop/cart.py:L1-L2].\n";
    // The page goes in before its chunks, because store_chunks files them under the key this call
    // returns.
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", "cart", "Cart", fields);
    wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, cited, {}, {}, 300, 50), "");
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                           std::make_shared<embedding::TFIDFEmbeddingBackend>());
  }

  // The ask as the tool lane calls it, `client` under "llm_client" (an empty value: none).
  Json ask(Json asked, std::any client, bool with_engine = false) {
    // The action is needed while the arguments are bound, then taken out again and handed over in
    // the context instead, next to the repository and the settings.
    asked["action"] = "ask";
    Json taken = tools::bind_arguments("wiki", asked);
    taken.erase("action");
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"repo_root", root_},
                                                {"action", std::string("ask")},
                                                {"wiki_config", settings_},
                                                {"wiki_dir", wiki_dir_},
                                                {"llm_client", std::move(client)}};
    // The engine is left out of the context unless a test asks for it, which is how the tests
    // reach the save that is skipped for lack of set-up.
    if (with_engine) context.push_back({"embedding_engine", engine_});
    return handle_wiki(tools::handler_kwargs(wiki_handler_signature(), taken, std::move(context)));
  }

  static std::any client(const std::shared_ptr<test_support::ScriptedTextModel>& model) {
    // The pointer is converted to the TextModel base before it goes into the std::any, since
    // any_cast matches the exact stored type: a shared_ptr to ScriptedTextModel would not be found
    // by code that casts to a shared_ptr to TextModel.
    return std::shared_ptr<wiki::TextModel>(model);
  }

  fs::path wiki_dir_;
  config::Value settings_;
  std::shared_ptr<embedding::EmbeddingEngine> engine_;
};

TEST_F(WikiAskModel, WithoutAModelEveryModeAnswersAsRagAsBefore) {
  // Built with false, this model stands for one that is present but not set up. The whole answer
  // it yields is compared with the answer given for an empty client.
  const std::shared_ptr<test_support::ScriptedTextModel> unset =
      std::make_shared<test_support::ScriptedTextModel>(false);
  for (const char* mode : {"answer", "deep"}) {
    const Json asked = {{"query", "how does total sum the items?"}, {"mode", mode}, {"save", true}};
    const Json none = ask(asked, std::any());
    EXPECT_EQ(none["mode"], "rag") << none;
    EXPECT_NE(none["note"].get<std::string>().find("mode '" + std::string(mode) + "' needs a language model"),
              std::string::npos)
        << none;
    EXPECT_EQ(none["save_note"],
              "no research note was filed: a note files a deep answer, which needs a language model");
    // With no model the "saved" key is absent altogether, whereas a deep answer that was written
    // but could not be filed carries "saved" as false.
    EXPECT_FALSE(none.contains("saved"));
    // A model that is not set up counts as none.
    EXPECT_EQ(ask(asked, client(unset)), none);
  }
  EXPECT_TRUE(unset->calls().empty());
  // Mode "rag" never asks the model it was given.
  const auto model = std::make_shared<test_support::ScriptedTextModel>();
  EXPECT_EQ(ask({{"query", "total"}, {"mode", "rag"}}, client(model))["mode"], "rag");
  EXPECT_TRUE(model->calls().empty());
}

TEST_F(WikiAskModel, TheModelAnswersFromTheSectionsAndTheCodeAndReadsTheFilesItAsksFor) {
  const auto model = std::make_shared<test_support::ScriptedTextModel>();
  // The first scripted reply asks for files instead of answering. "cart.py" resolves to the
  // indexed shop/cart.py by its last path segment, "missing.py" to nothing, and one resolved file
  // is enough for a useful second round.
  model->reply(wiki::ChatReply{"```json\n{\"need_files\": [\"cart.py\", \"missing.py\"]}\n```", 100, 10, "m1"});
  model->reply(wiki::ChatReply{"The total function sums the items [shop/cart.py:L1-L2].", 200, 20, "m1"});
  const Json answer = ask({{"query", "how does total sum the items?"}, {"mode", "answer"}}, client(model));
  ASSERT_EQ(model->calls().size(), 2u) << answer;
  EXPECT_EQ(answer["mode"], "answer");
  EXPECT_EQ(answer["answer"], "The total function sums the items [shop/cart.py:L1-L2].");
  EXPECT_EQ(answer["model"], "m1");
  // Tokens are summed over both calls: 100 + 200 for the prompts, 10 + 20 for the completions.
  EXPECT_EQ(answer["tokens"], (Json{{"prompt", 300}, {"completion", 30}}));
  EXPECT_EQ(answer["sections"][0]["page_id"], "cart");
  // The last message of a call is the one holding the material: here the section's text and the
  // heading of the cited declaration, in the second call the text of the requested file.
  const std::string first = model->calls()[0].messages.back().content;
  EXPECT_NE(first.find("The total function sums the cart items"), std::string::npos) << first;
  EXPECT_NE(first.find("### shop.cart.total (function)"), std::string::npos) << first;
  const std::string second = model->calls()[1].messages.back().content;
  EXPECT_NE(second.find("return sum(items)"), std::string::npos) << second;
  // The whole file shown is cited as such.
  bool whole_file = false;
  for (const Json& citation : answer["citations"]) {
    whole_file = whole_file || citation == Json{{"path", "shop/cart.py"}, {"line_start", 0}, {"line_end", 0}};
  }
  EXPECT_TRUE(whole_file) << answer["citations"];
  EXPECT_FALSE(answer.contains("save_note"));
}

TEST_F(WikiAskModel, ASavedDeepAnswerIsFiledAsANoteAndSaysSo) {
  const auto model = std::make_shared<test_support::ScriptedTextModel>();
  // A deep ask takes one reply per research step and then one for the final answer. "NEXT_QUERY:
  // DONE" ends the steps after the first, so two replies are enough, and the text of the step is
  // not what comes back as the answer.
  model->reply("The cart sums its items.\nNEXT_QUERY: DONE");
  model->reply(wiki::ChatReply{"The total sums the items [shop/cart.py:L1-L2].", 0, 0, "deep-model"});
  const Json deep = ask({{"query", "how does total sum the items?"}, {"mode", "deep"}, {"save", true}},
                        client(model), true);
  ASSERT_EQ(model->calls().size(), 2u) << deep;
  EXPECT_EQ(deep["mode"], "deep");
  EXPECT_EQ(deep["answer"], "The total sums the items [shop/cart.py:L1-L2].");
  // Stops the test if nothing was filed, because the lines below read saved_page.
  ASSERT_EQ(deep["saved"], true) << deep;
  EXPECT_FALSE(deep.contains("save_note"));
  const std::string page_id = deep["saved_page"]["page_id"].get<std::string>();
  EXPECT_TRUE(repository_->wiki.get_wiki_page("main", page_id).has_value());
  EXPECT_NE(test_support::read_text(wiki_dir_ / deep["saved_page"]["rel_path"].get<std::string>())
                .find("The total sums the items"),
            std::string::npos);

  // Asked of a branch without a wiki, the note goes to the branch that answered, in its own
  // wiki directory.
  test_support::git(root_, {"branch", "feature"});
  storage::WikiState built;
  // Only main gets a wiki state; feature exists in git but has none, so the ask below falls back
  // to main.
  built.branch = "main";
  repository_->wiki.upsert_wiki_state(built);
  // The same model serves on: its first two replies are used up, so these two go to the next ask.
  model->reply("NEXT_QUERY: DONE");
  model->reply("Totals are sums of the items.");
  const Json elsewhere = ask({{"query", "how does total sum the items?"}, {"mode", "deep"}, {"save", true},
                              {"branch", "feature"}},
                             client(model), true);
  ASSERT_EQ(elsewhere["saved"], true) << elsewhere;
  EXPECT_NE(elsewhere["note"].get<std::string>().find("answered from the wiki of branch main"), std::string::npos);
  const std::string other = elsewhere["saved_page"]["page_id"].get<std::string>();
  EXPECT_TRUE(repository_->wiki.get_wiki_page("main", other).has_value());
  EXPECT_FALSE(repository_->wiki.get_wiki_page("feature", other).has_value());
  // The file is looked for under the directory derived from the root and main, not under
  // wiki_dir_, although ask() passes wiki_dir_ in the context here too.
  const fs::path filed = utils::wiki_directory(root_, "main") / elsewhere["saved_page"]["rel_path"].get<std::string>();
  EXPECT_TRUE(fs::exists(filed)) << filed;

  // Without the embedding engine the save is skipped and says why; the answer goes all the same.
  model->reply("NEXT_QUERY: DONE");
  model->reply("The total sums the items.");
  const Json skipped =
      ask({{"query", "how does total sum the items?"}, {"mode", "deep"}, {"save", true}}, client(model));
  EXPECT_EQ(skipped["saved"], false);
  EXPECT_EQ(skipped["save_note"], SAVE_SKIPPED_SETUP);
  EXPECT_EQ(skipped["answer"], "The total sums the items.");
}

TEST_F(WikiAskModel, ASaveIsFiledSkippedOrFailedAndTheAnswerStays) {
  const auto generator = [this](const fs::path& dir) -> NoteGeneratorFactory {
    // The directory is captured by value because the factory outlives this call, and one case
    // passes a temporary path. Each call of the factory builds a new generator.
    return [this, dir] {
      wiki::GeneratorOptions options;
      options.repository = repository_.get();
      options.repo_root = root_;
      options.branch = "main";
      options.wiki_config = settings_;
      options.wiki_dir = dir;
      return std::make_unique<wiki::WikiGenerator>(std::move(options));
    };
  };
  // A plain file takes the place of the directory, so writing a note below it has to fail.
  write("not-a-folder", "a file where the wiki directory should be\n");
  // The return type is spelled out because a body that only throws would deduce void, which does
  // not fit the factory type. The 500 characters are there to exceed the limit on a save note.
  const NoteGeneratorFactory refusing = []() -> std::unique_ptr<wiki::WikiGenerator> {
    throw std::invalid_argument(std::string(500, 'x'));
  };
  const Json answer = {{"answer", "  The total sums the items [shop/cart.py:L1-L2].\n"},
                       {"citations", Json::array({{{"path", "shop/cart.py"}, {"line_start", 1}, {"line_end", 2}}})},
                       {"model", "m"}};
  struct Case {
    const char* name;
    Json result;
    bool engine;
    NoteGeneratorFactory factory;
    std::string note;  // "": filed; else the save note's start
    // Only a failed save logs a warning; a skipped or a filed one logs none.
    std::size_t warnings;
  };
  const std::vector<Case> cases = {
      {"no engine", answer, false, generator(wiki_dir_), std::string(SAVE_SKIPPED_SETUP), 0},
      {"no generator", answer, true, nullptr, std::string(SAVE_SKIPPED_SETUP), 0},
      {"blank answer", Json{{"answer", " \n "}}, true, generator(wiki_dir_), std::string(SAVE_SKIPPED_EMPTY), 0},
      {"no answer", Json::object(), true, generator(wiki_dir_), std::string(SAVE_SKIPPED_EMPTY), 0},
      {"the generator fails", answer, true, refusing, "save failed: " + std::string(SAVE_NOTE_CHARS, 'x'), 1},
      {"the file cannot be written", answer, true, generator(root_ / "not-a-folder"), "save failed: ", 1},
      {"filed", answer, true, generator(wiki_dir_), "", 0},
      {"filed without citations or model", Json{{"answer", "The prices are units."}}, true, generator(wiki_dir_), "",
       0},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the count covers that case alone.
    test_support::CapturedLog log("vantel_zorvane.tool_handlers.wiki_ask", logging::LogLevel::warning);
    const Json fields =
        research_note_fields(c.result, "how are items summed?", c.engine ? engine_.get() : nullptr, c.factory);
    EXPECT_EQ(log.records().size(), c.warnings) << c.name;
    if (!c.note.empty()) {
      EXPECT_EQ(fields["saved"], false) << c.name;
      const std::string note = fields.value("save_note", "");
      EXPECT_TRUE(note.starts_with(c.note)) << c.name << ": " << note;
      // Together with the prefix check above, this limit fixes the failing generator's note
      // exactly: the 13 characters of "save failed: " and then SAVE_NOTE_CHARS of the exception's
      // text, the rest cut off.
      EXPECT_LE(note.size(), std::string("save failed: ").size() + SAVE_NOTE_CHARS) << c.name;
      EXPECT_FALSE(fields.contains("saved_page")) << c.name;
      continue;
    }
    ASSERT_EQ(fields["saved"], true) << c.name << fields;
    EXPECT_FALSE(fields.contains("save_note"));
    const std::string text = test_support::read_text(wiki_dir_ / fields["saved_page"]["rel_path"].get<std::string>());
    // The note holds the answer without its outer blanks, so the expected text is stripped before
    // the search; the first answer has both leading spaces and a final newline.
    EXPECT_NE(text.find(utils::strip(c.result["answer"].get<std::string>())), std::string::npos) << c.name << text;
  }
  test_support::CapturedLog log("vantel_zorvane.tool_handlers.wiki_ask", logging::LogLevel::warning);
  research_note_fields(answer, "q", engine_.get(), refusing);
  ASSERT_EQ(log.records().size(), 1u);
  // The log names the exception's type but leaves out its text, which goes only into the save
  // note.
  EXPECT_EQ(log.records()[0].message, "wiki ask: saving the research note failed (std::invalid_argument)");
}

TEST_F(WikiAskModel, TheModelIsShownFilesOnceAndOnlyIndexedOnes) {
  test_support::ScriptedTextModel model;
  model.reply("{\"need_files\": [\"nothing.py\"]}");
  // This file is indexed and would resolve, but the one round was spent on "nothing.py". The
  // second reply is therefore taken as the answer word for word, and no third call is made.
  model.reply("{\"need_files\": [\"cart.py\"]}");
  ModelAnswerInput input;
  input.query = "how does total sum the items?";
  input.repo_root = root_;
  const ModelAnswer answer = model_answer(*repository_, model, input);
  ASSERT_EQ(model.calls().size(), 2u);
  EXPECT_NE(model.calls()[1].messages.back().content.find("(none of them is an indexed file)"), std::string::npos);
  EXPECT_EQ(answer.answer, "{\"need_files\": [\"cart.py\"]}");
  // A start line above 0 rules out a whole-file citation, as no file was shown.
  for (const Json& citation : answer.citations) EXPECT_GT(citation["line_start"].get<std::int64_t>(), 0) << citation;
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
