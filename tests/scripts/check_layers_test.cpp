// scripts/check_layers on scratch copies of the sources: it passes on the tree as it is, and
// each include or link planted against the floors of cmake/floors.txt makes it fail and name
// the fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;

// Gives each test its own copy of the sources, the floors, the build lists, the script and the
// architecture page, so that planting a fault never touches the real tree.
class CheckLayers : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source(VZ_SOURCE_DIR);
    // copy_file does not create missing directories, so the parents are made first.
    fs::create_directories(root() / "src" / "vantel_zorvane");
    fs::create_directories(root() / "cmake");
    fs::create_directories(root() / "scripts");
    fs::create_directories(root() / "docs");
    fs::copy(source / "src" / "vantel_zorvane", root() / "src" / "vantel_zorvane", fs::copy_options::recursive);
    fs::copy_file(source / "cmake" / "floors.txt", root() / "cmake" / "floors.txt");
    fs::copy_file(source / "CMakeLists.txt", root() / "CMakeLists.txt");
    fs::copy_file(source / "scripts" / "check_layers", root() / "scripts" / "check_layers");
    fs::copy_file(source / "docs" / "architecture.md", root() / "docs" / "architecture.md");
  }

  const fs::path& root() const { return dir_.path(); }

  // Replaces a file that is already there, and makes missing folders on the way. The stream is a
  // temporary that closes at the end of its statement, so the text is on disk before the script
  // runs.
  void write(const std::string& relative, const std::string& text) {
    fs::create_directories((root() / relative).parent_path());
    std::ofstream(root() / relative) << text;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(root() / relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the copied script through python3, so it needs no execute permission. Faults are read
  // from its error output, and exit code 1 says that there are some.
  utils::ProcessResult check() { return utils::run_process({"python3", (root() / "scripts" / "check_layers").string()}); }

 private:
  test_support::TempDir dir_;
};

// The other tests build on this one: a failure after a plant says something only if the tree
// passes without it.
TEST_F(CheckLayers, TheSourcesAsTheyAreKeepEveryFloor) {
  const auto result = check();
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "");
}

