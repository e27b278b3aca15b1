// The engine indexing parses through: the process count, the shared pool, and the fallback
// to this process when no worker can be started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "parse_workers_support.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::ElementsAre;
using test_support::FAKE_PARSE_WORKER;
using test_support::REAL_PARSE_WORKER;
using test_support::ScopedEnv;

// Every test here may start processes or the shared pool, so the common teardown keeps one test's
// leftovers from reaching the next.
class ParseWorkerEngine : public ::testing::Test {
 protected:
  // The order matters: the shared pool is closed first, then the log relays get up to 10 seconds
  // to finish, and only then are child processes looked for. Pools local to a test body are
  // already gone by this point.
  void TearDown() override {
    shutdown_shared_parse_worker_pool();
    detail::wait_for_log_relays(10.0);
    test_support::expect_no_children_left();
  }
};

TEST_F(ParseWorkerEngine, TheProcessCountFollowsTheVariableOrTheProcessors) {
  struct Case {
    // Null means that the variable is not set, which is a separate case from an empty string.
    const char* value;
    unsigned processors;
    int expected;
  };
  // Unset or unreadable values give half the processors, held between 2 and 8: 6 gives 3, 5 rounds
  // down to 2, 64 gives 8 and an unknown count of 0 gives 2. A whole number is held between 0 and
  // 64 instead, so "-3" becomes 0 and "65" becomes 64. Surrounding spaces and a plus sign are
  // accepted, but "- 3" is not a number and falls back to half of 8. Twenty nines overflow no
  // result: they end at 64.
  const Case cases[] = {
      {nullptr, 1, 2},  {nullptr, 4, 2},  {nullptr, 5, 2},    {nullptr, 6, 3},   {nullptr, 8, 4},
      {nullptr, 16, 8}, {nullptr, 64, 8}, {nullptr, 0, 2},    {"0", 8, 0},       {"-3", 8, 0},
      {"65", 8, 64},    {"1000", 8, 64},  {" 3 ", 8, 3},      {"+5", 8, 5},      {"", 16, 8},
      {"2.5", 16, 8},   {"many", 16, 8},  {"99999999999999999999", 8, 64}, {"- 3", 8, 4},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be streamed as text, so the message says "unset" in its place.
    EXPECT_EQ(detail::parse_processes_from(c.value, c.processors), c.expected)
        << (c.value ? c.value : "unset") << " with " << c.processors << " processors";
  }
}

TEST_F(ParseWorkerEngine, ACountOfZeroParsesInThisProcessAndMakesNoPool) {
  ScopedEnv count(PROCESSES_ENV, "0");
  const auto engine = create_parse_engine();
  // Both engines share one interface, so only the cast shows which kind was created.
  EXPECT_NE(dynamic_cast<const ExtractionEngine*>(engine.get()), nullptr);
  EXPECT_FALSE(engine->parse_content("def f(): pass\n", "python", "a.py").symbols.empty());
  // Checked after a parse and while the engine is still alive, so a worker started lazily would be
  // seen.
  EXPECT_TRUE(test_support::child_processes().empty());
}

TEST_F(ParseWorkerEngine, TheSharedPoolIsOneUntilItIsShutDown) {
  ScopedEnv count(PROCESSES_ENV, "0");
  shutdown_shared_parse_worker_pool();  // quiet without a pool
  const auto first = shared_parse_worker_pool();
  EXPECT_EQ(first->size(), 1);  // a count of 0 still gives the shared pool one worker
  EXPECT_EQ(shared_parse_worker_pool(), first);
  // Each thread writes only its own slot and all are joined before the slots are read, so the
  // vector needs no lock.
  std::vector<std::shared_ptr<ParseWorkerPool>> seen(8);
  {
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = shared_parse_worker_pool(); });
    for (auto& thread : threads) thread.join();
  }
  for (const auto& pool : seen) EXPECT_EQ(pool, first);
  // The first pool is still held by the local pointers, so its address cannot be reused and the
  // later inequality really means a new pool. The new size also shows that the variable is read
  // again when a pool is made.
  shutdown_shared_parse_worker_pool();
  ScopedEnv three(PROCESSES_ENV, "3");
  const auto second = shared_parse_worker_pool();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size(), 3);
}

