// `skill install`: writes the embedded agent skills, stamped with the package version, where
// the requested agents read them.
#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/setup/skill_install.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/agent_skills.h"
#include "vantel_zorvane/utils/git_root.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;

namespace {

// The directory the scope's skills directories are relative to.
fs::path skill_base(const std::string& repo_root, const std::string& scope) {
  // An unset HOME and an empty one are both refused, since an empty base would make the skills
  // directories relative to the working directory.
  if (scope == utils::USER_SCOPE) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') throw std::runtime_error("HOME is not set, so the user's skills directories are unknown");
    return fs::path(home);
  }
  if (repo_root.empty()) {
    if (auto found = utils::find_git_root()) return *found;
    return fs::current_path();
  }
  const fs::path root = fs::absolute(repo_root);
  // With an error_code, is_directory returns false instead of throwing, so a missing path and a
  // plain file get the same message.
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw std::runtime_error("The repository root " + root.string() + " is not a directory");
  return root;
}

}  // namespace

// A refusal does not end the loop: every result is printed, and the exit status is 1 if at least
// one of them holds a refusal, else 0. An exception from skill_base passes through to the caller.
int run_skill_install(const std::string& repo_root, const std::string& scope, const std::vector<std::string>& agents) {
  const std::string_view version = tools::package_version();
  bool refused = false;
  for (const setup::SkillInstall& install : setup::install_skills(skill_base(repo_root, scope), agents, scope, version)) {
    std::string names;
    for (const fs::path& file : install.files) {
      // A skill is named by the directory its file is in: a file alpha/x.md adds "alpha".
      names += (names.empty() ? "" : ", ") + file.parent_path().filename().string();
    }
    if (!names.empty()) fmt::print("Installed the skills {} (v{}) into {}\n", names, version, install.directory.string());
    for (const std::string& line : install.refused) fmt::print("Not installed: {}\n", line);
    refused = refused || !install.refused.empty();
  }
  return refused ? 1 : 0;
}

}  // namespace vantel_zorvane::cli
