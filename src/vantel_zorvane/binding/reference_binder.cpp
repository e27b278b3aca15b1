/*
 * Serves file bindings with what they look up in the store and the module resolver, and runs them
 * to turn references into edges. Symbols by file and candidates by name are memoised under
 * _memo_mutex within one shared row budget, and given out as shared pointers, so clearing the
 * memos leaves lists in use intact. Store reads for these memos run outside that lock, which is
 * why an entry is looked up again before it is kept. The resolver and the stored import records
 * are reached under _resolver_mutex, as the resolver is not thread-safe.
 */
#include "vantel_zorvane/binding/reference_binder.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <map>

#include "vantel_zorvane/binding/binding_reach.h"
#include "vantel_zorvane/binding/pending_binding.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.binding.reference_binder");
  return instance;
}

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// The most declarations of one name read in a binding session; past MAX_NAMED_CANDIDATES
// they are kept only by the directory references look in.
constexpr std::int64_t MAX_NAMESAKES_READ = 100000;

// Lets the hierarchy calls return before they build a FileBinding for a file that has nothing to
// bind in that pass.
bool has_base_reference(const std::vector<parsing::ReferenceInfo>& references) {
  return std::any_of(references.begin(), references.end(),
                     [](const parsing::ReferenceInfo& ref) { return in_set(detail::BASE_KINDS, ref.kind); });
}

}  // namespace

std::vector<std::pair<std::int64_t, std::vector<RetryRow>>> retry_rows_by_file(
    const std::vector<storage::PendingReference>& references) {
  // The ordered map gives the files by ascending id, so the order of the whole result depends on
  // ids alone.
  std::map<std::int64_t, std::vector<RetryRow>> by_file;
  for (const auto& [id, file_id, source_id, name, line, kind] : references) {
    by_file[file_id].emplace_back(id, source_id, name, line, kind);
  }
  // The store reads them in no stated order; by id the pass binds them the same way each time.
  for (auto& [file_id, rows] : by_file) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RetryRow& a, const RetryRow& b) { return std::get<0>(a) < std::get<0>(b); });
  }
  return {by_file.begin(), by_file.end()};
}

ReferenceBinder::ReferenceBinder(storage::Repository& repository, ModuleResolver& resolver, FileIds file_ids, BindingsOf bindings_of)
    : _repository(repository),
      _resolver(resolver),
      _file_ids(std::move(file_ids)),
      _bindings_of(std::move(bindings_of)) {}

BoundReferences ReferenceBinder::bind(const models::File& file, const std::vector<parsing::ReferenceInfo>& references) {
  return bind_file(file, references).bound;
}

ReferenceBinder::FileBound ReferenceBinder::bind_file(const models::File& file,
                                                      const std::vector<parsing::ReferenceInfo>& references) {
  FileBinding binding(*this, file, references);
  auto bound = binding.run();
  return {std::move(bound), binding.read_import_edges()};
}

// Runs the binding for the base kinds alone and hands back its edges; references left pending by
// this run are not reported to the caller.
std::vector<models::Edge> ReferenceBinder::bind_hierarchy(const models::File& file,
                                                  const std::vector<parsing::ReferenceInfo>& references) {
  if (!has_base_reference(references)) return {};
  FileBinding binding(*this, file, references);
  return binding.run(KindSet(detail::BASE_KINDS)).edges;
}

// Gives edges only when the run left nothing pending and the binding reports no hierarchy, family
// or import edge reads; otherwise none. An empty list is therefore different from none: it is the
// settled answer of a file without base references.
std::optional<std::vector<models::Edge>> ReferenceBinder::settled_hierarchy(
    const models::File& file, const std::vector<parsing::ReferenceInfo>& references) {
  if (!has_base_reference(references)) return std::vector<models::Edge>{};
  FileBinding binding(*this, file, references);
  auto bound = binding.run(KindSet(detail::BASE_KINDS));
  if (!bound.pending.empty() || binding.hierarchy_reads() > 0 || binding.read_families() ||
      binding.read_import_edges()) {
    return std::nullopt;
  }
  return std::move(bound.edges);
}

