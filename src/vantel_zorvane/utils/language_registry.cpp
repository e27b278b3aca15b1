/*
 * Answers which language a path belongs to and what is known about it, from one fixed table. Each
 * table row becomes a checked LanguageSpec, and the registry constructor then indexes the specs by
 * name, file name, prefix and extension, refusing conflicting claims. Path queries reduce the path
 * to its last component and try the exact name, then prefixes, then the suffix. Two extension
 * tables separate what the index reads from what is merely recognised. The lookup tables hold raw
 * pointers into specs that the registry owns, so results stay valid as long as it does.
 */
#include "vantel_zorvane/utils/language_registry.h"

#include <stdexcept>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace {

// Serves both directions, to_string and parse_language_tier, so the stored text reads back as the
// same value. A new tier needs a row here, or to_string throws for it.
constexpr std::pair<LanguageTier, std::string_view> kTierNames[] = {
    {LanguageTier::code, "code"},
    {LanguageTier::data, "data"},
    {LanguageTier::config, "config"},
    {LanguageTier::docs, "docs"},
};

constexpr std::pair<SymbolPolicy, std::string_view> kPolicyNames[] = {
    {SymbolPolicy::declarations, "declarations"},
    {SymbolPolicy::data_keys, "data_keys"},
    {SymbolPolicy::none, "none"},
};

// A glob without the placeholder is copied once, whatever the extensions; one with it yields a
// glob per extension. "*.spec{ext}" with {".ts", ".mts"} gives "*.spec.ts" and "*.spec.mts", and
// with no extensions gives nothing.
std::vector<std::string> expand_test_globs(const LanguageSpecFields& spec, const std::vector<std::string>& extensions) {
  std::vector<std::string> globs;
  for (const auto& glob : spec.test_files) {
    if (glob.find(EXTENSION_PLACEHOLDER) == std::string::npos) {
      globs.push_back(glob);
      continue;
    }
    for (const auto& ext : extensions) {
      std::string expanded;
      std::size_t start = 0;
      // Searches on from behind the last placeholder in the source glob, so several placeholders
      // in one glob are all replaced and inserted text is not scanned again.
      for (std::size_t at; (at = glob.find(EXTENSION_PLACEHOLDER, start)) != std::string::npos;) {
        expanded.append(glob, start, at - start).append(ext);
        start = at + EXTENSION_PLACEHOLDER.size();
      }
      expanded.append(glob, start);
      globs.push_back(std::move(expanded));
    }
  }
  return globs;
}

void check_spec(const LanguageSpecFields& spec) {
  for (const auto* list : {&spec.extensions, &spec.unindexed_extensions}) {
    for (const auto& ext : *list) {
      // lookup lower-cases a file's suffix before searching, so an extension registered with
      // capitals could never be found.
      if (!ext.starts_with('.') || lower(ext) != ext) {
        throw std::invalid_argument(spec.name + ": extension " + repr(ext) + " is not '.lower'");
      }
    }
  }
  if (spec.symbols != SymbolPolicy::none && !spec.grammar) {
    throw std::invalid_argument(spec.name + ": symbols=" + repr(to_string(spec.symbols)) + " needs a grammar");
  }
  // Both sides are booleans, and equality means exactly one of the pair is given: a grammar with
  // version 0 compares true with true, no grammar with version 5 compares false with false, and
  // both throw.
  if (spec.grammar.has_value() == (spec.extractor_version == 0)) {
    throw std::invalid_argument(spec.name + ": a grammar and an extractor version go together");
  }
  if ((!spec.test_dirs.empty() || !spec.test_files.empty()) && spec.tier != LanguageTier::code) {
    throw std::invalid_argument(spec.name + ": test conventions belong to a code language");
  }
}

// Gives each spec its own heap object with a stable address. The registry's tables store that
// address, and claim tells claimants apart by it.
std::vector<SpecRef> share(std::vector<LanguageSpec> specs) {
  std::vector<SpecRef> shared;
  shared.reserve(specs.size());
  for (auto& spec : specs) shared.push_back(std::make_shared<const LanguageSpec>(std::move(spec)));
  return shared;
}

}  // namespace

// The returned view points at a string literal, so it never dangles. The throw is reached only by
// a value without a row, such as one cast from a stray integer.
std::string_view to_string(LanguageTier tier) {
  for (const auto& [value, text] : kTierNames) {
    if (value == tier) return text;
  }
  throw std::invalid_argument("unknown language tier");
}

