/*
 * Checks how keys in JSON, YAML, TOML and XML become names, and how JSON, YAML and TOML files
 * become symbols. The first half parses small sources, picks one node and asks for its kind or
 * name. The second half walks whole files and compares complete rows, so names, line ranges,
 * signatures and order are all fixed. Both halves share one rule: a key without a usable name is
 * no symbol.
 */
#include "vantel_zorvane/parsing/data_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parsed_source.h"
#include "table_walk.h"
#include "vantel_zorvane/parsing/languages.h"

namespace vantel_zorvane::parsing {
namespace {

using test_support::ParsedSource;
using test_support::SymbolRow;
using test_support::walk_table_file;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Containers such as "object" and "block_mapping" answer nothing; the entries inside them carry
// the names. An unknown or empty type is also no key.
TEST(DataKeyKind, NamesTheKeyEntriesOfEveryDataGrammar) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"pair", "key"},           {"block_mapping_pair", "key"}, {"flow_pair", "key"},
      {"table", "table"},        {"table_array_element", "table"}, {"element", "element"},
      {"object", std::nullopt},  {"block_mapping", std::nullopt}, {"STag", std::nullopt},
      {"document", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [type, kind] : cases) {
    // The answer is copied into an optional string so that both sides of the comparison have the
    // same type.
    const auto answered = data_key_kind(type);
    EXPECT_EQ(answered ? std::optional<std::string>(*answered) : std::nullopt, kind) << type;
  }
}

struct NameCase {
  std::string label;
  std::string language;
  std::string source;
  std::string node_type;  // the key entry asked about: the nth node of this type
  // Counts from zero in document order with the outer node first: in {"a": {"b": 1}} pair 0 is "a"
  // and pair 1 is "b".
  std::size_t nth;
  // No value means that the entry names nothing, which is different from an empty name.
  std::optional<std::string> name;
};

void expect_names(const std::vector<NameCase>& cases) {
  for (const auto& c : cases) {
    // Prints the label and the source with a failure, since all cases fail on the same line below.
    SCOPED_TRACE(c.label + ":\n" + c.source);
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    const TSNode node = parsed.find(lineage, c.node_type, c.nth);
    // The node holds byte offsets, so the text passed along must be the one that was parsed.
    EXPECT_EQ(data_key_name(node, c.language, parsed.source), c.name);
  }
}

TEST(DataKeyName, JsonKeysAreTheirStringsUnescaped) {
  expect_names({
      {"plain", "json", R"({"name": 1})", "pair", 0, "name"},
      {"a dot and a slash", "json", R"({"./utils": 1})", "pair", 0, "./utils"},
      {"escaped quote and backslash", "json", R"({"a\"b\\c": 1})", "pair", 0, "a\"b\\c"},
      {"a BMP escape", "json", R"({"caf\u00e9": 1})", "pair", 0, "caf\xc3\xa9"},
      {"a surrogate pair", "json", R"({"\ud83d\ude00": 1})", "pair", 0, "\xf0\x9f\x98\x80"},
      {"a lone surrogate is replaced", "json", R"({"a\ud800": 1})", "pair", 0, "a\xef\xbf\xbd"},
      {"an empty key names nothing", "json", R"({"": 1})", "pair", 0, std::nullopt},
      {"a key holding NUL names nothing", "json", R"({"a\u0000b": 1})", "pair", 0, std::nullopt},
      {"a nested key", "json", R"({"a": {"b": 1}})", "pair", 1, "b"},
  });
}

