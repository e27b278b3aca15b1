// The branch of a wiki call on real git repositories: no branch, "HEAD" and the checked-out
// branch's own name give the checked-out branch (on a detached HEAD, the one origin's HEAD
// names); a local branch or one of origin's is taken in its short form; anything else is
// refused with the branches the repository has, at most MAX_LISTED_BRANCHES of them and
// their count; and every action of the handler refuses such a branch before it reads or
// writes anything.
#include "vantel_zorvane/tool_handlers/wiki/wiki_branch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/git_fixture.h"
#include "support/indexer_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using test_support::git;

// The name is judged by its text alone; no repository is needed. Slashes, "=", "@" inside a name
// and UTF-8 bytes beyond ASCII are all allowed.
TEST(WikiBranch, GitsRulesTellABranchName) {
  for (const char* name : {"main", "feature/x", "rel=1", "rel_1", "a.b", "v1.2-rc", "caf\xC3\xA9", "x@y", "a/b.c/d"}) {
    EXPECT_TRUE(is_branch_name(name)) << name;
  }
  // Several rules hold for each part between slashes and not only for the whole name: "a/.b" and
  // "x.lock/y" are refused like ".hidden" and "x.lock". The last entry is made of plain letters
  // and is one byte too long, so only its length can refuse it.
  const std::vector<std::string> refused = {
      "", "-x", "@", "a..b", "..", ".hidden", "a/.b", "a/", "/a", "a//b", "a.", "x.lock", "x.lock/y",
      "a b", "a~1", "a^", "a:b", "a?", "a*", "a[b", "a\\b", "a@{1}",
      std::string("a\x01"), std::string("a\x7F"), std::string(MAX_BRANCH_NAME_BYTES + 1, 'x')};
  for (const std::string& name : refused) {
    EXPECT_FALSE(is_branch_name(name)) << name;
  }
}

