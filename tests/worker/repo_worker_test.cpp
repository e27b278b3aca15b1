// The repository worker against a real git repository, a real index and its real socket:
// start with the background pass, the stop order, the binding of handlers on the tool lane,
// the status answers, the configuration tool and its restarts, and the wiki dispatch.
#include "vantel_zorvane/worker/repo_worker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sqlite3.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

// Holds the worker's one pass thread until `let_go`, so that the passes its start queues wait
// behind it.
struct HeldPasses {
  // The latch is not in this list because it has its own initializer. Members are built in
  // declaration order, so it exists before the spawned job can wait on it.
  explicit HeldPasses(RepoWorker& worker)
      : worker(worker),
        holding(runtime::spawn(worker.state().passes_lane.run([this] { release.wait(); }), "hold-passes")) {}

  // Starts the worker once the hold has its thread.
  asio::awaitable<void> start() {
    // The spawned job needs a moment to reach the passes lane. If the worker started at once, its
    // own pass could take the thread first and nothing would be held back.
    co_await runtime::sleep(runtime::Seconds(0.05));
    co_await worker.start();
  }

  // Lets the held passes run and waits for the index pass.
  asio::awaitable<void> let_go() {
    // The order matters: open the latch, collect the job that sat on the thread, then wait for the
    // index pass that was queued behind it. Waiting for the pass first would never end, since the
    // latch would still be closed.
    release.count_down();
    co_await holding.wait();
    co_await worker.wait_for_index_pass();
  }

  // Held by reference, so the worker has to be declared before this object and outlive it.
  RepoWorker& worker;
  // A latch opens once and cannot be closed again, so one object serves one hold and let_go may be
  // called only once. A test calls it before stopping the worker, as the lane's thread is blocked
  // until then.
  std::latch release{1};
  // Declared after the latch on purpose: the job starts during construction and uses the latch
  // from another thread.
  runtime::Task<void> holding;
};

namespace fs = std::filesystem;
using namespace test_support::names;

// A dispatcher called with arguments the coroutine owns.
asio::awaitable<Json> wiki(RepoWorker& worker, const Json& params) { return worker.handle_wiki(params); }

TEST(RepoWorker, StartIndexesInTheBackgroundAndCheckAnswersReadyWithWhatTheIndexHolds) {
  test_support::WorkerFixture fixture;
  // A lambda coroutine reads its captures through the closure object, not from its own frame, so
  // the closure has to live until the coroutine ends. The tests therefore pass it through the same
  // wrapper instead of handing over a bare temporary.
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    // The counts below are those of a finished index. Asked earlier, the status could still report
    // a pass under way.
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json request_1 = Json{{"action", "check"}};
    const Json check = co_await call(*client, 1, "status", request_1);
    // Vectors are compared element by element, so this fixes the order of the keys as well as
    // their names: an added, dropped or moved key fails the test.
    EXPECT_EQ(test_support::keys_of(check), (std::vector<std::string>{"status", "health", "branch", "progress", "files_indexed",
                                                        "symbols_indexed", "last_updated", "errors_count", "languages",
                                                        "resolver_enabled", "thread_budget", "project_root", "decision_model",
                                                        "changes_waiting", "embedding", "text_model"}))
        << check.dump();
    EXPECT_EQ(check["status"], "ready");
    EXPECT_EQ(check["text_model"]["configured"], false);
    EXPECT_EQ(check["decision_model"]["configured"], false);
    EXPECT_EQ(check["decision_model"]["inactive_reason"], "decision_model.enabled is off");
    EXPECT_EQ(check["health"], "healthy");
    EXPECT_EQ(check["branch"], "main");
    EXPECT_EQ(check["progress"], 100);
    // Three files are indexed but only two count as python below, so the total also covers a file
    // that is not python.
    EXPECT_EQ(check["files_indexed"], 3);
    // Only a lower bound, so a change in which constructs count as symbols does not break this
    // test.
    EXPECT_GE(check["symbols_indexed"].get<int>(), 3);
    EXPECT_EQ(check["languages"]["python"], 2);
    EXPECT_EQ(check["project_root"], fixture.repo().string());
    // Stopping is a coroutine, and a destructor cannot await one, so the stop has to be asked for
    // here, while the worker is still in scope.
    co_await worker.stop();
  }));
}

TEST(RepoWorker, SearchRunsItsHandlerOverTheIndex) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json symbols{{"action", "symbols"}, {"query", "helper"}};
    const Json found = co_await call(*client, 1, "search", symbols);
    // The query gave the bare name. The answer has to carry the qualified one, and searching the
    // dumped text avoids tying the test to the place of that field.
    EXPECT_NE(found.dump().find("util.helper"), std::string::npos) << found.dump();
    EXPECT_FALSE(found.contains("error")) << found.dump();
    co_await worker.stop();
  }));
}

// An offset past 64 bits over the worker's socket, in the command line's shape and the MCP
// one: the page past the end, the bound's note, and the worker answering on after it.
TEST(RepoWorker, AnOffsetPastSixtyFourBitsIsBoundedAndTheWorkerAnswersOn) {
  test_support::WorkerFixture fixture;
  // "helper" has a definition, so a wrapped offset would read before the list's start.
  const std::vector<Json> asked_calls = {
      Json::parse(R"({"action": "definition", "query": "Command", "offset": 18446744073709551615})"),
      Json::parse(R"({"action": "definition", "query": "helper", "offset": 18446744073709551615})")};
  // The number is 2^64 - 1, the largest unsigned 64-bit value. Converted to a signed 64-bit
  // integer it would become -1, which is why the loop below also checks that the offset echoed
  // back is above zero.
  const std::string note = "'offset' 18446744073709551615 is above the maximum";
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // Raised before each use, so no two requests on this connection share an id: the first round
    // uses 1, 2 and 3, the second 4, 5 and 6.
    int id = 0;
    for (const Json& asked : asked_calls) {
      const Json page = co_await call(*client, ++id, "search", asked);
      EXPECT_FALSE(page.contains("error")) << page.dump();
      // An offset beyond the list gives an empty page, not an error. With has_more false as well,
      // a caller that pages through results stops here.
      EXPECT_EQ(page["symbols"], Json::array()) << page.dump();
      EXPECT_EQ(page["has_more"], false) << page.dump();
      EXPECT_GT(page["offset"].get<std::int64_t>(), 0) << page.dump();
      EXPECT_NE(page.dump().find(note), std::string::npos) << page.dump();
      // The same arguments again, this time wrapped as the name and arguments of an MCP
      // tools/call. The result envelope marks a failure with isError, so its absence is the
      // success checked here.
      const Json mcp = {{"name", "search"}, {"arguments", asked}};
      co_await client->request(++id, "tools/call", mcp);
      const Json response = co_await client->response(id, 60.0);
      EXPECT_FALSE(response["result"].contains("isError")) << response.dump();
      // An ordinary request on the same connection after the two extreme ones. The single
      // definition of helper must still be found, which shows that neither the worker nor the
      // connection was harmed.
      const Json found_asked{{"action", "definition"}, {"query", "helper"}};
      const Json found = co_await call(*client, ++id, "search", found_asked);
      EXPECT_EQ(found["total_count"], 1) << found.dump();
    }
    co_await worker.stop();
  }));
}

