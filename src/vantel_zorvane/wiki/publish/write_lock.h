// The cross-process write lock of one branch's wiki directory: a lock file made by exclusive
// create that names its holder. A build, a lint publish, an agent session's save and the
// citation refresh each hold it while they write; a writer that finds it held by a live
// holder is told so at once and nobody waits.
//
// The file `.write.lock` holds one line of JSON, `{"pid": N, "at": SECONDS, "nonce": HEX}`,
// as json.dumps writes it. A lock is stale, and may be taken, when it cannot be read or is no
// object with a numeric pid and at, when its pid is 0 or less or names no live process (a
// zombie has exited), or when its at is more than STALE_SECONDS old. A steal moves the file
// aside under a ".stale-" name, compares its bytes with those judged and deletes it, or moves
// it back without replacing a newer lock.
//
// One object is one holder; its methods take no in-process lock, so one thread uses it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

inline constexpr const char* WRITE_LOCK_FILE = ".write.lock";
// The age past which a live holder's lock counts as abandoned, and the least interval
// between two heartbeats of one holder.
inline constexpr double WRITE_LOCK_STALE_SECONDS = 1800;
inline constexpr double WRITE_LOCK_REFRESH_SECONDS = 60.0;
// The attempts of one acquire.
inline constexpr int WRITE_LOCK_ATTEMPTS = 3;

// The wall clock in seconds since the UNIX epoch; tests give a fake one.
using WallClock = std::function<double()>;
double system_wall_clock();

class WikiWriteLock {
 public:
  explicit WikiWriteLock(std::filesystem::path wiki_dir, WallClock clock = system_wall_clock);
  ~WikiWriteLock();  // releases a held lock
  WikiWriteLock(const WikiWriteLock&) = delete;
  WikiWriteLock& operator=(const WikiWriteLock&) = delete;

  const std::filesystem::path& wiki_dir() const { return wiki_dir_; }
  std::filesystem::path lock_path() const;

  // Takes the lock, making the directory and its parents (none through a symbolic link:
  // utils::LinkRefused, see wiki_text.h). Throws WikiBusyError when a live
  // writer holds it ("another process is writing this wiki (build or agent save in
  // progress, held by pid N for Ms); retry when it completes") or after WRITE_LOCK_ATTEMPTS
  // lost attempts ("could not acquire the wiki write lock"); std::system_error when the
  // directory or the file cannot be made.
  void acquire();
  // The heartbeat: re-stamps `at` when WRITE_LOCK_REFRESH_SECONDS or more passed since the
  // last stamp and the file still holds this holder's nonce. Never throws.
  void refresh();
  // Deletes the lock file when it still holds this holder's nonce. Never throws; does nothing
  // when nothing is held.
  void release() noexcept;

  bool held() const { return nonce_.has_value(); }
  const std::optional<std::string>& nonce() const { return nonce_; }
  double refreshed_at() const { return refreshed_at_; }

 private:
  std::filesystem::path wiki_dir_;
  WallClock clock_;
  std::optional<std::string> nonce_;
  double refreshed_at_ = 0.0;
};

// Holds the lock for a scope: acquires on construction, releases on destruction.
class WriteLockGuard {
 public:
  explicit WriteLockGuard(WikiWriteLock& lock) : lock_(lock) { lock_.acquire(); }
  ~WriteLockGuard() { lock_.release(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  WikiWriteLock& lock_;
};

namespace detail {

// The steal of a lock judged stale: removes the file at `path` only if it still holds the
// bytes `judged`, and gives true when it did. A fresh lock moved aside by mistake goes back
// to its place unless a newer lock took the place meanwhile; no ".stale-" file stays.
// `after_move` runs once the file is moved aside (a test's third writer).
bool steal_write_lock(const std::filesystem::path& path, const std::string& judged,
                      const std::function<void()>& after_move = {});

}  // namespace detail

}  // namespace vantel_zorvane::wiki
