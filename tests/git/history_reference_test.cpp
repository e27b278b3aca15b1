// The readers over the scripted repository give what the python3 reference reads from
// git's own numstat, name-status and zero-context patch output: every commit of the
// history, the diffs of a few ranges (base...feature among them) and every file's spans.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scripted_history.h"
#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/git/moment.h"

namespace vantel_zorvane::git {
namespace {

using test_support::scripted::reference_read;
using test_support::scripted::ScriptedHistory;
using ReferenceSpans = std::vector<std::pair<std::string, std::vector<LineSpan>>>;

// Turns the reference's JSON into FileChange values so that whole lists can be compared with ==. A
// JSON null for old_path becomes nullopt, as reading it as a string would throw. The values are
// given by position, so their order must follow the fields of FileChange.
std::vector<FileChange> reference_files(const nlohmann::json& files) {
  std::vector<FileChange> changes;
  for (const auto& f : files) {
    std::optional<std::string> old_path;
    if (!f["old_path"].is_null()) old_path = f["old_path"].get<std::string>();
    changes.push_back(FileChange{f["path"].get<std::string>(), f["status"].get<std::string>(),
                                 f["additions"].get<long long>(), f["deletions"].get<long long>(), old_path});
  }
  return changes;
}

// Keeps the commits in the order the reference lists them, so a reader that returns the right
// commits in another order fails.
std::vector<CommitChanges> reference_commits(const nlohmann::json& log) {
  std::vector<CommitChanges> commits;
  for (const auto& c : log["commits"])
    commits.push_back({c["timestamp"].get<long long>(), reference_files(c["files"])});
  return commits;
}

// Each entry is a two-element array of path and spans, not an object member, which preserves the
// order of the files for the comparison.
ReferenceSpans reference_spans(const nlohmann::json& answer) {
  ReferenceSpans spans;
  for (const auto& entry : answer["spans"]) {
    std::vector<LineSpan> list;
    for (const auto& s : entry[1])
      list.push_back({s["start"].get<long long>(), s["end"].get<long long>(), s["added"].get<bool>()});
    spans.emplace_back(entry[0].get<std::string>(), std::move(list));
  }
  return spans;
}

// Copies the map into a vector of pairs, whose equality checks the order of the paths as well as
// their spans.
ReferenceSpans our_spans(const SpansByPath& spans) { return ReferenceSpans(spans.begin(), spans.end()); }

// Each test gets a fresh repository. dir_ must stay declared above history_: members are
// initialised in that order, and the repository is built inside the folder. They are destroyed in
// reverse, so the folder goes last.
class HistoryReference : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  ScriptedHistory history_{dir_.path()};
};

TEST_F(HistoryReference, EveryCommitOfTheHistory) {
  // A missing ref reads from HEAD. The last read allows two commits, so that the cap as well as
  // the start time takes part in the comparison.
  const struct {
    long long since;
    std::optional<std::string> ref;
    long long max_commits;
  } reads[] = {
      {history_.commit("c1").stamp, std::string("merged"), 100},
      {history_.commit("c1").stamp, std::nullopt, 100},
      {history_.commit("c3").stamp, std::string("feature"), 100},
      {history_.commit("c2").stamp, std::nullopt, 2},
  };
  for (const auto& read : reads) {
    // Both readers get the same moment: ours as a value, the reference as the text that
    // git_date_text makes of it.
    const Moment since = local_moment_of(read.since);
    std::vector<std::string> args = {"log", "--since", git_date_text(since), "--max-count",
                                     std::to_string(read.max_commits)};
    if (read.ref) args.insert(args.end(), {"--ref", *read.ref});
    const auto expected = reference_commits(reference_read(history_.root(), args));
    // Guards against an empty success, where both sides find nothing and still compare equal.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(log_commit_changes(history_.root(), since, read.ref, read.max_commits), expected)
        << read.ref.value_or("HEAD") << " since " << read.since;
  }
}

// The ranges run along one line of commits, across to the feature side and backwards. A commit
// against itself has no changes, so here an empty expected list is legitimate and is not ruled
// out.
TEST_F(HistoryReference, TheDiffsOfBranchesAndRanges) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"c1", "c4"}, {"c5", "f2"}, {"c1", "f2"}, {"c2", "c5"}, {"f2", "c5"}, {"c3", "c3"},
  };
  for (const auto& [base, head] : ranges) {
    const auto expected =
        reference_files(reference_read(history_.root(), {"diff", history_.id(base), history_.id(head)})["files"]);
    EXPECT_EQ(diff_file_changes(history_.root(), history_.id(base), history_.id(head)), expected)
        << base << "..." << head;
  }
}

// Compares the spans of whole diffs under several filters, with and without the merge base, then
// of a diff limited to given paths.
TEST_F(HistoryReference, EveryFilesSpans) {
  // base and head hold either a label of the scripted history or a full commit id; the loop below
  // tells them apart by length.
  struct SpanRead {
    std::string base;
    std::string head;
    bool merge_base;
    std::string filter;
  };
  std::vector<SpanRead> reads = {
      {"c5", "f2", true, "MR"},
      {"c1", "c4", true, "MR"},
      {"c1", "c5", false, "AMR"},
      {"c1", "c4", false, "AMRDT"},
  };
  for (const auto& commit : history_.commits()) {  // each commit against the one before it on its branch
    if (commit.label == "c1" || commit.label == "merge") continue;
    // The caret names the commit's first parent. The output ends in a newline, which the next line
    // cuts off; otherwise the text would be 41 characters long and be looked up as a label.
    const std::string parent = history_.run({"rev-parse", commit.id + "^"}).stdout_bytes;
    reads.push_back({parent.substr(0, parent.size() - 1), commit.id, false, "MR"});
  }
  std::size_t files = 0;
  for (const auto& read : reads) {
    // A full SHA-1 id has 40 hex digits. Text of any other length is taken as a label, so a label
    // must not be 40 characters long.
    const std::string base = read.base.size() == 40 ? read.base : history_.id(read.base);
    const std::string head = read.head.size() == 40 ? read.head : history_.id(read.head);
    std::vector<std::string> args = {"spans", base, head, "--filter", read.filter};
    if (read.merge_base) args.push_back("--merge-base");
    const auto expected = reference_spans(reference_read(history_.root(), args));
    files += expected.size();
    EXPECT_EQ(our_spans(diff_line_spans(history_.root(), base, head,
                                        {.merge_base = read.merge_base, .diff_filter = read.filter})),
              expected)
        << read.base << " " << read.head << " " << read.filter;
  }
  // Equality alone would also hold if both readers found nothing. The sum over all reads shows
  // that a real number of files was compared.
  EXPECT_GT(files, 40u);

  // Only some files, their paths given literally (a rename's old path with its new one).
  std::vector<std::string> paths = {"src/app.py", "src/old_name.py", "src/renamed.py", "tricky.txt"};
  for (const auto& path : test_support::scripted::awkward_paths()) paths.push_back(path);
  std::vector<std::string> args = {"spans", history_.id("c1"), history_.id("c4")};
  for (const auto& path : paths) args.insert(args.end(), {"--path", path});
  const auto expected = reference_spans(reference_read(history_.root(), args));
  // Fixes how many of the listed paths have spans, so that a path lost by both readers is noticed.
  EXPECT_EQ(expected.size(), 12u);
  EXPECT_EQ(our_spans(diff_line_spans(history_.root(), history_.id("c1"), history_.id("c4"), {.paths = paths})),
            expected);
}

}  // namespace
}  // namespace vantel_zorvane::git
