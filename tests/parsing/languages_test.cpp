/*
 * Tests the tables derived from the language registry, the path rules that decide which files give
 * symbols, and the loading of Tree-sitter grammars. The table tests compare exact contents and
 * order, so adding or moving a language calls for a matching edit here. The grammar tests go
 * through get_language for the real grammars, and build their own GrammarCache where a load has to
 * fail, be counted or race with others. One test also parses a sample of each grammar, to show
 * that it works and not just that it loads.
 */
#include "vantel_zorvane/parsing/languages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "vantel_zorvane/utils/best_effort.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::ElementsAre;

// Owns a parser and the tree it produced. Both are C objects of Tree-sitter, so they need its
// delete functions as deleters. Members are destroyed in reverse order, which frees the tree
// before the parser.
struct ParsedTree {
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser{ts_parser_new(), ts_parser_delete};
  std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree{nullptr, ts_tree_delete};
};

ParsedTree parse(const TSLanguage* language, std::string_view source) {
  ParsedTree parsed;
  EXPECT_TRUE(ts_parser_set_language(parsed.parser.get(), language));
  // The language must be set by now, because a parser without one returns no tree. The null
  // argument says there is no earlier tree to reuse, so the whole source is parsed.
  parsed.tree.reset(
      ts_parser_parse_string(parsed.parser.get(), nullptr, source.data(), static_cast<uint32_t>(source.size())));
  return parsed;
}

// Lockfiles are refused whatever the language: x/yarn.lock fails even for the unknown "nosuch",
// which otherwise lets any path here through. For json, yaml, toml and xml a path has to fit a
// pattern, and case counts, so Package.json fails. Leading folders are ignored, as in
// sub/.github/workflows/ci.yaml, but an extra folder inside the pattern, as in
// workflows/nested/ci.yml, breaks the match. "." and empty components are dropped before matching.
TEST(ExtractsSymbols, LockfilesNeverAndDataFilesOnlyByPattern) {
  struct Case {
    std::string language, path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"json", "package-lock.json", false},
      {"python", "poetry.lock", false},
      {"json", "frontend/package.json", true},
      {"json", "package.json", true},
      {"json", "Package.json", false},
      {"json", "appsettings.json", false},
      {"json", "tsconfig.json", true},
      {"json", "tsconfig.base.json", true},
      {"json", "jsconfig.json", false},
      {"toml", "pyproject.toml", true},
      {"toml", "Cargo.toml", false},
      {"xml", "pom.xml", false},
      {"yaml", ".github/workflows/ci.yml", true},
      {"yaml", "sub/.github/workflows/ci.yaml", true},
      {"yaml", "/abs/repo/.github/workflows/ci.yml", true},
      {"yaml", ".github/workflows/nested/ci.yml", false},
      {"yaml", "workflows/ci.yml", false},
      {"yaml", "docker-compose.override.yml", true},
      {"yaml", "docker-compose.yml", true},
      {"yaml", "compose.prod.yaml", true},
      {"yaml", "compose.yml", true},
      {"yaml", "config.yml", false},
      {"yaml", "pnpm-lock.yaml", false},
      {"yaml", "./.github/./workflows//ci.yml", true},
      {"markdown", "README.md", true},
      {"python", "src/app.py", true},
      {"nosuch", "anything.bin", true},
      {"nosuch", "x/yarn.lock", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extracts_symbols(c.language, c.path), c.expected) << c.language << " " << c.path;
  }
}

