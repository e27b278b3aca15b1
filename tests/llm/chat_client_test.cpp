/*
 * Exercises a chat client against a local HTTP server whose replies are planned ahead, checking
 * what is sent, what comes back and what is counted. A test usually plans replies, builds the
 * client from the fixture's settings and seams, calls chat and then reads the server's recorded
 * requests. Seams stand in for back-off waits, the clock, the transport and the stop check, so
 * pauses and retries are tested without real sleeping; only the hung-endpoint test spends real
 * time. The fixture sets the API key in the environment and captures log records, and its teardown
 * searches them for the key after each test.
 */
#include "vantel_zorvane/llm/chat_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::llm {
namespace {

using http::Json;

// Tests search errors, logs, headers and bodies for this exact text, so it must be distinctive
// enough not to turn up by chance.
const std::string KEY = "sk-chat-test-7f3a9c";

// The token figures are fixed at 31 and 7 because the tests assert them and multiples of them. The
// model name differs from the configured one so that a test can tell which of the two an answer
// reports.
Json reply_body(const std::string& content, const std::string& finish_reason = "stop") {
  return {{"id", "c1"},
          {"model", "served-model-2"},
          {"choices", Json::array({{{"index", 0},
                                    {"message", {{"role", "assistant"}, {"content", content}}},
                                    {"finish_reason", finish_reason}}})},
          {"usage", {{"prompt_tokens", 31}, {"completion_tokens", 7}, {"total_tokens", 38}}}};
}

// Clients hold lambdas that point into this fixture, so a client must be a local of its test and
// end before the fixture does.
class ChatClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(API_KEY_VARIABLE, KEY.c_str(), 1);
    // The lock is needed because some tests call the client from several threads, and a record may
    // arrive from any of them.
    logging::set_log_sink([this](const logging::LogRecord& record) {
      std::lock_guard lock(log_mutex_);
      logged_.push_back(record);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before the fixture is destroyed; a later
    // log record would otherwise reach dead members.
    logging::set_log_sink({});
    ::unsetenv(API_KEY_VARIABLE);
    // This runs after every test of the fixture, so a key leaking into a log message fails
    // whichever test caused it.
    for (const logging::LogRecord& record : logs()) {
      EXPECT_EQ(record.message.find(KEY), std::string::npos) << record.message;
    }
  }

  // Returns a copy made under the lock, so callers can loop over it while other threads still log.
  std::vector<logging::LogRecord> logs() {
    std::lock_guard lock(log_mutex_);
    return logged_;
  }
  std::size_t warnings() {
    std::size_t count = 0;
    for (const logging::LogRecord& record : logs()) count += record.level == logging::LogLevel::warning ? 1 : 0;
    return count;
  }

  // The base address ends in a slash on purpose: the request path is expected to be
  // /v1/chat/completions, with no doubled slash. The limit of 500 output tokens is the bound that
  // the request body test relies on.
  ChatSettings settings(int max_retries = 3) const {
    ChatSettings made;
    made.base_url = server_.url("/v1/");
    made.chat_model = "chat-model-1";
    made.max_output_tokens = 500;
    made.call_timeout_s = 60;
    made.max_retries = max_retries;
    return made;
  }
  // A client whose back-offs are only recorded.
  ChatSeams seams() {
    ChatSeams made;
    // Returns at once, so a retry costs no time and the tests compare the recorded seconds
    // instead.
    made.wait = [this](double seconds, const http::StopPredicate&) { waits_.push_back(seconds); };
    return made;
  }

  const std::vector<ChatTurn> turns_ = {{"system", "You write wiki pages."}, {"user", "Describe cart.py."}};
  test_support::TestHttpServer server_;
  // Holds back-offs in the order they were asked for, across all clients of one test. No lock
  // guards it, and the test with many callers plans only 200 replies.
  std::vector<double> waits_;
  std::mutex log_mutex_;
  std::vector<logging::LogRecord> logged_;
};

TEST_F(ChatClientTest, AGoodReplyGivesItsFirstChoiceAndTheRequestCarriesTheKeyOnlyInItsHeader) {
  server_.plan(Json::array({{{"status", 200}, {"body", reply_body("Cart sums items.")}}}));
  ChatClient client(settings(), seams());
  const ChatAnswer answer = client.chat(turns_, 100, false);
  // The model is the one named in the reply, not the configured chat-model-1.
  EXPECT_EQ(answer, (ChatAnswer{"Cart sums items.", "stop", 31, 7, "served-model-2"}));
  // The order is answered calls, failed calls, prompt tokens, completion tokens.
  EXPECT_EQ(client.counts(), (ChatCounts{1, 0, 31, 7}));

  const Json requests = server_.requests();
  // Stops the test here if nothing arrived, since indexing a missing element of a const JSON array
  // is undefined.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/chat/completions");
  // The whole body is compared, so an extra field, such as response_format when JSON was not asked
  // for, would fail the test.
  const Json expected = {{"model", "chat-model-1"},
                         {"messages", Json::array({{{"role", "system"}, {"content", "You write wiki pages."}},
                                                   {{"role", "user"}, {"content", "Describe cart.py."}}})},
                         {"max_tokens", 100}};
  EXPECT_EQ(requests[0]["body"], expected);
  const Json& headers = requests[0]["headers"];
  EXPECT_EQ(headers["Authorization"], "Bearer " + KEY);
  EXPECT_EQ(headers["Content-Type"], "application/json");
  // The key is removed from a copy of the headers so that the search covers all the rest, names as
  // well as values.
  Json others = headers;
  others.erase("Authorization");
  EXPECT_EQ(others.dump().find(KEY), std::string::npos);
  EXPECT_EQ(requests[0]["body"].dump().find(KEY), std::string::npos);
}

TEST_F(ChatClientTest, TheRequestBodyAsksForJsonAndBoundsTheTokens) {
  struct BodyCase {
    std::int64_t max_tokens;
    bool json;
    Json expected_max_tokens;
    std::string finish_reason;
  };
  // With the configured limit of 500, a request for 100 is sent as 100, while 0 and 99999 both
  // become 500. The last case also shows that a reply cut off with finish reason "length" is
  // returned as an answer and not thrown as an error.
  const std::vector<BodyCase> cases = {
      {100, true, 100, "stop"},
      {0, false, 500, "stop"},
      {99999, false, 500, "length"},
  };
  ChatClient client(settings(), seams());
  for (const BodyCase& c : cases) {
    server_.plan(Json::array({{{"status", 200}, {"body", reply_body("{}", c.finish_reason)}}}));
    EXPECT_EQ(client.chat(turns_, c.max_tokens, c.json).finish_reason, c.finish_reason) << c.max_tokens;
  }
  const Json requests = server_.requests();
  // The calls run one after another, so request i belongs to case i.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& body = requests[i]["body"];
    EXPECT_EQ(body["max_tokens"], cases[i].expected_max_tokens) << i;
    if (cases[i].json) {
      EXPECT_EQ(body["response_format"], (Json{{"type", "json_object"}}));
      // The four fields are model, messages, max_tokens and response_format.
      EXPECT_EQ(body.size(), 4u);
    } else {
      EXPECT_FALSE(body.contains("response_format")) << i;
    }
  }
}

