// The zero-context patch reader, its C-unquoting and its runs of paths, over literal
// patches and over git's own patches of the scripted repository.
#include "vantel_zorvane/git/line_spans.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/scripted_history.h"
#include "vantel_zorvane/git/git_runner.h"

namespace vantel_zorvane::git {
namespace {

using namespace std::string_literals;
using SpanList = std::vector<std::pair<std::string, std::vector<LineSpan>>>;

// A vector of pairs makes the order of the files count in the comparison.
SpanList span_list(const SpansByPath& spans) { return SpanList(spans.begin(), spans.end()); }

struct PatchCase {
  const char* name;
  std::string patch;
  SpanList expected;
};

TEST(LineSpans, CountsHunksOffTheirHeaders) {
  // The header most cases start with. The paths carry no a/ and b/ prefix, because the reader runs
  // git with --no-prefix.
  const std::string head = "diff --git a.py a.py\nindex 1..2 100644\n--- a.py\n+++ a.py\n";
  const std::vector<PatchCase> cases = {
      {"an empty patch", "", {}},
      {"a deleted file",
       "diff --git d d\ndeleted file mode 100644\n--- d\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
       {}},
      {"one changed line", head + "@@ -5 +5 @@\n-old\n+new\n", {{"a.py", {{5, 5, false}}}}},
      {"lines inserted", head + "@@ -10,0 +11,3 @@\n+a\n+b\n+c\n", {{"a.py", {{11, 13, true}}}}},
      {"lines deleted", head + "@@ -5,2 +4,0 @@\n-a\n-b\n", {{"a.py", {{4, 4, false}}}}},
      {"lines deleted at the top", head + "@@ -1,2 +0,0 @@\n-a\n-b\n", {{"a.py", {{1, 1, false}}}}},
      {"a new file", "--- /dev/null\n+++ n.py\n@@ -0,0 +1,3 @@\n+a\n+b\n+c\n", {{"n.py", {{1, 3, true}}}}},
      {"content that looks like path lines and headers",
       head + "@@ -2,2 +2,3 @@\n---- gone\n-@@ -1 +1 @@\n+++ x\n++++ y\n+@@ -9 +9 @@\n@@ -9 +10 @@\n-z\n+w\n",
       {{"a.py", {{2, 4, false}, {10, 10, false}}}}},
      {"the note of a missing final newline",
       head + "@@ -3 +3 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n@@ -7 +7,0 @@\n-c\n",
       {{"a.py", {{3, 3, false}, {7, 7, false}}}}},
      {"function text after a header", head + "@@ -4 +4 @@ def f():\n-a\n+b\n", {{"a.py", {{4, 4, false}}}}},
      {"lines that are no header", head + "@@-4 +4 @@\n @@ -4 +4 @@\n@@ -4 +4\n@@ -x +4 @@\n", {}},
      {"lines holding a CR",
       head + "@@ -1,0 +2,2 @@\n+x\r+++ evil.py\n+\r@@ -1 +70,3 @@\n@@ -8 +9 @@\n-a\r\n+b\r\n",
       {{"a.py", {{2, 3, true}, {9, 9, false}}}}},
      {"two files",
       head + "@@ -1 +1 @@\n-a\n+b\ndiff --git b.py b.py\n--- b.py\n+++ b.py\n@@ -2,0 +3 @@\n+c\n",
       {{"a.py", {{1, 1, false}}}, {"b.py", {{3, 3, true}}}}},
      {"a rename",
       "diff --git o.py n.py\nsimilarity index 90%\nrename from o.py\nrename to n.py\n--- o.py\n+++ n.py\n@@ -3 +3 "
       "@@\n-a\n+b\n",
       {{"n.py", {{3, 3, false}}}}},
      {"a pure rename and a binary file",
       "diff --git o n\nsimilarity index 100%\nrename from o\nrename to n\ndiff --git b b\nBinary files b and b "
       "differ\n",
       {}},
      {"quoted names and a name with a space",
       "--- \"tab\\there\"\n+++ \"tab\\there\"\n@@ -1 +1 @@\n-a\n+b\n--- with space\t\n+++ with space\t\n@@ -2 +2 "
       "@@\n-a\n+b\n",
       {{"tab\there", {{1, 1, false}}}, {"with space", {{2, 2, false}}}}},
      {"more lines than the header says",
       head + "@@ -1 +1 @@\n-a\n+b\n+c\n+++ c.py\n@@ -4 +4 @@\n-a\n+b\n",
       {{"a.py", {{1, 1, false}}}, {"c.py", {{4, 4, false}}}}},
  };
  // A file without a usable hunk has no entry at all, not an empty one: deleted files, pure
  // renames, binary files and malformed headers all give an empty list.
  for (const auto& c : cases) EXPECT_EQ(span_list(parse_line_spans(c.patch)), c.expected) << c.name;
}

TEST(LineSpans, MakesTheSpanOfAHunk) {
  const std::vector<std::pair<std::vector<long long>, LineSpan>> cases = {
      {{5, 1, 1}, {5, 5, false}}, {{11, 3, 0}, {11, 13, true}}, {{4, 0, 2}, {4, 4, false}},
      {{0, 0, 2}, {1, 1, false}}, {{1, 3, 0}, {1, 3, true}},    {{7, 2, 5}, {7, 8, false}},
  };
  for (const auto& [args, span] : cases) EXPECT_EQ(hunk_span(args[0], args[1], args[2]), span) << args[0];
}

// Git ends a name that has a space with a tab, which is dropped here. /dev/null means that side
// has no file and gives nullopt, while a quoted empty name gives an empty string. Quotes are
// undone only as a pair, so a lone quote remains as it is, and raw UTF-8 passes through.
TEST(LineSpans, ReadsTheNamesOfPathLines) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"src/a.py", "src/a.py"},
      {"with space.py\t", "with space.py"},
      {"/dev/null", std::nullopt},
      {"/dev/null\t", std::nullopt},
      {"\"tab\\there.py\"", "tab\there.py"},
      {"\"dq\\\"quote.py\"", "dq\"quote.py"},
      {"\"back\\\\slash.py\"", "back\\slash.py"},
      {"\"cr\\rname.py\"", "cr\rname.py"},
      {"\"\\036start.py\"", "\x1estart.py"},
      {"\"caf\\303\\251.py\"", "caf\xc3\xa9.py"},
      {"caf\xc3\xa9.py", "caf\xc3\xa9.py"},
      {"\"", "\""},
      {"\"\"", ""},
      {"sq'quote.py", "sq'quote.py"},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(patch_path(text), path) << text;
}

