// The embedding engine's states, loads, waits and retries; the engine configuration of the
// settings; the process's shared engines.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/captured_log.h"
#include "support/http_server.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_config.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"

namespace vantel_zorvane::embedding {
namespace {

using test_support::CapturedLog;

// A backend in the process that counts its calls and answers fixed vectors.
class CountingBackend : public EmbeddingBackend {
 public:
  // The default answer has the two finite values that dimension() promises; a test passes another
  // length or a non-finite value to see the engine refuse it.
  explicit CountingBackend(EmbeddingVector answer = {1.0, 0.0}) : answer_(std::move(answer)) {}
  std::string name() const override { return "counting"; }
  int dimension() const override { return 2; }
  // Returns one vector per text, so the number of results is right even when the vectors
  // themselves are made wrong.
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) override {
    ++embeds;
    return std::vector<EmbeddingVector>(texts.size(), answer_);
  }
  void warm_up() override { ++warm_ups; }
  // The counters are atomic because the engine's loader thread can raise them while the test
  // thread reads them.
  std::atomic<int> embeds{0};
  std::atomic<int> warm_ups{0};

 private:
  EmbeddingVector answer_;
};

// A gate that a backend choice waits on until the test opens it.
class Gate {
 public:
  // The flag is set under the lock, so a thread about to wait cannot miss the change. It stays
  // set, and a later pass() goes straight through.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The predicate covers both a gate opened earlier and a spurious wake-up. After 30 s the call
  // returns even if the gate is still shut, so a failed test cannot hang for good.
  void pass() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

double seconds_since(double start) { return http::monotonic_now() - start; }

// Polls `done` for up to 10 s.
template <class F>
bool eventually(F done) {
  // 1000 rounds of 10 ms make the 10 s; the check after the loop catches a change during the last
  // sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(EmbeddingEngine, RetryDelayDoublesUpToItsCap) {
  // The delay is 30 s doubled for each further failure: the fifth gives 480, and the sixth would
  // give 960 but is capped at 600. Counts below 1 are treated as the first failure, and the huge
  // counts must reach the cap without overflowing.
  const std::vector<std::pair<long long, double>> cases = {{1, 30.0},   {2, 60.0},  {3, 120.0}, {4, 240.0},
                                                           {5, 480.0},  {6, 600.0}, {10000, 600.0},
                                                           {0, 30.0},   {-3, 30.0}, {1LL << 62, 600.0}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(retry_delay(failures), delay) << failures;
}

TEST(EmbeddingEngine, AnEngineBuiltWithABackendIsReadyAndNeverWarmsItUp) {
  auto backend = std::make_shared<CountingBackend>();
  EmbeddingEngine engine(EngineConfig::object(), backend);
  EXPECT_EQ(engine.status(), (EmbeddingStatus{"ready", "counting"}));
  // A backend handed in counts as loaded, so neither this call nor close() changes the state, and
  // embedding still works afterwards.
  engine.warm_up_async();
  engine.close();
  EXPECT_EQ(engine.status().state, "ready");
  EXPECT_EQ(engine.backend_name(), "counting");
  EXPECT_EQ(engine.embed_single("x"), (EmbeddingVector{1.0, 0.0}));
  EXPECT_EQ(backend->warm_ups.load(), 0);
}

TEST(EmbeddingEngine, ANewEngineStaysIdleUntilSomethingAsksForTheModel) {
  EmbeddingEngine engine;
  EXPECT_EQ(engine.status(), EmbeddingStatus{"idle"});
  // No texts means no need for a model, so this call must not start a load.
  EXPECT_TRUE(engine.embed({}).empty());
  EXPECT_EQ(engine.status(), EmbeddingStatus{"idle"});
  // The name is known only once a backend has been chosen, so asking for it starts the load and
  // waits for it.
  EXPECT_EQ(engine.backend_name(), "tfidf");
  // A ready engine keeps the reason for its fallback in detail, so falling back to TF-IDF stays
  // visible.
  EXPECT_EQ(engine.status(), (EmbeddingStatus{"ready", "tfidf", "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai (with generation.base_url), chosen by daemon.embedding_backend"}));
  EXPECT_EQ(engine.embed({"open the index"}).at(0).size(), 256u);
}

TEST(EmbeddingEngine, ASlowLoadIsNotWaitedForByACallThatMustNotWait) {
  // Declared before the engine, because the choice runs on the loader thread and uses the gate and
  // the backend by reference; the engine is destroyed first and joins that thread while both still
  // exist.
  Gate gate;
  auto backend = std::make_shared<CountingBackend>();
  EngineOptions options;
  options.choose = [&](const EngineConfig&) {
    gate.pass();
    return BackendChoice{backend, std::nullopt};
  };
  CapturedLog log("vantel_zorvane.embedding.embedding");
  EmbeddingEngine engine(EngineConfig::object(), nullptr, options);
  try {
    // Even a call that must not wait starts the load, so a later attempt can find it done.
    engine.embed({"x"}, /*wait=*/false);
    FAIL() << "no error";
  } catch (const EmbeddingNotReadyError& error) {
    EXPECT_EQ(error.status().state, "loading");
    EXPECT_TRUE(error.status().loading_s.has_value());
  }
  EXPECT_THROW(engine.wait_ready(0.0), EmbeddingNotReadyError);
  const double started = http::monotonic_now();
  EXPECT_THROW(engine.wait_ready(0.2), EmbeddingNotReadyError);
  // The bound sits just under the 0.2 s asked for, to leave room for the precision of the timer.
  EXPECT_GE(seconds_since(started), 0.19);
  EXPECT_EQ(engine.status().state, "loading");
  gate.open();
  EXPECT_EQ(engine.wait_ready(10.0), backend);
  EXPECT_EQ(engine.status().state, "ready");
  EXPECT_EQ(backend->warm_ups.load(), 1);
  // The log record may appear slightly after waiters are released, so it is polled for instead of
  // being read at once.
  ASSERT_TRUE(eventually([&] { return !log.records().empty(); }));
  // rfind with position 0 tests for a prefix; the text after the bracket is left unchecked.
  EXPECT_EQ(log.records().back().message.rfind("Embedding backend ready: counting (", 0), 0u);
}

TEST(EmbeddingEngine, AFailedLoadIsReportedAtOnceAndTriedAgainAfterADoublingPause) {
  std::atomic<int> attempts{0};
  std::vector<long long> delays_asked;
  std::mutex delays_mutex;
  EngineOptions options;
  options.choose = [&](const EngineConfig&) {
    // Attempts 1 and 2 throw and the third succeeds.
    if (++attempts <= 2) throw std::runtime_error("no model here");
    return BackendChoice{std::make_shared<CountingBackend>(), std::nullopt};
  };
  options.retry_delay = [&](long long failures) {
    // The hook runs on the loader thread while the test reads the list, so both take the mutex.
    std::lock_guard lock(delays_mutex);
    delays_asked.push_back(failures);
    // The first pause is the longer one, which leaves the checks below time to see the engine
    // unavailable before it tries again.
    return failures == 1 ? 0.5 : 0.2;
  };
  CapturedLog log("vantel_zorvane.embedding.embedding");
  EmbeddingEngine engine(EngineConfig::object(), nullptr, options);
  engine.warm_up_async();
  ASSERT_TRUE(eventually([&] { return engine.status().state == "unavailable"; }));
  const auto status = engine.status();
  EXPECT_EQ(status.detail, "RuntimeError: no model here");
  ASSERT_TRUE(status.retry_in_s.has_value());
  EXPECT_LE(*status.retry_in_s, 0.5);
  const double started = http::monotonic_now();
  // During the pause a waiter is told of the failure at once, even though it would have accepted
  // 60 s; the engine then recovers by itself without another request.
  EXPECT_THROW(engine.wait_ready(60.0), EmbeddingNotReadyError);
  EXPECT_LT(seconds_since(started), 1.0);
  ASSERT_TRUE(eventually([&] { return engine.status().ready(); }));
  EXPECT_EQ(attempts.load(), 3);
  {
    std::lock_guard lock(delays_mutex);
    // The hook gets the number of failures so far, starting at 1, and is not asked after the
    // success.
    EXPECT_EQ(delays_asked, (std::vector<long long>{1, 2}));
  }
  EXPECT_EQ(engine.status().detail, std::nullopt);
  const auto warnings = log.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 2u);
  // The pause of 0.5 s reads as 0 s because the message rounds half to even.
  EXPECT_EQ(warnings[0].message, "The embedding model could not be loaded (attempt 1), trying again in 0 s: RuntimeError: no model here");
}

TEST(EmbeddingEngine, CloseWakesEveryWaiterAndEndsTheLoader) {
  // The loader is caught in two places: inside the choice of a backend, held by the gate, and in
  // the pause after a failed load.
  for (const char* when : {"loading", "unavailable"}) {
    SCOPED_TRACE(when);
    Gate gate;
    EngineOptions options;
    const bool fail = std::string(when) == "unavailable";
    options.choose = [&](const EngineConfig&) -> BackendChoice {
      if (fail) throw std::runtime_error("broken");
      gate.pass();
      return BackendChoice{std::make_shared<CountingBackend>(), std::nullopt};
    };
    // With a 600 s pause, the engine can be destroyed within the time limit only if close() wakes
    // the loader from it.
    options.retry_delay = [](long long) { return 600.0; };
    auto engine = std::make_unique<EmbeddingEngine>(EngineConfig::object(), nullptr, options);
    engine->warm_up_async();
    if (fail) ASSERT_TRUE(eventually([&] { return engine->status().state == "unavailable"; }));
    // In the unavailable case wait_ready throws at once, so the waiter has its answer before the
    // engine closes; in the loading case it blocks until close() wakes it with "closed".
    auto waiter = std::async(std::launch::async, [&] {
      try {
        engine->wait_ready(30.0);
        return std::string("ready");
      } catch (const EmbeddingNotReadyError& error) {
        return error.status().state;
      }
    });
    // Gives the waiter time to block before the engine is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double started = http::monotonic_now();
    engine->close();
    // Opened only after close(), so the load finishes on a closed engine and must not make it
    // ready. Left shut, the gate would hold the join below for up to 30 s.
    gate.open();
    EXPECT_EQ(waiter.get(), fail ? "unavailable" : "closed");
    EXPECT_EQ(engine->status().state, "closed");
    engine.reset();  // joins the loader
    EXPECT_LT(seconds_since(started), 5.0);
  }
}

TEST(EmbeddingEngine, EmbedHonoursItsStopAndDeadlineAndChecksWhatItGets) {
  auto backend = std::make_shared<CountingBackend>();
  EmbeddingEngine ready(EngineConfig::object(), backend);
  try {
    // The stop test is already true, so the call ends before the backend is reached, as the
    // counter of 0 confirms.
    ready.embed({"x"}, true, [] { return true; });
    FAIL();
  } catch (const EmbeddingStopped& stopped) {
    EXPECT_STREQ(stopped.what(), "the embedding call was asked to stop before it started");
  }
  EXPECT_EQ(backend->embeds.load(), 0);
  Gate gate;
  EngineOptions options;
  options.choose = [&](const EngineConfig&) {
    gate.pass();
    return BackendChoice{std::make_shared<CountingBackend>(), std::nullopt};
  };
  EmbeddingEngine loading(EngineConfig::object(), nullptr, options);
  const double started = http::monotonic_now();
  // The deadline passed a second ago, so the call must give up at once instead of waiting for the
  // load held by the gate.
  EXPECT_THROW(loading.embed({"x"}, true, {}, started - 1.0), EmbeddingNotReadyError);
  EXPECT_LT(seconds_since(started), 1.0);
  // Without this the destructor of the loading engine would wait for the gate to time out.
  gate.open();
  // One value instead of two, a NaN and an infinity: the engine checks what a backend returns and
  // passes none of them on.
  for (const auto& bad : {EmbeddingVector{1.0}, EmbeddingVector{1.0, std::nan("")}, EmbeddingVector{INFINITY, 0.0}}) {
    EmbeddingEngine wrong(EngineConfig::object(), std::make_shared<CountingBackend>(bad));
    EXPECT_THROW(wrong.embed({"x"}), std::runtime_error);
  }
}

TEST(EmbeddingEngine, AnHttpBackendGetsTheStopTestIntoItsCall) {
  test_support::TestHttpServer server;
  // Only the first request is delayed; the call after the stop gets a normal answer, which shows
  // that the engine is still usable.
  server.plan(http::Json::array({{{"status", 200}, {"delay_s", 20}}}));
  EmbeddingEngine engine(EngineConfig::object(), std::make_shared<APIEmbeddingBackend>(server.url("/e"), std::nullopt, "api", 4));
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
  });
  const double started = http::monotonic_now();
  // Ending in under 5 s despite the 20 s delay is possible only if the stop test is polled inside
  // the running HTTP call and not just before it.
  EXPECT_THROW(engine.embed({"x"}, true, [&] { return stop.load(); }), EmbeddingStopped);
  EXPECT_LT(seconds_since(started), 5.0);
  stopper.join();
  EXPECT_EQ(engine.embed({"abcd"}), (std::vector<EmbeddingVector>{{4, 1, 0.5, 0.25}}));
}