TEST(RepoWorker, ExploreAnswersByTheRouteOfItsQuery) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // A dotted name with no other words has to take the identifier route. The sentence asked
    // further down has to take the question route, though it speaks of the same function.
    const Json name{{"query", "util.helper"}};
    const Json symbol = co_await call(*client, 1, "explore", name);
    EXPECT_EQ(symbol["route"], "identifier") << symbol.dump();
    // With an empty array as the default, an answer that lacks the key fails this check with its
    // text printed, instead of throwing out of the coroutine.
    EXPECT_EQ(symbol.value("symbols", Json::array()).dump().find("util.helper") != std::string::npos, true)
        << symbol.dump();
    // app.main calls helper without importing it: a guess, so no caller is listed.
    EXPECT_EQ(symbol.value("callers", Json(nullptr)), Json::array()) << symbol.dump();
    // The small token budget goes with the question only. The answer must still hold symbols, a
    // token count and next steps under it.
    const Json question{{"query", "where is the helper called from main"}, {"token_budget", 200}};
    const Json answered = co_await call(*client, 2, "explore", question);
    EXPECT_EQ(answered["route"], "question") << answered.dump();
    EXPECT_FALSE(answered.value("symbols", Json::array()).empty()) << answered.dump();
    // The null default makes a missing count fail, since null is not a number.
    EXPECT_TRUE(answered.value("tokens_used", Json(nullptr)).is_number());
    EXPECT_FALSE(answered.value("next_steps", Json::array()).empty());
    co_await worker.stop();
  }));
}

TEST(RepoWorker, SymbolResolvesTheNameAndReadsTheCallLinesUnderTheRoot) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // app.main calls helper without importing it: the first page lists it as guessed, with
    // the line of the call read from the work tree.
    const Json asked{{"action", "callers"}, {"fqn", "helper"}};
    // The bare name helper is enough to ask by. The guessed caller must be kept out of the callers
    // list and counted apart: zero callers, one guess.
    const Json callers = co_await call(*client, 1, "symbol", asked);
    EXPECT_EQ(callers["callers"], Json::array()) << callers.dump();
    EXPECT_EQ(callers.value("guessed_count", 0), 1) << callers.dump();
    const Json guessed = callers.value("guessed", Json::array());
    // An empty object stands in when there is no guess. The lookups below then yield empty strings
    // and fail as ordinary expectations, and no element of an empty array is read.
    const Json first = guessed.empty() ? Json::object() : guessed[0];
    EXPECT_EQ(first.value("fqn", ""), "app.main") << callers.dump();
    EXPECT_NE(first.value("code", "").find("helper"), std::string::npos) << callers.dump();
    // The answer states which full name the short one was resolved to, so the caller can tell what
    // was looked up.
    EXPECT_TRUE(callers["resolved"].is_string()) << callers.dump();
    // One letter is missing from util.helper. A near miss must come back as found false with the
    // real name among the suggestions, not as an error.
    const Json unknown{{"action", "detail"}, {"fqn", "util.helpr"}};
    const Json missed = co_await call(*client, 2, "symbol", unknown);
    EXPECT_EQ(missed["found"], false) << missed.dump();
    EXPECT_EQ(missed.value("did_you_mean", Json::array()).dump().find("util.helper") != std::string::npos, true)
        << missed.dump();
    co_await worker.stop();
  }));
}

TEST(RepoWorker, WhileThePassWaitsCheckAnswersIndexingAndFreshnessSaysSo) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    // The one pass thread is held, so the pass the start queues waits behind it.
    HeldPasses held(worker);
    // The hold is built before the worker starts, and this call starts the worker only after the
    // hold has had time to take the thread.
    co_await held.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // An empty request is enough here: without an action the status tool answers with its check.
    const Json check = co_await call(*client, 1, "status", Json::object());
    EXPECT_EQ(check["status"], "indexing") << check.dump();
    // Nothing of the pass has run while the thread is held, so the progress is exactly 0 and the
    // check does not depend on timing.
    EXPECT_EQ(check["progress"], 0);
    EXPECT_EQ(check["freshness"]["index"], "indexing") << check.dump();
    co_await held.let_go();
    const Json after = co_await call(*client, 2, "status", Json::object());
    EXPECT_EQ(after["status"], "ready");
    // The freshness block is dropped altogether once the pass is done; it does not stay with a
    // value such as ready.
    EXPECT_FALSE(after.contains("freshness"));
    co_await worker.stop();
  }));
}

// After a restart on an index already built, the heavy calls that build their facts from
// scratch answer while the start's pass is still to run, and say that the index is being
// brought up to date.
TEST(RepoWorker, AfterARestartTheHeavyCallsAnswerDuringTheStartPassAndSayTheIndexIsIndexing) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    // A first worker builds the index and is finished before the second is created, so the second
    // one opens an index that already holds the files while its own pass has yet to run.
    co_await test_support::index_with_a_worker(fixture);
    RepoWorker worker(fixture.repo(), fixture.options());
    HeldPasses held(worker);
    co_await held.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // One call for each of the two heavy tools. The first pair is used again after the hold is let
    // go, to show that the same call then carries no freshness note.
    const std::vector<std::pair<std::string, Json>> heavy = {
        {"quality", {{"action", "dead_code"}}},
        {"context", {{"action", "task"}, {"task", "change what helper returns"}}},
    };
    int id = 0;
    for (const auto& [tool, arguments] : heavy) {
      const Json answer = co_await call(*client, ++id, tool, arguments);
      const std::string seen = tool + ": " + answer.dump();
      EXPECT_FALSE(answer.contains("error")) << seen;
      EXPECT_FALSE(answer.contains("index_building")) << seen;  // the index holds every file already
      // Two separate marks are told apart here. index_building means the index is not yet filled,
      // while freshness means it is usable but may lag behind the work tree; only the second
      // applies after a restart.
      const Json freshness = answer.value("freshness", Json::object());
      EXPECT_EQ(freshness.value("index", ""), "indexing") << seen;
      EXPECT_NE(freshness.value("hint", "").find("recent changes may be missing"), std::string::npos) << seen;
    }
    co_await held.let_go();
    const Json after = co_await call(*client, ++id, "quality", heavy[0].second);
    EXPECT_FALSE(after.contains("freshness")) << after.dump();
    co_await worker.stop();
  }));
}

// A tool call a test makes, and its arguments.
struct Asked {
  std::string tool;
  Json arguments;
};

// These calls all go to tools whose answer should open with the index_building block. The status
// tool is left out because it reports the state in its own fields.
std::vector<Asked> asked_while_building() {
  // In the braces, a list of pairs that each begin with a string becomes a Json object, so
  // {{"action", "symbols"}, {"query", "helper"}} is an object with two keys, not nested arrays.
  return {
      {"search", {{"action", "symbols"}, {"query", "helper"}}},
      {"search", {{"action", "code"}, {"query", "helper"}}},
      {"explore", {{"query", "where is helper defined"}}},
      {"symbol", {{"action", "detail"}, {"fqn", "util.helper"}}},
  };
}

