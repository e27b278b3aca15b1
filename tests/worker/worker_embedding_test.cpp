// The embedding side of a worker over a real indexed repository: a start embeds every
// symbol without a request, a change of backend drops the old vectors and embeds again,
// the model's state moves idle -> loading -> ready as the status shows, a running pass
// shows its counts, questions never wait for the model and end within their bound, and the
// passes run one series at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "support/http_server.h"
#include "vantel_zorvane/embedding/embedding_config.h"
#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/worker/pass_scheduler.h"
#include "vantel_zorvane/worker/tool_calls.h"
#include "vantel_zorvane/worker/worker_embedding.h"
#include "support/embedding_support.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::worker {
namespace {



using std::filesystem::path;
using test_support::HeldChoice;
using test_support::TextHashBackend;

// The members of a worker that its embedding side uses, over a real index.
class TestWorker : public WorkerEmbeddingHost {
 public:
  // The embedding side gets a reference to this host while the host is still being built. Members
  // are initialized in the order of their declaration, so the repository, the lanes and the task
  // list exist by then, but the scheduler does not yet.
  TestWorker(storage::Repository* repository, path root, double query_timeout_s = 30.0)
      : repository_(repository), root_(std::move(root)), embedding(*this, query_timeout_s) {}
  // A destructor's body runs before the members are destroyed, so the engine is given back while
  // the lanes and the scheduler still exist.
  ~TestWorker() override { embedding.release_embedding_engine(); }

  storage::Repository* repository() override { return repository_; }
  bool stopping() const override { return stopping_.load(); }
  runtime::Offloader& maintenance_lane() override { return maintenance_; }
  runtime::Offloader& passes_lane() override { return passes_lane_; }
  runtime::Offloader& tool_lane() override { return tools_; }
  PassScheduler& passes() override { return scheduler_; }
  // Sleeps the whole time first and looks at the flag only afterwards, so a stop does not cut the
  // sleep short. No test here sets the flag, so the answer stays false.
  asio::awaitable<bool> sleep_or_shutdown(double seconds) override {
    co_await runtime::sleep(runtime::Seconds(seconds));
    co_return stopping_.load();
  }
  // The task is kept, not detached: finish() can wait only for what is in this list.
  void spawn_bg_task(asio::awaitable<void> body, std::string name) override {
    tasks_.push_back(runtime::spawn(std::move(body), std::move(name)));
  }
  path repo_root() const override { return root_; }
  std::string current_branch() override { return "main"; }

  // Waits for every background task, then shuts the scheduler and the lanes down.
  asio::awaitable<void> finish() {
    for (auto& task : tasks_) co_await task.wait();
    co_await scheduler_.shutdown();
  }

  storage::Repository* repository_;
  path root_;
  std::atomic<bool> stopping_{false};
  runtime::Offloader maintenance_{1, {"zorvane-maint"}};
  runtime::Offloader passes_lane_{1, {"zorvane-passes"}};
  runtime::Offloader tools_{2};
  std::vector<runtime::Task<void>> tasks_;
  // Declared after the lanes and before the scheduler. Destruction runs in reverse, so the
  // scheduler, whose pass calls into this member, goes first, and the lanes outlive both.
  WorkerEmbedding embedding;
  // A single pass in the unnamed lane. Its lambda reads the embedding member only when a series
  // runs, which is after construction.
  PassScheduler scheduler_{{NamedPass{"embed", [this](const Change& change) { return embedding.embed_pass(change); }}}};
};

// The default configuration with only the backend's name replaced, so a test depends on no
// settings file.
config::Config settings(const std::string& backend) {
  config::Config config = config::default_config();
  config.set("daemon", "embedding_backend", backend);
  return config;
}

class WorkerEmbeddingTest : public test_support::IndexerFixture {
 protected:
  // Gives the first column of the first row. The row is dereferenced unchecked, so the query must
  // yield one, as a bare count(*) does even over an empty table.
  std::int64_t count(const std::string& sql) { return repository_->db().fetchone(sql)->at(0).as_int(); }
  void write_sources() {
    // Three files of 40 functions, f0_0 to f2_39, give 120 functions with distinct names.
    for (int file = 0; file < 3; ++file) {
      std::string text;
      for (int i = 0; i < 40; ++i) text += fmt::format("def f{}_{}(x):\n    return x * {}\n\n", file, i, i);
      write(fmt::format("src/m{}.py", file), text);
    }
  }
  // A worker start: the engine held and its check scheduled, the start-up index pass on a
  // lane, the passes triggered when it ends; returns once every task is done.
  void start_worker(TestWorker& worker, bool index_first) {
    runtime::EventLoop loop;
    runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
      // Scheduled before any indexing, as background work on the loop. With index_first false
      // nothing below triggers a pass, so this check alone has to lead to the vectors those tests
      // count.
      worker.embedding.schedule_embedding_migration_check();
      if (index_first) {
        auto index = [this] { pass(); };
        co_await worker.maintenance_.run(index);
        // Triggered only after the index pass has ended on its lane; a pass started earlier could
        // find no symbols to embed.
        worker.scheduler_.trigger(Trigger::REINDEX);
      }
      co_await worker.finish();
    }));
  }
};