TEST(EmbeddingEngine, TheMigrationCheckComparesOneStoredModelName) {
  Gate gate;
  EngineOptions options;
  options.choose = [&](const EngineConfig&) {
    gate.pass();
    return BackendChoice{std::make_shared<APIEmbeddingBackend>("http://127.0.0.1:9/e"), std::nullopt};
  };
  EmbeddingEngine engine(EngineConfig::object(), nullptr, options);
  std::vector<std::string> asked;
  // The check reads the store through this callback, which takes the query and returns the first
  // value, or nullopt when there are no rows.
  const auto no_rows = [&](const std::string& sql) -> std::optional<std::string> {
    asked.push_back(sql);
    return std::nullopt;
  };
  // With nothing stored there is nothing to compare, so the check answers without loading a model:
  // the engine stays idle although the gate is shut.
  EXPECT_FALSE(engine.check_backend_migration(no_rows));
  EXPECT_EQ(asked, (std::vector<std::string>{"SELECT model_name FROM symbol_embeddings LIMIT 1"}));
  EXPECT_EQ(engine.status().state, "idle");
  gate.open();
  CapturedLog log("vantel_zorvane.embedding.embedding", logging::LogLevel::info);
  // A stored name forces the load, because it has to be compared with the name of the chosen
  // backend: "tfidf" differs from "api:api", while the next line matches.
  EXPECT_TRUE(engine.check_backend_migration([](const std::string&) { return std::optional<std::string>("tfidf"); }));
  EXPECT_FALSE(engine.check_backend_migration([](const std::string&) { return std::optional<std::string>("api:api"); }));
  bool logged = false;
  for (const auto& record : log.records()) {
    logged |= record.message == "Embedding backend changed from 'tfidf' to 'api:api' — re-embedding needed";
  }
  EXPECT_TRUE(logged);
}

