/*
 * Two things are checked here: the built-in table behind LANGUAGES(), and the rules that
 * LanguageSpec and LanguageRegistry enforce on records made in the tests. A LanguageSpecFields
 * record goes into a LanguageSpec, which checks it on its own; a registry then checks its specs
 * against each other before it answers lookups. detect finds only indexed languages, while
 * classify also finds those that are known but not indexed. The table tests pin names, order and
 * counts, so adding a language, an extension or a test pattern means changing the numbers here
 * too.
 */
#include "vantel_zorvane/utils/language_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace vantel_zorvane::utils {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Lookups give a null pointer when no language matches; this turns it into text, so that a
// mismatch prints readably and no test dereferences null.
std::string name_or_none(const LanguageSpec* spec) { return spec == nullptr ? "<none>" : spec->name; }

// Where detected is a language, classified is the same one; the two differ just for languages that
// are not indexed, such as kotlin for src/Foo.kt.
struct LookupCase {
  std::string path;
  std::string detected;    // what detect gives, or "<none>"
  std::string classified;  // what classify gives, or "<none>"
};

// Only the last component of the path counts, so Makefile/main.go is go. A file name beats an
// extension: nuget.config is xml though web.config is config, and build.gradle.kts is gradle, not
// kotlin. File names keep their case, so MAKEFILE finds nothing, while extensions ignore it, so
// X.PY is python.
TEST(LanguageRegistry, DetectsAndClassifiesPathsByFileNamePrefixThenExtension) {
  const std::vector<LookupCase> cases = {
      {"Makefile", "makefile", "makefile"},
      {"makefile", "makefile", "makefile"},
      {"MAKEFILE", "<none>", "<none>"},
      {"X.PY", "python", "python"},
      {"src/app/models.py", "python", "python"},
      {"types.pyi", "python", "python"},
      {"dockerfile", "<none>", "<none>"},
      {"Dockerfile", "dockerfile", "dockerfile"},
      {"Dockerfile.dev", "dockerfile", "dockerfile"},
      {".env", "env", "env"},
      {".env.local", "env", "env"},
      {".envrc", "env", "env"},
      {"prod.env", "env", "env"},
      {"nuget.config", "xml", "xml"},
      {"web.config", "config", "config"},
      {".editorconfig", "config", "config"},
      {"build.gradle.kts", "gradle", "gradle"},
      {"settings.gradle.kts", "gradle", "gradle"},
      {"build.gradle.bak", "gradle", "gradle"},
      {"src/Foo.kt", "<none>", "kotlin"},
      {"notes.txt", "<none>", "text"},
      {"guide.rst", "<none>", "rst"},
      {"book.adoc", "<none>", "asciidoc"},
      {"src/app/Dockerfile", "dockerfile", "dockerfile"},
      {"Makefile/main.go", "go", "go"},
      {"a/b/c.rs", "rust", "rust"},
      {"dir/", "<none>", "<none>"},
      {"src/./main.go/.", "go", "go"},
      {"x.", "<none>", "<none>"},
      {".bashrc", "<none>", "<none>"},
      {"x.d.ts", "typescript", "typescript"},
      {"App.tsx", "tsx", "tsx"},
      {"mod.mts", "typescript", "typescript"},
      {"mod.cts", "typescript", "typescript"},
      {"mod.mjs", "javascript", "javascript"},
      {"mod.cjs", "javascript", "javascript"},
      {"App.jsx", "javascript", "javascript"},
      {"webpack.config.js", "javascript", "javascript"},
      {"vite.config.ts", "typescript", "typescript"},
      {"package.json", "json", "json"},
      {".babelrc", "json", "json"},
      {".eslintrc", "json", "json"},
      {"docker-compose.override.yaml", "yaml", "yaml"},
      {"Cargo.toml", "toml", "toml"},
      {"pom.xml", "xml", "xml"},
      {"App.csproj", "xml", "xml"},
      {"go.mod", "gomod", "gomod"},
      {"go.sum", "gosum", "gosum"},
      {"gradlew", "shell", "shell"},
      {".gitignore", "gitignore", "gitignore"},
      {".gitattributes", "gitattributes", "gitattributes"},
      {"README.MD", "markdown", "markdown"},
      {"main.h", "<none>", "c"},
      {"main.hpp", "<none>", "cpp"},
      {"App.vue", "<none>", "vue"},
      {"", "<none>", "<none>"},
      {".", "<none>", "<none>"},
      {"/", "<none>", "<none>"},
      {"archive.tar.gz", "<none>", "<none>"},
      {"Ünïcode.PY", "python", "python"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_or_none(LANGUAGES().detect(c.path)), c.detected) << "detect " << c.path;
    EXPECT_EQ(name_or_none(LANGUAGES().classify(c.path)), c.classified) << "classify " << c.path;
    // detect_language must agree with detect, but gives the name, or no value in place of a null
    // pointer.
    const auto detected = detect_language(c.path);
    EXPECT_EQ(detected ? std::string(*detected) : "<none>", c.detected) << "detect_language " << c.path;
  }
}

