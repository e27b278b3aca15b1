// The records and figures of one index pass: what a parsed file carries to storing, what
// storing one file or one batch did, the pass statistics with their weighted progress,
// and the adaptive batch size. A leaf module: storing threads return counters in these
// records so that only the event-loop thread ever changes the statistics.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/parsing/parse_result.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/storage/queries/hierarchy_links.h"

namespace vantel_zorvane::indexing {

// One file read and parsed, on its way to storing; holds nothing that needs the database.
struct ParsedFileResult {
  std::filesystem::path file_path;
  std::string relative_path;
  std::string content;  // the text as parsed: the bytes read, decoded as UTF-8 (undecodable ones replaced)
  std::string content_hash;
  double file_mtime = 0.0;
  std::string language;
  std::optional<parsing::ParseResult> parse_result;  // storing skips a record without one
  bool success = true;
  std::optional<std::string> error;
  std::vector<std::string> parse_errors;
  std::optional<models::FileStatus> file_status;  // the status read with the content, when known
};

// What a store that kept edges into a file leaves to confirm once every file of the pass
// is stored: the file's hierarchy edges as they were (none: not known), and every name it
// declared before and after, with its path, for when its bases bind otherwise.
struct KeptHierarchy {
  std::optional<std::vector<storage::HierarchyLink>> before;
  std::set<std::string> every_name;
};

// What the edge phase needs of one file stored with its edges deferred.
struct EdgeCreationInfo {
  long long file_id = 0;
  parsing::PackedReferences references;  // packed while the file waits for the edge phase
  std::map<std::string, long long> inserted_symbols;  // name -> symbol id
  std::string content_hash;                           // held back from the row until edges exist
  double file_mtime = 0.0;
  std::string path;

  // Set when the file was stored over an earlier version of itself: the names whose
  // declarations came, went or changed as binding sees them (every name before and after
  // when the store could not tell), and its path.
  std::optional<std::set<std::string>> changed_names;
  // Set with changed_names when edges into the file were kept: EdgeBinding::confirm_kept
  // reads it before the files the change reaches are looked for.
  std::optional<KeptHierarchy> kept;
  // Set when the file was stored over an earlier version whose imports, re-exports or
  // language differ: the files importing through it may bind otherwise.
  bool rerouted = false;
  // Set when the file was stored over an earlier version with global usings (C#): the
  // files of its project may bind otherwise, whatever the file holds now.
  bool held_global_usings = false;
  // Set when the file was stored over an earlier version: the names of its declarations
  // that are new, or of another kind or export.
  std::optional<std::set<std::string>> gained_names;

  // The names a pending reference may wait under that this file now satisfies: its
  // symbols' names and, when not empty, its path (links to documents wait on paths).
  std::set<std::string> pending_names() const;
  // The names whose bindings elsewhere the store of this file can change: the changed
  // names when known, else the pending names.
  std::set<std::string> change_names() const;
  // The names a reference elsewhere that bound nowhere may bind to now: the gained names
  // when known, else every name the file declares.
  std::set<std::string> new_names() const;
};

// The counters of one file insert, applied to the statistics by the event-loop thread.
struct InsertResult {
  std::optional<EdgeCreationInfo> edge_info;
  long long files_processed = 0;
  long long files_added = 0;
  long long files_updated = 0;
  long long symbols_added = 0;
  long long edges_added = 0;
  std::optional<std::string> error;
  std::optional<std::string> file_path;
  bool indexed = false;
};

// The sum of one batch of isolated inserts, with the failed files kept apart.
struct BatchInsertResult {
  std::vector<EdgeCreationInfo> edge_infos;
  std::set<std::string> inserted_names;
  long long files_processed = 0;
  long long files_added = 0;
  long long files_updated = 0;
  long long files_failed = 0;
  long long symbols_added = 0;
  long long edges_added = 0;
  std::vector<std::pair<std::string, std::string>> failed_files;  // (path, error)

