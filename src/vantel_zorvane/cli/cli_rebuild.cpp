// `vantel-zorvane rebuild [PATH] [--clear]`: brings the index of one repository up to date
// with one index pass, from scratch with --clear.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;

namespace {

// The work tree that holds `start`, or `start` itself outside git.
fs::path repository_root(const fs::path& start) {
  try {
    const auto result = utils::run_process({"git", "-C", start.string(), "rev-parse", "--show-toplevel"},
                                           {.timeout_s = 30.0});
    if (result.exit_code == 0) {
      const auto top = utils::strip(result.stdout_bytes);
      if (!top.empty()) return fs::path(top);
    }
  } catch (const utils::ProcessError&) {
  }
  return fs::weakly_canonical(start);
}

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.cli.cli_rebuild");
  return instance;
}

void remove_index(const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(db_path.string() + suffix), ignored);
  }
}

// Deletes the index of `db_path` but the rows no pass makes (the memories, the decision
// model's answers and spend): they go into a new index file first, which then takes the
// old one's place, so at every moment one of the two files holds them. An old index that cannot be read is deleted with a warning.
// Gives false, with the reason on standard error, when the new file cannot be made.
bool clear_index_keeping_memories(const fs::path& db_path) {
  std::error_code error;
  if (!fs::exists(db_path, error)) {
    remove_index(db_path);
    return true;
  }
  const fs::path fresh(db_path.string() + ".clearing");
  remove_index(fresh);
  std::int64_t carried = 0;
  try {
    std::optional<storage::Database> old;
    try {
      old.emplace(db_path);
    } catch (const std::exception& failure) {
      fmt::print(stderr, "vantel-zorvane rebuild: the old index cannot be read ({}); its memories are lost\n",
                 failure.what());
    }
    if (old) {
      storage::Database made(fresh);
      carried = storage::carry_kept_tables(*old, made);
      made.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  } catch (const std::exception& failure) {
    remove_index(fresh);
    fmt::print(stderr, "vantel-zorvane rebuild: cannot keep the memories of {} ({}); nothing was deleted\n",
               db_path.string(), failure.what());
    return false;
  }
  remove_index(db_path);
  if (fs::exists(fresh, error)) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(fs::path(fresh.string() + suffix), error);
    fs::rename(fresh, db_path, error);
    if (error) {
      fmt::print(stderr, "vantel-zorvane rebuild: cannot move {} into place: {}\n", fresh.string(), error.message());
      return false;
    }
  }
  if (carried > 0) {
    logger().info("rebuild --clear kept {} row(s) that no index pass makes (memories, decision answers and spend)",
                  carried);
  }
  return true;
}

}  // namespace

int run_rebuild(const std::string& path, bool clear) {
  const fs::path start = path.empty() ? fs::current_path() : fs::path(path);
  std::error_code error;
  if (!fs::is_directory(start, error)) {
    fmt::print(stderr, "vantel-zorvane rebuild: {} is not a directory\n", start.string());
    return 2;
  }
  const fs::path root = repository_root(start);
  const fs::path db_path = indexing::index_db_path(root);
  // Before anything in the index directory is read, made or deleted.
  if (const std::optional<std::string> linked = scope::index_directory_refusal(root)) {
    fmt::print(stderr, "vantel-zorvane rebuild: {}; nothing was indexed\n", *linked);
    return 1;
  }
  if (clear && !clear_index_keeping_memories(db_path)) return 1;
  try {
    scope::prepare_index_directory(root);
  } catch (const std::exception& failure) {
    fmt::print(stderr, "vantel-zorvane rebuild: cannot make {}: {}\n", db_path.parent_path().string(), failure.what());
    return 1;
  }

  // Its own log beside every other process's, warnings also on standard error.
  std::optional<fs::path> log_path;
  try {
    log_path = config::init_process_logging("rebuild");
  } catch (const std::exception& failure) {
    fmt::print(stderr, "vantel-zorvane rebuild: no log file: {}\n", failure.what());
  }

  try {
    storage::Repository repository(db_path);
    // The parse workers by default; ZORVANE_PARSE_WORKERS=0 parses in this process.
    const auto engine = parsing::create_parse_engine();
    indexing::Indexer indexer(root, repository, engine);
    indexing::PassOptions options;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (terminal) {
      options.progress = [](const indexing::IndexStats& stats) {
        const auto detail = stats.phase_progress_detail();
        fmt::print(stderr, "\r\033[K{:>3}% {} {}", stats.progress(), stats.phase_description(),
                   detail ? *detail : fmt::format("{}/{}", stats.files_processed, stats.total_files));
        std::fflush(stderr);
      };
    }
    const auto* through_workers = dynamic_cast<const parsing::ProcessParseEngine*>(engine.get());
    const parsing::ParseWorkerPoolStats before = through_workers ? through_workers->pool()->stats()
                                                                 : parsing::ParseWorkerPoolStats{};
    const auto summary = indexer.run_pass(options);
    if (terminal) fmt::print(stderr, "\r\033[K");
    std::string workers_part;
    if (through_workers) {
      // What the pass cost the parse workers: the pool's counts since it began.
      const parsing::ParseWorkerPoolStats after = through_workers->pool()->stats();
      workers_part = fmt::format("; parse workers: {} started, {} crashed, {} hung, {} files retried, {} lost",
                                 after.started - before.started, after.crashed - before.crashed,
                                 after.timed_out - before.timed_out, after.retried - before.retried,
                                 after.lost - before.lost);
    }
    std::string text_part;
    if (summary.text_seconds > 0) {
      text_part = fmt::format(", text index {:.2f} s on its own thread and {:.2f} s after binding", summary.text_seconds,
                              summary.text_finish_seconds);
    }
    const std::string line = fmt::format(
        "Indexed {} ({} pass): {} files in scope, {} parsed ({} added, {} updated, {} deleted, {} unchanged), "
        "{} bound again, {} symbols, {} references, {} skipped, {} failed, {} errors in {:.2f} s "
        "(parsing {:.2f} s over all threads, storing {:.2f} s, binding {:.2f} s{}){}",
        root.string(), summary.index_type, summary.files_found, summary.files_parsed, summary.files_added,
        summary.files_updated, summary.files_deleted, summary.files_unchanged, summary.files_rebound,
        summary.symbols_added,
        summary.references_added, summary.files_skipped, summary.files_failed, summary.errors, summary.seconds,
        summary.parse_seconds, summary.store_seconds, summary.bind_seconds, text_part, workers_part);
    logger().info("{}", line);
    fmt::print("{}\n", line);
    if (log_path) fmt::print("Log: {}\n", log_path->string());
    parsing::shutdown_shared_parse_worker_pool();
    return summary.files_failed > 0 ? 1 : 0;
  } catch (const std::exception& failure) {
    fmt::print(stderr, "vantel-zorvane rebuild: {}\n", failure.what());
    return 1;
  }
}

}  // namespace vantel_zorvane::cli
