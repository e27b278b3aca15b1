// The delta pack: its budget shares, the order of the changed files, the snippet reader, and
// whole packs of a feature branch of a real repository over a real index.
#include "vantel_zorvane/context/delta_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vantel_zorvane/git/history_base.h"
#include "vantel_zorvane/git/touched_symbols.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::context {
namespace {

namespace fs = std::filesystem;

TEST(DeltaBudgetTest, RowsCostTheEstimateOfTheirJsonText) {
  const struct {
    Json row;
    std::int64_t cost;
  } cases[] = {
      {Json::parse(R"({"path": "src/app/models.py", "status": "modified", "additions": 12, "deletions": 3,
                       "symbols": 5, "references": 40})"),
       29},
      {Json::parse(R"({"path": "\u00e9.py"})"), 4},
      {Json::object(), 1},
      {Json::parse(R"({"a": true, "b": null, "c": [1, 2]})"), 8},
  };
  for (const auto& c : cases) EXPECT_EQ(delta_row_cost(c.row), c.cost) << c.row.dump();
}

// The allowances are running totals, because a part may use what earlier parts left. Without
// snippets the totals are 40, 75 and 100 percent, so 1000 gives 400, 750 and 1000. With snippets
// they are 30, 55, 70 and 100 percent. Fractions are cut off: 7 gives 2, 5 and 7. A negative total
// counts as 0.
TEST(DeltaBudgetTest, EachPartGetsItsShareAndWhatTheEarlierPartsLeft) {
  const struct {
    std::int64_t total;
    bool snippets;
    std::vector<std::int64_t> allowances;  // nothing spent
  } cases[] = {
      {-50, false, {0, 0, 0}},
      {1000, false, {400, 750, 1000}},
      {10, true, {3, 5, 7, 10}},
      {7, false, {2, 5, 7}},
      {4000, true, {1200, 2200, 2800, 4000}},
  };
  for (const auto& c : cases) {
    const auto& shares = c.snippets ? DELTA_SHARES_WITH_SNIPPETS() : DELTA_SHARES();
    DeltaBudget budget(c.total, shares);
    std::vector<std::int64_t> got;
    // Only left() is asked and no row is taken, so each part shows its full running total.
    for (const auto& [name, fraction] : shares) got.push_back(budget.part(name).left());
    EXPECT_EQ(got, c.allowances) << c.total;
  }

  // Spent rows come off the later allowances; the last part gets the whole rest.
  DeltaBudget budget(4000, DELTA_SHARES());
  // The files part may spend 1600 of the 4000, so this row fits. The later parts then keep their
  // running totals, 3000 and 4000, less the 1002 already used.
  auto files = budget.part("files");
  const Json row = {{"text", std::string(3996, 'x')}};  // 4008 characters: 1002 tokens
  EXPECT_TRUE(files.take(row));
  EXPECT_EQ(budget.used(), 1002);
  EXPECT_EQ(budget.part("symbols").left(), 3000 - 1002);
  EXPECT_EQ(budget.part("callers").left(), 4000 - 1002);
}

TEST(DeltaBudgetTest, APartRefusesEveryRowAfterTheFirstThatDoesNotFit) {
  // 40 percent of 73 is 29.2, cut to 29, exactly the cost of the row below. It fits with nothing
  // left, and even an empty object, which costs 1, is then refused.
  DeltaBudget budget(73, DELTA_SHARES());  // files: 29
  auto part = budget.part("files");
  const Json fits = Json::parse(R"({"path": "src/app/models.py", "status": "modified", "additions": 12,
                                    "deletions": 3, "symbols": 5, "references": 40})");
  EXPECT_TRUE(part.take(fits));
  EXPECT_EQ(part.left(), 0);
  EXPECT_FALSE(part.take(Json::object()));
  EXPECT_TRUE(part.full());

  // 40 percent of 25 is 10. The first row is too dear, and the small one after it is refused too
  // although it would fit alone: rows come in order of importance, so a gap must not be filled by
  // a lesser row. Refused rows cost nothing.
  DeltaBudget small(25, DELTA_SHARES());  // files: 10
  auto refusing = small.part("files");
  EXPECT_FALSE(refusing.take(Json{{"text", std::string(38, 'x')}}));  // 12 tokens
  EXPECT_FALSE(refusing.take(Json{{"t", "x"}}));                      // 3 tokens, still refused
  EXPECT_EQ(small.used(), 0);
}