// Hits and misses are mixed on purpose. The unknown name, util.helpr and utl.py draw the answers
// given when nothing matches, whose suggested steps have to be as valid as those of a hit.
std::vector<Asked> asked_for_steps() {
  return {
      {"status", {{"action", "check"}}},
      {"search", {{"action", "symbols"}, {"query", "helper"}}},
      {"search", {{"action", "code"}, {"query", "helper"}}},
      {"search", {{"action", "symbols"}, {"query", "nothing_is_named_so"}}},
      {"symbol", {{"action", "references"}, {"fqn", "util.helper"}}},
      {"symbol", {{"action", "callers"}, {"fqn", "util.helper"}}},
      {"symbol", {{"action", "detail"}, {"fqn", "util.helpr"}}},
      {"tests", {{"action", "for_file"}, {"path", "util.py"}}},
      {"explore", {{"query", "app.py"}}},
      {"explore", {{"query", "utl.py"}}},
      {"explore", {{"query", "where is helper defined"}}},
  };
}

// A wiki generate at 0% of the first index starts no build that would store nothing: it says
// the index is not ready; asked again once the index is built, it stores every planned page.
TEST(RepoWorker, AWikiGenerateAtTheStartOfTheFirstIndexSaysNotYetAndLaterStoresEveryPlannedPage) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    HeldPasses held(worker);
    // The pass is held from the start, so the first generate meets an index at exactly 0% and the
    // message below can be compared with that figure in it.
    co_await held.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json generate{{"action", "generate"}};
    const Json early = co_await call(*client, 1, "wiki", generate);
    EXPECT_EQ(early.value("status", ""), "index_building") << early.dump();
    // The default of -1 keeps a missing progress from passing as 0.
    EXPECT_EQ(early.value("progress", -1), 0) << early.dump();
    EXPECT_NE(early.value("message", "").find("the index is being built (0%); ask again when status says ready"),
              std::string::npos)
        << early.dump();
    // The refusal must not leave a build running in the background: such a build would work on an
    // empty index and could get in the way of the real request below.
    EXPECT_FALSE(worker.wiki_build_in_flight());
    co_await held.let_go();

    const Json started = co_await call(*client, 2, "wiki", generate);
    EXPECT_EQ(started.value("status", ""), "started") << started.dump();
    // Polls for at most 1200 x 0.05 s = 60 seconds and leaves as soon as the build ends. If time
    // runs out, the loop does not fail by itself; the running check after it does.
    for (int i = 0; i < 1200 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
    const Json asked_status{{"action", "status"}};
    const Json status = co_await call(*client, 3, "wiki", asked_status);
    // The default is true, so an answer without the field counts as a build still running and
    // fails.
    EXPECT_FALSE(status["build"].value("running", true)) << status.dump();
    // That the build ended is not enough: it must name pages it wrote. Together with the empty
    // list of missing pages and a stored count above zero, this rules out a build that ended
    // without storing.
    EXPECT_FALSE(status["build"]["last"].value("written", Json::array()).empty()) << status["build"].dump();
    EXPECT_EQ(status.value("missing_pages", Json::array()), Json::array()) << status.dump();
    EXPECT_GT(status.value("stored_pages", 0), 0) << status.dump();
    co_await worker.stop();
  }));
}

TEST(RepoWorker, WhileTheFirstIndexIsBuiltEveryAnswerSaysSoAtItsTopAndAMissIsNotShownAlone) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    // The one pass thread is held, so the first pass waits with nothing stored yet.
    HeldPasses held(worker);
    co_await held.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const std::vector<Asked> asked = asked_while_building();
    int id = 0;
    for (const Asked& each : asked) {
      const Json answer = co_await call(*client, ++id, each.tool, each.arguments);
      const std::string seen = each.tool + ": " + answer.dump();
      // The order of the conditions matters, as begin() of an empty object has no key to read.
      // Being the first key is part of the rule: a reader that sees only the top of the answer
      // still learns that the index is incomplete.
      const bool first = answer.is_object() && !answer.empty() && answer.begin().key() == "index_building";
      EXPECT_TRUE(first) << seen;
      // When the block is not first, an empty object takes its place, so the checks below fail one
      // by one with the full answer printed.
      const Json note = first ? answer.begin().value() : Json::object();
      // contains is asked before the key is read, since reading an absent key of a const object is
      // not allowed.
      EXPECT_TRUE(note.contains("status") && note["status"] == "indexing") << seen;
      EXPECT_TRUE(note.contains("progress") && note["progress"] == 0) << seen;
      const bool says = note.contains("note") && note["note"].get<std::string>().find("may be incomplete") != std::string::npos;
      EXPECT_TRUE(says) << seen;
      // The count is of the text sent, the block included.
      if (answer.is_object() && answer.contains("tokens_used")) {
        // The estimate is made over the answer as received, with the index_building block and the
        // tokens_used field itself in the text. A count taken before the block was put in would
        // come out too low.
        EXPECT_EQ(answer["tokens_used"], tool_handlers::estimate_tokens(tool_handlers::tool_result_text(answer))) << seen;
      }
    }
    // The status tool says it in its own words.
    const Json check = co_await call(*client, ++id, "status", Json::object());
    EXPECT_EQ(check["status"], "indexing") << check.dump();
    EXPECT_FALSE(check.contains("index_building")) << check.dump();
    co_await held.let_go();
    // The same lookup that carried the block while the pass was held. After the pass it must carry
    // none, and the symbol must really be found.
    const Json detail{{"action", "detail"}, {"fqn", "util.helper"}};
    const Json found = co_await call(*client, ++id, "symbol", detail);
    EXPECT_FALSE(found.contains("index_building")) << found.dump();
    EXPECT_NE(found.dump().find("util.helper"), std::string::npos) << found.dump();
    co_await worker.stop();
  }));
}

TEST(RepoWorker, AWorkerRestartedOnAFullIndexSaysNothingOfBuilding) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    // The counterpart of the first-index case: the pass is held in the same way, but the index is
    // already filled, so an answer must not call itself incomplete because of a pass that is still
    // queued.
    co_await test_support::index_with_a_worker(fixture);
    RepoWorker worker(fixture.repo(), fixture.options());
    HeldPasses held(worker);
    co_await held.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json symbols{{"action", "symbols"}, {"query", "helper"}};
    const Json answer = co_await call(*client, 1, "search", symbols);
    EXPECT_FALSE(answer.contains("index_building")) << answer.dump();
    co_await held.let_go();
    co_await worker.stop();
  }));
}

// Every next step of every answer names a tool the worker serves and, if any, one of its
// served actions.
TEST(RepoWorker, OnlyServedToolsAndActionsAreOfferedAsNextSteps) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const std::vector<Asked> asked = asked_for_steps();
    const tools::ToolRegistry& served = tools::TOOLS();
    int id = 0;
    // Counts the steps seen. If no answer offered a step, the loops below would check nothing and
    // still pass, so the count has to end above zero.
    int offered = 0;
    for (const Asked& each : asked) {
      const Json answer = co_await call(*client, ++id, each.tool, each.arguments);
      for (const Json& step : answer.value("next_steps", Json::array())) {
        ++offered;
        // The lookup gives a null pointer for a name that is not served, which is the case the
        // next expectation reports.
        const tools::ToolSpec* tool = served.get(step.value("tool", std::string()));
        EXPECT_NE(tool, nullptr) << each.tool + " offers " + step.dump();
        const Json args = step.value("args", Json::object());
        // EXPECT does not leave the test, so the null case has to be skipped here by hand. ASSERT
        // is no substitute inside a coroutine, because it expands to a plain return. A step
        // without an action is fine and needs no further check.
        if (tool != nullptr && args.contains("action")) {
          EXPECT_NE(tool->action(args["action"]), nullptr) << each.tool + " offers " + step.dump();
        }
      }
    }
    EXPECT_GT(offered, 0);
    co_await worker.stop();
  }));
}