// Double quotes decode backslash escapes, while single quotes know just the doubled quote, so
// 'it''s' gives it's. Anchors and tags stand before the scalar and are left out of the name.
// Mappings, sequences and aliases used as keys have no scalar text of their own here and name
// nothing. The alias case asks for entry 1 because entry 0 is the line that defines the anchor.
TEST(DataKeyName, YamlKeysAreScalarsWithoutQuotesAnchorsOrTags) {
  expect_names({
      {"plain", "yaml", "runs-on: ubuntu\n", "block_mapping_pair", 0, "runs-on"},
      {"a number", "yaml", "8080: web\n", "block_mapping_pair", 0, "8080"},
      {"double quoted", "yaml", "\"lint job\": x\n", "block_mapping_pair", 0, "lint job"},
      {"double quoted escapes", "yaml", "\"tab\\there\\u00e9\": x\n", "block_mapping_pair", 0,
       "tab\there\xc3\xa9"},
      {"single quoted with a doubled quote", "yaml", "'it''s': x\n", "block_mapping_pair", 0, "it's"},
      {"an anchored key", "yaml", "&anchor key: x\n", "block_mapping_pair", 0, "key"},
      {"a tagged key", "yaml", "!!str 12: x\n", "block_mapping_pair", 0, "12"},
      {"an explicit scalar key", "yaml", "? name\n: x\n", "block_mapping_pair", 0, "name"},
      {"a key holding NUL names nothing", "yaml", "\"a\\0b\": x\n", "block_mapping_pair", 0, std::nullopt},
      {"a flow pair", "yaml", "env: {A: 1, 'B': 2}\n", "flow_pair", 1, "B"},
      {"a mapping as key names nothing", "yaml", "? {a: 1}\n: x\n", "block_mapping_pair", 0, std::nullopt},
      {"a sequence as key names nothing", "yaml", "? [a, b]\n: x\n", "block_mapping_pair", 0, std::nullopt},
      {"an alias as key names nothing", "yaml", "a: &k b\n*k : c\n", "block_mapping_pair", 1, std::nullopt},
      {"an empty quoted key names nothing", "yaml", "\"\": x\n", "block_mapping_pair", 0, std::nullopt},
  });
}

// Spaces around the dots and quotes around a part disappear, so site . "google.com" gives
// site.google.com. The joined name no longer shows that "google.com" was one part. Literal quotes
// keep their backslash as it is, whereas basic quotes decode \t to a tab. In the inline table case
// pair 0 is "a", so pair 1 is the "b" inside it.
TEST(DataKeyName, TomlKeysJoinTheirPartsWithDots) {
  expect_names({
      {"bare", "toml", "name = 1\n", "pair", 0, "name"},
      {"basic quoted with an escape", "toml", "\"a\\tb\" = 1\n", "pair", 0, "a\tb"},
      {"a key holding NUL names nothing", "toml", "\"a\\u0000b\" = 1\n", "pair", 0, std::nullopt},
      {"literal quoted", "toml", "'C:\\path' = 1\n", "pair", 0, "C:\\path"},
      {"dotted", "toml", "urls.Homepage = 1\n", "pair", 0, "urls.Homepage"},
      {"dotted with spaces and quotes", "toml", "site . \"google.com\" = 1\n", "pair", 0, "site.google.com"},
      {"a table header", "toml", "[tool.poetry]\nname = 1\n", "table", 0, "tool.poetry"},
      {"a long dotted header", "toml", "[a.b.c.d]\n", "table", 0, "a.b.c.d"},
      {"an array of tables", "toml", "[[tool.mypy.overrides]]\n", "table_array_element", 0, "tool.mypy.overrides"},
      {"a key of an inline table", "toml", "a = { b = 1 }\n", "pair", 1, "b"},
      {"an empty quoted key names nothing", "toml", "\"\" = 1\n", "pair", 0, std::nullopt},
  });
}

// Index 1 skips the enclosing project element. A self-closing element is named like one with
// content, and a namespace prefix stays part of the name.
TEST(DataKeyName, XmlElementsAreTheirTagNames) {
  expect_names({
      {"an element", "xml", "<project><name>x</name></project>", "element", 1, "name"},
      {"an empty element", "xml", "<project><dependency id=\"1\"/></project>", "element", 1, "dependency"},
      {"a prefixed name", "xml", "<m:root xmlns:m=\"urn:x\"/>", "element", 0, "m:root"},
  });
}