// The order matters beyond this list: the indexed languages are expected to be its first 26
// entries, python to markdown, and the combined test globs follow it as well.
TEST(LanguageRegistry, TableHoldsThirtySevenLanguagesInRegistrationOrder) {
  std::vector<std::string> names;
  for (const auto& spec : LANGUAGES()) names.push_back(spec->name);
  EXPECT_THAT(names, ElementsAre("python", "javascript", "typescript", "tsx", "java", "go", "csharp", "rust", "ruby",
                                 "php", "sql", "json", "yaml", "toml", "xml", "env", "config", "dockerfile",
                                 "makefile", "gomod", "gosum", "gradle", "shell", "gitignore", "gitattributes",
                                 "markdown", "text", "rst", "asciidoc", "kotlin", "scala", "swift", "dart", "elixir",
                                 "vue", "c", "cpp"));

  std::vector<std::string> indexed;
  for (const auto* spec : LANGUAGES().indexed()) indexed.push_back(spec->name);
  EXPECT_EQ(indexed, std::vector<std::string>(names.begin(), names.begin() + 26));

  // The totals catch an entry lost from or added to a row. all_extensions joins the indexed and
  // unindexed extensions, so 66 against 48 means 18 extensions are known but not indexed.
  std::size_t file_names = 0, read_extensions = 0, all_extensions = 0, prefixes = 0;
  for (const auto& spec : LANGUAGES()) {
    file_names += spec->file_names.size();
    read_extensions += spec->extensions.size();
    all_extensions += spec->all_extensions().size();
    prefixes += spec->name_prefixes.size();
  }
  EXPECT_EQ(file_names, 42u);
  EXPECT_EQ(read_extensions, 48u);
  EXPECT_EQ(all_extensions, 66u);
  EXPECT_EQ(prefixes, 3u);
}

// Lockfile and directory names are expected in sorted order, while the globs stay in registration
// order.
TEST(LanguageRegistry, RegistryWideSetsAndGlobs) {
  EXPECT_THAT(LANGUAGES().lockfile_names(), ElementsAre("npm-shrinkwrap.json", "package-lock.json", "pnpm-lock.yaml"));
  EXPECT_THAT(LANGUAGES().test_dir_names(),
              ElementsAre("__mocks__", "__tests__", "spec", "specs", "test", "testing", "tests"));

  const auto& globs = LANGUAGES().test_file_globs();
  ASSERT_EQ(globs.size(), 42u);
  // These eleven are the three globs of python followed by the eight of javascript. The last two
  // belong to vue, since c and cpp come after it with none.
  EXPECT_THAT(std::vector<std::string>(globs.begin(), globs.begin() + 11),
              ElementsAre("conftest.py", "test_*.py", "*_test.py", "*.test.js", "*.test.jsx", "*.test.mjs",
                          "*.test.cjs", "*.spec.js", "*.spec.jsx", "*.spec.mjs", "*.spec.cjs"));
  EXPECT_THAT(std::vector<std::string>(globs.end() - 2, globs.end()), ElementsAre("*.test.vue", "*.spec.vue"));

  // The counts add up to 42, the size of the combined list. As a registry lists a repeated glob
  // once, no two languages in the table share one. Each name here must be registered, because the
  // loop uses the result of language_spec without a null check.
  const std::map<std::string, std::size_t> per_row = {
      {"python", 3}, {"javascript", 8}, {"typescript", 6}, {"tsx", 2},   {"java", 2},   {"go", 1},
      {"csharp", 2}, {"rust", 1},       {"ruby", 4},       {"php", 2},   {"sql", 0},    {"kotlin", 2},
      {"scala", 3},  {"swift", 2},      {"dart", 1},       {"elixir", 1}, {"vue", 2},   {"c", 0},
      {"cpp", 0},    {"json", 0},       {"markdown", 0}};
  for (const auto& [name, count] : per_row) {
    EXPECT_EQ(language_spec(name)->test_file_globs().size(), count) << name;
  }
  // Globs run pattern by pattern with the extensions inside: two patterns over .ts, .mts and .cts
  // give six.
  EXPECT_THAT(language_spec("typescript")->test_file_globs(),
              ElementsAre("*.test.ts", "*.test.mts", "*.test.cts", "*.spec.ts", "*.spec.mts", "*.spec.cts"));
}

