/*
 * These tests build a FileScope over a temporary repository and check what it makes of settings,
 * ignore files and source files. Built from a root alone, it takes settings from configuration
 * files and the environment; given a configuration object as well, it takes them from that.
 * Settings, limits and ignore rules are derived once and then held, so the order matters: files
 * must be on disk before the first access, and a later change to an ignore file counts after a
 * refresh call.
 */
#include "vantel_zorvane/scope/file_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/git_fixture.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace vantel_zorvane::scope {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// The limit of 0.001 MiB is 1048.576 bytes, which becomes 1048. That is small enough for a test to
// exceed with a short string.
void write_repo_config(const fs::path& root) {
  write_file(root / "memory" / "codebase-index" / "config.yaml",
             "index:\n  git_timeout_s: 7\n  max_file_size_mb: 0.001\n  languages: [python]\n");
}

// Without a configuration the indexer reads the settings in effect, as the `config` tool
// lists them: the global file, the repository's file over it, the environment over both.
TEST(FileScope, WithoutAConfigurationReadsTheSettingsThroughTheConfigurationPackage) {
  TempDir dir;
  // HOME points into the temporary directory, so the settings of the account running the tests
  // cannot change the result.
  test_support::ScopedEnv home("HOME", (dir.path() / "home").string());
  test_support::ScopedEnv parsers("VANTEL_ZORVANE_INDEX_NO_PARSER_LANGUAGES", "go");
  // Each key here tests a different layer: git_timeout_s and languages are also set by the
  // repository's file and lose to it, while include is set here alone and must survive.
  write_file(dir.path() / "home" / ".config" / "vantel-zorvane" / "config.yaml",
             "index:\n  git_timeout_s: 9\n  include: ['src/']\n  languages: [go]\n");
  const fs::path repo = dir.path() / "repo";
  write_repo_config(repo);
  FileScope files(repo);
  EXPECT_EQ(files.git_timeout_s(), 7.0);
  auto& scope = files.scope();  // before limits: builds both
  EXPECT_EQ(files.limits().max_file_bytes, 1048);
  // Comparing addresses shows that a second call returns the same object and does not build
  // another.
  EXPECT_EQ(&files.scope(), &scope);
  EXPECT_EQ(&files.limits(), &files.limits());
  // A list from the higher layer replaces the one beneath it: [python] over [go] gives python
  // alone, not both.
  EXPECT_EQ(files.limits().languages, std::vector<std::string>{"python"});
  EXPECT_EQ(files.limits().include, std::vector<std::string>{"src/"});
  // The environment variable lists go as a language without a parser, so it has no parse errors to
  // report.
  EXPECT_FALSE(files.reports_parse_errors("go"));
  EXPECT_TRUE(files.reports_parse_errors("python"));
}

// A bad value, an unknown key or a broken file is a warning with the file and line; the
// key keeps the value beneath it and the scope is still built.
TEST(FileScope, BadSettingsAreWarningsThatNeverStopTheScope) {
  TempDir dir;
  test_support::ScopedEnv home("HOME", (dir.path() / "home").string());
  write_file(dir.path() / "home" / ".config" / "vantel-zorvane" / "config.yaml", "index: [unclosed\n");
  const fs::path repo = dir.path() / "repo";
  const fs::path file = repo / "memory" / "codebase-index" / "config.yaml";
  write_file(file, "# sizes\nindex:\n  max_file_size_mb: huge\n  git_timeout: 5\n  languages: [python]\n");
  // Capture has to start before the FileScope exists, or warnings raised while it loads its
  // settings would be missed.
  test_support::CapturedLog log;
  FileScope files(repo);
  EXPECT_EQ(files.limits().max_file_bytes, 1024 * 1024);
  EXPECT_EQ(files.limits().languages, std::vector<std::string>{"python"});
  // The misspelt git_timeout does not stand in for git_timeout_s, which keeps its default of 30
  // seconds.
  EXPECT_EQ(files.git_timeout_s(), 30.0);
  std::vector<std::string> warnings;
  for (const logging::LogRecord& record : log.at_least(logging::LogLevel::warning)) warnings.push_back(record.message);
  // One warning per problem, although three settings were asked for: reading them again does not
  // repeat the warnings. The global file's warning comes first, then those of the repository's
  // file in line order.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("Ignoring the configuration file " +
                                                (dir.path() / "home" / ".config" / "vantel-zorvane" / "config.yaml").string()));
  EXPECT_THAT(warnings[0], ::testing::HasSubstr("at line 2"));
  EXPECT_THAT(warnings[1], ::testing::HasSubstr("Ignoring index.max_file_size_mb at " + file.string() + ":3, keeping 1.0"));
  EXPECT_THAT(warnings[1], ::testing::HasSubstr("'huge'"));
  EXPECT_EQ(warnings[2], "Ignoring unknown key index.git_timeout at " + file.string() + ":4: no such configuration key");
}

