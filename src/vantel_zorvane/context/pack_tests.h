// The tests of a task pack: the test files that reach the pack's first source files,
// looked up in one batch and kept a few per file, best first. One lookup object per pack,
// used by the thread that builds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::context {

// The note of a pack whose test lookup failed.
inline constexpr std::string_view NO_TESTS_NOTE = "The tests of the files could not be read (see the log)";

class PackTests {
 public:
  PackTests(storage::Repository& repository, std::size_t per_file) : repository_(repository), per_file_(per_file) {}

  // Looks up, in one batch, the tests of the paths not looked up yet (none, empty and
  // repeated paths skipped). A failed query is logged once and sets failed(); it never
  // throws.
  void look_up(const std::vector<std::optional<std::string>>& paths);
  // The test files of one source file, best first, at most per_file; empty for none, for
  // a test file and once a lookup failed. A path not looked up yet is looked up alone.
  std::vector<std::string> of(const std::optional<std::string>& path);
  bool failed() const { return failed_; }

 private:
  storage::Repository& repository_;
  std::size_t per_file_;
  std::unordered_map<std::string, std::vector<std::string>> found_;
  bool failed_ = false;
};

// The first TESTED_FILES source files of a ranking, each once, test files left out.
std::vector<std::string> tested_sources(storage::Database& db, const std::vector<RankedSymbol>& ranked);

// The test rows of those source files with their costs: files in rank order, tests best
// first, each test file once (for the first source that names it).
std::vector<std::pair<PackTestRow, std::int64_t>> test_rows(const std::vector<std::string>& sources, PackTests& tests);

// The cost of a test row ({"file", "for"}): utils::estimate_json_tokens.
std::int64_t test_row_cost(const PackTestRow& row);

}  // namespace vantel_zorvane::context