TEST_F(ChatClientTest, A429IsTriedAgainAfterABackOff) {
  server_.plan(Json::array({{{"status", 429}, {"body", {{"error", "slow down"}}}},
                            {{"status", 200}, {"body", reply_body("Second time.")}}}));
  ChatClient client(settings(), seams());
  EXPECT_EQ(client.chat(turns_, 50, false).content, "Second time.");
  EXPECT_EQ(server_.requests().size(), 2u);
  // The first back-off is one second; the recorded list also proves that there was only one.
  EXPECT_EQ(waits_, (std::vector<double>{1.0}));
}

TEST_F(ChatClientTest, FailedRepliesNameTheirProblemWithoutTheKey) {
  // The field requests is how many the server should receive for that case alone, which shows
  // whether the failure was retried.
  struct FailureCase {
    std::string name;
    Json replies;
    int max_retries;
    std::string error;
    std::size_t requests;
  };
  const Json server_error = {{"status", 500}, {"body", {{"error", "boom"}}}};
  // Two retries mean three attempts, so the first case sends three requests. The others allow
  // three retries but expect a single request, because a reply with status 200 and an unusable
  // body is not tried again. The oversized body is one byte over the limit, 4194304 + 1. In the
  // HTML case the line break of the page appears as a space in the error text.
  const std::vector<FailureCase> cases = {
      {"exhausted retries", Json::array({server_error, server_error, server_error}), 2,
       "chat call failed after 3 attempt(s): HTTP 500", 3},
      {"not JSON", Json::array({{{"status", 200}, {"raw", "not json {"}}}), 3,
       "chat call answered HTTP 200 with a body that is not JSON", 1},
      {"no choices", Json::array({{{"status", 200}, {"body", {{"choices", Json::array()}}}}}), 3,
       "chat call answered without choices", 1},
      {"no content",
       Json::array({{{"status", 200},
                     {"body", {{"choices", Json::array({{{"message", {{"role", "assistant"}}}}})}}}}}),
       3, "chat call answered a message without text content", 1},
      {"oversized", Json::array({{{"status", 200}, {"raw", std::string(MAX_CHAT_REPLY_BYTES + 1, 'x')}}}), 3,
       "chat call: answered a body of 4194305 bytes, over the limit of 4194304 bytes", 1},
      {"an HTML page with 200",
       Json::array({{{"status", 200},
                     {"raw", "<!DOCTYPE html>\n<html><body>Sign in to continue</body></html>"},
                     {"content_type", "text/html; charset=utf-8"}}}),
       3,
       "chat call: answered an HTML page in place of JSON (HTTP 200) that begins \"<!DOCTYPE html> <html><body>Sign in "
       "to continue</body></html>\"",
       1},
  };
  // The server keeps its requests across cases, so each case counts only those added since the
  // last one.
  std::size_t seen = 0;
  for (const FailureCase& c : cases) {
    server_.plan(c.replies);
    // A new client for each case starts its counts at zero.
    ChatClient client(settings(c.max_retries), seams());
    try {
      client.chat(turns_, 50, false);
      ADD_FAILURE() << c.name << " gave an answer";
    } catch (const ChatError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text, c.error) << c.name;
      EXPECT_EQ(text.find(KEY), std::string::npos) << c.name;
    }
    // A call that used up its retries counts as one failure, not one per attempt.
    EXPECT_EQ(client.counts(), (ChatCounts{0, 1, 0, 0})) << c.name;
    const std::size_t now = server_.requests().size();
    EXPECT_EQ(now - seen, c.requests) << c.name;
    seen = now;
  }
  // Only the exhausted-retries case waited: 1 s before the second attempt and 2 s before the
  // third, with no wait after the last.
  EXPECT_EQ(waits_, (std::vector<double>{1.0, 2.0}));
}