// An octal escape needs three octal digits: \0123 is \012, a newline, followed by 3, whereas \12x
// merely loses its backslash. \777 is 511, too large for a byte, and stays as written. Escaped
// bytes are joined before they are read as UTF-8, so \303\251 becomes one letter, and a byte that
// forms no valid character becomes U+FFFD.
TEST(LineSpans, UndoesCQuoting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"\\\"\\\\", "\"\\"},
      {"\\q", "q"},
      {"\\8", "8"},
      {"\\12x", "12x"},
      {"\\0123", "\n3"},
      {"end\\", "end\\"},
      {"\\303\\251", "\xc3\xa9"},
      {"\\346\\227\\245\\346\\234\\254", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"bad\\377.py", "bad\xef\xbf\xbd.py"},
      {"cut\\303", "cut\xef\xbf\xbd"},
      {"\\777", "\\777"},
      {"\\\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(unquote_c_name(text), name) << text;
}

TEST(LineSpans, PutsPathsInRunsOfOneCommandLine) {
  const std::string wide_7999 = std::string(7998, 'a') + "\xc3\xa9";  // 7999 characters, 8000 bytes
  const std::string long_20000(20000, 'b');
  using Runs = std::vector<std::vector<std::string>>;
  // No paths still gives one run, an empty one, so a read without a path limit starts its single
  // command.
  EXPECT_EQ(path_batches({}), (Runs{{}}));
  EXPECT_EQ(path_batches({"a", "b"}), (Runs{{"a", "b"}}));
  // The two wide paths hold 15,998 characters but 16,000 bytes. Together they fill a run, and even
  // a one-letter path has to open the next.
  EXPECT_EQ(path_batches({wide_7999, wide_7999, "c"}), (Runs{{wide_7999, wide_7999}, {"c"}}));
  // A path too long for any run is given one to itself instead of being dropped, and the order of
  // the paths is kept.
  EXPECT_EQ(path_batches({"x", long_20000, "y"}), (Runs{{"x"}, {long_20000}, {"y"}}));
}