TEST_F(WorkerEmbeddingTest, AWorkerStartedOnANewRepositoryEmbedsEverySymbolWithoutARequest) {
  write_sources();
  // Declared before the worker and so destroyed after it: the worker's destructor still has a live
  // pool to give its engine back to.
  embedding::SharedEngines shared;
  TestWorker worker(repository_.get(), root_);
  worker.embedding.acquire_engine(settings("tfidf"), shared);
  start_worker(worker, /*index_first=*/true);
  const auto symbols = count("SELECT count(*) FROM symbols");
  // The 120 functions and at least one symbol more. The bound also keeps the next comparison from
  // passing with zero on both sides.
  ASSERT_GT(symbols, 120);
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings WHERE model_name = 'tfidf'"), symbols);
  // A further pass called by hand finds nothing to do, which shows that the start left no symbol
  // without a vector.
  EXPECT_EQ(worker.embedding.embed_indexed_symbols().symbols, 0);
  EXPECT_EQ(*worker.embedding.embedding_status(), (nlohmann::ordered_json{{"state", "ready"}, {"backend", "tfidf"}}));
}

TEST_F(WorkerEmbeddingTest, AChangeOfBackendDropsTheOldVectorsAndEmbedsAgain) {
  write_sources();
  pass();
  {
    // The block ends the first worker and its shared engines before the second worker exists, so
    // only the stored vectors pass from one to the other.
    embedding::SharedEngines shared;
    TestWorker first(repository_.get(), root_);
    first.embedding.acquire_engine(settings("tfidf"), shared);
    start_worker(first, false);
  }
  const auto symbols = count("SELECT count(*) FROM symbols");
  ASSERT_EQ(count("SELECT count(*) FROM symbol_embeddings WHERE model_name = 'tfidf'"), symbols);
  TestWorker second(repository_.get(), root_);
  // The engine is handed over ready made, with neither settings nor shared engines involved. What
  // the second worker notices is that the stored vectors carry another model name than its
  // backend's.
  second.embedding.set_engine(
      std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), std::make_shared<TextHashBackend>()));
  test_support::CapturedLog log;
  start_worker(second, false);
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings WHERE model_name = 'texthash'"), symbols);
  // Together with the count above this proves the purge: with N symbols, N vectors are of the new
  // model and N are there in total. Had the old ones stayed, the total would be 2N.
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings"), symbols);
  bool purged = false;
  for (const auto& record : log.records()) {
    purged |= record.message == "Embedding backend changed — purging old embeddings for re-generation";
  }
  EXPECT_TRUE(purged);
}