TEST_F(ChatClientTest, ATransportFailureNamingTheKeyIsScrubbed) {
  ChatSeams made = seams();
  // Replaces the network, so the planned server takes no part and the error text is under the
  // test's control.
  made.transport = [](const http::HttpRequest& request, const http::StopPredicate&) -> http::HttpReply {
    for (const auto& [name, value] : request.headers) {
      // The value is "Bearer " followed by the key, which puts the key into the exception text.
      if (name == "Authorization") throw http::TransportError("connection dropped after " + value);
    }
    // Reached only if the client sent no Authorization header; its text then fails the last check
    // below.
    throw http::TransportError("no header");
  };
  ChatClient client(settings(0), std::move(made));
  try {
    client.chat(turns_, 50, false);
    ADD_FAILURE() << "no error";
  } catch (const ChatError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.find(KEY), std::string::npos) << text;
    // The words around the key must survive, so that the error still tells what went wrong.
    EXPECT_NE(text.find("connection dropped after Bearer "), std::string::npos) << text;
  }
}

TEST_F(ChatClientTest, ARefusalPausesCallsWithOneWarning) {
  // The client reads this variable through its clock seam, so adding to it moves time forward
  // without sleeping.
  double now = 1000.0;
  ChatSeams made = seams();
  made.clock = [&now] { return now; };
  ChatClient client(settings(), std::move(made));
  server_.plan(Json::array({{{"status", 401}, {"body", {{"error", "bad key"}}}},
                            {{"status", 200}, {"body", reply_body("Back again.")}}}));
  try {
    client.chat(turns_, 50, false);
    ADD_FAILURE() << "the 401 gave an answer";
  } catch (const ChatError& error) {
    EXPECT_NE(std::string(error.what()).find("chat call answered HTTP 401"), std::string::npos) << error.what();
  }
  // The refusal came at 1000 and the time is now 1010; the 290 s left show a pause of 300 s.
  now += 10;
  try {
    client.chat(turns_, 50, false);
    ADD_FAILURE() << "the paused call gave an answer";
  } catch (const ChatError& error) {
    EXPECT_EQ(std::string(error.what()),
              "chat calls are paused for 290 more s after the endpoint refused (chat call answered HTTP 401)");
  }
  // The paused call threw without reaching the server, so the planned 200 reply is still waiting
  // for the call after the pause.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(warnings(), 1u);
  // The time is now 1310, past the end of the pause at 1300.
  now += 300;
  EXPECT_EQ(client.chat(turns_, 50, false).content, "Back again.");
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(ChatClientTest, ClientsSharingAPauseRefuseAtOnceTillItEndsOrTheKeyChanges) {
  double now = 1000.0;
  // The pause lives outside the clients, so it outlasts the first one, which ends with its block
  // below.
  const auto shared = std::make_shared<RefusalPause>();
  // Each client gets its own seams, but all of them share one clock and one pause.
  const auto made = [&] {
    ChatSeams given = seams();
    given.clock = [&now] { return now; };
    given.pause = shared;
    return given;
  };
  server_.plan(Json::array({{{"status", 401}, {"body", {{"error", "bad key"}}}},
                            {{"status", 200}, {"body", reply_body("New key.")}}}));
  {
    ChatClient first(settings(), made());
    EXPECT_THROW(first.chat(turns_, 50, false), ChatRefused);
  }
  // A client made after the refusal, as the next build makes one: nothing is sent.
  now += 5;
  // Five of the 300 s have passed, hence the 295 in the message, though this client itself was
  // never refused.
  ChatClient second(settings(), made());
  try {
    second.chat(turns_, 50, false);
    ADD_FAILURE() << "the paused call gave an answer";
  } catch (const ChatRefused& error) {
    EXPECT_EQ(std::string(error.what()),
              "chat calls are paused for 295 more s after the endpoint refused (chat call answered HTTP 401)");
  }
  // The count belongs to the client, so the request sent by the first one does not show here.
  EXPECT_EQ(second.requests_sent(), 0);
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(warnings(), 1u);
  // A new key is worth a try at once.
  ::setenv(API_KEY_VARIABLE, (KEY + "-new").c_str(), 1);
  // The clock has not moved, so only the changed key can lift the pause. The new key starts with
  // KEY, so the search at teardown would find it in a log too.
  ChatClient renewed(settings(), made());
  EXPECT_EQ(renewed.chat(turns_, 50, false).content, "New key.");
  ::setenv(API_KEY_VARIABLE, KEY.c_str(), 1);
}

// An HTML page served with 200 fails its call alone: the next call goes out at once, while
// a refusal pauses them; the requests the endpoint received are counted, retries included.
TEST_F(ChatClientTest, AnHtmlPageWith200FailsOneCallAndTheRequestsSentAreCounted) {
  ChatClient client(settings(), seams());
  server_.plan(Json::array({{{"status", 200}, {"raw", "<html><body>Maintenance</body></html>"}, {"content_type", "text/html"}},
                            {{"status", 200}, {"body", reply_body("Right after.")}},
                            {{"status", 429}, {"body", {{"error", "slow down"}}}},
                            {{"status", 200}, {"body", reply_body("Once more.")}},
                            {{"status", 403}, {"body", {{"error", "forbidden"}}}}}));
  EXPECT_THROW(client.chat(turns_, 50, false), ChatError);
  EXPECT_EQ(client.chat(turns_, 50, false).content, "Right after.");
  // One for the HTML page and one for the answer after it.
  EXPECT_EQ(client.requests_sent(), 2);
  EXPECT_EQ(client.chat(turns_, 50, false).content, "Once more.");
  // The 429 and its retry add two requests for a single call.
  EXPECT_EQ(client.requests_sent(), 4);
  EXPECT_THROW(client.chat(turns_, 50, false), ChatRefused);
  EXPECT_THROW(client.chat(turns_, 50, false), ChatRefused);
  // The 403 is the fifth request; the second refusal comes from the pause and sends nothing.
  EXPECT_EQ(client.requests_sent(), 5);
  EXPECT_EQ(server_.requests().size(), 5u);
  EXPECT_EQ(warnings(), 1u);
}

TEST_F(ChatClientTest, AHungEndpointEndsByTheStopOrByTheTimeLimit) {
  server_.set_outage({{"hang", true}});
  {
    // Shared between the test thread, which sets it, and the running call, which reads it through
    // should_stop.
    std::atomic<bool> stop{false};
    ChatSeams made = seams();
    made.should_stop = [&stop] { return stop.load(); };
    ChatClient client(settings(), std::move(made));
    std::thread caller([&] {
      EXPECT_THROW(client.chat(turns_, 50, false), ChatStopped);
    });
    // Waits up to 10 s (500 times 20 ms) for the request to arrive, so that the stop interrupts a
    // call already under way and not one still to be sent.
    for (int i = 0; i < 500 && server_.requests().empty(); ++i) ::usleep(20000);
    EXPECT_EQ(server_.requests().size(), 1u);
    stop.store(true);
    // The thread uses the client and the flag by reference, so it must end before this block does.
    caller.join();
  }
  {
    // Nothing raises a stop here, so only the time limit can end the call; one second keeps the
    // test short.
    ChatSettings short_limit = settings();
    short_limit.call_timeout_s = 1;
    ChatClient client(short_limit, seams());
    try {
      client.chat(turns_, 50, false);
      ADD_FAILURE() << "the hung call gave an answer";
    } catch (const ChatError& error) {
      EXPECT_NE(std::string(error.what()).find("chat call took longer than its 1 s limit"), std::string::npos)
          << error.what();
    }
  }
  server_.set_outage(Json::object());
}

TEST_F(ChatClientTest, CallsFromManyThreadsAreAllCounted) {
  Json replies = Json::array();
  // Twelve replies match four threads with three calls each.
  for (int i = 0; i < 12; ++i) replies.push_back({{"status", 200}, {"body", reply_body("Part " + std::to_string(i))}});
  server_.plan(replies);
  ChatClient client(settings(), seams());
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      // Which thread gets which part depends on timing, so only the token count, the same in each
      // reply, is checked.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(client.chat(turns_, 50, false).prompt_tokens, 31);
    });
  }
  for (std::thread& caller : callers) caller.join();
  // The totals are 372 prompt and 84 completion tokens; an update lost between threads would make
  // them smaller.
  EXPECT_EQ(client.counts(), (ChatCounts{12, 0, 12 * 31, 12 * 7}));
  EXPECT_EQ(server_.requests().size(), 12u);
}

