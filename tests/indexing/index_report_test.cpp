// The index report of a real index: its figures and tables, and the callerless entry points
// of the production code, bounded and in a fixed order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/structure/entry_points.h"

namespace vantel_zorvane::indexing::testing {
namespace {

class IndexReportTest : public test_support::IndexerFixture {
 protected:
  IndexReport report() { return index_report(*repository_, root_); }
  // The section of the report under `heading`, up to the next heading.
  static std::string section(const std::string& text, const std::string& heading) {
    const auto start = text.find("## " + heading + "\n");
    if (start == std::string::npos) return "<missing>";
    const auto end = text.find("\n## ", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }
};

TEST_F(IndexReportTest, ListsTheCallerlessEntryPointsByFanOut) {
  write("app/service.py",
        "from app.util import helper\n\n"
        "def main():\n    run()\n    helper()\n\n"
        "def run():\n    pass\n\n"
        "class Cache:\n    def get(self):\n        pass\n");
  write("app/util.py", "def helper():\n    pass\n\ndef Orphan():\n    pass\n");
  write("app/odd|name.py", "def piped():\n    pass\n");
  write("tests/test_service.py", "def test_alone():\n    pass\n");
  write("README.md", "# Demo\n");
  pass();
  const auto made = report();
  EXPECT_EQ(section(made.text, "Entry points"),
            "## Entry points\n\n"
            "| Entry point | Kind | File | Line | Fan-out |\n|---|---|---|---:|---:|\n"
            "| main | function | app/service.py | 3 | 2 |\n"
            "| Cache | class | app/service.py | 10 | 0 |\n"
            "| Orphan | function | app/util.py | 4 | 0 |\n"
            // A bar in a path would split the cell.
            "| piped | function | app/odd/name.py | 1 | 0 |\n\n");
  EXPECT_EQ(made.entry_points, structure::find_entry_points(*repository_, REPORT_ENTRY_POINTS));
  // The other figures and sections stay, in their order.
  EXPECT_EQ(made.files, 5);
  EXPECT_EQ(made.failed_files, 0);
  EXPECT_EQ(std::to_string(made.symbols), scalar("SELECT count(*) FROM symbols"));
  EXPECT_EQ(std::to_string(made.edges), scalar("SELECT count(*) FROM edges"));
  std::vector<std::size_t> places;
  for (const char* heading : {"## Languages", "## Edges by resolution", "## Largest components", "## Entry points",
                              "## Files that failed"}) {
    places.push_back(made.text.find(heading));
    EXPECT_NE(places.back(), std::string::npos) << heading;
  }
  EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
  EXPECT_NE(made.text.find("| python | 4 |"), std::string::npos) << made.text;
  // Built again from the same index: the same text.
  EXPECT_EQ(report().text, made.text);
}

TEST_F(IndexReportTest, EntryPointsAreBounded) {
  std::string many;
  for (int i = 0; i < REPORT_ENTRY_POINTS + 5; ++i) {
    many += "def entry_" + std::to_string(100 + i) + "():\n    pass\n\n";
  }
  write("app/many.py", many);
  write("app/caller.py", "from app.many import entry_124\n\ndef top():\n    entry_124()\n");
  pass();
  const auto made = report();
  ASSERT_EQ(made.entry_points.size(), static_cast<std::size_t>(REPORT_ENTRY_POINTS));
  // The one with a call first, then by name; entry_124 has a caller and is left out.
  EXPECT_EQ(made.entry_points.front().name, "top");
  EXPECT_EQ(made.entry_points.front().fan_out, 1);
  for (int i = 1; i < REPORT_ENTRY_POINTS; ++i) {
    EXPECT_EQ(made.entry_points[static_cast<std::size_t>(i)].name, "entry_" + std::to_string(100 + i - 1));
  }
  const auto listed = section(made.text, "Entry points");
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 4 + REPORT_ENTRY_POINTS + 1) << listed;
  EXPECT_EQ(listed.find("entry_124"), std::string::npos);
  EXPECT_EQ(listed.find("entry_119"), std::string::npos);
}

TEST_F(IndexReportTest, NoEntryPointsSaysNone) {
  write("tests/test_only.py", "def test_one():\n    pass\n");
  write("README.md", "# Demo\n");
  pass();
  const auto made = report();
  EXPECT_TRUE(made.entry_points.empty());
  EXPECT_EQ(section(made.text, "Entry points"), "## Entry points\n\nNone.\n\n");
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