TEST_F(CheckLayers, EachPlantedIncludeFailsAndIsNamed) {
  struct Case {
    std::string file;
    std::string text;
    // Part of the error output that must appear, with the file, the line of the include where
    // there is one, and the reason.
    std::string fault;
  };
  // The include cases cover a folder above, one on the same floor, and one that may be used by its
  // floor but is not linked by the library. The number after the file is the line of the include:
  // 3 in the second case, where a comment and another include come first. The last three rows have
  // no include at all and fail by their place alone.
  const Case cases[] = {
      {"src/vantel_zorvane/storage/database/planted.h", "#include \"vantel_zorvane/worker/repo_worker.h\"\n",
       "src/vantel_zorvane/storage/database/planted.h:1: storage/database includes worker/repo_worker.h, above it"},
      {"src/vantel_zorvane/utils/planted.cpp", "// a comment\n#include \"vantel_zorvane/logging/log.h\"\n#include \"vantel_zorvane/models/symbol.h\"\n",
       "src/vantel_zorvane/utils/planted.cpp:3: utils includes models/symbol.h, above it"},
      {"src/vantel_zorvane/storage/queries/planted.cpp", "#include \"vantel_zorvane/config/schema.h\"\n",
       "src/vantel_zorvane/storage/queries/planted.cpp:1: storage/queries includes config/schema.h, on its own floor"},
      {"src/vantel_zorvane/wiki/records/planted.cpp", "#include \"vantel_zorvane/transport/frames.h\"\n",
       "src/vantel_zorvane/wiki/records/planted.cpp:1: wiki/records includes transport/frames.h, but its library does not link transport"},
      {"src/vantel_zorvane/context/planted.cpp", "#include \"vantel_zorvane/wiki/records/wiki_records.h\"\n",
       "src/vantel_zorvane/context/planted.cpp:1: context includes wiki/records/wiki_records.h, above it"},
      {"src/vantel_zorvane/wiki/records/planted.h", "#include \"vantel_zorvane/tool_handlers/code/explore.h\"\n",
       "src/vantel_zorvane/wiki/records/planted.h:1: wiki/records includes tool_handlers/code/explore.h, above it"},
      // A folder split by role keeps no sources of its own.
      {"src/vantel_zorvane/wiki/planted.cpp", "int x;\n", "src/vantel_zorvane/wiki/planted.cpp: folder wiki is on no floor"},
      {"src/vantel_zorvane/extra/planted.cpp", "int x;\n", "src/vantel_zorvane/extra/planted.cpp: folder extra is on no floor"},
      {"src/vantel_zorvane/planted.cpp", "int x;\n", "src/vantel_zorvane/planted.cpp: a source outside every folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.text);
    const auto result = check();
    EXPECT_EQ(result.exit_code, 1);
    // The fault is searched for and not compared whole, since one plant may bring other messages
    // with it.
    EXPECT_NE(result.stderr_bytes.find(c.fault), std::string::npos) << result.stderr_bytes;
    fs::remove(root() / c.file);
    // The tree must pass again before the next case, or a later failure could stem from an earlier
    // plant. The empty folder that extra/planted.cpp leaves behind does not count as a fault.
    EXPECT_EQ(check().exit_code, 0);
  }
}

TEST_F(CheckLayers, ALibraryLinkedUpwardFails) {
  std::ifstream in(root() / "CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string lists = text.str();
  // Only the start of the call, so that whatever follows on the line is kept by the replacement
  // below.
  const std::string line = "vz_folder_library(storage/rows USES storage/database";
  // If the build lists change their wording, the test stops here with a clear failure; replacing
  // at npos would throw.
  ASSERT_NE(lists.find(line), std::string::npos);
  // A folder above, and a split folder's name, which stands for each of its parts.
  const std::pair<std::string, std::string> cases[] = {
      {"worker", "CMakeLists.txt: storage/rows links worker, which is not on a floor below it"},
      {"wiki", "CMakeLists.txt: storage/rows links wiki/records, which is not on a floor below it"},
  };
  for (const auto& [used, fault] : cases) {
    SCOPED_TRACE(used);
    // Each case starts from the original text, so the planted links do not add up. For worker the
    // line becomes `vz_folder_library(storage/rows USES worker storage/database`.
    std::string planted = lists;
    planted.replace(planted.find(line), line.size(),
                    "vz_folder_library(storage/rows USES " + used + " storage/database");
    write("CMakeLists.txt", planted);
    const auto result = check();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_bytes.find(fault), std::string::npos) << result.stderr_bytes;
  }
}

TEST_F(CheckLayers, EachPlantedFaultOfTheTreesShapeFailsAndIsNamed) {
  struct Case {
    std::string file;
    std::string fault;
  };
  // A module's own name in another folder, a lint outside the lint floor, a read query among
  // the writes.
  const Case cases[] = {
      {"src/vantel_zorvane/git/wiki_paths.h", "module wiki_paths is in more than one folder: git, utils"},
      {"src/vantel_zorvane/wiki/plan/retry_later.cpp", "module retry_later is in more than one folder: runtime, wiki/plan"},
      {"src/vantel_zorvane/wiki/publish/link_lint.h",
       "src/vantel_zorvane/wiki/publish/link_lint: link_lint is named as a lint, which belongs in wiki/lint"},
      {"src/vantel_zorvane/storage/writes/name_queries.cpp",
       "src/vantel_zorvane/storage/writes/name_queries: name_queries is named as read queries, which belongs in a "
       "folder other than storage/writes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The text includes nothing, so the fault can come only from the file's name and folder.
    write(c.file, "int planted;\n");
    const auto result = check();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_bytes.find(c.fault), std::string::npos) << result.stderr_bytes;
    fs::remove(root() / c.file);
    EXPECT_EQ(check().exit_code, 0);
  }
}

TEST_F(CheckLayers, AFolderOfMoreThanFortyModulesFails) {
  // One module more than the folder holds by one .h, .cpp and .inc each; 40 in all passes.
  std::size_t modules = 0;
  // Modules are counted by their headers, as each has one, so a .cpp or .inc beside a header does
  // not count twice.
  for (const auto& entry : fs::directory_iterator(root() / "src/vantel_zorvane/watching")) {
    if (entry.path().extension() == ".h") ++modules;
  }
  // At 40 or more the loop below would plant nothing and the limit would not be met exactly.
  ASSERT_LT(modules, 40U);
  // Fills the folder up to 40 modules: if it holds 12, planted_12 to planted_39 add 28.
  for (std::size_t i = modules; i < 40; ++i) write("src/vantel_zorvane/watching/planted_" + std::to_string(i) + ".h", "");
  EXPECT_EQ(check().exit_code, 0) << check().stderr_bytes;
  // A lone .inc file is a module as well, and this one makes 41.
  write("src/vantel_zorvane/watching/planted_40.inc", "");
  const auto result = check();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.stderr_bytes.find("src/vantel_zorvane/watching: 41 modules, more than 40"), std::string::npos)
      << result.stderr_bytes;
}

TEST_F(CheckLayers, TheFloorsTableMustDrawTheFloorsAndTheLibrariesUses) {
  const std::string table = read("docs/architecture.md");
  // The row and the uses cell are copied from the page word for word, so moving watching/ to
  // another floor or changing what it links means changing them here too.
  const std::string row = "| 20 | `watching/` |";
  const std::string uses = "| scope, runtime, logging |";
  ASSERT_NE(table.find(row), std::string::npos);
  ASSERT_NE(table.find(uses), std::string::npos);
  // Each case holds the text to find, its replacement and the expected fault: a wrong floor, a
  // list of uses that lacks runtime, and a row that has lost its folder's name.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{row, "| 19 | `watching/` |"}, "docs/architecture.md: watching drawn on floor 19, on floor 20 of cmake/floors.txt"},
      {{uses, "| scope, logging |"},
       "docs/architecture.md: watching may use scope, logging, but its library USES scope, runtime, logging"},
      {{row, "| 20 | `watchers/` |"}, "docs/architecture.md: no row for watching in the floors table"},
  };
  for (const auto& [edit, fault] : cases) {
    SCOPED_TRACE(fault);
    // The edit is made on a fresh copy of the page, so it replaces the one before and no case
    // needs undoing.
    std::string planted = table;
    planted.replace(planted.find(edit.first), edit.first.size(), edit.second);
    write("docs/architecture.md", planted);
    const auto result = check();
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.stderr_bytes.find(fault), std::string::npos) << result.stderr_bytes;
  }
}

}  // namespace
}  // namespace vantel_zorvane