std::optional<LanguageTier> parse_language_tier(std::string_view text) {
  for (const auto& [value, name] : kTierNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

std::string_view to_string(SymbolPolicy policy) {
  for (const auto& [value, text] : kPolicyNames) {
    if (value == policy) return text;
  }
  throw std::invalid_argument("unknown symbol policy");
}

std::optional<SymbolPolicy> parse_symbol_policy(std::string_view text) {
  for (const auto& [value, name] : kPolicyNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// The fields are moved into the base first, so the check and the expansion both read the finished
// record. The expanded globs are derived data, which is why equality compares the fields alone.
LanguageSpec::LanguageSpec(LanguageSpecFields fields) : LanguageSpecFields(std::move(fields)) {
  check_spec(*this);
  test_file_globs_ = expand_test_globs(*this, all_extensions());
}

// unindexed_extensions are left out on purpose: a language that has only those, such as kotlin, is
// registered and can be classified, but is not read by the index.
bool LanguageSpec::indexed() const {
  return !extensions.empty() || !file_names.empty() || !name_prefixes.empty();
}

std::vector<std::string> LanguageSpec::all_extensions() const {
  std::vector<std::string> all = extensions;
  all.insert(all.end(), unindexed_extensions.begin(), unindexed_extensions.end());
  return all;
}

LanguageRegistry::LanguageRegistry(std::vector<LanguageSpec> specs) : LanguageRegistry(share(std::move(specs))) {}

// The tables point at specs kept alive by specs_; copying a registry shares the same specs, so the
// copied pointers stay valid too. A conflict throws out of the constructor, so no half-filled
// registry exists.
LanguageRegistry::LanguageRegistry(std::vector<SpecRef> specs) : specs_(std::move(specs)) {
  for (const auto& ref : specs_) {
    const LanguageSpec* spec = ref.get();
    claim(by_name_, spec->name, spec, "name");
    for (const auto& file_name : spec->file_names) claim(by_file_name_, file_name, spec, "file name");
    for (const auto& ext : spec->extensions) claim(by_extension_, ext, spec, "extension");
    // Claiming the combined list also catches a clash between one language's indexed extension and
    // another's unindexed one, which by_extension_ alone would not see.
    for (const auto& ext : spec->all_extensions()) claim(by_any_extension_, ext, spec, "extension");
    // Prefixes are not claimed, so overlapping ones are accepted and the spec registered first
    // wins in lookup.
    for (const auto& prefix : spec->name_prefixes) prefixes_.emplace_back(prefix, spec);
  }
  std::set<std::string, std::less<>> seen_globs;
  for (const auto& spec : specs_) {
    lockfile_names_.insert(spec->lockfiles.begin(), spec->lockfiles.end());
    for (const auto& dir : spec->test_dirs) test_dir_names_.insert(lower(dir));
    for (const auto& glob : spec->test_file_globs()) {
      // The set only filters repeats; the vector keeps the order of first appearance.
      if (seen_globs.insert(glob).second) test_file_globs_.push_back(glob);
    }
  }
}

void LanguageRegistry::claim(Table& table, const std::string& key, const LanguageSpec* spec, std::string_view what) {
  auto [it, inserted] = table.try_emplace(key, spec);
  // Compares addresses, not contents: a spec may repeat its own key, but a second spec with the
  // same key is refused even if it is equal.
  if (!inserted && it->second != spec) {
    throw std::invalid_argument(std::string(what) + " " + repr(key) + " is claimed by " + it->second->name + " and " +
                                spec->name);
  }
}

const LanguageSpec* LanguageRegistry::get(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

// The steps run from most to least specific. "nuget.config" is xml by exact name although
// ".config" belongs to config, and ".env.json" is env by prefix although ".json" belongs to json.
// Names and prefixes match case-sensitively; only the suffix is folded, so "Main.PY" finds ".py".
const LanguageSpec* LanguageRegistry::lookup(std::string_view path, const Table& by_extension) const {
  const std::string_view file_name = path_file_name(path);
  if (auto it = by_file_name_.find(file_name); it != by_file_name_.end()) return it->second;
  for (const auto& [prefix, spec] : prefixes_) {
    if (file_name.starts_with(prefix)) return spec;
  }
  const std::string_view suffix = file_name_suffix(file_name);
  if (suffix.empty()) return nullptr;
  auto it = by_extension.find(lower(suffix));
  return it == by_extension.end() ? nullptr : it->second;
}

const LanguageSpec* LanguageRegistry::detect(std::string_view path) const { return lookup(path, by_extension_); }

// Differs from detect only in the extension table: for "main.cpp" detect gives nullptr and this
// gives the cpp spec.
const LanguageSpec* LanguageRegistry::classify(std::string_view path) const { return lookup(path, by_any_extension_); }

std::vector<const LanguageSpec*> LanguageRegistry::indexed() const {
  std::vector<const LanguageSpec*> out;
  for (const auto& spec : specs_) {
    if (spec->indexed()) out.push_back(spec.get());
  }
  return out;
}

// Returns a view into `path`, so the caller's text must outlive it. For "src/./" the trailing
// slash is dropped, "." is skipped by moving `end` back to its start, and the next round yields
// "src". A ".." component is returned as it stands.
std::string_view path_file_name(std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return {};
    // The character before `end` is not a slash here, so the component holds at least one
    // character and each round shortens the range.
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(start, end - start);
    if (component != ".") return component;
    end = start;
  }
}

std::string_view file_name_suffix(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  // A leading dot marks a hidden name, not a suffix: ".gitignore" and "notes." give empty, while
  // "archive.tar.gz" gives ".gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
  return file_name.substr(dot);
}

namespace {

// The language table, in registration order: the order of every derived table.
std::vector<LanguageSpec> language_table() {
  const std::vector<std::string> test_dirs = {"tests", "test", "testing", "spec", "specs"};
  std::vector<std::string> js_test_dirs = test_dirs;
  js_test_dirs.insert(js_test_dirs.end(), {"__tests__", "__mocks__"});
  const std::vector<std::string> js_test_files = {"*.test{ext}", "*.spec{ext}"};
  const auto code = LanguageTier::code;
  const auto declarations = SymbolPolicy::declarations;
  const auto data_keys = SymbolPolicy::data_keys;

  std::vector<LanguageSpec> specs;
  // Building the spec here runs its checks, so a bad row throws while the table is being built.
  auto add = [&specs](LanguageSpecFields fields) { specs.emplace_back(std::move(fields)); };
  // The globs name ".py" literally instead of using the placeholder, so none is produced for
  // ".pyi" or ".pyw".
  add({.name = "python",
       .tier = code,
       .extensions = {".py", ".pyi", ".pyw"},
       .grammar = Grammar{"tree_sitter_python"},
       .extractor_version = 13,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"conftest.py", "test_*.py", "*_test.py"},
       .references = ReferenceReading::all});
  // Lockfile names count whatever language their own file has: "package-lock.json" is detected as
  // json, yet is_lockfile finds it through this row.
  add({.name = "javascript",
       .tier = code,
       .extensions = {".js", ".jsx", ".mjs", ".cjs"},
       .file_names = {"babel.config.js", "webpack.config.js", "vite.config.js", "rollup.config.js", ".eslintrc.js",
                      ".prettierrc.js"},
       .grammar = Grammar{"tree_sitter_javascript"},
       .extractor_version = 15,
       .symbols = declarations,
       .test_dirs = js_test_dirs,
       .test_files = js_test_files,
       .lockfiles = {"package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml"},
       .references = ReferenceReading::all});
  add({.name = "typescript",
       .tier = code,
       .extensions = {".ts", ".mts", ".cts"},
       .file_names = {"vite.config.ts"},
       .grammar = Grammar{"tree_sitter_typescript", "language_typescript"},
       .extractor_version = 16,
       .symbols = declarations,
       .test_dirs = js_test_dirs,
       .test_files = js_test_files,
       .references = ReferenceReading::all});
  // Kept apart from typescript because it needs another entry function of the same grammar module.
  add({.name = "tsx",
       .tier = code,
       .extensions = {".tsx"},
       .grammar = Grammar{"tree_sitter_typescript", "language_tsx"},
       .extractor_version = 16,
       .symbols = declarations,
       .test_dirs = js_test_dirs,
       .test_files = js_test_files,
       .references = ReferenceReading::all});
  add({.name = "java",
       .tier = code,
       .extensions = {".java"},
       .grammar = Grammar{"tree_sitter_java"},
       .extractor_version = 12,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*Test.java", "*Tests.java"},
       .references = ReferenceReading::part});
  add({.name = "go",
       .tier = code,
       .extensions = {".go"},
       .grammar = Grammar{"tree_sitter_go"},
       .extractor_version = 11,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*_test.go"},
       .references = ReferenceReading::part});
  add({.name = "csharp",
       .tier = code,
       .extensions = {".cs"},
       .grammar = Grammar{"tree_sitter_c_sharp"},
       .extractor_version = 13,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*Test.cs", "*Tests.cs"},
       .references = ReferenceReading::part});
  add({.name = "rust",
       .tier = code,
       .extensions = {".rs"},
       .grammar = Grammar{"tree_sitter_rust"},
       .extractor_version = 15,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*_test.rs"},
       .references = ReferenceReading::part});
  add({.name = "ruby",
       .tier = code,
       .extensions = {".rb", ".rake", ".gemspec"},
       .grammar = Grammar{"tree_sitter_ruby"},
       .extractor_version = 14,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*_spec.rb", "spec_*.rb", "test_*.rb", "*_test.rb"},
       .references = ReferenceReading::part});
  add({.name = "php",
       .tier = code,
       .extensions = {".php", ".phtml", ".php3", ".php4", ".php5", ".phps"},
       .grammar = Grammar{"tree_sitter_php", "language_php"},
       .extractor_version = 13,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .test_files = {"*Test.php", "*_test.php"},
       .references = ReferenceReading::part});
  add({.name = "sql",
       .tier = code,
       .extensions = {".sql", ".ddl", ".dml"},
       .grammar = Grammar{"tree_sitter_sql"},
       .extractor_version = 7,
       .symbols = declarations,
       .test_dirs = test_dirs,
       .references = ReferenceReading::part});
  // Names such as ".babelrc" and ".prettierrc" have no suffix under file_name_suffix, so they are
  // found only because they are listed exactly.
  add({.name = "json",
       .tier = LanguageTier::data,
       .extensions = {".json", ".jsonc"},
       .file_names = {"package.json", "appsettings.json", "appsettings.Development.json", "appsettings.Production.json",
                      "global.json", "tsconfig.json", "jsconfig.json", ".babelrc", ".eslintrc", ".eslintrc.json",
                      ".prettierrc", ".prettierrc.json"},
       .grammar = Grammar{"tree_sitter_json"},
       .extractor_version = 7,
       .symbols = data_keys});
  add({.name = "yaml",
       .tier = LanguageTier::data,
       .extensions = {".yml", ".yaml"},
       .file_names = {"docker-compose.yml", "docker-compose.yaml", "docker-compose.override.yml",
                      "docker-compose.override.yaml"},
       .grammar = Grammar{"tree_sitter_yaml"},
       .extractor_version = 6,
       .symbols = data_keys});
  add({.name = "toml",
       .tier = LanguageTier::data,
       .extensions = {".toml"},
       .file_names = {"Cargo.toml"},
       .grammar = Grammar{"tree_sitter_toml"},
       .extractor_version = 5,
       .symbols = data_keys});
  add({.name = "xml",
       .tier = LanguageTier::data,
       .extensions = {".xml", ".csproj", ".fsproj", ".vbproj", ".sln", ".props", ".targets"},
       .file_names = {"pom.xml", "nuget.config"},
       .grammar = Grammar{"tree_sitter_xml", "language_xml"},
       .extractor_version = 4,
       .symbols = data_keys});
  // The extension catches "prod.env"; the prefix catches ".env" itself, which has no suffix, and
  // variants such as ".env.local".
  add({.name = "env", .tier = LanguageTier::config, .extensions = {".env"}, .name_prefixes = {".env"}});
  add({.name = "config",
       .tier = LanguageTier::config,
       .extensions = {".config", ".cfg", ".ini", ".conf"},
       .file_names = {".npmrc", ".yarnrc", ".editorconfig"}});
  add({.name = "dockerfile", .tier = LanguageTier::config, .file_names = {"Dockerfile"}, .name_prefixes = {"Dockerfile"}});
  add({.name = "makefile", .tier = LanguageTier::config, .file_names = {"Makefile", "GNUmakefile", "makefile"}});
  add({.name = "gomod", .tier = LanguageTier::config, .file_names = {"go.mod"}});
  add({.name = "gosum", .tier = LanguageTier::config, .file_names = {"go.sum"}});
  // The exact ".kts" names keep these files out of kotlin, which classify would otherwise choose
  // by extension.
  add({.name = "gradle",
       .tier = LanguageTier::config,
       .file_names = {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"},
       .name_prefixes = {"build.gradle"}});
  add({.name = "shell", .tier = LanguageTier::config, .file_names = {"gradlew"}});
  add({.name = "gitignore", .tier = LanguageTier::config, .file_names = {".gitignore"}});
  add({.name = "gitattributes", .tier = LanguageTier::config, .file_names = {".gitattributes"}});
  // A docs language may have a grammar and symbols; only test conventions are tied to the code
  // tier.
  add({.name = "markdown",
       .tier = LanguageTier::docs,
       .extensions = {".md", ".markdown", ".mdown", ".mkd"},
       .grammar = Grammar{"tree_sitter_markdown"},
       .extractor_version = 6,
       .symbols = declarations});
  add({.name = "text", .tier = LanguageTier::docs, .unindexed_extensions = {".txt"}});
  add({.name = "rst", .tier = LanguageTier::docs, .unindexed_extensions = {".rst"}});
  add({.name = "asciidoc", .tier = LanguageTier::docs, .unindexed_extensions = {".adoc"}});
  // Without a grammar the extractor version and symbol policy must stay at their defaults, or
  // check_spec throws.
  add({.name = "kotlin",
       .tier = code,
       .unindexed_extensions = {".kt", ".kts"},
       .test_dirs = test_dirs,
       .test_files = {"*Test.kt", "*Tests.kt"}});
  add({.name = "scala",
       .tier = code,
       .unindexed_extensions = {".scala"},
       .test_dirs = test_dirs,
       .test_files = {"*Spec.scala", "*Test.scala", "*Suite.scala"}});
  add({.name = "swift",
       .tier = code,
       .unindexed_extensions = {".swift"},
       .test_dirs = test_dirs,
       .test_files = {"*Tests.swift", "*Test.swift"}});
  add({.name = "dart",
       .tier = code,
       .unindexed_extensions = {".dart"},
       .test_dirs = test_dirs,
       .test_files = {"*_test.dart"}});
  add({.name = "elixir",
       .tier = code,
       .unindexed_extensions = {".ex", ".exs"},
       .test_dirs = test_dirs,
       .test_files = {"*_test.exs"}});
  add({.name = "vue",
       .tier = code,
       .unindexed_extensions = {".vue"},
       .test_dirs = js_test_dirs,
       .test_files = js_test_files});
  // An extension has one owner, so listing ".h" under cpp as well would make the registry
  // constructor throw.
  add({.name = "c", .tier = code, .unindexed_extensions = {".c", ".h"}, .test_dirs = test_dirs});
  add({.name = "cpp",
       .tier = code,
       .unindexed_extensions = {".cpp", ".cc", ".cxx", ".hpp", ".hh"},
       .test_dirs = test_dirs});
  return specs;
}

}  // namespace

// Initialisation of a local static is thread-safe, so concurrent first calls build one registry.
// If building throws, the next call tries again.
const LanguageRegistry& LANGUAGES() {
  static const LanguageRegistry registry(language_table());
  return registry;
}

const LanguageSpec* language_spec(std::string_view name) { return LANGUAGES().get(name); }

std::optional<std::string_view> detect_language(std::string_view path) {
  const LanguageSpec* spec = LANGUAGES().detect(path);
  if (spec == nullptr) return std::nullopt;
  return std::string_view(spec->name);
}

// Being registered is not enough: "kotlin" has a spec but gives none, while "python" gives code.
std::optional<LanguageTier> tier_of(std::string_view language) {
  const LanguageSpec* spec = language_spec(language);
  if (spec == nullptr || !spec->indexed()) return std::nullopt;
  return spec->tier;
}

bool is_stored_language(std::string_view language) { return tier_of(language).has_value(); }

// "Cargo.lock" matches by suffix with no entry in the table; "pnpm-lock.yaml" matches only through
// the listed names.
bool is_lockfile(std::string_view path) {
  const std::string_view file_name = path_file_name(path);
  return file_name.ends_with(LOCKFILE_SUFFIX) || LANGUAGES().lockfile_names().contains(file_name);
}

}  // namespace vantel_zorvane::utils