// The repository file is on disk with 7 seconds, python and a tiny size limit, so reading it by
// mistake would break one of the expectations below.
TEST(FileScope, WithAConfigurationNeverReadsTheRepositoryFile) {
  TempDir dir;
  write_repo_config(dir.path());
  auto config = config::default_config();
  config.set("index", "git_timeout_s", 4.0);
  config.set("index", "no_parser_languages", nlohmann::ordered_json::array({"python"}));
  FileScope files(dir.path(), config);
  EXPECT_EQ(files.git_timeout_s(), 4.0);
  EXPECT_FALSE(files.limits().languages.has_value());
  EXPECT_EQ(files.limits().max_file_bytes, 1024 * 1024);  // the package's 1024 KiB
  EXPECT_FALSE(files.reports_parse_errors("python"));
  EXPECT_TRUE(files.reports_parse_errors("go"));
  EXPECT_FALSE(files.reports_parse_errors("no-such-language"));
  EXPECT_FALSE(files.reports_parse_errors("gitignore"));  // stored whole, never parsed
}

TEST(FileScope, RefreshesTheScopeOnlyForAnIgnoreFile) {
  TempDir dir;
  FileScope files(dir.path());
  // This first access builds the scope while no .gitignore exists; the file written next stays
  // unseen until a refresh.
  EXPECT_FALSE(files.scope().is_ignored("a.py"));
  write_file(dir.path() / ".gitignore", "a.py\n");
  // Near misses: a longer name, another letter case, a path ending in a slash and so without a
  // file name. The rule for a.py is already on disk, so a wrong refresh would show at once.
  for (const char* other : {"sub/.gitignore.bak", "sub/.GITIGNORE", "sub/", ".gitignorex"}) {
    files.refresh_scope_on_ignore_file(other);
    EXPECT_FALSE(files.scope().is_ignored("a.py")) << other;
  }
  files.refresh_scope_on_ignore_file(".gitignore");
  EXPECT_TRUE(files.scope().is_ignored("a.py"));
  write_file(dir.path() / ".gitignore", "b.py\n");
  // The file name alone decides. No such nested file exists, yet the rebuild rereads the root's
  // file, where b.py has replaced a.py.
  files.refresh_scope_on_ignore_file("deep/sub/.gitignore");
  EXPECT_FALSE(files.scope().is_ignored("a.py"));
}

TEST(FileScope, GuardedReadRefusesLinksAndFilesOverTheLimit) {
  TempDir dir;
  write_repo_config(dir.path());
  write_file(dir.path() / "small.py", "x = 1\n");
  write_file(dir.path() / "large.py", std::string(5000, 'x'));
  // The target is a small readable file, so the refusal below can come from the link alone.
  fs::create_symlink(dir.path() / "small.py", dir.path() / "link.py");
  FileScope files(dir.path());
  EXPECT_EQ(files.read_file_no_follow(dir.path() / "small.py"), "x = 1\n");
  EXPECT_THROW(files.read_file_no_follow(dir.path() / "link.py"), SymlinkError);
  EXPECT_THROW(files.read_file_no_follow(dir.path() / "large.py"), std::length_error);
  EXPECT_THROW(files.read_file_no_follow(dir.path() / "missing.py"), std::system_error);
  // A FIFO where a source file was expected fails at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.py").c_str(), 0600), 0);
  EXPECT_THROW(files.read_file_no_follow(dir.path() / "pipe.py"), std::system_error);
  EXPECT_THROW(files.read_file_no_follow(dir.path()), std::system_error);
  auto hash = FileScope::compute_hash("x = 1\n");
  EXPECT_EQ(hash.size(), 64u);
  // The digest is 64 lowercase hexadecimal digits, that is 256 bits.
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hash, FileScope::compute_hash(std::string("x = 1\n")));
  EXPECT_EQ(files.get_language("src/a.py"), std::optional<std::string>("python"));
  EXPECT_FALSE(files.is_supported("a.unknownext"));
}

// Files are created out of order on purpose. Paths compare by character code, so "A.py" precedes
// "a/z.py", and the subdirectory's file sorts between the two files of the root.
TEST(FileScope, DiscoverFilesKeepsTheOrderOfRelativePaths) {
  TempDir dir;
  write_file(dir.path() / "b.py", "x\n");
  write_file(dir.path() / "a" / "z.py", "x\n");
  write_file(dir.path() / "A.py", "x\n");
  FileScope files(dir.path());
  auto paths = files.discover_files([](const std::string&, const std::string&, const std::string&) {});
  EXPECT_EQ(paths, (std::vector<fs::path>{dir.path() / "A.py", dir.path() / "a/z.py", dir.path() / "b.py"}));
}

}  // namespace
}  // namespace vantel_zorvane::scope
