// The page sources of the wiki generator: the detectors whose files ground the aspect pages
// (components, data models, configuration, exceptions, decisions, extension points, tests,
// examples) and the topic words of a code page.
//
// Each detector reads the index afresh, bounded: one name search asks for at most
// SYMBOL_SCAN_LIMIT symbols, one file's text is read up to DETECTOR_READ_CHARS characters,
// and a list of files holds at most MAX_ASPECT_FILES. Every result is fully ordered (by a
// count, then by path in byte order). Only the planner paths ground a page, except the test
// files and the example files, which may be test code.
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

#include <algorithm>

#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/search/name_search.h"
#include "vantel_zorvane/structure/manifest_kinds.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/plan/aspect_catalogue.h"
#include "vantel_zorvane/wiki/plan/aspect_detectors.h"
#include "vantel_zorvane/wiki/plan/part_labels.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// How many paths of a code page name its topic words.
constexpr std::size_t SOURCES_TOPIC_PATHS = 12;

// The name patterns of exception classes; the search's LIKE ignores case, so the names'
// endings are checked again.
const std::vector<std::string> SOURCES_EXCEPTION_PATTERNS = {"%Error", "%Exception"};

// The file stems and directory names of data-model code, lower-cased.
const std::set<std::string, std::less<>> SOURCES_DATA_MODEL_NAMES = {
    "model", "models", "schema", "schemas", "entity", "entities", "types", "tables", "db", "database", "migrations"};
// The texts that mark a table definition or a data class in a file's stored code (matched
// case-sensitively, so both usual spellings of the DDL are asked).
const std::vector<std::string> SOURCES_DATA_MODEL_MARKERS = {"CREATE TABLE", "create table", "CREATE VIRTUAL TABLE",
                                                              "create virtual table", "@dataclass"};
// The most files named as data-model code that one call reads from the work tree.
constexpr std::size_t SOURCES_DATA_MODEL_READS = 200;
// The endings of files that hold table definitions.
const std::vector<std::string> SOURCES_DDL_SUFFIXES = {".sql", ".ddl"};

// The stems of configuration code, lower-cased; root configuration files may also be named
// as the application's settings ("appsettings.json", "application.yml"), which in code
// names no settings. The directory names below which code is configuration.
const std::set<std::string, std::less<>> SOURCES_CONFIG_STEMS = {"config", "configs", "configuration", "settings",
                                                                 "options", "env", "conf"};
const std::set<std::string, std::less<>> SOURCES_ROOT_CONFIG_STEMS = {"appsettings", "application"};
const std::set<std::string, std::less<>> SOURCES_CONFIG_DIRS = {"config", "configs", "conf", "settings"};
// Stem endings that name configuration code ("app_config", "server-settings").
const std::vector<std::string> SOURCES_CONFIG_STEM_ENDINGS = {"_config", "-config", "_settings", "-settings",
                                                              "_configuration"};

// The name patterns of registry constants one adds to when extending the code.
const std::vector<std::string> SOURCES_REGISTRY_PATTERNS = {"%REGISTRY",  "%REGISTRIES", "%HANDLERS",  "%PLUGINS",
                                                             "%HOOKS",     "%BACKENDS",   "%PROVIDERS", "%FACTORIES",
                                                             "%EXTENSIONS", "%ADAPTERS",  "%TOOLS",     "%COMMANDS",
                                                             "%ROUTES"};

// The directory names and the stem beginning of example code, lower-cased.
const std::set<std::string, std::less<>> SOURCES_EXAMPLE_DIRS = {"examples", "example", "samples", "sample", "demos",
                                                                 "demo"};
constexpr std::string_view SOURCES_EXAMPLE_STEM = "example";

// A registry constant's name: words of capitals joined by "_", at most one leading "_",
// ending in one of the registry words.
const utils::Regex& sources_registry_name_pattern() {
  static const utils::Regex pattern{
      R"(^_?(?:[A-Z][A-Z0-9]*_)*(?:REGISTRY|REGISTRIES|HANDLERS|PLUGINS|HOOKS|BACKENDS|PROVIDERS|FACTORIES|)"
      R"(EXTENSIONS|ADAPTERS|TOOLS|COMMANDS|ROUTES)$)"};
  return pattern;
}

const utils::Regex& sources_scalar_value_pattern() {
  static const utils::Regex pattern{SCALAR_VALUE_PATTERN()};
  return pattern;
}

