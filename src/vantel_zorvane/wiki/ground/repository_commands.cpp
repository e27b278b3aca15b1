/*
 * Finds commands in one CI workflow or task file by matching its lines against patterns, and turns
 * a list of such commands into a Markdown block and citation seeds. file_commands picks one reader
 * by path, testing for a workflow before it looks at the file name. The readers walk the split
 * lines by 0-based index, store 1-based line numbers and stop at MAX_FILE_COMMANDS; package.json
 * alone is parsed as a structure, its lines serving to locate the keys. commands_block_text and
 * commands_seeds both look at the first MAX_COMMANDS entries, so the files shown in the block are
 * the ones that get a seed.
 */
#include "vantel_zorvane/wiki/ground/repository_commands.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"

namespace vantel_zorvane::wiki {

namespace {

using Json = nlohmann::ordered_json;

// The places of CI workflows, lower-cased, as path prefixes.
constexpr std::string_view WORKFLOW_PREFIXES[] = {".github/workflows/", ".gitlab-ci", ".circleci/", "azure-pipelines"};

// Changes ASCII letters alone and works byte by byte, so a UTF-8 path keeps its other bytes and
// its length.
std::string commands_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The prefixes are compared with the start of the repository path, so
// "sub/.github/workflows/ci.yml" is no workflow. ".gitlab-ci" has no slash and therefore covers
// both ".gitlab-ci.yml" and ".gitlab-ci/build.yml".
bool is_workflow(std::string_view path) {
  const std::string lower = commands_lower(path);
  if (!lower.ends_with(".yml") && !lower.ends_with(".yaml")) return false;
  return std::any_of(std::begin(WORKFLOW_PREFIXES), std::end(WORKFLOW_PREFIXES),
                     [&lower](std::string_view prefix) { return lower.starts_with(prefix); });
}

// Blanks are stripped before the cut, so indentation does not use up the COMMAND_CHARS budget.
std::string cut_command(std::string_view text) { return utils::cut_with_mark(utils::strip(text), COMMAND_CHARS); }

// A tab counts as one, like a space, because the result doubles as the byte offset at which the
// line's text begins.
std::size_t indent_of(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at;
}

// A scalar of YAML as a command: its quotes dropped, a trailing comment cut.
std::string yaml_scalar(std::string_view value) {
  std::string text = utils::strip(value);
  // The length test keeps a lone quote from being taken as both the opening and the closing one. A
  // quoted value returns here, so a " #" inside the quotes is kept.
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  // A comment needs a blank before its "#": "echo a#b" stays whole, "npm test # unit" becomes "npm
  // test". A value that is nothing but a comment comes back as it is, and `add` in
  // workflow_commands refuses it.
  const std::size_t comment = text.find(" #");
  if (comment != std::string::npos) text = utils::rstrip(text.substr(0, comment));
  return text;
}

// A workflow line's step key and the rest: "run: npm test", "- run: |", "script:".
const utils::Regex& step_pattern() {
  // Group 1 is the key and group 2 everything after its colon. Only blanks may stand between key
  // and colon, so "run-name: x" is no step.
  static const utils::Regex pattern(R"(^\s*(?:-\s+)?(run|script|command|before_script)\s*:(.*)$)");
  return pattern;
}

// Reads a step's commands from the key's own line, from the block scalar under it or from the list
// under it. For example "- run: |" followed by the indented lines "npm ci" and "npm test" gives
// two commands, each with its own line number.
std::vector<RepositoryCommand> workflow_commands(std::string_view path, const std::vector<std::string>& lines) {
  std::vector<RepositoryCommand> commands;
  // The one place that appends: it holds the cap, drops empty and commented-out lines and turns
  // the 0-based index into a line number.
  const auto add = [&](std::string_view text, std::size_t index) {
    if (commands.size() >= MAX_FILE_COMMANDS) return;
    std::string command = cut_command(text);
    if (command.empty() || command.starts_with("#")) return;
    commands.push_back(
        {std::move(command), "", std::string(path), static_cast<std::int64_t>(index) + 1, CommandSource::workflow_step});
  };
  for (std::size_t i = 0; i < lines.size() && commands.size() < MAX_FILE_COMMANDS; ++i) {
    const std::optional<utils::RegexMatch> match = step_pattern().search(lines[i]);
    if (!match) continue;
    const std::size_t key_indent = indent_of(lines[i]);
    const std::string rest = yaml_scalar(match->group_or_empty(2));
    // A leading "|" or ">" marks a block scalar, with or without a modifier as in "|-". Any other
    // text is the command itself.
    if (!rest.empty() && rest.front() != '|' && rest.front() != '>') {
      add(rest, i);
      continue;
    }
    // A block scalar: the lines more indented than the key, one command each. A list: its
    // "- " items, more indented than the key or (under a key that is no item) as much.
    const bool block = !rest.empty();
    const bool item_key = utils::strip(lines[i]).starts_with("- ");
    for (std::size_t j = i + 1; j < lines.size() && commands.size() < MAX_FILE_COMMANDS; ++j) {
      const std::string_view line = lines[j];
      // A blank line neither ends the block or list nor counts as a command.
      if (utils::strip(line).empty()) continue;
      const std::size_t indent = indent_of(line);
      std::string_view body = line.substr(indent);
      if (block) {
        if (indent <= key_indent) break;
        add(body, j);
      } else {
        const bool item = body.starts_with("- ");
        // Under "script:" an item at the same indent still belongs to the key. Under "- script:"
        // an item at that indent is the next step, so the list ends there.
        if (!item || indent < key_indent || (indent == key_indent && item_key)) break;
        add(yaml_scalar(body.substr(2)), j);
      }
      // Moves the outer loop past the lines already read, so that a block line such as "command:
      // x" is not matched again as a step key. The line that ended the block was not consumed and
      // is looked at next.
      i = j;
    }
  }
  return commands;
}

// The line of the first `"name"` key after `from` in a JSON text (1-based), or 0.
std::int64_t json_key_line(const std::vector<std::string>& lines, std::string_view name, std::size_t& from) {
  // Dumping the name as JSON adds its quotes and escapes, so a search for "test" does not stop at
  // "test:unit". The search begins at line `from` itself, which lets a package.json written on one
  // line work, and `from` moves only on a hit.
  const std::string key = Json(std::string(name)).dump();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(key) != std::string::npos) {
      from = i;
      return static_cast<std::int64_t>(i) + 1;
    }
  }
  return 0;
}