// A git first on PATH that writes each command it is given (NUL-separated, one per line)
// and runs the real git.
class RecordingGit {
 public:
  // PATH is changed in the initialiser list, before the bin folder exists. The body then has to
  // find the real git before it writes the script.
  explicit RecordingGit(const std::filesystem::path& dir)
      : log_(dir / "commands.log"), path_("PATH", (dir / "bin").string() + ":" + std::getenv("PATH")) {
    std::filesystem::create_directories(dir / "bin");
    // The new first folder on PATH is still empty, so this finds the real git. Asked after the
    // script was written, it would find the script, which would then run itself without end.
    const std::string real = utils::run_process({"sh", "-c", "command -v git"}).stdout_bytes;
    // printf ends each argument with a NUL, which keeps spaces inside arguments unambiguous, and
    // echo ends the command. exec hands over to the real git, so its output and exit status reach
    // the caller unchanged. The cut removes the newline after the path found above.
    std::ofstream(dir / "bin" / "git") << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << log_.string() << "'\necho >> '"
                                       << log_.string() << "'\nexec " << real.substr(0, real.size() - 1) << " \"$@\"\n";
    // Without the execute permission the lookup on PATH would pass over the script and nothing
    // would be recorded.
    std::filesystem::permissions(dir / "bin" / "git", std::filesystem::perms::owner_all);
  }
  // Splits first on newlines and then on NULs, so it relies on no recorded argument holding a
  // newline.
  std::vector<std::vector<std::string>> commands() const {
    std::ifstream in(log_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> commands;
    for (const auto& line : test_support::lines_of(text, '\n')) {
      commands.push_back(test_support::lines_of(line, '\0'));
    }
    return commands;
  }

 private:
  std::filesystem::path log_;
  test_support::ScopedEnv path_;
};

TEST(LineSpans, RunsOneCommandPerRunOfPaths) {
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path() / "repo");
  // Started after the repository is built, so the set-up commands stay out of the log and the
  // exact list at the end holds just the diffs.
  RecordingGit recording(dir.path() / "recording");
  const std::string c1 = history.id("c1");
  const std::string c2 = history.id("c2");
  // 8 + 7991 = 7999 characters. Two such paths fill one run and push src/app.py into a second, and
  // as neither exists they add no spans.
  const std::string far_a = "no/such/" + std::string(7991, 'a');
  const std::string far_b = "no/such/" + std::string(7991, 'b');

  const auto every = diff_line_spans(history.root(), c1, c2, {});
  const auto some =
      diff_line_spans(history.root(), c1, c2, {.merge_base = true, .paths = {far_a, far_b, "src/app.py"}});
  const auto pattern = diff_line_spans(history.root(), c1, c2, {.paths = {"src/*.py"}});

  EXPECT_TRUE(every.contains("src/app.py"));
  EXPECT_TRUE(every.contains("tricky.txt"));
  // The first run finds nothing and the second finds src/app.py; the two answers are merged into
  // one map.
  EXPECT_EQ(span_list(some), (SpanList{{"src/app.py", *every.find("src/app.py")}}));
  EXPECT_TRUE(pattern.empty());  // paths are taken literally

  // The options keep the user's git settings from changing the patch: no colour, no external diff,
  // no text conversion, no prefixes. -U0 leaves out context lines, so the hunk headers alone give
  // the changed lines. --end-of-options makes git read what follows as revisions or paths.
  const std::vector<std::string> options = {"-c",
                                            "core.quotepath=off",
                                            "--literal-pathspecs",
                                            "diff",
                                            "--no-color",
                                            "--no-ext-diff",
                                            "--no-textconv",
                                            "--no-prefix",
                                            "-M",
                                            "-U0",
                                            "--diff-filter=MR",
                                            "--end-of-options"};
  const auto with = [&](std::vector<std::string> rest) {
    std::vector<std::string> args = options;
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
  };
  // Compares whole commands in the order they ran. With merge_base the two commits are joined by
  // three dots, otherwise they are separate arguments, and "--" appears just when paths are given.
  EXPECT_EQ(recording.commands(), (std::vector<std::vector<std::string>>{
                                      with({c1, c2}),
                                      with({c1 + "..." + c2, "--", far_a, far_b}),
                                      with({c1 + "..." + c2, "--", "src/app.py"}),
                                      with({c1, c2, "--", "src/*.py"}),
                                  }));
}

// A base, a head or a filter that could smuggle in an option ends in a GitError, with or without
// merge_base.
TEST(LineSpans, RefusesWhatGitWouldReadAsAnOption) {
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path());
  const std::string c2 = history.id("c2");
  EXPECT_THROW(diff_line_spans(history.root(), "--output=x", c2, {}), GitError);
  EXPECT_THROW(diff_line_spans(history.root(), c2, "--output=x", {.merge_base = true}), GitError);
  EXPECT_THROW(diff_line_spans(history.root(), c2, c2, {.diff_filter = "M --output=x"}), GitError);
  // Git runs in the repository, so an --output=x that got through would have left its file here.
  EXPECT_FALSE(std::filesystem::exists(history.root() / "x"));
  // An ordinary name that matches no commit ends in the same exception type, so callers need one
  // handler for both.
  EXPECT_THROW(diff_line_spans(history.root(), c2, "no-such-commit", {}), GitError);
}

}  // namespace
}  // namespace vantel_zorvane::git