// A file that does not parse makes the index degraded, and the answer says why.
TEST(RepoWorker, ADegradedIndexNamesItsReasons) {
  test_support::WorkerFixture fixture;
  // The first line has a syntax error, while the second function is well formed. The parser can
  // thus recover part of the file, which gives a partial parse and not a wholly failed one.
  test_support::write_file(fixture.repo() / "broken.py", "def broken(:\n    return\n\ndef fine():\n    return 2\n");
  // Added and committed before the worker is created, so the first pass already meets the broken
  // file.
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "broken"});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json request{{"action", "check"}};
    const Json check = co_await call(*client, 1, "status", request);
    EXPECT_EQ(check["health"], "degraded") << check.dump();
    const Json reasons = check.value("health_reasons", Json::array());
    // One broken file gives exactly one reason. A second entry would mean that the same error is
    // reported twice or that the fixture has some other fault.
    EXPECT_EQ(reasons.size(), 1u) << check.dump();
    const std::string reason = reasons.empty() ? "" : reasons[0].dump();
    EXPECT_NE(reason.find("1 index error"), std::string::npos) << reason;
    EXPECT_NE(reason.find("broken.py (partial_parse at line 1"), std::string::npos) << reason;
    co_await worker.stop();
  }));
}

TEST(RepoWorker, StopSaysGoodbyeRemovesTheSocketShutsTheLanesAndClosesTheIndex) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // A full round trip proves that the worker has accepted this connection. Without it the stop
    // could come before the client was known, and there would be nobody to send the goodbye to.
    co_await client->request(1, "ping");
    co_await client->response(1);
    EXPECT_TRUE(worker.is_serving());
    co_await worker.stop();
    EXPECT_FALSE(worker.is_serving());
    const std::string reason = co_await client->goodbye_reason();
    EXPECT_EQ(reason, "shutdown");
    EXPECT_FALSE(fs::exists(worker.options().socket_path));
    // Both pointers are reset, so code that runs after the stop finds null and not a closed index.
    EXPECT_EQ(worker.state().repository, nullptr);
    EXPECT_EQ(worker.state().indexer, nullptr);
    std::string refusal;
    try {
      auto nothing = [] { return 1; };
      // The job is trivial because it must not run at all. A lane that still took work would leave
      // the refusal text empty and fail the comparison below.
      co_await worker.state().tool_lane.run(nothing);
    } catch (const std::runtime_error& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, "the offloader is shut down");
    co_await worker.stop();  // a second stop does nothing
  }));
  // The index is closed and whole.
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

TEST(RepoWorker, AStopEndsALongQueryOfAPassWithinTenSeconds) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // A statement of minutes on the passes lane, as a slow report query is.
    storage::Repository* repository = worker.state().repository.get();
    std::atomic<bool> started = false;
    // Three states: -1 while the statement has not ended, 0 if it ended in some other way, 1 if
    // SQLite reported an interrupt. Only 1 proves that the stop cut the query short.
    std::atomic<int> interrupted = -1;
    // The lambda uses a plain pointer into the worker and references to locals of the coroutine.
    // All of them must stay valid until the job ends, so the stop has to end the statement before
    // it releases the repository.
    auto slow = [repository, &started, &interrupted] {
      started = true;
      try {
        // A recursive count to four billion gives SQLite one long statement that returns no row
        // until the end. It can therefore be ended only by an interrupt from outside, not by a
        // check between rows.
        repository->db().fetchall(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 4000000000) SELECT count(*) FROM n");
        interrupted = 0;
      } catch (const storage::DatabaseError& error) {
        interrupted = error.code() == SQLITE_INTERRUPT ? 1 : 0;
      }
    };
    auto running = runtime::spawn(worker.state().passes_lane.run(slow), "slow-pass");
    while (!started) co_await runtime::sleep(runtime::Seconds(0.02));
    // The flag is set just before the query is called, so it does not yet prove that SQLite is at
    // work. The pause puts the stop inside the running statement.
    co_await runtime::sleep(runtime::Seconds(0.2));
    // A steady clock, because a change of the system time during the stop must not alter the
    // measured span.
    const auto asked = std::chrono::steady_clock::now();
    co_await worker.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    // Read straight after the stop and before the job is awaited, so the stop must itself have
    // waited for the lane's job to finish.
    EXPECT_EQ(interrupted.load(), 1);
    // The task is collected so that it does not outlive the locals it refers to. Whether it ends
    // normally or with an error does not matter here, as the outcome is already recorded.
    try {
      co_await running.wait();
    } catch (...) {
    }
    EXPECT_EQ(worker.state().repository, nullptr);
  }));
  // Closed whole: the next start reads it.
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

// A stop while the first index is being built ends the pass's statements: that is logged
// as a stop, at info, never as a failed pass, and the next start builds the index whole.
TEST(RepoWorker, AStopDuringTheFirstIndexIsLoggedAsAStopNotAFailure) {
  test_support::WorkerFixture fixture;
  // 1500 small modules make the pass long enough to be caught in the middle. For i = 7 the file is
  // pkg/module_0007.py and holds work_7, helper_7 and Thing7, so no two modules define the same
  // names.
  for (int i = 0; i < 1500; ++i) {
    test_support::write_file(fixture.repo() / fmt::format("pkg/module_{:04}.py", i),
                             fmt::format("def work_{0}(x):\n    return helper_{0}(x) + 1\n\n\ndef helper_{0}(x):\n"
                                         "    return x * {0}\n\n\nclass Thing{0}:\n    def run(self):\n"
                                         "        return work_{0}(2)\n",
                                         i));
  }
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "many"});
  // Captures from info upwards, because the message about the stop is expected at info. An error
  // level would miss it, and the test has to see both kinds.
  test_support::CapturedLog log("vantel_zorvane.worker.", logging::LogLevel::info);
  // Declared outside the coroutine because it is read after the worker is gone, when the log is
  // judged.
  bool cut = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    // Well into the pass: some files parsed, the pass still running.
    for (int i = 0; i < 3000; ++i) {
      bool parsing = false;
      {
        // The mutex guards the progress that the pass writes from its own thread. The inner braces
        // release it before the sleep: a lock held over a co_await could block the pass and might
        // be released on another thread.
        std::lock_guard<std::mutex> hold(worker.state().progress_mutex);
        // Progress is empty until the pass first reports, and that counts as 0. Any value above 0
        // means that parsing has begun.
        parsing = worker.state().pass_progress.progress.value_or(0) > 0;
      }
      if (parsing) break;
      // At most 3000 x 0.005 s = 15 seconds of polling. The short step keeps the stop close to the
      // first progress, while most of the files are still to be done.
      co_await runtime::sleep(runtime::Seconds(0.005));
    }
    // Read before the stop, which ends the pass. On a fast machine the pass may already be over;
    // then there is nothing to cut, and no message about it is demanded.
    cut = worker.state().indexing_in_progress > 0;
    co_await worker.stop();
  }));
  // Each record at error level or above becomes a failure of its own with its logger and text, so
  // that a stop reported as a failed pass can be traced.
  for (const logging::LogRecord& record : log.at_least(logging::LogLevel::error)) {
    ADD_FAILURE() << record.logger << ": " << record.message;
  }
  // Starts true when no pass was running at the stop. Otherwise one of the two messages below has
  // to appear in the log.
  bool said = !cut;
  for (const std::string& message : log.messages()) {
    said = said || message.find("was stopped with the worker") != std::string::npos ||
           message.find("Index pass of") != std::string::npos;
  }
  EXPECT_TRUE(said);
  // A second worker on the same repository takes up what the first one left behind and runs its
  // pass to the end.
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    co_await worker.stop();
  }));
  // Exactly 1500 rows: a lower number means files lost by the interrupted pass, a higher one means
  // files stored twice.
  EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM files WHERE path LIKE 'pkg/%'"), 1500);
}

