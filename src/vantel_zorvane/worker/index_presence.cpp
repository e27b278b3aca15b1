/*
 * Tells whether a path still names the file that was opened, and controls when files may be
 * written or removed beside it. Identity is device plus inode, so a file renamed over the path is
 * noticed even if its name and content match. `SideFileGate` combines that check with the
 * directory's modification time, while `snapshot_directory` gives a fuller picture that callers
 * compare between two looks. The last functions word the refusals for a tool that has no index to
 * read.
 */
#include "vantel_zorvane/worker/index_presence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "vantel_zorvane/utils/files_below.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat info {};
  // Any failure of stat gives none, not just a missing file, and `index_presence` then reports the
  // index as deleted.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string_view to_string(IndexPresence presence) {
  switch (presence) {
    case IndexPresence::present: return "present";
    case IndexPresence::deleted: return "deleted";
    case IndexPresence::replaced: return "replaced";
    case IndexPresence::linked: return "linked";
  }
  return "present";
}

// Never gives `linked`: a link is followed here, so the caller has to look for one separately.
IndexPresence index_presence(const fs::path& db_path, const FileIdentity& opened) {
  const std::optional<FileIdentity> now = file_identity(db_path);
  if (!now) return IndexPresence::deleted;
  return *now == opened ? IndexPresence::present : IndexPresence::replaced;
}

void remove_stale_log_files(const fs::path& root, const fs::path& db_path, IndexPresence why) {
  const std::optional<std::string> relative = utils::relative_below(root, db_path);
  // A database path that is not below the root, or is the root itself, leaves nothing to remove.
  if (!relative || relative->empty()) return;
  const std::string shm = *relative + "-shm";
  const std::string wal = *relative + "-wal";
  try {
    utils::remove_file_below(root, shm);
    std::error_code size_error;
    const std::uintmax_t wal_bytes = fs::file_size(root / wal, size_error);
    // A missing log sets `size_error`, so for a replaced index nothing is tried. A log of 4096
    // bytes goes when the index was deleted and stays when it was replaced.
    if (why == IndexPresence::deleted || (!size_error && wal_bytes == 0)) utils::remove_file_below(root, wal);
  } catch (const std::exception&) {
  }
}

std::optional<std::int64_t> directory_changed_ns(const fs::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 12 s and 5 ns give 12000000005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

SideFileGate::SideFileGate(fs::path data_dir, fs::path db_path, double quiet_s)
    : data_dir_(std::move(data_dir)), db_path_(std::move(db_path)), quiet_s_(quiet_s) {}

SideFileGate::Verdict SideFileGate::try_write(const std::optional<FileIdentity>& opened,
                                              const std::function<void()>& write) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!opened || index_presence(db_path_, *opened) != IndexPresence::present) return Verdict::gone;
  const std::optional<std::int64_t> changed = directory_changed_ns(data_dir_);
  if (!changed) return Verdict::gone;
  // `left_` is empty until the first write, so that one has to find the directory quiet; later
  // ones skip the wait while the time is still what the last write left.
  if (changed != left_) {
    // The system clock is used because file times are wall-clock times. With `quiet_s_` 1.0, a
    // change 0.4 s ago gives `not_quiet`, as does a time in the future.
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    if (static_cast<double>(now_ns - *changed) < quiet_s_ * 1e9) return Verdict::not_quiet;
  }
  write();
  // Read again after the write, since making a file changes the directory's time and would
  // otherwise count as someone else's change. If `write` throws, `left_` keeps its old value.
  left_ = directory_changed_ns(data_dir_);
  return Verdict::written;
}

bool SideFileGate::write_if_quiet(const std::optional<FileIdentity>& opened, const std::function<void()>& write) {
  return try_write(opened, write) == Verdict::written;
}

bool SideFileGate::write_when_quiet(const std::optional<FileIdentity>& opened, const std::function<void()>& write,
                                    double wait_s, double poll_s) {
  // A zero or negative wait still allows one try, because the deadline is looked at after the
  // first verdict.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, wait_s));
  for (;;) {
    const Verdict verdict = try_write(opened, write);
    if (verdict != Verdict::not_quiet) return verdict == Verdict::written;
    if (std::chrono::steady_clock::now() >= until) return false;
    // The clamp turns a poll of 0 into 1 ms and one of 5 into 1 s. The gate's mutex is free during
    // the sleep, so other writers can go ahead.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(poll_s, 0.001, 1.0)));
  }
}

DirectorySnapshot snapshot_directory(const fs::path& directory) {
  DirectorySnapshot snapshot;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return snapshot;
  // Tells an empty directory from one that is missing or cannot be opened.
  snapshot.exists = true;
  // The descriptor belongs to `listing` and ends with it. Entries are looked up relative to it, so
  // they come from the directory that was opened even if its path is renamed meanwhile.
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntryState state;
    state.name = std::string(name);
    struct stat info {};
    // An entry deleted between the listing and its stat is still a change: it keeps its
    // name with zeros, and the next snapshot, without it, differs.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      state.inode = static_cast<std::uint64_t>(info.st_ino);
      state.size = static_cast<std::uint64_t>(info.st_size);
      state.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    }
    snapshot.entries.push_back(std::move(state));
  }
  ::closedir(listing);
  // readdir promises no order and the snapshots compare entry by entry, so unsorted lists could
  // differ without any change.
  std::sort(snapshot.entries.begin(), snapshot.entries.end(),
            [](const DirectoryEntryState& a, const DirectoryEntryState& b) { return a.name < b.name; });
  return snapshot;
}

nlohmann::ordered_json linked_index_answer(std::string_view tool, const std::string& line) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["error"] = "The " + std::string(tool) + " tool has no index to read: " + line + ". " + LINKED_INDEX_REPAIR;
  answer["status"] = "not_initialized";
  return answer;
}

nlohmann::ordered_json index_lost_answer(std::string_view tool, const fs::path& db_path, IndexPresence why) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // Any reason but `replaced` is worded as a deletion, so a link belongs in `linked_index_answer`.
  const std::string what = why == IndexPresence::replaced ? "was replaced by another file" : "was deleted";
  answer["error"] = "The " + std::string(tool) + " tool has no index to read: the index file " + db_path.string() + " " + what +
                    " while the worker had it open. The worker opens it anew once its directory has been quiet for a "
                    "moment and indexes the repository again: ask again in a few seconds.";
  answer["status"] = "index_reopening";
  return answer;
}

}  // namespace vantel_zorvane::worker