// A contract by its name: a base, interface, protocol or plug-in type, or an abstract one.
const utils::Regex& sources_contract_name_pattern() {
  static const utils::Regex pattern{R"((?:Base|Interface|Protocol|Plugin|ABC)$|^Abstract[A-Z])"};
  return pattern;
}

// A contract by its declaration: an abstract class (TypeScript, Java, C#, PHP), or a Python
// class based on Protocol or ABC, or made by ABCMeta.
const utils::Regex& sources_contract_signature_pattern() {
  static const utils::Regex pattern{
      R"(\babstract\s+class\b)"
      R"(|^\s*class\s+\w+\s*(?:\[[^\]]*\])?\s*\((?:[^()]*[,(\s])?(?:(?:typing|typing_extensions|abc)\.)?(?:Protocol|ABC)\b)"
      R"(|\bmetaclass\s*=\s*(?:abc\.)?ABCMeta\b)"};
  return pattern;
}

std::string sources_lower(std::string_view text) { return utils::lower(text); }

// The directory names of a path, less its file name.
std::vector<std::string> sources_directories(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    if (slash > start) names.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names;
}

bool sources_below_named_dir(std::string_view path, const std::set<std::string, std::less<>>& names) {
  for (const std::string& directory : sources_directories(path)) {
    if (names.contains(sources_lower(directory))) return true;
  }
  return false;
}

// The paths by count, highest first, equal counts by path; at most `limit`.
std::vector<std::string> sources_by_count(const std::map<std::string, std::int64_t>& counts, std::size_t limit) {
  std::vector<std::pair<std::int64_t, std::string>> ranked;
  for (const auto& [path, count] : counts) {
    if (count > 0) ranked.emplace_back(count, path);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  });
  std::vector<std::string> paths;
  for (auto& entry : ranked) {
    if (paths.size() >= limit) break;
    paths.push_back(std::move(entry.second));
  }
  return paths;
}

std::set<std::string> sources_path_set(const std::vector<std::string>& paths) { return {paths.begin(), paths.end()}; }

}  // namespace

std::string unit_topic(std::string_view title, const std::vector<std::string>& paths) {
  std::string topic = utils::strip(title);
  std::set<std::string, std::less<>> seen;
  for (const std::string& word : utils::split(sources_lower(topic))) seen.insert(word);
  const auto add = [&topic, &seen](std::string word) {
    if (word.empty() || !seen.insert(word).second) return;
    if (!topic.empty()) topic += ' ';
    topic += word;
  };
  const std::size_t count = std::min(paths.size(), SOURCES_TOPIC_PATHS);
  for (std::size_t index = 0; index < count; ++index) {
    const std::string path = norm(paths[index]);
    add(sources_lower(stem(path)));
    const std::vector<std::string> directories = sources_directories(path);
    if (!directories.empty()) add(sources_lower(directories.back()));
  }
  return topic;
}

std::vector<std::string> WikiGenerator::prod_components() {
  std::vector<std::string> names;
  for (auto& component : repository_->navigation.component_listing().components) {
    names.push_back(std::move(component.name));
  }
  return names;
}

std::vector<std::string> WikiGenerator::prod_component_deps() {
  std::vector<std::string> dependencies;
  for (const auto& dependency : repository_->navigation.component_dependencies(true)) {
    dependencies.push_back(dependency.source + " -> " + dependency.target);
  }
  return dependencies;
}

namespace {

// The exception classes of each planner path: classes whose name ends in Error or
// Exception (case-sensitive), found by one name search.
std::map<std::string, std::int64_t> sources_exception_counts(storage::Repository& repository,
                                                             const std::vector<storage::ListedFile>& files,
                                                             const std::vector<std::string>& planner_paths) {
  storage::SearchOptions options;
  options.kind = std::string(models::SymbolKind::class_);
  options.limit = SYMBOL_SCAN_LIMIT;
  const storage::SymbolPage page = repository.search.search_symbols(SOURCES_EXCEPTION_PATTERNS, options);
  std::map<std::int64_t, std::string> path_of_file;
  for (const auto& file : files) path_of_file.emplace(file.id, norm(file.path));
  const std::set<std::string> usable = sources_path_set(planner_paths);
  std::map<std::string, std::int64_t> counts;
  for (const models::Symbol& symbol : page.symbols) {
    if (!symbol.name.ends_with("Error") && !symbol.name.ends_with("Exception")) continue;
    const auto found = path_of_file.find(symbol.file_id);
    if (found == path_of_file.end() || !usable.contains(found->second)) continue;
    ++counts[found->second];
  }
  return counts;
}

}  // namespace