// While the embedding pass runs, the status says so with the symbols it takes and those
// still without a vector, counted down batch by batch; once the pass has nothing more to
// do, the status tells of no pass.
TEST_F(WorkerEmbeddingTest, WhileThePassRunsTheStatusSaysSoWithItsCounts) {
  write_sources();
  pass();
  const auto symbols = count("SELECT count(*) FROM symbols");
  auto backend = std::make_shared<TextHashBackend>();
  TestWorker worker(repository_.get(), root_);
  worker.embedding.set_engine(std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), backend));
  std::vector<nlohmann::ordered_json> seen;
  // Reads the status from inside the backend's call, the moment when a pass is surely running.
  // Without a "pass" member the default is a null value, which fails the comparison below instead
  // of throwing.
  backend->on_call = [&](int) { seen.push_back(worker.embedding.embedding_status()->value("pass", nlohmann::ordered_json())); };
  EXPECT_EQ(worker.embedding.embed_indexed_symbols().symbols, symbols);
  // One backend call for each batch, the division rounded up. Were the batch size 50, 121 symbols
  // would give (121 + 49) / 50 = 3 calls.
  ASSERT_EQ(static_cast<std::int64_t>(seen.size()), (symbols + embedding::BATCH_SIZE - 1) / embedding::BATCH_SIZE);
  for (std::size_t batch = 0; batch < seen.size(); ++batch) {
    // The total stays the same while the rest shrinks by one batch per call, and a batch is
    // counted off only after its own call. With 121 symbols and batches of 50, the calls would see
    // 121, 71 and 21 left.
    EXPECT_EQ(seen[batch], (nlohmann::ordered_json{{"state", "running"},
                                                   {"symbols", symbols},
                                                   {"symbols_without_vector",
                                                    symbols - embedding::BATCH_SIZE * static_cast<std::int64_t>(batch)}}))
        << "batch " << batch;
  }
  // The member disappears when the pass ends; it does not stay behind with an ended state.
  EXPECT_FALSE(worker.embedding.embedding_status()->contains("pass"));
  EXPECT_EQ(worker.embedding.pass_progress(), std::nullopt);
}

TEST_F(WorkerEmbeddingTest, TheStateMovesIdleLoadingReadyAndQuestionsNeverWait) {
  // Keeps the choice of a backend waiting until let_through(), so the test can look at the loading
  // state for as long as it needs. The engine gets no backend of its own, only these options.
  HeldChoice held;
  TestWorker worker(repository_.get(), root_);
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  worker.embedding.set_engine(engine);
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    EXPECT_EQ(*worker.embedding.embedding_status(), (nlohmann::ordered_json{{"state", "idle"}}));
    EXPECT_EQ(worker.embedding.embed_indexed_symbols(), embedding::EmbedPassStats{});
    const std::string question = "where is the index opened";
    auto marks = std::make_shared<ToolCallMarks>();
    {
      // The marks apply to the calls made inside this block; they are read after it has closed.
      ToolCallMarksScope scope(marks);
      const auto answer = co_await worker.embedding.embed_query(question);
      EXPECT_FALSE(answer.vector.has_value());
      // rfind from position 0 matches only at the start, so the note may go on after this text.
      // The 0 s holds because the question is asked right after the load begins.
      EXPECT_EQ(answer.note.value_or("").rfind("The embedding model is still loading (0 s so far). Retry in a moment.", 0), 0u)
          << answer.note.value_or("");
    }
    // An answer given without the model is marked temporary, as a later one can be better.
    EXPECT_TRUE(marks->temporary.load());
    const auto loading = *worker.embedding.embedding_status();
    EXPECT_EQ(loading["state"], "loading");
    EXPECT_TRUE(loading.contains("loading_s"));
    EXPECT_EQ(worker.embedding.ready_embedding_engine(), nullptr);
    // Has to come before the wait below, which would otherwise wait for a choice that is still
    // held back.
    held.let_through();
    EXPECT_TRUE(co_await worker.embedding.wait_for_embeddings());
    EXPECT_EQ(*worker.embedding.embedding_status(), (nlohmann::ordered_json{{"state", "ready"}, {"backend", "texthash"}}));
    auto ready_marks = std::make_shared<ToolCallMarks>();
    {
      ToolCallMarksScope scope(ready_marks);
      const auto answer = co_await worker.embedding.embed_query(question);
      // A missing vector turns into an empty one, so the check fails on size 0 instead of reading
      // an empty optional.
      EXPECT_EQ(answer.vector.value_or(embedding::EmbeddingVector{}).size(), 8u);
      EXPECT_FALSE(answer.note.has_value());
      // Called with a ready model this must leave the marks alone; the check after the block
      // covers it together with the question.
      worker.embedding.retrieving_while_the_model_loads();
    }
    EXPECT_FALSE(ready_marks->temporary.load());
    EXPECT_EQ(worker.embedding.ready_embedding_engine(), engine);
    co_await worker.finish();
  }));
}

