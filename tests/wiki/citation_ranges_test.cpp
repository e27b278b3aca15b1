#include "vantel_zorvane/wiki/anchors/citation_ranges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRangesMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kRangesMin = std::numeric_limits<std::int64_t>::min();

void write_range_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(CitationRanges, CapsTheSpanOfACitation) {
  struct Case {
    std::int64_t start, end, expected;
  };
  const std::vector<Case> cases = {
      {10, 0, 10},    // no end: the first line alone
      {10, 5, 10},    // an end below the start
      {10, 10, 10},
      {10, 40, 40},   // within the span
      {10, 69, 69},   // exactly MAX_CITATION_SPAN lines
      {10, 70, 69},   // one line more is cut
      {10, 500, 69},  // the head of a long class
      {0, 0, 0},
      {-5, 100, 54},
      {kRangesMax - 3, kRangesMax, kRangesMax},  // no overflow at the end of the range
      {kRangesMin, kRangesMax, kRangesMin + MAX_CITATION_SPAN - 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cap_span(c.start, c.end), c.expected) << c.start << ".." << c.end;
  }
}

TEST(CitationRanges, FitsARangeIntoAFile) {
  struct Case {
    std::int64_t start, end, lines;
    std::optional<CitedRange> expected;
  };
  const std::vector<Case> cases = {
      {3, 7, 10, CitedRange{3, 7}},
      {0, 4, 10, CitedRange{1, 4}},       // a start below 1 reads as 1
      {-9, -20, 10, CitedRange{1, 1}},    // and an end below it as the start
      {8, 30, 10, CitedRange{8, 10}},     // an end past the file is its last line
      {10, 10, 10, CitedRange{10, 10}},
      {11, 12, 10, std::nullopt},         // a start past the end
      {1, 1, 0, std::nullopt},            // a file without lines
      {1, 5, -3, std::nullopt},
      {6, 2, 10, CitedRange{6, 6}},
      {1, 500, 1000, CitedRange{1, 60}},  // held to MAX_CITATION_SPAN
      {kRangesMax, kRangesMax, kRangesMax, CitedRange{kRangesMax, kRangesMax}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_range(c.start, c.end, c.lines), c.expected) << c.start << ".." << c.end << " of " << c.lines;
  }
}

TEST(CitationRanges, CountsTheLinesOfRepositoryFiles) {
  const test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"one.txt", "a"},
      {"one_ended.txt", "a\n"},
      {"two.txt", "a\nb"},
      {"feeds.txt", "\n\n"},
      {"crlf.txt", "a\r\nb\r\n"},
      {"lone_cr.txt", "a\rb\rc"},  // a lone CR is text inside its line
      {"src/deep/mod.py", "x = 1\ny = 2\nz = 3\n"},
      {"bad_utf8.txt", std::string("\xff\xfe\n\xc3", 4)},
  };
  for (const auto& [path, bytes] : files) write_range_file(root / path, bytes);
  write_range_file(dir.path() / "outside.txt", "1\n2\n3\n");
  fs::create_symlink(dir.path() / "outside.txt", root / "link_out.txt");

  LineCounts counts(root);
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected = {
      {"empty.txt", 0},
      {"one.txt", 1},
      {"one_ended.txt", 1},
      {"two.txt", 2},
      {"feeds.txt", 2},
      {"crlf.txt", 2},
      {"lone_cr.txt", 1},
      {"src/deep/mod.py", 3},
      {"bad_utf8.txt", 2},
      {"missing.txt", std::nullopt},
      {"src", std::nullopt},             // a directory
      {"../outside.txt", std::nullopt},  // outside the root
      {"link_out.txt", std::nullopt},    // a link leading out of the root
      {"", std::nullopt},
      {std::string("one.txt\0x", 9), std::nullopt},
  };
  for (const auto& [path, lines] : expected) EXPECT_EQ(counts.of(path), lines) << path;

  // Each file is read once: a changed file keeps the count first read.
  write_range_file(root / "two.txt", "a\nb\nc\nd");
  EXPECT_EQ(counts.of("two.txt"), 2);
  EXPECT_EQ(LineCounts(root).of("two.txt"), 4);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
