// `vantel-zorvane init` run as a program on a git repository holding rxjs's sources.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/corpus_repo.h"
#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/setup/agent_config.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// An unused user for the run that may not write.
constexpr int OTHER_UID = 65534;

// Every file of the work tree (not .git) and its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Git's own directory is stepped over, not entered, because git may change files there without
  // the work tree changing.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    // Only files are recorded, so an empty directory left behind does not show up when two
    // snapshots are compared; a test that cares has to check for the directory itself.
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = test_support::read_text(it->path());
  }
  return files;
}

// `init` on `root`, run in the nearest directory of `root` that exists.
utils::ProcessResult init(const fs::path& root, std::vector<std::string> arguments = {},
                          std::vector<std::string> prefix = {}) {
  // A test may pass a path that does not exist, and a process cannot be started in a missing
  // directory. For "rxjs/no-such-dir" the loop climbs one step and the program runs in "rxjs",
  // while its argument still names the missing path.
  fs::path cwd = root;
  while (!fs::is_directory(cwd)) cwd = cwd.parent_path();
  // The prefix comes first in the command line, so a program such as setpriv can start `init`
  // under another user.
  std::vector<std::string> argv = std::move(prefix);
  argv.push_back(VZ_CLI_EXE);
  argv.push_back("init");
  argv.push_back(root.string());
  for (auto& argument : arguments) argv.push_back(std::move(argument));
  return utils::run_process(argv, {.cwd = cwd, .timeout_s = 60.0});
}

