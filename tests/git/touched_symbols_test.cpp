// The lines a branch changed and the symbols of a real index on them, in a real repository.
#include "vantel_zorvane/git/touched_symbols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;

// Python functions named `prefix`1..`count`, each two lines with a blank line between.
std::string touched_functions(const std::string& prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "def " + prefix + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n\n";
  return text;
}

constexpr const char* TOUCHED_A = "def one():\n    return 1\n\n\ndef two():\n    x = 1\n    y = 2\n    return x + y\n\n\ndef three():\n    return 3\n";
constexpr const char* TOUCHED_DEL = "def keep():\n    a = 1\n    b = 2\n    return a\n\n\ndef after():\n    return 0\n";

// Path -> "name line-end_line" of each symbol row.
std::vector<std::pair<std::string, std::vector<std::string>>> touched_lines(const utils::OrderedMap<Json>& symbols) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const auto& [path, rows] : symbols) {
    std::vector<std::string> names;
    for (const auto& row : rows) {
      names.push_back(row["name"].get<std::string>() + " " + std::to_string(row["line"].get<long long>()) + "-" +
                      std::to_string(row["end_line"].get<long long>()));
    }
    // A path without rows still gets an entry with an empty list, so a comparison tells "no
    // symbols" from "path absent"; the vector also makes the order of the paths count.
    out.emplace_back(path, names);
  }
  return out;
}

class TouchedSymbols : public test_support::IndexerFixture {
 protected:
  std::string commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
    // `rev-parse` ends its output with a newline, which has to go before the hash can serve as a
    // git argument.
    return utils::strip(test_support::git(root_, {"rev-parse", "HEAD"}).stdout_bytes);
  }
  // main, then a branch that edits, deletes only, renames with and without edits, adds and
  // deletes; the index holds the branch's tip.
  void make_branch() {
    write("a.py", TOUCHED_A);
    write("del.py", TOUCHED_DEL);
    write("gone.py", touched_functions("gone", 2));
    write("same_old.py", touched_functions("same", 6));
    write("moved_old.py", touched_functions("moved", 6));
    base_ = commit("main");
    test_support::git(root_, {"checkout", "-q", "-b", "feature"});
    std::string a = TOUCHED_A;
    a.replace(a.find("y = 2"), 5, "y = 20");
    write("a.py", a);
    std::string del = TOUCHED_DEL;
    del.erase(del.find("    b = 2\n"), 10);
    write("del.py", del);
    fs::remove(root_ / "gone.py");
    test_support::git(root_, {"mv", "same_old.py", "same_new.py"});
    test_support::git(root_, {"mv", "moved_old.py", "moved_new.py"});
    std::string moved = touched_functions("moved", 6);
    moved.replace(moved.find("return 4"), 8, "return 44");
    write("moved_new.py", moved);
    write("new.py", touched_functions("fresh", 25));
    head_ = commit("feature");
    // Has to follow the last write and commit: symbols are matched by line number, so an index of
    // the older tree could give other symbols.
    pass();
  }
  std::string base_;
  std::string head_;
};

TEST_F(TouchedSymbols, EachFileOfABranchGetsTheSymbolsOnTheLinesItChanged) {
  make_branch();
  const auto files = diff_file_changes(root_, base_, head_);
  const auto symbols = touched_symbols(*repository_, root_, base_, head_, files, /*merge_base=*/true);
  std::vector<std::string> fresh;
  // new.py holds 25 functions but ten are expected, `fresh1 1-2` to `fresh10 28-29`: the default
  // bound per file cuts the rest.
  for (int i = 1; i <= 10; ++i) fresh.push_back("fresh" + std::to_string(i) + " " + std::to_string(3 * i - 2) + "-" + std::to_string(3 * i - 1));
  using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;
  // git's order (by path); a deletion only still touches the symbol around the line above it.
  EXPECT_EQ(touched_lines(symbols), (Rows{{"a.py", {"two 5-8"}},
                                          {"del.py", {"keep 1-3"}},
                                          {"gone.py", {}},
                                          {"moved_new.py", {"moved4 10-11"}},
                                          {"new.py", fresh},
                                          {"same_new.py", {}}}));
  const auto spans = changed_line_spans(root_, base_, head_, files, true);
  EXPECT_EQ(*spans.find("new.py"), std::vector<LineSpan>{WHOLE_FILE});
  // This file and same_new.py have an entry without symbols in the map above, yet no spans here:
  // one has no lines left, the other was renamed without a changed line.
  EXPECT_FALSE(spans.contains("gone.py"));
  EXPECT_FALSE(spans.contains("same_new.py"));
  EXPECT_TRUE(spans.contains("moved_new.py"));
  EXPECT_EQ(spans.find("a.py")->size(), 1u);
}

