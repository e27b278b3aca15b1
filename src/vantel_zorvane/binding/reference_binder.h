// The binder of one index pass: the entry point of reference binding. The edge phase
// hands it one stored file at a time with the references its parse produced; the binder
// builds a FileBinding over the file and runs it, and answers that binding's lookups of
// the index (a file's symbols, the symbols of a name, a symbol's stored edges, file ids
// and paths, module resolution, class families, the stored bindings of files). It also binds pending references again when what they wait for arrives.
//
// The order a pass must follow:
//   1. store every file's symbols; the files the change can bind otherwise (see
//      dependent_files.h) join the files of the pass with the references of a new parse,
//      their edges out and pending rows dropped;
//   2. bind_hierarchy for every file of the pass, storing its edges, before any bind;
//   3. bind for each file: store its edges and pending rows, add its outcome counts;
//   4. the pending references of those files whose name or path some file declares:
//      bind_pending per referring file; store the edges, delete those rows; parse the
//      referring file again when `reparse` is true.
//
// Several threads may bind through one binder at once: its memos, the resolver and the
// stored bindings are taken under its locks, and what it reads of the index goes through
// the calling thread's connection (a snapshot, a reader or the writer of its
// transaction). Failures of the index or the resolver reach the caller unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/doc_link_paths.h"
#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::binding {

// Repository path ("/"-separated) -> file id, for every indexed file.
using FileIds = FileIdMap;
// The stored ImportBindings of a file, by repository path; nullptr for a file without a
// record. The records must outlive the binder.
using BindingsOf = std::function<const ImportBindings*(std::string_view path)>;
// A stored pending reference as bind_pending takes it: (pending id, source symbol id,
// name waited for, line, edge kind).
using RetryRow = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::string>;

// The stored pending references grouped by the file that holds them, files and rows by
// id: what the edge phase hands bind_pending file by file.
std::vector<std::pair<std::int64_t, std::vector<RetryRow>>> retry_rows_by_file(
    const std::vector<storage::PendingReference>& references);

class ReferenceBinder {
 public:
  // `repository` and `resolver` must outlive the binder.
  ReferenceBinder(storage::Repository& repository, ModuleResolver& resolver, FileIds file_ids, BindingsOf bindings_of);

  // The file's edges, the references kept pending and the count of each outcome. `file`
  // must carry its id and its symbols must be stored.
  BoundReferences bind(const models::File& file, const std::vector<parsing::ReferenceInfo>& references);
  // What bind gives, and whether the binding read stored import edges (those of a module
  // without a stored record): edges that binding other files of a pass may add.
  struct FileBound {
    BoundReferences bound;
    bool read_import_edges = false;
  };
  FileBound bind_file(const models::File& file, const std::vector<parsing::ReferenceInfo>& references);
  // The edges of the file's "extends" and "implements" references alone; reads nothing
  // for a file without such references.
  std::vector<models::Edge> bind_hierarchy(const models::File& file,
                                           const std::vector<parsing::ReferenceInfo>& references);
  // What bind_hierarchy gives, when nothing the edge phase changes can change it: none
  // when the binding read stored hierarchy or import edges, or left a base pending.
  std::optional<std::vector<models::Edge>> settled_hierarchy(const models::File& file,
                                                             const std::vector<parsing::ReferenceInfo>& references);
  // The rows of `file` (the file that holds them) that bind now, with their edges; the
  // rest stay pending. `reparse`: the file must be parsed again.
  PendingBound bind_pending(const models::File& file, const std::vector<RetryRow>& rows);

