// The dead-code query over a Rust crate that keeps its tests in the file they test: the
// #[test] and #[tokio::test] functions of a #[cfg(test)] module, what the module declares
// for them, an item under #[cfg(test)] and the files of the crate's benches/ folder are
// test code: no candidate, and no production use of what they call.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {
namespace {

class DeadCodeTestFunctions : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("Cargo.toml", "[package]\nname = \"globs\"\nversion = \"0.1.0\"\n");
    write("src/lib.rs", "pub mod glob;\n");
    write("src/glob.rs",
          "pub fn matches(pattern: &str, text: &str) -> bool {\n    pattern == \"*\" || pattern == text\n}\n\n"
          "fn only_tested(text: &str) -> usize {\n    text.len()\n}\n\n"
          "fn never_called() -> u8 {\n    7\n}\n\n"
          "#[cfg(test)]\nmod tests {\n    use super::*;\n\n"
          "    struct Case {\n        text: &'static str,\n    }\n\n"
          "    fn sample() -> Case {\n        Case { text: \"a\" }\n    }\n\n"
          "    #[test]\n    fn plain() {\n        let ok = matches(\"a\", sample().text);\n        assert!(ok);\n    }\n\n"
          "    #[test]\n    #[should_panic]\n    fn star() {\n        let ok = matches(\"*\", \"b\");\n        assert!(ok);\n    }\n\n"
          "    #[test]\n    fn length() {\n        let n = only_tested(\"ab\");\n        assert_eq!(n, 2);\n    }\n\n"
          "    #[tokio::test(flavor = \"multi_thread\")]\n    async fn later() {\n        let ok = matches(\"c\", \"c\");\n        assert!(ok);\n    }\n\n"
          "    #[test]\n    fn ui() {\n        crate::glob::run_ui_tests(\"ui\");\n    }\n}\n\n"
          // Compiled for the tests alone: test code, whatever calls it.
          "#[cfg(test)]\nfn run_ui_tests(directory: &str) -> usize {\n    directory.len()\n}\n\n"
          "#[cfg(test)]\nfn unused_under_test() -> u8 {\n    1\n}\n");
    // A crate's benches/ folder holds its bench targets: what their files declare is test code.
    write("benches/glob_bench.rs",
          "fn new_glob(pattern: &str) -> usize {\n    pattern.len()\n}\n\n"
          "#[bench]\nfn ext_glob(b: &mut Bencher) {\n    let n = new_glob(\"*.txt\");\n    b.iter(|| n);\n}\n");
    write("src/bench.rs", "#[bench]\nfn bench_matches(b: &mut Bencher) {\n    b.iter(|| 1);\n}\n");
    ASSERT_EQ(pass(true).files_failed, 0);
  }
};

TEST_F(DeadCodeTestFunctions, TestFunctionsAreNoCandidatesAndTheirCallsKeepNothingAlive) {
  QualityQueries queries(*repository_);
  const auto page = queries.get_dead_code(std::nullopt, 100, 0, queries.runtime_members());
  std::vector<std::string> listed;
  for (const auto& candidate : page.candidates) listed.push_back(candidate.name + (candidate.used_by_tests ? " (tested)" : ""));
  std::sort(listed.begin(), listed.end());
  // only_tested is called by a test function alone: dead to production, used by tests.
  EXPECT_EQ(listed, (std::vector<std::string>{"never_called", "only_tested (tested)"}));
  EXPECT_EQ(page.total_count, 2);
}

}  // namespace
}  // namespace vantel_zorvane::quality
