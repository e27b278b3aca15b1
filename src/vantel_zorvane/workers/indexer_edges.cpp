/*
 * Turns parsed references into stored edges or pending rows, and retries pending rows once their
 * target may exist. Each job works through a session: a snapshot of the indexed files plus a
 * resolver, a binder and the import records read so far. A job builds its own session unless
 * sharing is on, when jobs reuse one that is built on first use. Class hierarchy edges are written
 * before other references are bound, because a member search can read a class's stored bases.
 * Outcome counts per language are kept under a mutex.
 */
#include "vantel_zorvane/workers/indexer_edges.h"

#include <algorithm>
#include <optional>

#include "vantel_zorvane/storage/paths.h"
#include "vantel_zorvane/storage/sql_lists.h"
#include "vantel_zorvane/workers/reference_binder.h"
#include "vantel_zorvane/workers/module_resolver.h"

namespace vantel_zorvane::workers {

namespace {

// Names bound in one pending lookup.
constexpr std::size_t PENDING_NAME_SLICE = 500;
// Files bound in one transaction of the edge phase.
constexpr std::size_t FILES_PER_TRANSACTION = 200;

}  // namespace

// Gives nullopt both when the file has no stored record and when its text cannot be read, so
// callers treat the two alike.
std::optional<ImportBindings> EdgeBinding::stored_bindings(const std::string& path) {
  const auto row = repository_.db().fetchone(
      "SELECT b.bindings FROM import_bindings b JOIN files f ON f.id = b.file_id WHERE f.path = ?", {path});
  if (!row) return std::nullopt;
  try {
    return import_bindings_from_text(row->at(0).as_text());
  } catch (const std::invalid_argument&) {
    return std::nullopt;  // bound as a file without a record; its next parse writes a new one
  }
}

// One binder over the index as it is now, with the records it has read (none: the file has
// no record).
struct EdgeBinding::Session {
  // An empty optional is kept too, so a file without a record is not queried again in this
  // session.
  std::unordered_map<std::string, std::optional<ImportBindings>> held;  // by path: each read once
  std::unique_ptr<ModuleResolver> resolver;
  // Declared after the resolver it is built on, so it is destroyed first.
  std::unique_ptr<ReferenceBinder> binder;
  std::unordered_map<std::int64_t, models::File> files;
};

EdgeBinding::EdgeBinding(storage::Repository& repository, std::filesystem::path repo_root)
    : repository_(repository), repo_root_(std::move(repo_root)) {}

// Defined here because Session is complete only in this file, and deleting one through a
// unique_ptr needs the complete type.
EdgeBinding::~EdgeBinding() = default;

void EdgeBinding::note(const std::string& relative_path, const engines::ParseResult& result) {
  const auto record = collect_import_bindings(result.references, language_family(result.language));
  // The SELECT supplies the file id, so the file's row must already be stored: with no row for the
  // path, nothing is inserted.
  repository_.db().execute(
      "INSERT OR REPLACE INTO import_bindings (file_id, bindings) SELECT id, ? FROM files WHERE path = ?",
      {import_bindings_text(record), storage::normalize_path(relative_path)});
}

std::unique_ptr<EdgeBinding::Session> EdgeBinding::session() {
  auto out = std::make_unique<Session>();
  FileIds ids;
  std::vector<std::string> paths;
  for (auto& file : repository_.symbols.get_all_files()) {
    // The id and path are copied out before the file is moved into the map below.
    ids.emplace(file.path, *file.id);
    paths.push_back(file.path);
    out->files.emplace(*file.id, std::move(file));
  }
  out->resolver = std::make_unique<ModuleResolver>(repo_root_, paths);
  // The lookup below keeps this pointer. It stays valid when the unique_ptr is moved, since the
  // Session itself stays in place on the heap.
  Session* raw = out.get();
  out->binder = std::make_unique<ReferenceBinder>(repository_, *out->resolver, std::move(ids),
                                          [this, raw](std::string_view path) -> const ImportBindings* {
                                            std::string key(path);
                                            auto held = raw->held.find(key);
                                            if (held == raw->held.end()) {
                                              held = raw->held.emplace(key, stored_bindings(key)).first;
                                            }
                                            // Elements of an unordered_map keep their address when
                                            // it grows, so the pointer handed out holds while
                                            // later lookups add records.
                                            return held->second ? &*held->second : nullptr;
                                          });
  return out;
}

long long EdgeBinding::store_bound(Session& session, const models::File& file,
                                   const std::vector<engines::ReferenceInfo>& references) {
  auto bound = session.binder->bind(file, references);
  repository_.edges.insert_edges_batch(bound.edges);
  repository_.edges.insert_pending_references_batch(bound.pending);
  // Binding and storing are done by now; the lock covers only the shared counts.
  std::lock_guard lock(mutex_);
  auto& counts = outcomes_[file.language];
  for (const auto& [word, count] : bound.outcomes) counts[word] += count;
  // Counts new edges only; references left pending show up in the outcomes, not here.
  return static_cast<long long>(bound.edges.size());
}

long long EdgeBinding::bind_pending_rows(Session& session, const std::set<std::string>& names) {
  if (names.empty()) return 0;
  // The store binds all names of one lookup in one statement: slices keep each within
  // SQLite's bound-value limit.
  const std::vector<std::string> all(names.begin(), names.end());
  std::vector<storage::PendingReference> pending;
  // With 1200 names the lookups take 500, 500 and 200. Rows from all slices are gathered first, so
  // a file waiting under several names is bound once.
  for (const auto slice : storage::chunked(all, PENDING_NAME_SLICE)) {
    auto rows = repository_.edges.get_pending_references_by_names({slice.begin(), slice.end()});
    pending.insert(pending.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return bind_rows(session, pending);
}

long long EdgeBinding::bind_rows(Session& session, const std::vector<storage::PendingReference>& pending) {
  long long made = 0;
  for (const auto& [file_id, rows] : retry_rows_by_file(pending)) {
    auto file = session.files.find(file_id);
    // Rows of a file missing from the session's snapshot are left pending.
    if (file == session.files.end()) continue;
    auto result = session.binder->bind_pending(file->second, rows);
    std::vector<models::Edge> edges;
    std::vector<std::int64_t> done;
    for (auto& [pending_id, edge] : result.edges) {
      done.push_back(pending_id);
      edges.push_back(std::move(edge));
    }
    repository_.edges.insert_edges_batch(edges);
    // Only rows that produced an edge are removed; the others keep waiting for a later retry.
    repository_.edges.delete_pending_references(done);
    if (result.reparse) repository_.edges.mark_files_stale({file_id});
    made += static_cast<long long>(edges.size());
  }
  return made;
}

// Ends sharing and drops the shared session, so the next job builds one from the index as it then
// stands.
EdgeBinding::SharedSession::~SharedSession() {
  binding_.sharing_ = false;
  binding_.shared_.reset();
}

// The caller owns `fresh` and must keep it alive as long as it uses the returned reference. Under
// sharing `fresh` stays empty, and files stored after the shared session was built are not in its
// snapshot.
EdgeBinding::Session& EdgeBinding::job_session(std::unique_ptr<Session>& fresh) {
  if (!sharing_) {
    fresh = session();
    return *fresh;
  }
  if (!shared_) shared_ = session();
  return *shared_;
}

long long EdgeBinding::_create_edges_from_references(const std::vector<engines::ReferenceInfo>& references,
                                                     std::int64_t file_id) {
  std::unique_ptr<Session> fresh;
  auto& current = job_session(fresh);
  const auto file = current.files.find(file_id);
  if (file == current.files.end()) return 0;
  // Stored before the other references are bound, so a member search can follow these bases. These
  // edges are not part of the returned count.
  repository_.edges.insert_edges_batch(current.binder->bind_hierarchy(file->second, references));
  return store_bound(current, file->second, references);
}

long long EdgeBinding::_process_pending_references(const std::set<std::string>& names) {
  // Checked before a session is made, since building one reads every indexed file.
  if (names.empty()) return 0;
  std::unique_ptr<Session> fresh;
  return bind_pending_rows(job_session(fresh), names);
}

long long EdgeBinding::_process_pending_of_files(const std::vector<std::int64_t>& file_ids) {
  if (file_ids.empty()) return 0;
  std::vector<storage::PendingReference> pending;
  for (const auto slice : storage::chunked(file_ids)) {
    // The EXISTS tests keep only rows whose target name now equals a symbol's name or a file's
    // path, so rows with no possible match cost no binding.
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

long long EdgeBinding::bind_deferred(const std::vector<EdgeCreationInfo>& infos, const Progress& progress) {
  if (infos.empty()) return 0;
  std::unique_ptr<Session> fresh;
  auto* current = &job_session(fresh);
  const auto total = static_cast<long long>(infos.size());
  // Runs `body` over the files with one transaction per slice: 450 files give 0 to 199, 200 to 399
  // and 400 to 449. Files missing from the session are skipped.
  const auto each_slice = [&](auto&& body) {
    for (std::size_t start = 0; start < infos.size(); start += FILES_PER_TRANSACTION) {
      storage::Transaction transaction(repository_.db());
      for (std::size_t i = start; i < std::min(infos.size(), start + FILES_PER_TRANSACTION); ++i) {
        const auto file = current->files.find(infos[i].file_id);
        if (file != current->files.end()) body(i, file->second, infos[i]);
      }
    }
  };
  // This pass covers every file before the next one starts, so a class can find bases whose own
  // hierarchy edges come from a file later in the list.
  each_slice([&](std::size_t, const models::File& file, const EdgeCreationInfo& info) {
    repository_.edges.insert_edges_batch(current->binder->bind_hierarchy(file, info.references));
  });
  long long made = 0;
  each_slice([&](std::size_t i, const models::File& file, const EdgeCreationInfo& info) {
    made += store_bound(*current, file, info.references);
    // Reports the position in the list, so a skipped file leaves a gap in the numbers.
    if (progress) progress(static_cast<long long>(i) + 1, total);
  });
  return made;
}

std::vector<models::File> EdgeBinding::indexed_files() {
  std::unique_ptr<Session> fresh;
  const auto& files = job_session(fresh).files;
  std::vector<models::File> out;
  out.reserve(files.size());
  for (const auto& [id, file] : files) out.push_back(file);
  // The map has no fixed order; sorting by path makes the result repeatable.
  std::sort(out.begin(), out.end(), [](const models::File& a, const models::File& b) { return a.path < b.path; });
  return out;
}

// Returns a copy taken under the lock, so the caller can read it while other threads add counts.
OutcomeCounts EdgeBinding::outcome_counts() const {
  std::lock_guard lock(mutex_);
  return outcomes_;
}

void EdgeBinding::reset_outcome_counts() {
  std::lock_guard lock(mutex_);
  outcomes_.clear();
}

}  // namespace vantel_zorvane::workers