TEST(DeltaImpactOrderTest, MostReferencedFirstThenSymbolsThenChangedLinesThenPath) {
  const auto change = [](std::string path, long long lines) {
    return git::FileChange{.path = std::move(path), .status = "modified", .additions = lines, .deletions = 0};
  };
  std::vector<git::FileChange> files = {change("src/b.py", 10), change("src/a.py", 2), change("lib/c.py", 2),
                                        change("docs/x.py", 100), change("Main.py", 100)};
  // docs/x.py is left out on purpose: its lookup finds nothing, and it has to rank like Main.py,
  // which is held with zeros.
  utils::OrderedMap<storage::FileImpact> impact;
  impact.insert_or_assign("src/b.py", {.references = 5, .symbols = 1});
  impact.insert_or_assign("src/a.py", {.references = 5, .symbols = 3});
  impact.insert_or_assign("lib/c.py", {.references = 5, .symbols = 3});
  impact.insert_or_assign("Main.py", {.references = 0, .symbols = 0});
  std::stable_sort(files.begin(), files.end(), [&](const auto& a, const auto& b) {
    return delta_impact_order(a, impact.find(a.path)) < delta_impact_order(b, impact.find(b.path));
  });
  std::vector<std::string> order;
  for (const auto& file : files) order.push_back(file.path);
  EXPECT_EQ(order, (std::vector<std::string>{"lib/c.py", "src/a.py", "src/b.py", "Main.py", "docs/x.py"}));

  // A renamed file's row holds old_path after status; a file the index lacks counts 0 and 0.
  DeltaBudget budget(1000, DELTA_SHARES());
  auto part = budget.part("files");
  const auto rows = delta_file_rows(
      {git::FileChange{.path = "n.py", .status = "renamed", .additions = 1, .deletions = 2, .old_path = "o.py"}},
      impact, part);
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(rows.dump(), R"([{"path":"n.py","status":"renamed","old_path":"o.py","additions":1,"deletions":2,)"
                         R"("symbols":0,"references":0}])");
}

class DeltaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is a directory inside the temporary one, so a test can put files beside it that are
    // outside the root and yet are cleaned up with it.
    root_ = dir_.path() / "repo";
    fs::create_directories(root_ / "src");
  }
  void write(const std::string& relative, const std::string& text) { test_support::write_file(root_ / relative, text); }
  test_support::TempDir dir_;
  fs::path root_;
};