TEST_F(ParseWorkerEngine, TheDefaultEngineUsesWorkerProcesses) {
  ScopedEnv count(PROCESSES_ENV, "2");
  // Lets the default command lookup find the real worker, since no command is passed in here.
  ScopedEnv path(PATH_ENV, std::filesystem::path(REAL_PARSE_WORKER).parent_path().string());
  const auto engine = create_parse_engine();
  const auto* process_engine = dynamic_cast<const ProcessParseEngine*>(engine.get());
  ASSERT_NE(process_engine, nullptr);
  EXPECT_EQ(process_engine->pool(), shared_parse_worker_pool());
  const std::string source = "import os\n\ndef f(x):\n    return os.path.join(x)\n";
  // Leaving out the file id on the engine must equal passing 0 in this process.
  EXPECT_TRUE(engine->parse_content(source, "python", "a.py") ==
              ExtractionEngine().parse_content(source, "python", "a.py", 0));
  // Two workers are allowed but a single parse starts only one, so workers are started on demand.
  EXPECT_EQ(process_engine->pool()->stats(), (ParseWorkerPoolStats{.started = 1, .parsed = 1}));
  shutdown_shared_parse_worker_pool();
  // An engine made earlier keeps the closed pool and gets its refusal, not the fallback.
  try {
    // The parse must throw; reaching the next line means that a closed pool was mistaken for
    // workers that cannot start.
    engine->parse_content(source, "python", "a.py");
    ADD_FAILURE() << "no refusal";
  } catch (const utils::PoolClosedError& error) {
    EXPECT_STREQ(error.what(), "The parse worker pool is closed.");
  }
}

TEST_F(ParseWorkerEngine, WorkersThatCannotStartFallBackToThisProcessForAWindow) {
  ParseWorkerPoolOptions options;
  // The path does not exist, so every attempt to start a worker fails with the system error quoted
  // in the warning.
  options.command = std::vector<std::string>{"/nonexistent/vantel-zorvane-parse-worker"};
  const auto pool = std::make_shared<ParseWorkerPool>(1, options);
  const std::string source = "class C:\n    pass\n";
  const ParseResult expected = ExtractionEngine().parse_content(source, "python", "c.py", 0);
  const std::string warning =
      "Parse workers cannot be started (cannot start a parse worker: No such file or directory); parsing in this "
      "process for 60 s";
  {
    test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker_pool", logging::LogLevel::warning);
    // The default window is 60 seconds. The first parse fails to start a worker, warns and opens
    // the window; the second falls inside it and parses locally without another attempt, hence
    // exactly one message.
    const ProcessParseEngine engine(pool);
    EXPECT_TRUE(engine.parse_content(source, "python", "c.py") == expected);
    EXPECT_TRUE(engine.parse_content(source, "python", "c.py") == expected);
    EXPECT_THAT(log.messages(), ElementsAre(warning));
  }
  {
    test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker_pool", logging::LogLevel::warning);
    // A window of 0 seconds has run out by the next call, so both parses try a worker and both
    // warn. The pool is the one used above, whose 60 seconds have hardly begun, so the window
    // belongs to the engine and not to the pool.
    const ProcessParseEngine engine(pool, nullptr, 0.0);
    EXPECT_TRUE(engine.parse_content(source, "python", "c.py") == expected);
    EXPECT_TRUE(engine.parse_content(source, "python", "c.py") == expected);
    EXPECT_EQ(log.messages().size(), 2u);
    EXPECT_THAT(log.messages()[0], ::testing::EndsWith("parsing in this process for 0 s"));
  }
}

TEST_F(ParseWorkerEngine, AFileThatKillsItsWorkerIsThatFilesErrorAndWorkersGoOn) {
  ParseWorkerPoolOptions options;
  options.command = std::vector<std::string>{FAKE_PARSE_WORKER, "die-on-file"};
  const auto pool = std::make_shared<ParseWorkerPool>(1, options);
  const ProcessParseEngine engine(pool);
  EXPECT_THROW(engine.parse_content("x", "python", "a.py"), ParseWorkerCrashed);
  EXPECT_THROW(engine.parse_content("x", "python", "b.py"), ParseWorkerCrashed);
  // Each file costs two workers: the first dies, the file is retried on a fresh one, and that dies
  // too, so the file counts as lost. Two files give 4 started, 4 crashed, 2 retried and 2 lost.
  // The second file still gets its own attempts, and neither is parsed in this process as a
  // fallback.
  EXPECT_EQ(pool->stats(), (ParseWorkerPoolStats{.started = 4, .crashed = 4, .retried = 2, .lost = 2}));
}