TEST_F(WorkerEmbeddingTest, AQuestionEndsWithinItsBoundAndAtTheRequestsCancellation) {
  test_support::TestHttpServer server;
  // One slow answer for each of the two questions. Their 20 s lie far beyond the 5 s limits below,
  // so a question that ends in time cannot have ended by its answer.
  server.plan(http::Json::array({{{"status", 200}, {"delay_s", 20}}, {{"status", 200}, {"delay_s", 20}}}));
  auto engine = std::make_shared<embedding::EmbeddingEngine>(
      embedding::EngineConfig::object(), std::make_shared<embedding::APIEmbeddingBackend>(server.url("/e"), std::nullopt, "api", 4));
  // Both workers share one engine and differ only in their bound: 1 s for the timeout case, and 30
  // s for the other, so that its bound cannot be what ends the cancelled question.
  TestWorker bounded(repository_.get(), root_, 1.0);
  TestWorker patient(repository_.get(), root_, 30.0);
  bounded.embedding.set_engine(engine);
  patient.embedding.set_engine(engine);
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    double started = http::monotonic_now();
    bool failed = false;
    const std::string slow = "slow";
    try {
      co_await bounded.embedding.embed_query(slow);
    } catch (const std::runtime_error&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    // Between the bound of 1 s and the answer's 20 s, with room for a slow machine.
    EXPECT_LT(http::monotonic_now() - started, 5.0);
    started = http::monotonic_now();
    const std::string slow_again = "slow again";
    auto question = runtime::spawn(patient.embedding.embed_query(slow_again), "question");
    // Gives the question time to get under way, so that the cancellation meets a running request
    // and not a task that has yet to start.
    co_await runtime::sleep(runtime::Seconds(0.3));
    question.cancel();
    // Cancelling the coroutine is not enough: the blocking call on the tool lane must end too.
    // Within 5 s neither the answer at 20 s nor the bound at 30 s could have freed the lane.
    EXPECT_TRUE(co_await patient.tool_lane().wait_idle(5.0));
    EXPECT_LT(http::monotonic_now() - started, 5.0);
  }));
}

TEST_F(WorkerEmbeddingTest, WithoutAnEngineNothingIsEmbeddedAndNothingIsMarked) {
  TestWorker worker(repository_.get(), root_);
  embedding::SharedEngines shared;
  config::Config off = settings("tfidf");
  // The switch wins over the backend named in the same settings: the worker takes no engine.
  off.set("embedding", "enabled", false);
  worker.embedding.acquire_engine(off, shared);
  EXPECT_EQ(worker.embedding.engine(), nullptr);
  // No status at all, which differs from an engine that is idle.
  EXPECT_EQ(worker.embedding.embedding_status(), std::nullopt);
  EXPECT_EQ(worker.embedding.embed_indexed_symbols(), embedding::EmbedPassStats{});
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    auto marks = std::make_shared<ToolCallMarks>();
    ToolCallMarksScope scope(marks);
    const std::string anything = "anything";
    const auto answer = co_await worker.embedding.embed_query(anything);
    // Neither a vector nor a note, unlike the loading case: there is no load to wait for, so the
    // caller is not told to retry and the marks stay unset.
    EXPECT_FALSE(answer.vector || answer.note);
    worker.embedding.retrieving_while_the_model_loads();
    EXPECT_FALSE(marks->temporary.load());
    EXPECT_FALSE(co_await worker.embedding.wait_for_embeddings());
    const Change change;
    const auto outcome = co_await worker.embedding.embed_pass(change);
    // The third member is false, so the scheduler is not asked to run the pass again.
    EXPECT_EQ(outcome, (PassOutcome{"Embedding: no symbol lacks a vector", {}, false, true}));
  }));
  // A worker's engine starts loading when the worker takes it, and goes back at release.
  worker.embedding.acquire_engine(settings("tfidf"), shared);
  // Whether the load is still running or already done depends on timing, so the check rules out
  // only the idle state.
  EXPECT_NE(worker.embedding.embedding_status().value()["state"], "idle");
  EXPECT_EQ(shared.size(), 1u);
  worker.embedding.release_embedding_engine();
  // A second release must change nothing, since the worker's destructor releases once more after
  // an explicit release.
  worker.embedding.release_embedding_engine();
  EXPECT_EQ(shared.size(), 0u);
}

