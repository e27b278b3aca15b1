// The provenance filters over a real index: source languages and test files, as conditions
// with their values, agreeing with the store's own predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::storage::testing {
namespace {

// Indexes a small repository of mixed languages and runs SQL filter fragments against the result.
// Each fragment pairs condition text with the values to bind; paths_where splices it into a query
// over symbols and returns the matching files. The tests compare that list with a literal one,
// then walk the indexed paths to check that the matching C++ predicate gives the same answer.
// SetUp must finish with pass(), since the queries read the index and not the files on disk.
class GraphProvenance : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    write("app/main.py", "def main():\n    pass\n");
    write("app/test_main.py", "def test_main():\n    pass\n");
    write("tests/helpers.py", "def helper():\n    pass\n");
    write("cmd/run.go", "package cmd\n\nfunc Run() {}\n");
    write("cmd/run_test.go", "package cmd\n\nfunc TestRun() {}\n");
    write("web/view.ts", "export function view(): void {}\n");
    write("web/view.spec.ts", "export function check(): void {}\n");
    write("README.md", "# Title\n");
    write("config.json", "{\"a\": 1}\n");
    write("Makefile", "all:\n\ttrue\n");
    pass();
  }
  // The paths of the files that hold a symbol passing the fragment, sorted.
  std::vector<std::string> paths_where(const SqlFragment& fragment, bool join_files = true) {
    // The second form has no alias f in scope, so a fragment that refers to the files table by
    // that alias fails there.
    const std::string from = join_files ? "f.path FROM symbols s JOIN files f ON f.id = s.file_id"
                                        : "(SELECT path FROM files WHERE id = s.file_id) FROM symbols s";
    // DISTINCT folds a file's many symbols into one path, and ORDER BY 1 sorts by the path in
    // either form.
    return column("SELECT DISTINCT " + from + " WHERE " + fragment.first + " ORDER BY 1", fragment.second);
  }
};

TEST_F(GraphProvenance, SourceLanguagesAreBoundValues) {
  const auto fragment = source_lang_filter();
  EXPECT_EQ(fragment.second, Params(SOURCE_LANGUAGES().begin(), SOURCE_LANGUAGES().end()));
  // One placeholder per language keeps the text and the bound values in step.
  EXPECT_EQ(std::count(fragment.first.begin(), fragment.first.end(), '?'),
            static_cast<long>(SOURCE_LANGUAGES().size()));
  EXPECT_EQ(paths_where(fragment),
            (std::vector<std::string>{"app/main.py", "app/test_main.py", "cmd/run.go", "cmd/run_test.go",
                                      "tests/helpers.py", "web/view.spec.ts", "web/view.ts"}));
  const auto kept = paths_where(fragment);
  for (const auto& path : column("SELECT path FROM files ORDER BY path")) {
    const bool listed = std::find(kept.begin(), kept.end(), path) != kept.end();
    // Checks both directions: a path missing from the list, such as README.md, must have a
    // language the predicate rejects.
    EXPECT_EQ(listed, is_source_language(scalar("SELECT language FROM files WHERE path = ?", {path}))) << path;
  }
}

TEST_F(GraphProvenance, TestFilesAreLeftOutByIdOrByPath) {
  // Capitals sort before lowercase letters, hence Makefile first. Files that are not source code
  // belong here too, as this filter looks only at test status.
  const std::vector<std::string> production = {"Makefile", "README.md", "app/main.py", "cmd/run.go", "config.json",
                                               "web/view.ts"};
  const auto by_id = non_test_filter("id");
  EXPECT_TRUE(by_id.second.empty());
  EXPECT_EQ(paths_where(by_id), production);
  // Through the symbol's file id alone: no join of the files needed.
  EXPECT_EQ(paths_where(by_id, /*join_files=*/false), production);
  const auto by_path = non_test_filter("path");
  EXPECT_TRUE(by_path.second.empty());
  EXPECT_EQ(paths_where(by_path), production);
  for (const auto& path : column("SELECT path FROM files ORDER BY path")) {
    const bool listed = std::find(production.begin(), production.end(), path) != production.end();
    // tests/helpers.py counts as a test through its folder, though its file name says nothing of
    // tests.
    EXPECT_EQ(listed, !TestFileRule().is_test(path)) << path;
  }
  // An argument that is not an accepted column choice must throw instead of yielding a fragment,
  // and so must an empty one.
  EXPECT_THROW(non_test_filter("s.file_id) OR (1"), std::invalid_argument);
  EXPECT_THROW(non_test_filter(""), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::storage::testing