TEST(RepoWorker, AReportPassCutShortByTheStopWritesNothingAndTheNextStartDoesItAgain) {
  test_support::WorkerFixture fixture;
  const std::filesystem::path report = fixture.repo() / "memory/codebase-index/REPORT.md";
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // The report is not part of the index pass, so waiting for that alone is not enough. All
    // passes have to be idle, within 60 seconds, before the file can be expected.
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(60.0));
    EXPECT_TRUE(std::filesystem::exists(report)) << "written by the first start";
    std::filesystem::remove(report);
    // The first start has just written a report. Its record is cleared so that the next pass is
    // not held back on that account and meets the stop flag instead.
    worker.state().report_pace.forget_last();
    // The stop's first step, taken while the pass runs.
    worker.state().stopping = true;
    const PassOutcome cut = co_await worker.report_pass();
    // The missing file alone could also mean that the pass had nothing to do. This flag shows that
    // it was ended by the stop.
    EXPECT_TRUE(cut.cut_short);
    EXPECT_FALSE(std::filesystem::exists(report));
    co_await worker.stop();
  }));
  // Checked again after the full stop, since the shutdown must not write the report on its way out
  // either.
  EXPECT_FALSE(std::filesystem::exists(report));
  // A fresh worker has its own state, without the stop flag and without a record of earlier
  // reports, so the missing report is due again.
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(60.0));
    co_await worker.stop();
  }));
  utils::FileReadError failure;
  const auto text = utils::read_regular_file(report, failure);
  // The optional is tested before it is read, so a missing file fails with the words "no report"
  // instead of reading an empty value.
  EXPECT_TRUE(text && text->find("# Index report: ") != std::string::npos) << (text ? *text : "no report");
}

TEST(RepoWorker, AWorkerWithoutAnIndexAnswersNotInitializedAndRefusesTheReport) {
  test_support::WorkerFixture fixture;
  // A file where the index directory belongs: the index cannot be opened.
  fs::create_directories(fixture.repo() / "memory");
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // disk before the worker starts.
  std::ofstream(fixture.repo() / "memory" / "codebase-index") << "not a directory";
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    // Starting must succeed without an index: the socket has to be served so that a client can
    // learn what is wrong. No index pass is awaited, as none can run.
    co_await worker.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json request_2 = Json{{"action", "check"}};
    const Json check = co_await call(*client, 1, "status", request_2);
    EXPECT_EQ(check["status"], "not_initialized");
    EXPECT_EQ(check["health"], "unknown");
    // Straight from the dispatcher, before the last step drops the nulls: every key.
    const Json own_params = Json::object();
    const Json own = co_await worker.handle_index_status(own_params);
    // Two keys appear here that the ready status does not have, error and repair, while the counts
    // stay in place. A caller can thus read the same leading fields in both states.
    EXPECT_EQ(test_support::keys_of(own), (std::vector<std::string>{"status", "health", "branch", "progress", "files_indexed",
                                                      "symbols_indexed", "last_updated", "errors_count", "error",
                                                      "repair"}));
    EXPECT_TRUE(own["branch"].is_null());
    EXPECT_EQ(own["progress"], 0);
    const Json request_3 = Json{{"action", "report"}};
    const Json report = co_await call(*client, 2, "status", request_3);
    EXPECT_EQ(report["status"], "not_initialized");
    // The report is refused with the same status and an error text, so a caller can tell a missing
    // index from a report that failed to be written.
    EXPECT_NE(report["error"].get<std::string>().find("has no index"), std::string::npos);
    co_await worker.stop();
  }));
}

// The status of a worker whose index could not be opened says why, and so does a tool's
// refusal, with the paths in the repository.
TEST(RepoWorker, TheStatusOfAnIndexThatCouldNotBeOpenedSaysWhy) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& index_dir)> make;
    std::string says;
    // Empty for a case that is not mended; the loop then leaves out the recovery part.
    std::function<void(const fs::path& index_dir)> mend;
  };
  const std::vector<Case> cases = {
      {"a file where the index directory belongs",
       [](const fs::path& index_dir) { test_support::write_file(index_dir, "not a directory"); },
       "the index directory memory/codebase-index is a file", [](const fs::path& index_dir) { fs::remove(index_dir); }},
      {"a directory where the index file belongs",
       [](const fs::path& index_dir) { fs::create_directories(index_dir / "index.db"); },
       "memory/codebase-index/index.db is not a file", nullptr},
  };
  for (const auto& one : cases) {
    test_support::WorkerFixture fixture;
    // The obstacle has to be there before the worker starts, because the first attempt to open the
    // index is made against it.
    one.make(fixture.repo() / "memory" / "codebase-index");
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      co_await worker.start();
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      const Json check_request = Json{{"action", "check"}};
      const Json check = co_await call(*client, 1, "status", check_request);
      EXPECT_EQ(check["status"], "not_initialized") << one.name;
      const std::string error = check.value("error", "");
      // rfind with position 0 can match only at the very start, so this is a test for a prefix.
      // The cause itself is looked for separately below, since its text differs from case to case.
      EXPECT_EQ(error.rfind("The index could not be opened: ", 0), 0) << one.name << ": " << check.dump();
      EXPECT_NE(error.find(one.says), std::string::npos) << one.name << ": " << error;
      const Json remember_request = Json{{"content", "The cart total is in cents."}};
      // A tool that writes to the index is refused with the same cause as the status gives, so the
      // reason does not depend on which tool is asked.
      const Json refused = co_await call(*client, 2, "remember", remember_request);
      EXPECT_NE(refused.value("error", "").find(one.says), std::string::npos) << one.name << ": " << refused.dump();
      if (one.mend) {
        // The cause mended, a call after the retry interval opens the index: no restart.
        one.mend(fixture.repo() / "memory" / "codebase-index");
        // The worker tries again only after the retry interval has passed. The extra 0.1 s puts
        // the next call clearly beyond it; a call made sooner could still get the old refusal.
        co_await runtime::sleep(runtime::Seconds(INDEX_OPEN_RETRY_S + 0.1));
        const Json again = co_await call(*client, 3, "status", check_request);
        // Any state but not_initialized will do, because the index has only just been opened and
        // its first pass may still be running.
        EXPECT_NE(again.value("status", ""), "not_initialized") << one.name << ": " << again.dump();
        EXPECT_FALSE(again.contains("error")) << again.dump();
        co_await worker.wait_for_index_pass();
        // The request that was refused before now has to succeed on the same worker and the same
        // connection, once the index is filled.
        const Json remembered = co_await call(*client, 4, "remember", remember_request);
        EXPECT_FALSE(remembered.contains("error")) << remembered.dump();
      }
      co_await worker.stop();
    }));
  }
}

