// The passes after an index change beside the embedding pass, over a real index: the report
// refreshed unforced (its pace, a refresh it held back, an unchanged text), the edge
// resolution without a decision client, the wiki's change count; and the tool-health
// history saved to its file.
#include "vantel_zorvane/worker/upkeep_passes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/worker/edge_resolver.h"
#include "vantel_zorvane/worker/index_graph.h"
#include "vantel_zorvane/worker/mcp_methods.h"
#include "vantel_zorvane/worker/tool_health.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::worker {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UpkeepPasses, TheReportIsRefreshedAtItsPaceAndOnlyWhenItChanged) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  write_file(root / "app.py", "def main():\n    return 1\n");
  fs::create_directories(indexing::index_db_path(root).parent_path());
  storage::Repository repository(indexing::index_db_path(root));
  indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
  indexer.run_pass();

  ReportPace pace;
  const PassOutcome first = refresh_report_pass(repository, root, pace, 1000.0);
  EXPECT_EQ(first.message, "Report: refreshed");
  EXPECT_FALSE(first.idle);
  EXPECT_EQ(first.counts.at(0), (std::pair<std::string, std::int64_t>{"files", 1}));
  const std::string written = read_text(report_path(root));
  EXPECT_NE(written.find("1 files, "), std::string::npos) << written;

  write_file(root / "more.py", "def more():\n    return 2\n");
  indexer.run_pass();
  const PassOutcome soon = refresh_report_pass(repository, root, pace, 1000.0 + REPORT_REFRESH_INTERVAL_S - 1);
  EXPECT_TRUE(soon.idle);
  EXPECT_EQ(read_text(report_path(root)), written) << "held back by its pace";
  const PassOutcome later = refresh_report_pass(repository, root, pace, 1000.0 + REPORT_REFRESH_INTERVAL_S);
  EXPECT_EQ(later.message, "Report: refreshed");
  EXPECT_NE(read_text(report_path(root)).find("2 files, "), std::string::npos);
  const PassOutcome same = refresh_report_pass(repository, root, pace, 1000.0 + 3 * REPORT_REFRESH_INTERVAL_S);
  EXPECT_EQ(same.message, "Report: unchanged");
  EXPECT_TRUE(same.idle);

  EdgeWatermark watermark;
  const PassOutcome resolve = resolve_edges_pass(repository, root, nullptr, watermark, [] { return false; });
  EXPECT_EQ(resolve.message, "Edge resolver: off");
  EXPECT_TRUE(resolve.idle);
}

// The worker's stop, looked at between the report pass's steps and every STOP_CHECK_ROWS
// rows of the graph's loops: a stop at any look ends the pass cut short with nothing
// written and the refresh due at once; a pass without a stop then writes what a pass from
// scratch writes.
TEST(UpkeepPasses, AStopAtAnyLookEndsTheReportPassWithNothingWrittenAndTheRefreshDue) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  // More files than one stretch of the graph's loop: the loop looks again on its way.
  const std::size_t files = STOP_CHECK_ROWS + 20;
  for (std::size_t i = 0; i < files; ++i) {
    write_file(root / "src" / ("m" + std::to_string(i) + ".py"), "def f" + std::to_string(i) + "():\n    return 1\n");
  }
  fs::create_directories(indexing::index_db_path(root).parent_path());
  storage::Repository repository(indexing::index_db_path(root));
  indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
  indexer.run_pass();

  int looks = 0;
  ReportPace counted;
  const PassOutcome whole = refresh_report_pass(repository, root, counted, 1000.0, {}, [&looks] {
    ++looks;
    return false;
  });
  ASSERT_EQ(whole.message, "Report: refreshed");
  const std::string report = read_text(report_path(root));
  const std::string graph = read_text(graph_path(root));
  // Four looks between the steps and two in the files' loop, at its first row and one
  // stretch on (the files have no edges between them, so that loop has no rows).
  EXPECT_EQ(looks, 6);

  for (int stop_at = 1; stop_at <= looks; ++stop_at) {
    fs::remove(report_path(root));
    fs::remove(graph_path(root));
    ReportPace pace;
    int seen = 0;
    const PassOutcome cut = refresh_report_pass(repository, root, pace, 1000.0, {}, [&seen, stop_at] {
      return ++seen >= stop_at;
    });
    EXPECT_TRUE(cut.cut_short) << stop_at;
    EXPECT_EQ(cut.message, "Report: cut short by the stop, nothing written") << stop_at;
    EXPECT_EQ(seen, stop_at) << "ended at the look that saw the stop";
    EXPECT_FALSE(fs::exists(report_path(root))) << stop_at;
    EXPECT_FALSE(fs::exists(graph_path(root))) << stop_at;
    // Due at once, not a pace's interval later.
    const PassOutcome again = refresh_report_pass(repository, root, pace, 1001.0);
    EXPECT_EQ(again.message, "Report: refreshed") << stop_at;
    EXPECT_EQ(read_text(report_path(root)), report) << stop_at;
    EXPECT_EQ(read_text(graph_path(root)), graph) << stop_at;
  }

  // A statement the stop's halt ends is the stop too; without a stop it stays a failure.
  repository.db().halt_statements();
  ReportPace unstopped;
  EXPECT_THROW(refresh_report_pass(repository, root, unstopped, 1000.0), storage::DatabaseError);
  ReportPace halted;
  int halt_looks = 0;
  // Not yet at the first look: the stop comes while the report's statements run.
  const PassOutcome interrupted =
      refresh_report_pass(repository, root, halted, 1000.0, {}, [&halt_looks] { return halt_looks++ > 0; });
  repository.db().resume_statements();
  EXPECT_TRUE(interrupted.cut_short);
  EXPECT_EQ(halt_looks, 2) << "the look after the interrupted statement";
  EXPECT_EQ(refresh_report_pass(repository, root, halted, 1001.0).message, "Report: unchanged");
}

