#include "vantel_zorvane/wiki/author/chat_text_model.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace vantel_zorvane::wiki {
namespace {

using http::Json;

const std::string CHAT_TEXT_KEY = "sk-wiki-chat-51d2";

class ChatTextModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(llm::API_KEY_VARIABLE, CHAT_TEXT_KEY.c_str(), 1); }
  void TearDown() override { ::unsetenv(llm::API_KEY_VARIABLE); }

  Json generation() const {
    return {{"base_url", server_.url("/v1")}, {"chat_model", "wiki-model"}, {"max_output_tokens", 800},
            {"call_timeout_s", 60}, {"max_retries", 0}};
  }

  test_support::TestHttpServer server_;
};

TEST_F(ChatTextModelTest, AReplyCutAtItsTokenLimitIsMarkedCut) {
  const auto reply = [](const std::string& content, const std::string& finish_reason) {
    return Json{{"status", 200},
                {"body",
                 {{"model", "wiki-model-7"},
                  {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                            {"finish_reason", finish_reason}}})},
                  {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 800}}}}}};
  };
  server_.plan(Json::array({reply("{\"pages\": [", "length"), reply("{\"pages\": []}", "stop")}));
  const std::shared_ptr<TextModel> model = text_model_from_settings(generation());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->is_configured());
  const std::vector<ChatMessage> messages = {{"system", "Plan the wiki."}, {"user", "Files: cart.py"}};
  EXPECT_EQ(model->chat(messages, 800, true), (ChatReply{"{\"pages\": [", 12, 800, "wiki-model-7", true}));
  EXPECT_EQ(model->chat(messages, 800, true), (ChatReply{"{\"pages\": []}", 12, 800, "wiki-model-7", false}));
  const Json requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"]["messages"],
            Json::array({{{"role", "system"}, {"content", "Plan the wiki."}},
                         {{"role", "user"}, {"content", "Files: cart.py"}}}));
  EXPECT_EQ(requests[0]["body"]["response_format"], (Json{{"type", "json_object"}}));
}

TEST_F(ChatTextModelTest, AStoppedClientEndsCallsWithTheTextModelsStop) {
  auto client = std::make_shared<llm::ChatClient>(llm::chat_settings_of(generation()));
  ChatTextModel model(client);
  model.stop();
  EXPECT_THROW(model.chat({{"user", "Hello"}}, 10, false), TextModelStopped);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ChatTextModelTest, TheSettingsGiveAModelOnlyWhenConfigured) {
  struct FactoryCase {
    std::string name;
    Json changes;
    bool key;
    bool made;
  };
  const std::vector<FactoryCase> cases = {
      {"loopback with a key", Json::object(), true, true},
      {"loopback without a key", Json::object(), false, true},
      {"no address", {{"base_url", ""}}, true, false},
      {"no chat model", {{"chat_model", ""}}, true, false},
      {"plain http to a remote host", {{"base_url", "http://models.example.com/v1"}}, true, false},
      {"https without a key", {{"base_url", "https://models.example.com/v1"}}, false, false},
      {"https with a key", {{"base_url", "https://models.example.com/v1"}}, true, true},
  };
  for (const FactoryCase& c : cases) {
    if (c.key) {
      ::setenv(llm::API_KEY_VARIABLE, CHAT_TEXT_KEY.c_str(), 1);
    } else {
      ::unsetenv(llm::API_KEY_VARIABLE);
    }
    Json settings = generation();
    settings.update(c.changes);
    EXPECT_EQ(text_model_from_settings(settings) != nullptr, c.made) << c.name;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
