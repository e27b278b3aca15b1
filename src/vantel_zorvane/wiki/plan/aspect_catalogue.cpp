/*
 * Holds the tables and patterns by which aspect pages are recognised and turns file lists into
 * page plans. The detectors dev_guide_sources, registry_files and reference_files each reduce
 * paths or symbols to an ordered list without repeats; the output of registry_files fits the
 * registries argument of reference_files. aspect_page makes a plan without files, and with_files
 * attaches a list to it or yields no page when the list is empty. The only shared state is the
 * function-local tables and compiled patterns, each built on first use and constant afterwards.
 */
#include "vantel_zorvane/wiki/plan/aspect_catalogue.h"

#include <algorithm>
#include <set>
#include <utility>

#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/plan/planner_records.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// Python's white space of \s: PCRE2's also takes U+180E and lacks U+001C to U+001F.
constexpr const char* CATALOGUE_PY_SPACE = R"((?:(?!\x{180e})[\s\x{1c}-\x{1f}]))";

const utils::Regex& catalogue_surface_name_pattern() {
  static const utils::Regex pattern{SURFACE_NAME_PATTERN};
  return pattern;
}

// The pattern text comes from a function with its own local static, so it is built on demand and
// no initialisation order between the two has to be arranged.
const utils::Regex& catalogue_scalar_value_pattern() {
  static const utils::Regex pattern{SCALAR_VALUE_PATTERN()};
  return pattern;
}

const utils::Regex& catalogue_test_config_pattern() {
  static const utils::Regex pattern{TEST_CONFIG_PATTERN};
  return pattern;
}

const utils::Regex& catalogue_release_pattern() {
  static const utils::Regex pattern{RELEASE_PATTERN};
  return pattern;
}

// ASCII lower-casing: the prefixes and names compared are ASCII. Python's lower() also folds
// the Kelvin sign to "k", which only a path spelled with that sign would show.
std::string catalogue_ascii_lower(std::string_view text) {
  std::string lower(text);
  // Bytes outside A to Z pass unchanged, so UTF-8 sequences stay whole and the length stays the
  // same.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The text without ASCII white space (and U+001C to U+001F, which Python strips too) at its
// ends; the about texts are the planners' own literals.
std::string_view catalogue_strip(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // The result is a view into the caller's characters, so it must be copied before they go, as
  // aspect_page does. Text of white space alone gives an empty view.
  return text;
}

// The paths in their order, each once at its first place.
std::vector<std::string> catalogue_unique(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (const std::string& path : paths) {
    if (seen.insert(path).second) unique.push_back(path);
  }
  return unique;
}

}  // namespace

// The rows hold string views, so their texts must live as long as the table, as literals do. A
// newly registered page type needs a row here at its place in the registry's order.
const std::vector<TypePlanner>& TYPE_PLANNERS() {
  static const std::vector<TypePlanner> planners = {
      {OVERVIEW_TYPE, "aspects: always"},
      {GETTING_STARTED_TYPE, "aspects: a README"},
      {ARCHITECTURE_TYPE, "aspects: components or component dependencies"},
      {CONCEPTS_TYPE, "aspects: a business-context glossary"},
      {SUBSYSTEM_TYPE, "planning: a code unit (planner v2) or an owner's steering page"},
      {DEEP_DIVE_TYPE, "planning: a god file of a split unit"},
      {UNIT_MAP_TYPE, "planning: the parent page of a split unit"},
      {OTHER_CODE_TYPE, "planning: the catch-all"},
      {FLOW_TYPE, "flows: a class of entry points"},
      {"data-model", "aspects: DDL or data classes"},
      {"reference-api", "aspects: endpoints, a tool or command registry, or a command line"},
      {"configuration", "aspects: configuration files"},
      {"operations", "aspects: exception classes"},
      {"extension-guide", "aspects: contracts and registries"},
      {DECISIONS_TYPE, "aspects: design documents"},
      {"dev-guide", "aspects: tests and a CI workflow or test configuration"},
      {"dependencies", "aspects: dependency manifests"},
      {"examples", "aspects: test files"},
  };
  return planners;
}

// These are broader than the names finally accepted: "%TOOLS" also finds MY_TOOLS, which
// registry_files then drops by SURFACE_NAME_PATTERN.
const std::vector<std::string>& SURFACE_PATTERNS() {
  static const std::vector<std::string> patterns = {"%TOOLS", "%COMMANDS", "%ROUTES"};
  return patterns;
}

// A bracket counts only when a quoted string opens the sequence: = ["a", "b"] matches, while =
// [Tool, = [] and = { do not.
const std::string& SCALAR_VALUE_PATTERN() {
  static const std::string pattern = std::string("=") + CATALOGUE_PY_SPACE +
                                     R"(*(?:[rbfu]*["']|-?\d|True\b|False\b|None\b|re\.compile\b|[(\[])" +
                                     CATALOGUE_PY_SPACE + R"(*[rbfu]*["']))";
  return pattern;
}

// Entries must be lowercase, since they are compared with a lowercased path. They match from its
// first character: Jenkinsfile at the top counts, ci/Jenkinsfile does not.
const std::vector<std::string>& CI_PREFIXES() {
  static const std::vector<std::string> prefixes = {".github/workflows/", ".gitlab-ci", ".circleci/",
                                                    "azure-pipelines", "jenkinsfile"};
  return prefixes;
}

const std::vector<std::string>& GATE_FILES() {
  static const std::vector<std::string> names = {"turbo.json", "package.json", "makefile", "tox.ini",
                                                 "pyproject.toml", "noxfile.py", "pytest.ini",
                                                 ".pre-commit-config.yaml", "setup.cfg", "justfile"};
  return names;
}