// The parsed tree says which scripts exist; the raw lines serve only to find where they stand.
std::vector<RepositoryCommand> package_commands(std::string_view path, std::string_view text,
                                                const std::vector<std::string>& lines) {
  std::vector<RepositoryCommand> commands;
  // A text nested past the bound is read as no package: its parse and its tree stay bounded.
  if (utils::json_too_deep(text)) return commands;
  Json package;
  try {
    package = Json::parse(text);
  } catch (const Json::exception&) {
    return commands;
  }
  // A valid JSON text can also be an array or a bare value, which holds no scripts.
  if (!package.is_object()) return commands;
  const auto scripts = package.find("scripts");
  if (scripts == package.end() || !scripts->is_object()) return commands;
  std::size_t from = 0;
  // Called for its effect on `from`: the script names are then sought from the "scripts" line on,
  // past equal keys further up.
  json_key_line(lines, "scripts", from);
  for (const auto& [name, value] : scripts->items()) {
    if (commands.size() >= MAX_FILE_COMMANDS) break;
    if (!value.is_string() || utils::strip(name).empty()) continue;
    // A copy, so each name is sought from the "scripts" line again and not from where the last one
    // was found.
    std::size_t at = from;
    const std::int64_t line = json_key_line(lines, name, at);
    // npm runs "test" and "start" without "run"; other names need it, as in "npm run build".
    const std::string run = name == "test" || name == "start" ? "npm " + name : "npm run " + name;
    commands.push_back({cut_command(run), cut_command(value.get<std::string>()), std::string(path),
                        line > 0 ? line : 1, CommandSource::package_script});
  }
  return commands;
}