TEST(EngineConfiguration, TheSettingsGiveTheEngineConfiguration) {
  auto settings = [](const std::string& backend, const std::string& model = "", const std::string& api_url = "") {
    config::Config config = config::default_config();
    config.set("daemon", "embedding_backend", backend);
    config.set("generation", "base_url", "https://llm.example/v1");
    config.set("generation", "embedding_model", model);
    config.set("embedding", "api_url", api_url);
    return config;
  };
  const std::map<std::string, std::string> both = {{"VANTEL_LLM_EMBEDDING_API_KEY", ""}, {"VANTEL_LLM_API_KEY", "k2"}};
  const std::map<std::string, std::string> none;
  // The automatic setting gives an empty configuration even though a key and a base URL are at
  // hand, so neither selects a remote backend by itself.
  EXPECT_EQ(engine_config(settings("auto"), &both), EngineConfig::object());
  // Backends that make no remote call get no key and no URL in their configuration.
  EXPECT_EQ(engine_config(settings("tfidf"), &both), EngineConfig({{"backend", "tfidf"}}));
  EXPECT_EQ(engine_config(settings("local"), &both), EngineConfig({{"backend", "local"}}));
  EXPECT_EQ(engine_config(settings("openai"), &both),
            EngineConfig({{"backend", "openai"},
                          {"base_url", "https://llm.example/v1"},
                          {"api_key", "k2"},
                          {"model_name", "text-embedding-3-small"}}));
  // Without a key the entry reads as null, not as an empty text.
  EXPECT_EQ(engine_config(settings("openai", "big"), &none)["api_key"], nullptr);
  EXPECT_EQ(engine_config(settings("openai", "big"), &none)["model_name"], "big");
  EXPECT_EQ(engine_config(settings("api", "", "https://embed.example/e"), &both),
            EngineConfig({{"backend", "api"}, {"api_url", "https://embed.example/e"}, {"api_key", "k2"}}));
}

