/*
 * Makes the index report and the file graph as text and puts each under the repository root, and
 * decides when counted changes lead to a wiki rebuild. An unforced refresh first takes its turn
 * from the pace, makes both texts while it looks at the stop, compares them with the files on disk
 * and then writes what differs, through the gate when there is one. Both texts exist before the
 * first write, so a failure while making them leaves the files as they were. The pace guards its
 * own state with a mutex, and a refresh cut short gives its turn back to it.
 */
#include "vantel_zorvane/worker/upkeep_passes.h"

#include <sqlite3.h>

#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/worker/index_graph.h"
#include "vantel_zorvane/worker/mcp_methods.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// The index directory's files are read and written without following a symbolic link
// below the root: a committed link never takes them elsewhere.
std::optional<std::string> current_text(const fs::path& root, const fs::path& path) {
  const std::optional<std::string> relative = utils::relative_below(root, path);
  // Without a usable relative path there is no text, which compares unequal to any new text, so
  // the caller goes on to write.
  if (!relative || relative->empty()) return std::nullopt;
  // The reason of a failed read is dropped: a file that is missing or cannot be read counts as
  // changed.
  utils::FileReadError failure;
  return utils::read_regular_file_below(root, *relative, failure);
}

void write_side_file(const fs::path& root, const fs::path& path, std::string_view text) {
  utils::WriteBelowOptions options;
  // Owner only, for the directory as for the file.
  options.directory_mode = 0700;
  options.mode = 0600;
  utils::write_file_below(root, path, text, options);
}

}  // namespace

PassOutcome idle_outcome(std::string message, std::vector<std::pair<std::string, std::int64_t>> counts) {
  PassOutcome outcome;
  outcome.message = std::move(message);
  outcome.counts = std::move(counts);
  outcome.idle = true;
  return outcome;
}

// The forced way: it asks no pace and does not compare with the files on disk, so both are written
// at each call.
indexing::IndexReport write_index_report(storage::Repository& repository, const fs::path& repo_root) {
  indexing::IndexReport report = indexing::index_report(repository, repo_root);
  const std::string graph = graph_text(index_graph(repository, repository_cluster_limits(repo_root)));
  write_side_file(repo_root, report_path(repo_root), report.text);
  write_side_file(repo_root, graph_path(repo_root), graph);
  return report;
}

void ReportPace::set_interval(double interval_s) {
  std::lock_guard lock(mutex_);
  interval_s_ = interval_s;
}

// The first call succeeds, as there is no last time yet. With an interval of 60 and a refresh
// taken at 100, a call at 130 is held back and due at 160; a call at 160 succeeds, since 60 is not
// below 60.
bool ReportPace::take(double now_s) {
  std::lock_guard lock(mutex_);
  if (last_s_ && now_s - *last_s_ < interval_s_) {
    held_back_ = true;
    return false;
  }
  last_s_ = now_s;
  held_back_ = false;
  return true;
}

void ReportPace::forget_last() {
  std::lock_guard lock(mutex_);
  last_s_.reset();
  held_back_ = false;
}

// Worked out at each call, so a changed interval also moves a refresh that already waits.
std::optional<double> ReportPace::held_back_due_s() {
  std::lock_guard lock(mutex_);
  if (!held_back_ || !last_s_) return std::nullopt;
  return *last_s_ + interval_s_;
}

PassOutcome refresh_report_pass(storage::Repository& repository, const fs::path& repo_root, ReportPace& pace,
                                double now_s, const GatedWrite& gated_write, const StopRequested& stop) {
  // The turn is taken before the work, so a run that finds both texts unchanged uses up the
  // interval too.
  if (!pace.take(now_s)) return idle_outcome("Report: refreshed less than a minute ago");
  indexing::IndexReport report;
  std::string graph;
  try {
    check_stop(stop);
    report = indexing::index_report(repository, repo_root);
    check_stop(stop);
    graph = graph_text(index_graph(repository, repository_cluster_limits(repo_root), stop));
    check_stop(stop);
  } catch (const std::exception& error) {
    // The stop's own end, or a statement the stop's halt ended.
    const auto* failed = dynamic_cast<const storage::DatabaseError*>(&error);
    // An interrupted statement counts as the stop's doing only while the stop is really asked for;
    // otherwise it is an error like others and is thrown on.
    const bool halted = failed && failed->code() == SQLITE_INTERRUPT && stop && stop();
    if (!dynamic_cast<const PassCutShort*>(&error) && !halted) throw;
    // Without this the turn taken above would hold back the next refresh although nothing was
    // written.
    pace.forget_last();
    PassOutcome outcome;
    outcome.message = "Report: cut short by the stop, nothing written";
    outcome.cut_short = true;
    return outcome;
  }
  const fs::path path = report_path(repo_root);
  const fs::path graph_file = graph_path(repo_root);
  const bool report_same = current_text(repo_root, path) == report.text;
  const bool graph_same = current_text(repo_root, graph_file) == graph;
  if (report_same && graph_same) return idle_outcome("Report: unchanged");
  // Borrows this function's locals, so a gate has to run it before it returns and must not keep
  // it.
  const auto write = [&] {
    if (!report_same) write_side_file(repo_root, path, report.text);
    if (!graph_same) write_side_file(repo_root, graph_file, graph);
  };
  if (!gated_write) {
    write();
  } else if (!gated_write(write)) {
    return idle_outcome("Report: the index directory is changing");
  }
  PassOutcome outcome;
  outcome.message = "Report: refreshed";
  outcome.counts = {{"files", report.files}, {"symbols", report.symbols}, {"edges", report.edges}};
  return outcome;
}

PassOutcome wiki_change_outcome(const Change& change, std::int64_t since_last_build, bool started) {
  PassOutcome outcome = idle_outcome("Wiki: change counted toward a rebuild",
                                     {{"files", change.files}, {"since_last_build", since_last_build}});
  if (started) {
    outcome.message = "Wiki rebuild started";
    outcome.idle = false;
  }
  return outcome;
}

// The threshold itself is enough: at 20, a count of 19 is not due and 20 is. A threshold of 0 or
// less turns the rebuild off.
bool wiki_rebuild_due(std::int64_t since_last_build, std::int64_t threshold, bool built) {
  return built && threshold > 0 && since_last_build >= threshold;
}

}  // namespace vantel_zorvane::worker
