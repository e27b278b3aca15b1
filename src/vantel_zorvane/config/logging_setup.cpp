/*
 * Opens a process's log file, hands the handlers to the logging library and remembers which file
 * is current. The set-up calls follow one path: make the directory, build a rotating handler,
 * install it, then log a first line that names the file. One of them installs its handler
 * directly; the others put theirs behind the queue. The remembered paths and the done flag share
 * one mutex, which is held just to read or write them and not across calls into the logging
 * library.
 */
#include "vantel_zorvane/config/logging_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "vantel_zorvane/logging/log_files.h"

namespace vantel_zorvane::config {

namespace fs = std::filesystem;

namespace {

// Guards the paths below; the set-up calls themselves run one at a time by contract.
std::mutex state_mutex;
std::optional<fs::path> current_log_path;
// Compared with the path about to be opened, this lets a repeated init_process_logging return
// early.
std::optional<fs::path> process_log_path;
bool init_logging_done = false;

const logging::Logger& own_logger() { return get_logger("vantel_zorvane.config.logging_setup"); }

// Makes the log directory and its missing parents; throws std::system_error naming it.
void make_log_dir(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw std::system_error(error, "cannot make the log directory " + dir.string());
}

}  // namespace

const logging::Logger& get_logger(const std::string& name) {
  // Entries are never erased, so a returned reference stays good until the statics are destroyed
  // at exit, and two threads that ask first for the same name get one object.
  static std::mutex mutex;
  static std::unordered_map<std::string, std::unique_ptr<logging::Logger>> loggers;
  std::lock_guard lock(mutex);
  auto& slot = loggers[name];
  if (!slot) slot = std::make_unique<logging::Logger>(name);
  return *slot;
}

std::optional<fs::path> get_current_log_path() {
  // The stored path is not cleared when delivery stops, so delivery is asked about first.
  if (!logging::log_delivery_installed()) return std::nullopt;
  std::lock_guard lock(state_mutex);
  return current_log_path;
}

fs::path init_logging(const std::string& log_name, logging::LogLevel level) {
  const fs::path dir = logging::get_log_dir();
  const fs::path path = dir / log_name;
  make_log_dir(dir);
  {
    std::lock_guard lock(state_mutex);
    if (init_logging_done) return path;
  }
  auto handler = logging::make_rotating_handler(path, DEFAULT_LOG_MAX_BYTES, DEFAULT_LOG_BACKUP_COUNT, level);
  logging::set_log_level(level);
  logging::set_direct_handlers({handler});
  {
    std::lock_guard lock(state_mutex);
    current_log_path = path;
    init_logging_done = true;
  }
  own_logger().logf(logging::LogLevel::info, "Logging initialized to %s", path.string());
  return path;
}

fs::path init_process_logging(const std::string& prefix, logging::LogLevel level, ProcessLogOptions options) {
  const fs::path dir = logging::get_log_dir();
  make_log_dir(dir);
  const fs::path path = dir / (prefix + "-" + std::to_string(::getpid()) + ".log");
  {
    std::lock_guard lock(state_mutex);
    // The path holds the process id: a forked child finds no match and opens a file of its own,
    // while a second call with the same prefix stops here.
    if (process_log_path == path) return path;
  }
  logging::prune_process_logs(dir, prefix, options.keep_days, options.keep_files);
  auto file = logging::make_rotating_handler(path, DEFAULT_LOG_MAX_BYTES, DEFAULT_LOG_BACKUP_COUNT, level);
  auto console = std::make_shared<logging::StderrHandler>(options.stderr_level);
  // The overall level is the less strict of the two, info by default, since the file and the
  // console each carry a level of their own.
  logging::install_queue_logging({file, console}, std::min(level, options.stderr_level), logging::DEFAULT_QUEUE_SIZE);
  {
    std::lock_guard lock(state_mutex);
    process_log_path = path;
    current_log_path = path;
  }
  own_logger().logf(logging::LogLevel::info, "Logging initialized to %s", path.string());
  return path;
}

void setup_logging(const config::Config& config, std::optional<fs::path> log_dir, const std::string& log_name) {
  const fs::path dir = log_dir ? *log_dir : logging::get_log_dir();
  make_log_dir(dir);
  const auto& service = config.values.at("service");
  const std::string level_text = service.at("log_level").get<std::string>();
  // Text that names no level falls back to info instead of failing the start.
  const logging::LogLevel level = logging::parse_log_level(level_text).value_or(logging::LogLevel::info);
  // The product is taken as a double, so fractions count: 0.5 gives 524288 bytes, and 10.0 gives
  // 10485760, the same as DEFAULT_LOG_MAX_BYTES.
  const auto max_bytes = static_cast<long long>(service.at("log_max_size_mb").get<double>() * 1024 * 1024);
  const int backups = service.at("log_backup_count").get<int>();
  const fs::path path = dir / log_name;
  {
    std::lock_guard lock(state_mutex);
    current_log_path = path;
  }
  std::vector<std::shared_ptr<logging::LogHandler>> handlers{logging::make_rotating_handler(path, max_bytes, backups, level)};
  const char* console = std::getenv("VANTEL_LOG_CONSOLE");
  if (console && std::string(console) == "1") handlers.push_back(std::make_shared<logging::StderrHandler>(level));
  const int capacity = service.contains("log_queue_size") ? service.at("log_queue_size").get<int>() : logging::DEFAULT_QUEUE_SIZE;
  logging::install_queue_logging(std::move(handlers), level, capacity);
  own_logger().logf(logging::LogLevel::info, "Logging initialized: %s (level=%s)", path.string(), level_text);
}

void setup_worker_logging(const config::Config& config, const fs::path& log_dir, const std::string& repo_id) {
  const fs::path dir = log_dir / repo_id;
  make_log_dir(dir);
  setup_logging(config, dir, "worker.log");
}

}  // namespace vantel_zorvane::config
