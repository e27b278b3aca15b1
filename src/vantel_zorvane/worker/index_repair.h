// A damaged index found and rebuilt: the worker checks its index file when it opens it
// (storage::check_index_file) and hears of every statement that finds the file damaged
// (storage::Database::set_damage_hook); either way the status says the index is degraded
// and why, the tools refuse to read it, and the worker rebuilds it through the staging
// rebuild, carrying the kept tables as far as the damaged file still gives them and saying
// what it could not carry.
//
// A file damaged when the worker opens it is set aside first (its kept rows read out, the
// file and its "-wal" and "-shm" deleted) and an empty index made in its place with those
// rows, since SQLite may not even open it; a file found damaged while it is live stays live
// until the rebuilt index is swapped in, and the kept rows are read from it at the swap.
// The repair itself is RepoWorker::repair_index (index_repair.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/kept_rows_salvage.h"

namespace vantel_zorvane::worker {

// What the worker knows of its index's damage; on the event loop thread only.
struct IndexRepairState {
  // Why the index is damaged, from its finding until a repair has swapped in a sound index.
  std::optional<std::string> damage;
  // The damage was found when the index was opened: the live index is the empty one made in
  // the damaged file's place, holding the kept rows read from it.
  bool found_at_open = false;
  // What the opening could not read of the kept tables ("" when it read them all).
  std::string losses_at_open;
  bool repairing = false;
  // Why the last repair failed; no repair starts again until the worker restarts.
  std::optional<std::string> failure;
  // What the last repair that succeeded says (what it carried and what it could not).
  std::optional<std::string> last_repair;
};

// The kept rows and the reason of an index file found damaged at the opening, which has
// been deleted with its "-wal" and "-shm" files.
struct SetAsideIndex {
  std::string reason;
  storage::KeptRowsSalvage salvage;
};

// Blocking, before the index is opened: checks the index file `db_path` of the repository
// `root` (bounded, see storage::check_index_file) unless `found` already says why it is
// damaged; when damaged, reads its kept rows out, deletes it with its "-wal" and "-shm"
// files and gives the reason and the rows. None when the file is sound, absent or its check
// ran out of time. A failure to delete the file is thrown (std::filesystem::filesystem_error).
std::optional<SetAsideIndex> set_aside_damaged_index(const std::filesystem::path& root,
                                                     const std::filesystem::path& db_path,
                                                     std::optional<std::string> found = std::nullopt);

// The sentence that says what a repair could not carry, from a salvage's losses (empty:
// everything was carried).
std::string repair_carry_note(const std::string& losses);

}  // namespace vantel_zorvane::worker
