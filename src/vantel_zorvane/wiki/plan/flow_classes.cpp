/*
 * Sorts entry points into classes of flow by their flags, names, paths and kinds, then picks the
 * classes worth showing. A class needs a minimum number of members or a declared script; the
 * survivors are ranked by summed fan-out and cut to a limit. The class table ties the steps
 * together: its keys are the names the classifier returns, and its order settles equal ranks.
 * Separate helpers judge how far handler names can be relied on and find the files that lean most
 * on a set of dispatch files.
 */
#include "vantel_zorvane/wiki/plan/flow_classes.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/plan/file_dependents.h"
#include "vantel_zorvane/wiki/plan/part_labels.h"

namespace vantel_zorvane::wiki {

namespace {

const utils::Regex& flow_job_name_pattern() {
  static const utils::Regex pattern{std::string(JOB_NAME_PATTERN)};
  return pattern;
}

const utils::Regex& flow_event_name_pattern() {
  static const utils::Regex pattern{std::string(EVENT_NAME_PATTERN)};
  return pattern;
}

bool flow_is_one_of(const std::vector<std::string>& names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Root order: fan-out descending, then path, then name, texts by byte (code point) order.
bool flow_root_before(const EntryPoint& left, const EntryPoint& right) {
  // Within a class no two members share both path and name, so this order leaves no ties and the
  // result does not depend on the input order of the roots.
  if (left.fan_out != right.fan_out) return left.fan_out > right.fan_out;
  if (left.path != right.path) return left.path < right.path;
  return left.name < right.name;
}

}  // namespace

std::int64_t FlowClass::fan_out() const {
  std::int64_t total = 0;
  for (const EntryPoint& root : roots) total += root.fan_out;
  return total;
}

const std::vector<FlowClassRule>& FLOW_CLASSES() {
  // Each row holds key, title and minimum member count. A key must equal the text
  // entry_point_class returns, since classify_flows looks members up by it and passes over any
  // class without a row.
  static const std::vector<FlowClassRule> table = {
      {"tool-call", "Tool calls", 3},
      {"cli", "Command line", 2},
      {"requests", "Request handling", 1},
      {"events", "Events and background passes", 2},
      {"jobs", "Jobs", 2},
      {"startup", "Startup", 1},
  };
  return table;
}

const std::vector<std::string>& CLI_FILES() {
  static const std::vector<std::string> stems = {"cli", "main", "commands", "__main__"};
  return stems;
}

const std::vector<std::string>& STARTUP_NAMES() {
  static const std::vector<std::string> names = {"run", "serve", "start", "bootstrap", "main"};
  return names;
}

const std::vector<std::string>& FLOW_NAME_PATTERNS() {
  // These have the form of SQL LIKE patterns: % stands for any run of characters, and the
  // backslash marks an underscore as literal, because a bare one would match any single character.
  static const std::vector<std::string> patterns = {
      R"(handle\_%)", R"(cmd\_%)", R"(on\_%)", "on%", R"(%\_pass)", R"(full\_index)", R"(delta\_index)", "reindex%",
  };
  return patterns;
}

// The first test that holds decides, so the order is part of the rule. A declared script named
// "handle_x" is "cli", not "tool-call", and a plain function "run_all" in main.py is "cli" before
// the startup test is reached. An entry that passes no test belongs to no class.
std::optional<std::string> entry_point_class(const EntryPoint& entry) {
  const std::string_view name = entry.name;
  if (entry.script) return "cli";
  if (name.starts_with("handle_")) return "tool-call";
  if (name.starts_with("cmd_")) return "cli";
  // A route handler in a file named like a command line (a `main.py` app) serves requests.
  if (entry.endpoint) return "requests";
  if (flow_is_one_of(CLI_FILES(), stem(entry.path)) && entry.kind == "function") return "cli";
  if (flow_event_name_pattern().match(name)) return "events";
  // The added slash lets a top-level "jobs/" directory match as a whole segment, while "myjobs/"
  // does not.
  if (flow_job_name_pattern().search(name) || ("/" + entry.path).find("/jobs/") != std::string::npos) {
    return "jobs";
  }
  if (flow_is_one_of(STARTUP_NAMES(), name) || name.starts_with("run_")) return "startup";
  return std::nullopt;
}

std::vector<FlowClass> classify_flows(const std::vector<EntryPoint>& entries, std::size_t max_flows) {
  // Class key to (path, name) to the member kept for that pair.
  std::map<std::string, std::map<std::pair<std::string, std::string>, EntryPoint>> members;
  for (const EntryPoint& entry : entries) {
    const std::optional<std::string> key = entry_point_class(entry);
    if (!key) continue;
    auto& of_class = members[*key];
    const auto [slot, inserted] = of_class.try_emplace({entry.path, entry.name}, entry);
    if (!inserted && (entry.fan_out > slot->second.fan_out || (entry.script && !slot->second.script))) {
      // The script flag outlives the replacement. A script with fan-out 2 followed by a plain
      // entry with fan-out 5 for the same path and name becomes one member with fan-out 5 that
      // still counts as declared, which the minimum below depends on.
      const bool script = slot->second.script || entry.script;
      slot->second = entry;
      slot->second.script = script;
    }
  }

  // The selected classes with their table positions, which break ties of summed fan-out.
  std::vector<std::pair<std::size_t, FlowClass>> selected;
  const std::vector<FlowClassRule>& table = FLOW_CLASSES();
  for (std::size_t position = 0; position < table.size(); ++position) {
    const FlowClassRule& rule = table[position];
    const auto found = members.find(std::string(rule.key));
    if (found == members.end() || found->second.empty()) continue;
    // A command the project declares is a command line of its own, however few.
    const bool declared = std::any_of(found->second.begin(), found->second.end(),
                                      [](const auto& member) { return member.second.script; });
    // A lone "cli" member falls short of the minimum of 2 and is dropped, unless it is a script.
    // Only "cli" can get this exemption, as the classifier puts scripts nowhere else.
    if (found->second.size() < rule.min_members && !declared) continue;
    FlowClass flow{std::string(rule.key), std::string(rule.title), {}};
    for (auto& [pair, entry] : found->second) flow.roots.push_back(std::move(entry));
    std::sort(flow.roots.begin(), flow.roots.end(), flow_root_before);
    selected.emplace_back(position, std::move(flow));
  }
  std::stable_sort(selected.begin(), selected.end(), [](const auto& left, const auto& right) {
    const std::int64_t left_fan_out = left.second.fan_out();
    const std::int64_t right_fan_out = right.second.fan_out();
    if (left_fan_out != right_fan_out) return left_fan_out > right_fan_out;
    return left.first < right.first;
  });

  std::vector<FlowClass> flows;
  for (auto& [position, flow] : selected) {
    // The cut comes after the ranking, so the classes lost are those with the lowest summed
    // fan-out.
    if (flows.size() >= max_flows) break;
    flows.push_back(std::move(flow));
  }
  return flows;
}

// Counts distinct names, not roots: the same handler name in five files counts once. The views
// point into the roots of `flow`, which outlive the set.
bool named_by_prefix_alone(const FlowClass& flow) {
  if (flow.key != "tool-call") return false;
  std::set<std::string_view> names;
  for (const EntryPoint& root : flow.roots) names.insert(root.name);
  return names.size() < TOOL_CALL_NAMES;
}

bool mark_names_a_handler(std::string_view signature) {
  // The mark must open the text or follow white space or "(", so the "@" inside "a@tool" does not
  // count. Dotted prefixes are allowed, as in "@app.command".
  static const utils::Regex mark(R"((?:^|[\s(])@[\w.]*(?:tool|handler|command|register))",
                                 utils::RegexOptions{.ignore_case = true});
  return mark.search(signature).has_value();
}

std::vector<std::string> dispatch_drivers(const std::vector<std::string>& dispatch,
                                          const std::vector<std::string>& roots,
                                          const std::vector<FileEdge>& edges, std::size_t limit) {
  const std::set<std::string> dispatch_files(dispatch.begin(), dispatch.end());
  // Dispatch files and roots cannot be their own drivers, so both are kept out of the totals.
  std::set<std::string> skip = dispatch_files;
  skip.insert(roots.begin(), roots.end());

  std::map<std::string, double> totals;
  for (const auto& [target, dependents] : dependents_of(edges)) {
    if (!dispatch_files.contains(target)) continue;
    for (const auto& [dependent, weight] : dependents) {
      // Weights add up across dispatch files: 2 toward one and 3 toward another rank a dependent
      // at 5.
      if (!skip.contains(dependent)) totals[dependent] += weight;
    }
  }

  std::vector<std::pair<double, std::string>> ranked;
  ranked.reserve(totals.size());
  for (const auto& [path, total] : totals) ranked.emplace_back(total, path);
  std::sort(ranked.begin(), ranked.end(), [](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first > right.first;
    return left.second < right.second;
  });
  std::vector<std::string> drivers;
  for (auto& [total, path] : ranked) {
    if (drivers.size() >= limit) break;
    drivers.push_back(std::move(path));
  }
  return drivers;
}

}  // namespace vantel_zorvane::wiki
