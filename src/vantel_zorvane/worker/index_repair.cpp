/*
 * Handles a damaged database index by two routes: at opening, and while the worker runs. At
 * opening, a file found damaged is renamed aside, a new one is opened in its place and the rows
 * salvaged from the old file are written into it. While running, a damage report is posted to the
 * event loop, which starts one detached repair task; that task rebuilds the index and carries the
 * rows over through a callback. Both routes fill a RepairCarry, from which the log notes, status
 * answers and notices are made. The repair state's damage text is the gate: while it is set, tools
 * are refused and status describes the repair, and only a successful repair clears it.
 */
#include "vantel_zorvane/worker/index_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <system_error>

#include <unistd.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/index_check.h"
#include "vantel_zorvane/storage/database/index_failure.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/wiki/author/page_restore.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// The pause between two looks at the indexer task a repair waits for: the pass a damaged
// file broke ends at its next statement.
constexpr double REPAIR_WAIT_STEP_S = 0.05;
// The names tried for one set-aside file in the same second ("-02" to "-99" after the first).
constexpr int SET_ASIDE_NAMES_PER_SECOND = 99;

// Shared by the code that names set-aside files and the code that finds them again, so the two
// stay in step. With another mark, files set aside earlier would no longer be listed or pruned.
constexpr const char* SET_ASIDE_MARK = ".damaged-";
// A database file's companions, named by its own name with these added.
constexpr std::array<const char*, 3> DATABASE_FILE_SUFFIXES = {"", "-wal", "-shm"};

// The logger is a function-local static, so it is built at the first call and shared by every
// later one, whichever thread comes first.
const logging::Logger& repair_log() {
  static const logging::Logger instance("vantel_zorvane.worker.index_repair");
  return instance;
}

std::string damaged_index_reason(const fs::path& root, const fs::path& db_path, const std::string& detail) {
  return fmt::format("the index {} is damaged ({})", storage::path_in_repository(root, db_path), detail);
}

// Appends to the whole path with no separator and without replacing the extension: "index.db" and
// "-wal" give "index.db-wal".
fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path named = path;
  named += suffix;
  return named;
}

// `path` relative to the repository `root`, as files_below takes it.
std::string below_root(const fs::path& root, const fs::path& path) {
  // An empty relative path would mean the root itself, which is no file to copy, rename or remove,
  // so it is refused like a path outside the root.
  const std::optional<std::string> relative = utils::relative_below(root, path);
  if (!relative || relative->empty()) {
    throw std::system_error(EINVAL, std::generic_category(),
                            "not a file of the repository " + root.string() + ": " + path.string());
  }
  return *relative;
}

// Looks at the entry itself and does not follow links, so a symbolic link whose target is gone
// still counts as present and its name as taken.
bool entry_exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

// Each field has a fixed width with leading zeros, so names built from the stamp sort by time as
// plain text. tm_year counts from 1900 and tm_mon from 0: 70 and 0 give "197001" at the start.
std::string utc_stamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                     utc.tm_min, utc.tm_sec);
}

// Copies the live damaged file with its write-ahead log to a name of its own before the swap
// overwrites it; the "-shm" is not copied, SQLite makes it anew from the log.
fs::path copy_aside_live_index(const fs::path& root, const fs::path& db_path) {
  const fs::path aside = set_aside_name(db_path, std::chrono::system_clock::now());
  try {
    for (const char* suffix : {"", "-wal"}) {
      // A database without a write-ahead log is normal, so a missing file is passed over and not
      // an error.
      const fs::path from = with_suffix(db_path, suffix);
      if (!entry_exists(from)) continue;
      utils::copy_file_below(root, below_root(root, from), below_root(root, with_suffix(aside, suffix)));
    }
  } catch (...) {
    // Half a copy must not stay behind and count as a set-aside index. A failure of this cleanup
    // is swallowed so that the rethrow below still carries the error that stopped the copying.
    try {
      remove_set_aside(root, aside);
    } catch (const std::exception&) {
    }
    throw;
  }
  return aside;
}

