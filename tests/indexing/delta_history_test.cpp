// A repository of real code with history followed through delta passes alone, the way
// people work: checkouts of branches hundreds of files apart, there and back, a rename of
// functions called from many files and its undoing, a module its package re-exports moved
// out of the tree and back, directories removed and restored, an edit while a rebuild
// runs, and a forced checkout over that edit. After each step one delta pass of a later
// process leaves the whole index equal to a fresh rebuild of the same tree, and the pass
// after it parses nothing and changes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>

#include <fmt/format.h>

#include "support/history_repo.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::indexing::testing {
namespace {

namespace fs = std::filesystem;
namespace history = test_support::history;

class DeltaHistory : public test_support::IndexerFixture {
 protected:
  // Makes the change of a step, then runs a delta pass in a later process, compares the
  // index whole with a rebuild, and runs one more pass that must find nothing to do.
  void step(const std::string& name, const std::function<void()>& change) {
    const auto began = std::chrono::steady_clock::now();
    change();
    open();  // a later process: nothing of the passes before is left in memory
    const auto delta = pass();
    EXPECT_EQ(delta.index_type, "delta") << name;
    const auto updated = test_support::index_dump(repository_->db());
    const auto fresh = test_support::rebuild_dump(root_, dir_.path() / fmt::format("fresh-{}", ++rebuilds_));
    const std::string difference = history::difference_digest(fresh, updated);
    EXPECT_TRUE(difference.empty()) << "after " << name << ", the index (+) against a rebuild (-): "
                                    << (difference == last_difference_ ? "as after the step before\n" : difference);
    last_difference_ = difference;
    open();
    const auto next = pass();
    EXPECT_EQ(next.files_parsed, 0) << "the pass after " << name << " parsed files again";
    EXPECT_EQ(next.files_rebound, 0) << "the pass after " << name << " bound files again";
    const std::string changed = history::difference_digest(updated, test_support::index_dump(repository_->db()));
    EXPECT_TRUE(changed.empty()) << "the pass after " << name << " changed the index (+ its rows, - the rows before): "
                                 << changed;
    expect_sound();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << fmt::format("[ step     ] {}: {:.1f} s, {} files parsed, {} bound again{}\n", name, seconds,
                             delta.files_parsed, delta.files_rebound, difference.empty() ? "" : ", different");
  }

  int rebuilds_ = 0;
  std::string last_difference_;
};

TEST_F(DeltaHistory, EachStepOfRealWorkThroughDeltaPassesEqualsARebuildAndTheNextPassParsesNothing) {
  if (!history::build_repository(root_)) GTEST_SKIP() << "the corpora are not on this machine";
  const int differing = history::files_between(root_, "main", "reshaped");
  ASSERT_GT(differing, 200);
  std::cout << fmt::format("[ history  ] the branches differ by {} files\n", differing);
  ASSERT_EQ(pass().files_failed, 0);

  step("the checkout of the reshaped branch", [&] { history::checkout(root_, "reshaped"); });
  step("the checkout back to main", [&] { history::checkout(root_, "main"); });
  step("a rename of functions called from many files", [&] { history::rename_widely_called_functions(root_); });
  step("the rename undone", [&] { history::undo_uncommitted(root_); });
  const fs::path outside = dir_.path() / "outside";
  step("a module its package re-exports moved out of the tree", [&] { history::move_module_out(root_, outside); });
  step("the module moved back", [&] { history::move_module_back(root_, outside); });
  step("directories removed and restored at once", [&] { history::remove_and_restore_directories(root_); });
  // The index rebuilt from nothing, with the edit made while the rebuild binds, after every
  // file was read: the delta pass after it must find the edit.
  step("an edit while a rebuild runs", [&] {
    clear();
    bool edited = false;
    PassOptions options;
    options.parse_threads = 4;
    options.progress = [&](const IndexStats& stats) {
      if (edited || !stats.finalizing) return;
      edited = true;
      history::edit_while_rebuilding(root_);
    };
    const auto rebuilt = indexer_->run_pass(options);
    EXPECT_EQ(rebuilt.index_type, "full");
    EXPECT_EQ(rebuilt.files_failed, 0);
    EXPECT_TRUE(edited) << "the rebuild never reached its binding";
  });
  step("a forced checkout of the reshaped branch over the edit",
       [&] { test_support::git(root_, {"checkout", "-q", "-f", "reshaped"}); });
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
