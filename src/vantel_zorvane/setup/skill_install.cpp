/*
 * Installs the embedded skill templates into the skills directories of the requested agents. A
 * call checks the scope and the agent names, resolves the directories, renders each template for
 * each directory in memory, then writes the results one by one. The scope picks the way of
 * writing: project scope goes through write_file_below and collects refused links, user scope
 * writes straight to the path.
 */
#include "vantel_zorvane/setup/skill_install.h"

#include <algorithm>
#include <system_error>

#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/utils/agent_skills.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::setup {

namespace fs = std::filesystem;

namespace {

bool skill_install_is_marker_line(std::string_view line) {
  // The whole line has to match, so a marker with other text beside it, even an indent, stays in
  // the skill.
  static const utils::Regex marker(R"(<!-- /?registry:[\w:-]+ -->)");
  return marker.fullmatch(line).has_value();
}

std::string skill_install_known_agents() {
  std::string known;
  for (const std::string& key : utils::skill_capable_agents()) known += (known.empty() ? "" : ", ") + key;
  return known;
}

}  // namespace

// Works in three passes whose order matters: marker lines, then backslash pairs, then braces.
// `version` goes straight to the output and is not scanned, so a brace inside it stays as it is.
std::string render_skill(std::string_view template_text, std::string_view version) {
  std::string kept;
  std::size_t start = 0;
  while (start < template_text.size()) {
    std::size_t end = template_text.find('\n', start);
    end = end == std::string_view::npos ? template_text.size() : end + 1;
    const std::string_view line = template_text.substr(start, end - start);
    std::string_view bare = line;
    // The last line may lack a line feed, so the test uses the bare line while a kept line is
    // added with its own ending.
    if (bare.ends_with('\n')) bare.remove_suffix(1);
    if (!skill_install_is_marker_line(bare)) kept += line;
    start = end;
  }
  std::string unescaped;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    unescaped += kept[i];
    // Skipping the second of a pair keeps it from starting another: four backslashes give two,
    // three give two, a single one stays.
    if (kept[i] == '\\' && i + 1 < kept.size() && kept[i + 1] == '\\') ++i;
  }
  constexpr std::string_view field = "{version}";
  std::string text;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    // Doubled braces are tested before the field, so "{{version}}" gives the literal "{version}",
    // while "{{{version}}}" with version 1.2 gives "{1.2}".
    if ((c == '{' || c == '}') && i + 1 < unescaped.size() && unescaped[i + 1] == c) {
      text += c;
      ++i;
    } else if (c == '{' && std::string_view(unescaped).substr(i).starts_with(field)) {
      text += version;
      i += field.size() - 1;
    } else if (c == '{' || c == '}') {
      throw std::invalid_argument("A skill template holds a lone brace or a field other than {version} at byte " +
                                  std::to_string(i));
    } else {
      text += c;
    }
  }
  return text;
}

std::vector<SkillInstall> install_skills(const fs::path& base, const std::vector<std::string>& agent_keys,
                                         std::string_view scope, std::string_view version) {
  if (scope != utils::PROJECT_SCOPE && scope != utils::USER_SCOPE) {
    throw SkillInstallError("Unknown scope '" + std::string(scope) + "': skills are installed at scope project or user");
  }
  const std::vector<std::string> known = utils::skill_capable_agents();
  for (const std::string& key : agent_keys) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw SkillInstallError("Unknown agent '" + key + "': skills can be installed for " + skill_install_known_agents());
    }
  }
  // An empty key list passes the check above and stands for the default agents here.
  const std::vector<std::string> dirs =
      utils::resolve_skill_dirs(agent_keys.empty() ? utils::DEFAULT_AGENTS() : agent_keys, scope);
  // Every file is rendered before the first is written, so a bad template writes nothing.
  struct SkillFile {
    std::size_t install;  // its index in `installs`
    std::string relative;
    std::string text;
  };
  std::vector<SkillFile> files;
  std::vector<SkillInstall> installs;
  for (const std::string& relative : dirs) {
    for (const SkillTemplate& skill : SKILL_TEMPLATES()) {
      // The entry for this directory is added after the inner loop, so installs.size() is already
      // its index.
      files.push_back({installs.size(), relative + "/" + std::string(skill.name) + "/" + std::string(utils::SKILL_FILE),
                       render_skill(skill.text, version)});
    }
    installs.push_back({base / relative, {}, {}});
  }
  // The base is the caller's choice, links and all; only what lies below it is checked.
  if (!files.empty()) fs::create_directories(base);
  for (const auto& [install, relative, text] : files) {
    const fs::path path = base / relative;
    // Made with the usual modes: agents and the user's tools read these directories.
    if (scope == utils::USER_SCOPE) {
      fs::create_directories(path.parent_path());
      utils::atomic_write_text(path, text, true, 0644);
    } else {
      try {
        // Just a refused link is caught here; another failure ends the install and leaves the
        // files written before it in place.
        utils::write_file_below(base, std::string_view(relative), text, {.mode = 0644});
      } catch (const utils::LinkRefused& refused) {
        // One line per link, though every skill below a linked directory meets it.
        auto& lines = installs[install].refused;
        std::string line = refused_link_message(base, refused);
        if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
        // Skips the push below, so `files` lists what was really written.
        continue;
      }
    }
    installs[install].files.push_back(path);
  }
  return installs;
}

}  // namespace vantel_zorvane::setup
