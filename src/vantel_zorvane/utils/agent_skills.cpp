#include "vantel_zorvane/utils/agent_skills.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::utils {

namespace fs = std::filesystem;

namespace {

const logging::Logger& agent_skills_log() {
  static const logging::Logger logger("vantel_zorvane.utils.agent_skills");
  return logger;
}

// Python's \s also holds U+001C..U+001F, which PCRE2's lacks.
const Regex& agent_skills_version_re() {
  static const Regex pattern(R"(^version:[\s\x{1c}-\x{1f}]*([0-9][\w.\-]*)[\s\x{1c}-\x{1f}]*$)",
                             RegexOptions{.multiline = true});
  return pattern;
}

const Regex& agent_skills_plain_word() {
  static const Regex pattern(R"([\w./:+-]+)");
  return pattern;
}

// The failures already logged (directories, files, "the home directory"), for the life of the
// process, so that each is said once however often the skills are read.
std::mutex agent_skills_unreadable_mutex;
std::unordered_set<std::string>& agent_skills_unreadable() {
  static std::unordered_set<std::string> keys;
  return keys;
}

// Logs that `what` cannot be read, once per process; `detail` is the failure being handled.
void agent_skills_say_unreadable(const std::string& what, const std::string& detail) {
  {
    std::lock_guard hold(agent_skills_unreadable_mutex);
    if (!agent_skills_unreadable().insert(what).second) return;
  }
  agent_skills_log().log(logging::LogLevel::warning,
                         "Cannot read " + what + " to compare the installed skills with the package", detail);
}

bool agent_skills_is_missing(const std::error_code& code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}

std::optional<fs::path> agent_skills_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// The stamp of one skill in a resolved skills directory; none when it is not there, leads out
// of the directory through a link, is not a regular file, has no stamp or cannot be read.
std::optional<std::string> agent_skills_stamp_inside(const fs::path& root, std::string_view skill) {
  const fs::path path = root / std::string(skill) / std::string(SKILL_FILE);
  try {
    const std::optional<fs::path> real = inside_root(root, path, true);
    if (!real || !fs::is_regular_file(*real)) return std::nullopt;
    return read_stamp(*real);
  } catch (const std::system_error& error) {
    if (!agent_skills_is_missing(error.code())) agent_skills_say_unreadable(path.string(), error.what());
    return std::nullopt;
  }
}

// Each skill of SKILL_NAMES, in order, with its stamp in the skills directory `directory`
// (which may itself be a link).
std::vector<std::optional<std::string>> agent_skills_stamps_in(const fs::path& directory) {
  std::vector<std::optional<std::string>> stamps(SKILL_NAMES.size());
  fs::path root;
  try {
    root = fs::canonical(directory);
  } catch (const std::system_error& error) {
    if (!agent_skills_is_missing(error.code())) agent_skills_say_unreadable(directory.string(), error.what());
    return stamps;
  }
  for (std::size_t i = 0; i < SKILL_NAMES.size(); ++i) stamps[i] = agent_skills_stamp_inside(root, SKILL_NAMES[i]);
  return stamps;
}

// The digits of the leading run of decimal digits of `piece` (any script), without leading
// zeros; "0" when there is none.
std::string agent_skills_leading_number(std::string_view piece) {
  std::string digits;
  const std::u32string code_points = to_code_points(piece);
  for (char32_t c : code_points) {
    if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) break;
    const int value = u_charDigitValue(static_cast<UChar32>(c));
    if (digits.empty() && value == 0) continue;
    digits.push_back(static_cast<char>('0' + value));
  }
  return digits.empty() ? "0" : digits;
}

}  // namespace

// ---- Directories -------------------------------------------------------------------------

const std::vector<std::string>& DEFAULT_AGENTS() {
  static const std::vector<std::string> agents = {"claude"};
  return agents;
}

const std::vector<std::pair<std::string, SkillRoots>>& AGENT_SKILL_ROOTS() {
  static const std::vector<std::pair<std::string, SkillRoots>> table = {
      // Claude Code reads only its own directory, in both scopes.
      {"claude", {{".claude/skills"}, {".claude/skills"}}},
      // Cursor reads its own directory and Claude Code's, in both scopes.
      {"cursor-agent", {{".cursor/skills", ".claude/skills"}, {".cursor/skills", ".claude/skills"}}},
      // Windsurf: only its own project directory is certain (whether it also reads Claude
      // Code's hangs on one of its settings), and its user directory lives under .codeium.
      {"windsurf", {{".windsurf/skills"}, {".codeium/windsurf/skills"}}},
      // GitHub Copilot reads .github/skills and Claude Code's in a repository, and its own
      // directory in the home directory.
      {"copilot", {{".github/skills", ".claude/skills"}, {".copilot/skills"}}},
  };
  return table;
}

std::vector<std::string> skill_capable_agents() {
  std::vector<std::string> keys;
  for (const auto& [key, roots] : AGENT_SKILL_ROOTS()) {
    if (!roots.project.empty()) keys.push_back(key);
  }
  return keys;
}

