/*
 * Pins down, with GoogleTest, how results of single files are merged into batch totals, how
 * indexing progress is turned into a percentage and text, and how the batch size adapts to
 * throughput and errors. Most expectations sit in tables whose rows build a fresh object, so a row
 * does not depend on the one before it. The batch settings come from environment variables plus a
 * file count, and the controller built from them starts at the resulting initial size. Throughput
 * is fed in as file counts over one second, which makes the files count equal the rate.
 */
#include "vantel_zorvane/indexing/index_pass_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace vantel_zorvane::indexing {
namespace {

// Leaves error, path and edge data at their defaults, so a test sets just the parts whose effect
// on the merge it checks.
InsertResult counted(long long processed, long long added, long long symbols) {
  InsertResult result;
  result.files_processed = processed;
  result.files_added = added;
  result.symbols_added = symbols;
  return result;
}

// A failure is counted when the result has an error and a non-empty path. The first two results
// carry an error but lack a usable path, so files_failed stays 0 while their processed and symbol
// counts are still added.
TEST(PassRecords, MergeCountsAFailureOnlyWithBothErrorAndPath) {
  BatchInsertResult batch;
  InsertResult no_path = counted(1, 1, 3);
  no_path.error = "boom";
  batch.merge(no_path);
  InsertResult empty_path = counted(1, 0, 0);
  empty_path.error = "boom";
  empty_path.file_path = "";
  batch.merge(empty_path);
  EXPECT_EQ(batch.files_failed, 0);
  EXPECT_EQ(batch.files_processed, 2);
  EXPECT_EQ(batch.symbols_added, 3);

  // A failed file still contributes its counts and edge data: symbols go from 3 to 5, and its
  // symbol name and path both reach inserted_names.
  InsertResult failed = counted(1, 0, 2);
  failed.error = "bad";
  failed.file_path = "a.py";
  failed.edge_info = EdgeCreationInfo{7, {}, {{"f", 1}}, "h", 1.0, "a.py"};
  failed.indexed = true;
  batch.merge(failed);
  EXPECT_EQ(batch.files_failed, 1);
  ASSERT_EQ(batch.failed_files.size(), 1u);
  EXPECT_EQ(batch.failed_files[0], std::make_pair(std::string("a.py"), std::string("bad")));
  EXPECT_EQ(batch.edge_infos.size(), 1u);
  EXPECT_EQ(batch.symbols_added, 5);
  EXPECT_EQ(batch.inserted_names, (std::set<std::string>{"f", "a.py"}));
}

TEST(PassRecords, SharedSymbolNamesAreInsertedOnce) {
  BatchInsertResult batch;
  // Both results define run and stop, and the set keeps one of each. The empty path of the second
  // adds no name, so three entries remain.
  for (const char* path : {"a.py", ""}) {
    InsertResult result;
    result.edge_info = EdgeCreationInfo{1, {}, {{"run", 1}, {"stop", 2}}, "h", 0.0, path};
    batch.merge(result);
  }
  EXPECT_EQ(batch.inserted_names, (std::set<std::string>{"a.py", "run", "stop"}));
}

TEST(PassRecords, PendingNamesAreSymbolNamesAndThePath) {
  // The extra parentheses around the braced object are needed because the preprocessor would
  // otherwise split the macro arguments at the commas inside the braces.
  EXPECT_EQ((EdgeCreationInfo{1, {}, {}, "h", 0.0, "docs/a.md"}.pending_names()),
            (std::set<std::string>{"docs/a.md"}));
  EXPECT_EQ((EdgeCreationInfo{1, {}, {{"x", 1}, {"y", 2}}, "h", 0.0, ""}.pending_names()),
            (std::set<std::string>{"x", "y"}));
}

TEST(PassRecords, DefaultsShareNoContainersAndMergingADefaultChangesNothing) {
  BatchInsertResult first, second;
  first.inserted_names.insert("x");
  first.failed_files.emplace_back("p", "e");
  EXPECT_TRUE(second.inserted_names.empty());
  EXPECT_TRUE(second.failed_files.empty());
  BatchInsertResult fresh;
  fresh.merge(InsertResult{});
  EXPECT_EQ(fresh.files_processed + fresh.files_added + fresh.files_updated + fresh.files_failed +
                fresh.symbols_added + fresh.edges_added,
            0);
  EXPECT_TRUE(fresh.edge_infos.empty());
  EXPECT_TRUE(fresh.inserted_names.empty());
  // The initializer stops before the last members, so success and parse_errors show their default
  // values here.
  ParsedFileResult parsed{"/r/a.py", "a.py", "x", "h", 1.0, "python", std::nullopt};
  EXPECT_TRUE(parsed.success);
  EXPECT_TRUE(parsed.parse_errors.empty());
}

struct ProgressCase {
  std::string label;
  IndexStats stats;
  int progress;
  std::string description;
  // Empty when there is no total to count against, as opposed to a text such as 0/10.
  std::optional<std::string> detail;
};

// Sets the fields directly without running a pass, so it can also build combinations such as
// finalizing and completed at once.
IndexStats pass(long long total, long long done, bool finalizing = false, std::string phase = "",
                long long finalize_total = 0, long long finalize_done = 0, bool completed = false) {
  IndexStats stats;
  stats.total_files = total;
  stats.files_processed = done;
  stats.finalizing = finalizing;
  stats.finalize_phase = std::move(phase);
  stats.finalize_total = finalize_total;
  stats.finalize_processed = finalize_done;
  stats.completed = completed;
  return stats;
}

TEST(IndexStatsProgress, FollowsTheWeightedPhases) {
  // File work fills 0 to 80 but is held at 79 until finalizing starts, even when more files are
  // processed than the total. Edges start at 80: 50 of 200 gives 83. Pending references start at
  // 95: 5 of 10 gives 97, and 10 of 10 is held at 99. Fractions are cut off, so 35 of 100 files
  // gives 27, because the double lands just under 28. A finalizing pass reports its phase even if
  // completed is set, and a total of 0 files gives 0 even when completed.
  const std::vector<ProgressCase> cases = {
      {"idle", pass(0, 0), 0, "idle", std::nullopt},
      {"half the files", pass(200, 100), 40, "indexing files", std::nullopt},
      {"double rounding truncates", pass(100, 35), 27, "indexing files", std::nullopt},
      {"all files but not finalizing", pass(100, 100), 79, "indexing files", std::nullopt},
      {"completed without files", pass(0, 0, false, "", 0, 0, true), 0, "idle", std::nullopt},
      {"completed", pass(10, 10, false, "", 0, 0, true), 100, "indexing files", std::nullopt},
      {"edges", pass(10, 10, true, "edges", 200, 50), 83, "creating edges", "50/200"},
      {"pending half", pass(10, 10, true, "pending_refs", 10, 5), 97, "resolving references", "5/10"},
      {"pending done", pass(10, 10, true, "pending_refs", 10, 10), 99, "resolving references", "10/10"},
      {"empty phase", pass(10, 10, true, "", 0, 0), 80, "finalizing", std::nullopt},
      {"other phase", pass(10, 10, true, "vectors", 4, 2), 80, "finalizing", "2/4"},
      {"edges no total", pass(10, 10, true, "edges", 0, 0), 80, "creating edges", std::nullopt},
      {"pending no total", pass(10, 10, true, "pending_refs", 0, 0), 95, "resolving references", std::nullopt},
      {"finalizing and completed", pass(10, 10, true, "pending_refs", 10, 10, true), 99, "resolving references",
       "10/10"},
      {"more processed than total", pass(10, 20), 79, "indexing files", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stats.progress(), c.progress) << c.label;
    EXPECT_EQ(c.stats.phase_description(), c.description) << c.label;
    EXPECT_EQ(c.stats.phase_progress_detail(), c.detail) << c.label;
  }
}

TEST(IndexStatsCompletion, RecordsTheLastPassWithRounding) {
  IndexStats stats;
  EXPECT_FALSE(stats.get_last_index_info().has_value());
  // Counting files alone does not create a last-pass record; record_completion must run first.
  stats.files_processed = 5;
  EXPECT_FALSE(stats.get_last_index_info().has_value());

  stats.record_completion("full", 7.0, 1000, 2);
  EXPECT_TRUE(stats.completed);
  auto info = stats.get_last_index_info();
  ASSERT_TRUE(info.has_value());
  std::vector<std::string> keys;
  for (auto& [key, value] : *info) keys.push_back(key);
  // The entries are an ordered list, and the checks below read them by position, so a reordering
  // breaks them.
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "completed_at", "duration_seconds", "files_processed",
                                            "files_per_second", "errors"}));
  EXPECT_EQ(std::get<std::string>((*info)[0].second), "full");
  // The fraction of a second is optional in the pattern, so a timestamp without one also passes.
  EXPECT_TRUE(std::regex_match(std::get<std::string>((*info)[1].second),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  EXPECT_EQ(std::get<double>((*info)[2].second), 7.0);
  EXPECT_EQ(std::get<long long>((*info)[3].second), 1000);
  // 1000 files in 7 seconds is 142.857 per second, kept to one decimal.
  EXPECT_EQ(std::get<double>((*info)[4].second), 142.9);
  EXPECT_EQ(std::get<long long>((*info)[5].second), 2);

  stats.last_updated = "2026-01-01T00:00:00";
  stats.total_files = 9;
  stats.errors = 3;
  // Reset clears the counters and the completed flag but keeps the record of the last pass and
  // last_updated, so the earlier result can still be shown while a new pass runs.
  stats.reset();
  EXPECT_EQ(stats.total_files, 0);
  EXPECT_EQ(stats.errors, 0);
  EXPECT_FALSE(stats.completed);
  EXPECT_EQ(stats.get_last_index_info(), info);
  EXPECT_EQ(stats.last_updated, "2026-01-01T00:00:00");
}

struct CompletionCase {
  double duration;
  long long files;
  double recorded_duration;
  // Empty when no rate is recorded, as with zero files or a duration of 0.001 seconds.
  std::optional<double> per_second;
};

TEST(IndexStatsCompletion, RoundsDurationAndThroughputAsTable) {
  // The rate uses the unrounded duration: 1 file in 0.125 seconds gives 8.0, while dividing by the
  // recorded 0.12 would give 8.3. Exact ties go to the even digit, so 0.125 becomes 0.12, and
  // 2.675 becomes 2.67 because its double lies slightly below the decimal.
  const std::vector<CompletionCase> cases = {
      {0.001, 10, 0.0, std::nullopt}, {0.0004, 10, 0.0, std::nullopt}, {5.0, 0, 5.0, std::nullopt},
      {2.675, 10, 2.67, 3.7},         {0.125, 1, 0.12, 8.0},           {3.0, 1, 3.0, 0.3},
  };
  for (const auto& c : cases) {
    IndexStats stats;
    // Starts from a stale rate, so the rows that expect no value prove that recording clears the
    // old one.
    stats.last_index_files_per_second = 1.0;
    stats.record_completion("delta", c.duration, c.files, 0);
    EXPECT_EQ(stats.last_index_duration_seconds, c.recorded_duration) << c.duration;
    EXPECT_EQ(stats.last_index_files_per_second, c.per_second) << c.duration;
  }
  EXPECT_EQ(round_decimals(0.25, 1), 0.2);
  EXPECT_EQ(round_decimals(0.35, 1), 0.3);  // 0.35 is stored below its decimal
  EXPECT_EQ(round_decimals(2.5, 0), 2.0);
}

// Recording completion does not end finalizing. Progress therefore stays at 99 until the caller
// clears the flag, and then reaches 100.
TEST(IndexStatsCompletion, LeavesFinalizingAndCountersAsTheyAre) {
  IndexStats stats = pass(10, 10, true, "pending_refs", 10, 10);
  stats.record_completion("delta", 1.0, 10, 0);
  EXPECT_TRUE(stats.finalizing);
  EXPECT_EQ(stats.progress(), 99);
  EXPECT_EQ(stats.files_processed, 10);
  stats.finalizing = false;
  EXPECT_EQ(stats.progress(), 100);
}

// Sets or clears the three variables for one case and restores them after.
class BatchEnv {
 public:
  // An empty optional removes the variable, while an empty string sets it to an empty value, so
  // the table can test the two apart. The environment belongs to the whole process, so these cases
  // must not run on parallel threads.
  BatchEnv(std::optional<std::string> min, std::optional<std::string> max, std::optional<std::string> initial) {
    set("ZORVANE_BATCH_SIZE_MIN", min);
    set("ZORVANE_BATCH_SIZE_MAX", max);
    set("ZORVANE_BATCH_SIZE_INITIAL", initial);
  }
  ~BatchEnv() {
    for (const char* name : {"ZORVANE_BATCH_SIZE_MIN", "ZORVANE_BATCH_SIZE_MAX", "ZORVANE_BATCH_SIZE_INITIAL"}) {
      unsetenv(name);
    }
  }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
};

struct EnvCase {
  std::optional<std::string> min, max, initial;
  long long files;
  int expected_min, expected_max, expected_initial;
};

TEST(AdaptiveBatchConfig, ReadsTheEnvironmentAndTheRepositorySize) {
  const std::optional<std::string> none;
  // Minimum and maximum default to 1 and 100, and values below 1 become 1. A minimum above the
  // maximum is lowered to it: 50 and 20 give 20 for all three. Without an initial value the file
  // count picks it: 5 below 100 files, 10 from 100, 25 from 1000, 50 from 10000, and 10 for a
  // count of 0. Text that is no number gives 10 even for 5000 files, whereas an empty string acts
  // as unset and gives 25. The initial size is then held within the bounds, so 500 becomes 100.
  const std::vector<EnvCase> cases = {
      {"0", none, none, 0, 1, 100, 10},      {"-5", none, none, 0, 1, 100, 10},
      {"abc", none, none, 0, 1, 100, 10},    {"2.5", none, none, 0, 1, 100, 10},
      {"", none, none, 0, 1, 100, 10},       {" 4 ", none, none, 0, 4, 100, 10},
      {"50", "20", none, 0, 20, 20, 20},     {none, none, "500", 0, 1, 100, 100},
      {none, none, none, 99, 1, 100, 5},     {none, none, none, 100, 1, 100, 10},
      {none, none, none, 999, 1, 100, 10},   {none, none, none, 1000, 1, 100, 25},
      {none, none, none, 9999, 1, 100, 25},  {none, none, none, 10000, 1, 100, 50},
      {none, none, none, 0, 1, 100, 10},     {none, none, "x", 5000, 1, 100, 10},
      {none, none, "", 5000, 1, 100, 25},    {"8", none, none, 50, 8, 100, 8},
      {none, "0", none, 0, 1, 1, 1},         {none, none, "+7", 0, 1, 100, 7},
  };
  for (const auto& c : cases) {
    BatchEnv env(c.min, c.max, c.initial);
    auto config = AdaptiveBatchConfig::from_env(c.files);
    std::string label = c.min.value_or("-") + "/" + c.max.value_or("-") + "/" + c.initial.value_or("-") + "/" +
                        std::to_string(c.files);
    EXPECT_EQ(config.min_batch_size, c.expected_min) << label;
    EXPECT_EQ(config.max_batch_size, c.expected_max) << label;
    EXPECT_EQ(config.initial_batch_size, c.expected_initial) << label;
    EXPECT_EQ(BatchSizeController(config).current_batch_size, c.expected_initial) << label;
  }
}

// Keeps the default bounds; the sequences below show them as 1 and 100.
AdaptiveBatchConfig sized(int initial) {
  AdaptiveBatchConfig config;
  config.initial_batch_size = initial;
  return config;
}

// Three batches at `rate` files per second: one adjustment for throughput.
void three_batches(BatchSizeController& controller, double rate) {
  // The cast drops fractions, so pass whole rates; a rate below 1 would become an empty report,
  // which the controller ignores.
  for (int i = 0; i < 3; ++i) controller.record_batch(static_cast<long long>(rate), 1.0);
}

TEST(BatchSizeController, IgnoresEmptyReports) {
  BatchSizeController controller(sized(10));
  // Reports with no files or a duration that is not positive are dropped whole, including their
  // error flag.
  controller.record_batch(0, 1.0, true);
  controller.record_batch(5, 0.0, true);
  controller.record_batch(5, -1.0, true);
  EXPECT_EQ(controller.current_batch_size, 10);
  EXPECT_TRUE(controller.samples().empty());
  EXPECT_FALSE(controller.last_batch_had_errors());
}

TEST(BatchSizeController, NeedsThreeSamplesForThroughputButShrinksAtOnceOnErrors) {
  BatchSizeController controller(sized(10));
  controller.record_batch(60, 1.0);
  controller.record_batch(70, 1.0);
  EXPECT_EQ(controller.current_batch_size, 10);
  // The third sample above 50 files per second triggers growth by half, from 10 to 15. The samples
  // are then emptied, so the next adjustment needs three new ones.
  controller.record_batch(80, 1.0);
  EXPECT_EQ(controller.current_batch_size, 15);
  EXPECT_TRUE(controller.samples().empty());

  BatchSizeController slow(sized(10));
  slow.record_batch(5, 1.0);
  slow.record_batch(6, 1.0);
  // Three samples below 10 files per second cut the size to 70 percent, from 10 to 7.
  slow.record_batch(7, 1.0);
  EXPECT_EQ(slow.current_batch_size, 7);

  BatchSizeController failing(sized(10));
  // An error halves the size on its first report, without waiting for three samples.
  failing.record_batch(5, 1.0, true);
  EXPECT_EQ(failing.current_batch_size, 5);
  EXPECT_TRUE(failing.last_batch_had_errors());
}

// Records the size after each step. One step is one adjustment: a single failing report, or three
// good ones at the given rate, which goes unused when errors is true.
std::vector<int> sequence(int start, int steps, double rate, bool errors) {
  BatchSizeController controller(sized(start));
  std::vector<int> sizes;
  for (int i = 0; i < steps; ++i) {
    if (errors) {
      controller.record_batch(1, 1.0, true);
    } else {
      three_batches(controller, rate);
    }
    sizes.push_back(controller.current_batch_size);
  }
  return sizes;
}

TEST(BatchSizeController, SizeSequencesAsTable) {
  // Each result is cut to a whole number before the next step: 15 grows to 22.5 and is kept as 22,
  // and 73 grows to 109.5 and is held at 100. Halving 1 gives 0, which is raised to 1. A size of 1
  // cannot grow, since 1.5 is cut back to 1.
  EXPECT_EQ(sequence(10, 7, 100, false), (std::vector<int>{15, 22, 33, 49, 73, 100, 100}));
  EXPECT_EQ(sequence(100, 10, 5, false), (std::vector<int>{70, 49, 34, 23, 16, 11, 7, 4, 2, 1}));
  EXPECT_EQ(sequence(100, 7, 0, true), (std::vector<int>{50, 25, 12, 6, 3, 1, 1}));
  EXPECT_EQ(sequence(1, 3, 100, false), (std::vector<int>{1, 1, 1}));
}

TEST(BatchSizeController, ThroughputAtATargetChangesNothing) {
  // Both limits are exclusive: exactly 50 does not grow the size and exactly 10 does not shrink
  // it.
  EXPECT_EQ(sequence(10, 1, 50, false), (std::vector<int>{10}));
  EXPECT_EQ(sequence(10, 1, 10, false), (std::vector<int>{10}));
}

TEST(BatchSizeController, SteadyThroughputKeepsTheLastTenOfTwentyOneSamples) {
  BatchSizeController controller(sized(10));
  // Rates of 20 to 22 lie between the limits, so no adjustment empties the samples and they pile
  // up to 20. The next one exceeds that limit and trims the list to the newest ten, with 30 last.
  for (int i = 1; i <= 20; ++i) controller.record_batch(20 + i % 3, 1.0);
  EXPECT_EQ(controller.samples().size(), 20u);
  controller.record_batch(30, 1.0);
  ASSERT_EQ(controller.samples().size(), 10u);
  EXPECT_EQ(controller.samples().back(), 30.0);
  EXPECT_EQ(controller.current_batch_size, 10);
}

}  // namespace
}  // namespace vantel_zorvane::indexing