TEST_F(WorkerEmbeddingTest, TheLensBranchIsReadFromHeadWithoutGit) {
  TestWorker worker(repository_.get(), root_);
  EXPECT_EQ(worker.embedding.lens_branch(), "main");
  test_support::write_file(root_ / ".git" / "HEAD", "ref: refs/heads/feature/x\n");
  // Only the refs/heads/ prefix is taken off; a slash within the branch name stays.
  EXPECT_EQ(worker.embedding.lens_branch(), "feature/x");
  // A detached HEAD holds a commit id and names no branch; the answer expected then is "main".
  test_support::write_file(root_ / ".git" / "HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  EXPECT_EQ(worker.embedding.lens_branch(), "main");
  const path linked = dir_.path() / "linked";
  test_support::write_file(dir_.path() / "gitdirs" / "linked" / "HEAD", "ref: refs/heads/topic\n");
  // In a linked worktree .git is a file. Its relative path counts from the directory holding that
  // file, so linked/../gitdirs/linked leads to the HEAD written above.
  test_support::write_file(linked / ".git", "gitdir: ../gitdirs/linked\n");
  TestWorker in_worktree(repository_.get(), linked);
  EXPECT_EQ(in_worktree.embedding.lens_branch(), "topic");
}

TEST(PassSchedulerTest, OneSeriesAtATimeWithTheTriggersOfTheMeantimeMerged) {
  runtime::EventLoop loop;
  std::vector<std::string> runs;
  int more_left = 2;
  runtime::Event release;
  PassScheduler scheduler({
      NamedPass{"first",
                [&](const Change& change) -> asio::awaitable<PassOutcome> {
                  // Records the number of files and of paths, or "all" when the change has no list
                  // of paths.
                  runs.push_back("first " + std::to_string(change.files) + " " +
                                 (change.paths ? std::to_string(change.paths->size()) : std::string("all")));
                  // Only the very first run waits, which keeps the first series open while the
                  // next triggers arrive.
                  if (runs.size() == 1) co_await release.wait();
                  co_return PassOutcome{};
                }},
      NamedPass{"second",
                [&](const Change&) -> asio::awaitable<PassOutcome> {
                  runs.push_back("second");
                  // Throws before the decrement below, so the counter stays at 1. The first run
                  // takes it from 2 to 1 and asks for more, the repeat throws, and so does the one
                  // run in each later series.
                  if (more_left == 1) throw std::runtime_error("broken pass");
                  co_return PassOutcome{std::nullopt, {}, more_left-- > 0, false};
                }},
  });
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    scheduler.trigger(Trigger::FILE_EVENTS, Change{std::vector<std::string>{"a.py"}, 1});
    // trigger() only schedules: no pass runs until the loop gets control at the next co_await.
    EXPECT_TRUE(runs.empty());
    co_await runtime::sleep(runtime::Seconds(0.01));
    scheduler.trigger(Trigger::FILE_EVENTS, Change{std::vector<std::string>{"b.py", "a.py"}, 2});
    // Merged with the trigger before it, as the first series is still held: 2 + 1 files and the
    // paths b.py, a.py and c.py, recorded as "first 3 3".
    scheduler.trigger(Trigger::DELTA_CHECK, Change{std::vector<std::string>{"c.py"}, 1});
    EXPECT_FALSE(co_await scheduler.wait_idle(0.05));
    release.set();
    EXPECT_TRUE(co_await scheduler.wait_idle(5.0));
    // The triggers of the latest series in their order of arrival, read before the next trigger
    // replaces them.
    EXPECT_EQ(scheduler.last_triggers(), (std::vector<Trigger>{Trigger::FILE_EVENTS, Trigger::DELTA_CHECK}));
    // Without a change given there are 0 files and no list of paths, recorded as "first 0 all".
    scheduler.trigger(Trigger::MODEL_READY);
    co_await scheduler.wait_idle();
    co_await scheduler.shutdown();
    // After the shutdown a trigger starts nothing: the scheduler is idle at once and no further
    // run is recorded.
    scheduler.trigger(Trigger::REINDEX);
    EXPECT_TRUE(co_await scheduler.wait_idle(0.0));
  }));
  // The first series, then one series for the two triggers that came meanwhile (its
  // change merged: b.py and c.py beside a.py), the second pass run again while it asked
  // for more, a failing run ending its pass only, and the model-ready series.
  EXPECT_EQ(runs, (std::vector<std::string>{"first 1 1", "second", "second", "first 3 3", "second", "first 0 all", "second"}));
  // The repeat of the second pass belongs to its series and is not counted as one of its own.
  EXPECT_EQ(scheduler.series_run(), 3);
  // A missing list means all paths, so it absorbs the list it is merged with, while the file
  // counts add up to 4 + 1 = 5.
  EXPECT_EQ(merge_changes(Change{std::nullopt, 4}, Change{std::vector<std::string>{"x"}, 1}), (Change{std::nullopt, 5}));
}