RootsMap agent_roots(const std::vector<std::string>& agent_keys, std::string_view scope) {
  RootsMap roots;
  std::set<std::string> seen;
  for (const auto& key : agent_keys) {
    if (!seen.insert(key).second) continue;
    const auto& table = AGENT_SKILL_ROOTS();
    const auto row = std::find_if(table.begin(), table.end(), [&key](const auto& each) { return each.first == key; });
    if (row == table.end()) continue;
    const std::vector<std::string>& dirs = scope == USER_SCOPE ? row->second.user : row->second.project;
    if (!dirs.empty()) roots.emplace_back(key, dirs);
  }
  return roots;
}

std::vector<std::string> read_roots(const RootsMap& roots) {
  std::set<std::string> dirs;
  for (const auto& [key, list] : roots) dirs.insert(list.begin(), list.end());
  return {dirs.begin(), dirs.end()};
}

namespace detail {

std::optional<SelectionScore> score_selection(const std::vector<std::string>& selection, const RootsMap& roots) {
  const std::set<std::string> chosen(selection.begin(), selection.end());
  SelectionScore score;
  for (const auto& [key, list] : roots) {
    std::size_t hits = 0;
    std::optional<std::size_t> first;
    for (std::size_t position = 0; position < list.size(); ++position) {
      if (!chosen.contains(list[position])) continue;
      ++hits;
      if (!first) first = position;
    }
    if (hits == 0) return std::nullopt;
    score.duplicates += hits - 1;
    score.native_rank += *first;
  }
  score.size = selection.size();
  score.selection = selection;
  return score;
}

}  // namespace detail

std::vector<std::string> choose_skill_dirs(const RootsMap& roots) {
  if (roots.empty()) return {};
  const std::vector<std::string> candidates = read_roots(roots);
  if (candidates.size() > EXHAUSTIVE_SEARCH_LIMIT) {
    std::set<std::string> greedy;
    for (const auto& [key, list] : roots) {
      const bool covered = std::any_of(list.begin(), list.end(), [&greedy](const auto& dir) { return greedy.contains(dir); });
      if (!covered) greedy.insert(list.front());
    }
    return {greedy.begin(), greedy.end()};
  }
  // Every subset of at most 2^12 - 1, by a bit mask; the score ends with the selection itself,
  // so the order of trying them does not change the winner.
  std::optional<detail::SelectionScore> best;
  const std::size_t count = candidates.size();
  for (std::size_t mask = 1; mask < (std::size_t{1} << count); ++mask) {
    std::vector<std::string> selection;
    for (std::size_t i = 0; i < count; ++i) {
      if ((mask >> i) & 1U) selection.push_back(candidates[i]);
    }
    auto score = detail::score_selection(selection, roots);
    if (score && (!best || *score < *best)) best = std::move(score);
  }
  return best ? best->selection : std::vector<std::string>{};
}

std::vector<std::string> resolve_skill_dirs(const std::vector<std::string>& agent_keys, std::string_view scope) {
  return choose_skill_dirs(agent_roots(agent_keys, scope));
}

// ---- Versions ------------------------------------------------------------------------------

std::strong_ordering VersionKey::operator<=>(const VersionKey& other) const {
  const std::size_t common = std::min(numbers.size(), other.numbers.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& a = numbers[i];
    const std::string& b = other.numbers[i];
    if (a.size() != b.size()) return a.size() <=> b.size();
    if (const int order = a.compare(b); order != 0) return order <=> 0;
  }
  return numbers.size() <=> other.numbers.size();
}

