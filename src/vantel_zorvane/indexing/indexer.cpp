#include "vantel_zorvane/indexing/indexer.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <variant>

#include "vantel_zorvane/binding/dependent_files.h"
#include "vantel_zorvane/indexing/extraction_renewal.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/statement_limit.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::indexing {

namespace fs = std::filesystem;

namespace {

const logging::Logger& indexer_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.indexer");
  return instance;
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int MAX_PARSE_THREADS = 16;
constexpr std::size_t MIN_PARSE_WINDOW = 64;  // files parsed ahead of the store at most
constexpr std::size_t OPTIMIZE_TEXT_AFTER_FILES = 100;  // stored files whose text merits a merge
constexpr int PASS_ANALYSIS_LIMIT = 1000;                // rows sampled per index by a pass's ANALYZE
// When the files a change stores and those it binds otherwise pass this share of the
// index (a third), every indexed file is bound again; in an index of fewer files, the
// dependents are always found one by one (both cost little there).
constexpr std::size_t BIND_ALL_SHARE = 3;
constexpr std::size_t MIN_FILES_TO_BIND_ALL = 60;
// The files whose bindings one transaction drops before they bind again, and its time.
constexpr std::size_t CLEARED_PER_TRANSACTION = 500;
constexpr std::chrono::milliseconds CLEAR_TRANSACTION_TIME{250};

// At its end, hands the memory a pass took back to the system: the heap's free pages
// (glibc keeps them otherwise) and the SQLite connection's page cache.
class PassMemoryRelease {
 public:
  explicit PassMemoryRelease(storage::Database& db) : db_(db) {}
  PassMemoryRelease(const PassMemoryRelease&) = delete;
  PassMemoryRelease& operator=(const PassMemoryRelease&) = delete;
  ~PassMemoryRelease() {
    try {
      db_.execute("PRAGMA shrink_memory");
    } catch (const std::exception& error) {
      indexer_logger().debug("Could not shrink the connection's cache after the pass: {}", error.what());
    }
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
  }

 private:
  storage::Database& db_;
};

// What the parse step made of one file.
struct Skipped {};
struct Unchanged {
  models::File row;
  models::FileStatus status;
};
using Outcome = std::variant<Skipped, Unchanged, ParsedFileResult>;

struct Work {
  scope::FoundFile found;
  std::optional<models::File> row;
};

// One thread per processor, and no more than the engine parses at once (through worker
// processes, one per worker), since a thread beyond them would only wait with its file read.
int default_parse_threads(const parsing::ParseEngine& engine) {
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return std::max(1, std::min(processors, engine.parallelism()));
}

// Reads, hashes and parses one file; never throws. `again`: the file is parsed for its
// references only, and only while its content is the one stored (else it is skipped).
Outcome prepare(IndexerHost& host, const Work& work, bool again = false) {
  auto& scope = host.file_scope();
  auto& errors = host.error_logger();
  const auto& path = work.found.path;
  std::string content;
  models::FileStatus status;
  try {
    content = scope.read_file_no_follow(path, &status);
  } catch (const scope::SymlinkError&) {
    return Skipped{};
  } catch (const std::system_error& error) {
    if (!scope::confirms_absence(error.code().value())) errors.log_error(path.string(), "read_error", error.what());
    return Skipped{};
  } catch (const std::exception& error) {
    errors.log_error(path.string(), "read_error", error.what());
    return Skipped{};
  }
  const auto hash = scope::FileScope::compute_hash(content);
  if (again && (!work.row || work.row->content_hash != hash)) return Skipped{};
  if (!again && work.row && work.row->content_hash == hash) return Unchanged{*work.row, status};

  const auto language = scope.get_language(path);
  if (!language || !models::is_valid_language(*language)) return Skipped{};
  ParsedFileResult result;
  result.file_path = path;
  result.relative_path = work.found.relative;
  result.content_hash = hash;
  result.file_mtime = status.mtime;
  result.file_status = status;
  result.language = *language;
  auto read = parse_read_file(host, path, work.found.relative, *language, content);
  if (read.parsed) {
    result.parse_errors = read.parsed->errors;
    result.parse_result = std::move(read.parsed);
  } else {
    result.success = false;
    result.error = std::move(read.error);
  }
  result.content = std::move(read.text);
  return result;
}

// Parses the work on `threads` threads and hands the outcomes out in order. Files are taken
// in order, at most `window` ahead of the consumer; a large file is taken earlier, a place
// for every BYTES_PER_PLACE of it, so that its long parse is done when its turn comes. The
// bytes of what is taken ahead of the window are bounded.
class ParsePipeline {
 public:
  ParsePipeline(std::vector<Work> work, int threads, std::size_t window, std::function<Outcome(const Work&)> parse)
      : work_(std::move(work)), outcomes_(work_.size()), taken_(work_.size(), false), ahead_of_(work_.size(), 0),
        window_(window), parse_(std::move(parse)) {
    for (std::size_t index = 0; index < work_.size(); ++index) {
      const auto lead = static_cast<std::size_t>(std::max<std::int64_t>(0, work_[index].found.status.size)) /
                        BYTES_PER_PLACE;
      if (lead >= MIN_LEAD) early_.emplace_back(index > lead ? index - lead : 0, index);
    }
    std::sort(early_.begin(), early_.end());
    for (int i = 0; i < threads && static_cast<std::size_t>(i) < work_.size(); ++i) {
      threads_.emplace_back([this] { run(); });
    }
  }
  ~ParsePipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  std::size_t size() const { return work_.size(); }
  // The outcome of file `index`, waiting for it; each index is taken once, in order.
  Outcome take(std::size_t index) {
    std::unique_lock lock(mutex_);
    const auto start = Clock::now();
    ready_.wait(lock, [&] { return outcomes_[index].has_value(); });
    wait_seconds_ += seconds_since(start);
    Outcome outcome = std::move(*outcomes_[index]);
    outcomes_[index].reset();
    consumed_ = index + 1;
    ahead_bytes_ -= std::exchange(ahead_of_[index], 0);
    wake_.notify_all();
    return outcome;
  }
  double parse_seconds() const {
    std::lock_guard lock(mutex_);
    return parse_seconds_;
  }
  // How long `take` waited for outcomes.
  double wait_seconds() const {
    std::lock_guard lock(mutex_);
    return wait_seconds_;
  }

