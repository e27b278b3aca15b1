// `vantel-zorvane rebuild [PATH] [--clear]`: brings the index of one repository up to date
// with one index pass, from scratch with --clear.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "vantel_zorvane/cli.h"
#include "vantel_zorvane/engines/parse_worker_pool.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/workers/indexer.h"

namespace vantel_zorvane {

namespace fs = std::filesystem;

namespace {

// The work tree that holds `start`, or `start` itself outside git.
fs::path repository_root(const fs::path& start) {
  // A ProcessError, a non-zero exit and empty output all end at the same fallback, the starting
  // directory itself. The strip is needed because git ends the path with a newline.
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

void remove_index(const fs::path& db_path) {
  // SQLite keeps a write-ahead log and its shared-memory index beside the database under these
  // suffixes: for index.db, index.db-wal and index.db-shm. All three go together, since an old log
  // does not belong to a new database. A file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(fs::path(db_path.string() + suffix), ignored);
  }
}

}  // namespace

// Returns 2 when the path is not a directory, 1 when the pass cannot run or leaves failed files,
// else 0.
int run_rebuild(const std::string& path, bool clear) {
  const fs::path start = path.empty() ? fs::current_path() : fs::path(path);
  std::error_code error;
  if (!fs::is_directory(start, error)) {
    fmt::print(stderr, "vantel-zorvane rebuild: {} is not a directory\n", start.string());
    return 2;
  }
  // A path inside a work tree is widened to its root, so a run on repo/src works on the index of
  // repo.
  const fs::path root = repository_root(start);
  const fs::path db_path = workers::index_db_path(root);
  // The old index has to go before the Repository below opens the same path; on Unix a removed
  // file that is still open would go on taking the writes.
  if (clear) remove_index(db_path);
  fs::create_directories(db_path.parent_path(), error);
  if (error) {
    fmt::print(stderr, "vantel-zorvane rebuild: cannot make {}: {}\n", db_path.parent_path().string(), error.message());
    return 1;
  }

  try {
    storage::Repository repository(db_path);
    // The parse workers by default; ZORVANE_BELVORNS=0 parses in this process.
    workers::Indexer indexer(root, repository, engines::create_parse_engine());
    workers::PassOptions options;
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // Progress is drawn only on a terminal: \r returns to the start of the line and \033[K erases
    // what a longer text left there. Redirected stderr gets none of these control codes.
    if (terminal) {
      options.progress = [](const workers::IndexStats& stats) {
        const auto detail = stats.phase_progress_detail();
        fmt::print(stderr, "\r\033[K{:>3}% {} {}", stats.progress(), stats.phase_description(),
                   detail ? *detail : fmt::format("{}/{}", stats.files_processed, stats.total_files));
        std::fflush(stderr);
      };
    }
    const auto summary = indexer.run_pass(options);
    if (terminal) fmt::print(stderr, "\r\033[K");
    fmt::print(
        "Indexed {} ({} pass): {} files in scope, {} parsed ({} added, {} updated, {} deleted, {} unchanged), "
        "{} symbols, {} references, {} skipped, {} failed, {} errors in {:.2f} s "
        "(parsing {:.2f} s over all threads, storing {:.2f} s, binding {:.2f} s)\n",
        root.string(), summary.index_type, summary.files_found, summary.files_parsed, summary.files_added,
        summary.files_updated, summary.files_deleted, summary.files_unchanged, summary.symbols_added,
        summary.references_added, summary.files_skipped, summary.files_failed, summary.errors, summary.seconds,
        summary.parse_seconds, summary.store_seconds, summary.bind_seconds);
    engines::shutdown_shared_parse_worker_pool();
    // Failed files make the status 1 although the pass ran to its end and the summary was printed;
    // skipped files do not affect it.
    return summary.files_failed > 0 ? 1 : 0;
  } catch (const std::exception& failure) {
    fmt::print(stderr, "vantel-zorvane rebuild: {}\n", failure.what());
    return 1;
  }
}

}  // namespace vantel_zorvane
