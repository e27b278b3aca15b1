// The indexer of one repository: the host of the pipeline's parts (scope, symbol store,
// edge binding, batch inserts, single-file jobs) and its index passes.
//
// A pass takes one look at the repository (git's listing within the scope), works out
// what to parse (every file for a new index or a full pass; what changed since the last
// pass otherwise), reads and parses the files on a bounded set of threads, stores them in
// path order on the calling thread in batches sized by the adaptive controller, each file
// in its own transaction, then makes the edges of the stored files and stamps them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/indexing/batch_inserts.h"
#include "vantel_zorvane/indexing/component_upkeep.h"
#include "vantel_zorvane/indexing/file_jobs.h"
#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/indexing/indexer_edges.h"
#include "vantel_zorvane/indexing/indexer_errors.h"
#include "vantel_zorvane/indexing/indexer_host.h"
#include "vantel_zorvane/indexing/kept_vectors.h"
#include "vantel_zorvane/indexing/symbol_store.h"
#include "vantel_zorvane/indexing/test_flags.h"
#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::indexing {

// The index file of a repository: `<root>/memory/codebase-index/index.db`.
std::filesystem::path index_db_path(const std::filesystem::path& repo_root);

// Files stored again or removed from which a pass changes much of the index.
inline constexpr std::size_t LARGE_CHANGE_FILES = 100;

struct PassOptions {
  bool full = false;         // parse every file, not only what changed
  int parse_threads = 0;     // 0: one per processor (per parse worker through workers), at most 16
  // Called on the storing thread after each batch and each finalize step.
  std::function<void(const IndexStats&)> progress;
  // A pass that stores many files into an empty text index builds that index on a thread
  // of its own (storage/search/code_text_staging.h); false writes it on the storing thread.
  bool stage_text = true;
  // Called once on the storing thread just before a pass over a stored index that changes
  // much of it (every file stored anew, a full pass, or LARGE_CHANGE_FILES files stored or
  // removed) makes its first change: the caller may keep the index as it stands there for
  // its readers until the pass returns.
  std::function<void()> before_large_change;
};

// What one pass did.
struct PassSummary {
  std::string index_type;      // "full" or "delta"
  long long files_found = 0;   // files in scope
  long long files_parsed = 0;  // files read and handed to the parse engine
  long long files_unchanged = 0;
  long long files_added = 0;
  long long files_updated = 0;
  long long files_deleted = 0;
  long long files_failed = 0;
  long long files_skipped = 0;  // left out by the limits
  long long files_rebound = 0;  // unchanged files whose references were bound again after the change
  long long symbols_added = 0;
  long long references_added = 0;  // references kept by the edge phase (edges and pending rows)
  long long edges_added = 0;
  long long errors = 0;
  double seconds = 0.0;
  double parse_seconds = 0.0;  // summed over the parse threads
  double store_seconds = 0.0;
  double bind_seconds = 0.0;
  double text_seconds = 0.0;         // the staged text index's own thread, beside the others
  double text_finish_seconds = 0.0;  // waiting for it after binding, and its copy into the index
  double components_seconds = 0.0;   // detecting the units and updating the components
  bool components_replaced = false;  // the units changed: components replaced, files assigned again
  // The languages whose files were parsed again because another extractor version made them.
  std::vector<std::string> languages_extracted_again;

  bool operator==(const PassSummary&) const = default;
};

class Indexer final : public IndexerHost {
 public:
  // `engine` parses the files; `pool` runs the single-file jobs (an own pool of four
  // threads when none is given). The repository must outlive the indexer.
  Indexer(std::filesystem::path repo_root, storage::Repository& repository,
          std::shared_ptr<const parsing::ParseEngine> engine, std::optional<config::Config> config = std::nullopt,
          runtime::Offloader* pool = nullptr);
  ~Indexer();
  Indexer(const Indexer&) = delete;
  Indexer& operator=(const Indexer&) = delete;

  // One index pass; blocking, on a thread that is not the event loop's. Holds the file
  // lock throughout: single-file jobs wait for the pass and run after it.
  PassSummary run_pass(const PassOptions& options = {});