// Lines are counted as the index and git count them: a "\r" before "\n" belongs to the
// line end, and no other character ends a line.
TEST_F(DeltaFiles, SnippetsCountLinesAsGitDoes) {
  // The form feed, the lone "\r", \x0b, \x1c, U+0085 and U+2028 must not start a new line; if one
  // did, every later line number would shift and the snippet would show the wrong line. A span
  // that runs past the end, 2 to 9 of three lines, is cut to the last line, while one that starts
  // past the end gives nothing, as does an empty file.
  const struct {
    std::string text;
    git::LineSpan span;
    std::optional<std::string> content;
    long long end_line;
  } cases[] = {
      {"a\r\nb\r\nc\r\n", {1, 2, false}, "a\nb", 2},
      {"x = 1  # a\fb\n\ndef f():\n    return 2\n", {4, 4, false}, "    return 2", 4},
      {"a\rb\nc\n", {2, 2, false}, "c", 2},
      {"a\x0b" "b\x1c" "c\n" "d\xc2\x85" "e\n" "f\xe2\x80\xa8g\n" "h\n", {4, 4, false}, "h", 4},
      {"one\ntwo\nthree", {2, 9, false}, "two\nthree", 3},
      {"one\ntwo\n", {3, 3, false}, std::nullopt, 0},
      {"", {1, 1, true}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    write("src/f.py", c.text);
    const auto snippet = delta_snippet(root_, "src/f.py", c.span);
    // Stops the test if one side is empty and the other is not, so the snippet is read below only
    // when there is one.
    ASSERT_EQ(snippet.has_value(), c.content.has_value()) << utils::repr(c.text);
    if (!snippet) continue;
    EXPECT_EQ((*snippet)["content"], *c.content) << utils::repr(c.text);
    EXPECT_EQ((*snippet)["end_line"], c.end_line) << utils::repr(c.text);
  }
  // At most 40 lines of an added file.
  std::string hundred;
  for (int i = 1; i <= 100; ++i) hundred += "line" + std::to_string(i) + "\n";
  write("src/long.py", hundred);
  const auto snippet = delta_snippet(root_, "src/long.py", {1, storage::WHOLE_FILE_LAST_LINE, true});
  ASSERT_TRUE(snippet);
  EXPECT_EQ(snippet->dump(), Json({{"file", "src/long.py"}, {"line", 1}, {"end_line", 40},
                                   {"content", hundred.substr(0, hundred.find("line41") - 1)}})
                                 .dump());
}

// A path may go through a link as long as it ends inside the root, as inner_link.py does. Links
// that lead out, a "..", an absolute path, a missing file, a directory and an empty name all give
// nullopt.
TEST_F(DeltaFiles, TheReaderKeepsInsideTheRootAndOpensWhatItChecked) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  test_support::write_file(outside / "secret.py", "secret = 1\n");
  write("src/ok.py", "ok = 1\n");
  fs::create_symlink(outside / "secret.py", root_ / "src" / "link.py");
  fs::create_symlink(outside, root_ / "linked_dir");
  fs::create_symlink(root_ / "src" / "ok.py", root_ / "src" / "inner_link.py");
  // A directory with a source file's name, to show that the ending alone does not make something
  // readable.
  fs::create_directories(root_ / "src" / "dir.py");
  // The last entry holds a NUL inside its 13 characters. A C call would stop there and open
  // src/ok.py, so the whole name has to be refused instead.
  const struct {
    std::string relative;
    std::optional<std::string> text;
  } cases[] = {
      {"src/ok.py", "ok = 1\n"},
      {"src/inner_link.py", "ok = 1\n"},
      {"src/link.py", std::nullopt},
      {"linked_dir/secret.py", std::nullopt},
      {"../outside/secret.py", std::nullopt},
      {(outside / "secret.py").string(), std::nullopt},
      {"src/missing.py", std::nullopt},
      {"src/dir.py", std::nullopt},
      {"", std::nullopt},
      {std::string("src/ok.py\0.md", 13), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(delta_read_text(root_, c.relative, 100), c.text) << c.relative;
  // The third argument limits how much is read: 2 keeps just "ok".
  EXPECT_EQ(delta_read_text(root_, "src/ok.py", 2), "ok");
  EXPECT_FALSE(delta_snippet(root_, "src/link.py", {1, 1, false}));

  // A file, or a directory on its way, swapped for a link between the check and the open.
  write("src/swap.py", "swap = 1\n");
  // The last argument is called between the check and the open. The name passes the check as a
  // plain file and is a link to the outside when opened, so a reader that checked the name and
  // then simply opened it again would return the secret text.
  EXPECT_EQ(delta_read_text(root_, "src/swap.py", 100, [&] {
              fs::remove(root_ / "src" / "swap.py");
              fs::create_symlink(outside / "secret.py", root_ / "src" / "swap.py");
            }),
            std::nullopt);
  write("sub/inner.py", "inner = 1\n");
  // The outside directory gets a file of the same name, so the swapped path does lead to something
  // readable. Without it, nullopt would only show that a file was missing.
  test_support::write_file(outside / "inner.py", "secret = 2\n");
  EXPECT_EQ(delta_read_text(root_, "sub/inner.py", 100, [&] {
              fs::remove_all(root_ / "sub");
              fs::create_symlink(outside, root_ / "sub");
            }),
            std::nullopt);
  // A hook that changes nothing leaves the read working, so the two refusals above come from the
  // swaps and not from passing a hook.
  EXPECT_EQ(delta_read_text(root_, "src/ok.py", 100, [] {}), "ok = 1\n");
}

constexpr const char* DELTA_LIB = "def target():\n    return 1\n\n\ndef other():\n    return 2\n";
constexpr const char* DELTA_CALLER = "from lib import target\n\n\ndef first():\n    return target()\n";
constexpr const char* DELTA_OLD = "def kept():\n    return 1\n\n\ndef edited():\n    return 2\n";

// main, then "feature" that edits, renames with an edit, deletes and adds source files and
// edits a test and a document; the index holds feature's tip, which is checked out.
class DeltaPackRepo : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("lib.py", DELTA_LIB);
    write("a.py", DELTA_CALLER);
    // Two functions named helper, and a caller in z.py that imports neither, so its call cannot be
    // tied to one of them and has to be reported as a guess.
    write("x.py", "def helper():\n    return 1\n");
    write("y.py", "def helper():\n    return 2\n");
    write("z.py", "def guesser():\n    return helper()\n");
    write("gone.py", "def gone():\n    return 0\n");
    write("old_name.py", DELTA_OLD);
    write("tests/test_lib.py", "from lib import target\n\n\ndef test_target():\n    assert target() == 1\n");
    write("README.md", "# Project\n");
    commit("main");
    test_support::git(root_, {"checkout", "-q", "-b", "feature"});
    std::string lib = DELTA_LIB;
    lib.replace(lib.find("return 1"), 8, "return 10");
    write("lib.py", lib);
    write("x.py", "def helper():\n    return 11\n");
    write("y.py", "def helper():\n    return 22\n");
    fs::remove(root_ / "gone.py");
    // One line of six changes along with the name, so the two versions stay alike enough for git
    // to report a rename and not a deletion and an addition.
    test_support::git(root_, {"mv", "old_name.py", "new_name.py"});
    std::string moved = DELTA_OLD;
    moved.replace(moved.find("return 2"), 8, "return 20");
    write("new_name.py", moved);
    write("fresh.py", "def fresh():\n    return 5\n");
    write("tests/test_lib.py", "from lib import target\n\n\ndef test_target():\n    assert target() == 10\n");
    write("README.md", "# Project\n\nMore.\n");
    commit("feature");
    // Indexing comes after the second commit, so the stored line numbers match the feature branch.
    // It must not fail for any file, or the counts in the tests would mean nothing.
    ASSERT_EQ(pass().files_failed, 0);
  }
  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  Json pack(DeltaRequest request) {
    // Fills in main only when the test names no base, so a test can still ask for another or a
    // missing one.
    if (!request.base_branch) request.base_branch = "main";
    return build_delta_pack(*repository_, root_, request);
  }
  static std::vector<std::string> values(const Json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(key).get<std::string>());
    return out;
  }
};