VersionKey version_tuple(std::string_view version) {
  VersionKey key;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    key.numbers.push_back(agent_skills_leading_number(version.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return key;
}

std::optional<std::string> read_stamp(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
  std::string head(STAMP_HEAD_BYTES, '\0');
  std::size_t filled = 0;
  while (filled < head.size()) {
    const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot read " + path.string());
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  head.resize(filled);
  // A full head may end inside a line that goes on past it: keep only whole lines.
  if (filled == STAMP_HEAD_BYTES) {
    const std::size_t last = head.rfind('\n');
    head.resize(last == std::string::npos ? 0 : last + 1);
  }
  const std::string text = decode_utf8_replace(head);
  const auto found = agent_skills_version_re().search(text);
  if (!found) return std::nullopt;
  return std::string(*found->group(1));
}

std::optional<fs::path> inside_root(const fs::path& root, const fs::path& path, bool strict) {
  const fs::path real = strict ? fs::canonical(path) : fs::weakly_canonical(path);
  auto part = real.begin();
  for (auto want = root.begin(); want != root.end(); ++want, ++part) {
    // A trailing "/" of the root reads as an empty last component.
    if (want->empty() && std::next(want) == root.end()) break;
    if (part == real.end() || *part != *want) return std::nullopt;
  }
  return real;
}

bool InstalledSkill::stale() const { return installed && version_tuple(*installed) < version_tuple(current); }

std::vector<InstalledSkill> installed_skill_versions(const std::optional<fs::path>& project_root,
                                                     std::string_view current_version) {
  std::vector<std::pair<std::string_view, fs::path>> bases;
  if (const auto home = agent_skills_home()) {
    bases.emplace_back(USER_SCOPE, *home);
  } else {
    agent_skills_say_unreadable("the home directory", "neither HOME nor the user database names it");
  }
  if (project_root) bases.emplace_back(PROJECT_SCOPE, *project_root);
  const std::vector<std::string> agents = skill_capable_agents();
  std::vector<InstalledSkill> records;
  for (const auto& [scope, base] : bases) {
    for (const std::string& relative : read_roots(agent_roots(agents, scope))) {
      const fs::path directory = base / relative;
      const std::optional<std::string> update = detail::update_command(scope, relative, project_root);
      const auto stamps = agent_skills_stamps_in(directory);
      for (std::size_t i = 0; i < SKILL_NAMES.size(); ++i) {
        records.push_back({std::string(SKILL_NAMES[i]), directory, stamps[i], std::string(current_version),
                           std::string(scope), update});
      }
    }
  }
  return records;
}

// ---- The notice ----------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& SKILL_CHANGES() {
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"3.0.0",
       "they send you to read graph.json (ask file(related) or architecture(dependencies)) and lack "
       "search(semantic) and the wiki page contract of page_context"},
      {"3.1.0", "they lack the zorvane:// resources and page_context's degraded retry"},
  };
  return rows;
}

namespace detail {

std::string shell_word(std::string_view text) {
  if (agent_skills_plain_word().fullmatch(text)) return std::string(text);
  // Inside single quotes a POSIX shell expands nothing: $, backticks and double quotes stay
  // as they are; only the single quote itself must leave the quotes to be written.
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += "'";
  return word;
}

std::optional<std::string> update_command(std::string_view scope, std::string_view skills_dir,
                                          const std::optional<fs::path>& project_root) {
  const std::vector<std::string> only = {std::string(skills_dir)};
  std::string agent_part;
  if (resolve_skill_dirs(DEFAULT_AGENTS(), scope) != only) {
    std::optional<std::string> writer;
    for (const std::string& key : skill_capable_agents()) {
      if (resolve_skill_dirs({key}, scope) == only) {
        writer = key;
        break;
      }
    }
    if (!writer) return std::nullopt;
    agent_part = " --agent " + *writer;
  }
  std::string repo_part;
  if (scope == PROJECT_SCOPE && project_root) repo_part = " --repo-root " + shell_word(project_root->generic_string());
  return "vantel-zorvane" + repo_part + " skill install --scope " + std::string(scope) + agent_part;
}

}  // namespace detail

std::optional<std::string> stale_skills_notice(const std::vector<InstalledSkill>& entries) {
  std::vector<const InstalledSkill*> stale;
  for (const auto& entry : entries) {
    if (entry.installed && entry.stale()) stale.push_back(&entry);
  }
  if (stale.empty()) return std::nullopt;
  const InstalledSkill* oldest = nullptr;
  for (const InstalledSkill* entry : stale) {
    if (entry->installed->empty()) continue;
    if (!oldest || version_tuple(*entry->installed) < version_tuple(*oldest->installed)) oldest = entry;
  }
  const std::string& current = stale.front()->current;
  const VersionKey current_key = version_tuple(current);
  std::vector<std::string> missed;
  for (const auto& [version, text] : SKILL_CHANGES()) {
    const VersionKey key = version_tuple(version);
    if ((!oldest || version_tuple(*oldest->installed) < key) && key <= current_key) missed.push_back(text);
  }
  // A stale copy always has a stamp; should none be nameable, the notice names no version.
  std::string notice = "Installed zorvane skills";
  if (oldest) notice += " (v" + *oldest->installed + ")";
  notice += " predate this server (v" + current + ")";
  if (!missed.empty()) {
    notice += ": ";
    for (std::size_t i = 0; i < missed.size(); ++i) notice += (i ? "; " : "") + missed[i];
  }
  notice += ". Follow these routes where they differ.";
  std::vector<std::string> commands;
  bool user_scope = false;
  for (const InstalledSkill* entry : stale) {
    user_scope = user_scope || entry->scope == USER_SCOPE;
    if (!entry->update || entry->update->empty()) continue;
    const std::string command = "`" + *entry->update + "`";
    if (std::find(commands.begin(), commands.end(), command) == commands.end()) commands.push_back(command);
  }
  if (!commands.empty()) {
    notice += " Update";
    if (user_scope) notice += " (user scope: ask the user first)";
    notice += ": ";
    for (std::size_t i = 0; i < commands.size(); ++i) notice += (i ? ", " : "") + commands[i];
    notice += ".";
  }
  return notice;
}

}  // namespace vantel_zorvane::utils