TEST_F(TouchedSymbols, TheMapFollowsTheFilesOrderAndTheBoundPerFile) {
  make_branch();
  const std::vector<FileChange> files{{.path = "new.py", .status = "added"},
                                      {.path = "del.py", .status = "modified"},
                                      {.path = "a.py", .status = "modified"}};
  // new.py keeps its first two functions by line; the other files stay below the bound. The paths
  // come back as listed above, not in git's order.
  const auto symbols = touched_symbols(*repository_, root_, base_, head_, files, true, /*per_file=*/2);
  using Rows = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(touched_lines(symbols),
            (Rows{{"new.py", {"fresh1 1-2", "fresh2 4-5"}}, {"del.py", {"keep 1-3"}}, {"a.py", {"two 5-8"}}}));
  // The fqn is copied from the row itself, so this pins the keys, their order and the other values
  // but not the fqn.
  EXPECT_EQ(symbols.find("a.py")->at(0).dump(),
            R"({"name":"two","kind":"function","fqn":")" + (*symbols.find("a.py"))[0]["fqn"].get<std::string>() +
                R"(","line":5,"end_line":8})");
}

TEST_F(TouchedSymbols, SpansNeedNoGitWithoutABaseOrAnEditedFile) {
  make_branch();
  const std::vector<FileChange> files{{.path = "a.py", .status = "modified"},
                                      {.path = "gone.py", .status = "deleted"},
                                      {.path = "copy.py", .status = "copied", .old_path = "a.py"},
                                      {.path = "moved_new.py", .status = "renamed", .old_path = "moved_old.py"}};
  const auto before = git_runs_started();
  // Without a base there is nothing to compare with: even the modified a.py counts as whole, and
  // the deleted gone.py drops out.
  const auto whole = changed_line_spans(root_, std::nullopt, head_, files, false);
  std::vector<std::string> keys;
  for (const auto& [path, spans] : whole) {
    keys.push_back(path);
    EXPECT_EQ(spans, std::vector<LineSpan>{WHOLE_FILE}) << path;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a.py", "copy.py", "moved_new.py"}));
  const auto no_edit = changed_line_spans(root_, base_, head_, {files[1], files[2]}, true);
  EXPECT_EQ(no_edit.size(), 1u);
  EXPECT_EQ(git_runs_started(), before);
  // The index is asked even with no range, and finds nothing.
  const auto symbols = touched_symbols(*repository_, root_, base_, head_, {files[1]}, true);
  ASSERT_EQ(symbols.size(), 1u);
  EXPECT_TRUE(symbols.find("gone.py")->empty());
  EXPECT_EQ(git_runs_started(), before);
  EXPECT_EQ(WHOLE_FILE, (LineSpan{1, 2000000000, true}));
}

TEST_F(TouchedSymbols, AFailedPatchReadIsAHistoryError) {
  make_branch();
  const std::vector<FileChange> files{{.path = "a.py", .status = "modified"}};
  try {
    // a.py is modified, so unlike the lists in the test above this one needs git to read the
    // patch, and the repository has no commit of this name.
    changed_line_spans(root_, std::string(40, '0'), head_, files, true);
    FAIL() << "no error";
  } catch (const HistoryError& error) {
    // Just the prefix is checked, since the words after it can differ between git versions.
    EXPECT_TRUE(std::string(error.what()).starts_with("git failed: ")) << error.what();
    EXPECT_TRUE(error.git_failed());
  }
}

TEST(TouchedSymbolRows, LineRangesAndAttachedSymbolsKeepTheOrderGiven) {
  SpansByPath spans;
  spans.insert_or_assign("a.py", {LineSpan{3, 4, true}, LineSpan{9, 9, false}});
  spans.insert_or_assign("b.py", {WHOLE_FILE});
  // The output follows the path list and not the map: b.py comes first though it was inserted
  // last, missing.py gives no range, and a.py gives one range per span.
  EXPECT_EQ(line_ranges(spans, {"b.py", "missing.py", "a.py"}),
            (std::vector<storage::LineRange>{{"b.py", 1, 2000000000}, {"a.py", 3, 4}, {"a.py", 9, 9}}));

  Json rows = Json::array({Json{{"path", "a.py"}, {"status", "modified"}}, Json{{"path", "other.py"}}});
  utils::OrderedMap<Json> symbols;
  symbols.insert_or_assign("a.py", Json::array({symbol_row({.path = "a.py", .name = "f", .kind = "function",
                                                            .fqn = "a.f", .start_line = 2, .end_line = 5})}));
  // Changes `rows` in place; other.py has no symbols and gets an empty array, so a reader finds
  // the key in both rows.
  attach_symbols(rows, symbols);
  EXPECT_EQ(rows.dump(),
            R"([{"path":"a.py","status":"modified","symbols":[{"name":"f","kind":"function","fqn":"a.f","line":2,"end_line":5}]},)"
            R"({"path":"other.py","symbols":[]}])");
}

TEST(TouchedSymbolRows, TheChangeKindsAreTheRetrievableKinds) {
  // Addresses are compared, not contents: it must be one shared set, so a kind added to one cannot
  // be missing from the other.
  EXPECT_EQ(&CHANGE_KINDS(), &models::retrievable_kinds());
  for (const char* kind : {"function", "method", "class", "interface", "type", "enum", "constant", "variable",
                           "namespace", "module"}) {
    EXPECT_TRUE(CHANGE_KINDS().contains(kind)) << kind;
  }
  for (const char* kind : {"file", "section", "import", "toplevel"}) EXPECT_FALSE(CHANGE_KINDS().contains(kind)) << kind;
}

}  // namespace
}  // namespace vantel_zorvane::git
