// The indexer's edge binding: the stored files' references bound into edges by the binder
// of a pass, what cannot bind yet kept as pending references, and the pending references
// bound again when a stored file satisfies them. It stores what each file imports,
// re-exports and links (its ImportBindings) beside the file's row, for the binder of this
// and every later pass to read by path.
//
// Runs on the thread that stores the files; the outcome counts are locked, so single-file
// jobs and passes may bind from different threads. The edge phase of a pass binds its
// files on a bounded pool of threads, each reading through a snapshot of the index taken
// once the hierarchy edges are stored, while the calling thread writes each file's edges
// in the files' order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/parsing/parse_result.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::indexing {

// Outcome word -> references that ended so, per language.
using OutcomeCounts = std::map<std::string, std::map<std::string, long long>>;

class EdgeBinding {
 public:
  EdgeBinding(storage::Repository& repository, std::filesystem::path repo_root);
  ~EdgeBinding();
  EdgeBinding(const EdgeBinding&) = delete;
  EdgeBinding& operator=(const EdgeBinding&) = delete;

  // Stores what the stored file's imports, re-exports and links bind, and a C# file's
  // global usings read from `text`, its content (in the file's transaction; the record
  // goes with the file's row).
  void note(const std::string& relative_path, const parsing::ParseResult& result, std::string_view text);

  // Binds one stored file's references (its hierarchy first) and stores the edges and
  // pending rows; gives the edges made. Inside the file's transaction.
  long long _create_edges_from_references(const std::vector<parsing::ReferenceInfo>& references,
                                          std::int64_t file_id);
  // Binds the pending references that wait under any of `names`; stores their edges,
  // drops their rows, marks for a new parse the files whose imports must be read again.
  long long _process_pending_references(const std::set<std::string>& names);
  // The same for the pending references of the files `file_ids` whose name or path some
  // indexed file declares: the step a pass ends with over the files it bound.
  long long _process_pending_of_files(const std::vector<std::int64_t>& file_ids);

  // For a file stored with deferred edges whose store kept edges into it (`info.kept`):
  // whether its classes bind to the bases they had. When they may not, the kept edges are
  // made pending references again and every name before and after counts as changed, as
  // if none had been kept; gives false then. Before the files the change reaches are
  // looked for, and before the edge phase; clears `info.kept`.
  bool confirm_kept(EdgeCreationInfo& info);

  // The edge phase of a pass over the files stored with deferred edges, in their order:
  // every file's hierarchy edges first, then each file's references. `progress` is told
  // (done, total). `committed`: the calling thread holds no transaction, so everything
  // stored is committed and the references may bind on the pool. Gives the edges made.
  using Progress = std::function<void(long long done, long long total)>;
  long long bind_deferred(const std::vector<EdgeCreationInfo>& infos, const Progress& progress = {},
                          bool committed = false);

  // The threads that bind the references of an edge phase: 0 (the default) as many as the
  // machine has cores less one, at most MAX_BINDING_THREADS; 1 binds on the calling
  // thread alone. Either way the edges and pending rows are the same. Before a pass.
  static constexpr std::size_t MAX_BINDING_THREADS = 8;
  void set_binding_threads(std::size_t threads) { binding_threads_ = threads; }

  // While one lives, the steps above and the edge phase bind through one session made at
  // the first of them (one reading of the file rows and one module resolver per job or
  // pass). One at a time; on the thread of the job or pass.
  class SharedSession {
   public:
    explicit SharedSession(EdgeBinding& binding) : binding_(binding) { binding_.sharing_ = true; }
    ~SharedSession();
    SharedSession(const SharedSession&) = delete;
    SharedSession& operator=(const SharedSession&) = delete;

   private:
    EdgeBinding& binding_;
  };

  // Every file row, as the session of the job or pass read them (a fresh reading outside
  // one), by path.
  std::vector<models::File> indexed_files();

  // The outcomes counted since construction or the last reset.
  OutcomeCounts outcome_counts() const;
  void reset_outcome_counts();

 private:
  struct Session;
  std::unique_ptr<Session> session();
  // The stored record of the file at `path`, or none.
  std::optional<binding::ImportBindings> stored_bindings(const std::string& path);
  // The shared session while one is asked for (made on first use), else a fresh one in
  // `fresh`.
  Session& job_session(std::unique_ptr<Session>& fresh);
  long long store_bound(Session& session, const models::File& file,
                        const std::vector<parsing::ReferenceInfo>& references);
  long long bind_pending_rows(Session& session, const std::set<std::string>& names);
  long long bind_rows(Session& session, const std::vector<storage::PendingReference>& pending);
  // Stores one file's binding and adds its outcome counts; gives the edges made.
  long long store_outcome(const models::File& file, const binding::BoundReferences& bound);
  // The threads the edge phase of `files` files binds on.
  std::size_t binding_threads(std::size_t files) const;

  storage::Repository& repository_;
  std::filesystem::path repo_root_;
  mutable std::mutex mutex_;  // guards the member below
  OutcomeCounts outcomes_;
  bool sharing_ = false;
  std::unique_ptr<Session> shared_;
  std::size_t binding_threads_ = 0;
};

}  // namespace vantel_zorvane::indexing
