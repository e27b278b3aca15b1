// `init`: the workspace setup of AI agents in one project, and its report.
#include <fmt/format.h>

#include <iostream>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/setup/agent_setup.h"
#include "vantel_zorvane/utils/git_root.h"

namespace vantel_zorvane::cli {
namespace {
namespace fs = std::filesystem;

// The project root: the path given, absolute; else the git repository of the working
// directory, else the working directory. None, with the reason printed, for no directory.
std::optional<fs::path> init_project_root(const std::string& path) {
  if (path.empty()) {
    if (const auto root = utils::find_git_root()) return *root;
    return fs::current_path();
  }
  std::error_code error;
  // With the error code passed in, a path that is missing or cannot be examined gives false
  // instead of an exception, so it ends in the same message as a plain file.
  if (!fs::is_directory(path, error)) {
    fmt::print(stderr, "vantel-zorvane init: {} is not a directory\n", path);
    return std::nullopt;
  }
  // Normalising keeps a trailing slash, which leaves an empty last component: "/work/app/" has to
  // step up to its parent to become "/work/app". The filesystem root also has an empty filename
  // but is kept as it is.
  fs::path root = fs::absolute(path).lexically_normal();
  if (root.filename().empty() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  return root;
}

// Failure wins over skipped, so a record with both flags against it shows [x].
const char* init_mark(bool success, bool skipped) {
  if (!success) return "  [x] ";
  return skipped ? "  [-] " : "  [ok] ";
}

}  // namespace

int run_init(const std::string& path, const setup::SetupOptions& options, bool claude_permission) {
  const auto root = init_project_root(path);
  // The reason is already on standard error by now.
  if (!root) return 1;
  const setup::SetupRun run = setup::setup_mcp(*root, options);
  setup::print_setup_results(run.mcp_results, run.instruction_results);
  bool failed = false;
  // A skipped record counts as a failure only when its success flag is false too; one failed
  // record does not keep the later steps from being reported.
  for (const auto& record : run.mcp_results) failed = failed || !record.success;
  for (const auto& record : run.instruction_results) failed = failed || !record.success;
  if (run.gitignore_result) {
    const auto& record = *run.gitignore_result;
    std::cout << "\n=== .gitignore ===\n" << init_mark(record.success, record.skipped) << record.message << "\n";
    failed = failed || !record.success;
  }
  if (claude_permission) {
    const fs::path settings = *root / setup::CLAUDE_SETTINGS_PATH;
    std::cout << "\n=== Claude Code Permission ===\n";
    const setup::PermissionResult permission = setup::allow_server_in_claude_settings(*root, options.dry_run);
    // Three outcomes: added (or would be, in a dry run), refused with a reason, or neither. Only
    // the refusal turns the exit code to 1.
    if (permission.appended) {
      std::cout << "  [ok] " << (options.dry_run ? "Would allow " : "Allowed ") << setup::ZORVANE_PERMISSION << " in "
                << settings.string() << "\n";
    } else if (permission.refusal) {
      std::cout << "  [x] " << *permission.refusal << "\n";
      failed = true;
    } else {
      std::cout << "  [-] " << setup::ZORVANE_PERMISSION << " not added to " << settings.string()
                << ": already allowed, or the settings cannot be used\n";
    }
  }
  std::cout << std::flush;
  return failed ? 1 : 0;
}

}  // namespace vantel_zorvane::cli