bool WikiGenerator::has_exceptions() {
  return !sources_exception_counts(*repository_, indexed_files(), planner_paths()).empty();
}

std::vector<std::string> WikiGenerator::exception_files() {
  return sources_by_count(sources_exception_counts(*repository_, indexed_files(), planner_paths()), MAX_ASPECT_FILES);
}

std::vector<std::string> WikiGenerator::data_model_files() {
  // The candidates: the planner paths whose stored code holds a table definition or a data
  // class, and those of DDL files or named as data-model code; each text cut for the
  // detector.
  const std::vector<std::string> planner = planner_paths();
  const std::set<std::string> usable = sources_path_set(planner);
  std::vector<std::string> named;
  for (const std::string& path : planner) {
    const std::string lower = sources_lower(path);
    const bool ddl = std::any_of(SOURCES_DDL_SUFFIXES.begin(), SOURCES_DDL_SUFFIXES.end(),
                                 [&lower](const std::string& suffix) { return lower.ends_with(suffix); });
    if (ddl || SOURCES_DATA_MODEL_NAMES.contains(sources_lower(stem(path))) ||
        sources_below_named_dir(path, SOURCES_DATA_MODEL_NAMES)) {
      named.push_back(path);
    }
  }
  std::map<std::string, std::string> texts;
  for (const auto& source :
       repository_->navigation.route_source_texts(SOURCES_DATA_MODEL_MARKERS, storage::SOURCE_LANGUAGES())) {
    std::string path = norm(source.path);
    if (!usable.contains(path)) continue;
    texts.emplace(std::move(path), utils::cut_code_points(source.text, DETECTOR_READ_CHARS));
  }
  // The named files the marker search did not give are read from the work tree.
  std::size_t reads = 0;
  for (const std::string& path : named) {
    if (texts.contains(path)) continue;
    if (++reads > SOURCES_DATA_MODEL_READS) break;
    texts.emplace(path, read_text(path, DETECTOR_READ_CHARS));
  }
  return wiki::data_model_files(texts);
}

std::vector<std::string> WikiGenerator::config_files() {
  // Root configuration files first (what a user edits), then configuration code.
  std::vector<std::string> root_files;
  for (const auto& file : indexed_documents()) {
    const std::string path = norm(file.path);
    if (path.empty() || path.find('/') != std::string::npos || structure::is_manifest(path)) continue;
    const std::string lower = sources_lower(path);
    const auto& gates = GATE_FILES();
    if (std::find(gates.begin(), gates.end(), lower) != gates.end()) continue;
    const bool dotenv = file.language == "env";
    const bool settings_file = file.language == "config" && !lower.starts_with(".");
    const std::string file_stem = stem(lower);
    const bool named = !storage::is_source_language(file.language) &&
                       (SOURCES_CONFIG_STEMS.contains(file_stem) || SOURCES_ROOT_CONFIG_STEMS.contains(file_stem));
    if (dotenv || settings_file || named) root_files.push_back(path);
  }
  std::sort(root_files.begin(), root_files.end());
  std::vector<std::string> code_files;
  for (const std::string& path : planner_paths()) {
    const std::string file_stem = sources_lower(stem(path));
    const bool named = SOURCES_CONFIG_STEMS.contains(file_stem) ||
                       std::any_of(SOURCES_CONFIG_STEM_ENDINGS.begin(), SOURCES_CONFIG_STEM_ENDINGS.end(),
                                   [&file_stem](const std::string& ending) { return file_stem.ends_with(ending); });
    if (named || sources_below_named_dir(path, SOURCES_CONFIG_DIRS)) code_files.push_back(path);
  }
  std::vector<std::string> files = root_files;
  files.insert(files.end(), code_files.begin(), code_files.end());
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (std::string& path : files) {
    if (unique.size() >= MAX_ASPECT_FILES) break;
    if (seen.insert(path).second) unique.push_back(std::move(path));
  }
  return unique;
}

std::vector<std::string> WikiGenerator::decision_files() {
  std::vector<std::string> paths;
  for (const auto& file : indexed_documents()) paths.push_back(norm(file.path));
  return decision_docs(paths);
}