  // Adds one result's counters; counts a failure only when both its error and its file
  // path are present and not empty. The result's `indexed` flag is not carried.
  void merge(const InsertResult& result);
};

// A value of the last-pass mapping: absent, text, integer or real.
using LastIndexValue = std::variant<std::monostate, std::string, long long, double>;
using LastIndexInfo = std::vector<std::pair<std::string, LastIndexValue>>;

// The record of one indexer's work. Written under the single-file jobs' lock: by a pass,
// and by each single-file job on its pool thread.
struct IndexStats {
  long long total_files = 0;
  long long files_processed = 0;
  long long files_added = 0;
  long long files_updated = 0;
  long long files_deleted = 0;
  long long symbols_added = 0;
  long long edges_added = 0;
  long long errors = 0;
  std::optional<std::string> last_updated;
  bool finalizing = false;
  std::string finalize_phase;  // "edges" or "pending_refs" while finalizing
  long long finalize_total = 0;
  long long finalize_processed = 0;
  bool completed = false;
  std::optional<std::string> last_index_type;
  std::optional<std::string> last_index_completed_at;
  std::optional<double> last_index_duration_seconds;
  std::optional<long long> last_index_files_processed;
  std::optional<double> last_index_files_per_second;
  std::optional<long long> last_index_errors;
  double FILE_WEIGHT = 0.8;
  double EDGE_WEIGHT = 0.15;
  double PENDING_WEIGHT = 0.05;

  // 0..100: files 0-80 %, edges 80-95 %, pending references 95-99 %; 100 only once
  // completed and no longer finalizing.
  int progress() const;
  // "idle", "indexing files", "creating edges", "resolving references" or "finalizing".
  std::string phase_description() const;
  // "done/total" of the current finalize phase; absent outside it or with no total.
  std::optional<std::string> phase_progress_detail() const;
  // Clears the current pass; keeps last_updated, the last-pass fields and the weights.
  void reset();
  // Records a completed pass (completion time is the local time now).
  void record_completion(const std::string& index_type, double duration_seconds, long long files_processed,
                         long long errors);
  // The last completed pass under "type", "completed_at", "duration_seconds",
  // "files_processed", "files_per_second", "errors"; absent before any completion.
  std::optional<LastIndexInfo> get_last_index_info() const;
  // Adds the store counters of an InsertResult or a BatchInsertResult; a store that added
  // or updated a file stamps last_updated. Errors are the caller's to count.
  template <class Counts>
  void add_stored(const Counts& counts);
};

// The local wall-clock time as ISO 8601 without a zone, microseconds left out when zero.
std::string local_iso_now();

// Adds the five store counters that InsertResult, BatchInsertResult and IndexStats share.
template <class To, class From>
void add_store_counts(To& to, const From& from) {
  to.files_processed += from.files_processed;
  to.files_added += from.files_added;
  to.files_updated += from.files_updated;
  to.symbols_added += from.symbols_added;
  to.edges_added += from.edges_added;
}

template <class Counts>
void IndexStats::add_stored(const Counts& counts) {
  add_store_counts(*this, counts);
  if (counts.files_added != 0 || counts.files_updated != 0) last_updated = local_iso_now();
}

// Python's round(value, digits): the nearest decimal of the stored double, ties to even.
double round_decimals(double value, int digits);

// The tuning of the adaptive batch size.
struct AdaptiveBatchConfig {
  int min_batch_size = 1;
  int max_batch_size = 100;
  int initial_batch_size = 10;
  double target_throughput_low = 10.0;
  double target_throughput_high = 50.0;
  double increase_factor = 1.5;
  double decrease_factor = 0.7;
  double error_decrease_factor = 0.5;
  int min_samples_for_adjustment = 3;
  int cooldown_batches = 2;

  // Defaults with ZORVANE_BATCH_SIZE_MIN / _MAX / _INITIAL applied (values that are not
  // integers ignored) and, without an initial size, a start chosen by `repo_file_count`.
  // Reads the process environment on every call.
  static AdaptiveBatchConfig from_env(long long repo_file_count = 0);
};

// Samples batch throughput and moves the batch size; used by one thread only, no lock.
class BatchSizeController {
 public:
  explicit BatchSizeController(AdaptiveBatchConfig config);

  AdaptiveBatchConfig config;
  int current_batch_size;

  // Reports a finished batch; a report with no files or no elapsed time is ignored.
  void record_batch(long long files_processed, double elapsed_seconds, bool had_errors = false);

  const std::vector<double>& samples() const { return samples_; }
  int batches_since_adjustment() const { return batches_since_adjustment_; }
  bool last_batch_had_errors() const { return last_batch_had_errors_; }

 private:
  std::vector<double> samples_;
  int batches_since_adjustment_ = 0;
  bool last_batch_had_errors_ = false;
};

}  // namespace vantel_zorvane::indexing
