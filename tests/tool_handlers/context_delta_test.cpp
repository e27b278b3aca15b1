// The delta action's pack over a real index of a real branch: guessed callers as the
// quality tool writes them, apart from the proven ones.
#include "vantel_zorvane/tool_handlers/code/context_delta.h"

#include <gtest/gtest.h>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Builds a small repository on main, branches to feature, changes it there, indexes it with pass()
// and asks for the delta pack against main. The pass has to follow the last edit, since the pack
// is checked against the text the branch has by then.
class ContextDelta : public test_support::IndexerFixture {
 protected:
  // The add -A stages new files as well; commit by itself would leave a file that git does not
  // track yet out of the base.
  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
};

TEST_F(ContextDelta, NeighboursCarryHowTheGuessWasMade) {
  write("x.py", "def helper():\n    return 1\n");
  write("y.py", "def helper():\n    return 2\n");
  write("z.py", "def guesser():\n    return helper()\n");
  // w.py imports helper from x, so its call is proven to mean x.helper. z.py imports nothing while
  // two files define helper, so its call can only be guessed.
  write("w.py", "from x import helper\n\n\ndef proven():\n    return helper()\n");
  commit("main");
  test_support::git(root_, {"checkout", "-q", "-b", "feature"});
  // Both definitions change on the branch, so z.guesser calls a changed symbol whichever of the
  // two the guess picked.
  write("x.py", "def helper():\n    return 11\n");
  write("y.py", "def helper():\n    return 22\n");
  commit("feature");
  ASSERT_EQ(pass().files_failed, 0);

  const auto answer = handle_build_delta_context_pack(*repository_, root_, {.base_branch = "main"});
  ASSERT_EQ(answer["neighbours"].size(), 1u) << answer.dump();
  const auto& neighbour = answer["neighbours"][0];
  EXPECT_EQ(neighbour["fqn"], "z.guesser");
  EXPECT_EQ(neighbour["relation"], GUESSED_RELATION);
  EXPECT_EQ(neighbour["resolution"], "ambiguous");
  EXPECT_FALSE(neighbour["reason"].get<std::string>().empty());
  // Pins the order of the keys as well: calls is the last one of the row, after the relation,
  // resolution and reason.
  EXPECT_EQ(std::prev(neighbour.end()).key(), "calls");
  ASSERT_EQ(answer["callers"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["callers"][0]["fqn"], "w.proven");
  EXPECT_EQ(answer["callers"][0]["calls"], "x.helper");
  EXPECT_FALSE(answer["callers"][0].contains("relation"));
}

TEST_F(ContextDelta, ANewBranchWithOnlyUncommittedEditsSaysItHasNoCommitsAndNamesTheEdits) {
  write("x.py", "def helper():\n    return 1\n");
  commit("main");
  test_support::git(root_, {"checkout", "-q", "-b", "feature"});
  // This edit is left uncommitted, so feature and main still point at the same commit and only the
  // work tree differs.
  write("x.py", "def helper():\n    return 2\n");
  ASSERT_EQ(pass().files_failed, 0);

  const auto answer = handle_build_delta_context_pack(*repository_, root_, {.base_branch = "main"});
  EXPECT_EQ(answer["target_branch"], "feature") << answer.dump(2);
  // The default turns a missing message into an empty string, which fails the check below and
  // prints the answer.
  const std::string message = answer.value("message", "");
  EXPECT_TRUE(message.starts_with("No commits on feature beyond main")) << answer.dump(2);
  EXPECT_EQ(message.find("Already on base branch"), std::string::npos) << answer.dump(2);
  EXPECT_EQ(answer["work_tree_changes"], Json::array({"x.py"})) << answer.dump(2);

  // On the base itself with a clean tree the old words stay true.
  test_support::git(root_, {"checkout", "-q", "--", "x.py"});
  // The edit had to be undone first: both branches hold the same commit, so git would carry it
  // over to main and the tree would not be clean.
  test_support::git(root_, {"checkout", "-q", "main"});
  const auto on_base = handle_build_delta_context_pack(*repository_, root_, {.base_branch = "main"});
  EXPECT_EQ(on_base["message"], "No changes detected between branches (Already on base branch)") << on_base.dump(2);
  EXPECT_FALSE(on_base.contains("work_tree_changes")) << on_base.dump(2);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
