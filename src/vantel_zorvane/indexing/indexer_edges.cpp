#include "vantel_zorvane/indexing/indexer_edges.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>
#include <thread>

#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/storage/database/read_snapshot.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/paths.h"

namespace vantel_zorvane::indexing {

namespace {

// Names bound in one pending lookup.
constexpr std::size_t PENDING_NAME_SLICE = 500;
// Files bound in one transaction of the edge phase, and the time one may take.
constexpr std::size_t FILES_PER_TRANSACTION = 200;
constexpr std::chrono::milliseconds TRANSACTION_TIME{250};
// An edge phase of fewer files binds on the calling thread.
constexpr std::size_t MIN_FILES_TO_SHARE = 8;
// Files each binding thread may run ahead of the writer.
constexpr std::size_t FILES_AHEAD_PER_THREAD = 16;
// An edge phase of this many files reads every declared name first.
constexpr std::size_t FILES_TO_READ_NAMES = 256;

// True when `edges` hold a hierarchy edge that `stored` lacks (by source, target and kind,
// the key the edges table keeps unique).
bool adds_hierarchy_edge(const std::vector<models::Edge>& edges, const std::vector<models::Edge>& stored) {
  for (const auto& edge : edges) {
    if (!binding::in_set(models::HIERARCHY_KINDS, edge.kind())) continue;
    const bool known = std::any_of(stored.begin(), stored.end(), [&](const models::Edge& other) {
      return other.source_id() == edge.source_id() && other.target_id() == edge.target_id() &&
             other.kind() == edge.kind();
    });
    if (!known) return true;
  }
  return false;
}

// The files of an edge phase bound on a pool of threads, each through its own snapshot,
// at most `ahead` files past the last one taken; the caller takes the bindings in order.
// The pool ends (its threads stopped and joined) with the object.
class BindingPool {
 public:
  using Bind = std::function<binding::ReferenceBinder::FileBound(std::size_t index)>;

  BindingPool(std::vector<std::unique_ptr<storage::ReadSnapshot>>& snapshots, std::size_t files,
              std::size_t ahead, Bind bind)
      : slots_(files), ahead_(ahead), bind_(std::move(bind)) {
    try {
      for (auto& snapshot : snapshots) threads_.emplace_back([this, &snapshot] { work(*snapshot); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~BindingPool() { stop(); }
  BindingPool(const BindingPool&) = delete;
  BindingPool& operator=(const BindingPool&) = delete;

  // The binding of file `index`, past every one taken before (files in between are
  // passed over): waits for it and throws what binding it threw.
  binding::ReferenceBinder::FileBound take(std::size_t index) {
    std::unique_lock lock(mutex_);
    // The threads may start up to `ahead` files past the one waited for.
    taken_ = std::max(taken_, index);
    room_.notify_all();
    done_.wait(lock, [&] { return slots_[index].done; });
    auto slot = std::move(slots_[index]);
    slots_[index] = Slot{};
    taken_ = index + 1;
    lock.unlock();
    room_.notify_all();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(*slot.bound);
  }

  // Ends the binding of files not started yet and waits for the threads.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  struct Slot {
    std::optional<binding::ReferenceBinder::FileBound> bound;
    std::exception_ptr error;
    bool done = false;
  };

  void work(storage::ReadSnapshot& snapshot) {
    storage::ReadSnapshot::Use reads(snapshot);
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || next_ >= slots_.size() || next_ < taken_ + ahead_; });
        if (stopping_ || next_ >= slots_.size()) return;
        index = next_++;
      }
      Slot slot;
      try {
        slot.bound = bind_(index);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done = true;
      {
        std::lock_guard lock(mutex_);
        slots_[index] = std::move(slot);
      }
      done_.notify_all();
    }
  }