// A language that is not indexed has no tier here and is not stored, just like an unknown name,
// though language_spec still finds it. Names are matched with their case, so Python and PYTHON
// find nothing.
TEST(LanguageRegistry, TierAndStorageFollowIndexing) {
  EXPECT_EQ(tier_of("python"), LanguageTier::code);
  EXPECT_EQ(tier_of("markdown"), LanguageTier::docs);
  EXPECT_EQ(tier_of("makefile"), LanguageTier::config);
  EXPECT_EQ(tier_of("json"), LanguageTier::data);
  EXPECT_EQ(tier_of("kotlin"), std::nullopt);
  EXPECT_EQ(tier_of("text"), std::nullopt);
  EXPECT_EQ(tier_of("Python"), std::nullopt);
  EXPECT_EQ(tier_of("nosuch"), std::nullopt);
  EXPECT_TRUE(is_stored_language("gitattributes"));
  EXPECT_FALSE(is_stored_language("kotlin"));
  // This one is fatal, since the next line dereferences the pointer.
  ASSERT_NE(language_spec("kotlin"), nullptr);
  EXPECT_FALSE(language_spec("kotlin")->indexed());
  EXPECT_EQ(language_spec("PYTHON"), nullptr);
  // tsx takes its grammar from the typescript package through a function of its own; python gives
  // the package alone and leaves the second field at its default.
  EXPECT_EQ(language_spec("tsx")->grammar, (Grammar{"tree_sitter_typescript", "language_tsx"}));
  EXPECT_EQ(language_spec("python")->grammar, Grammar{"tree_sitter_python"});
}

// Scope-aware walks read every reference; one pass per language reads part; the rest none.
TEST(LanguageRegistry, SaysHowMuchOfEachLanguagesReferencesIsRead) {
  std::map<std::string, std::vector<std::string>> by_reading;
  for (const auto& spec : LANGUAGES()) {
    const auto reading = spec->references;
    // operator[] makes the group on first use, and push_back keeps registration order within it,
    // which the ordered ElementsAre checks below depend on.
    by_reading[reading == ReferenceReading::all ? "all" : reading == ReferenceReading::part ? "part" : "none"]
        .push_back(spec->name);
  }
  EXPECT_THAT(by_reading["all"], ElementsAre("python", "javascript", "typescript", "tsx"));
  EXPECT_THAT(by_reading["part"], ElementsAre("java", "go", "csharp", "rust", "ruby", "php", "sql"));
  for (const char* name : {"json", "yaml", "markdown", "dockerfile", "kotlin", "cpp"}) {
    EXPECT_EQ(language_spec(name)->references, ReferenceReading::none) << name;
  }
}

// The match is on the end of the last component or on its full name, both with their case. So
// .lock by itself counts, x.LOCK and Package-Lock.json don't, and Gemfile.lock/x is judged as x.
TEST(LanguageRegistry, LockfilesByNameOrSuffix) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Cargo.lock", true},          {"poetry.lock", true},       {".lock", true},
      {"x.LOCK", false},             {"package-lock.json", true},  {"web/package-lock.json", true},
      {"Package-Lock.json", false},  {"pnpm-lock.yaml", true},    {"npm-shrinkwrap.json", true},
      {"yarn.lock", true},           {"package.json", false},     {"lock", false},
      {"", false},                   {"locks/Gemfile.lock", true}, {"Gemfile.lock/x", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_lockfile(path), expected) << path;
}

// Each tier must survive the trip to text and back. Parsing takes the exact text: neither a
// capital letter nor a trailing space is forgiven.
TEST(LanguageRegistry, EnumerationsKeepTheirWireTexts) {
  for (auto tier : {LanguageTier::code, LanguageTier::data, LanguageTier::config, LanguageTier::docs}) {
    EXPECT_EQ(parse_language_tier(to_string(tier)), tier);
  }
  EXPECT_EQ(to_string(LanguageTier::config), "config");
  EXPECT_EQ(to_string(SymbolPolicy::data_keys), "data_keys");
  EXPECT_EQ(parse_symbol_policy("declarations"), SymbolPolicy::declarations);
  EXPECT_EQ(parse_symbol_policy("Declarations"), std::nullopt);
  EXPECT_EQ(parse_language_tier("code "), std::nullopt);
}

