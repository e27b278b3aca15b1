// The agent skills the system ships: the directories each agent scans for skills, the
// directories an install writes so that every agent finds each skill exactly once, which
// installed copies are older than the running package, and the notice that tells an agent so.
//
// The directory tables and the notice are pure functions over constant tables and may run on
// any thread. installed_skill_versions blocks on the file system (callers run it off the event
// loop) and may run on several threads at once: the only state calls share is the set of
// unreadable paths already logged, guarded by a lock.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel_zorvane::utils {

// ---- The embedded skills and where agents read them -------------------------------------

inline constexpr std::string_view SKILL_DIR_NAME = "zorvane";
inline constexpr std::string_view MAP_SKILL_DIR_NAME = "zorvane-map";
inline constexpr std::string_view WIKI_SKILL_DIR_NAME = "zorvane-wiki";
// Every embedded skill, in this order; each is installed as a directory of its name directly
// inside a skills directory.
inline constexpr std::array<std::string_view, 3> SKILL_NAMES = {SKILL_DIR_NAME, MAP_SKILL_DIR_NAME, WIKI_SKILL_DIR_NAME};
// The file inside a skill's directory that holds the skill and its version stamp.
inline constexpr std::string_view SKILL_FILE = "SKILL.md";
// How much of the head of SKILL_FILE is read to find the stamp.
inline constexpr std::size_t STAMP_HEAD_BYTES = 2048;
// The most candidate directories searched exhaustively; above it a greedy pass decides.
inline constexpr std::size_t EXHAUSTIVE_SEARCH_LIMIT = 12;

inline constexpr std::string_view PROJECT_SCOPE = "project";
inline constexpr std::string_view USER_SCOPE = "user";

// The agents an install serves when it is given none.
const std::vector<std::string>& DEFAULT_AGENTS();

// The directories one agent scans for skills, most native first (position 0 is the agent's
// own directory): relative to the repository's root, and to the home directory. Relative
// paths with "/", compared as exact strings.
struct SkillRoots {
  std::vector<std::string> project;
  std::vector<std::string> user;
  bool operator==(const SkillRoots&) const = default;
};

// Agent key -> the directories it reads, in a stable order.
const std::vector<std::pair<std::string, SkillRoots>>& AGENT_SKILL_ROOTS();

// Agent key -> its directories for one scope, in request order; never an empty list.
using RootsMap = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The keys of AGENT_SKILL_ROOTS, in table order, whose project list is not empty.
std::vector<std::string> skill_capable_agents();
// Each known key once (first appearance keeps its place), mapped to its "user" list when
// `scope` is "user" and to its project list for any other scope; unknown keys (matched
// case-sensitively) and empty lists are left out.
RootsMap agent_roots(const std::vector<std::string>& agent_keys, std::string_view scope);
// Every directory of the map, each once, in ascending code-point order.
std::vector<std::string> read_roots(const RootsMap& roots);
// The directories to install the skills into for `roots`: every agent finds each skill,
// with the fewest agents finding it twice, then the most native directories, then the
// fewest directories, then the first in code-point order (ascending). Above
// EXHAUSTIVE_SEARCH_LIMIT candidates a greedy pass in agent order picks each uncovered
// agent's own directory.
std::vector<std::string> choose_skill_dirs(const RootsMap& roots);
// choose_skill_dirs of agent_roots(agent_keys, scope); relative to the repository's root for
// "project", to the home directory for "user". Empty when no requested agent has a directory.
std::vector<std::string> resolve_skill_dirs(const std::vector<std::string>& agent_keys,
                                            std::string_view scope = PROJECT_SCOPE);

// ---- Installed copies and their versions ------------------------------------------------

// The key versions are compared by: the leading run of decimal digits (of any script) of each
// "."-separated piece, 0 when a piece starts with none. Each number is held as its digits
// without leading zeros ("0" for zero), so any length compares by value. A proper prefix is
// lower.
struct VersionKey {
  std::vector<std::string> numbers;
  bool operator==(const VersionKey&) const = default;
  std::strong_ordering operator<=>(const VersionKey& other) const;
};
VersionKey version_tuple(std::string_view version);

