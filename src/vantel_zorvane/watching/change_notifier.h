// The file-system change notifier of a watched tree, on inotify: one watch per directory,
// added as directories appear (none for a directory the handler excludes, nor below it);
// a move is paired with its other half by cookie, so a move out of the tree is a delete
// and a move into it a create; a directory that appears (created or moved in) is walked,
// and every file found in it reported as created; a queue overflow is reported so that
// the caller compares the tree again. One dispatch thread calls the handler, in the
// kernel's order; `stop` wakes it through an eventfd.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantel_zorvane::watching {

// One change as the notifier reports it.
struct NotifierEvent {
  std::string kind;  // "created", "modified", "deleted" or "moved"
  std::filesystem::path src_path;
  std::optional<std::filesystem::path> dest_path;  // moves only
  bool is_directory = false;
  bool operator==(const NotifierEvent&) const = default;
};

// What the dispatch thread calls. Every member may be empty.
struct NotifierHandler {
  std::function<void(const NotifierEvent&)> on_event;
  // Events were lost (the kernel's queue overflowed): what changed is unknown.
  std::function<void()> on_overflow;
  // False: the directory (never the root) and everything below it get no watch.
  std::function<bool(const std::filesystem::path& directory)> watch_directory;
};

// The kernel's limit on watches per user, the setting to raise when it is reached.
inline constexpr const char* WATCH_LIMIT_SETTING = "fs.inotify.max_user_watches";

class ChangeNotifier {
 public:
  ChangeNotifier(std::filesystem::path root, NotifierHandler handler);
  // Stops and waits for the thread up to STOP_WAIT_S.
  ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  static constexpr double STOP_WAIT_S = 5.0;

  // Watches the tree and starts the dispatch thread. Throws std::system_error when the
  // root cannot be watched, std::logic_error when started twice.
  void start();
  // Asks the thread to end; never waits. Any thread; idempotent.
  void stop();
  // Waits up to `timeout_s` for the thread to end: true when it did (or never ran). A
  // thread still running is let go; it ends on its own and frees what it holds.
  bool join(double timeout_s);
  // The directories watched now (tests).
  std::size_t watch_count() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  bool started_ = false;
  bool joined_ = false;
};

}  // namespace vantel_zorvane::watching
