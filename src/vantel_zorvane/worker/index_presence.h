// Whether the index file a worker reads is still the one at its path. An index deleted under
// a running worker (`rm index.db*`, `git clean -fdx`) leaves the worker's connections on an
// unlinked file: answers go stale and writes land where the next start never looks. One
// renamed over it is another file the connections never see. The worker keeps the device
// and inode of the file it opened and compares them with the path's before it serves a
// tool and on a short period; once it sees the file gone or replaced it refuses the tools,
// waits until the index directory has been quiet for a while (git deletes the files, then
// the directory: a file made in between makes its rmdir fail) and opens the path anew.
//
// This header holds the plain parts: the identity of a file, the verdict, the directory
// snapshot that tells when the directory fell quiet, the pacing and the refusal answer.
// The worker's side is in index_recovery.cpp.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::worker {

// The device and inode of a file, as stat gives them for its path.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed, as SQLite opens it); none when
// nothing is there or it cannot be read. Blocking (one stat).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

enum class IndexPresence {
  present,   // the path names the file the index opened
  deleted,   // nothing is at the path
  replaced,  // another file is at the path
  linked,    // the index directory, `memory` or an entry of the directory became a symbolic link
};
std::string_view to_string(IndexPresence presence);  // "present", "deleted", "replaced", "linked"

// The verdict on the index file at `db_path` whose open file has identity `opened`.
// Blocking (one stat).
IndexPresence index_presence(const std::filesystem::path& db_path, const FileIdentity& opened);

// Before the path is opened anew: deletes the "-shm" file at `db_path` and its "-wal" file
// when it is empty or the index was deleted, so that the new connection neither replays the
// old file's log into another file nor shares the old connection's shared-memory index
// (the old connection keeps the files it has open; its log was checkpointed and emptied).
// A log that is not empty beside a file put in place is that file's own and stays.
// The files are reached from `root` without following a symbolic link (a link on the way
// removes nothing). Blocking; errors are swallowed (the opening says what is wrong).
void remove_stale_log_files(const std::filesystem::path& root, const std::filesystem::path& db_path, IndexPresence why);

// What a directory holds, to tell when it stopped changing: each entry's name, inode, size
// and modification time, sorted by name; a missing directory holds nothing and says so.
struct DirectoryEntryState {
  std::string name;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const DirectoryEntryState&) const = default;
};
struct DirectorySnapshot {
  bool exists = false;
  std::vector<DirectoryEntryState> entries;
  bool operator==(const DirectorySnapshot&) const = default;
};
// Blocking: one listing and a stat per entry (the index directory holds a handful).
DirectorySnapshot snapshot_directory(const std::filesystem::path& directory);

// The time of the last change of the directory's entries (its modification time, in ns);
// none when it is missing. Blocking (one stat).
std::optional<std::int64_t> directory_changed_ns(const std::filesystem::path& directory);

// Keeps the worker's side files of the index directory (the tool-health history) out of a
// `git clean` under way: git lists the directory, deletes what it listed, then removes the
// directory, and a file made in between keeps it there. A side file is written only while
// the index file is the open one and the directory's entries are as this gate's last write
// left them, or have not changed for `quiet_s`: a deletion under way changed them. What
// is left is the time between git's listing and its first deletion. Any thread.
class SideFileGate {
 public:
  SideFileGate(std::filesystem::path data_dir, std::filesystem::path db_path, double quiet_s = 1.0);
  // Runs `write` (blocking) when allowed, then notes the directory as it left it; gives
  // whether it ran. `opened`: the identity of the open index file (none: no index open,
  // nothing is written).
  bool write_if_quiet(const std::optional<FileIdentity>& opened, const std::function<void()>& write);
  // How long the directory must stay unchanged before a write that did not make its last change.
  double quiet_s() const { return quiet_s_; }
  // As write_if_quiet, looking again every `poll_s` for at most `wait_s` while the directory
  // is not yet quiet (an index made a moment ago); false at once when the index file is gone.
  bool write_when_quiet(const std::optional<FileIdentity>& opened, const std::function<void()>& write, double wait_s,
                        double poll_s = 0.05);

 private:
  const std::filesystem::path data_dir_;
  const std::filesystem::path db_path_;
  const double quiet_s_;
  std::mutex mutex_;                  // held across a write: one side file at a time
  std::optional<std::int64_t> left_;  // the directory's change time after the last write, under mutex_

  enum class Verdict { written, gone, not_quiet };
  Verdict try_write(const std::optional<FileIdentity>& opened, const std::function<void()>& write);
};

// The pace of the worker's watch over its index file (tests shorten it).
struct PresencePacing {
  // Between two looks at the index file while nothing asks the worker anything.
  double check_interval_s = 0.5;
  // How long the index directory must stay unchanged before the worker makes its files
  // again: a `git clean` deletes the files, then the directory, within milliseconds.
  double quiet_s = 1.0;
  // Between two looks at the directory while waiting for it to fall quiet.
  double poll_s = 0.05;
  // The longest the reopening waits for the passes still running on the old index (their
  // decision spend is carried over only once they end) once the directory is quiet.
  double passes_wait_s = 30.0;
  // The longest it waits for a directory that never falls quiet: the tools are not
  // refused for ever.
  double max_quiet_wait_s = 60.0;
  // The longest the reopening waits for the requests still in flight (they may still
  // write to the lost file) before it carries the kept rows over.
  double drain_s = 10.0;
};

// The worker's watch over its index file; loop thread only, except `lost`, which the lanes
// read (a side file is not written into a directory that is being deleted).
struct IndexPresenceState {
  // The identity of the file the open index reads; none while no index is open.
  std::optional<FileIdentity> opened;
  // Why the open index was let go, from the moment it was noticed until the path is open
  // again; none while the index is in place.
  std::optional<IndexPresence> lost_as;
  // The line naming the link, while lost_as is `linked`.
  std::optional<std::string> link;
  std::atomic<bool> lost{false};
  // The index parts let go by a reopening, kept until the worker stops: a call that began
  // before may still hold them.
  std::vector<std::shared_ptr<void>> retired;
  // How many times the path was opened anew (status and tests).
  std::int64_t reopenings = 0;
  PresencePacing pacing;
};

// The answer of a tool asked while the index is being opened anew.
nlohmann::ordered_json index_lost_answer(std::string_view tool, const std::filesystem::path& db_path, IndexPresence why);

// The answer of a tool asked while the index is not used for the link that `line` names
// (scope::index_directory_refusal), status "not_initialized".
nlohmann::ordered_json linked_index_answer(std::string_view tool, const std::string& line);
// What to do about such a link, as the status says it.
inline constexpr const char* LINKED_INDEX_REPAIR =
    "Remove the link: the index directory and its files must be the repository's own. The next call opens the "
    "index there.";

}  // namespace vantel_zorvane::worker
