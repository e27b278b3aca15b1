#include "vantel_zorvane/watching/change_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/path_filter.h"

namespace vantel_zorvane::watching {

namespace fs = std::filesystem;

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.watching.change_notifier");
  return instance;
}

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// How long the first half of a move waits for its other half before it counts as a move
// out of the tree.
constexpr int MOVE_PAIR_WAIT_MS = 20;

// Reached once per process: the line says what to raise.
std::atomic<bool> limit_logged{false};

bool under(const fs::path& path, const fs::path& directory) {
  auto p = path.begin();
  for (auto d = directory.begin(); d != directory.end(); ++d, ++p) {
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

struct ChangeNotifier::Core {
  fs::path root;
  NotifierHandler handler;
  int inotify_fd = -1;
  int wake_fd = -1;
  mutable std::mutex mutex;  // guards `watches`
  std::map<int, fs::path> watches;
  std::mutex end_mutex;
  std::condition_variable ended_cv;
  bool ended = false;

  struct MoveFrom {
    std::uint32_t cookie;
    fs::path path;
    bool is_directory;
  };
  std::optional<MoveFrom> pending_move;

  ~Core() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void emit(NotifierEvent event) {
    if (handler.on_event) handler.on_event(event);
    // The handler reads an ignore file's new rules as it takes the event: the directories
    // they admit now are watched too (their files come with the index's next look).
    const bool rules_changed = !event.is_directory && (event.src_path.filename() == scope::IGNORE_FILE_NAME ||
                                                       (event.dest_path && event.dest_path->filename() == scope::IGNORE_FILE_NAME));
    if (rules_changed) adopt(root, /*is_root=*/true, /*report_files=*/false);
  }

  // Adds a watch on `directory` (its path recorded anew when the kernel already watches
  // it under another name): true when it is watched.
  bool add_watch(const fs::path& directory, bool is_root) {
    const int wd = ::inotify_add_watch(inotify_fd, directory.c_str(), WATCH_MASK);
    if (wd < 0) {
      const int error = errno;
      if (is_root) throw std::system_error(error, std::generic_category(), "cannot watch " + directory.string());
      if (error == ENOSPC && !limit_logged.exchange(true)) {
        logger().logf(logging::LogLevel::warning,
                      "The inotify watch limit is reached: %s and the directories after it are not watched (the "
                      "delta check still finds their changes); raise %s (sysctl -w %s=524288)",
                      directory.string(), WATCH_LIMIT_SETTING, WATCH_LIMIT_SETTING);
      }
      return false;
    }
    std::lock_guard lock(mutex);
    watches[wd] = directory;
    return true;
  }

  // Watches `top` and the directories below it that the handler admits; with
  // `report_files`, every file found is reported as created (it may have appeared before
  // its directory was watched). Walks with an explicit stack and follows no link.
  void adopt(const fs::path& top, bool is_root, bool report_files) {
    if (!is_root && handler.watch_directory && !handler.watch_directory(top)) return;
    if (!add_watch(top, is_root)) return;
    std::vector<fs::path> stack{top};
    while (!stack.empty()) {
      const fs::path directory = std::move(stack.back());
      stack.pop_back();
      std::error_code error;
      std::vector<fs::path> subdirectories;
      for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        const auto status = it->symlink_status(status_error);
        if (status_error) continue;
        if (fs::is_directory(status)) {
          subdirectories.push_back(it->path());
        } else if (report_files && fs::is_regular_file(status)) {
          emit({"created", it->path(), std::nullopt, false});
        }
      }
      for (auto& sub : subdirectories) {
        if (handler.watch_directory && !handler.watch_directory(sub)) continue;
        if (add_watch(sub, false)) stack.push_back(std::move(sub));
      }
    }
  }

  // Forgets the watches of `directory` and below (it left the tree).
  void drop_watches(const fs::path& directory) {
    std::lock_guard lock(mutex);
    for (auto it = watches.begin(); it != watches.end();) {
      if (under(it->second, directory)) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  // A first half of a move that found no other half: the entry left the tree.
  void flush_move() {
    if (!pending_move) return;
    const MoveFrom gone = std::move(*pending_move);
    pending_move.reset();
    if (gone.is_directory) drop_watches(gone.path);
    emit({"deleted", gone.path, std::nullopt, gone.is_directory});
  }

  std::optional<fs::path> directory_of(int wd) const {
    std::lock_guard lock(mutex);
    const auto found = watches.find(wd);
    if (found == watches.end()) return std::nullopt;
    return found->second;
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_move();
      logger().warning("The change queue of {} overflowed: changes were lost", root.string());
      if (handler.on_overflow) handler.on_overflow();
      return;
    }
    if (event.mask & IN_IGNORED) {
      std::lock_guard lock(mutex);
      watches.erase(event.wd);
      return;
    }
    const auto directory = directory_of(event.wd);
    if (!directory || event.len == 0) return;
    const fs::path path = *directory / event.name;
    const bool is_directory = (event.mask & IN_ISDIR) != 0;
    if (pending_move && !((event.mask & IN_MOVED_TO) && event.cookie == pending_move->cookie)) flush_move();
    if (event.mask & IN_MOVED_FROM) {
      pending_move = MoveFrom{event.cookie, path, is_directory};
    } else if (event.mask & IN_MOVED_TO) {
      if (pending_move) {
        const MoveFrom from = std::move(*pending_move);
        pending_move.reset();
        emit({"moved", from.path, path, is_directory});
        if (is_directory) {
          // The kernel keeps the moved subtree's watches: walking it records their new
          // paths, drops nothing, and reports its files at their new place.
          drop_watches(from.path);
          adopt(path, false, true);
        }
      } else {
        emit({"created", path, std::nullopt, is_directory});
        if (is_directory) adopt(path, false, true);
      }
    } else if (event.mask & IN_CREATE) {
      emit({"created", path, std::nullopt, is_directory});
      if (is_directory) adopt(path, false, true);
    } else if (event.mask & IN_DELETE) {
      emit({"deleted", path, std::nullopt, is_directory});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      if (!is_directory) emit({"modified", path, std::nullopt, false});
    }
  }

  // Runs until the wake descriptor is written. A failure of the handler is logged and the
  // dispatch goes on.
  void dispatch() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const int ready = ::poll(fds, 2, pending_move ? MOVE_PAIR_WAIT_MS : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        logger().logf(logging::LogLevel::error, "Watching %s ended: poll failed: %s", root.string(), std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      try {
        if (ready == 0) {
          flush_move();
          continue;
        }
        const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
        if (got <= 0) continue;
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          handle(*event);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      } catch (const std::exception& error) {
        logger().logf(logging::LogLevel::error, "A change of %s was not handled: %s", root.string(), error.what());
      }
    }
  }
};

ChangeNotifier::ChangeNotifier(fs::path root, NotifierHandler handler) : core_(std::make_shared<Core>()) {
  core_->root = std::move(root);
  core_->handler = std::move(handler);
}

ChangeNotifier::~ChangeNotifier() {
  stop();
  join(STOP_WAIT_S);
}

void ChangeNotifier::start() {
  if (started_) throw std::logic_error("the change notifier was started already");
  core_->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (core_->inotify_fd < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  core_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (core_->wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  core_->adopt(core_->root, /*is_root=*/true, /*report_files=*/false);
  std::thread thread([core = core_] {
    core->dispatch();
    std::lock_guard lock(core->end_mutex);
    core->ended = true;
    core->ended_cv.notify_all();
  });
  thread.detach();  // joined through `ended`, so a stop never waits past its bound
  started_ = true;
}

void ChangeNotifier::stop() {
  if (!started_ || core_->wake_fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(core_->wake_fd, &one, sizeof one);
}

bool ChangeNotifier::join(double timeout_s) {
  if (!started_ || joined_) return true;
  std::unique_lock lock(core_->end_mutex);
  // One wait only: a thread that outlives it is let go, not waited for again.
  joined_ = true;
  return core_->ended_cv.wait_for(lock, std::chrono::duration<double>(timeout_s), [this] { return core_->ended; });
}

std::size_t ChangeNotifier::watch_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->watches.size();
}

}  // namespace vantel_zorvane::watching