TEST_F(DeltaPackRepo, AFeatureBranchGivesItsFilesByImpactItsSymbolsAndTheirCallersApart) {
  // Uses one complete pack to check the parts together: files set the order, symbols follow the
  // files, and callers follow the symbols.
  const Json answer = pack({.include_snippets = true});
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // The list is compared in order, so a key that is added, dropped or moved fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"base_branch", "target_branch", "commit_count", "total_changed_files",
                                            "excluded_files", "affected_files", "symbols", "callers", "neighbours",
                                            "snippets", "tokens_used", "truncated", "total_changed_symbols",
                                            "files_omitted", "symbols_omitted", "callers_omitted",
                                            "neighbours_omitted"}));
  EXPECT_EQ(answer["base_branch"], "main");
  EXPECT_EQ(answer["target_branch"], "feature");
  EXPECT_EQ(answer["commit_count"], 1);
  EXPECT_EQ(answer["total_changed_files"], 6);  // the test and the README left out
  EXPECT_EQ(answer["excluded_files"], 2);

  // Impact order: the rows sorted by (-references, -symbols, -changed lines, path).
  const Json& files = answer["affected_files"];
  ASSERT_EQ(files.size(), 6u);
  EXPECT_EQ(files[0]["path"], "lib.py");
  EXPECT_GT(files[0]["references"].get<std::int64_t>(), 0);
  // Each row must sort strictly before the next. Counts are negated so that larger ones come
  // first, and the path settles ties, which means no two rows can be equal.
  for (std::size_t i = 1; i < files.size(); ++i) {
    const auto key = [](const Json& row) {
      return std::make_tuple(-row["references"].get<std::int64_t>(), -row["symbols"].get<std::int64_t>(),
                             -(row["additions"].get<std::int64_t>() + row["deletions"].get<std::int64_t>()),
                             row["path"].get<std::string>());
    };
    EXPECT_LT(key(files[i - 1]), key(files[i])) << files.dump();
  }
  for (const auto& row : files) {
    // The rename is one row under its new path, not two rows, and still tells where the file came
    // from.
    if (row["path"] == "new_name.py") EXPECT_EQ(row["old_path"], "old_name.py");
    if (row["path"] == "gone.py") EXPECT_EQ(row["status"], "deleted");
  }

  // The symbols on the lines git's zero-context diff gives, file by file in impact order.
  std::vector<std::string> symbols;
  for (const auto& row : answer["symbols"]) {
    // One text for each symbol, such as "lib.target modified 1-2", gives failures that can be read
    // at a glance.
    symbols.push_back(row["fqn"].get<std::string>() + " " + row["status"].get<std::string>() + " " +
                      std::to_string(row["line"].get<int>()) + "-" + std::to_string(row["end_line"].get<int>()));
  }
  std::vector<std::string> expected;
  // Follows the order of the files just checked instead of fixing one here. gone.py adds nothing,
  // since the index holds only the tip of feature, so six files give five symbols.
  for (const auto& row : files) {
    const auto path = row["path"].get<std::string>();
    if (path == "lib.py") expected.push_back("lib.target modified 1-2");
    if (path == "x.py") expected.push_back("x.helper modified 1-2");
    if (path == "y.py") expected.push_back("y.helper modified 1-2");
    if (path == "new_name.py") expected.push_back("new_name.edited renamed 5-6");
    if (path == "fresh.py") expected.push_back("fresh.fresh added 1-2");
  }
  EXPECT_EQ(symbols, expected);
  EXPECT_EQ(answer["total_changed_symbols"], 5);

  // Proven callers and the guessed ones apart, each saying what it calls.
  // Callers from test files are callers too.
  EXPECT_EQ(values(answer["callers"], "fqn"), (std::vector<std::string>{"a.first", "tests.test_lib.test_target"}));
  EXPECT_EQ(values(answer["callers"], "calls"), (std::vector<std::string>{"lib.target", "lib.target"}));
  EXPECT_EQ(answer["callers"][0]["call_line"], 5);
  EXPECT_EQ(values(answer["neighbours"], "fqn"), std::vector<std::string>{"z.guesser"});
  // Either helper is accepted, as nothing in z.py says which is meant; the caller is listed once
  // although both were changed.
  EXPECT_TRUE(answer["neighbours"][0]["calls"].get<std::string>().ends_with(".helper"));
  EXPECT_EQ(answer["neighbours"][0]["resolution"], "ambiguous");

  // Snippets of the first changed lines, read from the working tree.
  bool lib_snippet = false;
  for (const auto& snippet : answer["snippets"]) {
    if (snippet["file"] == "lib.py") {
      lib_snippet = true;
      EXPECT_EQ(snippet["content"], "    return 10");
      EXPECT_EQ(snippet["line"], 2);
    }
    // A deleted file has nothing in the working tree to read.
    EXPECT_NE(snippet["file"], "gone.py");
  }
  EXPECT_TRUE(lib_snippet) << answer["snippets"].dump();

  EXPECT_EQ(answer["truncated"], false);
  for (const char* key : {"files_omitted", "symbols_omitted", "callers_omitted", "neighbours_omitted"}) {
    EXPECT_EQ(answer[key], 0) << key;
  }
  EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), 4000);
}