TEST(EngineConfiguration, AnApiSettingThatCannotBeBuiltSaysWhyInTheStatus) {
  config::Config config = config::default_config();
  config.set("daemon", "embedding_backend", "api");
  // Plain http to a host other than the loopback, together with a key, makes the backend's
  // constructor throw on the loader thread, which the engine reports as unavailable.
  config.set("embedding", "api_url", "http://embed.example.com/e");
  const std::map<std::string, std::string> keyed = {{"VANTEL_LLM_API_KEY", "sk-secret-1"}};
  EngineOptions options;
  // The long pause keeps the engine in the unavailable state while the checks read it.
  options.retry_delay = [](long long) { return 600.0; };
  EmbeddingEngine engine(engine_config(config, &keyed), nullptr, options);
  engine.warm_up_async();
  ASSERT_TRUE(eventually([&] { return engine.status().state == "unavailable"; }));
  const auto detail = engine.status().detail.value_or("");
  EXPECT_NE(detail.find("an API key is sent only over https://"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("sk-secret-1"), std::string::npos);
  config.set("embedding", "api_url", "");
  // A missing URL leads to a working TF-IDF engine that carries the reason, while the unacceptable
  // URL above left the engine without a backend.
  EmbeddingEngine without_url(engine_config(config, &keyed));
  EXPECT_EQ(without_url.backend_name(), "tfidf");
  EXPECT_EQ(without_url.status().detail, "API backend requested but no api_url configured");
}

TEST(SharedEngines, OneEnginePerConfigurationClosedWithItsLastHold) {
  SharedEngines shared;
  // The first of three holds on one engine: no configuration, an empty object and null all mean
  // the same one.
  auto a = shared.acquire();
  EXPECT_EQ(shared.acquire(EngineConfig::object()), a);
  EXPECT_EQ(shared.acquire(nullptr), a);
  // The order of the top-level keys does not matter.
  EXPECT_EQ(shared.acquire({{"backend", "tfidf"}, {"dimension", 8}}), shared.acquire({{"dimension", 8}, {"backend", "tfidf"}}));
  // Values are compared by their JSON text, so 1, "1" and 1.0 are all different, and so are nested
  // objects with another key order. An explicit null also differs from a missing key.
  const std::vector<std::pair<EngineConfig, EngineConfig>> different = {
      {{{"api_key", "a"}}, {{"api_key", "b"}}},
      {{{"dimension", 1}}, {{"dimension", "1"}}},
      {{{"dimension", 1}}, {{"dimension", 1.0}}},
      {{{"x", {{"a", 1}, {"b", 2}}}}, {{"x", {{"b", 2}, {"a", 1}}}}},
      {{{"backend", "tfidf"}, {"api_key", nullptr}}, {{"backend", "tfidf"}}},
  };
  for (const auto& [left, right] : different) EXPECT_NE(shared.acquire(left), shared.acquire(right)) << left.dump();
  // Two of the three holds go, so the engine stays open and is handed out again. That leaves two
  // holds, and the second release after it closes the engine.
  for (int i = 0; i < 2; ++i) shared.release(a);
  EXPECT_EQ(shared.acquire(), a);
  shared.release(a);
  shared.release(a);
  EXPECT_EQ(a->status().state, "closed");
  EXPECT_THROW(shared.release(a), std::invalid_argument);
  // The old pointer is still held here, so its address cannot be reused and inequality really
  // means a new engine.
  EXPECT_NE(shared.acquire(), a);
  auto outsider = std::make_shared<EmbeddingEngine>();
  const auto before = shared.size();
  try {
    // Releasing an engine that the factory did not hand out must neither change the count nor
    // close that engine.
    shared.release(outsider);
    FAIL();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "this embedding engine was not handed out by the factory");
  }
  EXPECT_EQ(shared.size(), before);
  EXPECT_EQ(outsider->status().state, "idle");
}