// One JSON pair is asked about under three languages. The node type alone is not enough: TOML has
// a node type called "pair" as well, but its keys are built differently, so the language passed in
// decides how the key is read.
TEST(DataKeyName, KeysOfAnotherLanguageOrNodeNameNothing) {
  ParsedSource parsed("json", R"({"a": 1})");
  Lineage lineage;
  const TSNode pair = parsed.find(lineage, "pair");
  EXPECT_EQ(data_key_name(pair, "json", parsed.source), "a");
  EXPECT_EQ(data_key_name(pair, "toml", parsed.source), std::nullopt);
  EXPECT_EQ(data_key_name(pair, "python", parsed.source), std::nullopt);
  EXPECT_EQ(data_key_name(parsed.find(lineage, "object"), "json", parsed.source), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Data files through the one-pass walk: keys with no key around them and keys one level
// below them; nothing deeper; every key's signature is its first line.

struct FileCase {
  std::string language;
  std::string path;
  std::string source;
  // Expected symbols in walk order: qualified name, kind, first and last line, a flag, and the
  // signature.
  std::vector<SymbolRow> rows;
};

// Compares a file's symbols with the table, order included. The path matters as much as the
// source, because the front of each qualified name comes from it: web/package.json gives
// "web.package".
void expect_file(const FileCase& c) {
  // Stops at once if this language and path yield no symbols at all, since the row comparison
  // would then say little about the cause.
  ASSERT_TRUE(extracts_symbols(c.language, c.path)) << c.path;
  const auto walked = walk_table_file(c.language, c.path, c.source);
  EXPECT_THAT(walked.rows(), ElementsAreArray(c.rows));
  EXPECT_THAT(walked.errors, IsEmpty());
  // Depth starts at zero, so it must stay strictly below the limit.
  for (const int depth : walked.depths) EXPECT_LT(depth, MAX_DATA_KEY_DEPTH);
}

TEST(DataKeysWalk, PackageJsonBracketsKeysThatReadAsPaths) {
  expect_file({"json", "web/package.json", R"({
  "name": "@shop/web",
  "version": "1.4.0",
  "exports": {
    ".": {
      "import": "./dist/index.js",
      "types": "./dist/index.d.ts"
    },
    "./utils": "./dist/utils.js"
  },
  "scripts": {
    "build": "tsc -p ."
  },
  "files": ["dist", {"nested": {"deeper": true}}]
}
)",
               {
                   {"web.package.name", "key", 2, 2, false, "\"name\": \"@shop/web\","},
                   {"web.package.version", "key", 3, 3, false, "\"version\": \"1.4.0\","},
                   {"web.package.exports", "key", 4, 10, false, "\"exports\": {"},
                   // The keys under "." are two levels down: not symbols.
                   {"web.package.exports[\".\"]", "key", 5, 8, false, "\".\": {"},
                   {"web.package.exports[\"./utils\"]", "key", 9, 9, false,
                    "\"./utils\": \"./dist/utils.js\""},
                   {"web.package.scripts", "key", 11, 13, false, "\"scripts\": {"},
                   {"web.package.scripts.build", "key", 12, 12, false, "\"build\": \"tsc -p .\""},
                   {"web.package.files", "key", 14, 14, false,
                    "\"files\": [\"dist\", {\"nested\": {\"deeper\": true}}]"},
                   // An array adds no level: its object's keys count under the key holding it.
                   {"web.package.files.nested", "key", 14, 14, false,
                    "\"files\": [\"dist\", {\"nested\": {\"deeper\": true}}]"},
               }});
}

TEST(DataKeysWalk, TsconfigKeysPassOverComments) {
  expect_file({"json", "tsconfig.app.json", R"({
  // Shared settings.
  "extends": "./tsconfig.base.json",
  "compilerOptions": {
    "target": "ES2022",
    "paths": { "@/*": ["src/*"] },
    /* Emit nothing: the bundler does. */
    "noEmit": true
  },
  "include": ["src"]
}
)",
               {
                   {"tsconfig.app.extends", "key", 3, 3, false, "\"extends\": \"./tsconfig.base.json\","},
                   {"tsconfig.app.compilerOptions", "key", 4, 9, false, "\"compilerOptions\": {"},
                   {"tsconfig.app.compilerOptions.target", "key", 5, 5, false, "\"target\": \"ES2022\","},
                   {"tsconfig.app.compilerOptions.paths", "key", 6, 6, false,
                    "\"paths\": { \"@/*\": [\"src/*\"] },"},
                   {"tsconfig.app.compilerOptions.noEmit", "key", 8, 8, false, "\"noEmit\": true"},
                   {"tsconfig.app.include", "key", 10, 10, false, "\"include\": [\"src\"]"},
               }});
}