TEST_F(ChatClientTest, StopRefusesTheNextCallAtOnce) {
  ChatClient client(settings(), seams());
  // Called before any chat, so the stop must hold for later calls and not just for one in
  // progress.
  client.stop();
  EXPECT_THROW(client.chat(turns_, 50, false), ChatStopped);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ChatClientTest, ConfiguredWhenTheAddressModelAndKeyAllowIt) {
  struct ConfigCase {
    std::string base_url;
    std::string model;
    bool key;
    // Empty means that the client counts as configured.
    std::optional<std::string> why_not;
  };
  const std::vector<ConfigCase> cases = {
      {"", "m", true, "generation.base_url is not set"},
      {"https://models.example.com/v1", "", true, "generation.chat_model is not set"},
      {"ftp://models.example.com/v1", "m", true, "generation.base_url must start with http:// or https://"},
      {"http://models.example.com/v1", "m", true,
       "generation.base_url must use https:// unless its host is a loopback address (the API key would cross the "
       "network in clear)"},
      {"https://models.example.com/v1", "m", false, "the VANTEL_LLM_API_KEY environment variable is not set"},
      {"https://models.example.com/v1", "m", true, std::nullopt},
      {"http://127.0.0.1:9/v1", "m", false, std::nullopt},
      {"http://localhost:9/v1", "m", true, std::nullopt},
  };
  for (const ConfigCase& c : cases) {
    if (c.key) {
      ::setenv(API_KEY_VARIABLE, KEY.c_str(), 1);
    } else {
      ::unsetenv(API_KEY_VARIABLE);
    }
    ChatSettings made;
    made.base_url = c.base_url;
    made.chat_model = c.model;
    std::atomic<int> sent{0};
    ChatSeams counted;
    // Counts attempts to send, so the test can prove that an unconfigured client gives up before
    // the transport is used.
    counted.transport = [&sent](const http::HttpRequest&, const http::StopPredicate&) -> http::HttpReply {
      ++sent;
      throw http::TransportError("unreachable", false);
    };
    ChatClient client(made, std::move(counted));
    EXPECT_EQ(client.why_not(), c.why_not) << c.base_url;
    EXPECT_EQ(client.is_configured(), !c.why_not.has_value()) << c.base_url;
    if (c.why_not) {
      try {
        client.chat(turns_, 50, false);
        ADD_FAILURE() << c.base_url << " was called";
      } catch (const ChatError& error) {
        // The error carries the same reason that why_not gives, behind a fixed prefix.
        EXPECT_EQ(std::string(error.what()), "no language model: " + *c.why_not);
      }
      EXPECT_EQ(sent.load(), 0) << c.base_url;
    }
  }
}

TEST_F(ChatClientTest, TheSettingsOfTheGenerationSectionAtTheirDefaults) {
  // Built from the schema's own defaults, so the comparison with a default ChatSettings fails when
  // either side is changed alone.
  Json generation = Json::object();
  for (const config::Section& section : config::SECTIONS()) {
    if (section.name != "generation") continue;
    for (const config::Key& key : section.keys) generation[key.name] = key.default_value;
  }
  EXPECT_EQ(chat_settings_of(generation), ChatSettings{});
  generation["base_url"] = "https://models.example.com/v1";
  generation["chat_model"] = "m";
  generation["max_output_tokens"] = 900;
  generation["call_timeout_s"] = 30;
  generation["max_retries"] = 0;
  // The whole number 30 is read into a floating-point limit, and zero retries stay zero instead of
  // falling back to the default.
  EXPECT_EQ(chat_settings_of(generation), (ChatSettings{"https://models.example.com/v1", "m", 900, 30.0, 0}));
}

}  // namespace
}  // namespace vantel_zorvane::llm