 private:
  // Less than one thread parses (a slow grammar, a loaded machine) while one file is stored.
  static constexpr std::size_t BYTES_PER_PLACE = 512;
  static constexpr std::size_t MIN_LEAD = 32;  // places; smaller files are taken in order
  static constexpr std::int64_t MAX_AHEAD_BYTES = 4 << 20;

  // The next file to parse, marked taken, with the lock held; nothing while none may be.
  std::optional<std::size_t> next_locked() {
    while (next_ < work_.size() && taken_[next_]) ++next_;
    while (next_early_ < early_.size() && taken_[early_[next_early_].second]) ++next_early_;
    if (next_early_ < early_.size() && early_[next_early_].first <= next_) {
      const std::size_t index = early_[next_early_].second;
      const bool in_window = index < consumed_ + window_;
      const std::int64_t size = work_[index].found.status.size;
      if (in_window || ahead_bytes_ + size <= MAX_AHEAD_BYTES) {
        ++next_early_;
        taken_[index] = true;
        if (!in_window) {
          ahead_of_[index] = size;
          ahead_bytes_ += size;
        }
        return index;
      }
    }
    if (next_ < work_.size() && next_ < consumed_ + window_) {
      taken_[next_] = true;
      return next_++;
    }
    return std::nullopt;
  }

  void run() {
    while (true) {
      std::size_t index;
      {
        std::unique_lock lock(mutex_);
        std::optional<std::size_t> next;
        // Every file is taken once the in-order walk has passed the last one.
        wake_.wait(lock, [&] { return stopping_ || (next = next_locked()) || next_ >= work_.size(); });
        if (stopping_ || !next) return;
        index = *next;
      }
      const auto start = Clock::now();
      Outcome outcome = parse_(work_[index]);
      const double seconds = seconds_since(start);
      {
        std::lock_guard lock(mutex_);
        outcomes_[index] = std::move(outcome);
        parse_seconds_ += seconds;
      }
      ready_.notify_all();
    }
  }

  std::vector<Work> work_;
  std::vector<std::pair<std::size_t, std::size_t>> early_;  // large files: (place taken at, index), sorted
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable ready_;
  std::condition_variable wake_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<bool> taken_;
  std::vector<std::int64_t> ahead_of_;  // the size of a file taken ahead of the window
  std::int64_t ahead_bytes_ = 0;
  std::size_t next_ = 0;        // the first file not taken, in order
  std::size_t next_early_ = 0;  // the first of early_ not taken
  std::size_t consumed_ = 0;
  const std::size_t window_;
  bool stopping_ = false;
  double parse_seconds_ = 0.0;
  double wait_seconds_ = 0.0;
  std::function<Outcome(const Work&)> parse_;
  std::vector<std::thread> threads_;
};

// The text index tuned for a bulk load while it lives, when there are many files to
// store; the usual merging restored after.
class BulkTextMerging {
 public:
  BulkTextMerging(storage::Repository& repository, std::size_t files) : repository_(repository) {
    if (files < OPTIMIZE_TEXT_AFTER_FILES) return;
    repository_.chunks.set_bulk_merging(true);
    on_ = true;
  }
  ~BulkTextMerging() {
    try {
      end();
    } catch (const std::exception& error) {
      indexer_logger().warning("Could not restore the text index's merging: {}", error.what());
    }
  }
  BulkTextMerging(const BulkTextMerging&) = delete;
  BulkTextMerging& operator=(const BulkTextMerging&) = delete;
  void end() {
    if (!on_) return;
    on_ = false;
    repository_.chunks.set_bulk_merging(false);
  }