// Chooses up to two bindings for the file. `importing` exists only where an import record is
// stored, and bound_rows gets it for import and link rows. `binding` takes the rows bound by name:
// a fresh one for FAMILY_OTHER, else the importing one, else one built from the import files the
// store holds. That last case dereferences file.id, so the file must be stored already.
PendingBound ReferenceBinder::bind_pending(const models::File& file, const std::vector<RetryRow>& rows) {
  const ImportBindings* imports = bindings_of(storage::forward_slashes(file.path));
  std::optional<FileBinding> importing;
  if (imports) importing.emplace(*this, file, std::span<const parsing::ReferenceInfo>{}, *imports);
  std::optional<FileBinding> own;
  FileBinding* binding = nullptr;
  if (language_family(file.language) == FAMILY_OTHER) {
    own.emplace(*this, file, std::span<const parsing::ReferenceInfo>{});
    binding = &*own;
  } else if (importing) {
    binding = &*importing;
  } else {
    own.emplace(*this, file, std::span<const parsing::ReferenceInfo>{}, std::nullopt,
                stored_import_files(_repository.db(), *file.id));
    binding = &*own;
  }
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) ids.push_back(std::get<0>(row));
  // The kept targets of all rows are fetched in one call, so bound_rows needs no store read to
  // tell a kept row from the others.
  const auto kept = _repository.edges.get_kept_targets(ids);
  return bound_rows(*binding, importing ? &*importing : nullptr, kept, rows);
}

// The caller holds _memo_mutex and calls this before it inserts, since a full budget clears all
// three memos and would take the new entry with it. Callers add 1 to the row count so that empty
// lists use up budget too. A list larger than the whole budget is still kept, and the next call
// then clears the memos.
void ReferenceBinder::_remember(std::size_t rows) {
  if (_memo_rows + rows > MEMO_ROWS) {
    _file_symbols.clear();
    _named.clear();
    _named_in_directory.clear();
    _memo_rows = 0;
  }
  _memo_rows += rows;
}

namespace {

// Binding reads neither docstrings nor body digests: the reads leave them out (a long
// docstring would be copied only to be dropped), and the memo keeps neither.
constexpr std::string_view BINDING_SYMBOLS_SELECT =
    "SELECT id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, NULL FROM symbols WHERE ";

// The store gives no order; ties between a file's symbols are decided by id.
void sort_symbols_by_id(std::vector<models::Symbol>& symbols) {
  std::stable_sort(symbols.begin(), symbols.end(), [](const models::Symbol& a, const models::Symbol& b) {
    return a.id.value_or(0) < b.id.value_or(0);
  });
}

}  // namespace

