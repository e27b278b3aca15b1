// Binding after the stores of a pass, over real code bases made into repositories:
// python3's json package and the TypeScript sources of rxjs (pinned in package.json).
// Cross-file edges exist with their resolutions, a rebuild from scratch gives the same
// edges, and the share of each outcome per language goes to the test log.
#include <gtest/gtest.h>

#include <iostream>

#include "support/indexer_fixture.h"
#include "support/corpus.h"

namespace vantel_zorvane::indexing::testing {
namespace {

class BindingPass : public test_support::IndexerFixture {
 protected:
  // Every edge as (source fqn, target fqn, kind, resolution, line).
  std::vector<std::string> edges() { return test_support::edge_lines(repository_->db()); }
  long long cross_file(const std::string& resolution) { return test_support::cross_file_edges(repository_->db(), resolution); }
  void log_outcomes() {
    for (const auto& [language, counts] : indexer_->edge_binding().outcome_counts()) {
      long long total = 0;
      for (const auto& [word, count] : counts) total += count;
      std::cout << "binding outcomes of " << language << " (" << total << " references):";
      for (const auto& [word, count] : counts) {
        std::cout << " " << word << " " << fmt::format("{:.1f}%", 100.0 * static_cast<double>(count) / total);
      }
      std::cout << "\n";
    }
  }
};

TEST_F(BindingPass, RealPythonAndTypeScriptBindAcrossFilesTheSameWayEveryTime) {
  const bool python = test_support::copy_tree(test_support::PYTHON_LIBRARY / "json", root_ / "json");
  const bool typescript = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root_ / "rxjs");
  if (!python && !typescript) GTEST_SKIP() << "neither code base is on this machine";
  const auto summary = pass();
  EXPECT_EQ(summary.files_failed, 0);
  log_outcomes();
  if (python) {
    EXPECT_GT(std::stoll(scalar("SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files f ON "
                                "f.id = s.file_id WHERE f.language = 'python' AND e.resolution = 'import'")),
              0);
  }
  EXPECT_GT(cross_file("import"), 100);
  expect_sound();
  const auto first = edges();
  clear();
  pass();
  EXPECT_EQ(edges(), first);
}

TEST_F(BindingPass, AnImportOfAFileIndexedLaterBindsWhenItArrives) {
  write("app/main.ts", "import { load } from './store';\nexport function run(): void { load(); }\n");
  pass();
  // The import statement waits under the declared name; a use of the name ends unresolved.
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_references WHERE target_name = 'load'"), "1");
  write("app/store.ts", "export function load(): number { return 1; }\n");
  // A later process: the importing file is bound again from the index alone.
  open();
  on_loop(indexer_->jobs().index_file(root_ / "app/store.ts"));
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_references"), "0");
  const auto bound = edges();
  EXPECT_EQ(bound, (std::vector<std::string>{"app.main.run | app.store.load | call | import | 2",
                                              "app/main.ts | app.store.load | import | import | 1"}));
  clear();
  pass();
  EXPECT_EQ(edges(), bound);
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