// A Makefile rule's targets: names before ":" (not ":="), the line not indented.
const utils::Regex& make_rule_pattern() {
  // A target has to begin with a letter, digit or underscore, which leaves out ".PHONY" and "%.o".
  // The lookahead refuses "=" and ":" after the colon, so "CC := gcc" is no rule.
  static const utils::Regex pattern(R"(^([A-Za-z0-9_][A-Za-z0-9_./-]*(?:[ \t]+[A-Za-z0-9_][A-Za-z0-9_./-]*)*)[ \t]*:(?![=:]))");
  return pattern;
}

// A rule with several targets gives one command for each: "build test: deps" becomes "make build"
// and "make test", both with the same line and recipe.
std::vector<RepositoryCommand> make_commands(std::string_view path, const std::vector<std::string>& lines) {
  std::vector<RepositoryCommand> commands;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < lines.size() && commands.size() < MAX_FILE_COMMANDS; ++i) {
    const std::optional<utils::RegexMatch> match = make_rule_pattern().search(lines[i]);
    if (!match) continue;
    // What the rule's first recipe line runs, when it has one.
    std::string recipe;
    if (i + 1 < lines.size() && lines[i + 1].starts_with('\t')) recipe = cut_command(lines[i + 1]);
    for (const std::string& target : utils::split(match->group_or_empty(1))) {
      if (commands.size() >= MAX_FILE_COMMANDS) break;
      // A target named by a later rule again keeps its first line and recipe.
      if (!seen.insert(target).second) continue;
      commands.push_back({cut_command("make " + target), recipe, std::string(path), static_cast<std::int64_t>(i) + 1,
                          CommandSource::make_target});
    }
  }
  return commands;
}

// Environments come from "[testenv:lint]" section headers and from the envlist. A plain
// "[testenv]" header names none and does not match.
std::vector<RepositoryCommand> tox_commands(std::string_view path, const std::vector<std::string>& lines) {
  static const utils::Regex section(R"(^\s*\[testenv:([^\]\s]+)\]\s*$)");
  static const utils::Regex envlist(R"(^\s*envlist\s*=(.*)$)");
  std::vector<RepositoryCommand> commands;
  std::set<std::string> seen;
  const auto add = [&](const std::string& env, std::size_t index) {
    if (commands.size() >= MAX_FILE_COMMANDS || env.empty() || env.find('{') != std::string::npos) return;
    // An environment that stands in the envlist and also has a section is reported once, at
    // whichever comes first.
    if (!seen.insert(env).second) return;
    commands.push_back(
        {cut_command("tox -e " + env), "", std::string(path), static_cast<std::int64_t>(index) + 1, CommandSource::tox_environment});
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto found = section.search(lines[i])) {
      add(std::string(found->group_or_empty(1)), i);
    } else if (const auto listed = envlist.search(lines[i])) {
      std::string names(listed->group_or_empty(1));
      // The list goes on over the more indented lines after it.
      for (std::size_t j = i + 1; j < lines.size() && indent_of(lines[j]) > 0 && !utils::strip(lines[j]).empty(); ++j) {
        // The comma keeps the last name of one line apart from the first of the next. Empty parts
        // that result from it are refused by `add`.
        names += "," + lines[j];
      }
      std::replace(names.begin(), names.end(), '\n', ',');
      // Every name of the list is cited at the envlist line, also one that stands on a
      // continuation line.
      for (const std::string& part : utils::split(names, ",")) add(utils::strip(part), i);
    }
  }
  return commands;
}