TEST(ExtractsSymbols, ComponentGlobsMatchWithinOneComponentOnly) {
  struct Case {
    std::string pattern, path;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a*b", "ab", true},        {"a*b", "axxb", true},      {"a*b", "axxbc", false}, {"*", ".hidden", true},
      {"a?c", "abc", true},       {"a?c", "aéc", true},       {"a?c", "ac", false},    {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},    {"[!ab]x", "cx", true},     {"[a-c]", "b", true},    {"[", "[", true},
      {"*/x", "a/b/x", true},     {"a/*", "a/b/c", false},    {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"x/y/z", "y/z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_matches_from_right(c.pattern, c.path), c.expected) << c.pattern << " ~ " << c.path;
  }
}

TEST(SymbolPolicy, DataKeysForTheFourDataLanguages) {
  for (auto name : {"json", "yaml", "toml", "xml"}) EXPECT_TRUE(emits_data_keys(name)) << name;
  for (auto name : {"python", "markdown", "env", "nosuch", ""}) EXPECT_FALSE(emits_data_keys(name)) << name;
}

// Each table has to keep the order in which languages were registered, so ElementsAre and the
// vector comparison below check position as well as content.
TEST(DerivedTables, FollowTheRegistryInRegistrationOrder) {
  std::vector<std::string> with_extensions;
  for (const auto& [name, extensions] : LANGUAGE_EXTENSIONS()) with_extensions.push_back(name);
  EXPECT_THAT(with_extensions, ElementsAre("python", "javascript", "typescript", "tsx", "java", "go", "csharp", "rust",
                                           "ruby", "php", "sql", "json", "yaml", "toml", "xml", "env", "config",
                                           "markdown"));
  EXPECT_THAT(*LANGUAGE_EXTENSIONS().find("ruby"), ElementsAre(".rb", ".rake", ".gemspec"));

  // An exact count makes any added or removed file name show up here, even one that the spot
  // checks below don't look up.
  EXPECT_EQ(CONFIG_FILENAMES().size(), 42u);
  EXPECT_EQ(*CONFIG_FILENAMES().find("package.json"), "json");
  EXPECT_EQ(*CONFIG_FILENAMES().find("Dockerfile"), "dockerfile");
  EXPECT_EQ(*CONFIG_FILENAMES().find("vite.config.ts"), "typescript");
  EXPECT_EQ(CONFIG_FILENAMES().begin()->first, "babel.config.js");

  // poetry.lock and yarn.lock are not in this list although extracts_symbols refuses them, so the
  // list is not the whole lockfile rule.
  EXPECT_THAT(LOCKFILE_NAMES(), ElementsAre("npm-shrinkwrap.json", "package-lock.json", "pnpm-lock.yaml"));

  std::vector<std::pair<std::string, int>> versions(EXTRACTOR_VERSIONS().begin(), EXTRACTOR_VERSIONS().end());
  // env and config have extensions but no version here, and so they are missing from the supported
  // languages as well. These numbers have to change together with the extractor versions in the
  // registry.
  EXPECT_EQ(versions, (std::vector<std::pair<std::string, int>>{
                          {"python", 13}, {"javascript", 15}, {"typescript", 16}, {"tsx", 16}, {"java", 12},
                          {"go", 11},     {"csharp", 13},     {"rust", 15},       {"ruby", 14}, {"php", 13},
                          {"sql", 7},     {"json", 7},        {"yaml", 6},        {"toml", 5},  {"xml", 4},
                          {"markdown", 6}}));
  std::vector<std::string> supported;
  for (const auto& [name, version] : versions) supported.push_back(name);
  EXPECT_EQ(get_supported_languages(), supported);
}

// A known file name is enough without an extension, as with Makefile. Being supported is wider
// than having a grammar: Dockerfile.dev is detected as dockerfile, for which get_language returns
// null.
TEST(DerivedTables, SupportedPathsAreTheDetectedOnes) {
  EXPECT_TRUE(is_supported("Makefile"));
  EXPECT_TRUE(is_supported("src/main.go"));
  EXPECT_FALSE(is_supported("notes.txt"));
  EXPECT_FALSE(is_supported("src/Foo.kt"));
  EXPECT_EQ(detect_language("Dockerfile.dev"), "dockerfile");
}

struct GrammarSample {
  std::string language;
  std::string source;
};

// A small, valid sample of each language with a grammar; every grammar of the table is
// listed, so a row added without a linked grammar fails here.
const std::vector<GrammarSample>& grammar_samples() {
  // Static, so that the returned reference stays valid after the call. The order matters too,
  // because the names are compared with get_supported_languages() as a sequence.
  static const std::vector<GrammarSample> samples = {
      {"python", "import os\n\nclass User:\n    def name(self) -> str:\n        return 'x'\n"},
      {"javascript", "export function add(a, b) { return a + b; }\nconst el = <div>{add(1, 2)}</div>;\n"},
      {"typescript", "interface User { name: string }\nexport class Repo<T> { save(x: T): void {} }\n"},
      {"tsx", "export const App = (p: { n: number }) => <span>{p.n}</span>;\n"},
      {"java", "package a;\npublic class Main { public static void main(String[] args) {} }\n"},
      {"go", "package main\n\nfunc Add(a, b int) int { return a + b }\n"},
      {"csharp", "namespace App { public class User { public string Name { get; set; } } }\n"},
      {"rust", "#[derive(Debug)]\npub struct User { name: String }\nfn main() {}\n"},
      {"ruby", "class User\n  def name\n    'x'\n  end\nend\n"},
      {"php", "<?php\nclass User { public function name(): string { return 'x'; } }\n"},
      {"sql", "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT);\n"},
      {"json", "{\"name\": \"x\", \"scripts\": {\"build\": \"tsc\"}}\n"},
      {"yaml", "name: ci\non:\n  push:\n    branches: [main]\n"},
      {"toml", "[project]\nname = \"x\"\nversion = \"1.0\"\n"},
      {"xml", "<?xml version=\"1.0\"?>\n<project><name>x</name></project>\n"},
      {"markdown", "# Title\n\nSome text with a [link](other.md).\n\n## Section\n"},
  };
  return samples;
}

TEST(GetLanguage, EveryGrammarOfTheTableLoadsAndParsesItsSample) {
  std::vector<std::string> sampled;
  for (const auto& sample : grammar_samples()) {
    sampled.push_back(sample.language);
    const TSLanguage* language = get_language(sample.language);
    ASSERT_NE(language, nullptr) << sample.language;
    const ParsedTree parsed = parse(language, sample.source);
    ASSERT_NE(parsed.tree, nullptr) << sample.language;
    const TSNode root = ts_tree_root_node(parsed.tree.get());
    // Tree-sitter returns a tree even for broken input and marks the bad places as error nodes, so
    // a non-null tree alone would not prove that the grammar understood the sample.
    EXPECT_FALSE(ts_node_has_error(root)) << sample.language << ": " << ts_node_string(root);
  }
  // Catches a supported language that has no sample, which the loop above could not notice.
  EXPECT_EQ(sampled, get_supported_languages());
}

TEST(GetLanguage, CachesOneLanguagePerName) {
  const TSLanguage* first = get_language("python");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(get_language("python"), first);
  // The two are separate grammars, so a cache that mixed up their names would be caught here.
  EXPECT_NE(get_language("typescript"), get_language("tsx"));
}

// Having no grammar is a normal answer, not a failed load. Both give null, and is_unavailable is
// what tells them apart.
TEST(GetLanguage, NoGrammarOrUnknownNameIsAbsentAndNotRecorded) {
  for (auto name : {"kotlin", "dockerfile", "nosuch", ""}) {
    EXPECT_EQ(get_language(name), nullptr) << name;
    EXPECT_FALSE(process_grammars().is_unavailable(name)) << name;
  }
}

// Two ways to fail are covered: "ghost" names a grammar that is not linked, and "broken" names a
// linked one with a function it does not have. "py" shows that a good load still works in the same
// cache after them.
TEST(GetLanguage, AFailedLoadIsRememberedAndNeverRetried) {
  const utils::LanguageRegistry registry(std::vector<utils::LanguageSpec>{
      utils::LanguageSpec({.name = "ghost",
                           .extensions = {".ghost"},
                           .grammar = utils::Grammar{"tree_sitter_ghost"},
                           .extractor_version = 1,
                           .symbols = utils::SymbolPolicy::declarations}),
      utils::LanguageSpec({.name = "broken",
                           .extensions = {".broken"},
                           .grammar = utils::Grammar{"tree_sitter_python", "no_such_function"},
                           .extractor_version = 1}),
      utils::LanguageSpec({.name = "py",
                           .extensions = {".py"},
                           .grammar = utils::Grammar{"tree_sitter_python"},
                           .extractor_version = 1}),
  });
  std::atomic<int> resolves = 0;
  // Counts the real lookups, so that an answer from the cache can be told from a second try.
  GrammarCache cache(registry, [&resolves](const utils::Grammar& grammar) {
    ++resolves;
    return find_linked_grammar(grammar);
  });

  // Has to exist before the first lookup to pick up the labels. It is not handed to the cache, yet
  // it gathers what the cache reports.
  utils::DegradedSteps degraded;
  EXPECT_EQ(cache.get_language("ghost"), nullptr);
  EXPECT_TRUE(cache.is_unavailable("ghost"));
  EXPECT_EQ(cache.get_language("ghost"), nullptr);
  EXPECT_EQ(cache.get_language("broken"), nullptr);
  // Three calls so far but two lookups: the second request for "ghost" was answered from memory,
  // and for the same reason its label appears once below.
  EXPECT_EQ(resolves.load(), 2);
  EXPECT_THAT(degraded.labels(), ElementsAre("grammar.ghost", "grammar.broken"));

  // Another registry, cache and name still lead to the same pointer, since both reach the one
  // language object of the linked Python grammar.
  EXPECT_EQ(cache.get_language("py"), get_language("python"));
  EXPECT_EQ(cache.get_language("py"), get_language("python"));
  EXPECT_EQ(resolves.load(), 3);
  EXPECT_FALSE(cache.is_unavailable("py"));
}

TEST(GetLanguage, AnEntryThatThrowsIsAFailedLoad) {
  const utils::LanguageRegistry registry(std::vector<utils::LanguageSpec>{utils::LanguageSpec(
      {.name = "x", .extensions = {".x"}, .grammar = utils::Grammar{"m"}, .extractor_version = 1})});
  // The return type has to be written out: the body just throws, so the compiler would deduce
  // void. The cache must turn the exception into null and remember the failure.
  GrammarCache cache(registry, [](const utils::Grammar&) -> GrammarFunction {
    throw std::runtime_error("grammar library is corrupt");
  });
  EXPECT_EQ(cache.get_language("x"), nullptr);
  EXPECT_TRUE(cache.is_unavailable("x"));
}

// A new cache is needed so that the threads meet on the first load. Even indexes ask for rust and
// odd ones for go, which gives four threads per language.
TEST(GetLanguage, ConcurrentFirstCallsAllGetAWorkingLanguage) {
  GrammarCache cache(utils::LANGUAGES());
  std::vector<const TSLanguage*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is not resized, so no lock is needed.
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&cache, &seen, i] { seen[i] = cache.get_language(i % 2 ? "go" : "rust"); });
  }
  // Joining first makes the writes visible to the comparison below.
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], get_language(i % 2 ? "go" : "rust"));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
