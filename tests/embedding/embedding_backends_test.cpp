// The embedding status record, the TF-IDF backend against its python3 fixture, the two HTTP
// backends against the tests' server on 127.0.0.1, and the backend choice.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "support/captured_log.h"
#include "support/http_server.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_status.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"

namespace vantel_zorvane::embedding {
namespace {

using http::Json;
using test_support::CapturedLog;
using test_support::TestHttpServer;

// Runs each status through its sentence, its dictionary and its ready flag, so the three views of
// one record cannot drift apart unnoticed.
TEST(EmbeddingStatus, DescribesEachStateAndKeepsOnlyTheFieldsThatHaveAValue) {
  struct Case {
    // The braces in the table fill the status in the order state, backend, detail, loading_s,
    // retry_in_s; an empty pair of braces leaves a field without a value.
    EmbeddingStatus status;
    std::string sentence;
    Json dict;
  };
  // Seconds in the sentence round half to even, so 12.5 reads 12 and 13.5 reads 14, while the
  // dictionary keeps the exact number. A retry_in_s of 0.0 is a value and stays, whereas an absent
  // loading_s reads as 0 s but adds no key. States match by exact case: "Ready" is not ready and
  // gets the idle sentence.
  const std::vector<Case> cases = {
      {{"idle"}, "has not started loading", {{"state", "idle"}}},
      {{"loading", {}, {}, 12.5}, "is still loading (12 s so far)", {{"state", "loading"}, {"loading_s", 12.5}}},
      {{"loading", {}, {}, 13.5}, "is still loading (14 s so far)", {{"state", "loading"}, {"loading_s", 13.5}}},
      {{"loading", {}, {}, 0.4}, "is still loading (0 s so far)", {{"state", "loading"}, {"loading_s", 0.4}}},
      {{"loading"}, "is still loading (0 s so far)", {{"state", "loading"}}},
      {{"unavailable", {}, "RuntimeError: boom", {}, 0.0},
       "could not be loaded (RuntimeError: boom); the next attempt is in 0 s",
       {{"state", "unavailable"}, {"detail", "RuntimeError: boom"}, {"retry_in_s", 0.0}}},
      {{"ready", "tfidf", "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"},
       "is ready (tfidf)",
       {{"state", "ready"}, {"backend", "tfidf"}, {"detail", "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"}}},
      {{"closed"}, "was shut down before it was loaded", {{"state", "closed"}}},
      {{"Ready", "tfidf"}, "has not started loading", {{"state", "Ready"}, {"backend", "tfidf"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.describe(), c.sentence);
    EXPECT_EQ(c.status.to_dict(), c.dict);
    EXPECT_EQ(c.status.ready(), c.status.state == "ready");
  }
}

TEST(EmbeddingStatus, TheNotReadyErrorCarriesItsStatusAndTheSharedHint) {
  const EmbeddingNotReadyError closed(EmbeddingStatus{"closed"});
  EXPECT_STREQ(closed.what(), "The embedding model was shut down before it was loaded");
  // The status passed in is a temporary, so the error has to keep its own copy for the comparison
  // on the next line.
  const EmbeddingNotReadyError loading(EmbeddingStatus{"loading", {}, {}, 3.0});
  EXPECT_EQ(loading.status(), (EmbeddingStatus{"loading", {}, {}, 3.0}));
  EXPECT_EQ(closed.hint(), loading.hint());
  // Equal addresses show that the hint is one shared string returned by reference, not a text
  // built for each error.
  EXPECT_EQ(&closed.hint(), &loading.hint());
  EXPECT_EQ(closed.hint(),
            "Retry in a moment. Search by name or text (search with action symbols or code, or explore) does not need the "
            "model.");
  // Code that catches only the base type must still get this hint, so it is read through a base
  // reference.
  const utils::TryAgainLaterError& base = closed;
  EXPECT_EQ(base.hint(), closed.hint());
}

TEST(TfidfBackend, VectorsEqualThePython3Fixture) {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/tfidf_cases.json");
  const Json cases = Json::parse(in);
  // An empty fixture would let the loops below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    // Each case has its own vector length, so each gets its own backend.
    TFIDFEmbeddingBackend backend(c["dimension"].get<int>());
    const auto texts = c["texts"].get<std::vector<std::string>>();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // Tokens are compared before vectors, which tells a splitting or stemming error apart from a
      // weighting error.
      EXPECT_EQ(TFIDFEmbeddingBackend::tokenize(texts[i]), c["tokens"][i].get<std::vector<std::string>>()) << texts[i];
    }
    // The texts go in as one batch because the weights depend on the whole batch; embedding them
    // one by one would give other numbers.
    const auto vectors = backend.embed(texts);
    ASSERT_EQ(vectors.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto expected = c["vectors"][i].get<std::vector<double>>();
      ASSERT_EQ(vectors[i].size(), expected.size());
      // EXPECT_DOUBLE_EQ allows a difference of only 4 units in the last place, so even reordering
      // the floating-point sums in the backend could break a match.
      for (std::size_t j = 0; j < expected.size(); ++j) EXPECT_DOUBLE_EQ(vectors[i][j], expected[j]) << texts[i] << " @" << j;
    }
  }
}

TEST(TfidfBackend, TokensStemsAndBatchRules) {
  using T = TFIDFEmbeddingBackend;
  EXPECT_EQ(T::tokenize("camelCaseWord"), (std::vector<std::string>{"camel", "case", "word"}));
  // A word splits where a lower-case letter meets an upper-case one. "HTTPServer" has no such
  // place, so it stays whole and is then stemmed to "httpserv"; "getHTTPResponse" splits only
  // after "get".
  EXPECT_EQ(T::tokenize("HTTPServer"), (std::vector<std::string>{"httpserv"}));
  EXPECT_EQ(T::tokenize("getHTTPResponse"), (std::vector<std::string>{"get", "httpresponse"}));
  EXPECT_EQ(T::tokenize("parse_file_names"), (std::vector<std::string>{"parse", "file", "nam"}));
  // A single colon does not separate tokens.
  EXPECT_EQ(T::tokenize("std:vector"), (std::vector<std::string>{"std:vector"}));
  // Only one ending is removed, and the longer one wins: "testing" loses "ting", not "ing". "bus"
  // keeps its final s.
  const std::vector<std::pair<std::string, std::string>> stems = {
      {"nation", "nat"}, {"testing", "tes"}, {"classes", "class"}, {"parser", "pars"},
      {"names", "nam"},  {"file", "file"},   {"bus", "bus"},
  };
  for (const auto& [word, stem] : stems) EXPECT_EQ(T::stem(word), stem) << word;
  T backend;
  EXPECT_EQ(backend.name(), "tfidf");
  EXPECT_EQ(backend.dimension(), 256);
  EXPECT_TRUE(backend.embed({}).empty());
  const auto vectors = backend.embed({"a.b::c", "open the index file", ""});
  // A text that yields nothing to weigh still gets a vector of full length, all zeros, so results
  // keep matching the texts by position.
  EXPECT_EQ(vectors[0], EmbeddingVector(256, 0.0));
  EXPECT_EQ(vectors[2], EmbeddingVector(256, 0.0));
  // A vector that is not all zeros is scaled to length 1, so its squares add up to 1 within
  // rounding.
  double sum = 0;
  for (const double v : vectors[1]) {
    EXPECT_LE(std::abs(v), 1.0);
    sum += v * v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // The same text gets another vector when a second text shares the word "index", because a word's
  // weight depends on how many texts of the batch hold it.
  EXPECT_NE(backend.embed({"open the index file"})[0], backend.embed({"open the index file", "index"})[0]);
}

// Shared by the whole test binary because the hook below is a plain function with no state of its
// own; a test has to clear it before use.
std::vector<double> recorded_waits;
// Replaces the pause between attempts: it notes the seconds asked for and returns at once, so a
// retry test does not spend the backoff time. The stop test is ignored.
void record_wait(double seconds, const StopTest&) { recorded_waits.push_back(seconds); }

TEST(HttpEmbeddingBackends, BothDialectsAnswerInTheOrderOfTheTexts) {
  TestHttpServer server;
  // No key is given, "api" is the model name that follows the colon in the backend's name, and 4
  // fixes the vector length to what the server answers.
  APIEmbeddingBackend api(server.url("/embed"), std::nullopt, "api", 4);
  EXPECT_EQ(api.name(), "api:api");
  // The server puts the length of each text in the first value, so "a" gives 1 and "bbb" gives 3,
  // and a swapped order would show.
  EXPECT_EQ(api.embed({"a", "bbb"}), (std::vector<EmbeddingVector>{{1, 1, 0.5, 0.25}, {3, 1, 0.5, 0.25}}));
  // Trailing slashes are dropped before the endpoint path is added, so the request below goes to
  // "/v1/embeddings".
  OpenAIEmbeddingBackend openai(server.url("/v1///"), std::nullopt, "small-model");
  EXPECT_EQ(openai.name(), "openai:small-model");
  // Until a reply has arrived this is only the default; the first vectors replace it with their
  // real length, 4.
  EXPECT_EQ(openai.dimension(), 1536);
  EXPECT_EQ(openai.embed({"xy", "z", "wvut"}),
            (std::vector<EmbeddingVector>{{2, 1, 0.5, 0.25}, {1, 1, 0.5, 0.25}, {4, 1, 0.5, 0.25}}));
  EXPECT_EQ(openai.dimension(), 4);
  // An empty batch is answered without a request, which is why the server has counted just two.
  EXPECT_TRUE(openai.embed({}).empty());
  const Json requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["body"], Json({{"texts", {"a", "bbb"}}}));
  EXPECT_EQ(requests[1]["path"], "/v1/embeddings");
  EXPECT_EQ(requests[1]["body"], Json({{"input", {"xy", "z", "wvut"}}, {"model", "small-model"}}));
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
}

TEST(HttpEmbeddingBackends, TheGenericEndpointLearnsItsLengthFromItsFirstReplyAndRefusesAnotherAfter) {
  TestHttpServer server;
  // The server answers vectors of 4 values; the backend is built with the default length.
  auto api = std::make_shared<APIEmbeddingBackend>(server.url("/embed"));
  EXPECT_EQ(api->dimension(), API_DEFAULT_DIMENSION);
  EmbeddingEngine engine(EngineConfig::object(), api);
  EXPECT_EQ(engine.embed({"a", "bbb"}), (std::vector<EmbeddingVector>{{1, 1, 0.5, 0.25}, {3, 1, 0.5, 0.25}}));
  EXPECT_EQ(api->dimension(), 4);
  EXPECT_EQ(engine.embed({"cc"}), (std::vector<EmbeddingVector>{{2, 1, 0.5, 0.25}}));
  // Planned replies are used up one per request. The first holds vectors of 4 and 5 values, the
  // second a single vector of 3; after them the server answers normally again.
  server.plan(Json::array({{{"body", {{"embeddings", {{1, 2, 3, 4}, {1, 2, 3, 4, 5}}}}}},
                           {{"body", {{"embeddings", {{1, 2, 3}}}}}}}));
  const std::vector<std::string> errors = {
      "API embedding returned a vector of 5 values for text 1, expected 4 (the length of the endpoint's first vectors)",
      "API embedding returned a vector of 3 values for text 0, expected 4 (the length of the endpoint's first vectors)"};
  for (const auto& expected : errors) {
    try {
      // The number of texts must equal the number of vectors in the planned reply, otherwise the
      // count check would refuse it before the length check is reached.
      engine.embed(expected.find("text 1") != std::string::npos ? std::vector<std::string>{"a", "b"}
                                                                 : std::vector<std::string>{"a"});
      ADD_FAILURE() << "accepted: " << expected;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
  // A refused reply must not change the learned length, and the next good reply is accepted as
  // before.
  EXPECT_EQ(api->dimension(), 4);
  EXPECT_EQ(engine.embed({"dddd"}), (std::vector<EmbeddingVector>{{4, 1, 0.5, 0.25}}));
}

TEST(HttpEmbeddingBackends, OpenAIItemsAreOrderedByTheirIndex) {
  TestHttpServer server;
  // The items arrive with index 2, none, 0 and 1. Sorting by index puts the item without one
  // first, ahead of index 0, so the expected result starts with 0.5.
  server.plan(Json::array({{{"body",
                             {{"data",
                               {{{"index", 2}, {"embedding", {3.0, 3.0}}},
                                {{"embedding", {0.5, 0.5}}},
                                {{"index", 0}, {"embedding", {0.0, 0.0}}},
                                {{"index", 1}, {"embedding", {1.0, 1.0}}}}}}}}}));
  OpenAIEmbeddingBackend openai(server.url(""));
  EXPECT_EQ(openai.embed({"a", "b", "c", "d"}), (std::vector<EmbeddingVector>{{0.5, 0.5}, {0, 0}, {1, 1}, {3, 3}}));
}

TEST(HttpEmbeddingBackends, TransientStatusesAreRetriedWithBackoff) {
  TestHttpServer server;
  // Two failing steps are planned; the third request finds none left and gets a normal answer.
  server.plan(Json::array({{{"status", 429}}, {{"status", 502}}}));
  // Waits recorded by an earlier test would otherwise be counted here.
  recorded_waits.clear();
  APIEmbeddingBackend api(server.url("/embed"), std::nullopt, "api", 4, 10.0, 3, {}, record_wait);
  EXPECT_EQ(api.embed({"abc"}), (std::vector<EmbeddingVector>{{3, 1, 0.5, 0.25}}));
  // The pause doubles after each failure, 0.5 s and then 1.0 s, and there is none after the
  // success. Two failures and one success make three requests.
  EXPECT_EQ(recorded_waits, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpEmbeddingBackends, MalformedRepliesAreRefusedWithClearErrors) {
  struct Case {
    const char* name;
    bool openai;
    Json step;
    std::string message;
  };
  // Each step is a reply to a batch of two texts, so one vector is one too few. The API backend
  // has a fixed length of 4, whereas the OpenAI backend takes its expected length, here 2, from
  // the first vector of the same reply.
  const std::vector<Case> cases = {
      {"array reply", false, {{"body", Json::array()}}, "API response missing 'embeddings' key, got keys: array"},
      {"no data", true, {{"body", {{"vectors", 1}}}}, "Embedding response missing 'data' key, got: ['vectors']"},
      {"data not a list", true, {{"body", {{"data", Json::object()}}}}, "API returned object embeddings for 2 texts"},
      {"one vector short", false, {{"body", {{"embeddings", {{1, 2, 3, 4}}}}}}, "API returned 1 embeddings for 2 texts"},
      {"wrong dimension", false, {{"body", {{"embeddings", {{1, 2, 3, 4}, {1, 2, 3}}}}}},
       "API embedding returned a vector of 3 values for text 1, expected 4"},
      {"dimension changed", true, {{"body", {{"data", {{{"embedding", {1, 2}}}, {{"embedding", {1, 2, 3}}}}}}}},
       "OpenAI embedding returned a vector of 3 values for text 1, expected 2"},
      // JSON holds no infinity: a number past the double range is refused with the reply.
      {"not finite", false, {{"raw", R"({"embeddings": [[1e400, 1, 1, 1], [1, 1, 1, 1]]})"}},
       "API embedding failed: API embedding call answered HTTP 200 with a body that is not JSON"},
      {"not a number", false, {{"body", {{"embeddings", {{1, 1, "x", 1}, {1, 1, 1, 1}}}}}},
       "API embedding returned a value that is not a finite number in vector 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps a planned reply that was not used from reaching the next
    // case.
    TestHttpServer server;
    server.plan(Json::array({c.step}));
    // Both dialects run through the base type, so the checks on a reply are exercised through the
    // same embed call.
    std::unique_ptr<HttpEmbeddingBackend> backend;
    if (c.openai) {
      backend = std::make_unique<OpenAIEmbeddingBackend>(server.url(""));
    } else {
      backend = std::make_unique<APIEmbeddingBackend>(server.url("/embed"), std::nullopt, "api", 4);
    }
    try {
      backend->embed({"a", "b"});
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // The whole message is compared, since it must name the text or vector at fault and the
      // length expected.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(HttpEmbeddingBackends, TheKeyReachesTheServerOnlyInItsHeader) {
  const std::string key = "sk-test-very-secret-42";
  TestHttpServer server;
  // The log is captured before the backend exists, so messages from its construction are searched
  // for the key as well.
  CapturedLog log;
  // One accepted and one refused call, so the key is looked for on both the success and the
  // failure path.
  server.plan(Json::array({{{"status", 200}}, {{"status", 401}}}));
  OpenAIEmbeddingBackend openai(server.url("/v1"), key, "m");
  std::string failure;
  try {
    openai.embed({"a"});
  } catch (const std::runtime_error& error) {
    // Texts from both calls are collected, so the search below also covers an unexpected failure
    // of the first.
    failure += error.what();
  }
  try {
    openai.embed({"a"});
  } catch (const std::runtime_error& error) {
    failure += error.what();
  }
  EXPECT_NE(failure.find("OpenAI embedding failed: OpenAI embedding call answered HTTP 401"), std::string::npos) << failure;
  EXPECT_EQ(failure.find(key), std::string::npos);
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.message.find(key), std::string::npos);
    // The exception text is stored apart from the log message and could carry the key on its own.
    EXPECT_EQ(record.exception.value_or("").find(key), std::string::npos);
  }
  const Json requests = server.requests();
  // Two calls make two requests, so a 401 is not retried, unlike 429 and 502.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + key);
    EXPECT_EQ(request["body"].dump().find(key), std::string::npos);
    EXPECT_EQ(request["path"].get<std::string>().find(key), std::string::npos);
  }
}

TEST(HttpEmbeddingBackends, AKeyIsNeverSentOverPlainHttpOffTheLoopback) {
  // The constructor itself refuses, before a request could carry the key. The rule needs all
  // three: a key, plain http and a host other than the loopback; the next lines each drop one of
  // them and are accepted.
  EXPECT_THROW(OpenAIEmbeddingBackend("http://embeddings.example.com/v1", "sk-1"), std::invalid_argument);
  EXPECT_THROW(APIEmbeddingBackend("http://10.1.2.3/embed", "sk-1"), std::invalid_argument);
  EXPECT_NO_THROW(OpenAIEmbeddingBackend("https://embeddings.example.com/v1", "sk-1"));
  EXPECT_NO_THROW(APIEmbeddingBackend("http://localhost:9/embed", "sk-1"));
  EXPECT_NO_THROW(APIEmbeddingBackend("http://embeddings.example.com/embed"));
  try {
    // The scheme is checked even without a key.
    APIEmbeddingBackend("ftp://host/embed");
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "api_url must start with http:// or https://, got: 'ftp://host/embed'");
  }
}

TEST(HttpEmbeddingBackends, AStopAndADeadlineEndACallWithinTheirBounds) {
  TestHttpServer server;
  // One 20 s delay for each of the two calls below, so ending within 5 s proves that neither
  // waited for its reply.
  server.plan(Json::array({{{"status", 200}, {"delay_s", 20}}, {{"status", 200}, {"delay_s", 20}}}));
  APIEmbeddingBackend api(server.url("/embed"), std::nullopt, "api", 4);
  // Atomic because the helper thread sets it while the call polls it from this one.
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  CapturedLog log;
  double started = http::monotonic_now();
  EXPECT_THROW(api.embed_until({"a"}, [&] { return stop.load(); }, std::nullopt), EmbeddingStopped);
  EXPECT_LT(http::monotonic_now() - started, 5.0);
  stopper.join();
  // Stopping on request is not a failure and logs no warning; only the missed deadline further
  // down adds one.
  EXPECT_TRUE(log.at_least(logging::LogLevel::warning).empty());
  started = http::monotonic_now();
  // The deadline is a point in time on the clock of monotonic_now, not a duration, so it is built
  // from the current reading.
  EXPECT_THROW(api.embed_until({"a"}, {}, started + 0.5), std::runtime_error);
  EXPECT_LT(http::monotonic_now() - started, 5.0);
  EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 1u);
}

TEST(BackendChoice, FollowsTheConfigurationAndSaysWhyItFellBack) {
  struct Case {
    Json config;
    std::string name;
    int dimension;
    std::optional<std::string> reason;
  };
  // A requested backend that lacks its URL falls back to TF-IDF with a reason. An api_url without
  // a backend name selects the API backend and still gives the reason why the local one was not
  // used. A dimension of 0 means the default 256, and 384 and 1536 are the lengths assumed before
  // a first reply.
  const std::vector<Case> cases = {
      {Json::object(), "tfidf", 256, "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"},
      {{{"backend", "tfidf"}, {"dimension", 0}}, "tfidf", 256, std::nullopt},
      {{{"backend", "tfidf"}, {"dimension", 64}}, "tfidf", 64, std::nullopt},
      {{{"backend", "api"}}, "tfidf", 256, "API backend requested but no api_url configured"},
      {{{"backend", "api"}, {"api_url", "http://127.0.0.1:9/e"}}, "api:api", 384, std::nullopt},
      {{{"backend", "openai"}, {"base_url", ""}}, "tfidf", 256, "OpenAI backend requested but no base_url configured"},
      {{{"backend", "openai"}, {"base_url", ""}, {"api_url", "http://127.0.0.1:9"}}, "openai:text-embedding-3-small", 1536,
       std::nullopt},
      {{{"backend", "local"}}, "tfidf", 256, "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"},
      {{{"api_url", "http://127.0.0.1:9/e"}}, "api:api", 384, "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"},
  };
  CapturedLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.dump());
    const auto choice = choose_backend(c.config);
    EXPECT_EQ(choice.backend->name(), c.name);
    EXPECT_EQ(choice.backend->dimension(), c.dimension);
    EXPECT_EQ(choice.fallback_reason, c.reason);
  }
  bool warned = false;
  for (const auto& record : log.records()) {
    warned |= record.message == "API backend requested but no api_url configured, falling back to TF-IDF";
  }
  EXPECT_TRUE(warned);
  // A URL that is present but unacceptable throws instead of falling back, so a wrong setting is
  // not hidden behind TF-IDF. The second case fails for sending a key over plain http.
  EXPECT_THROW(choose_backend({{"backend", "api"}, {"api_url", "file:///etc/passwd"}}), std::invalid_argument);
  EXPECT_THROW(choose_backend({{"backend", "openai"}, {"base_url", "http://example.com"}, {"api_key", "k"}}),
               std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::embedding