  std::mutex mutex_;  // guards the members below up to threads_
  std::condition_variable done_;
  std::condition_variable room_;
  std::vector<Slot> slots_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  const std::size_t ahead_;
  const Bind bind_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::optional<binding::ImportBindings> EdgeBinding::stored_bindings(const std::string& path) {
  const auto row = repository_.db().fetchone(
      "SELECT b.bindings FROM import_bindings b JOIN files f ON f.id = b.file_id WHERE f.path = ?", {path});
  if (!row) return std::nullopt;
  try {
    return binding::import_bindings_from_text(row->at(0).as_text());
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // bound as a file without a record; its next parse writes a new one
  }
}

// One binder over the index as it is now, with the records it has read (none: the file has
// no record).
struct EdgeBinding::Session {
  std::unordered_map<std::string, std::optional<binding::ImportBindings>> held;  // by path: each read once
  std::unique_ptr<binding::ModuleResolver> resolver;
  std::unique_ptr<binding::ReferenceBinder> binder;
  std::unordered_map<std::int64_t, models::File> files;
};

EdgeBinding::EdgeBinding(storage::Repository& repository, std::filesystem::path repo_root)
    : repository_(repository), repo_root_(std::move(repo_root)) {}

EdgeBinding::~EdgeBinding() = default;

void EdgeBinding::note(const std::string& relative_path, const parsing::ParseResult& result, std::string_view text) {
  auto record = binding::collect_import_bindings(result.references, binding::language_family(result.language));
  if (result.language == "csharp") record.global_usings = binding::file_global_usings(text);
  repository_.db().execute(
      "INSERT OR REPLACE INTO import_bindings (file_id, bindings) SELECT id, ? FROM files WHERE path = ?",
      {binding::import_bindings_text(record), storage::normalize_path(relative_path)});
}

std::unique_ptr<EdgeBinding::Session> EdgeBinding::session() {
  auto out = std::make_unique<Session>();
  binding::FileIds ids;
  std::vector<std::string> paths;
  for (auto& file : repository_.symbols.get_all_files()) {
    ids.emplace(file.path, *file.id);
    paths.push_back(file.path);
    out->files.emplace(*file.id, std::move(file));
  }
  out->resolver = std::make_unique<binding::ModuleResolver>(repo_root_, paths);
  Session* raw = out.get();
  out->binder = std::make_unique<binding::ReferenceBinder>(repository_, *out->resolver, std::move(ids),
                                          [this, raw](std::string_view path) -> const binding::ImportBindings* {
                                            std::string key(path);
                                            auto held = raw->held.find(key);
                                            if (held == raw->held.end()) {
                                              held = raw->held.emplace(key, stored_bindings(key)).first;
                                            }
                                            return held->second ? &*held->second : nullptr;
                                          });
  return out;
}

long long EdgeBinding::store_bound(Session& session, const models::File& file,
                                   const std::vector<parsing::ReferenceInfo>& references) {
  return store_outcome(file, session.binder->bind(file, references));
}

long long EdgeBinding::store_outcome(const models::File& file, const binding::BoundReferences& bound) {
  repository_.edges.insert_edges_batch(bound.edges);
  repository_.edges.insert_pending_references_batch(bound.pending);
  std::lock_guard lock(mutex_);
  auto& counts = outcomes_[file.language];
  for (const auto& [word, count] : bound.outcomes) counts[word] += count;
  return static_cast<long long>(bound.edges.size());
}

long long EdgeBinding::bind_pending_rows(Session& session, const std::set<std::string>& names) {
  if (names.empty()) return 0;
  // The store binds all names of one lookup in one statement: slices keep each within
  // SQLite's bound-value limit.
  const std::vector<std::string> all(names.begin(), names.end());
  std::vector<storage::PendingReference> pending;
  for (const auto slice : storage::chunked(all, PENDING_NAME_SLICE)) {
    auto rows = repository_.edges.get_pending_references_by_names({slice.begin(), slice.end()});
    pending.insert(pending.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return bind_rows(session, pending);
}

long long EdgeBinding::bind_rows(Session& session, const std::vector<storage::PendingReference>& pending) {
  long long made = 0;
  for (const auto& [file_id, rows] : binding::retry_rows_by_file(pending)) {
    auto file = session.files.find(file_id);
    if (file == session.files.end()) continue;
    auto result = session.binder->bind_pending(file->second, rows);
    std::vector<models::Edge> edges;
    std::vector<std::int64_t> done;
    for (auto& [pending_id, edge] : result.edges) {
      done.push_back(pending_id);
      edges.push_back(std::move(edge));
    }
    // Bound first, then written in a transaction of the file's own.
    storage::Transaction transaction(repository_.db());
    repository_.edges.insert_edges_batch(edges);
    repository_.edges.delete_pending_references(done);
    if (result.reparse) repository_.edges.mark_files_stale({file_id});
    transaction.commit();
    made += static_cast<long long>(edges.size());
  }
  return made;
}

EdgeBinding::SharedSession::~SharedSession() {
  binding_.sharing_ = false;
  binding_.shared_.reset();
}

EdgeBinding::Session& EdgeBinding::job_session(std::unique_ptr<Session>& fresh) {
  if (!sharing_) {
    fresh = session();
    return *fresh;
  }
  if (!shared_) shared_ = session();
  return *shared_;
}

long long EdgeBinding::_create_edges_from_references(const std::vector<parsing::ReferenceInfo>& references,
                                                     std::int64_t file_id) {
  std::unique_ptr<Session> fresh;
  auto& current = job_session(fresh);
  const auto file = current.files.find(file_id);
  if (file == current.files.end()) return 0;
  repository_.edges.insert_edges_batch(current.binder->bind_hierarchy(file->second, references));
  return store_bound(current, file->second, references);
}

long long EdgeBinding::_process_pending_references(const std::set<std::string>& names) {
  if (names.empty()) return 0;
  std::unique_ptr<Session> fresh;
  return bind_pending_rows(job_session(fresh), names);
}

long long EdgeBinding::_process_pending_of_files(const std::vector<std::int64_t>& file_ids) {
  if (file_ids.empty()) return 0;
  std::vector<storage::PendingReference> pending;
  for (const auto slice : storage::chunked(file_ids)) {
    for (const auto& row : repository_.db().fetchall(
             "SELECT p.id, p.file_id, p.source_symbol_id, p.target_name, p.line, p.kind FROM pending_references p "
             "WHERE p.file_id IN (" + storage::placeholders(slice.size()) + ") AND (EXISTS (SELECT 1 FROM symbols s "
             "WHERE s.name = p.target_name) OR EXISTS (SELECT 1 FROM files f WHERE f.path = p.target_name))",
             storage::id_params(slice))) {
      pending.emplace_back(row[0].as_int(), row[1].as_int(), row[2].as_int(), row[3].as_text(),
                           row[4].as_optional_int().value_or(storage::UNKNOWN_LINE), row[5].as_text());
    }
  }
  std::unique_ptr<Session> fresh;
  return bind_rows(job_session(fresh), pending);
}

bool EdgeBinding::confirm_kept(EdgeCreationInfo& info) {
  if (!info.kept) return true;
  auto kept = std::move(*info.kept);
  info.kept.reset();
  if (kept.before) {
    std::unique_ptr<Session> fresh;
    auto& current = job_session(fresh);
    const auto file = current.files.find(info.file_id);
    if (file != current.files.end()) {
      const auto edges = current.binder->settled_hierarchy(file->second, info.references.unpack());
      if (edges && storage::hierarchy_links_of(repository_.db(), *edges) == *kept.before) return true;
    }
  }
  repository_.edges.release_incoming_edges(info.file_id);
  info.changed_names = std::move(kept.every_name);
  return false;
}

long long EdgeBinding::bind_deferred(const std::vector<EdgeCreationInfo>& infos, const Progress& progress,
                                    bool committed) {
  if (infos.empty()) return 0;
  std::unique_ptr<Session> fresh;
  auto* current = &job_session(fresh);
  const auto total = static_cast<long long>(infos.size());
  // Each transaction ends after FILES_PER_TRANSACTION files or TRANSACTION_TIME, whichever
  // comes first, so that another writer waits for one slice at most.
  const auto each_slice = [&](auto&& body) {
    std::size_t i = 0;
    while (i < infos.size()) {
      storage::Transaction transaction(repository_.db());
      const auto started = std::chrono::steady_clock::now();
      const std::size_t end = std::min(infos.size(), i + FILES_PER_TRANSACTION);
      do {
        const auto file = current->files.find(infos[i].file_id);
        if (file != current->files.end()) body(i, file->second, infos[i]);
        ++i;
      } while (i < end && std::chrono::steady_clock::now() - started < TRANSACTION_TIME);
    }
  };
  // Inside a transaction of the caller's, a snapshot would miss its stores.
  const auto threads = committed ? binding_threads(infos.size()) : 1;
  // The files' symbols in a few reads, not one a file as each binds.
  {
    std::vector<std::int64_t> ids;
    ids.reserve(infos.size());
    for (const auto& info : infos) ids.push_back(info.file_id);
    current->binder->preload_symbols(ids);
  }
  // Every symbol of the pass is stored: a name none has is known without a read, until the
  // phase ends (a later store may add it). Reading the names costs in proportion to the
  // index, so only a phase of many files does.
  if (infos.size() >= FILES_TO_READ_NAMES) current->binder->preload_names();
  struct ForgetNames {
    binding::ReferenceBinder& binder;
    ~ForgetNames() { binder.forget_names(); }
  } forget_names{*current->binder};
  // Each file's hierarchy edges, kept while the references bind on other threads.
  std::vector<std::vector<models::Edge>> hierarchy(threads > 1 ? infos.size() : 0);
  each_slice([&](std::size_t i, const models::File& file, const EdgeCreationInfo& info) {
    auto edges = current->binder->bind_hierarchy(file, info.references.unpack());
    repository_.edges.insert_edges_batch(edges);
    if (threads > 1) hierarchy[i] = std::move(edges);
  });
  long long made = 0;
  const auto bind_alone = [&] {
    each_slice([&](std::size_t i, const models::File& file, const EdgeCreationInfo& info) {
      made += store_bound(*current, file, info.references.unpack());
      if (progress) progress(static_cast<long long>(i) + 1, total);
    });
    return made;
  };
  if (threads <= 1) return bind_alone();
  // The snapshots see every hierarchy edge and none of what the files' bindings store. A
  // file's binding reads stored edges only of the hierarchy and, for a module without a
  // record, its imports; so the binding of a file on a snapshot is what the writer would
  // make while no earlier file has added a hierarchy edge and the file read no import
  // edges. Past that, the writer binds on its own connection, which sees every store.
  std::vector<std::unique_ptr<storage::ReadSnapshot>> snapshots;
  try {
    for (std::size_t k = 0; k < threads; ++k) {
      snapshots.push_back(std::make_unique<storage::ReadSnapshot>(repository_.db()));
    }
  } catch (const storage::DatabaseError&) {
    // No connection of its own to be had: the writer binds alone, as it would anyway.
    snapshots.clear();
    return bind_alone();
  }
  binding::ReferenceBinder& binder = *current->binder;
  const auto& files = current->files;
  BindingPool pool(snapshots, infos.size(), threads * FILES_AHEAD_PER_THREAD,
                   [&](std::size_t i) -> binding::ReferenceBinder::FileBound {
                     const auto file = files.find(infos[i].file_id);
                     if (file == files.end()) return {};
                     return binder.bind_file(file->second, infos[i].references.unpack());
                   });
  bool shared = true;
  each_slice([&](std::size_t i, const models::File& file, const EdgeCreationInfo& info) {
    if (!shared) {
      made += store_bound(*current, file, info.references.unpack());
    } else {
      auto outcome = pool.take(i);
      if (outcome.read_import_edges) outcome.bound = binder.bind(file, info.references.unpack());
      if (adds_hierarchy_edge(outcome.bound.edges, hierarchy[i])) {
        shared = false;
        pool.stop();
      }
      made += store_outcome(file, outcome.bound);
    }
    if (progress) progress(static_cast<long long>(i) + 1, total);
  });
  return made;
}

std::size_t EdgeBinding::binding_threads(std::size_t files) const {
  if (files < MIN_FILES_TO_SHARE || repository_.db().shares_writer()) return 1;
  if (binding_threads_ > 0) return std::min(binding_threads_, MAX_BINDING_THREADS);
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, MAX_BINDING_THREADS);
}

std::vector<models::File> EdgeBinding::indexed_files() {
  std::unique_ptr<Session> fresh;
  const auto& files = job_session(fresh).files;
  std::vector<models::File> out;
  out.reserve(files.size());
  for (const auto& [id, file] : files) out.push_back(file);
  std::sort(out.begin(), out.end(), [](const models::File& a, const models::File& b) { return a.path < b.path; });
  return out;
}

OutcomeCounts EdgeBinding::outcome_counts() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

void EdgeBinding::reset_outcome_counts() {
  std::lock_guard lock(mutex_);
  outcomes_.clear();
}

}  // namespace vantel_zorvane::indexing