 private:
  storage::Repository& repository_;
  bool on_ = false;
};

// The stored files whose names a change can alter: those sharing a plain FQN prefix with a
// file added, changed or removed, where two files shared it before or share it after the
// change. Stored again, all emptied first and then in path order, they are named as a
// rebuild from scratch names them (numbered repeats and extension prefixes included).
std::set<std::string> renamed_by_change(const std::vector<models::File>& rows, const scope::Discovery& look, const scope::Scan& scan) {
  std::map<std::string, std::set<std::string>> before, after;
  for (const auto& row : rows) before[parsing::fqn_prefix(row.path)].insert(row.path);
  for (const auto& found : look.found) after[parsing::fqn_prefix(found.relative)].insert(found.relative);
  std::set<std::string> touched;
  for (const auto* list : {&scan.added, &scan.updated, &scan.removed}) {
    for (const auto& path : *list) touched.insert(parsing::fqn_prefix(path));
  }
  std::set<std::string> out;
  for (const auto& prefix : touched) {
    const auto& was = before[prefix];
    const auto& is = after[prefix];
    if (was.size() < 2 && is.size() < 2) continue;
    for (const auto& path : is) {
      if (was.contains(path)) out.insert(path);
    }
  }
  return out;
}

}  // namespace

fs::path index_db_path(const fs::path& repo_root) { return repo_root / scope::INDEX_DATA_DIR / "index.db"; }

Indexer::Indexer(fs::path repo_root, storage::Repository& repository, std::shared_ptr<const parsing::ParseEngine> engine,
                 std::optional<config::Config> config, runtime::Offloader* pool)
    : repo_root_(std::move(repo_root)),
      repository_(repository),
      engine_(std::move(engine)),
      scope_(repo_root_, std::move(config)),
      symbol_store_(repository_),
      edge_binding_(repository_, repo_root_),
      kept_vectors_(repository_),
      inserts_(*this),
      own_pool_(pool ? nullptr : std::make_unique<runtime::Offloader>(4, runtime::OffloaderOptions{"zorvane-file-job"})),
      jobs_(*this, inserts_, pool ? *pool : *own_pool_) {
  if (!engine_) throw std::invalid_argument("an indexer needs a parse engine");
  // Jobs before the first pass flag files as the last pass did.
  test_rule_ = storage::stored_test_rule(repository_.db());
}

// The jobs reach every part of the indexer: they end before any part is taken apart.
Indexer::~Indexer() { jobs_.close(); }

std::optional<std::int64_t> Indexer::_component_for(const std::string& relative_path) {
  bool loaded;
  {
    std::lock_guard lock(components_mutex_);
    loaded = !components_generation_.empty();
  }
  // A map never read, or dropped by a replacement of the components, is read first.
  if (!loaded) _refresh_component_roots();
  std::lock_guard lock(components_mutex_);
  for (const auto& [root, id] : component_roots_) {
    if (root.empty() || relative_path.rfind(root + "/", 0) == 0) return id;
  }
  return std::nullopt;
}

void Indexer::_note_bindings(const std::string& relative_path, const parsing::ParseResult& result,
                             std::string_view text) {
  edge_binding_.note(relative_path, result, text);
}