TEST_F(DeltaPackRepo, OmittedCountsAndTruncatedAgreeUnderEveryBudget) {
  // Runs from a budget that holds nothing to one that holds everything. The checks are relations
  // between the counts, so they stay true wherever the cut falls.
  for (const std::int64_t budget : {0, 20, 60, 120, 250, 4000}) {
    for (const bool snippets : {false, true}) {
      const Json answer = pack({.token_budget = budget, .include_snippets = snippets});
      const auto count = [&](const char* key) { return static_cast<std::int64_t>(answer[key].size()); };
      EXPECT_EQ(answer["files_omitted"], answer["total_changed_files"].get<std::int64_t>() - count("affected_files"));
      EXPECT_EQ(answer["symbols_omitted"], answer["total_changed_symbols"].get<std::int64_t>() - count("symbols"));
      // Only the callers of the symbols shown are read and counted.
      const bool target_shown = std::ranges::count(values(answer["symbols"], "fqn"), "lib.target") == 1;
      // lib.target has two proven callers, a.first and the test, and no other changed symbol has
      // one. So the total is 2 when it is shown and 0 when the budget cut it.
      EXPECT_EQ(answer["callers_omitted"], (target_shown ? 2 : 0) - count("callers")) << budget;
      const auto neighbours_found = answer["neighbours_omitted"].get<std::int64_t>() + count("neighbours");
      // With all symbols shown both helpers are among them, so z.guesser must be found, whether or
      // not its row fitted. With some symbols cut it may be missing, but never counted twice.
      if (answer["symbols_omitted"] == 0) EXPECT_EQ(neighbours_found, 1) << budget;
      EXPECT_LE(neighbours_found, 1) << budget;
      const bool omitted = answer["files_omitted"] != 0 || answer["symbols_omitted"] != 0 ||
                           answer["callers_omitted"] != 0 || answer["neighbours_omitted"] != 0;
      // The flag has to agree with the four counts in both directions: set when anything was left
      // out, and clear when nothing was.
      EXPECT_EQ(answer["truncated"], omitted) << budget;
      EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), budget);
      if (budget == 0) EXPECT_EQ(count("affected_files"), 0);
      if (budget == 4000) EXPECT_EQ(answer["truncated"], false);
    }
  }
  // Without the call graph both caller lists are empty and counted 0.
  const Json bare = pack({.include_call_graph = false});
  EXPECT_TRUE(bare["callers"].empty());
  EXPECT_TRUE(bare["neighbours"].empty());
  EXPECT_EQ(bare["callers_omitted"], 0);
  EXPECT_EQ(bare["neighbours_omitted"], 0);
}