TEST_F(ParseWorkerEngine, TheWorkerEnvironmentLeavesOutTheSecrets) {
  ScopedEnv a("VANTEL_ZORVANE_DECISION_API_KEY", "s1");
  ScopedEnv b("VANTEL_LLM_API_KEY", "s2");
  ScopedEnv c("VANTEL_LLM_EMBEDDING_API_KEY", "s3");
  ScopedEnv kept("VANTEL_ZORVANE_DECISION_MODEL", "m");
  // Built while the four variables above are set, since it is derived from this process's
  // environment.
  const auto environment = worker_environment();
  for (const auto& secret : SECRET_ENVIRONMENT) EXPECT_EQ(environment.count(secret), 0u) << secret;
  // An ordinary setting must pass through, so that an empty environment would not satisfy the
  // test.
  EXPECT_EQ(environment.at("VANTEL_ZORVANE_DECISION_MODEL"), "m");
  // And the child really does not see them.
  auto child = detail::ChildProcess::spawn({"/usr/bin/env"}, environment);
  std::string seen;
  char buffer[4096];
  // Reads until the child closes its output, and does so before waiting for it: a child blocked on
  // a full pipe would never exit. The byte count is passed because the buffer has no terminating
  // zero.
  for (ssize_t got; (got = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0;) seen.append(buffer, got);
  EXPECT_EQ(child->wait(10.0), 0);
  EXPECT_EQ(seen.find("API_KEY"), std::string::npos);
  EXPECT_NE(seen.find("VANTEL_ZORVANE_DECISION_MODEL=m"), std::string::npos);
}

TEST_F(ParseWorkerEngine, TheWorkerCommandIsFoundOnTheSearchPathFirst) {
  test_support::TempDir dir;
  // The stray semicolons create empty entries at the start, middle and end, which the search must
  // pass over. The temporary directory comes first but holds no worker yet, so the real one
  // further along is found.
  ScopedEnv path(PATH_ENV, ";" + dir.path().string() + ";;" + std::filesystem::path(REAL_PARSE_WORKER).parent_path().string() + ";");
  EXPECT_EQ(worker_command(), std::vector<std::string>{REAL_PARSE_WORKER});
  const auto own = dir.path() / PARSE_WORKER_EXECUTABLE;
  std::filesystem::copy_file(REAL_PARSE_WORKER, own);
  // The copy now sits in the earlier directory and wins, which also shows that the earlier answer
  // was not remembered.
  EXPECT_EQ(worker_command(), std::vector<std::string>{own.string()});
}

TEST_F(ParseWorkerEngine, WarmingUpWorkersThatCannotStartFallsBackAtOnceWithOneWarning) {
  ParseWorkerPoolOptions options;
  options.command = std::vector<std::string>{"/nonexistent/vantel-zorvane-parse-worker"};
  const auto pool = std::make_shared<ParseWorkerPool>(2, options);
  const std::string source = "class C:\n    pass\n";
  test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker_pool", logging::LogLevel::warning);
  const ProcessParseEngine engine(pool);
  // The parallelism is the pool's size and is known before any worker has been started.
  EXPECT_EQ(engine.parallelism(), 2);
  // A failed warm-up does not throw; it opens the same fallback window that a failed parse would.
  engine.warm_up();
  engine.warm_up();  // within the window: nothing tried
  EXPECT_TRUE(engine.parse_content(source, "python", "c.py") ==
              ExtractionEngine().parse_content(source, "python", "c.py"));
  // Two warm-ups, a parse and a pool of two workers still give one warning, because everything
  // after the first failure falls inside the window.
  EXPECT_EQ(log.messages().size(), 1u);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