// Builds a small repository with the branches main, dev, rel=1, rel_1 and feature/x, a tag, and
// refs under origin. No remote is set up: the origin refs are written directly, so the tests need
// neither a network nor a second repository.
class WikiBranchChoices : public testing::Test {
 protected:
  void SetUp() override {
    test_support::git_init(root());
    test_support::write_file(root() / "a.txt", "a\n");
    git(root(), {"add", "a.txt"});
    git(root(), {"commit", "-q", "-m", "first"});
    // The commit has to come first, since git cannot create a branch or tag while HEAD points to
    // no commit.
    for (const char* branch : {"dev", "rel=1", "rel_1", "feature/x"}) git(root(), {"branch", branch});
    // The tag resolves to a commit just as a branch does. It is here to show that a name git can
    // resolve is still refused when it is no branch.
    git(root(), {"tag", "v1"});
    // A branch only origin has, and origin's HEAD naming it.
    git(root(), {"update-ref", "refs/remotes/origin/shared", "HEAD"});
    // Origin's HEAD names shared and not main, so a result tells which of the two rules chose it:
    // the checked-out branch or origin's HEAD.
    git(root(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/shared"});
  }

  const fs::path& root() const { return temp_.path(); }

  test_support::TempDir temp_;
};

TEST_F(WikiBranchChoices, TheCheckedOutBranchALocalOneOrOriginsIsChosenAnyOtherRefused) {
  // The inputs are trimmed and lose the prefixes refs/heads/, refs/remotes/origin/ and origin/. So
  // "origin/dev" gives dev although only the local branch exists. What is left must be a whole
  // branch name: "feature" and "rel" merely begin one, and "main~1" is a revision, so all three
  // are refused.
  const struct {
    std::optional<std::string> asked;
    std::string branch;  // empty: refused
  } cases[] = {
      {std::nullopt, "main"},
      {"", "main"},
      {"  ", "main"},
      {"HEAD", "main"},
      {"refs/heads/HEAD", "main"},
      {"main", "main"},
      {"dev", "dev"},
      {" refs/heads/dev ", "dev"},
      {"origin/dev", "dev"},
      {"rel=1", "rel=1"},
      {"rel_1", "rel_1"},
      {"feature/x", "feature/x"},
      {"shared", "shared"},
      {"origin/shared", "shared"},
      {"refs/remotes/origin/shared", "shared"},
      {"nope", ""},
      {"feature", ""},
      {"rel", ""},
      {"v1", ""},
      {"refs/tags/v1", ""},
      {"main~1", ""},
      {"HEAD~1", ""},
      {"-dev", ""},
      {"..", ""},
      {"dev.lock", ""},
      {"de v", ""},
      {std::string(5000, 'x'), ""},
  };
  // Local branches and origin's stand in one list, sorted by name and in short form. The four
  // created ones, main and shared make six; origin's HEAD is no branch of its own and does not
  // appear.
  const Json listed = Json::array({"dev", "feature/x", "main", "rel=1", "rel_1", "shared"});
  for (const auto& test : cases) {
    SCOPED_TRACE(test.asked.value_or("(none)").substr(0, 40));
    const WikiBranchChoice chosen = choose_wiki_branch(root(), test.asked);
    if (!test.branch.empty()) {
      // A choice holds either a branch with a null refusal or an empty branch with a refusal
      // object, so a caller can tell them apart by either field.
      EXPECT_EQ(chosen, (WikiBranchChoice{test.branch, nullptr}));
      continue;
    }
    EXPECT_TRUE(chosen.branch.empty());
    EXPECT_EQ(chosen.refusal["branches"], listed);
    EXPECT_EQ(chosen.refusal["branch_count"], 6);
    const std::string error = chosen.refusal.value("error", "");
    // An rfind that may only match at position 0 is a test for how the text begins.
    EXPECT_EQ(error.rfind("This repository has no branch '", 0), 0u) << error;
    EXPECT_NE(error.find("It has 6 branches: dev, feature/x, main, rel=1, rel_1, shared;"), std::string::npos) << error;
    EXPECT_NE(error.find("branch \"HEAD\", uses the checked-out branch main."), std::string::npos) << error;
    // This matters for the name of 5000 letters: the whole message stays within 400 bytes, so the
    // name cannot have been quoted in full.
    EXPECT_LE(error.size(), 400u) << "the name asked is quoted cut";
  }
}

TEST_F(WikiBranchChoices, ARefusalListsTheFirstBranchesAndCountsThemAll) {
  // One update-ref process creates all 30 branches from these lines, which saves starting git 30
  // times. The names b00 to b29 sort before dev, so they alone fill the part that is listed.
  std::string updates;
  for (int i = 0; i < 30; ++i) updates += fmt::format("create refs/heads/b{:02} HEAD\n", i);
  test_support::write_file(temp_.path() / ".git" / "updates", updates);
  const utils::ProcessResult made = utils::run_process(
      {"sh", "-c", "git update-ref --stdin < .git/updates"}, utils::ProcessOptions{root(), 60.0});
  ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
  const WikiBranchChoice chosen = choose_wiki_branch(root(), "nope");
  // The list is cut at the cap but the count is not: 30 new branches and the 6 of the fixture give
  // 36, of which b00 to b19 are shown.
  ASSERT_EQ(chosen.refusal["branches"].size(), MAX_LISTED_BRANCHES);
  EXPECT_EQ(chosen.refusal["branches"][0], "b00");
  EXPECT_EQ(chosen.refusal["branches"][19], "b19");
  EXPECT_EQ(chosen.refusal["branch_count"], 36);
  EXPECT_NE(chosen.refusal["error"].get<std::string>().find("It has 36 branches, the first 20 by name: b00, b01"),
            std::string::npos)
      << chosen.refusal;
}

// With no branch checked out, "HEAD" and no branch at all both fall back to shared, the branch
// origin's HEAD names. A branch asked by its own name is not affected.
TEST_F(WikiBranchChoices, ADetachedHeadMeansTheBranchOriginsHeadNames) {
  git(root(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(choose_wiki_branch(root(), "HEAD"), (WikiBranchChoice{"shared", nullptr}));
  EXPECT_EQ(choose_wiki_branch(root(), std::nullopt), (WikiBranchChoice{"shared", nullptr}));
  EXPECT_EQ(choose_wiki_branch(root(), "main"), (WikiBranchChoice{"main", nullptr}));
}

// Without a repository the default branch is main. The refusal then has an empty list and a null
// count: the number of branches is unknown, which is not the same as zero.
TEST(WikiBranchOutsideGit, OnlyTheDefaultBranchIsChosenAndOthersAreRefusedWithGitsReason) {
  test_support::TempDir temp;
  EXPECT_EQ(choose_wiki_branch(temp.path(), "HEAD"), (WikiBranchChoice{"main", nullptr}));
  const WikiBranchChoice refused = choose_wiki_branch(temp.path(), "dev");
  EXPECT_TRUE(refused.branch.empty());
  EXPECT_EQ(refused.refusal["branches"], Json::array());
  EXPECT_TRUE(refused.refusal["branch_count"].is_null());
  EXPECT_NE(refused.refusal["error"].get<std::string>().find("The branches of this repository cannot be read"),
            std::string::npos)
      << refused.refusal;
}

class WikiBranchActions : public test_support::IndexerFixture {};

// The actions are read from the declared tool and not from a list kept here, so an action added
// later is tested as well.
TEST_F(WikiBranchActions, EveryActionRefusesABranchTheRepositoryDoesNotHave) {
  commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"}});
  const tools::ToolSpec* wiki = tools::declared_tools().get("wiki");
  ASSERT_NE(wiki, nullptr);
  std::size_t refused = 0;
  for (const tools::ActionSpec& action : wiki->actions) {
    SCOPED_TRACE(action.name);
    // The arguments of several actions are given at once, so that the unknown branch and not a
    // missing argument is what an action has to answer for.
    Json given = {{"branch", "no-such-branch"}, {"query", "what?"}, {"page_id", "cart"}, {"content", "## A\n\nB.\n"}};
    // The call is also made for generate, whose answer is then passed over. The check for the wiki
    // folder at the end therefore covers that call too.
    const Json answer = handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), given,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", action.name},
         {"wiki_config", config::default_config().values.at("wiki")}}));
    // generate is the worker's: the handler does not serve it.
    if (action.name == "generate") continue;
    EXPECT_EQ(answer.value("branches", Json()), Json::array({"main"})) << answer;
    EXPECT_EQ(answer.value("branch_count", Json()), 1) << answer;
    ++refused;
  }
  // Keeps the test from passing on an empty or much shortened list of actions, for which the loop
  // would check little or nothing.
  EXPECT_GE(refused, 9u);
  // Looked at once after all the calls: if even one action had created its folder before refusing
  // the branch, it would still be there.
  EXPECT_FALSE(fs::exists(root_ / "memory" / "deep-wiki"));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
