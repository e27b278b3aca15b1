// A damaged index found and rebuilt: the worker checks its index file when it opens it
// (storage::check_index_file) and hears of every statement that finds the file damaged
// (storage::Database::set_damage_hook); either way the status says the index is degraded
// and why, the tools refuse to read it, and the worker rebuilds it through the staging
// rebuild, carrying the kept tables as far as the damaged file still gives them and saying
// what it carried and what it could not.
//
// No damaged file is deleted or overwritten before what it carries is committed in the new
// index. A file damaged when the worker opens it is set aside under a name of its own (with
// its "-wal" and "-shm"), its kept rows are read out of it and an empty index made in its
// place with those rows, since SQLite may not even open it; a file found damaged while it is
// live stays live until the rebuilt index is swapped in, and the kept rows are read from it
// at the swap, when a copy of it is set aside first if it could not give them all. A set-aside
// file goes once every kept row it held is carried, and stays while any is not (the status
// names it); only the newest MAX_SET_ASIDE_INDEXES are kept.
// The repair itself is RepoWorker::repair_index (index_repair.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/writes/kept_rows_salvage.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"

namespace vantel_zorvane::worker {

// The damaged index files kept set aside beside the index at most, the newest: an index
// damaged again and again cannot fill the disk.
inline constexpr std::size_t MAX_SET_ASIDE_INDEXES = 2;

// What a repair carried from the damaged file into the new index, and what it could not.
struct RepairCarry {
  std::vector<storage::CarriedTable> carried;  // per kept table: rows carried, rows dropped
  std::string losses;                           // what the damaged file could not give ("" none)
  std::optional<std::string> failure;           // why nothing was carried
  std::optional<std::string> kept_file;         // the damaged file kept, relative to the repository
  // The wiki pages whose rows were lost, made again from their files and manifest entries,
  // and those ("<branch>: <page id>") whose files could not be read.
  std::int64_t pages_restored = 0;
  std::vector<std::string> pages_not_restored;
  // The stored pages without chunks (their rows carried, their chunks lost) given chunks
  // again from their files.
  std::int64_t chunks_remade = 0;
  std::int64_t dropped() const;
  // Every kept row of the damaged file is in the new index.
  bool complete() const { return !failure && losses.empty() && dropped() == 0; }
  bool operator==(const RepairCarry&) const = default;
};

// What the worker knows of its index's damage; on the event loop thread only.
struct IndexRepairState {
  // Why the index is damaged, from its finding until a repair has swapped in a sound index.
  std::optional<std::string> damage;
  // The damage was found when the index was opened: the live index is the empty one made in
  // the damaged file's place, holding the kept rows read from it.
  bool found_at_open = false;
  // What the opening carried (with found_at_open).
  RepairCarry carried_at_open;
  bool repairing = false;
  // Why the last repair failed; no repair starts again until the worker restarts.
  std::optional<std::string> failure;
  // What the last repair that succeeded says (what it carried and what it could not).
  std::optional<std::string> last_repair;
  std::optional<RepairCarry> last_carry;
};

// The kept rows and the reason of an index file found damaged at the opening, which has
// been set aside at `file` with its "-wal" and "-shm" files.
struct SetAsideIndex {
  std::string reason;
  std::filesystem::path file;
  storage::KeptRowsSalvage salvage;
};

// The name the index file `db_path` is set aside under at `at`: "<name>.damaged-<UTC time>"
// beside it (index.db.damaged-20260102T030405Z), with "-02", "-03"... appended while one of
// that name exists. Reads the directory.
std::filesystem::path set_aside_name(const std::filesystem::path& db_path, std::chrono::system_clock::time_point at);

// The damaged files set aside beside `db_path`, oldest first (their "-wal" and "-shm" are not
// listed). Reads the directory.
std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& db_path);

// Removes the set-aside file `file` with its "-wal" and "-shm", below the repository `root`
// without following a link. Throws std::system_error (utils::LinkRefused for a link).
void remove_set_aside(const std::filesystem::path& root, const std::filesystem::path& file);

// Removes the set-aside files of `db_path` but the newest `keep`, each with its "-wal" and
// "-shm"; a failure is logged and the next one follows.
void prune_set_aside_files(const std::filesystem::path& root, const std::filesystem::path& db_path, std::size_t keep);

// Blocking, before the index is opened: checks the index file `db_path` of the repository
// `root` (bounded, see storage::check_index_file) unless `found` already says why it is
// damaged; when damaged, renames it with its "-wal" and "-shm" files to a name of its own
// (set_aside_name), reads its kept rows out there and gives the reason, the new name and the
// rows. A file that is empty or cannot be read, beside a stored wiki, is damaged too: opened
// as a new index it would hide every page of the wiki. None when the file is sound, absent or its check ran out of time. A failure to
// rename the file is thrown (std::system_error) and leaves it in place.
std::optional<SetAsideIndex> set_aside_damaged_index(const std::filesystem::path& root,
                                                     const std::filesystem::path& db_path,
                                                     std::optional<std::string> found = std::nullopt);

// The sentences that say what a repair carried and what it could not, and which damaged
// file it kept.
std::string repair_carry_note(const RepairCarry& carry);

// The same as the status gives it: {"carried": {table: rows}, "dropped": {table: rows},
// "not_carried": ..., "failure": ..., "damaged_file": ..., "wiki_pages_restored": ...,
// "wiki_pages_not_restored": [...], "wiki_pages_chunked_again": ...}, the last six only when
// there is one.
nlohmann::ordered_json repair_carry_status(const RepairCarry& carry);

}  // namespace vantel_zorvane::worker
