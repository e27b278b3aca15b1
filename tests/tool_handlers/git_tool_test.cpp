// The git tool over a real indexed git repository with a scripted history: the shared calls'
// rows, the exact action words, the limit each road hands on, the per-action defaults of the
// period and the source filter, the parameters an action ignores, and the questions that
// come back as {"error": ...} (an unknown action, a bad grouping, an empty period, branches
// that do not resolve or would be options).
#include <gtest/gtest.h>

#include "support/git_tool_repo.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/git/time_specs.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

// A namespace of its own: a unity build compiles the folder's tests in batches.
namespace vantel_zorvane::tool_handlers::git_tool_test {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::IndexerFixture;

class GitTool : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    test_support::write_git_tool_repo(root_);
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // The answer to the arguments as the worker's handler gets them: admitted (unless not),
  // then bound.
  Json call(const Json& arguments, bool admit = true) {
    const Json admitted = admit ? tools::normalize_arguments("git", arguments).arguments : arguments;
    const Json bound = tools::bind_arguments("git", admitted);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_git_tool(tools::handler_kwargs(git_handler_signature(), bound, std::move(context)));
  }
  Json direct(std::string_view action, const GitRequest& request) {
    return handle_git(*repository_, action, root_, request);
  }
  static std::vector<std::string> names_of(const Json& answer, const char* key, const char* field) {
    std::vector<std::string> out;
    for (const auto& row : answer.at(key)) out.push_back(row.at(field).get<std::string>());
    return out;
  }
  // Commits `count` new source files at once, so a period holds more files than a page.
  void commit_many(int count) {
    for (int i = 0; i < count; ++i) write("src/many/m" + std::to_string(100 + i) + ".py", "X = 1\n");
    test_support::commit_at(root_, "2026-01-22T10:00:00+00:00", "many");
  }
};

TEST_F(GitTool, TheSharedCallsAnswerTheirRows) {
  for (const auto& each : test_support::git_tool_cases()) {
    const Json answer = call(each.arguments);
    for (const auto& [key, value] : each.fields.items()) {
      EXPECT_EQ(answer.value(key, Json()), value) << each.arguments.dump() << " " << key << ": " << answer.dump(2);
    }
  }
}

TEST_F(GitTool, OnlyTheExactActionWordsRunAndAnyOtherIsOneErrorNamingThem) {
  for (const std::string word : {"Changes", "changes ", "DIFF", "", "branch_diff", "hotspot"}) {
    EXPECT_EQ(direct(word, {}), (Json{{"error", "Unknown action: " + word + ". Must be one of: changes, hotspots, diff"}}))
        << word;
  }
  // Called without an action, the entry names it as absent.
  const tools::HandlerArguments without_action({{"repository", std::any(repository_.get())}, {"repo_root", std::any(root_)}});
  EXPECT_EQ(handle_git_tool(without_action),
            (Json{{"error", "Unknown action: None. Must be one of: changes, hotspots, diff"}}));
  // Admission takes the action's synonyms; the handler never sees them.
  EXPECT_EQ(call({{"action", "branch_diff"}})["head_branch"], "feature");
}

TEST_F(GitTool, HotspotsGetFiftyRowsThroughTheToolAndTwentyWhenCalledDirectly) {
  commit_many(30);
  const Json through_tool = direct("hotspots", {.since = "2026-01-01", .branch = "feature"});
  EXPECT_EQ(through_tool["total_count"], 33) << through_tool.dump();
  EXPECT_EQ(through_tool["hotspots"].size(), 33u);
  const Json bound = call({{"action", "hotspots"}, {"since", "2026-01-01"}});
  EXPECT_EQ(bound["hotspots"].size(), 33u) << bound.dump();
  const Json on_its_own = handle_get_hotspots(*repository_, root_, "2026-01-01", "feature");
  EXPECT_EQ(on_its_own["total_count"], 33);
  EXPECT_EQ(on_its_own["hotspots"].size(), 20u);
  EXPECT_EQ(on_its_own["has_more"], true);
  EXPECT_EQ(handle_get_recent_changes(*repository_, root_, "2026-01-01")["files"].size(), 35u);
}