// The version stamp of the skill file at `path`: the value of the first line "version: X"
// (X starts with an ASCII digit and goes on with word characters, points and hyphens; only
// white space may follow it) in the first STAMP_HEAD_BYTES bytes, decoded as UTF-8 with
// invalid bytes replaced. A head of exactly STAMP_HEAD_BYTES is cut after its last line feed,
// so a stamp is never read from part of its line. Throws std::system_error when the file
// cannot be opened or read.
std::optional<std::string> read_stamp(const std::filesystem::path& path);

// `path` with every link followed, when it stays inside the resolved directory `root` (or is
// `root`); none when a link takes it out. With `strict` the path must exist. Throws
// std::filesystem::filesystem_error (not found, a loop of links, any other system error).
std::optional<std::filesystem::path> inside_root(const std::filesystem::path& root, const std::filesystem::path& path,
                                                 bool strict);

// One embedded skill in one skills directory an agent reads.
struct InstalledSkill {
  std::string skill;                  // one of SKILL_NAMES
  std::filesystem::path directory;    // the scope's base (as given) joined with the directory
  std::optional<std::string> installed;  // the stamp; none when absent, unstamped or unreadable
  std::string current;                // the package version
  std::string scope;                  // "user" or "project"
  std::optional<std::string> update;  // the command that installs the skills into `directory`
  bool operator==(const InstalledSkill&) const = default;

  // Installed and older than `current` by version_tuple.
  bool stale() const;
};

// One record per skill of SKILL_NAMES in each directory a skill-capable agent reads: the user
// scope under the home directory first (left out, with one warning per process, when the home
// directory is unknown), then the project scope under `project_root` when given; directories
// of a scope in code-point order. `current_version` is the package version. Never fails on a
// missing, unreadable or looping directory or file: the skill reads as not installed and an
// unreadable path is logged once per process. Reads at most STAMP_HEAD_BYTES of each file;
// nothing is cached between calls.
std::vector<InstalledSkill> installed_skill_versions(const std::optional<std::filesystem::path>& project_root,
                                                     std::string_view current_version);

// ---- The stale skills notice ------------------------------------------------------------

// (version, what the skills of that version changed, said of older installed skills).
const std::vector<std::pair<std::string, std::string>>& SKILL_CHANGES();

// One paragraph for an agent: the oldest stale copy's version, what it misses, the commands
// that update the stale directories, and that user-scope skills are the user's to update.
// None when no entry is stale.
std::optional<std::string> stale_skills_notice(const std::vector<InstalledSkill>& entries);

namespace detail {

// The order of selections: fewer agents finding a skill twice, then smaller sum of native
// ranks, then fewer directories, then the selection itself in code-point order.
struct SelectionScore {
  std::size_t duplicates = 0;
  std::size_t native_rank = 0;
  std::size_t size = 0;
  std::vector<std::string> selection;
  bool operator==(const SelectionScore&) const = default;
  auto operator<=>(const SelectionScore&) const = default;
};
// The score of an ascending `selection` against `roots`; none when it misses an agent.
std::optional<SelectionScore> score_selection(const std::vector<std::string>& selection, const RootsMap& roots);

// `vantel-zorvane [--repo-root ROOT] skill install --scope SCOPE [--agent KEY]`, the command
// whose install writes exactly `skills_dir` in `scope`: no agent when the default install does,
// else the first skill-capable agent whose own install does; none when no single install
// does. The root (with "/" separators) is named only at scope "project".
std::optional<std::string> update_command(std::string_view scope, std::string_view skills_dir,
                                          const std::optional<std::filesystem::path>& project_root);
// `text` as one word of a POSIX shell command line: unchanged when it is only letters, digits,
// "_", ".", "/", ":", "+" and "-"; else between single quotes, each ' written '\''.
std::string shell_word(std::string_view text);

}  // namespace detail

}  // namespace vantel_zorvane::utils
