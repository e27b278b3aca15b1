// The set-up call of each kind of process, and every module's named logger.
//
// `init_logging`: the early log (a rotating `service.log` written on the logging thread);
// `setup_logging`: the daemon's full log from the `service` section, behind the queue, with a
// console copy when `VANTEL_LOG_CONSOLE` is exactly "1"; `setup_worker_logging`: the same for a
// repository worker in `<log_dir>/<repo_id>/worker.log`; `init_process_logging`: a gateway's
// own `<prefix>-<pid>.log` with warnings also on standard error, old per-process logs pruned
// first. The set-up calls run on the thread that starts the process, one at a time;
// `get_logger` and `get_current_log_path` may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::config {

inline constexpr long long DEFAULT_LOG_MAX_BYTES = 10485760;
inline constexpr int DEFAULT_LOG_BACKUP_COUNT = 3;

// Each set-up call throws std::system_error when the log directory or the file cannot be made
// ("cannot make the log directory <path>: <reason>"); nothing is installed then.
std::filesystem::path init_logging(const std::string& log_name = "service.log", logging::LogLevel level = logging::LogLevel::info);

struct ProcessLogOptions {
  logging::LogLevel stderr_level = logging::LogLevel::warning;
  int keep_days = 7;
  int keep_files = 100;
};
std::filesystem::path init_process_logging(const std::string& prefix = "mcp", logging::LogLevel level = logging::LogLevel::info,
                                           ProcessLogOptions options = {});

void setup_logging(const config::Config& config, std::optional<std::filesystem::path> log_dir = std::nullopt,
                   const std::string& log_name = "service.log");
void setup_worker_logging(const config::Config& config, const std::filesystem::path& log_dir,
                          const std::string& repo_id);

// The logger of that dotted name; the same object on every call.
const logging::Logger& get_logger(const std::string& name);

// The current log file, or nothing when logging is not set up (or was shut down).
std::optional<std::filesystem::path> get_current_log_path();

}  // namespace vantel_zorvane::config