void Indexer::_refresh_component_roots() {
  const auto generation = repository_.db().index_generation();
  std::lock_guard lock(components_mutex_);
  if (generation == components_generation_ && !components_generation_.empty()) return;
  component_roots_.clear();
  for (const auto& row : repository_.db().fetchall("SELECT id, path_pattern FROM components ORDER BY id")) {
    // A pattern names a directory; its glob tail ("dir/**", "dir/*") is dropped.
    std::string root = row[1].as_text();
    while (!root.empty() && (root.back() == '*' || root.back() == '/')) root.pop_back();
    component_roots_.emplace_back(std::move(root), row[0].as_int());
  }
  std::stable_sort(component_roots_.begin(), component_roots_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  components_generation_ = generation;
}

std::optional<ComponentUpdate> Indexer::_keep_components_locked() {
  units_touched_ = false;
  try {
    auto update = update_components(repository_, scope_, noted_);
    if (update.replaced) {
      // The ids are new: the map of components is read again.
      std::lock_guard lock(components_mutex_);
      components_generation_.clear();
    }
    return update;
  } catch (const std::exception& error) {
    // Tried again after the next batch of jobs, or by the next pass.
    units_touched_ = true;
    indexer_logger().warning("Could not bring the components up to date, they stay as they were: {}", error.what());
    return std::nullopt;
  }
}

std::vector<std::string> Indexer::_keep_test_flags(const scope::Discovery& look, const scope::Scan& scan) {
  bool config_changed = test_configs_touched_.exchange(false) || !test_rule_read_;
  for (const auto* list : {&scan.added, &scan.updated, &scan.removed}) {
    for (const auto& path : *list) config_changed = config_changed || names_test_config_path(path);
  }
  try {
    if (config_changed) {
      std::vector<std::string> paths;
      paths.reserve(look.found.size());
      for (const auto& file : look.found) paths.push_back(file.relative);
      test_rule_ = read_test_rule(scope_, paths);
      test_rule_read_ = true;
    }
    return flag_test_files(repository_.db(), test_rule_);
  } catch (const std::exception& error) {
    // Read again by the next pass.
    test_configs_touched_ = true;
    indexer_logger().warning("Could not bring the test flags up to date, they stay as they were: {}", error.what());
    return {};
  }
}

std::optional<ComponentUpdate> Indexer::keep_components() {
  std::lock_guard file_lock(jobs_._file_lock);
  return _keep_components_locked();
}

void Indexer::_keep_components_if_touched() {
  if (units_touched_) _keep_components_locked();
}

double Indexer::_reread_dependents(const binding::IndexChange& change, int threads, std::vector<EdgeCreationInfo>& infos) {
  // Nothing stored, removed or named: no file can bind otherwise, and the index's files
  // need not be read.
  if (change.stored.empty() && change.removed.empty() && change.names.empty()) return 0.0;
  auto files = edge_binding_.indexed_files();
  // Past a share of the index, every file is bound again, as a full pass binds them: the
  // search for the dependents one by one would cost more than the binding it saves.
  std::optional<std::vector<std::int64_t>> found;
  if (files.size() < MIN_FILES_TO_BIND_ALL) {
    found = binding::dependent_files(repository_, repo_root_, change, files);
  } else {
    const std::size_t share = files.size() / BIND_ALL_SHARE;
    std::size_t stored = 0;
    for (const auto& file : files) stored += change.stored.contains(file.path) ? 1 : 0;
    if (stored <= share) found = binding::dependent_files(repository_, repo_root_, change, files, share - stored);
  }
  std::vector<std::int64_t> dependents;
  if (found) {
    dependents = std::move(*found);
  } else {
    for (const auto& file : files) {
      if (!change.stored.contains(file.path)) dependents.push_back(*file.id);
    }
    std::sort(dependents.begin(), dependents.end());
    indexer_logger().debug("The change binds otherwise more than a third of the index: every file is bound again");
  }
  if (dependents.empty()) return 0.0;
  std::unordered_map<std::int64_t, models::File> by_id;
  for (auto& row : files) by_id.emplace(*row.id, std::move(row));
  std::vector<Work> again;
  for (const auto id : dependents) {
    const auto& row = by_id.at(id);
    again.push_back({scope::FoundFile{repo_root_ / row.path, row.path, {}}, row});
  }
  ParsePipeline rereads(std::move(again), threads,
                        std::max<std::size_t>(MIN_PARSE_WINDOW, static_cast<std::size_t>(threads) * 8),
                        [this](const Work& item) { return prepare(*this, item, true); });
  std::vector<std::int64_t> cleared;
  for (std::size_t index = 0; index < rereads.size(); ++index) {
    auto outcome = rereads.take(index);
    auto* parsed = std::get_if<ParsedFileResult>(&outcome);
    if (!parsed || !parsed->parse_result) continue;
    const auto& file = by_id.at(dependents[index]);
    cleared.push_back(*file.id);
    infos.push_back(EdgeCreationInfo{*file.id, parsing::PackedReferences(parsed->parse_result->references), {}, file.content_hash,
                                     file.file_mtime.value_or(0.0), file.path});
  }
  // Every file's bindings go before any binds again, in transactions of at most
  // CLEARED_PER_TRANSACTION files or CLEAR_TRANSACTION_TIME: one commit a file would write
  // the same pages over and over.
  for (std::size_t next = 0; next < cleared.size();) {
    storage::Transaction transaction(repository_.db());
    const auto began = Clock::now();
    const std::size_t end = std::min(cleared.size(), next + CLEARED_PER_TRANSACTION);
    do {
      inserts_._clear_bindings(cleared[next++]);
    } while (next < end && Clock::now() - began < CLEAR_TRANSACTION_TIME);
  }
  return rereads.parse_seconds();
}

void Indexer::_forget_derived_rows() {
  auto& db = repository_.db();
  // SQLite empties a whole table by letting its pages go only without foreign key checks
  // (which are no-ops inside a transaction, so they are switched around it); the tables
  // that refer to symbols are emptied here as the cascade would empty them.
  db.execute("PRAGMA foreign_keys = OFF");
  try {
    storage::Transaction transaction(db);
    auto& cursor = transaction.cursor();
    // The vectors of what the files store again unchanged are given back as they are stored.
    kept_vectors_.keep_all();
    // What storing each file again would delete file by file, deleted at once.
    cursor.execute("DELETE FROM pending_references");
    cursor.execute("DELETE FROM edges");
    cursor.execute("DELETE FROM symbol_embeddings");
    cursor.execute("DELETE FROM symbols");
    // Emptying the text index row by row costs what filling it does; a new table costs nothing.
    cursor.execute("DROP TRIGGER IF EXISTS code_chunks_of_deleted_file");
    cursor.execute("DROP TABLE IF EXISTS code_chunks");
    storage::create_code_chunks(cursor);
    cursor.execute("UPDATE files SET file_mtime = NULL, content_hash = ?", {storage::REINDEX_SENTINEL_HASH});
    // The planner's statistics describe the rows just dropped: the pass plans as a first
    // index does and measures the new rows at its end. The table goes, not only its rows:
    // its making again is a change of the schema, which makes every connection read the
    // new statistics; rows written into a table that stays reach none but the writer, and
    // a reader that read the schema meanwhile would go on planning without any.
    if (cursor.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'").fetchone()) {
      cursor.execute("DROP TABLE sqlite_stat1");
    }
    transaction.commit();
  } catch (...) {
    db.execute("PRAGMA foreign_keys = ON");
    throw;
  }
  db.execute("PRAGMA foreign_keys = ON");
}

long long Indexer::_bind_after_job(const binding::IndexChange& change, std::int64_t stored_id) {
  // Outside a transaction the dependents are parsed with none open and bound in short
  // transactions of their own (on the binding pool), so that no other writer waits for the
  // whole of it; each one waits to be stamped, and a job that ends early leaves it to the
  // next pass.
  const bool committed = repository_.db().transaction_depth() == 0;
  std::vector<EdgeCreationInfo> infos;
  _reread_dependents(change, committed ? default_parse_threads(*engine_) : 1, infos);
  std::vector<std::int64_t> ids;
  if (stored_id > 0) ids.push_back(stored_id);
  for (const auto& info : infos) ids.push_back(info.file_id);
  long long made = edge_binding_.bind_deferred(infos, {}, committed);
  made += edge_binding_._process_pending_of_files(ids);
  inserts_._stamp_bound(infos);
  return made;
}

long long Indexer::_bind_stored(std::vector<EdgeCreationInfo>& stored) {
  if (stored.empty()) return 0;
  // As a pass binds after its stores: over one reading of the index, the kept edges
  // confirmed first, then the files the change binds otherwise parsed again.
  EdgeBinding::SharedSession binding(edge_binding_);
  binding::IndexChange change;
  std::vector<std::int64_t> ids;
  for (auto& info : stored) {
    ids.push_back(info.file_id);
    // A file stored over an earlier version of itself carries what changed.
    if (!info.changed_names && !info.kept) change.added.insert(info.path);
    // Edges kept into the file that may not hold make every name of it count as changed.
    edge_binding_.confirm_kept(info);
    change.stored.insert(info.path);
    if (info.rerouted) change.rerouted.insert(info.path);
    if (info.held_global_usings) change.held_usings.insert(info.path);
    change.gained.merge(info.new_names());
    change.names.merge(info.change_names());
  }
  const auto before = stored.size();
  _reread_dependents(change, default_parse_threads(*engine_), stored);
  for (auto i = before; i < stored.size(); ++i) ids.push_back(stored[i].file_id);
  long long made = edge_binding_.bind_deferred(stored, {}, /*committed=*/true);
  made += edge_binding_._process_pending_of_files(ids);
  inserts_._stamp_bound(stored);
  return made;
}

// A new index has no planner statistics until the worker's idle optimization runs, and
// without them SQLite plans some reads poorly (the dead-code rules look up namesakes by kind,
// not by name: seconds instead of milliseconds on a library of 20,000 symbols). The first
// pass that finds none takes a sampled ANALYZE, which costs little; the connection's own
// analysis limit is put back, so the idle optimization still measures whole tables.
void Indexer::_analyze_if_unmeasured() {
  auto& db = repository_.db();
  const bool measured = db.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_stat1'") &&
                        db.fetchone("SELECT 1 FROM sqlite_stat1 LIMIT 1");
  if (measured || !db.fetchone("SELECT 1 FROM symbols LIMIT 1")) return;
  const std::int64_t limit = db.fetchone("PRAGMA analysis_limit")->at(0).as_int();
  db.execute("PRAGMA analysis_limit = " + std::to_string(PASS_ANALYSIS_LIMIT));
  try {
    db.execute("ANALYZE");
  } catch (...) {
    db.execute("PRAGMA analysis_limit = " + std::to_string(limit));
    throw;
  }
  db.execute("PRAGMA analysis_limit = " + std::to_string(limit));
}

PassSummary Indexer::run_pass(const PassOptions& options) {
  const auto started = Clock::now();
  // The pass reads the rows once and writes from that reading: no single-file job may
  // change them meanwhile. Jobs that arrive wait for the pass, then apply on top of it.
  std::lock_guard file_lock(jobs_._file_lock);
  // A pass a tool call waits for is not the call's to cut short.
  const storage::NoStatementLimit unlimited;
  // Ends before the lock, after the pass's own containers: their memory goes back.
  const PassMemoryRelease release(repository_.db());
  PassSummary summary;
  stats_.reset();
  // What a pass that ended early kept aside goes; what this pass keeps goes at its end.
  kept_vectors_.settle();
  struct SettleKept {
    KeptVectors& kept;
    ~SettleKept() {
      try {
        kept.settle();
      } catch (const std::exception& error) {
        indexer_logger().warning("Could not drop the vectors kept for the files stored again: {}", error.what());
      }
    }
  } settle_kept{kept_vectors_};
  _refresh_component_roots();
  const auto errors_before = error_logger_.total();

  // A pass over an empty index, or a full one, parses every file: the engine gets ready (its
  // worker processes start) while the files are looked at. A delta pass, which mostly finds
  // little or nothing to parse, starts them as its parses need them.
  std::jthread warming;
  if (options.full || !repository_.db().fetchone("SELECT 1 FROM files LIMIT 1")) {
    warming = std::jthread([this] { engine_->warm_up(); });
  }
  const auto look = scope_.discover([this](const std::string& path, const std::string& kind,
                                           const std::string& message) { error_logger_.log_error(path, kind, message); });
  summary.files_found = static_cast<long long>(look.found.size());
  // A pass that ended before its staged text reached the index left files without it.
  storage::repair_unstaged_text(repository_.db());
  // Files an extractor of another version made are parsed again as changed files.
  for (const auto& renewal : renew_outdated_extraction(repository_.db())) {
    summary.languages_extracted_again.push_back(renewal.language);
  }
  auto rows = repository_.symbols.get_all_files();
  std::map<std::string, models::File> row_of;
  for (const auto& row : rows) row_of.emplace(row.path, row);

  const auto scan = look.scan(rows);
  // A pass that finds most files without rows (a first index that ended early, resumed)
  // is the first index: it works and binds as one.
  const bool full = options.full || rows.empty() || 2 * scan.added.size() > look.found.size();
  summary.index_type = full ? "full" : "delta";
  if (full && !warming.joinable()) warming = std::jthread([this] { engine_->warm_up(); });
  // Files whose test flag the rule changed bind otherwise, and others bind otherwise to
  // them: they are stored again as a renamed file is.
  const auto flagged_again = _keep_test_flags(look, scan);
  if (!flagged_again.empty()) {
    rows = repository_.symbols.get_all_files();
    row_of.clear();
    for (const auto& row : rows) row_of.emplace(row.path, row);
  }
  // The names the files about to go declare now, and those a store changes: what other
  // files bound among them may bind otherwise. A file stored again tells the names whose
  // declarations changed; one whose content turns out the same (only touched) adds none.
  std::set<std::string> names;
  const auto add_declared_names = [&](const std::vector<std::string>& going) {
    for (const auto slice : storage::chunked(going)) {
      const storage::Params params(slice.begin(), slice.end());
      for (const auto& row : repository_.db().fetchall(
               "SELECT DISTINCT s.name FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path IN (" +
                   storage::placeholders(slice.size()) + ")",
               params)) {
        names.insert(row.at(0).as_text());
      }
    }
  };
  const std::set<std::string> updated(scan.updated.begin(), scan.updated.end());
  // A full pass works on every file found, a delta pass on the added and updated ones and
  // on the files whose names they can change, emptied before any is stored.
  std::set<std::string> changed(scan.added.begin(), scan.added.end());
  changed.insert(scan.updated.begin(), scan.updated.end());
  auto renamed = renamed_by_change(rows, look, scan);
  {
    std::set<std::string> found;
    for (const auto& file : look.found) found.insert(file.relative);
    for (const auto& path : flagged_again) {
      if (found.contains(path) && row_of.contains(path)) renamed.insert(path);
    }
  }
  std::size_t touched = changed.size();
  for (const auto& path : renamed) touched += changed.contains(path) ? 0 : 1;
  // A delta pass whose stores pass a share of the index stores every file again, as a
  // first index does: the edges, pending rows and text are all made anew (the text staged
  // beside the stores), none kept or moved first, and no file is emptied or its names read
  // one by one. Every row is marked to be stored again in the same transaction, so a pass
  // that ends early leaves the next one to finish it.
  const bool every_file =
      !full && rows.size() >= MIN_FILES_TO_BIND_ALL && BIND_ALL_SHARE * (touched + scan.removed.size()) > rows.size();
  // A first index resumed stores its files anew the same way: what the ended pass stored
  // is parsed again for its references anyway, and emptied at once costs least.
  const bool all_anew = every_file || (full && !options.full && !rows.empty());
  if (options.before_large_change && !rows.empty() &&
      (all_anew || full || touched + scan.removed.size() >= LARGE_CHANGE_FILES)) {
    try {
      options.before_large_change();
    } catch (const std::exception& error) {
      indexer_logger().warning("The step before a large change of the index failed, the pass goes on: {}", error.what());
    }
  }
  if (all_anew) _forget_derived_rows();
  if (!all_anew) add_declared_names(std::vector<std::string>(scan.removed.begin(), scan.removed.end()));
  for (const auto& path : scan.removed) {
    if (jobs_._delete_path_sync(path)) ++summary.files_deleted;
  }
  stats_.files_deleted = summary.files_deleted;

  if (all_anew) {
    rows = repository_.symbols.get_all_files();
    row_of.clear();
    for (const auto& row : rows) row_of.emplace(row.path, row);
    if (!warming.joinable()) warming = std::jthread([this] { engine_->warm_up(); });
  } else {
    std::vector<std::string> emptied;
    for (const auto& path : renamed) {
      if (updated.contains(path)) emptied.push_back(path);
    }
    add_declared_names(emptied);
    for (const auto& path : renamed) {
      auto& row = row_of.at(path);
      storage::Transaction transaction(repository_.db());
      inserts_._clear_file(*row.id);
      row.content_hash = std::string(storage::EDGES_PENDING_HASH);
      row.file_mtime.reset();
      repository_.symbols.update_file(row);
      transaction.commit();
      changed.insert(path);
    }
  }
  std::vector<Work> work;
  for (const auto& found : look.found) {
    if (!full && !every_file && !changed.count(found.relative)) continue;
    auto row = row_of.find(found.relative);
    work.push_back({found, row == row_of.end() ? std::nullopt : std::optional(row->second)});
  }
  stats_.total_files = static_cast<long long>(work.size());
  auto& controller = inserts_._init_batch_controller(summary.files_found);

  int threads = options.parse_threads > 0 ? options.parse_threads : default_parse_threads(*engine_);
  threads = std::min(threads, MAX_PARSE_THREADS);
  // Declared before the stores, so that a pass that ends early still copies what they committed.
  std::optional<storage::CodeTextStaging> staging;
  if (options.stage_text && work.size() >= OPTIMIZE_TEXT_AFTER_FILES && storage::can_stage_text(repository_.db())) {
    try {
      staging.emplace(repository_.db(), repository_.chunks);
    } catch (const std::exception& error) {
      indexer_logger().warning("Could not stage the text index beside the index, writing it directly: {}", error.what());
    }
  }
  BulkTextMerging bulk_text(repository_, staging ? 0 : work.size());
  if (warming.joinable()) warming.join();
  const double ready_seconds = seconds_since(started);
  ParsePipeline pipeline(std::move(work), threads,
                         std::max<std::size_t>(MIN_PARSE_WINDOW, static_cast<std::size_t>(threads) * 8),
                         [this](const Work& item) { return prepare(*this, item); });

  std::vector<EdgeCreationInfo> edge_infos;
  std::vector<ParsedFileResult> batch;
  std::vector<Unchanged> unchanged;
  double store_seconds = 0.0;
  const auto flush = [&] {
    if (!unchanged.empty()) {
      const auto start = Clock::now();
      storage::Transaction transaction(repository_.db());
      for (const auto& file : unchanged) inserts_._record_unchanged(file.row, file.status.mtime, file.status);
      transaction.commit();
      stats_.files_processed += static_cast<long long>(unchanged.size());
      summary.files_unchanged += static_cast<long long>(unchanged.size());
      unchanged.clear();
      store_seconds += seconds_since(start);
    }
    if (batch.empty()) return;
    const auto start = Clock::now();
    if (staging) staging->wait_for_room();
    auto result = inserts_._insert_batch_with_isolation(batch, false);
    const double elapsed = seconds_since(start);
    store_seconds += elapsed;
    controller.record_batch(static_cast<long long>(batch.size()), elapsed, result.files_failed > 0);
    stats_.add_stored(result);
    stats_.errors += result.files_failed;
    summary.files_failed += result.files_failed;
    names.merge(result.inserted_names);
    for (auto& info : result.edge_infos) {
      summary.references_added += static_cast<long long>(info.references.size());
      edge_infos.push_back(std::move(info));
    }
    batch.clear();
    if (options.progress) options.progress(stats_);
  };
  for (std::size_t index = 0; index < pipeline.size(); ++index) {
    auto outcome = pipeline.take(index);
    if (auto* parsed = std::get_if<ParsedFileResult>(&outcome)) {
      ++summary.files_parsed;
      batch.push_back(std::move(*parsed));
    } else if (auto* same = std::get_if<Unchanged>(&outcome)) {
      unchanged.push_back(std::move(*same));
    } else {
      ++stats_.files_processed;
    }
    if (batch.size() >= static_cast<std::size_t>(controller.current_batch_size) ||
        unchanged.size() >= static_cast<std::size_t>(controller.config.max_batch_size)) {
      flush();
    }
  }
  flush();
  bulk_text.end();
  // The staged text index is merged while the pass binds.
  if (staging) staging->end_input();
  summary.parse_seconds = pipeline.parse_seconds();
  const double waited_seconds = pipeline.wait_seconds();

  // What follows binds over one reading of the index: the stores are done.
  EdgeBinding::SharedSession binding(edge_binding_);
  // The files the change can bind otherwise are bound again from a parse of their stored
  // content, so the pass leaves the edges a rebuild from scratch would make.
  std::vector<std::int64_t> bound_ids;
  for (auto& info : edge_infos) {
    bound_ids.push_back(info.file_id);
    if (!edge_binding_.confirm_kept(info)) names.insert(info.changed_names->begin(), info.changed_names->end());
  }
  if (!rows.empty()) {
    binding::IndexChange change;
    for (const auto& info : edge_infos) {
      change.stored.insert(info.path);
      if (!row_of.count(info.path)) change.added.insert(info.path);
      if (info.rerouted) change.rerouted.insert(info.path);
      if (info.held_global_usings) change.held_usings.insert(info.path);
      change.gained.merge(info.new_names());
    }
    change.removed.insert(scan.removed.begin(), scan.removed.end());
    change.names = names;
    const auto before = edge_infos.size();
    summary.parse_seconds += _reread_dependents(change, threads, edge_infos);
    summary.files_rebound = static_cast<long long>(edge_infos.size() - before);
    for (auto i = before; i < edge_infos.size(); ++i) bound_ids.push_back(edge_infos[i].file_id);
  }

  const auto bind_started = Clock::now();
  stats_.finalizing = true;
  stats_.finalize_phase = "edges";
  stats_.finalize_total = static_cast<long long>(edge_infos.size());
  stats_.finalize_processed = 0;
  const long long edges = edge_binding_.bind_deferred(
      edge_infos,
      [&](long long done, long long) {
        stats_.finalize_processed = done;
        if (options.progress && done % 100 == 0) options.progress(stats_);
      },
      /*committed=*/true);
  stats_.finalize_phase = "pending_refs";
  stats_.finalize_total = static_cast<long long>(names.size());
  stats_.finalize_processed = 0;
  const long long pending_edges = edge_binding_._process_pending_of_files(bound_ids);
  stats_.finalize_processed = stats_.finalize_total;
  inserts_._stamp_bound(edge_infos);
  stats_.edges_added += edges + pending_edges;
  bool text_merged = false;
  if (staging) {
    const auto finish_started = Clock::now();
    text_merged = staging->finish();
    summary.text_seconds = staging->seconds();
    summary.text_finish_seconds = seconds_since(finish_started);
    staging.reset();
  }
  // Many files' text written: merge the text index into one segment for the searches, and
  // hand the pages of the merged segments back (a file without auto-vacuum keeps them free).
  // A staged text index comes merged.
  if (!text_merged && edge_infos.size() >= OPTIMIZE_TEXT_AFTER_FILES && repository_.chunks.has_code_chunks()) {
    repository_.db().execute("INSERT INTO code_chunks (code_chunks) VALUES ('optimize')");
    repository_.db().execute("PRAGMA incremental_vacuum");
  }
  summary.bind_seconds = seconds_since(bind_started);
  summary.store_seconds = store_seconds;

  // The units can only have changed with the set of files or a manifest's text (or with
  // the rules: a stamp of other rules); otherwise the pass reads nothing for them.
  bool manifest_changed = false;
  for (const auto* list : {&scan.added, &scan.updated, &scan.removed}) {
    for (const auto& path : *list) manifest_changed = manifest_changed || names_manifest(path);
  }
  if (full || manifest_changed || units_touched_ || stats_.files_added > 0 || summary.files_deleted > 0 ||
      !stamp_is_current_version(stored_components_stamp(repository_.db()))) {
    if (const auto update = _keep_components_locked()) {
      summary.components_seconds = update->seconds;
      summary.components_replaced = update->replaced;
    }
  }
  _analyze_if_unmeasured();
  indexer_logger().debug("Pass phases: {:.3f} s until the first parse, {:.3f} s waiting for parses, {:.3f} s storing, "
                         "{:.3f} s binding", ready_seconds, waited_seconds, store_seconds, summary.bind_seconds);

  stats_.finalizing = false;
  summary.files_added = stats_.files_added;
  summary.files_updated = stats_.files_updated;
  summary.symbols_added = stats_.symbols_added;
  summary.edges_added = stats_.edges_added;
  summary.files_skipped = static_cast<long long>(scope_.skipped_files().size());
  summary.errors = error_logger_.total() - errors_before;
  summary.seconds = seconds_since(started);
  stats_.record_completion(summary.index_type, summary.seconds, stats_.files_processed, summary.errors);
  if (options.progress) options.progress(stats_);
  return summary;
}

}  // namespace vantel_zorvane::indexing