  // Lookups of the file bindings. Absence is an empty result or none. A binder sees the
  // symbols stored when it was made: binding writes edges and pending rows only, so the
  // symbols of a file and the declarations of a name are read once per binder (up to
  // MEMO_ROWS rows kept, then read afresh).
  // Every symbol of the file, its own symbol included, by id; shared with the memo.
  std::shared_ptr<const std::vector<models::Symbol>> symbols_of(std::int64_t file_id);
  // Reads the symbols of these files into the memo in a few statements, so that binding them
  // one by one reads none; stops while the memo has room for half its rows.
  void preload_symbols(const std::vector<std::int64_t>& file_ids);
  // Reads every declared name once, so that a name no symbol has needs no read of its
  // candidates; forget_names ends that while symbols may be stored again.
  void preload_names();
  void forget_names();
  // The declarations named `name` in `languages` (source languages only, never a kind of
  // NEVER_TARGETS), by path, start line and id, at most MAX_NAMED_CANDIDATES: when there
  // are more, those in the directory of `from_path` before the others (a reference's own
  // package is never cut away), the others by path. Shared with the memo.
  std::shared_ptr<const std::vector<Candidate>> named(std::string_view name, std::span<const std::string> languages,
                                                      std::string_view from_path = {});
  // The targets of the source's stored edges of `kinds`, in the order the edges were stored.
  std::vector<models::Symbol> outgoing(std::int64_t source_id, std::span<const std::string_view> kinds);
  std::vector<models::Symbol> outgoing(std::int64_t source_id, std::initializer_list<std::string_view> kinds) {
    return outgoing(source_id, std::span<const std::string_view>(kinds.begin(), kinds.size()));
  }
  std::optional<std::int64_t> file_id(std::string_view path) const;
  // The FQNs of the class's family: itself, its bases, its subclasses and their bases.
  ClassFamily family(std::int64_t class_id);
  std::optional<models::Symbol> symbol_by_fqn(std::string_view fqn);
  std::optional<std::string> file_path(std::int64_t file_id);
  ModuleTarget resolve_module(std::string_view specifier, std::string_view source_path, std::string_view family);
  // The package of the file at `path`, read once per path and kept while the binder lives:
  // the package or namespace a Java or C# file declares first (its stored module symbol),
  // else the resolver's (a directory for the other languages and for a file declaring none).
  const std::optional<std::string>& package_of(std::string_view path);
  // The Go module of the file at `path` (ModuleResolver::go_module_of).
  std::optional<ModuleResolver::GoModule> go_module_of(std::string_view path);
  const ImportBindings* bindings_of(std::string_view path);
  // The usings the C# project of the file at `path` applies to all its files.
  std::vector<ProjectUsing> project_usings(std::string_view path);
  // The id of the indexed file a document's link names (written as the document at
  // `source_path` writes it), or none.
  std::optional<std::int64_t> linked_file(std::string_view written, std::string_view source_path) const;
  // The paths of the documents a wiki link's page name names; the document index is built
  // on the first call and kept.
  std::vector<std::string> pages(std::string_view page);

 private:
  storage::Repository& _repository;
  ModuleResolver& _resolver;
  FileIds _file_ids;
  BindingsOf _bindings_of;
  // Guards the resolver, the stored bindings and the page index.
  std::mutex _resolver_mutex;
  std::optional<PageNameIndex> _pages;
  // The packages package_of gave, by path; many threads read it at once.
  std::shared_mutex _packages_mutex;
  std::unordered_map<std::string, std::optional<std::string>, utils::StringHash, std::equal_to<>> _packages;
  // Guards the names below and the memos.
  std::mutex _memo_mutex;
  // Names whose cut candidate list has been logged.
  std::unordered_set<std::string> _cut_names;
  // What symbols_of and named read, and how many rows the two hold together.
  static constexpr std::size_t MEMO_ROWS = 200000;
  std::unordered_map<std::int64_t, std::shared_ptr<const std::vector<models::Symbol>>> _file_symbols;
  // The candidates of a name: the first ones by path, and for a name past the cut, those of
  // each directory past them (the first MAX_NAMED_CANDIDATES), read once for every reference.
  struct NamedCandidates {
    std::shared_ptr<const std::vector<Candidate>> first;
    std::unordered_map<std::string, std::vector<Candidate>> by_directory;
  };
  std::unordered_map<std::string, std::shared_ptr<const NamedCandidates>> _named;
  // The kept candidates of a reference of a directory, by name key and directory.
  std::unordered_map<std::string, std::shared_ptr<const std::vector<Candidate>>> _named_in_directory;
  // The reads of candidates under way, by key: their results as they come (none: failed).
  std::unordered_map<std::string, std::shared_future<std::shared_ptr<const NamedCandidates>>> _named_reads;
  std::shared_ptr<const NamedCandidates> _candidates_of(std::string_view name,
                                                        const std::vector<std::string>& source_languages,
                                                        const std::string& key);
  // The memo's entry for the rows of a name (moved from), ordered by path, start line and id.
  std::shared_ptr<const NamedCandidates> _keep_candidates(std::string_view name,
                                                          const std::vector<std::string>& source_languages,
                                                          const std::string& key, std::vector<storage::Row>& rows);
  std::shared_ptr<const NamedCandidates> _read_candidates(std::string_view name,
                                                          const std::vector<std::string>& source_languages,
                                                          const std::string& key);
  std::size_t _memo_rows = 0;
  // The names some symbol has, while preload_names holds (read under the memo lock).
  std::optional<std::unordered_set<std::string, utils::StringHash, std::equal_to<>>> _declared_names;
  void _remember(std::size_t rows);
  std::optional<std::string> _declared_package(std::string_view path);
};

}  // namespace vantel_zorvane::binding