// message is the complete text of the exception, so rewording a check means changing its row.
struct SpecErrorCase {
  std::string label;
  LanguageSpecFields fields;
  std::string message;
};

// The checks run in a fixed order and the first broken rule is reported. The md record has both an
// upper-case extension and test directories on a docs language, and the extension is what it is
// refused for. Case is judged beyond ASCII, as .Ä shows. An extension that contains a single quote
// is shown in double quotes.
TEST(LanguageSpecChecks, RefusesContradictoryRecordsWithTheFirstBrokenRule) {
  const std::vector<SpecErrorCase> cases = {
      {"upper-case extension", {.name = "python", .extensions = {".PY"}}, "python: extension '.PY' is not '.lower'"},
      {"no leading dot", {.name = "go", .extensions = {".go", "go"}}, "go: extension 'go' is not '.lower'"},
      {"unindexed extension checked too", {.name = "c", .unindexed_extensions = {".C"}},
       "c: extension '.C' is not '.lower'"},
      {"non-ASCII upper case", {.name = "x", .extensions = {".Ä"}}, "x: extension '.Ä' is not '.lower'"},
      {"quote in extension", {.name = "q", .extensions = {".IT'S"}}, "q: extension \".IT'S\" is not '.lower'"},
      {"data keys without grammar", {.name = "json", .tier = LanguageTier::data, .symbols = SymbolPolicy::data_keys},
       "json: symbols='data_keys' needs a grammar"},
      {"grammar without version",
       {.name = "go", .grammar = Grammar{"tree_sitter_go"}, .symbols = SymbolPolicy::declarations},
       "go: a grammar and an extractor version go together"},
      {"version without grammar", {.name = "go", .extractor_version = 3},
       "go: a grammar and an extractor version go together"},
      {"tests on a docs language", {.name = "text", .tier = LanguageTier::docs, .test_files = {"*.txt"}},
       "text: test conventions belong to a code language"},
      {"test dirs on a data language", {.name = "json", .tier = LanguageTier::data, .test_dirs = {"tests"}},
       "json: test conventions belong to a code language"},
      {"earlier rule wins",
       {.name = "md", .tier = LanguageTier::docs, .extensions = {".MD"}, .symbols = SymbolPolicy::declarations,
        .test_dirs = {"t"}},
       "md: extension '.MD' is not '.lower'"},
  };
  for (const auto& c : cases) {
    try {
      // The constructor does the checking, so making the object is the whole test; getting past it
      // is recorded as a failure and the loop goes on.
      LanguageSpec spec(c.fields);
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.label;
    }
  }
}

// A spec keeps its repeats: .o given twice yields a.o.o twice. {ext} is replaced wherever it
// occurs in a pattern, once for each extension, indexed or not, while plain has no placeholder and
// appears once.
TEST(LanguageSpecChecks, AcceptsRepeatsAndDerivesValues) {
  const LanguageSpec spec({.name = "odd",
                           .tier = LanguageTier::code,
                           .extensions = {".o", ".o"},
                           .unindexed_extensions = {".u"},
                           .test_files = {"a{ext}{ext}", "plain"}});
  EXPECT_TRUE(spec.indexed());
  EXPECT_THAT(spec.all_extensions(), ElementsAre(".o", ".o", ".u"));
  EXPECT_THAT(spec.test_file_globs(), ElementsAre("a.o.o", "a.o.o", "a.u.u", "plain"));
  EXPECT_EQ(spec, LanguageSpec(spec));
  // Unindexed extensions alone don't make a language indexed.
  EXPECT_FALSE(LanguageSpec({.name = "only", .unindexed_extensions = {".z"}}).indexed());
}

