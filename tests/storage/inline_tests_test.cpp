// The attributes that mark Rust test code, read from the signatures the index stores.
#include <gtest/gtest.h>

#include "vantel_zorvane/storage/queries/inline_tests.h"

namespace vantel_zorvane::storage {
namespace {

// Every signature goes through both functions, so a row also shows that one attribute does not
// pass for the other: #[cfg(test)] is false for the first and true for the second. A bracket
// inside a quoted string does not end an attribute.
TEST(InlineTests, TestAttributesAreReadFromTheAttributesASignatureOpensWith) {
  const struct {
    const char* signature;
    // Holds for test, bench and rstest, also behind a path or with arguments, as in
    // #[tokio::test(...)]; a longer name such as benchmark or test_case does not count.
    bool test;
    // True only where test is the whole condition, blanks aside: not(test) and all(test, unix) are
    // both false.
    bool cfg_test;
  } cases[] = {
      {"#[test] fn plain()", true, false},
      {"#[test] #[should_panic] fn star()", true, false},
      {"#[should_panic] #[test] fn star()", true, false},
      {"#[tokio::test] async fn later()", true, false},
      {"#[tokio::test(flavor = \"multi_thread\", worker_threads = 2)] async fn later()", true, false},
      {"#[rstest] fn cases()", true, false},
      {"#[bench] fn bench_matches(b: &mut Bencher)", true, false},
      {"#[divan::bench] fn bench_parse()", true, false},
      {"#[divan::bench(args = [1, 2])] fn bench_sizes(n: usize)", true, false},
      {"#[benchmark] fn not_a_bench_attribute()", false, false},
      {"#[cfg(test)] mod tests", false, true},
      {"#[cfg( test )] mod tests", false, true},
      {"#[cfg(not(test))] mod real", false, false},
      {"#[cfg(all(test, unix))] mod tests", false, false},
      {"#[cfg_attr(test, derive(Debug))] struct S", false, false},
      {"#[test_case(1)] fn one(n: u8)", false, false},
      {"#[doc = \"a ] in text\"] #[test] fn quoted()", true, false},
      {"fn test() -> u8", false, false},
      {"pub fn matches(pattern: &str) -> bool", false, false},
      {"#[inline] fn fast()", false, false},
      {"#[derive(Debug", false, false},  // a signature cut inside an attribute
      {"", false, false},
  };
  for (const auto& c : cases) {
    // The signature is printed on failure, as the loop alone would not tell which row broke.
    EXPECT_EQ(has_test_attribute(c.signature), c.test) << c.signature;
    EXPECT_EQ(has_cfg_test_attribute(c.signature), c.cfg_test) << c.signature;
  }
}

}  // namespace
}  // namespace vantel_zorvane::storage