TEST(SharedEngines, TheFactoryGetsACopyAndOneObjectForTwoConfigurationsIsReleasedFromTheFirst) {
  std::vector<EngineConfig> made;
  auto one = std::make_shared<EmbeddingEngine>();
  // The factory returns the same engine for each configuration, which makes a release ambiguous
  // between two entries.
  SharedEngines shared([&](const EngineConfig& config) {
    made.push_back(config);
    return one;
  });
  EngineConfig config = {{"backend", "tfidf"}};
  shared.acquire(config);
  // Changing the caller's object must not reach the stored entry: the next call still finds
  // "tfidf", so the factory has run only once.
  config["backend"] = "api";
  shared.acquire({{"backend", "tfidf"}});
  EXPECT_EQ(made, (std::vector<EngineConfig>{{{"backend", "tfidf"}}}));
  shared.acquire({{"backend", "other"}});
  EXPECT_EQ(shared.size(), 2u);
  // The first configuration holds the engine twice and the second once. Both releases are taken
  // from the first entry, which then disappears and leaves one.
  shared.release(one);
  shared.release(one);
  EXPECT_EQ(shared.size(), 1u);
  // Values are kept as JSON text, so a string retains its quotes; this is what separates "1" from
  // 1.
  EXPECT_EQ(SharedEngines::key({{"backend", "other"}}), (std::vector<std::pair<std::string, std::string>>{{"backend", "\"other\""}}));
}

}  // namespace
}  // namespace vantel_zorvane::embedding
