// A small git repository with a scripted history, made with real git in a temporary folder:
// commits on fixed days of March 2026 (author and committer dates and names set through the
// environment), holding the kinds of change the history readers meet - a modify, a `git mv`
// with edits, a binary file added and changed, a file replaced by a symlink, lines deleted at
// the top of a file, new and deleted files, a file left without a final newline, a file
// renamed twice and one added then renamed, lines holding a CR, and paths with spaces, a tab,
// quotes, a backslash, a CR, a leading U+001E and non-ASCII letters. A branch `feature` leaves
// main after the second commit; a branch `merged` merges it into main's tip. main is checked
// out at the end.
//
// Also the runner of the python3 reference reader (tests/data/git/reference_reader.py),
// which reads the same history from git's own output.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "git_fixture.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support::scripted {

namespace fs = std::filesystem;

// One commit the script made: its label ("c1".."c5" on main, "f1", "f2" on feature, "merge"
// on merged), full id, committer stamp (seconds since the epoch, UTC) and branch.
struct ScriptedCommit {
  std::string label;
  std::string id;
  long long stamp = 0;
  std::string branch;
};

// The paths whose names git must quote or that hold letters beyond ASCII (each a file of
// eight lines at the first commit, edited at the second and fourth).
inline const std::vector<std::string>& awkward_paths() {
  static const std::vector<std::string> paths = {
      "with space.py",
      "tab\there.py",
      "dq\"quote.py",
      "sq'quote.py",
      "back\\slash.py",
      "cr\rname.py",
      "\x1estart.py",
      "caf\xc3\xa9.py",
      "\xc3\xbc"
      "ber/\xc3\xbc.ts",
      "\xe6\x97\xa5\xe6\x9c\xac/\xe8\xaa\x9e.py",
  };
  return paths;
}

// Where "café.py" goes at the fourth commit.
inline const std::string CAFE_MOVED = "\xe6\x97\xa5\xe6\x9c\xac/caf\xc3\xa9 moved.py";

class ScriptedHistory {
 public:
  // Makes the repository in `root` (an empty directory, made when missing).
  explicit ScriptedHistory(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    script();
  }

  const fs::path& root() const { return root_; }
  // Every commit, in the order made (which is also the order of their stamps).
  const std::vector<ScriptedCommit>& commits() const { return commits_; }
  const ScriptedCommit& commit(std::string_view label) const {
    for (const auto& c : commits_) {
      if (c.label == label) return c;
    }
    throw std::out_of_range("no scripted commit " + std::string(label));
  }
  const std::string& id(std::string_view label) const { return commit(label).id; }

  // Runs git in the repository with the script's fixed names and no global configuration.
  utils::ProcessResult run(std::vector<std::string> args, long long stamp = 0) const {
    std::vector<std::string> argv = {"env",
                                     "GIT_CONFIG_NOSYSTEM=1",
                                     "GIT_CONFIG_GLOBAL=/dev/null",
                                     "GIT_AUTHOR_NAME=Script Author",
                                     "GIT_AUTHOR_EMAIL=author@example.invalid",
                                     "GIT_COMMITTER_NAME=Script Committer",
                                     "GIT_COMMITTER_EMAIL=committer@example.invalid"};
    if (stamp != 0) {
      argv.push_back("GIT_AUTHOR_DATE=@" + std::to_string(stamp) + " +0000");
      argv.push_back("GIT_COMMITTER_DATE=@" + std::to_string(stamp) + " +0000");
    }
    argv.push_back("git");
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = utils::run_process(argv, utils::ProcessOptions{root_, 60.0});
    if (result.exit_code != 0) {
      throw std::runtime_error("git " + (args.empty() ? std::string() : args[0]) + " failed: " + result.stderr_bytes);
    }
    return result;
  }