TEST_F(DeltaPackRepo, RequestsAnswerErrorsNothingChangedAndATargetNotCheckedOut) {
  // Every file kept without the source filter, the deleted one included.
  const Json all = pack({.source_only = false});
  // The six source files, the test and the README.
  EXPECT_EQ(all["total_changed_files"], 8);
  EXPECT_EQ(all["excluded_files"], 0);

  // A target named as the checked-out branch: no warning.
  EXPECT_FALSE(pack({.target_branch = "feature"}).contains("warning"));

  // A missing branch: the seven empty parts, then the history's message.
  const Json missing = pack({.target_branch = "nowhere"});
  // Starts from the same empty parts that the pack uses and adds the error last, so comparing the
  // dumps also fixes its place after them.
  Json expected = delta_empty_parts();
  expected["error"] = "Branch 'nowhere' not found; leave target_branch empty to use the current branch";
  EXPECT_EQ(missing.dump(), expected.dump());
  EXPECT_TRUE(pack({.base_branch = "nobase"})["error"].get<std::string>().starts_with("Base branch 'nobase' not found; "));

  // No change: the same commit on both sides.
  const Json same = pack({.base_branch = "feature", .target_branch = "feature"});
  // With the same branch on both sides there is nothing to compare, and the answer says so in a
  // message, not as an error.
  EXPECT_EQ(same["message"], "No changes detected between branches (Already on base branch)");
  EXPECT_EQ(same["total_changed_files"], 0);
  EXPECT_FALSE(same.contains("warning"));

  // Only a test and a document changed: nothing kept, and said so.
  test_support::git(root_, {"checkout", "-q", "-b", "docs_only"});
  write("README.md", "# Project\n\nEven more.\n");
  write("tests/test_lib.py", "def test_nothing():\n    pass\n");
  // The index is not brought up to date after this commit. The pack below keeps no source file, so
  // it ends with its message and has no symbol total that could depend on the index.
  commit("docs");
  const Json docs = pack({.base_branch = "feature", .target_branch = "docs_only"});
  EXPECT_EQ(docs["message"], "No source file changed between branches; 2 other files did (source_only=false lists them)");
  EXPECT_FALSE(docs.contains("total_changed_symbols"));

  // The target reviewed is not what is checked out: the pack says its lines may be off.
  test_support::git(root_, {"checkout", "-q", "main"});
  // main is checked out while feature is asked for, so snippets and line numbers may not match the
  // files on disk. The warning is added as the last key.
  const Json elsewhere = pack({.target_branch = "feature"});
  ASSERT_TRUE(elsewhere.contains("warning"));
  EXPECT_EQ(elsewhere["warning"], DELTA_TARGET_WARNING);
  EXPECT_EQ(std::prev(elsewhere.end()).key(), "warning");
  // docs_only is not checked out either, but no file is kept, so there are no lines that could be
  // off and no warning.
  EXPECT_FALSE(pack({.base_branch = "feature", .target_branch = "docs_only"}).contains("warning"));
}

