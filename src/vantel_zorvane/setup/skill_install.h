// The installer of the agent skills the system embeds: each skill's template stamped with the
// package version, written as <skills directory>/<skill>/SKILL.md into the directories that
// every requested agent reads exactly once (utils/agent_skills). Runs in the calling thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::setup {

// A request the installer refuses (an unknown agent or scope); the message is complete.
class SkillInstallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One embedded skill: its name (one of utils::SKILL_NAMES) and its template as the source file
// holds it.
struct SkillTemplate {
  std::string_view name;
  std::string_view text;
  bool operator==(const SkillTemplate&) const = default;
};

// The templates compiled into the program, in the order of utils::SKILL_NAMES.
const std::vector<SkillTemplate>& SKILL_TEMPLATES();

// The skill file a template gives for `version`: its marker lines ("<!-- registry:NAME -->"
// and "<!-- /registry:NAME -->" alone on a line) dropped, "\\" read as one backslash, then
// "{version}" replaced by `version` and "{{" and "}}" read as one brace. Throws
// std::invalid_argument on any other field or a lone brace.
std::string render_skill(std::string_view template_text, std::string_view version);

// What an install wrote into one skills directory.
struct SkillInstall {
  std::filesystem::path directory;
  std::vector<std::filesystem::path> files;  // the SKILL.md written per skill, in template order
  // One line per symbolic link that kept skills from being written, at a skill's file or on
  // the way to it ("<path> is a symbolic link; not written").
  std::vector<std::string> refused;
  bool operator==(const SkillInstall&) const = default;
};

// Writes every embedded skill, stamped with `version`, into each directory that
// utils::resolve_skill_dirs picks for `agent_keys` (utils::DEFAULT_AGENTS when empty) in
// `scope` ("project" or "user"), under `base` (the repository root, or the home directory).
// Each file is replaced atomically with mode 0644; missing directories are made. In the
// project scope no symbolic link below `base` is followed: a skill whose file or directory is
// one is refused and the others are still written. The home directory is the user's own, so
// links the user made there are followed. Throws SkillInstallError before writing anything for
// an unknown agent or scope, std::system_error when a write fails.
std::vector<SkillInstall> install_skills(const std::filesystem::path& base, const std::vector<std::string>& agent_keys,
                                         std::string_view scope, std::string_view version);

}  // namespace vantel_zorvane::setup