TEST(RepoWorker, PerfStatsAndTheReportAnswerInTheirOrderAndTheReportIsWritten) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // This call is there to be counted: the statistics asked for next need at least one finished
    // call to show.
    co_await call(*client, 1, "status", Json::object());
    const Json request_4 = Json{{"action", "perf_stats"}};
    const Json stats = co_await call(*client, 2, "status", request_4);
    EXPECT_EQ(test_support::keys_of(stats), (std::vector<std::string>{"tools", "total_calls", "tool_health"})) << stats.dump();
    EXPECT_GE(stats["total_calls"].get<int>(), 1);
    // Two status calls have been sent by now, yet the count is 1. The call that asks for the
    // statistics is not included in its own answer.
    EXPECT_EQ(stats["tool_health"]["tools"]["status"]["calls"], 1);
    const Json request_5 = Json{{"action", "report"}};
    const Json report = co_await call(*client, 3, "status", request_5);
    EXPECT_EQ(test_support::keys_of(report), (std::vector<std::string>{"status", "path", "files", "symbols", "edges", "failed_files"}));
    EXPECT_EQ(report["files"], 3);
    utils::FileReadError failure;
    const auto text = utils::read_regular_file(fixture.repo() / "memory/codebase-index/REPORT.md", failure);
    // The file on disk must agree with the index: two python files give the table row with a 2.
    EXPECT_TRUE(text && text->find("| python | 2 |") != std::string::npos) << (text ? *text : "no report");
    EXPECT_TRUE(text && text->find("## Files that failed") != std::string::npos);
    const Json request_6 = Json{{"uri", "zorvane://report"}};
    // The resource serves the same file.
    co_await client->request(4, "resources/read", request_6);
    const Json resource = co_await client->response(4);
    EXPECT_EQ(resource["result"]["contents"][0]["text"], *text);
    // An action the status tool lacks answers only an error, straight from the dispatcher.
    const Json nonsense{{"action", "no_such_action"}};
    // Calling the dispatcher directly shows its own answer, before the steps that a call over the
    // socket would add.
    const Json unknown = co_await worker.handle_status(nonsense);
    EXPECT_EQ(test_support::keys_of(unknown), std::vector<std::string>{"error"});
    co_await worker.stop();
  }));
}

TEST(RepoWorker, AHandlerGetsOnlyTheContextItsSignatureNames) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // name -> the names the handler was called with
    auto names_of = [](const tools::HandlerArguments& arguments) {
      Json names = Json::array();
      for (const auto& name : arguments.names()) names.push_back(name);
      return Json{{"names", names}};
    };
    // The signature names one context entry. The caller's own arguments reach the handler in any
    // case, while other context is held back.
    const BlockingHandler narrow{tools::HandlerSignature::taking({"repository"}), names_of};
    const BlockingHandler any{tools::HandlerSignature::any(), [](const tools::HandlerArguments& arguments) {
                                Json names = Json::array();
                                for (const auto& name : arguments.names()) names.push_back(name);
                                // The lookup gives a pointer to the stored value, null if the
                                // entry is absent. The repository is itself stored as a pointer,
                                // so it takes two checks: that the entry exists and that it points
                                // to something.
                                const auto* should_stop = arguments.context<std::function<bool()>>("should_stop");
                                const auto* repository = arguments.context<storage::Repository*>("repository");
                                return Json{{"names", names},
                                            {"stopping", should_stop && (*should_stop)()},
                                            {"has_repository", repository && *repository != nullptr}};
                              }};
    const Json bound{{"action", "find"}, {"query", "x"}};
    const std::vector<tools::ContextEntry> no_context;
    std::vector<tools::ContextEntry> context;
    // An entry that only this caller supplies. The narrow handler must not see it, and the open
    // one gets it after the worker's own entries.
    context.push_back({"extra", 7});
    const Json only = co_await worker.call_tool(narrow, bound, context);
    // The two arguments of the call come first, then the one context entry that was asked for.
    // "extra" is left out although it was passed in.
    EXPECT_EQ(only["names"], Json::array({"action", "query", "repository"}));
    const Json all = co_await worker.call_tool(any, bound, context);
    // The order is fixed: the arguments of the call, the worker's own context, then what the
    // caller added.
    EXPECT_EQ(all["names"], Json::array({"action", "query", "repository", "repo_root", "should_stop", "wiki_lens", "retriever", "extra"}));
    EXPECT_EQ(all["stopping"], false);
    EXPECT_EQ(all["has_repository"], true);

    // A handler's own error comes back with its type, message and hint.
    const BlockingHandler busy{tools::HandlerSignature::any(), [](const tools::HandlerArguments&) -> Json { throw runtime::LaneBusyError(3); }};
    std::string hint;
    try {
      // The catch names the exact type, so an error wrapped into some other type would escape and
      // fail the test. The error has to cross from the lane's thread unchanged.
      co_await worker.call_tool(busy, bound, no_context);
    } catch (const runtime::LaneBusyError& error) {
      hint = error.hint();
    }
    EXPECT_EQ(hint, runtime::LaneBusyError::HINT);
    co_await worker.stop();
  }));
}

TEST(RepoWorker, AFullSlowWaitTurnsTheCallAwayAndAShutLaneRefusesBeforeTheHandlerRuns) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const Json nothing_bound = Json::object();
    const std::vector<tools::ContextEntry> no_context;
    // Atomic because several lane threads raise it at once.
    std::atomic<int> ran{0};
    std::latch release(1);
    // Each call stays in the lane until the latch opens, which keeps the slots taken. The captures
    // are references, so every call must have ended before these locals go away.
    const BlockingHandler held{tools::HandlerSignature::any(), [&](const tools::HandlerArguments&) {
                                 ++ran;
                                 release.wait();
                                 return Json::object();
                               }};
    // Every slow slot taken and every slow waiting place filled.
    const auto slow = runtime::slow_call.set(true);
    std::vector<runtime::Task<Json>> calls;
    // The slots and the waiting places are filled exactly. One call fewer would leave room for the
    // extra call below, and it would wait instead of being turned away.
    for (int i = 0; i < runtime::DEFAULT_SLOW_SLOTS + runtime::DEFAULT_SLOW_WAITING; ++i) {
      calls.push_back(runtime::spawn(worker.call_tool(held, Json::object(), {}), "slow"));
    }
    while (worker.state().tool_lane.slow_waiting() < runtime::DEFAULT_SLOW_WAITING) co_await runtime::sleep(runtime::Seconds(0.01));
    bool turned_away = false;
    try {
      // One call more than there is room for. It must fail at once: if it waited, the test would
      // hang, because the latch is opened only afterwards.
      co_await worker.call_tool(held, nothing_bound, no_context);
    } catch (const runtime::LaneBusyError&) {
      turned_away = true;
    }
    // Puts back the earlier value with the token from set, so that later calls in this coroutine
    // do not count as slow.
    runtime::slow_call.reset(slow);
    EXPECT_TRUE(turned_away);
    release.count_down();
    for (auto& task : calls) co_await task.wait();
    // Every accepted call ran once, the waiting ones included, and the refused call never reached
    // the handler.
    EXPECT_EQ(ran.load(), runtime::DEFAULT_SLOW_SLOTS + runtime::DEFAULT_SLOW_WAITING);

    co_await worker.stop();
    std::string refusal;
    try {
      // The latch is already open, so a handler that did run would return at once and raise the
      // count. The unchanged count below shows that the lane refused before running it.
      co_await worker.call_tool(held, nothing_bound, no_context);
    } catch (const std::runtime_error& error) {
      refusal = error.what();
    }
    EXPECT_EQ(refusal, "the offloader is shut down");
    EXPECT_EQ(ran.load(), runtime::DEFAULT_SLOW_SLOTS + runtime::DEFAULT_SLOW_WAITING);
  }));
}