std::vector<std::string> WikiGenerator::extension_files() {
  const std::set<std::string> usable = sources_path_set(planner_paths());
  std::map<std::int64_t, std::string> path_of_file;
  for (const auto& file : indexed_files()) path_of_file.emplace(file.id, norm(file.path));
  const auto usable_path = [&](std::int64_t file_id) -> const std::string* {
    const auto found = path_of_file.find(file_id);
    return found != path_of_file.end() && usable.contains(found->second) ? &found->second : nullptr;
  };

  // Contract classes: exported interfaces, and classes named or declared as a base, a
  // protocol or an abstract type. The LIKE terms only narrow the rows; the patterns decide.
  std::map<std::string, std::int64_t> interfaces;
  const auto rows = repository_->db().fetchall(
      "SELECT s.file_id, s.kind, s.name, coalesce(s.signature, ''), s.is_export FROM symbols s "
      "JOIN files f ON f.id = s.file_id WHERE " + storage::sql_test_file("f", true) +
          " AND (s.kind = 'interface' OR (s.kind = 'class' AND (s.name LIKE '%Base' OR s.name LIKE '%Interface' "
          "OR s.name LIKE '%Protocol' OR s.name LIKE '%Plugin' OR s.name LIKE '%ABC' OR s.name LIKE 'Abstract%' "
          "OR s.signature LIKE '%abstract%' OR s.signature LIKE '%Protocol%' OR s.signature LIKE '%ABC%'))) "
          "ORDER BY f.path, s.start_line, s.id LIMIT ?",
      {SYMBOL_SCAN_LIMIT});
  for (const auto& row : rows) {
    const std::string* path = usable_path(row.at(0).as_int());
    if (!path) continue;
    const std::string kind = row.at(1).as_text();
    const std::string name = row.at(2).as_text();
    const std::string signature = row.at(3).as_text();
    const bool contract = kind == models::SymbolKind::interface
                              ? row.at(4).as_int() != 0
                              : sources_contract_name_pattern().search(name) ||
                                    sources_contract_signature_pattern().search(signature);
    if (contract) ++interfaces[*path];
  }

  // Registry constants: collections under a registry name, as the surface's registries are.
  std::map<std::string, std::int64_t> registries;
  storage::SearchOptions options;
  options.kind = std::string(models::SymbolKind::constant);
  options.limit = SYMBOL_SCAN_LIMIT;
  for (const models::Symbol& symbol : repository_->search.search_symbols(SOURCES_REGISTRY_PATTERNS, options).symbols) {
    if (!sources_registry_name_pattern().search(symbol.name)) continue;
    if (sources_scalar_value_pattern().search(symbol.signature.value_or(""))) continue;
    if (const std::string* path = usable_path(symbol.file_id)) ++registries[*path];
  }
  return wiki::extension_files(interfaces, registries);
}

std::vector<std::string> WikiGenerator::test_files() {
  std::set<std::string> paths;
  for (const auto& file : indexed_files()) {
    if (!file.is_test) continue;
    std::string path = norm(file.path);
    if (!is_excluded(path)) paths.insert(std::move(path));
  }
  return {paths.begin(), paths.end()};
}

std::vector<std::string> WikiGenerator::example_files() {
  // Example code by its place or name, by path; else the test files with the most test
  // functions (functions and methods named test...), most first.
  std::set<std::string> examples;
  std::map<std::int64_t, std::string> test_path_of_file;
  for (const auto& file : source_files()) {
    const std::string path = norm(file.path);
    if (is_excluded(path)) continue;
    if (sources_below_named_dir(path, SOURCES_EXAMPLE_DIRS) ||
        sources_lower(stem(path)).starts_with(SOURCES_EXAMPLE_STEM)) {
      examples.insert(path);
    }
    if (file.is_test) test_path_of_file.emplace(file.id, path);
  }
  if (!examples.empty()) {
    std::vector<std::string> paths(examples.begin(), examples.end());
    if (paths.size() > MAX_ASPECT_FILES) paths.resize(MAX_ASPECT_FILES);
    return paths;
  }
  std::map<std::string, std::int64_t> counts;
  for (const auto& row : repository_->db().fetchall(
           "SELECT s.file_id, count(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE " +
           storage::sql_test_file("f", false) +
           " AND s.kind IN ('function', 'method') AND s.name LIKE 'test%' GROUP BY s.file_id")) {
    const auto found = test_path_of_file.find(row.at(0).as_int());
    if (found != test_path_of_file.end()) counts[found->second] += row.at(1).as_int();
  }
  return sources_by_count(counts, MAX_ASPECT_FILES);
}

}  // namespace vantel_zorvane::wiki