TEST_F(DeltaPackRepo, FileImpactAndTheCountOfChangedSymbolsComeFromTheIndex) {
  // fresh.py is asked for twice and comes back once.
  const auto impact = storage::file_impact(repository_->db(), {"fresh.py", "gone.py", "lib.py", "fresh.py"});
  std::vector<std::string> keys;
  for (const auto& [path, entry] : impact) keys.push_back(path);
  EXPECT_EQ(keys, (std::vector<std::string>{"fresh.py", "lib.py"}));  // a deleted file is not held
  const auto& lib = *impact.find("lib.py");
  EXPECT_EQ(lib.symbols, 2);  // target and other; the file's own anchor is no symbol of it
  EXPECT_EQ(lib.language, "python");
  EXPECT_GE(lib.references, 2);  // from a.py and from the test
  EXPECT_EQ(impact.find("fresh.py")->references, 0);

  // Overlapping ranges count each symbol once; kinds outside the set count nothing.
  const std::vector<storage::LineRange> ranges{{"lib.py", 1, 2}, {"lib.py", 1, 6}, {"missing.py", 1, 9}};
  EXPECT_EQ(storage::count_symbols_on_lines(repository_->db(), ranges, git::CHANGE_KINDS()), 2);
  EXPECT_EQ(storage::count_symbols_on_lines(repository_->db(), ranges, {"no_such_kind"}), 0);
  // No ranges is a valid request and counts 0.
  EXPECT_EQ(storage::count_symbols_on_lines(repository_->db(), {}, git::CHANGE_KINDS()), 0);
}

TEST_F(DeltaPackRepo, WikiPagesArePaidFirstAndListedLast) {
  std::vector<std::string> asked;
  const Json pages = Json::parse(R"([{"page_id": "lib", "title": "The library", "stale": true}])");
  // The callback receives the paths of the changed files, which the test keeps in asked to see
  // that all six arrive in impact order.
  const Json answer = pack({.token_budget = 4000,
                            .pages_citing = [&](const std::vector<std::string>& paths) {
                              asked = paths;
                              return pages;
                            }});
  ASSERT_TRUE(answer.contains("wiki_pages"));
  EXPECT_EQ(answer["wiki_pages"], pages);
  EXPECT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked.front(), "lib.py");
  const Json without = pack({.token_budget = 4000});
  // The pages are charged as one row, the whole array. The budget is large enough for everything
  // else in both packs, so the difference is exactly that cost.
  EXPECT_EQ(answer["tokens_used"].get<std::int64_t>(),
            without["tokens_used"].get<std::int64_t>() + delta_row_cost(pages));
  EXPECT_FALSE(without.contains("wiki_pages"));
}

// 25 callers of one function and 25 more changed files, so the symbols are read in runs
// and one symbol has more callers than the index returns for it.
class DeltaWideRepo : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("hub.py", "def hub():\n    return 1\n");
    for (int i = 1; i <= 25; ++i) {
      // Two digits keep the order by name equal to the order by number; otherwise c10 would come
      // before c2.
      const std::string n = fmt_two(i);
      write("c" + n + ".py", "from hub import hub\n\n\ndef c" + n + "():\n    return hub()\n");
      write("f" + n + ".py", "def f" + n + "():\n    return " + std::to_string(i) + "\n");
    }
    commit("main");
    test_support::git(root_, {"checkout", "-q", "-b", "feature"});
    write("hub.py", "def hub():\n    return 2\n");
    for (int i = 1; i <= 25; ++i) {
      const std::string n = fmt_two(i);
      // Adding 100 makes every return value differ from the one on main, so each of the 25 files
      // has exactly one changed line.
      write("f" + n + ".py", "def f" + n + "():\n    return " + std::to_string(100 + i) + "\n");
    }
    commit("feature");
    ASSERT_EQ(pass().files_failed, 0);
  }
  static std::string fmt_two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }
  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  // The pack, and how many symbol reads of the changed lines it ran.
  std::pair<Json, int> pack_counting(std::int64_t budget) {
    int reads = 0;
    // Counts the reads by a piece of their SQL text. If that query is reworded, this text has to
    // follow, or the count stays 0.
    repository_->db().set_statement_hook([&reads](std::string_view sql) {
      if (sql.find("ROW_NUMBER() OVER (PARTITION BY path") != std::string_view::npos) ++reads;
    });
    Json answer = build_delta_pack(*repository_, root_, {.base_branch = "main", .token_budget = budget});
    // The hook holds a reference to the local reads, so it has to be removed before this method
    // returns; a later statement would otherwise write to a variable that is gone.
    repository_->db().set_statement_hook({});
    return {std::move(answer), reads};
  }
};