// A refresh held back by the pace is due once its interval has passed since the last one,
// and no longer waits once a refresh is done.
TEST(UpkeepPasses, ARefreshHeldBackByThePaceIsDueOnceTheIntervalHasPassed) {
  ReportPace pace;
  EXPECT_EQ(pace.held_back_due_s(), std::nullopt);
  EXPECT_TRUE(pace.take(1000.0));
  EXPECT_EQ(pace.held_back_due_s(), std::nullopt) << "nothing held back";
  EXPECT_FALSE(pace.take(1000.0 + 10));
  EXPECT_FALSE(pace.take(1000.0 + 50));
  EXPECT_EQ(pace.held_back_due_s(), 1000.0 + REPORT_REFRESH_INTERVAL_S);
  EXPECT_TRUE(pace.take(1000.0 + REPORT_REFRESH_INTERVAL_S));
  EXPECT_EQ(pace.held_back_due_s(), std::nullopt);
  // A shorter interval moves the time a held-back refresh is due.
  pace.set_interval(2.0);
  EXPECT_FALSE(pace.take(1000.0 + REPORT_REFRESH_INTERVAL_S + 1));
  EXPECT_EQ(pace.held_back_due_s(), 1000.0 + REPORT_REFRESH_INTERVAL_S + 2);
}

TEST(UpkeepPasses, AWikiChangeIsCountedAndStartsARebuildOnceDue) {
  const PassOutcome counted = wiki_change_outcome(Change{std::nullopt, 3}, 5, false);
  EXPECT_EQ(counted.message, "Wiki: change counted toward a rebuild");
  EXPECT_TRUE(counted.idle);
  EXPECT_EQ(counted.counts, (std::vector<std::pair<std::string, std::int64_t>>{{"files", 3}, {"since_last_build", 5}}));
  const PassOutcome started = wiki_change_outcome(Change{std::vector<std::string>{"a.py"}, 1}, 20, true);
  EXPECT_EQ(started.message, "Wiki rebuild started");
  EXPECT_FALSE(started.idle);

  struct Case {
    std::int64_t since;
    std::int64_t threshold;
    bool built;
    bool due;
  };
  for (const Case& c : {Case{19, 20, true, false}, Case{20, 20, true, true}, Case{25, 20, true, true},
                        Case{25, 20, false, false}, Case{1000, 0, true, false}}) {
    EXPECT_EQ(wiki_rebuild_due(c.since, c.threshold, c.built), c.due) << c.since << " of " << c.threshold;
  }
}

TEST(UpkeepPasses, TheToolHealthHistoryIsSavedUntilNewCallsArrive) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / "index" / "tool_health.json";
  ToolHealth history;
  EXPECT_FALSE(history.has_unsaved_changes());
  history.record("search", true);
  history.record("search", false);
  EXPECT_TRUE(history.has_unsaved_changes());
  history.flush(path);
  EXPECT_FALSE(history.has_unsaved_changes());
  const auto saved = nlohmann::ordered_json::parse(read_text(path));
  EXPECT_EQ(saved, history.get_health_summary());
  history.record("status", true);
  EXPECT_TRUE(history.has_unsaved_changes());
  // A save that fails leaves the history unsaved.
  fs::create_directories(dir.path() / "blocked");
  EXPECT_THROW(history.flush(dir.path() / "blocked"), std::exception);
  EXPECT_TRUE(history.has_unsaved_changes());
}

}  // namespace
}  // namespace vantel_zorvane::worker