TEST(RepoWorker, ConfigListsSetsAndResetsAKeyThatNeedsNoRestart) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    // There is no wait for the index pass, as the configuration tool works on the settings and not
    // on the index.
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json list = co_await call(*client, 1, "config", Json::object());
    EXPECT_TRUE(list["sections"].contains("wiki")) << list.dump();
    EXPECT_FALSE(list.contains("restarted"));
    const Json request_7 = Json{{"action", "get"}, {"section", "wiki"}, {"key", "max_pages"}};
    const Json get = co_await call(*client, 2, "config", request_7);
    EXPECT_EQ(get["value"], 20);
    EXPECT_FALSE(get.contains("restarted"));
    // The value is sent as text and must be stored as the key's own type: "12" goes in and the
    // number 12 comes back.
    const Json request_8 = Json{{"action", "set"}, {"section", "wiki"}, {"key", "max_pages"}, {"value", "12"}};
    const Json set = co_await call(*client, 3, "config",
                                   request_8);
    EXPECT_EQ(test_support::keys_of(set), (std::vector<std::string>{"section", "key", "old", "new", "restart_target", "scope",
                                                      "restarted", "note"}))
        << set.dump();
    EXPECT_EQ(set["new"], 12);
    EXPECT_EQ(set["restart_target"], "none");
    // The field is present with false after a change, whereas a list or a get has no such field at
    // all. Its presence thus tells that something was saved.
    EXPECT_EQ(set["restarted"], false);
    EXPECT_EQ(set["note"], "Saved; takes effect on the next operation (no restart needed).");
    const Json request_9 = Json{{"action", "reset"}, {"section", "wiki"}, {"key", "max_pages"}};
    const Json reset = co_await call(*client, 4, "config", request_9);
    // Taking the override away brings back the default of 20, the value read before the set.
    EXPECT_EQ(reset["new"], 20);
    EXPECT_EQ(reset["restarted"], false);
    const Json request_10 = Json{{"action", "set"}, {"section", "wiki"}, {"key", "nope"}, {"value", "1"}};
    const Json refused = co_await call(*client, 5, "config",
                                       request_10);
    EXPECT_TRUE(refused.contains("error"));
    // A refused change saved nothing, so the answer must not speak of a restart in either sense.
    EXPECT_FALSE(refused.contains("restarted"));
    co_await worker.stop();
  }));
}

TEST(RepoWorker, TwoConcurrentSetsOfOneFileAreBothKept) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    std::vector<asio::awaitable<Json>> sets;
    // An asio awaitable does not run until it is awaited. Both calls are only prepared here and
    // start together in the gather below.
    sets.push_back(worker.handle_config(Json{{"action", "set"}, {"section", "wiki"}, {"key", "max_pages"}, {"value", "7"}}));
    sets.push_back(worker.handle_config(Json{{"action", "set"}, {"section", "wiki"}, {"key", "god_file_loc"}, {"value", "900"}}));
    const auto outcomes = co_await runtime::gather(std::move(sets));
    for (const auto& outcome : outcomes) EXPECT_EQ((*outcome.value)["restarted"], false);
    // Read back from disk, not from the answers. Each set reads the file, changes one key and
    // writes it again; if the two overlapped, the later write would drop the other's key, though
    // both had reported success.
    const config::Config effective = config::load_effective_config(fixture.repo());
    EXPECT_EQ(effective.get("wiki", "max_pages"), 7);
    EXPECT_EQ(effective.get("wiki", "god_file_loc"), 900);
    co_await worker.stop();
  }));
}

TEST(RepoWorker, TheWorkerRestartOutcomeFollowsTheDaemonsAnswer) {
  // Each case: what the control socket does with the request, and the outcome.
  struct Case {
    std::string name;
    std::optional<Json> answer;  // none: close without answering
    bool listen = true;
    bool never_answer = false;
    bool restarted;
    std::string note_start;
  };
  // The text after this prefix shows the daemon's status as it came: 'stopped' in quotes for a
  // text, None without quotes when there was no status at all.
  const std::string not_applied = "Worker restart not applied (daemon responded: ";
  const std::string unreachable = "Config saved but worker restart could not be requested (";
  // An answer without a usable status and a connection closed without an answer both count as not
  // applied. A refused connection and a silence past the time limit count as unreachable, which
  // has another note.
  const std::vector<Case> cases = {
      {"scheduled", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"status", "restart_scheduled"}}}}, true, false, true,
       "Worker restart scheduled to reload config; the connection auto-reconnects to the new worker."},
      {"error only", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", "no"}}}}, true, false,
       false, not_applied + "None); config is saved"},
      {"a text status", Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"status", "stopped"}}}}, true, false, false,
       not_applied + "'stopped'); config is saved"},
      {"closed", std::nullopt, true, false, false, not_applied + "None); config is saved"},
      {"refused", std::nullopt, false, false, false, unreachable},
      {"no answer in time", std::nullopt, true, true, false, unreachable},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    test_support::WorkerFixture fixture;
    test_support::CapturedLog log("vantel_zorvane.worker.", logging::LogLevel::warning);
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      co_await worker.start();
      // Declared outside the branch so that the server lives until the end of the case, and left
      // empty when nothing is to listen.
      std::optional<transport::LocalSocketServer> control;
      std::optional<runtime::Task<void>> serving;
      Json asked;
      if (test.listen) {
        control.emplace(*runtime::EventLoop::current(), worker.options().control_socket_path);
        // The socket has to listen before the restart is requested, or the connection would be
        // refused and each case would turn into the unreachable one.
        control->listen();
        transport::LocalSocketServer::Handler handler = [&](transport::LocalSocket socket) -> asio::awaitable<void> {
          transport::FramedProtocol protocol(std::move(socket));
          auto request = co_await protocol.receive(5.0);
          if (request) asked = *request;
          // Keeps the connection open and silent for longer than the worker is willing to wait.
          // Closing it would give the outcome of the closed case instead.
          if (test.never_answer) co_await runtime::sleep(runtime::Seconds(30));
          if (test.answer) co_await protocol.write(*test.answer);
          protocol.close();
        };
        serving = runtime::spawn(control->serve(handler), "control");
      }
      const auto [restarted, note] = co_await worker.request_worker_restart();
      EXPECT_EQ(restarted, test.restarted);
      // Only the start is compared, because the unreachable note goes on with an error text that
      // depends on the cause.
      EXPECT_EQ(note.rfind(test.note_start, 0), 0u) << note;
      if (test.listen) {
        // The whole request is compared, so an added or missing field fails too. The repository
        // path tells the daemon which worker is meant.
        EXPECT_EQ(asked, (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "worker.restart"},
                               {"params", {{"repo_path", fixture.repo().string()}}}}));
      }
      if (!test.restarted && test.note_start == unreachable) {
        // Exactly one warning for a daemon that could not be reached. The outcomes where the
        // daemon did respond are not checked for log records.
        EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 1u);
      }
      if (serving) {
        // The serving task refers to the server and to the locals above, so it is cancelled and
        // awaited before they go out of scope. The wait may throw because of the cancellation, and
        // that is expected.
        serving->cancel();
        try {
          co_await serving->wait();
        } catch (...) {
        }
      }
      co_await worker.stop();
    }));
  }
}