TEST_F(DeltaWideRepo, SymbolsAreReadTenFilesARunAndCallersAsManyAsTheBudgetPaysCountedInFull) {
  // A budget this large never decides anything, so the reads and totals show only the grouping
  // into runs.
  const auto [answer, reads] = pack_counting(100000);
  EXPECT_EQ(reads, 3);  // 26 files with changed lines: 10, 10 and 6
  ASSERT_EQ(answer["symbols"].size(), 26u);
  // hub.py comes first because its 25 callers give it the most references; the f files have none.
  EXPECT_EQ(answer["symbols"][0]["fqn"], "hub.hub");
  EXPECT_EQ(answer["total_changed_symbols"], 26);
  // Only the budget leaves callers out: a budget that holds all 25 shows all 25.
  ASSERT_EQ(answer["callers"].size(), 25u);
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(answer["callers"][i]["fqn"], "c" + fmt_two(static_cast<int>(i) + 1) + ".c" + fmt_two(static_cast<int>(i) + 1));
    EXPECT_EQ(answer["callers"][i]["calls"], "hub.hub");
  }
  EXPECT_EQ(answer["callers_omitted"], 0);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["files_omitted"], 0);
  EXPECT_EQ(answer["symbols_omitted"], 0);

  // A budget the first run already fills reads once.
  const auto [small, small_reads] = pack_counting(400);
  // Ten symbols do not fit, so the first run already fills the part and the other two are not
  // needed. The total still has to be 26, which means it cannot come from the symbols that were
  // read.
  EXPECT_EQ(small_reads, 1);
  EXPECT_LT(small["symbols"].size(), 10u);
  EXPECT_EQ(small["symbols_omitted"], 26 - static_cast<std::int64_t>(small["symbols"].size()));
}

TEST_F(DeltaWideRepo, OnlyTheFirstTwentySymbolsShownHaveTheirCallersReadEachOnce) {
  // The hub and twenty f functions make 21 symbols, one more than the number whose callers are
  // read.
  std::vector<storage::LineRange> ranges{{"hub.py", 1, 2}};
  for (int i = 1; i <= 20; ++i) ranges.push_back({"f" + fmt_two(i) + ".py", 1, 2});
  const auto found = storage::symbols_on_lines(repository_->db(), ranges, git::CHANGE_KINDS());
  ASSERT_EQ(found.size(), 21u);
  // The steps below take the first symbol to be the hub, so they would prove nothing if the order
  // were different.
  ASSERT_EQ(found.front().fqn, "hub.hub");
  // Each call gets a fresh budget, so what one list spends cannot shrink the next.
  const auto callers_of = [&](std::vector<storage::SymbolOnLines> symbols) {
    DeltaBudget budget(100000, DELTA_SHARES());
    auto part = budget.part("callers");
    return delta_callers(*repository_, symbols, part);
  };
  // The hub 21st: neither read nor counted.
  std::vector<storage::SymbolOnLines> late(found.begin() + 1, found.end());
  late.push_back(found.front());
  const auto [proven_late, guessed_late] = callers_of(late);
  EXPECT_TRUE(proven_late.rows.empty());
  EXPECT_EQ(proven_late.found, 0);
  // The hub first and again second: read once, all 25 of its callers.
  const auto [proven, guessed] = callers_of({found.front(), found.front(), found[1]});
  EXPECT_EQ(proven.rows.size(), 25u);
  EXPECT_EQ(proven.found, 25);
  EXPECT_TRUE(guessed.rows.empty());
  // A small share reads ten and shows what fits, all still counted.
  DeltaBudget small(400, DELTA_SHARES());  // the callers part alone: 100 tokens
  auto small_part = small.part("callers");
  const auto [few, few_guessed] = delta_callers(*repository_, {found.front()}, small_part);
  // Some rows fit but not all, and the count of callers found still does not depend on how many
  // were shown.
  EXPECT_GT(few.rows.size(), 0u);
  EXPECT_LT(few.rows.size(), 10u);
  EXPECT_EQ(few.found, 25);
  // A share too small for the first row: nothing shown, all still counted.
  DeltaBudget tiny(1, DELTA_SHARES());
  // A caller's row costs more than the single token available, so even the first is refused, yet
  // the count remains complete and lets the pack report how many were left out.
  auto part = tiny.part("callers");
  const auto [none, none_guessed] = delta_callers(*repository_, {found.front()}, part);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(none.found, 25);
}

}  // namespace
}  // namespace vantel_zorvane::context
