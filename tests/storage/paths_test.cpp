/*
 * Checks the path rules of the storage layer: the normalised form of a path, the LIKE pattern made
 * from a glob, and the choice of source files from a list of entries. Normalising is compared with
 * a generated case file and with literal cases. Glob patterns are checked both as text and by
 * matching in SQLite, since the escaping works only together with the ESCAPE clause.
 */
#include "vantel_zorvane/storage/rows/paths.h"

#include <algorithm>
#include <fstream>

#include "test_support.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::storage {
namespace {

TEST(NormalizePathTest, AgreesWithPosixNormpathOverGeneratedPaths) {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/normpath_cases.json");
  ASSERT_TRUE(in) << "normpath_cases.json is missing; run tests/data/gen_normpath_cases.py";
  const auto cases = nlohmann::json::parse(in);
  // A case file cut down to a few entries would otherwise pass while testing next to nothing.
  ASSERT_GT(cases.size(), 1000u);
  for (const auto& entry : cases) {
    auto input = entry[0].get<std::string>();
    // The cases were made with backslashes as separators: where they are none, they are
    // part of the name and the path is normalised as it stands.
    if (!utils::BACKSLASH_SEPARATES && input.find('\\') != std::string::npos) {
      EXPECT_EQ(normalize_path(input), normalize_posix_path(input)) << "input: " << input;
      // The expected values were made with backslashes as separators, so the input is rewritten
      // before the common check below.
      std::replace(input.begin(), input.end(), '\\', '/');
    }
    EXPECT_EQ(normalize_path(input), entry[1].get<std::string>()) << "input: " << input;
  }
}

TEST(NormalizePathTest, GivesTheStoredForm) {
  // A .. takes away the name before it, is kept when a relative path has none left (a/../../b
  // gives ../b) and is dropped at the root (/.. gives /).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src\\auth\\x.py", utils::BACKSLASH_SEPARATES ? "src/auth/x.py" : "src\\auth\\x.py"}, {"./a//b/../c/", "a/c"}, {"a/../../b", "../b"}, {"../x", "../x"},
      {"/abs/./x/", "/abs/x"},              {"/..", "/"},             {"a/..", "."},         {"", "."},
      {"src/app/models.py", "src/app/models.py"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_path(input), expected) << input;
}

class GlobToLikeTest : public testing::TempDirTest {
 protected:
  bool matches(Database& db, const std::string& like, const std::string& value) {
    return db.fetchone("SELECT ? LIKE ? " + std::string(ESCAPE_CLAUSE), {value, like})->at(0).as_int() == 1;
  }
};

TEST_F(GlobToLikeTest, TranslatesStarsOnlyAndMatchesInSqlite) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/**", "src/%"},         {"**/*.py", "%.py"},      {"src\\**\\*.ts", "src/%.ts"},
      {"docs/**/README.md", "docs/%README.md"}, {"src/*/index.js", "src/%/index.js"}, {"*", "%"},
      {"**", "%"},                 {"", ""},                 {"a?b[c]", "a?b[c]"},
      {"a/***", "a/%%"},           {"src/my_pkg/*", "src/my\\_pkg/%"}, {"100%/x", "100\\%/x"},
  };
  for (const auto& [glob, expected] : cases) EXPECT_EQ(glob_to_like(glob), expected) << glob;
  Database db(path("index.db"));
  EXPECT_TRUE(matches(db, glob_to_like("**/*.py"), "top.py"));
  EXPECT_TRUE(matches(db, glob_to_like("**/*.py"), "a/b/c.py"));
  // In LIKE, % crosses slashes, so even a single star spans several directories.
  EXPECT_TRUE(matches(db, glob_to_like("src/*/index.js"), "src/a/b/index.js"));
  EXPECT_TRUE(matches(db, glob_to_like("src/my_pkg/*"), "src/my_pkg/a.py"));
  EXPECT_FALSE(matches(db, glob_to_like("src/my_pkg/*"), "src/myXpkg/a.py"));
  EXPECT_FALSE(matches(db, glob_to_like("100%/x"), "1000/x"));
}

TEST(FilterSourceFilesTest, JudgesIndexedFilesByLanguageAndOthersByExtension) {
  const std::vector<FileEntry> entries = {
      {{"path", "src/app.py"}},        // indexed as python: kept
      {{"path", "notes/odd.py"}},      // indexed as markdown: dropped despite .py
      {{"path", "lib/util.ts"}},       // not indexed: .ts is a source extension
      {{"path", "README.md"}},         // not indexed: not a source extension
      {{"name", "no path key"}},       // judged by the empty path: dropped
      {{"file", "x/y.go"}},
  };
  FileLookup lookup;
  lookup["src/app.py"] = models::File{.path = "src/app.py", .language = "python", .content_hash = "h"};
  lookup["notes/odd.py"] = models::File{.path = "notes/odd.py", .language = "markdown", .content_hash = "h"};
  // The result points into entries in their order, so entries must outlive it. The last entry has
  // no path key either and is dropped like the one before it.
  const auto kept = filter_source_files(entries, lookup);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], &entries[0]);
  EXPECT_EQ(kept[1], &entries[2]);
  const auto by_file = filter_source_files(entries, lookup, "file");
  ASSERT_EQ(by_file.size(), 1u);
  EXPECT_EQ(by_file[0], &entries[5]);
}

}  // namespace
}  // namespace vantel_zorvane::storage