// The program run with `input` on a pipe as its standard input (closed after it), its output kept.
utils::ProcessResult init_with_input(const fs::path& root, const std::optional<std::string>& input) {
  auto child = utils::spawn_child({VZ_CLI_EXE, "init", root.string(), "--interactive"},
                                  {.cwd = root, .stdin_pipe = true});
  if (input) {
    std::size_t written = 0;
    // A write to a pipe may take fewer bytes than offered, so the loop goes on from the count
    // already written.
    while (written < input->size()) {
      const ssize_t n = ::write(child.stdin_fd.get(), input->data() + written, input->size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  // Closing the write end is what gives the program its end of input. With no input given, this is
  // all it gets, and while the pipe stayed open it could wait for an answer that never comes.
  child.stdin_fd.reset();
  utils::ProcessResult result;
  for (auto* target : {&result.stdout_bytes, &result.stderr_bytes}) {
    const int fd = target == &result.stdout_bytes ? child.stdout_fd.get() : child.stderr_fd.get();
    char buffer[4096];
    while (true) {
      pollfd ready{fd, POLLIN, 0};
      // The wait starts anew for each read, so the limit is 60 seconds of silence, not 60 seconds
      // for the whole run. End of file shows up as a read of 0 bytes and ends the loop for that
      // stream.
      if (::poll(&ready, 1, 60000) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      target->append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // The status from `waitpid` is an encoded value, not the exit code, so it is converted before
  // the tests compare it.
  result.exit_code = utils::exit_code_of(status);
  return result;
}

// Googletest builds a new fixture object for each test, so every test starts from its own
// temporary directory and its own repository. A skip in `SetUp` also keeps the test body from
// running, so no test has to check for missing sources.
class InitCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = dir_.path() / "rxjs";
    if (!test_support::make_rxjs_repository(repo_)) GTEST_SKIP() << "rxjs's sources are not installed";
  }
  test_support::TempDir dir_;
  fs::path repo_;
};

TEST_F(InitCommand, EveryDefaultAgentIsSetUpAndASecondRunChangesNoByte) {
  // Cursor's file already serves two other servers: they stay, in their order.
  test_support::write_file(repo_ / ".cursor" / "mcp.json",
              R"({"mcpServers": {"zeta": {"command": "z"}, "alpha": {"command": "a"}}, "other": 1})");
  const auto first = init(repo_);
  EXPECT_EQ(first.exit_code, 0) << first.stdout_bytes << first.stderr_bytes;
  const Json entry = {{"command", std::string(VZ_CLI_EXE)}, {"args", Json::array({"mcp"})}};
  EXPECT_EQ(Json::parse(test_support::read_text(repo_ / ".mcp.json")), (Json{{"mcpServers", {{"vantel-zorvane", entry}}}}));
  const Json cursor = Json::parse(test_support::read_text(repo_ / ".cursor" / "mcp.json"));
  std::vector<std::string> servers;
  // The ordered JSON type yields members in file order, so this list shows both that the two older
  // servers survived and that the new one was put behind them.
  for (const auto& [name, value] : cursor["mcpServers"].items()) servers.push_back(name);
  EXPECT_EQ(servers, (std::vector<std::string>{"zeta", "alpha", "vantel-zorvane"}));
  EXPECT_EQ(cursor["other"], 1);
  const Json vscode = Json::parse(test_support::read_text(repo_ / ".vscode" / "mcp.json"));
  EXPECT_EQ(vscode["servers"]["vantel-zorvane"]["type"], "stdio");
  EXPECT_EQ(vscode["servers"]["vantel-zorvane"]["command"], VZ_CLI_EXE);
  for (const char* rules : {".claude/rules/vantel-zorvane.md", ".cursor/rules/vantel-zorvane.mdc",
                            ".windsurf/rules/vantel-zorvane.md", ".github/instructions/vantel-zorvane.instructions.md"}) {
    const std::string text = test_support::read_text(repo_ / rules);
    EXPECT_NE(text.find("## Vantel Zorvane - Code Intelligence\n"), std::string::npos) << rules;
    EXPECT_NE(text.find(std::string(INSTRUCTION_END_MARKER) + "\n"), std::string::npos) << rules;
  }
  EXPECT_EQ(test_support::read_text(repo_ / ".gitignore"), "# Vantel Zorvane\nmemory/codebase-index/\n");
  // `git check-ignore -q` exits with 0 when a path is ignored, and the path need not exist. This
  // proves that git itself accepts the entry, not just that the text is in the file.
  EXPECT_EQ(utils::run_process({"git", "-C", repo_.string(), "check-ignore", "-q", "memory/codebase-index/x"}).exit_code,
            0);
  // Three agents against four instruction files: Windsurf gets a rules file in this run but no MCP
  // entry, as the records of the second run below also show.
  EXPECT_NE(first.stdout_bytes.find("  MCP: Configured 3 agent(s)\n"), std::string::npos) << first.stdout_bytes;
  EXPECT_NE(first.stdout_bytes.find("  Instructions: Updated 4 file(s)\n"), std::string::npos);

  const auto before = snapshot(repo_);
  const auto second = init(repo_);
  EXPECT_EQ(second.exit_code, 0);
  for (const char* line :
       {"  [-] Claude Code: Already configured in ", "  [-] Cursor: Already configured in ",
        "  [-] GitHub Copilot: Already configured in ", "  [-] Claude Code: Instructions already current in ",
        "  [-] Cursor: Instructions already current in ", "  [-] Windsurf: Instructions already current in ",
        "  [-] GitHub Copilot: Instructions already current in ", "  [-] All entries already present in .gitignore"}) {
    EXPECT_NE(second.stdout_bytes.find(line), std::string::npos) << line << "\n" << second.stdout_bytes;
  }
  EXPECT_EQ(snapshot(repo_), before);

  // Stale blocks (an older wording, proven by the end line) are refreshed into exactly what a
  // first run writes.
  const std::string stale = "## Vantel Zorvane - Code Intelligence\nolder words\n" + std::string(INSTRUCTION_END_MARKER);
  // The loop walks the snapshot in memory, not the directory, so the files can be rewritten on the
  // way.
  for (const auto& [path, text] : before) {
    const auto at = text.find("## Vantel Zorvane - Code Intelligence");
    // `&&` binds before `||`: a file is passed over if it lacks the heading, or if its path names
    // neither "rules" nor "instructions".
    if (at == std::string::npos || path.find("rules") == std::string::npos && path.find("instructions") == std::string::npos) {
      continue;
    }
    // Text before the heading, such as front matter, is kept, and everything from the heading on
    // becomes the three-line stale block. The refresh therefore has to rebuild the block and its
    // surroundings to match the first run.
    test_support::write_file(repo_ / path, text.substr(0, at) + stale + "\n");
  }
  // Without this check the comparison after the refresh would also pass if no file had been made
  // stale.
  EXPECT_NE(snapshot(repo_), before);
  const auto refreshed = init(repo_);
  EXPECT_NE(refreshed.stdout_bytes.find("  Instructions: Updated 4 file(s)\n"), std::string::npos)
      << refreshed.stdout_bytes;
  EXPECT_EQ(snapshot(repo_), before);

  // An equal entry written with its members in another order is left as it is.
  const std::string reordered =
      "{\"mcpServers\": {\"vantel-zorvane\": {\"args\": [\"mcp\"], \"command\": " + Json(VZ_CLI_EXE).dump() + "}}}";
  // The file is one line with "args" before "command", so a rewrite of any kind, even one that
  // only changed the layout, would show in the byte comparison below.
  test_support::write_file(repo_ / ".mcp.json", reordered);
  const auto third = init(repo_, {"--agent", "claude"});
  EXPECT_NE(third.stdout_bytes.find("  [-] Claude Code: Already configured in " + (repo_ / ".mcp.json").string()),
            std::string::npos);
  EXPECT_EQ(test_support::read_text(repo_ / ".mcp.json"), reordered);
}

// Three files are spoiled, each in its own way, and a failure stays with its own record. Copilot's
// MCP file fails while its instructions are still created, and Claude Code fails in both sections
// without stopping Cursor.
TEST_F(InitCommand, FilesItCannotUseFailTheirOwnRecordAndTheRestIsSetUp) {
  const fs::path claude_rules = repo_ / ".claude" / "rules" / "vantel-zorvane.md";
  // "# Mine\n" takes bytes 0 to 6, so the first bad byte is at offset 7, the number the message
  // must give.
  test_support::write_file(claude_rules, "# Mine\n\xff\xfe\n");
  // The object behind the byte order mark is valid JSON, so the mark alone makes `init` reject
  // this file.
  test_support::write_file(repo_ / ".mcp.json", "\xEF\xBB\xBF{}");
  // The comma before the closing brace is what breaks this one; strict JSON does not allow it.
  test_support::write_file(repo_ / ".vscode" / "mcp.json", R"({"servers": {},})");
  const auto run = init(repo_);
  // One failed record is enough for exit code 1, even though other files were written.
  EXPECT_EQ(run.exit_code, 1);
  const std::string out = run.stdout_bytes;
  EXPECT_NE(out.find("  [x] Claude Code: Invalid JSON in " + (repo_ / ".mcp.json").string() + ": "), std::string::npos)
      << out;
  EXPECT_NE(out.find("  [x] GitHub Copilot: Invalid JSON in " + (repo_ / ".vscode" / "mcp.json").string() + ": "),
            std::string::npos);
  EXPECT_NE(out.find("  [x] Claude Code: Invalid UTF-8 in " + claude_rules.string() + ": byte 7\n"), std::string::npos);
  EXPECT_NE(out.find("  [ok] Cursor: Created "), std::string::npos);
  EXPECT_NE(out.find("  [ok] GitHub Copilot: Created " + (repo_ / ".github").string()), std::string::npos);
  EXPECT_NE(out.find("  MCP: Failed 2 agent(s)\n"), std::string::npos);
  EXPECT_NE(out.find("  Instructions: Failed 1 file(s)\n"), std::string::npos);
  // A file that could not be read as expected must keep its bytes; replacing it would lose what
  // the user had there.
  EXPECT_EQ(test_support::read_text(repo_ / ".mcp.json"), "\xEF\xBB\xBF{}");
  EXPECT_EQ(test_support::read_text(claude_rules), "# Mine\n\xff\xfe\n");
  EXPECT_TRUE(fs::exists(repo_ / ".cursor" / "mcp.json"));
  EXPECT_TRUE(fs::exists(repo_ / ".gitignore"));
}

TEST_F(InitCommand, HandEditedBlockStaysAndIsNoted) {
  ASSERT_EQ(init(repo_, {"--agent", "claude", "--no-gitignore"}).exit_code, 0);
  const fs::path rules = repo_ / ".claude" / "rules" / "vantel-zorvane.md";
  std::string text = test_support::read_text(rules);
  const auto end = text.find(INSTRUCTION_END_MARKER);
  ASSERT_NE(end, std::string::npos);
  // Taking away the end line removes the proof by sentinel, and the changed last line leaves a
  // text that matches no known digest. The block can then no longer be told from the user's own
  // words, so it must stay.
  text.replace(end, INSTRUCTION_END_MARKER.size(), "my closing words");
  test_support::write_file(rules, text);
  const auto run = init(repo_, {"--agent", "claude", "--no-gitignore"});
  // The note is expected directly under its record, indented by six spaces, so both are matched as
  // one text.
  EXPECT_NE(run.stdout_bytes.find("  [-] Claude Code: Left the vantel block in " + rules.string() + " untouched\n"
                                  "      NOTE: the vantel block in " + rules.string() + " matches no block"),
            std::string::npos)
      << run.stdout_bytes;
  EXPECT_EQ(test_support::read_text(rules), text);
  EXPECT_FALSE(fs::exists(repo_ / ".gitignore"));
}

TEST_F(InitCommand, DryRunsWriteNothing) {
  const auto before = snapshot(repo_);
  const auto run = init(repo_, {"--all", "--dry-run", "--claude-permission"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_NE(run.stdout_bytes.find("  [ok] Claude Code: Would create " + (repo_ / ".mcp.json").string()),
            std::string::npos)
      << run.stdout_bytes;
  EXPECT_NE(run.stdout_bytes.find("  [ok] Would create .gitignore with: memory/codebase-index/"), std::string::npos);
  EXPECT_NE(run.stdout_bytes.find("  [ok] Would allow mcp__vantel-zorvane in "), std::string::npos);
  EXPECT_EQ(snapshot(repo_), before);
  // The snapshot holds files only, so a directory made by a dry run has to be looked for
  // separately.
  EXPECT_FALSE(fs::exists(repo_ / ".claude"));

  // Over files already set up, a dry run of a refresh writes nothing either.
  ASSERT_EQ(init(repo_, {"--agent", "claude", "--claude-permission"}).exit_code, 0);
  EXPECT_NE(test_support::read_text(repo_ / ".claude" / "settings.json").find("\"mcp__vantel-zorvane\""), std::string::npos);
  // An entry with another command gives the dry run something to change; over a current entry it
  // would have nothing to write anyway, and the check would prove little.
  test_support::write_file(repo_ / ".mcp.json", R"({"mcpServers": {"vantel-zorvane": {"command": "old"}}})");
  const auto settled = snapshot(repo_);
  const auto again = init(repo_, {"--agent", "claude", "--dry-run"});
  // A dry run says "Would create" here although the file already exists.
  EXPECT_NE(again.stdout_bytes.find("  [ok] Claude Code: Would create " + (repo_ / ".mcp.json").string()),
            std::string::npos);
  EXPECT_EQ(snapshot(repo_), settled);
}

TEST_F(InitCommand, UnwritableProjectGivesPermissionDenied) {
  // Root is needed to switch to another uid, and the switch is needed because file modes do not
  // stop root.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run init as uid " << OTHER_UID << " (root ignores file modes)";
  }
  // Others may now enter and list the temporary directory, so its mode does not keep the other uid
  // from the repository. Write permission is not added, and `add` leaves the bits already set in
  // place.
  fs::permissions(dir_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const auto before = snapshot(repo_);
  // The supplementary groups are dropped along with uid and gid, so no right to write is left over
  // from a group of the root user.
  const auto run = init(repo_, {}, {"/usr/bin/setpriv", "--reuid=" + std::to_string(OTHER_UID),
                                    "--regid=" + std::to_string(OTHER_UID), "--clear-groups"});
  EXPECT_EQ(run.exit_code, 1) << run.stdout_bytes << run.stderr_bytes;
  EXPECT_NE(run.stdout_bytes.find("  [x] Claude Code: Permission denied: " + (repo_ / ".mcp.json").string() + "\n"),
            std::string::npos)
      << run.stdout_bytes;
  EXPECT_NE(run.stdout_bytes.find("  [x] Cursor: Permission denied: " + (repo_ / ".cursor" / "mcp.json").string()),
            std::string::npos);
  EXPECT_NE(run.stdout_bytes.find("  [x] Claude Code: Permission denied: " +
                                  (repo_ / ".claude" / "rules" / "vantel-zorvane.md").string()),
            std::string::npos);
  EXPECT_NE(run.stdout_bytes.find("  [x] Error configuring .gitignore: Permission denied"), std::string::npos);
  // Failed writes must leave no half-made or temporary file in the work tree either.
  EXPECT_EQ(snapshot(repo_), before);
}

TEST_F(InitCommand, PathDefaultsToTheRepositoryAndMustBeADirectory) {
  // No path is given and the run starts two levels below the root, so the files must land at the
  // repository's root and not in the current directory.
  const auto inside = utils::run_process({VZ_CLI_EXE, "init", "--agent", "claude", "--no-instructions"},
                                         {.cwd = repo_ / "src" / "internal"});
  EXPECT_EQ(inside.exit_code, 0) << inside.stdout_bytes << inside.stderr_bytes;
  EXPECT_TRUE(fs::exists(repo_ / ".mcp.json"));
  EXPECT_TRUE(fs::exists(repo_ / ".gitignore"));
  EXPECT_FALSE(fs::exists(repo_ / "src" / "internal" / ".mcp.json"));
  // The path after a named agent is the path, not a second agent.
  const auto named = utils::run_process({VZ_CLI_EXE, "init", "--agent", "roo", "--dry-run", repo_.string()}, {.cwd = "/"});
  EXPECT_EQ(named.exit_code, 0) << named.stdout_bytes;
  EXPECT_NE(named.stdout_bytes.find("  [ok] Roo Code: Would create " + (repo_ / ".roo" / "mcp.json").string() + "\n"),
            std::string::npos)
      << named.stdout_bytes;
  EXPECT_EQ(named.stdout_bytes.find("Unknown agent"), std::string::npos);
  const auto before = snapshot(repo_);
  // The helper starts this run in the repository, so an `init` that fell back to its current
  // directory would write there and change the snapshot.
  const auto run = init(repo_ / "no-such-dir");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.stderr_bytes, "vantel-zorvane init: " + (repo_ / "no-such-dir").string() + " is not a directory\n");
  // The unknown name is reported as a failed record on standard output, unlike the bad path above,
  // which is an error on standard error. With `.gitignore` switched off as well, nothing is left
  // to write.
  const auto unknown = init(repo_, {"--agent", "nobody", "--no-gitignore"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.stdout_bytes.find("  [x] nobody: Unknown agent: nobody\n"), std::string::npos) << unknown.stdout_bytes;
  EXPECT_EQ(snapshot(repo_), before);
}

TEST_F(InitCommand, MenuReadsItsAnswerFromAPipe) {
  // The numbers are those of the printed menu: 1 is Claude Code and 5 is Roo Code. Cursor was not
  // picked, so its directory must not appear.
  const auto picked = init_with_input(repo_, "1,5\n");
  EXPECT_EQ(picked.exit_code, 0) << picked.stderr_bytes;
  EXPECT_NE(picked.stdout_bytes.find("  5. Roo Code (.roo/mcp.json)\n  6. Amazon Q Developer (.amazonq/mcp.json)\n"
                                     "  7. All of the above\n"),
            std::string::npos)
      << picked.stdout_bytes;
  EXPECT_TRUE(fs::exists(repo_ / ".mcp.json"));
  EXPECT_TRUE(fs::exists(repo_ / ".roo" / "mcp.json"));
  EXPECT_TRUE(fs::exists(repo_ / ".roo" / "rules" / "vantel-zorvane.md"));
  EXPECT_FALSE(fs::exists(repo_ / ".cursor"));
  EXPECT_NE(picked.stdout_bytes.find("      NOTE: Restart VS Code after MCP configuration for changes to take effect\n"),
            std::string::npos);

  const std::string prompt = "Select agents (comma-separated numbers, or 'q' to quit): ";
  // "q" and an input that ends at once must both count as picking no agent, and neither is an
  // error.
  for (const std::optional<std::string>& input : {std::optional<std::string>("q\n"), std::optional<std::string>()}) {
    // Each input gets a new project, as the `.gitignore` written for the first would otherwise
    // already be there for the second.
    test_support::TempDir other;
    const fs::path project = other.path() / "project";
    fs::create_directories(project);
    test_support::git_init(project);
    const auto run = init_with_input(project, input);
    EXPECT_EQ(run.exit_code, 0);
    // When the input ends without an answer, one more line feed is expected after the prompt than
    // after "q".
    const std::string after = input ? prompt + "\n=== MCP Configuration ===\n" : prompt + "\n\n=== MCP Configuration ===\n";
    EXPECT_NE(run.stdout_bytes.find(after), std::string::npos) << run.stdout_bytes;
    EXPECT_EQ(run.stdout_bytes.find("[ok] Claude Code"), std::string::npos);
    // Leaving the menu skips the agents but not the `.gitignore` step, so that one file is the
    // whole work tree.
    EXPECT_EQ(snapshot(project), (std::map<std::string, std::string>{
                                     {".gitignore", "# Vantel Zorvane\nmemory/codebase-index/\n"}}));
  }
}

}  // namespace
}  // namespace vantel_zorvane::setup