TEST(RepoWorker, ADaemonScopedSetEndsTheDaemonOnlyAfterItsAnswerIsWritten) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    bool ended = false;
    bool answer_seen_first = false;
    WorkerOptions options = fixture.options();
    // The callback has to be in the options before the worker exists, but the client can connect
    // only after the start. This pointer bridges the gap and is null until then.
    std::unique_ptr<test_support::TestClient>* client_ptr = nullptr;
    options.end_daemon = [&] {
      ended = true;
      // The answer's bytes already wait at the client's end of the socket.
      char byte = 0;
      // MSG_PEEK leaves the byte in place for the client's own read, and MSG_DONTWAIT makes an
      // empty socket return at once. A result of 1 therefore means that the answer had arrived
      // before the daemon was told to end.
      answer_seen_first = client_ptr && ::recv((*client_ptr)->protocol.socket().native_handle(), &byte, 1,
                                               MSG_PEEK | MSG_DONTWAIT) == 1;
    };
    RepoWorker worker(fixture.repo(), std::move(options));
    co_await worker.start();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    client_ptr = &client;
    const Json request_11 = Json{{"action", "set"}, {"section", "daemon"}, {"key", "idle_timeout_s"}, {"value", "60"}};
    const Json set = co_await call(*client, 1, "config",
                                   request_11);
    EXPECT_EQ(set["restart_target"], "daemon");
    EXPECT_EQ(set["restarted"], true);
    EXPECT_EQ(set["scope"], "global");
    // The daemon is ended after the answer, so the callback may still be on its way when the
    // answer is read. The short wait lets it run before the flag is checked.
    co_await runtime::sleep(runtime::Seconds(0.05));
    EXPECT_TRUE(ended);
    // The scope is global, so the value must be found in the global settings. It was sent as the
    // text "60" and is stored as the number 60.0.
    const config::Config global = config::load_global_config();
    EXPECT_EQ(global.get("daemon", "idle_timeout_s"), 60.0);
    co_await worker.stop();
    EXPECT_TRUE(answer_seen_first);
  }));
}

TEST(RepoWorker, TheWikiDispatchResolvesTheBranchRefusesOneThatIsNotAndAnnouncesAWrite) {
  test_support::WorkerFixture fixture;
  for (const char* branch : {"feature/x", "dev"}) test_support::git(fixture.repo(), {"branch", branch});
  // The declarations with "lint" as a writing action, so the write path runs.
  std::vector<tools::ToolSpec> specs;
  // The declared specifications are const and shared by the program, so copies are changed and the
  // originals stay as they are for other tests.
  for (const auto& spec : tools::declared_tools().tools()) {
    tools::ToolSpec copy = spec;
    if (copy.name == "wiki") {
      for (auto& action : copy.actions) {
        if (action.name == "lint") action.effect = tools::ActionEffect::writes_index;
      }
    }
    specs.push_back(std::move(copy));
  }
  // The worker keeps only a pointer to this registry. It is declared outside the coroutine and so
  // outlives the worker.
  const tools::ToolRegistry registry(std::move(specs));
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    std::vector<Json> seen;
    worker.state().wiki_tools = &registry;
    worker.state().wiki_handler = BlockingHandler{
        tools::HandlerSignature::taking({"action", "branch", "top_k", "wiki_dir", "deep_max_steps", "query_embedding"}),
        [&seen](const tools::HandlerArguments& arguments) {
          Json got = Json::object();
          got["action"] = *arguments.context<std::string>("action");
          // Read without a check because the dispatcher fills in the branch even when the request
          // has none, as the third call below shows. top_k is tested first, as it may be absent.
          got["branch"] = *arguments.argument("branch");
          got["top_k"] = arguments.argument("top_k") ? *arguments.argument("top_k") : Json(nullptr);
          got["wiki_dir"] = arguments.context<fs::path>("wiki_dir")->string();
          got["deep_max_steps"] = *arguments.context<int>("deep_max_steps");
          got["names"] = arguments.names();
          seen.push_back(got);
          return got;
        }};
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    co_await runtime::sleep(runtime::Seconds(0.05));

    const Json request_12 = Json{{"action", "ask"}, {"query", "how?"}, {"branch", "  refs/heads/feature/x "}};

    const Json asked = co_await wiki(worker, request_12);
    // The spaces around the name and the refs/heads/ prefix are removed: "  refs/heads/feature/x "
    // becomes "feature/x".
    EXPECT_EQ(asked["branch"], "feature/x");
    // The request gave neither top_k nor a number of steps, so 8 and 4 are filled in before the
    // handler is called.
    EXPECT_EQ(asked["top_k"], 8);
    EXPECT_EQ(asked["deep_max_steps"], 4);
    EXPECT_EQ(asked["wiki_dir"], (fixture.repo() / "memory/deep-wiki" / utils::branch_directory_name("feature/x")).string());
    const Json request_13 = Json{{"action", "list"}, {"branch", "origin/feature/x"}};
    const Json same = co_await wiki(worker, request_13);
    // The remote form origin/feature/x leads to the same directory as the local name, so one
    // branch does not end up with two wikis.
    EXPECT_EQ(same["wiki_dir"], asked["wiki_dir"]);
    const Json request_14 = Json{{"action", "list"}};
    const Json current = co_await wiki(worker, request_14);
    EXPECT_EQ(current["branch"], "main");

    // A branch of dots alone, or any the repository lacks, never reaches the handler.
    for (const char* refused : {"..", ".", "refs/heads/...", "origin/..", "feature"}) {
      SCOPED_TRACE(refused);
      const Json request_15 = Json{{"action", "list"}, {"branch", refused}};
      const Json answer = co_await wiki(worker, request_15);
      // The refusal lists the branches that exist, so the caller can choose one. "feature" is
      // refused although feature/x exists: a part of a name is not a match.
      EXPECT_EQ(answer.value("branches", Json()), Json::array({"dev", "feature/x", "main"})) << answer;
      EXPECT_FALSE(answer.contains("wiki_dir")) << answer;
    }
    // One ask and two lists reached the handler; the five refused names did not.
    EXPECT_EQ(seen.size(), 3u);
    // Resolving a directory for a reading action does not create it.
    EXPECT_FALSE(fs::exists(fixture.repo() / "memory/deep-wiki"));

    // Nothing has been announced up to here, so the one notification counted below can only come
    // from the lint call.
    EXPECT_TRUE(client->others.empty());
    const Json request_16 = Json{{"action", "lint"}, {"branch", "dev"}};
    const Json linted = co_await wiki(worker, request_16);
    EXPECT_EQ(linted["action"], "lint");
    // Messages arrive in the order they were sent. Once the answer to this ping is in, a
    // notification written before it has been read as well and put among the others, so no sleep
    // is needed.
    co_await client->request(9, "ping");
    co_await client->response(9);
    EXPECT_EQ(client->others.size(), 1u);
    if (!client->others.empty()) {
      // The announcement names the branch that was written, dev, and not the current branch main.
      EXPECT_EQ(client->others[0]["method"], "notifications/status");
      EXPECT_EQ(client->others[0]["params"], (Json{{"type", "wiki_changed"}, {"branch", "dev"}}));
    }
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