// Names, file names and extensions may each have one owner. An extension clashes even when one
// side has it as indexed and the other as unindexed, as with .h for c and cpp. The message names
// the owners in the order given.
TEST(RegistryConstruction, RefusesTwoSpecsClaimingOneKey) {
  // The records are turned into specs first, so each has passed its own checks before the registry
  // compares them.
  const auto make = [](std::vector<LanguageSpecFields> fields) {
    std::vector<LanguageSpec> specs;
    for (auto& f : fields) specs.emplace_back(std::move(f));
    return LanguageRegistry(std::move(specs));
  };
  const std::vector<std::pair<std::vector<LanguageSpecFields>, std::string>> cases = {
      {{{.name = "c", .unindexed_extensions = {".h"}}, {.name = "cpp", .unindexed_extensions = {".h"}}},
       "extension '.h' is claimed by c and cpp"},
      {{{.name = "c", .extensions = {".h"}}, {.name = "cpp", .unindexed_extensions = {".h"}}},
       "extension '.h' is claimed by c and cpp"},
      {{{.name = "a"}, {.name = "a"}}, "name 'a' is claimed by a and a"},
      {{{.name = "a", .file_names = {"Makefile"}}, {.name = "b", .file_names = {"Makefile"}}},
       "file name 'Makefile' is claimed by a and b"},
  };
  for (const auto& [fields, message] : cases) {
    try {
      // fields is const here, so make receives a copy and can move the records out of it.
      make(fields);
      ADD_FAILURE() << "accepted: " << message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// A clash is judged by the record, not by its name: the same shared spec listed twice is accepted,
// while two separate records called a are refused above.
TEST(RegistryConstruction, OneRecordMayRepeatItsOwnKeys) {
  auto spec = std::make_shared<const LanguageSpec>(LanguageSpecFields{
      .name = "c", .extensions = {".h", ".h"}, .unindexed_extensions = {".h"}, .test_dirs = {"Tests"}});
  const LanguageRegistry registry({spec, spec});
  // The repeated spec is still counted twice.
  EXPECT_EQ(registry.size(), 2u);
  // Comparing addresses shows that the registry shares the spec it was given and doesn't copy it.
  EXPECT_EQ(registry.detect("x.h"), spec.get());
  // Directory names are folded to lower case and listed once.
  EXPECT_THAT(registry.test_dir_names(), ElementsAre("tests"));
}

// The .kt extension is known only as unindexed, so classify finds it, again without regard to
// case, and detect gives null. Both records carry t_*.py; it is listed once, at its first place,
// and *Test{ext} then expands to one glob for each of .kt and .kts.
TEST(RegistryConstruction, UnindexedOnlyLanguageClassifiesButIsNeverDetected) {
  const LanguageRegistry registry(std::vector<LanguageSpec>{
      LanguageSpec({.name = "py", .tier = LanguageTier::code, .extensions = {".py"}, .test_files = {"t_*.py"}}),
      LanguageSpec({.name = "kt",
                    .tier = LanguageTier::code,
                    .unindexed_extensions = {".kt", ".kts"},
                    .test_dirs = {"Spec"},
                    .test_files = {"*Test{ext}", "t_*.py"}}),
  });
  EXPECT_EQ(registry.detect("A.kt"), nullptr);
  EXPECT_EQ(name_or_none(registry.classify("A.KT")), "kt");
  // The size check is fatal so that element 0 is read only when it exists.
  ASSERT_EQ(registry.indexed().size(), 1u);
  EXPECT_EQ(registry.indexed()[0]->name, "py");
  EXPECT_THAT(registry.test_dir_names(), ElementsAre("spec"));
  EXPECT_THAT(registry.test_file_globs(), ElementsAre("t_*.py", "*Test.kt", "*Test.kts"));
}

// Empty components and single dots are skipped, so a//b// gives b and a/./. gives a, but .. is
// kept as a name. A backslash is an ordinary character and doesn't split the path.
TEST(PathFileName, TakesTheLastRealComponent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/c.py", "c.py"}, {"c.py", "c.py"}, {"a//b//", "b"}, {"a/./.", "a"}, {"./", ""},
      {"", ""},             {"/", ""},        {"a/..", ".."}, {"a\\b\\c.rs", "a\\b\\c.rs"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(path_file_name(path), name) << path;
  // The suffix starts at the last dot, so x.d.ts gives .ts. A leading dot belongs to the name and
  // a trailing dot starts nothing, which is why .env has to be recognised by its name and not by
  // an extension.
  EXPECT_EQ(file_name_suffix("x.d.ts"), ".ts");
  EXPECT_EQ(file_name_suffix(".env"), "");
  EXPECT_EQ(file_name_suffix("x."), "");
  EXPECT_EQ(file_name_suffix("Makefile"), "");
}

}  // namespace
}  // namespace vantel_zorvane::utils