  // Detects the units and updates the components now, under the file lock; none when the
  // update failed (logged; the components stay as they were).
  std::optional<ComponentUpdate> keep_components();

  // The parts, for the repository worker and for tests.
  FileJobs& jobs() { return jobs_; }
  BatchInserts& inserts() { return inserts_; }
  const std::filesystem::path& repo_root() const { return repo_root_; }

  // ---- the host ----
  storage::Repository& repository() override { return repository_; }
  ErrorLogger& error_logger() override { return error_logger_; }
  const parsing::ParseEngine& engine() override { return *engine_; }
  scope::FileScope& file_scope() override { return scope_; }
  IndexStats& stats() override { return stats_; }
  SymbolStore& symbol_store() override { return symbol_store_; }
  EdgeBinding& edge_binding() override { return edge_binding_; }
  KeptVectors& kept_vectors() override { return kept_vectors_; }
  std::optional<std::int64_t> _component_for(const std::string& relative_path) override;
  void _note_bindings(const std::string& relative_path, const parsing::ParseResult& result,
                      std::string_view text) override;
  void _refresh_component_roots() override;
  long long _bind_after_job(const binding::IndexChange& change, std::int64_t stored_id) override;
  long long _bind_stored(std::vector<EdgeCreationInfo>& stored) override;
  void _units_touched() override { units_touched_ = true; }
  void _keep_components_if_touched() override;
  const storage::TestFileRule& test_rule() override { return test_rule_; }
  void _test_configs_touched() override { test_configs_touched_ = true; }

  bool is_supported(const std::filesystem::path& path) const { return scope_.is_supported(path); }
  std::optional<std::string> get_language(const std::filesystem::path& path) const { return scope_.get_language(path); }
  std::map<std::string, std::string> skipped_files() const { return scope_.skipped_files(); }

 private:
  // Parses again, on `threads` threads, the files the change can bind otherwise, drops
  // their edges out and pending rows, and appends what binding them needs to `infos`;
  // gives the parse time summed over the threads.
  double _reread_dependents(const binding::IndexChange& change, int threads, std::vector<EdgeCreationInfo>& infos);
  // In one transaction: keeps the vectors aside, drops every symbol, edge, pending row and
  // the text of every file, and marks every file row to be stored again.
  void _forget_derived_rows();
  // With the file lock held: one update of the components; none when it failed.
  std::optional<ComponentUpdate> _keep_components_locked();
  // At the start of a pass: reads the rule of test files again when this indexer has not
  // read it yet, a configuration file that may declare test paths changed, or a job
  // touched one, and flags the stored files again when it differs from the stored one.
  // Gives the found paths whose flag changed; logs and keeps the flags on a failure.
  std::vector<std::string> _keep_test_flags(const scope::Discovery& look, const scope::Scan& scan);
  // A sampled ANALYZE when the index holds symbols but no planner statistics yet.
  void _analyze_if_unmeasured();

  std::filesystem::path repo_root_;
  storage::Repository& repository_;
  std::shared_ptr<const parsing::ParseEngine> engine_;
  scope::FileScope scope_;
  ErrorLogger error_logger_;
  IndexStats stats_;
  SymbolStore symbol_store_;
  EdgeBinding edge_binding_;
  KeptVectors kept_vectors_;
  BatchInserts inserts_;
  std::unique_ptr<runtime::Offloader> own_pool_;
  FileJobs jobs_;

  // The manifest problems already reported, across the updates of this indexer; used under
  // the file lock.
  structure::ProblemSet noted_;
  std::atomic<bool> units_touched_{false};
  // The rule of test files; changed only under the file lock.
  storage::TestFileRule test_rule_;
  bool test_rule_read_ = false;
  std::atomic<bool> test_configs_touched_{false};
  std::mutex components_mutex_;  // guards the two members below
  std::string components_generation_;
  std::vector<std::pair<std::string, std::int64_t>> component_roots_;  // (directory prefix, id), longest first
};

}  // namespace vantel_zorvane::indexing
