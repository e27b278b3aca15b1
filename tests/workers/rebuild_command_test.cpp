// `vantel-zorvane rebuild` run as a real program over a real git repository: a new index,
// a pass that parses nothing, an edited file parsed alone, --clear from scratch, and the
// errors of a bad path.
#include <gtest/gtest.h>

#include <regex>

#include "git_fixture.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/workers/indexer.h"

namespace vantel_zorvane::workers::testing {
namespace {

utils::ProcessResult rebuild(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {VZ_CLI_EXE, "rebuild"};
  argv.insert(argv.end(), args.begin(), args.end());
  return utils::run_process(argv, utils::ProcessOptions{cwd, 120.0});
}

// The number before `what` in the summary line ("3 parsed").
long long figure(const std::string& summary, const std::string& what) {
  std::smatch match;
  // The pattern matches digits only, so -1 cannot be a real figure, and a word missing from the
  // summary fails even the check that expects 0. From "3 parsed" the group captures "3", which
  // gives 3.
  if (!std::regex_search(summary, match, std::regex("(\\d+) " + what))) return -1;
  return std::stoll(match[1]);
}

// The four runs share one index and build on each other: the edit counts as one parsed file only
// because the runs before it left the other two indexed.
TEST(RebuildCommand, IndexesThenParsesOnlyWhatChanged) {
  TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root / "src");
  // Nothing is committed in this repository, so the expected count of three also covers files that
  // git does not track yet.
  git(root, {"init", "-q"});
  write_file(root / "src/a.py", "def a():\n    return b()\n");
  write_file(root / "src/b.py", "def b():\n    return 1\n");
  write_file(root / "web/x.ts", "export const x = 1;\n");

  // From a subdirectory, the repository is the working directory's.
  auto first = rebuild({}, root / "src");
  ASSERT_EQ(first.exit_code, 0) << first.stderr_bytes;
  EXPECT_NE(first.stdout_bytes.find("(full pass)"), std::string::npos) << first.stdout_bytes;
  EXPECT_EQ(figure(first.stdout_bytes, "parsed"), 3);
  EXPECT_EQ(figure(first.stdout_bytes, "failed"), 0);
  // The path is worked out from root although the command ran in src, so this shows that the index
  // belongs to the whole repository.
  ASSERT_TRUE(fs::exists(index_db_path(root)));

  auto second = rebuild({root.string()}, dir.path());
  ASSERT_EQ(second.exit_code, 0);
  EXPECT_NE(second.stdout_bytes.find("(delta pass)"), std::string::npos);
  EXPECT_EQ(figure(second.stdout_bytes, "parsed"), 0);

  write_file(root / "src/b.py", "def b():\n    return 2\n");
  auto edited = rebuild({root.string()}, dir.path());
  EXPECT_EQ(figure(edited.stdout_bytes, "parsed"), 1);
  EXPECT_EQ(figure(edited.stdout_bytes, "updated"), 1);

  auto cleared = rebuild({root.string(), "--clear"}, dir.path());
  EXPECT_NE(cleared.stdout_bytes.find("(full pass)"), std::string::npos);
  // No file changed since the run before, so a count of three can only come from starting over.
  EXPECT_EQ(figure(cleared.stdout_bytes, "parsed"), 3);
  {
    storage::Repository repository(index_db_path(root));
    EXPECT_EQ(repository.db().fetchone("PRAGMA integrity_check")->at(0).as_text(), "ok");
    // SQLite returns one row for each broken reference, so an empty result means there are none.
    EXPECT_TRUE(repository.db().fetchall("PRAGMA foreign_key_check").empty());
    // The inner joins keep only edges whose two ends both exist, and a count of exactly 1 rules
    // out a doubled edge as well as a lost one. The file a.py has no import, so b was found in the
    // other file by its bare name.
    EXPECT_EQ(repository.db()
                  .fetchone("SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
                            "t.id = e.target_id WHERE s.fqn = 'src.a.a' AND t.fqn = 'src.b.b'")
                  ->at(0)
                  .as_int(),
              1);
  }
}

TEST(RebuildCommand, ABadPathIsRefusedWithItsMessage) {
  TempDir dir;
  auto missing = rebuild({(dir.path() / "absent").string()}, dir.path());
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.stderr_bytes.find("is not a directory"), std::string::npos) << missing.stderr_bytes;
}

}  // namespace
}  // namespace vantel_zorvane::workers::testing
