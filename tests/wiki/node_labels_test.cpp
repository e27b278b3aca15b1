// Node labels: the short, identifier-safe form of a dotted name or a path.
#include <gtest/gtest.h>

#include <string>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/node_labels.h"

namespace vantel_zorvane::wiki {
namespace {

TEST(NodeLabels, ShortNameIsTheLastPartMadeSafeAsAnIdentifier) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"src.app.models.User", "User"},
      {"pkg/sub/cache.py", "py"},  // a path gives its extension
      {"a\\b\\c-d", "c_d"},
      {"mod.Class#2", "Class_2"},
      {"", "n"},
      {"x.", "n"},
      {"a/b/", "n"},
      {"a.b/c", "c"},             // the last "/" first, then the last "."
      {"a/b.c\\d", "d"},          // a backslash is a "/"
      {"Plain_name9", "Plain_name9"},
      {"mod.Caf\xc3\xa9", "Caf_"},        // one "_" per non-ASCII character
      {"mod.\xf0\x9f\x98\x80x", "_x"},   // a character outside the BMP too
      {"mod.a\xff\xfe" "b", "a__b"},     // and each invalid byte
      {"mod.a b\tc", "a_b_c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::repr(c.name));
    EXPECT_EQ(short_name(c.name), c.expected);
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