// What was carried of each kept table, in their order: none for a table the damaged file
// could not give.
std::vector<storage::CarriedTable> carried_tables(const RepairCarry& carry) {
  // The result has one entry for every name in KEPT_TABLES, starting from zeros and replaced when
  // the carry holds that table. Notes and statuses built from it therefore name the same tables in
  // the same order, even after a carry that gave nothing.
  std::vector<storage::CarriedTable> tables;
  for (const storage::KeptTable& kept : storage::KEPT_TABLES) {
    storage::CarriedTable one{std::string(kept.name), 0, 0};
    for (const auto& table : carry.carried) {
      if (table.table == kept.name) one = table;
    }
    tables.push_back(std::move(one));
  }
  return tables;
}

std::string join_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

// Why an index file beside a stored wiki holds nothing the worker can read: empty (0 bytes)
// or not readable. Such a file would open as a new index and the wiki's pages would read as
// never built, so it is taken for a damaged one and the wiki restored from its files. None
// for a file that is absent or readable with bytes in it, or with no stored wiki beside it.
std::optional<std::string> unreadable_beside_wiki(const fs::path& root, const fs::path& db_path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(db_path, error);
  // Only a regular file is judged; a link or a directory under the index's name gets no verdict
  // here.
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  std::optional<std::string> why;
  const std::uintmax_t bytes = fs::file_size(db_path, error);
  if (!error && bytes == 0) {
    why = "the file is empty";
  } else if (::access(db_path.c_str(), R_OK) != 0) {
    // A file that reads but cannot be written is no damage: its opening says why.
    why = "the file cannot be read: " + std::generic_category().message(errno);
  }
  if (!why) return std::nullopt;
  // The stored wikis are looked up only once the file has proved empty or unreadable, so a healthy
  // start does not pay for the search.
  const std::vector<wiki::StoredWiki> wikis = wiki::stored_wikis(root);
  if (wikis.empty()) return std::nullopt;
  return *why + ", while the wiki beside it holds pages";
}

}  // namespace

// Sums the rows left out because the row they belong to was not carried, over all tables in the
// carry; an empty carry gives 0.
std::int64_t RepairCarry::dropped() const {
  std::int64_t total = 0;
  for (const auto& table : carried) total += table.dropped;
  return total;
}

// Finds a name under which the database and both companions are free. The first try in a second is
// the bare stamp, the next ones end in "-02", "-03" and so on. Throws EEXIST when all names of
// that second are taken.
fs::path set_aside_name(const fs::path& db_path, std::chrono::system_clock::time_point at) {
  const fs::path first = with_suffix(db_path, (SET_ASIDE_MARK + utc_stamp(at)).c_str());
  for (int n = 1; n <= SET_ASIDE_NAMES_PER_SECOND; ++n) {
    const fs::path name = n == 1 ? first : with_suffix(first, fmt::format("-{:02}", n).c_str());
    bool taken = false;
    // The companions count too: a leftover "-wal" under a new name would otherwise end up beside a
    // database it does not belong to.
    for (const char* suffix : DATABASE_FILE_SUFFIXES) taken = taken || entry_exists(with_suffix(name, suffix));
    if (!taken) return name;
  }
  throw std::system_error(EEXIST, std::generic_category(), "no free name to set " + db_path.string() + " aside");
}