TEST(PassSchedulerTest, EachLaneRunsItsOwnSeriesSoASlowPassHoldsBackOnlyItsLane) {
  runtime::EventLoop loop;
  std::vector<std::string> runs;
  runtime::Event release;
  // The third member of a pass names its lane; the two passes without one share the lane named "".
  PassScheduler scheduler({
      NamedPass{"slow",
                [&](const Change&) -> asio::awaitable<PassOutcome> {
                  runs.push_back("slow");
                  co_await release.wait();
                  co_return PassOutcome{};
                },
                "slow"},
      NamedPass{"first", [&](const Change& change) -> asio::awaitable<PassOutcome> {
                  runs.push_back("first " + std::to_string(change.files));
                  co_return PassOutcome{};
                }},
      NamedPass{"second", [&](const Change&) -> asio::awaitable<PassOutcome> {
                  runs.push_back("second");
                  co_return PassOutcome{};
                }},
  });
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    scheduler.trigger(Trigger::FILE_EVENTS, Change{std::vector<std::string>{"a.py"}, 1});
    co_await runtime::sleep(runtime::Seconds(0.01));
    // The slow lane still runs; the other lane ends and takes the next trigger alone.
    for (int i = 0; i < 250 && scheduler.lane_busy(""); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_FALSE(scheduler.lane_busy(""));
    EXPECT_TRUE(scheduler.lane_busy("slow"));
    EXPECT_FALSE(scheduler.idle());
    EXPECT_EQ(scheduler.status()["lanes"], (nlohmann::ordered_json{{"slow", true}, {"", false}}));
    // Reaches both lanes: the unnamed one runs it now, the held one keeps it for a second series.
    scheduler.trigger(Trigger::DELTA_CHECK, Change{std::vector<std::string>{"b.py", "c.py"}, 2});
    for (int i = 0; i < 250 && scheduler.lane_busy(""); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    // The scheduler counts as idle only when no lane is busy, so the held lane alone makes this
    // wait time out.
    EXPECT_FALSE(co_await scheduler.wait_idle(0.05));
    release.set();
    EXPECT_TRUE(co_await scheduler.wait_idle(5.0));
    // One lane asked alone: the others stay still.
    release.clear();
    release.set();
    // The event is set, so this series runs through without waiting and adds the last "slow" to
    // the record.
    scheduler.trigger_lane("slow", Trigger::RETRY);
    // An unknown lane name is ignored: it neither throws nor shows up among the last triggers.
    scheduler.trigger_lane("no such lane", Trigger::RETRY);
    EXPECT_TRUE(co_await scheduler.wait_idle(5.0));
    EXPECT_EQ(scheduler.last_triggers(), (std::vector<Trigger>{Trigger::RETRY}));
    co_await scheduler.shutdown();
  }));
  // The slow lane's second series ran once it was let go, with the merged trigger.
  EXPECT_EQ(runs, (std::vector<std::string>{"slow", "first 1", "second", "first 2", "second", "slow", "slow"}));
}

TEST(EmbedRetryDelay, DoublesFromTheFirstPauseUpToTheLongest) {
  const EmbedRetryPacing pacing{10.0, 300.0};
  // The pause is 10 s doubled for each failure after the first: 3 failures give 10 * 2 * 2 = 40,
  // and 6 would give 320, cut to 300. No failure counts like one, and a huge count must end at the
  // longest pause without overflowing.
  const std::vector<std::pair<long long, double>> cases = {{0, 10.0}, {1, 10.0}, {2, 20.0}, {3, 40.0}, {6, 300.0}, {1LL << 62, 300.0}};
  for (const auto& [failures, delay] : cases) EXPECT_EQ(embed_retry_delay(pacing, failures), delay) << failures;
  EXPECT_EQ(embed_retry_delay(EmbedRetryPacing{}, 1), EMBED_RETRY_FIRST_S);
  EXPECT_EQ(embed_retry_delay(EmbedRetryPacing{}, 1000), EMBED_RETRY_MAX_S);
  // A negative first pause gives no pause at all, never a negative one, even after a huge number
  // of failures.
  EXPECT_EQ(embed_retry_delay(EmbedRetryPacing{-1.0, 5.0}, 1LL << 62), 0.0);
}

}  // namespace
}  // namespace vantel_zorvane::worker