 private:
  static std::string numbered(const std::string& prefix, int count, const std::string& suffix = "") {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + suffix + "\n";
    return text;
  }
  // `text`'s lines with line `line` (1-based) replaced by `replacement` (several lines allowed).
  static std::string replace_line(const std::string& text, int line, const std::string& replacement) {
    std::string out;
    int number = 1;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      end = end == std::string::npos ? text.size() : end + 1;
      out += number == line ? replacement : text.substr(start, end - start);
      ++number;
      start = end;
    }
    return out;
  }
  void write(const std::string& path, const std::string& bytes) { write_file(root_ / path, bytes); }
  std::string read(const std::string& path) const {
    std::ifstream in(root_ / path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void edit(const std::string& path, int line, const std::string& replacement) {
    write(path, replace_line(read(path), line, replacement));
  }
  void commit_all(const std::string& label, long long stamp, const std::string& branch) {
    run({"add", "-A"});
    run({"commit", "-q", "--no-verify", "-m", "Commit " + label}, stamp);
    std::string id = run({"rev-parse", "HEAD"}).stdout_bytes;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    commits_.push_back({label, id, stamp, branch});
  }

  void script() {
    run({"init", "-q", "-b", "main"});
    run({"config", "core.autocrlf", "false"});
    run({"config", "core.excludesFile", (root_ / ".no-global-excludes").string()});
    run({"config", "commit.gpgsign", "false"});

    // c1: the starting tree.
    write("src/app.py", numbered("value_", 30, " = 1"));
    write("src/util.ts", numbered("export const u", 20, " = 1;"));
    write("src/old_name.py", numbered("name_", 20, " = 'a fairly long line so that the file stays similar'"));
    write("tests/test_app.py", numbered("def test_", 10, "():\n    assert True"));
    write("docs/guide.md", numbered("Guide line ", 10));
    write("assets/logo.bin", std::string("\x00\x01\x02PNGISH\x00\xff\xfe", 12) + std::string(64, '\x07'));
    write("config.txt", "setting = 1\n");
    write("link_target.txt", "target\n");
    write("top.py", numbered("top_", 12, " = 0"));
    write("gone.py", numbered("gone_", 5, " = 0"));
    write("twice_a.py", numbered("twice_", 15, " = 'moved around twice'"));
    write("tail.txt", "t1\nt2\nt3\n");
    write("crlf.txt", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\neight\r\n");
    write("tricky.txt", "keep 1\n-- dashes\nkeep 2\nkeep 3\nkeep 4\nkeep 5\nkeep 6\nkeep 7\n");
    for (const auto& path : awkward_paths()) write(path, numbered("line_", 8, " = 0"));
    commit_all("c1", 1772442000, "main");  // 2026-03-02 09:00 UTC

    // c2: edits, a binary change, a new file, a file left without its final newline.
    edit("src/app.py", 5, "value_5 = 2\n");
    edit("src/app.py", 10, "value_10 = 1\ninserted_a = 1\ninserted_b = 1\ninserted_c = 1\n");
    write("assets/logo.bin", std::string("\x00\x01\x02PNGISH\x00\xff\xfe", 12) + std::string(64, '\x08'));
    write("src/new_mod.ts", numbered("export const n", 6, " = 'new module line';"));
    write("tail.txt", "t1\nt2\nt3 changed");
    write("crlf.txt", "one\r\nTWO\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven\r\nEIGHT\r\nnine\r\n");
    // Lines that read as other patch lines when a CR is taken for a line end, and lines whose
    // patch form looks like a path line or a hunk header.
    write("tricky.txt",
          "keep 1\n++ plus\nkeep 2\nx\r+++ evil.txt\n\r@@ -1 +70,3 @@\nkeep 3\nkeep 4\nkeep 5\n"
          "keep 6\nkeep 7 changed\n");
    for (const auto& path : awkward_paths()) edit(path, 3, "line_3 = 'edited'\n");
    commit_all("c2", 1772537400, "main");  // 2026-03-03 11:30 UTC

    // c3: a rename with edits, a type change, a deletion at the top, a deleted file, renames.
    run({"mv", "src/old_name.py", "src/renamed.py"});
    edit("src/renamed.py", 4, "name_4 = 'edited after the move'\n");
    edit("src/renamed.py", 17, "name_17 = 'edited after the move'\n");
    fs::remove(root_ / "config.txt");
    fs::create_symlink("link_target.txt", root_ / "config.txt");
    write("top.py", numbered("top_", 12, " = 0").substr(std::string("top_1 = 0\ntop_2 = 0\ntop_3 = 0\n").size()));
    run({"rm", "-q", "gone.py"});
    run({"mv", "twice_a.py", "twice_b.py"});
    write("added_then.py", numbered("added_", 10, " = 'added then renamed'"));
    edit("src/app.py", 25, "value_22 = 3\n");
    commit_all("c3", 1772632800, "main");  // 2026-03-04 14:00 UTC

    // c4: the second rename, a rename of a new file, a test and a document, awkward paths.
    run({"mv", "twice_b.py", "twice_c.py"});
    edit("twice_c.py", 8, "twice_8 = 'edited at the second move'\n");
    run({"mv", "added_then.py", "added_now.py"});
    edit("tests/test_app.py", 4, "    assert 1 + 1 == 2\n");
    edit("docs/guide.md", 2, "Guide line two, rewritten\n");
    for (const auto& path : awkward_paths()) edit(path, 6, "line_6 = 'edited again'\n");
    fs::create_directories((root_ / CAFE_MOVED).parent_path());
    run({"mv", awkward_paths()[7], CAFE_MOVED});
    edit(CAFE_MOVED, 1, "line_1 = 'moved'\n");
    commit_all("c4", 1772729100, "main");  // 2026-03-05 16:45 UTC

    // feature, off c2.
    run({"checkout", "-q", "-b", "feature", id("c2")});
    edit("src/util.ts", 2, "export const u2 = 'feature';\n");
    edit("src/util.ts", 15, "export const u15 = 'feature';\n");
    write("feature.py", numbered("feature_", 4, " = True"));
    edit("with space.py", 1, "line_1 = 'feature'\n");
    edit("tab\there.py", 1, "line_1 = 'feature'\n");
    commit_all("f1", 1772784900, "feature");  // 2026-03-06 08:15 UTC
    run({"mv", "src/new_mod.ts", "src/feature_mod.ts"});
    edit("src/feature_mod.ts", 3, "export const n3 = 'renamed on feature';\n");
    edit("src/app.py", 29, "value_29 = 'feature'\n");
    commit_all("f2", 1772910000, "feature");  // 2026-03-07 19:00 UTC

    // c5 on main, then feature merged into it on `merged`.
    run({"checkout", "-q", "main"});
    edit("src/app.py", 2, "value_2 = 5\n");
    edit("src/util.ts", 10, "export const u10 = 'main';\n");
    commit_all("c5", 1772971200, "main");  // 2026-03-08 12:00 UTC
    run({"checkout", "-q", "-b", "merged"});
    run({"merge", "-q", "--no-ff", "--no-edit", "feature"}, 1773046800);  // 2026-03-09 09:00 UTC
    std::string merge_id = run({"rev-parse", "HEAD"}).stdout_bytes;
    while (!merge_id.empty() && merge_id.back() == '\n') merge_id.pop_back();
    commits_.push_back({"merge", merge_id, 1773046800, "merged"});
    run({"checkout", "-q", "main"});
  }

  fs::path root_;
  std::vector<ScriptedCommit> commits_;
};

// What the python3 reference reader prints for `args` (see tests/data/git/reference_reader.py:
// "log --since TEXT [--ref REF] [--max-count N]", "diff BASE HEAD",
// "spans BASE HEAD [--merge-base] [--filter LETTERS] [--path P ...]").
inline nlohmann::json reference_read(const fs::path& repo_root, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"python3", std::string(VZ_TEST_DATA_DIR) + "/git/reference_reader.py",
                                   repo_root.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = utils::run_process(argv, utils::ProcessOptions{repo_root, 60.0});
  if (result.exit_code != 0) {
    throw std::runtime_error("reference reader failed: " + result.stderr_bytes);
  }
  return nlohmann::json::parse(result.stdout_bytes);
}

}  // namespace vantel_zorvane::test_support::scripted
