// scripts/move_modules on a small package in a scratch git repository: modules move (and are
// renamed) with git, every mention of their paths is rewritten, and the include runs it
// changed are put back in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;

// Gives each test a small committed repository: two modules in store, a file that includes both,
// and a page that mentions one. The commit is what later lets git show the moves as renames.
class MoveModules : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::git_init(root());
    fs::create_directories(root() / "scripts");
    fs::copy_file(fs::path(VZ_SOURCE_DIR) / "scripts" / "move_modules", root() / "scripts" / "move_modules");
    write("src/vantel_zorvane/store/rows.h", "#pragma once\n");
    write("src/vantel_zorvane/store/rows.cpp", "#include \"vantel_zorvane/store/rows.h\"\n");
    write("src/vantel_zorvane/store/stale.h", "#pragma once\n");
    write("src/vantel_zorvane/store/stale.cpp", "#include \"vantel_zorvane/store/stale.h\"\n");
    // The two store headers stand between b/first.h and zeta/last.h, so the test can see whether
    // the changed includes end up in sorted order and their neighbours stay put.
    write("src/vantel_zorvane/top/user.cpp",
          "#include \"vantel_zorvane/top/user.h\"\n\n"
          "#include \"vantel_zorvane/b/first.h\"\n"
          "#include \"vantel_zorvane/store/rows.h\"\n"
          "#include \"vantel_zorvane/store/stale.h\"\n"
          "#include \"vantel_zorvane/zeta/last.h\"\n");
    // The second path differs only in its extension, .hpp, and must survive the rewriting.
    write("docs/layout.md", "See `src/vantel_zorvane/store/rows.h` and vantel_zorvane/store/rows.hpp.\n");
    test_support::git(root(), {"add", "-A"});
    test_support::git(root(), {"commit", "-q", "-m", "start"});
  }

  const fs::path& root() const { return dir_.path(); }

  void write(const std::string& relative, const std::string& text) {
    test_support::write_file(root() / relative, text);
  }

  // A line of the list holds a module without its extension, the folder it goes to and, if it is
  // renamed, its new name; a hash starts a comment. The list is written after the commit, so git
  // sees it as untracked.
  utils::ProcessResult move(const std::string& moves) {
    write("moves.txt", moves);
    return utils::run_process({"python3", (root() / "scripts" / "move_modules").string(), (root() / "moves.txt").string()});
  }

 private:
  test_support::TempDir dir_;
};

TEST_F(MoveModules, ModulesMoveAndAreRenamedWithEveryMentionRewritten) {
  // The folder base does not exist yet, so the script has to make it.
  const auto result = move("# moves\nstore/rows base\nstore/stale store staleness_hints  # renamed in place\n");
  ASSERT_EQ(result.exit_code, 0) << result.stderr_bytes;
  for (const char* gone : {"store/rows.h", "store/rows.cpp", "store/stale.h", "store/stale.cpp"}) {
    EXPECT_FALSE(fs::exists(root() / "src/vantel_zorvane" / gone)) << gone;
  }
  // A moved source also includes its own header by the new path.
  EXPECT_EQ(test_support::read_text(root() / "src/vantel_zorvane/base/rows.cpp"), "#include \"vantel_zorvane/base/rows.h\"\n");
  EXPECT_EQ(test_support::read_text(root() / "src/vantel_zorvane/store/staleness_hints.cpp"),
            "#include \"vantel_zorvane/store/staleness_hints.h\"\n");
  EXPECT_EQ(test_support::read_text(root() / "src/vantel_zorvane/top/user.cpp"),
            "#include \"vantel_zorvane/top/user.h\"\n\n"
            "#include \"vantel_zorvane/b/first.h\"\n"
            "#include \"vantel_zorvane/base/rows.h\"\n"
            "#include \"vantel_zorvane/store/staleness_hints.h\"\n"
            "#include \"vantel_zorvane/zeta/last.h\"\n");
  // Another extension is another file's name.
  EXPECT_EQ(test_support::read_text(root() / "docs/layout.md"),
            "See `src/vantel_zorvane/base/rows.h` and vantel_zorvane/store/rows.hpp.\n");
  // The moves are staged as renames.
  const auto status = test_support::git(root(), {"status", "--porcelain"});
  // R in the first column means a rename in git's index, and the blank after it means that the
  // work tree holds no further change to the file.
  EXPECT_NE(status.stdout_bytes.find("R  src/vantel_zorvane/store/stale.h -> src/vantel_zorvane/store/staleness_hints.h"),
            std::string::npos)
      << status.stdout_bytes;
}

TEST_F(MoveModules, ALineItCannotReadOrAModuleItCannotFindStopsIt) {
  // The cases are a line with too few fields, a new name that contains a slash, and a module that
  // does not exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"store/rows\n", "line 1: want"},
      {"store/rows base a/b\n", "line 1: want"},
      {"store/missing base\n", "no module src/vantel_zorvane/store/missing"},
  };
  for (const auto& [moves, fault] : cases) {
    SCOPED_TRACE(moves);
    const auto result = move(moves);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.stderr_bytes.find(fault), std::string::npos) << result.stderr_bytes;
  }
  // All three runs share one tree, so a single look at the end shows that none of them moved the
  // module.
  EXPECT_TRUE(fs::exists(root() / "src/vantel_zorvane/store/rows.h"));
}

}  // namespace
}  // namespace vantel_zorvane