void ReferenceBinder::preload_symbols(const std::vector<std::int64_t>& file_ids) {
  std::vector<std::int64_t> wanted;
  {
    std::lock_guard lock(_memo_mutex);
    for (const auto id : file_ids) {
      if (!_file_symbols.contains(id)) wanted.push_back(id);
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  for (const auto slice : storage::chunked(wanted)) {
    std::unordered_map<std::int64_t, std::vector<models::Symbol>> read;
    // Each id gets an entry before the query, so a file without symbols is memoised as an empty
    // list and not read again by symbols_of.
    for (const auto id : slice) read[id];
    for (const auto& row : _repository.db().fetchall(
             std::string(BINDING_SYMBOLS_SELECT) + "file_id IN (" + storage::placeholders(slice.size()) + ")",
             storage::id_params(slice))) {
      auto symbol = storage::symbol_from_row(row);
      read[symbol.file_id].push_back(std::move(symbol));
    }
    std::lock_guard lock(_memo_mutex);
    for (const auto id : slice) {
      auto& symbols = read[id];
      // Preloading stops at half the budget: it never makes _remember clear the memos, and leaves
      // room for candidates by name. Files not reached are read by symbols_of when asked for.
      if (_memo_rows + symbols.size() + 1 > MEMO_ROWS / 2) return;
      if (_file_symbols.contains(id)) continue;
      sort_symbols_by_id(symbols);
      _remember(symbols.size() + 1);
      _file_symbols.emplace(id, std::make_shared<const std::vector<models::Symbol>>(std::move(symbols)));
    }
  }
}

// While this set is present, _candidates_of answers a name outside it without a query. A name
// declared after this read therefore counts as undeclared until the set is read again or
// forgotten, unless its candidates are memoised already.
void ReferenceBinder::preload_names() {
  std::unordered_set<std::string, utils::StringHash, std::equal_to<>> names;
  for (const auto& row : _repository.db().fetchall("SELECT DISTINCT name FROM symbols")) {
    names.insert(row[0].as_text());
  }
  std::lock_guard lock(_memo_mutex);
  _declared_names = std::move(names);
}

void ReferenceBinder::forget_names() {
  std::lock_guard lock(_memo_mutex);
  // The set is removed and not emptied, because an empty set would say that no name is declared at
  // all.
  _declared_names.reset();
}

std::shared_ptr<const std::vector<models::Symbol>> ReferenceBinder::symbols_of(std::int64_t file_id) {
  {
    std::lock_guard lock(_memo_mutex);
    if (auto kept = _file_symbols.find(file_id); kept != _file_symbols.end()) return kept->second;
  }
  std::vector<models::Symbol> symbols;
  for (const auto& row : _repository.db().fetchall(std::string(BINDING_SYMBOLS_SELECT) + "file_id = ?", {file_id})) {
    symbols.push_back(storage::symbol_from_row(row));
  }
  // Sorted before it is shared: the list is const from here on and other threads read it without a
  // lock.
  sort_symbols_by_id(symbols);
  auto shared = std::make_shared<const std::vector<models::Symbol>>(std::move(symbols));
  // Another thread may have read the same rows meanwhile: the first kept is given.
  std::lock_guard lock(_memo_mutex);
  if (auto kept = _file_symbols.find(file_id); kept != _file_symbols.end()) return kept->second;
  _remember(shared->size() + 1);
  _file_symbols.emplace(file_id, shared);
  return shared;
}

std::shared_ptr<const std::vector<Candidate>> ReferenceBinder::named(std::string_view name,
                                                                     std::span<const std::string> languages,
                                                                     std::string_view from_path) {
  // Kinds and languages are filtered in SQL and the rows ordered before the cut, so real
  // declarations are never pushed out by other rows and a rebuilt index gives the same list.
  std::vector<std::string> source_languages;
  for (const auto& language : languages) {
    if (storage::is_source_language(language)) source_languages.push_back(language);
  }
  if (source_languages.empty()) {
    static const auto none = std::make_shared<const std::vector<Candidate>>();
    return none;
  }
  std::string key(name);
  // The zero byte keeps name and languages apart, so "run" with c and cpp gives "run\0c\0cpp". The
  // order of the languages is part of the key.
  for (const auto& language : source_languages) key += '\0' + language;
  const auto named = _candidates_of(name, source_languages, key);
  // by_directory is filled only for a name with more than MAX_NAMED_CANDIDATES rows, so other
  // names return the shared list here, whatever from_path is.
  if (named->by_directory.empty()) return named->first;
  const auto slash = from_path.rfind('/');
  const std::string directory(slash == std::string_view::npos ? std::string_view{} : from_path.substr(0, slash));
  const auto own = named->by_directory.find(directory);
  // No row of this directory fell past the cut, so the kept list already holds all of those that
  // were read.
  if (own == named->by_directory.end()) return named->first;
  const auto joined_key = key + '\1' + directory;
  {
    std::lock_guard lock(_memo_mutex);
    if (auto kept = _named_in_directory.find(joined_key); kept != _named_in_directory.end()) return kept->second;
  }
  // The directory's declarations first (the first MAX_NAMED_CANDIDATES of them), the
  // first others by path after them, in candidate order: the list stays as long as the
  // kept one, and only a declaration of the directory moves another out.
  const auto before = [](const Candidate& a, const Candidate& b) {
    return std::tie(a.path, a.symbol.start_line, a.symbol.id) < std::tie(b.path, b.symbol.start_line, b.symbol.id);
  };
  const auto in_directory = [&directory](const Candidate& candidate) {
    // The last slash must sit right after the directory, which leaves subfolders out: for "src/a",
    // "src/a/x.cpp" has it at index 5 and matches, while "src/a/b/x.cpp" has it at 7 and does not.
    const auto slash = candidate.path.rfind('/');
    return directory.empty() ? slash == std::string::npos
                             : slash == directory.size() && candidate.path.starts_with(directory);
  };
  const auto bound = static_cast<std::size_t>(MAX_NAMED_CANDIDATES);
  std::vector<Candidate> mine, others;
  for (const auto& candidate : *named->first) (in_directory(candidate) ? mine : others).push_back(candidate);
  // Those kept first precede by path those read past the cut.
  for (const auto& candidate : own->second) {
    if (mine.size() >= bound) break;
    mine.push_back(candidate);
  }
  // Were the bound 5, with one of the 5 kept first in the directory and 3 more read past the cut,
  // `mine` would hold 4 and `others` shrink from 4 to 1, giving 5 again.
  others.resize(std::min(others.size(), bound - std::min(bound, mine.size())));
  std::vector<Candidate> candidates;
  candidates.reserve(mine.size() + others.size());
  // Both lists are in candidate order already, as the merge requires: splitting the kept list
  // preserves its order, and rows past the cut follow it.
  std::merge(mine.begin(), mine.end(), others.begin(), others.end(), std::back_inserter(candidates), before);
  auto shared = std::make_shared<const std::vector<Candidate>>(std::move(candidates));
  std::lock_guard lock(_memo_mutex);
  if (auto kept = _named_in_directory.find(joined_key); kept != _named_in_directory.end()) return kept->second;
  _remember(shared->size() + 1);
  _named_in_directory.emplace(joined_key, shared);
  return shared;
}

std::shared_ptr<const ReferenceBinder::NamedCandidates> ReferenceBinder::_candidates_of(
    std::string_view name, const std::vector<std::string>& source_languages, const std::string& key) {
  // One thread reads a name's candidates while the others that need them wait for its read:
  // a common name is read once, not once by every thread that meets it first.
  std::promise<std::shared_ptr<const NamedCandidates>> reading;
  {
    std::unique_lock lock(_memo_mutex);
    if (auto kept = _named.find(key); kept != _named.end()) return kept->second;
    // Checked after the memo and before a read is announced, so an undeclared name costs neither a
    // query nor a wait.
    if (_declared_names && !_declared_names->contains(name)) {
      static const auto none = std::make_shared<const NamedCandidates>(
          NamedCandidates{std::make_shared<const std::vector<Candidate>>(), {}});
      return none;
    }
    if (auto other = _named_reads.find(key); other != _named_reads.end()) {
      // The future is copied under the lock because the reading thread erases its entry when done.
      // The wait comes after the unlock: the reader needs this mutex to keep its result.
      auto awaited = other->second;
      lock.unlock();
      // A read that failed gives none: this thread reads for itself.
      if (auto shared = awaited.get()) return shared;
      return _read_candidates(name, source_languages, key);
    }
    // Registered under the same lock as the lookups above, so two threads cannot both become the
    // announced reader of a key.
    _named_reads.emplace(key, reading.get_future().share());
  }
  std::shared_ptr<const NamedCandidates> shared;
  try {
    shared = _read_candidates(name, source_languages, key);
  } catch (...) {
    // Waiting threads are woken with a null result before the exception goes on; each of them then
    // reads for itself. The entry is erased so that later callers do not meet the failed read.
    reading.set_value(nullptr);
    std::lock_guard lock(_memo_mutex);
    _named_reads.erase(key);
    throw;
  }
  // The candidates went into _named during the read, so a thread that comes after the erase below
  // finds them there, unless the memos were cleared in between.
  reading.set_value(shared);
  std::lock_guard lock(_memo_mutex);
  _named_reads.erase(key);
  return shared;
}

std::shared_ptr<const ReferenceBinder::NamedCandidates> ReferenceBinder::_read_candidates(
    std::string_view name, const std::vector<std::string>& source_languages, const std::string& key) {
  // No docstring: binding does not read it, and the memo keeps every candidate. A name past
  // the cut is read whole once, so that every reference finds its directory's share by a
  // lookup; MAX_NAMESAKES_READ bounds that read.
  const std::string sql = "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, "
                          "s.is_export, NULL, f.path, f.language, f.is_test FROM symbols s JOIN files f ON "
                          "f.id = s.file_id WHERE s.name = ? AND f.language IN (" +
                          storage::placeholders(source_languages.size()) + ") AND s.kind NOT IN (" +
                          storage::placeholders(NEVER_TARGETS.size()) + ")";
  storage::Params params{name};
  for (const auto& language : source_languages) params.emplace_back(language);
  for (const auto kind : NEVER_TARGETS) params.emplace_back(kind);
  // One row more than the bound tells a full result from a cut one: 100000 rows are complete and
  // sorted below, while 100001 lead to the ordered read of the first 100000.
  params.emplace_back(MAX_NAMESAKES_READ + 1);
  // Most names have a few declarations: read unordered and ordered here, SQLite makes no
  // sorter for them. A name past the bound is read in order, the first MAX_NAMESAKES_READ.
  auto rows = _repository.db().fetchall(sql + " LIMIT ?", params);
  if (static_cast<std::int64_t>(rows.size()) > MAX_NAMESAKES_READ) {
    params.back() = MAX_NAMESAKES_READ;
    rows = _repository.db().fetchall(sql + " ORDER BY f.path, s.start_line, s.id LIMIT ?", params);
  } else {
    const auto text = [](const storage::Value& value) -> std::string_view {
      // A view of the text held in the row, so that the many comparisons of the sort copy no path.
      if (const auto* held = std::get_if<std::string>(&value.variant())) return *held;
      return {};
    };
    // By path (bytes, as SQLite compares text), start line and id, as the ordered read gives.
    std::sort(rows.begin(), rows.end(), [&](const storage::Row& a, const storage::Row& b) {
      const auto a_path = text(a[10]), b_path = text(b[10]);
      if (a_path != b_path) return a_path < b_path;
      if (a[5].as_int() != b[5].as_int()) return a[5].as_int() < b[5].as_int();
      return a[0].as_int() < b[0].as_int();
    });
  }
  return _keep_candidates(name, source_languages, key, rows);
}

// Splits the ordered rows into the first MAX_NAMED_CANDIDATES and, for the rest, a list per
// directory under the same bound. The rows must arrive by path, line and id: what is kept depends
// on that order, and named() merges on it. The rows are consumed on the way.
std::shared_ptr<const ReferenceBinder::NamedCandidates> ReferenceBinder::_keep_candidates(
    std::string_view name, const std::vector<std::string>& source_languages, const std::string& key,
    std::vector<storage::Row>& rows) {
  const bool cut = static_cast<std::int64_t>(rows.size()) > MAX_NAMED_CANDIDATES;
  if (cut) {
    std::unique_lock lock(_memo_mutex);
    // The insert succeeds once per name, so the message is logged once even when the name is read
    // again after a reset or for other languages. The lock is released before logging.
    if (_cut_names.insert(std::string(name)).second) {
      lock.unlock();
      logger().logf(logging::LogLevel::info,
                    "Binding references to %s keeps %d of its %d candidates in %s: those of the reference's own "
                    "directory, then the first by path",
                    utils::repr(name), MAX_NAMED_CANDIDATES, static_cast<int>(rows.size()),
                    joined(source_languages, "/"));
    }
  }
  std::vector<Candidate> first;
  NamedCandidates named;
  first.reserve(std::min<std::size_t>(rows.size(), static_cast<std::size_t>(MAX_NAMED_CANDIDATES)));
  std::size_t kept_rows = 0;
  for (auto& row : rows) {
    auto path = row[10].as_text();
    auto language = row[11].as_text();
    const bool in_test = row[12].as_int() != 0;
    // Path, language and test flag are taken out first, because this cuts the row back to the ten
    // symbol columns that symbol_from_row is given.
    row.resize(10);
    Candidate candidate{storage::symbol_from_row(row), std::move(path), std::move(language), in_test};
    if (static_cast<std::int64_t>(first.size()) < MAX_NAMED_CANDIDATES) {
      first.push_back(std::move(candidate));
      continue;
    }
    const auto slash = candidate.path.rfind('/');
    auto& in_directory =
        named.by_directory[slash == std::string::npos ? std::string() : candidate.path.substr(0, slash)];
    if (static_cast<std::int64_t>(in_directory.size()) >= MAX_NAMED_CANDIDATES) continue;
    in_directory.push_back(std::move(candidate));
    // Counts what is stored and not what was read: rows beyond a directory's bound are dropped and
    // take no budget.
    ++kept_rows;
  }
  kept_rows += first.size();
  named.first = std::make_shared<const std::vector<Candidate>>(std::move(first));
  auto shared = std::make_shared<const NamedCandidates>(std::move(named));
  std::lock_guard lock(_memo_mutex);
  // After a failed shared read several threads may read the same name; the first result stored is
  // the one given to all of them.
  if (auto kept = _named.find(key); kept != _named.end()) return kept->second;
  _remember(kept_rows + 1);
  _named.emplace(key, shared);
  return shared;
}

// Targets come in the order of their edges' ids, one for each edge, so a symbol reached by two
// edges appears twice. Nothing is memoised: each call with kinds queries the store.
std::vector<models::Symbol> ReferenceBinder::outgoing(std::int64_t source_id, std::span<const std::string_view> kinds) {
  if (kinds.empty()) return {};
  const std::string sql =
      "SELECT t.id, t.file_id, t.name, t.kind, t.fqn, t.start_line, t.end_line, t.signature, t.is_export, "
      "t.docstring FROM edges e JOIN symbols t ON t.id = e.target_id WHERE e.source_id = ? AND e.kind IN (" +
      storage::placeholders(kinds.size()) + ") ORDER BY e.id";
  storage::Params params{source_id};
  for (const auto kind : kinds) params.emplace_back(kind);
  std::vector<models::Symbol> targets;
  for (const auto& row : _repository.db().fetchall(sql, params)) targets.push_back(storage::symbol_from_row(row));
  return targets;
}

std::optional<std::int64_t> ReferenceBinder::file_id(std::string_view path) const {
  const auto it = _file_ids.find(std::string(path));
  if (it == _file_ids.end()) return std::nullopt;
  return it->second;
}

ClassFamily ReferenceBinder::family(std::int64_t class_id) { return class_family(_repository.db(), class_id); }

std::optional<models::Symbol> ReferenceBinder::symbol_by_fqn(std::string_view fqn) {
  return _repository.symbols.get_symbol_by_fqn(fqn);
}

std::optional<std::string> ReferenceBinder::file_path(std::int64_t file_id) {
  auto file = _repository.symbols.get_file_by_id(file_id);
  if (!file) return std::nullopt;
  return file->path;
}

std::optional<ModuleResolver::GoModule> ReferenceBinder::go_module_of(std::string_view path) {
  std::lock_guard lock(_resolver_mutex);
  return _resolver.go_module_of(path);
}

ModuleTarget ReferenceBinder::resolve_module(std::string_view specifier, std::string_view source_path,
                                     std::string_view family) {
  std::lock_guard lock(_resolver_mutex);
  return _resolver.resolve(specifier, source_path, family);
}

// Answers from the memo under a shared lock, so threads asking for known paths do not wait for
// each other. A miss tries the package the file declares, then the resolver. The locks are taken
// one after another and never nested.
const std::optional<std::string>& ReferenceBinder::package_of(std::string_view path) {
  {
    std::shared_lock lock(_packages_mutex);
    if (const auto kept = _packages.find(path); kept != _packages.end()) return kept->second;
  }
  std::optional<std::string> package = _declared_package(path);
  if (!package) {
    std::lock_guard lock(_resolver_mutex);
    package = _resolver.package_of(path);
  }
  // The entries are never removed, so what is given stays valid.
  std::unique_lock lock(_packages_mutex);
  // If another thread stored the path meanwhile, its entry stays and is returned. A path without a
  // package is memoised too.
  return _packages.try_emplace(std::string(path), std::move(package)).first->second;
}

// For the languages in DECLARED_PACKAGE_LANGUAGES the package is the name of the file's first
// `module` symbol by line, then id. A file that is not indexed or has no such symbol gives none,
// and package_of goes on to the resolver.
std::optional<std::string> ReferenceBinder::_declared_package(std::string_view path) {
  const auto language = utils::detect_language(path);
  if (!language || !in_set(DECLARED_PACKAGE_LANGUAGES, *language)) return std::nullopt;
  const auto id = file_id(path);
  if (!id) return std::nullopt;
  const auto row = _repository.db().fetchone(
      "SELECT name FROM symbols WHERE file_id = ? AND kind = 'module' ORDER BY start_line, id LIMIT 1", {*id});
  if (!row) return std::nullopt;
  return row->at(0).as_text();
}

const ImportBindings* ReferenceBinder::bindings_of(std::string_view path) {
  std::lock_guard lock(_resolver_mutex);
  return _bindings_of ? _bindings_of(path) : nullptr;
}

// Returns a copy made while the lock is held, so the caller keeps no reference into the resolver's
// own lists.
std::vector<ProjectUsing> ReferenceBinder::project_usings(std::string_view path) {
  std::lock_guard lock(_resolver_mutex);
  // The files' records keep their global using lines: their texts are read only for a
  // record without them.
  const auto stored = [this](const std::string& file) -> std::optional<std::vector<ProjectUsing>> {
    // Calls _bindings_of directly: the member bindings_of would lock _resolver_mutex, which this
    // thread already holds.
    const ImportBindings* record = _bindings_of ? _bindings_of(file) : nullptr;
    if (!record || !record->global_usings) return std::nullopt;
    return *record->global_usings;
  };
  return _resolver.project_usings(path, stored);
}

std::optional<std::int64_t> ReferenceBinder::linked_file(std::string_view written, std::string_view source_path) const {
  return linked_file_id(_file_ids, written, source_path);
}

std::vector<std::string> ReferenceBinder::pages(std::string_view page) {
  std::lock_guard lock(_resolver_mutex);
  // Built from the file ids on the first request and kept; the lock also keeps two threads from
  // building it at once.
  if (!_pages) _pages.emplace(_file_ids);
  return _pages->paths(page);
}

}  // namespace vantel_zorvane::binding