TEST(DataKeysWalk, PyprojectTablesAreKeysNamedByTheirDottedHeaders) {
  expect_file({"toml", "pyproject.toml", R"([build-system]
requires = ["hatchling"]

[project]
name = "shop"
dependencies = [
  "httpx>=0.27",
]
urls.Homepage = "https://example.com"


[project.optional-dependencies]
dev = ["pytest"]

[tool.ruff.lint]
"per-file-ignores" = { "tests/*" = ["S101"] }

[[tool.mypy.overrides]]
module = "vendor.*"
)",
               {
                   {"pyproject.build-system", "table", 1, 2, false, "[build-system]"},
                   {"pyproject.build-system.requires", "key", 2, 2, false, "requires = [\"hatchling\"]"},
                   // A table ends on its last line of text, not at the next header.
                   {"pyproject.project", "table", 4, 9, false, "[project]"},
                   {"pyproject.project.name", "key", 5, 5, false, "name = \"shop\""},
                   {"pyproject.project.dependencies", "key", 6, 8, false, "dependencies = ["},
                   // TOML keys always join with ".", dotted or not.
                   {"pyproject.project.urls.Homepage", "key", 9, 9, false, "urls.Homepage = \"https://example.com\""},
                   {"pyproject.project.optional-dependencies", "table", 12, 13, false,
                    "[project.optional-dependencies]"},
                   {"pyproject.project.optional-dependencies.dev", "key", 13, 13, false, "dev = [\"pytest\"]"},
                   {"pyproject.tool.ruff.lint", "table", 15, 16, false, "[tool.ruff.lint]"},
                   // The inline table's key is two levels down.
                   {"pyproject.tool.ruff.lint.per-file-ignores", "key", 16, 16, false,
                    "\"per-file-ignores\" = { \"tests/*\" = [\"S101\"] }"},
                   {"pyproject.tool.mypy.overrides", "table", 18, 19, false, "[[tool.mypy.overrides]]"},
                   {"pyproject.tool.mypy.overrides.module", "key", 19, 19, false, "module = \"vendor.*\""},
               }});
}

TEST(DataKeysWalk, GithubWorkflowKeepsTwoLevels) {
  expect_file({"yaml", ".github/workflows/ci.yml", R"(name: CI
on:
  push:
    branches: [main]
  pull_request:
jobs:
  test:
    runs-on: ubuntu-latest
    steps:
      - uses: actions/checkout@v4
      - name: Run tests
        run: make test
  "lint job":
    runs-on: ubuntu-latest
)",
               {
                   {"github.workflows.ci.name", "key", 1, 1, false, "name: CI"},
                   {"github.workflows.ci.on", "key", 2, 5, false, "on:"},
                   {"github.workflows.ci.on.push", "key", 3, 4, false, "push:"},
                   {"github.workflows.ci.on.pull_request", "key", 5, 5, false, "pull_request:"},
                   {"github.workflows.ci.jobs", "key", 6, 14, false, "jobs:"},
                   {"github.workflows.ci.jobs.test", "key", 7, 12, false, "test:"},
                   {"github.workflows.ci.jobs.lint job", "key", 13, 14, false, "\"lint job\":"},
               }});
}

// Keys such as "build" and "ports" lie under a service and are too deep to be listed, yet their
// lines count towards it: "web" runs from 2 to 5. "data" has an empty mapping as its value and is
// still a symbol. The anchor after "x-logging:" stays in the signature, which is the source line,
// but not in the name.
TEST(DataKeysWalk, DockerComposeKeysKeepTwoLevels) {
  expect_file({"yaml", "deploy/docker-compose.prod.yml", R"(services:
  web:
    build: .
    ports:
      - "8080:80"
  db:
    image: postgres:16
volumes:
  data: {}
x-logging: &logging
  driver: json-file
)",
               {
                   {"deploy.docker-compose.prod.services", "key", 1, 7, false, "services:"},
                   {"deploy.docker-compose.prod.services.web", "key", 2, 5, false, "web:"},
                   {"deploy.docker-compose.prod.services.db", "key", 6, 7, false, "db:"},
                   {"deploy.docker-compose.prod.volumes", "key", 8, 9, false, "volumes:"},
                   {"deploy.docker-compose.prod.volumes.data", "key", 9, 9, false, "data: {}"},
                   {"deploy.docker-compose.prod.x-logging", "key", 10, 11, false, "x-logging: &logging"},
                   {"deploy.docker-compose.prod.x-logging.driver", "key", 11, 11, false, "driver: json-file"},
               }});
}

// A key that names nothing adds no level: the keys under it count at its own.
TEST(DataKeysWalk, AKeyWithoutANameAddsNoLevel) {
  // With the empty key passed over, "a" is on the first level and "b" on the second. If it counted
  // as a level, "b" would be on the third and missing from the result.
  const auto walked = walk_table_file("json", "package.json", R"({"": {"a": {"b": 1}}})");
  std::vector<std::string> fqns;
  for (const auto& symbol : walked.symbols) fqns.push_back(symbol.fqn);
  EXPECT_THAT(fqns, ElementsAreArray({"package.a", "package.a.b"}));
  EXPECT_THAT(walked.errors, IsEmpty());
}

}  // namespace
}  // namespace vantel_zorvane::parsing