TEST_F(GitTool, ThePeriodAndTheSourceFilterTakeTheirDefaultsPerAction) {
  EXPECT_EQ(git_since("changes", std::nullopt), "7d");
  EXPECT_EQ(git_since("hotspots", std::nullopt), "30d");
  EXPECT_EQ(git_since("hotspots", ""), "");
  EXPECT_EQ(git_since("changes", "2w"), "2w");
  EXPECT_TRUE(git_source_only("hotspots", std::nullopt));
  EXPECT_FALSE(git_source_only("changes", std::nullopt));
  EXPECT_FALSE(git_source_only("diff", std::nullopt));
  EXPECT_FALSE(git_source_only("hotspots", false));
  EXPECT_TRUE(git_source_only("changes", true));
  // Left out, "since" reads the registry's period (the history lies before it).
  const Json recent = call({{"action", "changes"}});
  EXPECT_EQ(recent["since"], "7d") << recent.dump();
  EXPECT_EQ(recent["commit_count"], 0);
  EXPECT_EQ(call({{"action", "hotspots"}})["since"], "30d");
  // The source filter by action: what each answer leaves out (the test file and the README).
  const struct {
    const char* action;
    std::optional<bool> source_only;
    int excluded;
    std::vector<std::string> names;
  } cases[] = {
      {"hotspots", std::nullopt, 2, {"src/app.py", "src/util.py"}},
      {"hotspots", false, 0, {"src/app.py", "src/util.py", "tests/test_app.py", "README.md"}},
      {"changes", std::nullopt, 0, {"src/app.py", "src/util.py", "tests/test_app.py", "README.md"}},
      {"changes", true, 2, {"src/app.py", "src/util.py"}},
      {"diff", std::nullopt, 0, {"README.md", "src/app.py", "src/helpers.py", "src/new.py"}},
      {"diff", true, 1, {"src/app.py", "src/helpers.py", "src/new.py"}},
  };
  for (const auto& c : cases) {
    const Json answer =
        direct(c.action, {.since = "2026-01-01", .branch = "main", .source_only = c.source_only, .base_branch = "main"});
    SCOPED_TRACE(std::string(c.action) + " " + answer.dump());
    EXPECT_EQ(answer["excluded_files"], c.excluded);
    const bool hot = std::string_view(c.action) == "hotspots";
    EXPECT_EQ(names_of(answer, hot ? "hotspots" : "files", hot ? "name" : "path"), c.names);
  }
}

TEST_F(GitTool, EachActionIgnoresTheParametersOfTheOthers) {
  const Json diff = direct("diff", {});
  EXPECT_EQ(direct("diff", {.since = "no time", .branch = "nope", .group_by = "nothing"}), diff);
  const Json changes = direct("changes", {.since = "2026-01-01"});
  EXPECT_EQ(direct("changes", {.since = "2026-01-01", .group_by = "nothing", .base_branch = "nope",
                               .head_branch = "--output=x"}),
            changes);
  const Json hot = direct("hotspots", {.since = "2026-01-01"});
  EXPECT_EQ(direct("hotspots", {.since = "2026-01-01", .include_symbols = true, .base_branch = "nope",
                                .head_branch = "nope"}),
            hot);
  EXPECT_FALSE(hot["hotspots"][0].contains("symbols"));
}

TEST_F(GitTool, QuestionsTheHistoryCannotAnswerAreOneErrorThatSaysWhatToChange) {
  const std::string forms(git::TIME_SPEC_FORMS);
  const struct {
    const char* action;
    GitRequest request;
    std::string error;
  } cases[] = {
      {"changes", {.since = ""}, "since must be " + forms + "; got ''"},
      {"hotspots", {.since = ""}, "since must be " + forms + "; got ''"},
      {"hotspots", {.group_by = "File"}, "group_by must be 'file' or 'component'; got 'File'"},
      {"hotspots", {.since = "", .group_by = ""}, "group_by must be 'file' or 'component'; got ''"},
      {"changes", {.branch = "--output=x"}, "Branch '--output=x' not found; leave branch empty to use the current branch"},
      {"hotspots", {.branch = "-p"}, "Branch '-p' not found; leave branch empty to use the current branch"},
      {"diff", {.base_branch = "--output=x"},
       "Base branch '--output=x' not found; leave base_branch empty to use the default branch 'main'"},
      {"diff", {.head_branch = "--output=x"},
       "Branch '--output=x' not found; leave head_branch empty to use the current branch"},
      {"diff", {.base_branch = "feature/x"},
       "Base branch 'feature/x' not found; leave base_branch empty to use the default branch 'main'"},
      {"diff", {.base_branch = "--output=x", .head_branch = "--output=y"},
       "Base branch '--output=x' not found; leave base_branch empty to use the default branch 'main'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(direct(c.action, c.request), (Json{{"error", c.error}})) << c.action << " " << c.error;
  }
  // The same through admission and binding; nothing was written by git.
  EXPECT_EQ(call({{"action", "diff"}, {"base_branch", "--output=x"}}).size(), 1u);
  EXPECT_EQ(call({{"action", "changes"}, {"branch", "--output=x"}}).size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(root_ / "y"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_EQ(git(root_, {"status", "--porcelain"}).stdout_bytes, "");
}

TEST_F(GitTool, ARepositoryWithoutCommitsOrDefaultBranchSaysSo) {
  const fs::path fresh = dir_.path() / "fresh";
  fs::create_directories(fresh);
  test_support::git_init(fresh);
  EXPECT_EQ(handle_git(*repository_, "changes", fresh, {.since = "7d"}),
            (Json{{"error", "The repository has no commit yet"}}));
  // A default branch that neither main nor master names.
  git(root_, {"branch", "-m", "main", "trunk"});
  EXPECT_EQ(direct("diff", {}),
            (Json{{"error", "No default branch found (origin/HEAD, main or master): give base_branch"}}));
  EXPECT_EQ(direct("diff", {.base_branch = "trunk"})["commit_count"], 2);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers::git_tool_test