// "@nox.session" with "def tests(session):" below it gives "nox -s tests", cited at the
// decorator's line. Without a definition within the next eight lines the decorator gives nothing.
std::vector<RepositoryCommand> nox_commands(std::string_view path, const std::vector<std::string>& lines) {
  static const utils::Regex decorator(R"(^\s*@nox\.session\b)");
  static const utils::Regex definition(R"(^\s*def\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::vector<RepositoryCommand> commands;
  for (std::size_t i = 0; i < lines.size() && commands.size() < MAX_FILE_COMMANDS; ++i) {
    if (!decorator.search(lines[i])) continue;
    // The session is the function the decorators stand on, a few lines down at most.
    for (std::size_t j = i + 1; j < lines.size() && j <= i + 8; ++j) {
      if (const auto found = definition.search(lines[j])) {
        commands.push_back({cut_command("nox -s " + std::string(found->group_or_empty(1))), "", std::string(path),
                            static_cast<std::int64_t>(i) + 1, CommandSource::nox_session});
        // Going on from the definition keeps a second matching decorator on the same function from
        // naming the session again.
        i = j;
        break;
      }
    }
  }
  return commands;
}

// The text as inline code; a backtick in it becomes a quote, so the span stays one.
std::string inline_code(std::string text) {
  std::replace(text.begin(), text.end(), '`', '\'');
  return "`" + text + "`";
}

}  // namespace

std::string_view to_string(CommandSource source) {
  switch (source) {
    case CommandSource::workflow_step:
      return "workflow step";
    case CommandSource::package_script:
      return "package.json script";
    case CommandSource::make_target:
      return "Makefile target";
    case CommandSource::tox_environment:
      return "tox environment";
    case CommandSource::nox_session:
      return "nox session";
  }
  // Reached only by a value outside the enumeration; the switch has no default case.
  return {};
}

// The file name is compared without regard to case and at any depth, so "docs/Makefile" counts,
// while a workflow must lie at its fixed place.
bool is_command_file(std::string_view path) {
  if (is_workflow(path)) return true;
  const std::string name = commands_lower(file_name(path));
  return name == "package.json" || name == "makefile" || name == "gnumakefile" || name == "tox.ini" ||
         name == "noxfile.py";
}

std::vector<RepositoryCommand> file_commands(std::string_view path, std::string_view text) {
  if (!is_command_file(path)) return {};
  const std::vector<std::string> lines = utils::splitlines(text);
  if (is_workflow(path)) return workflow_commands(path, lines);
  const std::string name = commands_lower(file_name(path));
  if (name == "package.json") return package_commands(path, text, lines);
  if (name == "tox.ini") return tox_commands(path, lines);
  if (name == "noxfile.py") return nox_commands(path, lines);
  // Only the two makefile names are left at this point. A name added to is_command_file needs its
  // own branch above, or its text is read as a Makefile.
  return make_commands(path, lines);
}

// A file line is written whenever the path changes, so the commands of one file must stand
// together in the list or the file appears twice.
std::string commands_block_text(const std::vector<RepositoryCommand>& commands) {
  if (commands.empty()) return "";
  std::string text = std::string(COMMANDS_HEADING) + "\n";
  std::string file;
  std::size_t shown = 0;
  for (const RepositoryCommand& command : commands) {
    // The count is compared before it grows: with 85 commands, 80 are written and the 81st pass
    // writes "...and 5 more" and stops.
    if (shown++ == MAX_COMMANDS) {
      text += fmt::format("- _...and {} more_\n", commands.size() - MAX_COMMANDS);
      break;
    }
    if (command.path != file) {
      file = command.path;
      text += "\n`" + file + "`:\n";
    }
    text += "- " + inline_code(command.command) + " (" + std::string(to_string(command.source)) + ", line " +
            std::to_string(command.line) + ")";
    if (!command.detail.empty()) text += ": runs " + inline_code(command.detail);
    text += "\n";
  }
  return text;
}

// The map collects the spans and `order` remembers the paths as first met, since the map alone
// would sort them.
std::vector<Json> commands_seeds(const std::vector<RepositoryCommand>& commands) {
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> spans;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < commands.size() && i < MAX_COMMANDS; ++i) {
    const RepositoryCommand& command = commands[i];
    const auto [at, added] = spans.try_emplace(command.path, command.line, command.line);
    if (added) order.push_back(command.path);
    at->second.first = std::min(at->second.first, command.line);
    at->second.second = std::max(at->second.second, command.line);
  }
  std::vector<Json> seeds;
  for (const std::string& path : order) seeds.push_back(seed(path, spans[path].first, spans[path].second));
  return seeds;
}

}  // namespace vantel_zorvane::wiki