// Lists each set-aside database once, oldest first. The fixed-width stamp makes the text order the
// time order, and within one second the bare name sorts before "-02" because it is a prefix of it.
// A directory that cannot be read ends the listing with what was found so far.
std::vector<fs::path> set_aside_files(const fs::path& db_path) {
  const std::string prefix = db_path.filename().string() + SET_ASIDE_MARK;
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator entry(db_path.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // A set consists of up to three files; counting its "-wal" and "-shm" as well would make
    // pruning keep fewer damaged indexes than asked.
    const bool companion = name.size() > 4 && (name.ends_with("-wal") || name.ends_with("-shm"));
    if (!companion) files.push_back(entry->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Takes the name of the database file and removes it together with its companions, each addressed
// relative to the root.
void remove_set_aside(const fs::path& root, const fs::path& file) {
  for (const char* suffix : DATABASE_FILE_SUFFIXES) utils::remove_file_below(root, below_root(root, with_suffix(file, suffix)));
}

void prune_set_aside_files(const fs::path& root, const fs::path& db_path, std::size_t keep) {
  const std::vector<fs::path> files = set_aside_files(db_path);
  // Removes from the old end of the list until only the newest `keep` remain: with 5 files and a
  // keep of 3, i is 0 and 1. Adding on the left avoids size() - keep, which would wrap around for
  // an unsigned type when there are fewer files than that.
  for (std::size_t i = 0; i + keep < files.size(); ++i) {
    // Each removal has its own try, so one file that cannot be removed is logged and the rest are
    // still pruned; the caller's repair goes on either way.
    try {
      remove_set_aside(root, files[i]);
      repair_log().logf(logging::LogLevel::info, "Removed the damaged index %s set aside before the newest %d",
                        storage::path_in_repository(root, files[i]), static_cast<long long>(keep));
    } catch (const std::exception& error) {
      repair_log().logf(logging::LogLevel::warning, "The damaged index %s set aside was not removed: %s",
                        storage::path_in_repository(root, files[i]), error.what());
    }
  }
}

// Decides whether the file is damaged and, if so, moves it out of the way and salvages its kept
// rows. With `found` given, the caller already knows of the damage and no check is run. Without
// it, the cheap look for an empty or unreadable file comes first and the database check second.
// None means the file stays where it is and can be opened.
std::optional<SetAsideIndex> set_aside_damaged_index(const fs::path& root, const fs::path& db_path,
                                                     std::optional<std::string> found) {
  std::string detail;
  if (!found) found = unreadable_beside_wiki(root, db_path);
  if (found) {
    detail = std::move(*found);
  } else {
    const storage::IndexCheck check = storage::check_index_file(db_path);
    // An unfinished check proves nothing, so it only leaves a warning; setting the file aside on
    // that ground could throw away a sound index.
    if (check.verdict == storage::IndexCheckVerdict::unfinished) {
      repair_log().logf(logging::LogLevel::warning, "The check of the index %s did not finish (%s): it is opened as it is",
                        db_path.string(), check.detail);
    }
    if (check.verdict != storage::IndexCheckVerdict::damaged) return std::nullopt;
    detail = check.detail;
  }
  // The database goes first: a log left behind without it is no one's.
  const fs::path aside = set_aside_name(db_path, std::chrono::system_clock::now());
  // All files of the set move under one new stem, so that the log is still found beside its
  // database when the rows are salvaged from there.
  for (const char* suffix : DATABASE_FILE_SUFFIXES) {
    const fs::path from = with_suffix(db_path, suffix);
    if (!entry_exists(from)) continue;
    utils::rename_below(root, below_root(root, from), below_root(root, with_suffix(aside, suffix)));
  }
  // Runs after the renames, so the file just set aside counts among those kept.
  prune_set_aside_files(root, db_path, MAX_SET_ASIDE_INDEXES);
  // The salvage reads the file under its new name, which leaves db_path free for a new database.
  return SetAsideIndex{damaged_index_reason(root, db_path, detail), aside, storage::salvage_kept_tables(aside)};
}

// Builds the sentence shown in logs, notices and status. A failure returns early, since counts
// would mean nothing when no row was carried; otherwise the parts follow in a fixed order, and
// each one with nothing to tell is left out.
std::string repair_carry_note(const RepairCarry& carry) {
  std::string note;
  if (carry.failure) {
    note = "The rows of the memories, of the wiki and of the decision model's cache and spend could not be carried "
           "over (" + *carry.failure + ")";
    note += carry.kept_file ? ": they are still in " + *carry.kept_file + "." : ".";
    return note;
  }
  std::int64_t rows = 0;
  for (const auto& table : carry.carried) rows += table.rows;
  if (carry.complete() && rows == 0) {
    // An empty file gives nothing: "every row carried" would read as if something had been.
    note = "The damaged file held no row of the memories, of the wiki or of the decision model's cache and spend "
           "to carry over";
  } else if (carry.complete()) {
    note = "Every row of the memories, of the wiki and of the decision model's cache and spend was carried over";
  } else {
    note = "Carried over";
  }
  std::string counts;
  for (const auto& table : carried_tables(carry)) {
    // Only the first table carries the noun, as in "3 rows of a, 5 of b", or "1 row of a, 5 of b"
    // when the first count is one.
    counts += counts.empty() ? fmt::format("{} {} of {}", table.rows, table.rows == 1 ? "row" : "rows", table.table)
                             : fmt::format(", {} of {}", table.rows, table.table);
  }
  note += ": " + counts + ".";
  std::string dropped;
  for (const auto& table : carry.carried) {
    if (table.dropped == 0) continue;
    dropped += fmt::format("{}{} rows of {}", dropped.empty() ? "" : ", ", table.dropped, table.table);
  }
  if (!dropped.empty()) note += " Dropped, as the row they belong to was not carried: " + dropped + ".";
  if (!carry.losses.empty()) note += " Not carried over from the damaged index: " + carry.losses + ".";
  if (carry.pages_restored > 0) {
    note += fmt::format(" Restored from the wiki's files: {} {}.", carry.pages_restored,
                        carry.pages_restored == 1 ? "page" : "pages");
  }
  if (!carry.pages_not_restored.empty()) {
    note += " Wiki pages not restored (their files cannot be read): " + join_texts(carry.pages_not_restored) + ".";
  }
  if (carry.chunks_remade > 0) {
    note += fmt::format(" Search chunks made again from the wiki's files: {} {}.", carry.chunks_remade,
                        carry.chunks_remade == 1 ? "page" : "pages");
  }
  if (carry.kept_file) note += " The damaged file is kept as " + *carry.kept_file + ".";
  return note;
}

// The machine-readable counterpart of the note. "carried" lists every kept table, zeros included,
// and "dropped" only tables that lost rows; both keys are present even when empty. The other keys
// appear only when they have something to say, so a reader must treat them as optional.
Json repair_carry_status(const RepairCarry& carry) {
  Json status = Json::object();
  Json carried = Json::object();
  Json dropped = Json::object();
  for (const auto& table : carried_tables(carry)) {
    carried[table.table] = table.rows;
    if (table.dropped > 0) dropped[table.table] = table.dropped;
  }
  status["carried"] = std::move(carried);
  status["dropped"] = std::move(dropped);
  if (!carry.losses.empty()) status["not_carried"] = carry.losses;
  if (carry.failure) status["failure"] = *carry.failure;
  if (carry.kept_file) status["damaged_file"] = *carry.kept_file;
  if (carry.pages_restored > 0) status["wiki_pages_restored"] = carry.pages_restored;
  if (!carry.pages_not_restored.empty()) status["wiki_pages_not_restored"] = carry.pages_not_restored;
  if (carry.chunks_remade > 0) status["wiki_pages_chunked_again"] = carry.chunks_remade;
  return status;
}

// Opens the index and, when damage is found, replaces it by a new one holding the salvaged rows.
// `opened` is filled only in the damaged case, so an empty damage there means a normal open.
std::unique_ptr<storage::Repository> RepoWorker::open_checked_index(const fs::path& db_path, OpenedIndex& opened) {
  const fs::path& root = state_.repo_root;
  std::optional<SetAsideIndex> set_aside = set_aside_damaged_index(root, db_path);
  std::unique_ptr<storage::Repository> repository;
  try {
    repository = std::make_unique<storage::Repository>(db_path);
  } catch (const storage::DatabaseError& error) {
    // The check can pass and the opening still meet damage; then the file is set aside with that
    // error as the reason and opening is tried once more. If a file was already set aside, the
    // failing one is the new database, and repeating would not help, so the error goes to the
    // caller.
    if (set_aside || !storage::is_damage_code(error.code())) throw;
    set_aside = set_aside_damaged_index(root, db_path, std::string(error.what()));
    repository = std::make_unique<storage::Repository>(db_path);
  }
  if (set_aside) {
    RepairCarry carry;
    carry.losses = set_aside->salvage.losses();
    // Whether the checkpoint got through. The damaged file is the only other copy of the rows, so
    // it may be removed only when the carry is complete and this is true.
    bool durable = false;
    try {
      carry.carried = storage::write_kept_rows(repository->db(), set_aside->salvage.tables).tables;
      // In the file itself before the damaged one goes: a commit in the log alone may not
      // outlive a power loss.
      repository->db().execute("PRAGMA wal_checkpoint(TRUNCATE)");
      durable = true;
    } catch (const std::exception& error) {
      // Rows already written mean that only the checkpoint failed, which is not reported as a
      // failed carry. `durable` is still false then, so the damaged file is kept.
      if (carry.carried.empty()) carry.failure = error.what();
    }
    if (carry.complete() && durable) {
      try {
        remove_set_aside(root, set_aside->file);
      } catch (const std::exception& error) {
        repair_log().logf(logging::LogLevel::warning, "The damaged index set aside as %s was not removed: %s",
                          storage::path_in_repository(root, set_aside->file), error.what());
        carry.kept_file = storage::path_in_repository(root, set_aside->file);
      }
    } else {
      carry.kept_file = storage::path_in_repository(root, set_aside->file);
    }
    repair_log().logf(carry.complete() ? logging::LogLevel::warning : logging::LogLevel::error,
                      "%s: it was set aside as %s and is rebuilt. %s", set_aside->reason,
                      storage::path_in_repository(root, set_aside->file), repair_carry_note(carry));
    opened.damage = set_aside->reason;
    opened.carried_at_open = std::move(carry);
  }
  return repository;
}

// May be called outside the event loop, so it only posts; the repair state is changed on the loop.
void RepoWorker::on_index_damage(int, std::string message) {
  if (state_.stopping) return;
  runtime::EventLoop* loop = loop_;
  if (loop == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  loop->try_post_threadsafe([this, alive, message = std::move(message)] {
    // The weak pointer is tested first, because the worker may be gone by the time the loop runs
    // this; after that, touching any member through `this` would be invalid. The stop and the
    // repository are looked at again for the same delay.
    if (!alive.lock() || state_.stopping || !state_.repository) return;
    start_index_repair(damaged_index_reason(state_.repo_root, state_.repository->db().db_path(), message));
  });
}

void RepoWorker::start_index_repair(std::string reason) {
  // One damaged index can raise many reports, and only the first starts a repair. A failed repair
  // also blocks new ones, so a failing disk does not cause endless rebuilds.
  if (state_.stopping || !state_.repository || state_.repair.repairing || state_.repair.failure) return;
  state_.repair.damage = std::move(reason);
  state_.repair.repairing = true;
  repair_log().logf(logging::LogLevel::error, "%s: the worker rebuilds it", *state_.repair.damage);
  // The running task is handed to the repair, which waits for its end, while the repair takes its
  // place as the indexer task. Thus whoever waits for or cancels the indexer task now reaches the
  // repair.
  std::optional<runtime::Task<void>> before = state_.indexer_task;
  state_.indexer_task = runtime::detached_task(repair_index(std::move(before)), "index-repair");
}

asio::awaitable<void> RepoWorker::repair_index(std::optional<runtime::Task<void>> before) {
  if (before) {
    while (!before->done()) co_await runtime::sleep(runtime::Seconds(REPAIR_WAIT_STEP_S));
  }
  co_await start_indexing();
  // Read once and kept, because the flag is cleared further down while the choice between the two
  // carries is still needed. After damage found at opening, the rows are already in the new
  // database and no carry callback is made.
  const bool at_open = state_.repair.found_at_open;
  if (at_open) state_.first_index_building = true;
  // A live damaged file gives its kept rows at the swap, so that none written since is lost;
  // the swap overwrites it, so a copy of it is set aside first when it could not give them all.
  auto carried = std::make_shared<RepairCarry>();
  std::function<void(storage::Database&, storage::Database&)> carry;
  if (!at_open) {
    carry = [carried, root = state_.repo_root](storage::Database& live, storage::Database& staging) {
      const storage::KeptRowsSalvage salvage = storage::salvage_kept_tables(live.db_path());
      RepairCarry made;
      made.losses = salvage.losses();
      made.carried = storage::write_kept_rows(staging, salvage.tables).tables;
      if (!made.complete()) {
        // Must come before the callback returns, since this is the last point at which the live
        // file is sure to hold the rows that could not be carried.
        const fs::path aside = copy_aside_live_index(root, live.db_path());
        made.kept_file = storage::path_in_repository(root, aside);
        prune_set_aside_files(root, live.db_path(), MAX_SET_ASIDE_INDEXES);
      }
      *carried = std::move(made);
    };
  }
  std::optional<std::string> failure;
  // A flag stands in for rethrowing at once: the cleanup below has to await, and C++ does not
  // allow co_await inside a catch handler.
  bool cancelled = false;
  try {
    co_await rebuild_index(std::move(carry));
    // The path is copied before the check goes to the blocking lane, so the check works on its own
    // value and not on worker state, while the loop stays free.
    const fs::path db_path = state_.repository->db().db_path();
    auto check = [db_path] { return storage::check_index_file(db_path); };
    const storage::IndexCheck after = co_await state_.blocking_lane.run(check);
    if (after.verdict == storage::IndexCheckVerdict::damaged) {
      failure = "the rebuilt index is damaged too (" + after.detail + "): the disk may be failing";
    } else {
      // The restored pages are added to whichever carry this repair uses, so the final note tells
      // of rows and pages together.
      RepairCarry& done = at_open ? state_.repair.carried_at_open : *carried;
      co_await restore_lost_wiki_pages(done);
    }
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    // A statement the stop's halt ended is no failed repair: the next start repairs again.
    if (state_.stopping) {
      repair_log().logf(logging::LogLevel::info, "The repair of the index of %s was stopped with the worker (%s)",
                        state_.repo_root.string(), error.what());
      cancelled = true;
    } else {
      failure = error.what();
    }
  }
  state_.pass_indexer = nullptr;
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    state_.pass_progress = {};
  }
  // Runs after success, failure and cancellation alike, to pair with start_indexing above.
  co_await finish_indexing();
  state_.repair.repairing = false;
  state_.first_index_building = false;
  // Thrown only after the cleanup. The damage text stays set, so tools are still refused, and no
  // notice is sent.
  if (cancelled) throw runtime::CancelledError();

  Json notice = Json::object();
  if (failure) {
    // Kept until a restart: it turns the status to "error" and stops start_index_repair from
    // trying again.
    state_.repair.failure = failure;
    repair_log().logf(logging::LogLevel::error, "The repair of the damaged index of %s failed: %s",
                      state_.repo_root.string(), *failure);
    notice["type"] = "index_repair_failed";
    notice["error"] = *failure;
    if (at_open && state_.repair.carried_at_open.kept_file) notice["damaged_file"] = *state_.repair.carried_at_open.kept_file;
  } else {
    // A copy, not a reference, because carried_at_open is reset a few lines below while the copy
    // is still needed for the notice. The note likewise has to be built before the damage text is
    // cleared.
    const RepairCarry done = at_open ? state_.repair.carried_at_open : *carried;
    const std::string note = "The damaged index was rebuilt (" + *state_.repair.damage + "). " + repair_carry_note(done);
    state_.repair.damage.reset();
    state_.repair.found_at_open = false;
    state_.repair.carried_at_open = {};
    state_.repair.last_repair = note;
    state_.repair.last_carry = done;
    repair_log().log(done.complete() ? logging::LogLevel::info : logging::LogLevel::warning, note);
    notice["type"] = "index_repaired";
    notice["note"] = note;
    notice["carry"] = repair_carry_status(done);
    if (!done.losses.empty()) notice["not_carried"] = done.losses;
  }
  // The repair's outcome is already recorded, so a failed announcement is only logged and changes
  // nothing about it.
  try {
    co_await broadcast_status(std::move(notice));
  } catch (const std::exception& error) {
    repair_log().logf(logging::LogLevel::warning, "The end of the index repair was not announced: %s", error.what());
  }
  // Comes after the damage has been cleared; a failed repair or a stopping worker triggers no
  // further pass.
  if (!failure && !state_.stopping) state_.passes->trigger(Trigger::REINDEX);
}

asio::awaitable<void> RepoWorker::restore_lost_wiki_pages(RepairCarry& carry) {
  // The wiki's pages whose rows the damaged file could not give stand in their files: each
  // is restored before any build could take it for a page to write.
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.wiki_lock);
  // The shared pointer is captured by the job below and so keeps the engine alive while the
  // blocking lane uses it. Without an embedding component it is null, and null is what the wiki
  // functions then receive.
  std::shared_ptr<embedding::EmbeddingEngine> engine = embedding_ ? embedding_->engine() : nullptr;
  using Restored = std::pair<std::vector<wiki::RestoredPages>, std::vector<wiki::RestoredPages>>;
  auto restore = [this, engine]() -> Restored {
    const config::Value settings = config::load_effective_config(state_.repo_root, config::BadFile::warn).values;
    Restored done;
    done.first = wiki::restore_wiki_pages(state_.repository->wiki, state_.repo_root, settings.at("wiki"), engine.get());
    // The carried rows whose chunks were lost get them again from their files.
    done.second = wiki::remake_missing_chunks(state_.repository->wiki, state_.repo_root, settings.at("wiki"), engine.get());
    return done;
  };
  try {
    const Restored done = co_await state_.blocking_lane.run(restore);
    for (const wiki::RestoredPages& pages : done.first) {
      carry.pages_restored += static_cast<std::int64_t>(pages.restored.size());
      for (const std::string& page : pages.not_restored) carry.pages_not_restored.push_back(pages.branch + ": " + page);
    }
    for (const wiki::RestoredPages& pages : done.second) {
      carry.chunks_remade += static_cast<std::int64_t>(pages.restored.size());
    }
  } catch (const std::exception& error) {
    repair_log().logf(logging::LogLevel::warning, "The wiki pages whose rows were lost were not restored: %s", error.what());
    // The error is recorded in the carry and not thrown, so the repair itself still succeeds and
    // its note tells that the pages are lacking.
    carry.pages_not_restored.push_back(std::string("none could be (") + error.what() + ")");
  }
}

asio::awaitable<void> RepoWorker::remake_lost_wiki_chunks() {
  // Does nothing while damage is recorded, since the repair then takes care of the wiki itself.
  if (!state_.repository || state_.repair.damage) co_return;
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.wiki_lock);
  // Asked again because waiting for the lock suspends: a stop or a damage report may have come in
  // meanwhile.
  if (state_.stopping || !state_.repository || state_.repair.damage) co_return;
  std::shared_ptr<embedding::EmbeddingEngine> engine = embedding_ ? embedding_->engine() : nullptr;
  auto remake = [this, engine] {
    const config::Value settings = config::load_effective_config(state_.repo_root, config::BadFile::warn).values;
    // The files first: a page whose file was deleted is written back from its chunks, a page
    // whose chunks were lost gets them from its file.
    for (const wiki::StoredWiki& wiki : wiki::stored_wikis(state_.repo_root)) {
      const std::vector<std::string> written = wiki::write_back_page_files(state_.repository->wiki, wiki.branch, wiki.dir);
      if (!written.empty()) {
        repair_log().logf(logging::LogLevel::warning,
                          "The wiki of %s held pages whose files were missing or empty; written back from the index: %s",
                          wiki.branch, join_texts(written));
      }
    }
    return wiki::remake_missing_chunks(state_.repository->wiki, state_.repo_root, settings.at("wiki"), engine.get());
  };
  try {
    for (const wiki::RestoredPages& pages : co_await state_.blocking_lane.run(remake)) {
      if (!pages.restored.empty()) {
        repair_log().logf(logging::LogLevel::warning,
                          "The wiki of %s held pages without search chunks; made again from their files: %s",
                          pages.branch, join_texts(pages.restored));
      }
    }
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    if (!state_.stopping) {
      repair_log().logf(logging::LogLevel::warning, "The wiki pages without chunks were not given them: %s", error.what());
    }
  }
}

// Gives none when no damage is recorded, so the caller can go on to its ordinary status. Otherwise
// the answer is built from the repair state and the pass progress alone, without reading the
// index.
std::optional<Json> RepoWorker::damaged_index_status() {
  if (!state_.repair.damage) return std::nullopt;
  tool_handlers::IndexStatus status;
  status.status = state_.repair.failure ? "error" : "indexing";
  status.health = state_.repair.failure ? "unhealthy" : "degraded";
  {
    // The lock covers only the copying of the progress fields, which keeps the answer's making
    // outside it. Before a pass has reported anything, the progress counts as 0.
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    status.progress = state_.pass_progress.progress.value_or(0);
    status.phase = state_.pass_progress.phase;
    status.phase_detail = state_.pass_progress.phase_detail;
  }
  Json answer = tool_handlers::build_index_status_response(status);
  answer["reason"] = *state_.repair.damage;
  const RepairCarry& at_open = state_.repair.carried_at_open;
  if (state_.repair.failure) {
    std::string error = "The repair of the damaged index failed: " + *state_.repair.failure + ".";
    // The advice depends on where the damaged file is. Found at opening, it was already set aside
    // and may be kept under a name worth telling; found while running, it is still in place, and
    // the next start sets it aside.
    if (state_.repair.found_at_open) {
      error += " Restart the worker to build the index anew";
      error += at_open.kept_file ? "; the damaged file is kept as " + *at_open.kept_file + "." : ".";
    } else {
      error += " Restart the worker: it sets the damaged file aside and builds the index anew.";
    }
    answer["error"] = std::move(error);
  } else {
    std::string repair =
        "The worker rebuilds the index from the repository's files, carrying the memories, the wiki and the "
        "decision model's cache and spend over as far as the damaged file gives them.";
    if (state_.repair.found_at_open) repair += " " + repair_carry_note(at_open);
    answer["repair"] = std::move(repair);
  }
  if (state_.repair.found_at_open) answer["carry"] = repair_carry_status(at_open);
  answer["project_root"] = state_.repo_root.string();
  return answer;
}

// Lets a tool answer without touching the index: a refusal while damage is recorded, none
// otherwise. The status field tells the two cases apart, "indexing" when asking again later helps
// and "error" when only a restart does.
std::optional<Json> RepoWorker::damaged_index_refusal(std::string_view tool) {
  if (!state_.repair.damage) return std::nullopt;
  Json refusal = Json::object();
  std::string error = "The " + std::string(tool) + " tool cannot read the index now: " + *state_.repair.damage + ". ";
  error += state_.repair.failure ? "Its repair failed (" + *state_.repair.failure + "): restart the worker to build it anew."
                                 : "The worker rebuilds it; ask again when status(action=\"check\") says ready.";
  refusal["error"] = std::move(error);
  refusal["status"] = state_.repair.failure ? "error" : "indexing";
  return refusal;
}

}  // namespace vantel_zorvane::worker
