// While a real worker takes in a `git checkout` of another branch through its watcher (2,000
// generated files, half of them changed: one delta pass that stores every file again), the
// symbol and file answers about what both branches hold, polled through the worker's socket
// as fast as it answers, never say not-found: each finds it, in the index after the change
// or, saying so at its top (under INDEX_CHANGING_KEY), in the index as it stood before.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::switch_answers_testing {
namespace {

namespace fs = std::filesystem;

constexpr int FILES = 2000;
constexpr int PER_DIRECTORY = 100;
// The file and the function both branches hold; the file itself changes on the other branch.
const char* const SHARED_FILE = "gen/p0/m0.py";

fs::path module_path(int i) { return fs::path("gen") / fmt::format("p{}", i / PER_DIRECTORY) / fmt::format("m{}.py", i); }

// Module `i`: a kept function, a function the other branch renames, and a class calling both.
std::string module_text(int i, bool other) {
  const std::string renamed = (other ? "turned" : "turn") + std::to_string(i);
  return fmt::format(
      "\"\"\"Module {0}.\"\"\"\n\n\ndef keep{0}(value):\n    return value + {0}\n\n\ndef {1}(value):\n    return "
      "keep{0}(value) * 2\n\n\nclass Holder{0}:\n    def run(self):\n        return {1}(keep{0}(1))\n",
      i, renamed);
}

bool lists_symbols(const Json& answer) {
  const auto symbols = answer.find("symbols");
  return symbols != answer.end() && symbols->is_array() && !symbols->empty();
}

bool lists_name(const Json& answer, const std::string& name) {
  if (!lists_symbols(answer)) return false;
  for (const auto& row : answer["symbols"]) {
    if (row.dump().find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(SwitchAnswers, EveryAnswerDuringALargeBranchSwitchFindsWhatBothBranchesHold) {
  test_support::WorkerFixture fixture;
  const fs::path root = fixture.repo();
  scope::prepare_index_directory(root);
  test_support::write_file(config::get_default_config_path(root), "worker:\n  debounce_ms: 50\nembedding:\n  enabled: false\n");
  for (int i = 0; i < FILES; ++i) test_support::write_file(root / module_path(i), module_text(i, false));
  test_support::git(root, {"add", "-A"});
  test_support::git(root, {"commit", "-q", "-m", "main"});
  test_support::git(root, {"checkout", "-q", "-b", "other"});
  for (int i = 0; i < FILES; i += 2) test_support::write_file(root / module_path(i), module_text(i, true));
  test_support::git(root, {"commit", "-q", "-am", "other"});
  test_support::git(root, {"checkout", "-q", "main"});

  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(root, fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    std::string fqn;
    {
      storage::Repository index(indexing::index_db_path(root));
      fqn = index.db().fetchone("SELECT fqn FROM symbols WHERE name = 'keep0'")->at(0).as_text();
    }
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    const Json detail{{"action", "detail"}, {"fqn", fqn}};
    const Json outline{{"action", "symbols"}, {"path", SHARED_FILE}};
    EXPECT_NE((co_await test_support::call(*client, ++id, "symbol", detail)).value("found", true), false);
    EXPECT_TRUE(lists_name(co_await test_support::call(*client, ++id, "file", outline), "turn0"));

    test_support::git(root, {"checkout", "-q", "other"});
    int marked = 0;
    int answers = 0;
    std::vector<std::string> missing;
    bool switched = false;
    const double until = transport::monotonic_s() + 120.0;
    while (!switched && transport::monotonic_s() < until) {
      const Json symbol = co_await test_support::call(*client, ++id, "symbol", detail);
      const Json file = co_await test_support::call(*client, ++id, "file", outline);
      answers += 2;
      for (const Json* answer : {&symbol, &file}) {
        if (!answer->contains(INDEX_CHANGING_KEY)) continue;
        ++marked;
        const Json& block = (*answer)[std::string(INDEX_CHANGING_KEY)];
        EXPECT_EQ(block.value("status", ""), "indexing");
        EXPECT_NE(block.value("note", "").find("before that change"), std::string::npos) << block.dump();
      }
      // Read before the change or after it, both answers find what both branches hold.
      if (symbol.value("found", true) == false) missing.push_back(symbol.dump());
      if (!lists_symbols(file)) missing.push_back(file.dump());
      if (file.contains(INDEX_CHANGING_KEY) && !lists_name(file, "turn0")) missing.push_back("not the old file: " + file.dump());
      switched = !file.contains(INDEX_CHANGING_KEY) && lists_name(file, "turned0") && worker.state().indexing_in_progress == 0;
    }
    EXPECT_TRUE(switched) << "the switch was not indexed within two minutes";
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answers << " answers found nothing, the first: "
                              << (missing.empty() ? "" : missing.front());
    EXPECT_GT(marked, 0) << "no answer came while the pass changed the index";
    EXPECT_NE((co_await test_support::call(*client, ++id, "symbol", detail)).value("found", true), false);
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::switch_answers_testing