PagePlan aspect_page(std::string_view page_id, std::string_view type_id, std::string_view title,
                     std::string_view importance, std::string_view about) {
  // The first bar splits the text, so "Key terms | glossary" gives the description "Key terms" and
  // the topic "glossary"; any further bar stays in the topic.
  const std::size_t bar = about.find('|');
  const std::string_view description = bar == std::string_view::npos ? about : about.substr(0, bar);
  const std::string_view topic = bar == std::string_view::npos ? std::string_view{} : about.substr(bar + 1);
  PagePlan plan;
  plan.page_id = std::string(page_id);
  plan.title = std::string(title);
  plan.level = page_type(type_id).level;
  plan.importance = std::string(importance);
  plan.description = std::string(catalogue_strip(description));
  plan.topic = std::string(catalogue_strip(topic));
  plan.type = std::string(type_id);
  return plan;
}

std::vector<PagePlan> with_files(PagePlan plan, const std::vector<std::string>& files) {
  if (files.empty()) return {};
  plan.source_files = files;
  return {std::move(plan)};
}

std::vector<std::string> dev_guide_sources(const std::vector<std::string>& documents,
                                           const std::vector<std::string>& tests) {
  std::vector<std::string> ci_files;
  std::vector<std::string> gate_files;
  std::vector<std::string> release_files;
  for (const std::string& path : documents) {
    const std::string lower = catalogue_ascii_lower(path);
    const auto& prefixes = CI_PREFIXES();
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&lower](const std::string& prefix) { return lower.starts_with(prefix); })) {
      // The path is kept as it was spelled; the lowercase copy serves the comparison only.
      ci_files.push_back(path);
    }
    const auto& gates = GATE_FILES();
    // The whole path has to equal a gate name, so package.json counts and web/package.json does
    // not.
    if (lower.find('/') == std::string::npos && std::find(gates.begin(), gates.end(), lower) != gates.end()) {
      gate_files.push_back(path);
    }
    // This reads the original spelling because the pattern is case-sensitive. The tests are
    // independent, so one path can enter two groups: .github/workflows/scripts/release.sh is both
    // a CI file and a release script.
    if (catalogue_release_pattern().search(path)) release_files.push_back(path);
  }
  std::vector<std::string> test_configs;
  for (const std::string& path : tests) {
    if (catalogue_test_config_pattern().search(path)) test_configs.push_back(path);
  }
  // Sorting comes before the cuts below, so the files that survive them do not depend on the input
  // order.
  for (auto* group : {&ci_files, &gate_files, &test_configs, &release_files}) std::sort(group->begin(), group->end());

  if (tests.empty() || (ci_files.empty() && gate_files.empty() && test_configs.empty())) return {};
  std::vector<std::string> sources = ci_files;
  sources.insert(sources.end(), gate_files.begin(), gate_files.end());
  // Of five test configurations the first three in sorted order are taken; std::min keeps the end
  // iterator within a shorter list.
  sources.insert(sources.end(), test_configs.begin(),
                 test_configs.begin() + static_cast<std::ptrdiff_t>(std::min(test_configs.size(), DEV_GUIDE_TEST_CONFIGS)));
  sources.insert(sources.end(), release_files.begin(), release_files.end());
  // Repeats go before the cap so that they take up no place. The cap then cuts from the end, so
  // release scripts are lost first and CI files last.
  sources = catalogue_unique(sources);
  if (sources.size() > MAX_ASPECT_FILES) sources.resize(MAX_ASPECT_FILES);
  return sources;
}

std::vector<std::string> registry_files(const std::vector<models::Symbol>& constants,
                                        const std::map<std::int64_t, std::string>& paths_by_id) {
  std::set<std::string> files;
  for (const models::Symbol& symbol : constants) {
    // Id 0 is treated like a missing id: neither is looked up among the paths.
    if (!symbol.id || *symbol.id == 0) continue;
    if (!catalogue_surface_name_pattern().search(symbol.name)) continue;
    // The search is not tied to the first equals sign, so a keyword argument such as name="x"
    // inside the value excludes the constant too. A symbol without a signature is searched as
    // empty text, matches nothing and stays.
    if (catalogue_scalar_value_pattern().search(symbol.signature.value_or(""))) continue;
    const auto found = paths_by_id.find(*symbol.id);
    std::string path = norm(found == paths_by_id.end() ? std::string_view{} : std::string_view(found->second));
    if (!path.empty()) files.insert(std::move(path));
  }
  return {files.begin(), files.end()};
}

// The order of the candidates is their priority under the cap: endpoint files, then registries,
// then command-line roots.
std::vector<std::string> reference_files(bool endpoints, const std::vector<std::string>& endpoint_files,
                                         const std::vector<std::string>& registries,
                                         const std::vector<FlowClass>& flows,
                                         const std::vector<std::string>& planner_paths) {
  std::vector<std::string> candidates;
  if (endpoints) {
    for (const std::string& path : endpoint_files) candidates.push_back(norm(path));
  }
  candidates.insert(candidates.end(), registries.begin(), registries.end());
  for (const FlowClass& flow : flows) {
    if (flow.key != "cli") continue;
    for (const EntryPoint& root : flow.roots) candidates.push_back(root.path);
  }
  // Membership is an exact string comparison, so the planner paths must be spelled in the same
  // normalised form as the candidates.
  const std::set<std::string> usable(planner_paths.begin(), planner_paths.end());
  std::vector<std::string> files;
  for (std::string& path : catalogue_unique(candidates)) {
    // The cap counts kept files, so candidates outside the planner paths use up no place.
    if (files.size() >= MAX_ASPECT_FILES) break;
    if (usable.contains(path)) files.push_back(std::move(path));
  }
  return files;
}

}  // namespace vantel_zorvane::wiki
