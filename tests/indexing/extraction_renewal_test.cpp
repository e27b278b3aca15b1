// An index whose files an extractor of another version made: a later start parses again
// every file of that language, binds them as changed files, and leaves the index a rebuild
// makes; the files of other languages and what the index keeps beside the code stay; the
// pass after it parses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/indexing/extraction_renewal.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/storage/database/extractor_versions.h"

namespace vantel_zorvane::indexing::testing {
namespace {

// Each language here holds a link from one file to another: app/service.py calls into
// lib/models.py, src/main.ts imports src/util.ts, and README.md links to docs/usage.md. A renewal
// that parsed the files but did not bind them again would therefore differ from a rebuild.
const std::vector<std::pair<std::string, std::string>> VERSIONED_REPO_FILES = {
    {"lib/__init__.py", ""},
    {"lib/models.py", "class User:\n    def greet(self):\n        return 'hi'\n\n\ndef get_user():\n    return User()\n"},
    {"app/__init__.py", ""},
    {"app/service.py", "from lib.models import get_user\n\n\ndef serve():\n    u = get_user()\n    return u.greet()\n"},
    {"src/util.ts", "export function helper(x: number): number {\n  return x + 1;\n}\n"},
    {"src/main.ts", "import { helper } from './util';\n\nexport function start(): number {\n  return helper(1);\n}\n"},
    {"README.md", "# Project\n\nSee [usage](docs/usage.md).\n"},
    {"docs/usage.md", "# Usage\n\nRun it.\n"},
};
// Counts the .py entries above, the two empty __init__.py files included: two under lib and two
// under app. It has to change with the list.
constexpr long long VERSIONED_PYTHON_FILES = 4;

// One test below deletes these rows by a LIKE pattern that spells the prefix out, so a new prefix
// must be changed there too.
std::string version_key_of(const std::string& language) { return std::string(storage::EXTRACTOR_VERSION_KEY_PREFIX) + language; }

// The lookup is dereferenced unchecked, so the language must be one the registry holds.
int registry_version_of(const std::string& language) { return *parsing::EXTRACTOR_VERSIONS().find(language); }

// A dump line begins with its table's name, so a match at position 0 picks the table; the bar in
// the prefix keeps out a table whose name merely starts the same way.
bool kept_beside_code_line(const std::string& line) {
  return line.rfind("memories |", 0) == 0 || line.rfind("wiki_pages |", 0) == 0;
}

class ExtractorVersions : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    const auto first = commit_and_index(VERSIONED_REPO_FILES);
    ASSERT_EQ(first.files_failed, 0);
    auto& db = repository_->db();
    // These two rows exist only in this database. A rebuild from the tree cannot produce them, so
    // they show whether a renewal keeps them, and they must be left out when the code is compared
    // with a rebuild.
    db.execute("INSERT INTO memories (topic, content) VALUES ('decisions', 'keep the service thin')");
    db.execute("INSERT INTO wiki_pages (branch, page_id, title) VALUES ('main', 'overview', 'Overview')");
  }

  // What an older build of the python extractor left: a declaration it did not emit, a
  // signature it wrote otherwise, a file's import record it lacked.
  void store_older_python_extraction() {
    // Only rows derived from the code change; the files on disk and their stored content hashes
    // stay as they are. The recorded version is thus the one sign that these files need parsing
    // again.
    auto& db = repository_->db();
    db.execute("DELETE FROM symbols WHERE fqn = 'lib.models.get_user'");
    db.execute("UPDATE symbols SET signature = 'class User' WHERE fqn = 'lib.models.User'");
    db.execute("DELETE FROM import_bindings WHERE file_id = (SELECT id FROM files WHERE path = 'app/service.py')");
  }
  void store_python_version(const std::optional<std::string>& value) {
    auto& db = repository_->db();
    // Deleting first lets one helper cover every case: no value leaves the language without a row,
    // and a value is stored as given, even text that is no number.
    db.execute("DELETE FROM schema_info WHERE key = ?", {version_key_of("python")});
    if (value) db.execute("INSERT INTO schema_info (key, value) VALUES (?, ?)", {version_key_of("python"), *value});
  }

  std::vector<std::string> kept_lines() {
    auto lines = test_support::index_dump(repository_->db());
    std::erase_if(lines, [](const std::string& line) { return !kept_beside_code_line(line); });
    return lines;
  }
  std::vector<std::string> code_lines() {
    auto lines = test_support::index_dump(repository_->db());
    std::erase_if(lines, kept_beside_code_line);
    return lines;
  }
  std::string indexed_at(const std::string& path) {
    // The hash alone would look the same after a file with unchanged content was stored again, so
    // the time of indexing is joined to it.
    return scalar("SELECT indexed_at || ' ' || content_hash FROM files WHERE path = ?", {path});
  }
};

TEST_F(ExtractorVersions, AFirstIndexRecordsEveryLanguagesVersion) {
  const auto& published = parsing::EXTRACTOR_VERSIONS();
  const auto recorded = storage::registry_extractor_versions();
  EXPECT_EQ(std::vector(recorded.begin(), recorded.end()), std::vector(published.begin(), published.end()));
  // The size catches an entry beyond the registry's, which the lookups by language below would
  // miss.
  EXPECT_EQ(storage::stored_extractor_versions(repository_->db()).size(), published.size());
  for (const auto& [language, version] : parsing::EXTRACTOR_VERSIONS()) {
    EXPECT_EQ(scalar("SELECT value FROM schema_info WHERE key = ?", {version_key_of(language)}), std::to_string(version))
        << language;
  }
  // Nothing differs: nothing is marked and nothing is written.
  const auto marks = column("SELECT content_hash FROM files ORDER BY path");
  EXPECT_TRUE(renew_outdated_extraction(repository_->db()).empty());
  EXPECT_EQ(column("SELECT content_hash FROM files ORDER BY path"), marks);
}

TEST_F(ExtractorVersions, ALanguageOfAnotherVersionIsParsedAgainAndEqualsARebuild) {
  const auto kept = kept_lines();
  // One memory and one wiki page from SetUp; without this check the comparison at the end could
  // pass with both sides empty.
  ASSERT_EQ(kept.size(), 2u);
  const auto typescript_row = indexed_at("src/util.ts");
  store_older_python_extraction();
  // One below the registry's version: were that 5, the row would hold 4.
  store_python_version(std::to_string(registry_version_of("python") - 1));

  open();  // a later start
  const auto renewed = pass();
  EXPECT_EQ(renewed.index_type, "delta");
  EXPECT_EQ(renewed.languages_extracted_again, std::vector<std::string>{"python"});
  // The damage touched rows of lib/models.py and app/service.py only, yet all four Python files
  // are expected, since a version applies to the whole language.
  EXPECT_EQ(renewed.files_parsed, VERSIONED_PYTHON_FILES);
  EXPECT_EQ(renewed.files_updated, VERSIONED_PYTHON_FILES);
  EXPECT_EQ(indexed_at("src/util.ts"), typescript_row) << "a file of another language was stored again";
  // The pass must leave the current version stored, or the next start would extract the language
  // again.
  EXPECT_EQ(scalar("SELECT value FROM schema_info WHERE key = ?", {version_key_of("python")}),
            std::to_string(registry_version_of("python")));

  const auto updated = code_lines();
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "fresh"), updated), "");
  EXPECT_EQ(kept_lines(), kept);
  expect_sound();

  open();
  const auto next = pass();
  EXPECT_EQ(next.files_parsed, 0);
  EXPECT_EQ(next.files_rebound, 0);
  EXPECT_TRUE(next.languages_extracted_again.empty());
  EXPECT_EQ(code_lines(), updated);
}

TEST_F(ExtractorVersions, AnyStoredVersionButTheCurrentOneExtractsAgainOnce) {
  // An empty `stored` means that the language has no version row at all.
  struct Case {
    std::string name;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"lower", std::to_string(registry_version_of("python") - 1)},
      {"higher, as a later build left it", std::to_string(registry_version_of("python") + 3)},
      {"none recorded", std::nullopt},
      {"not a number", "16b"},
  };
  // The cases share one index. Each renewal brings the version row back to the registry's value,
  // and the second pass confirms that nothing is pending before the next case overwrites the row.
  for (const auto& [name, stored] : cases) {
    store_python_version(stored);
    open();
    const auto renewed = pass();
    EXPECT_EQ(renewed.languages_extracted_again, std::vector<std::string>{"python"}) << name;
    EXPECT_EQ(renewed.files_parsed, VERSIONED_PYTHON_FILES) << name;
    EXPECT_EQ(renewed.files_failed, 0) << name;
    open();
    EXPECT_EQ(pass().files_parsed, 0) << name;
  }
}

TEST_F(ExtractorVersions, AnIndexThatRecordsNoVersionsExtractsEveryFileAgainOnce) {
  // An index an earlier build stored holds no version rows at all.
  const auto kept = kept_lines();
  // An underscore matches any character in LIKE, so the escape makes it literal; the percent sign
  // then covers every language.
  repository_->db().execute("DELETE FROM schema_info WHERE key LIKE 'extractor!_version:%' ESCAPE '!'");
  store_older_python_extraction();

  open();
  const auto renewed = pass();
  // Missing versions do not turn the pass into a full rebuild, which is why the memory and the
  // wiki page can still be there afterwards.
  EXPECT_EQ(renewed.index_type, "delta");
  // All eight files: four Python, two TypeScript and two Markdown.
  EXPECT_EQ(renewed.files_parsed, static_cast<long long>(VERSIONED_REPO_FILES.size()));
  EXPECT_EQ(renewed.languages_extracted_again, (std::vector<std::string>{"python", "typescript", "markdown"}))
      << "in the registry's order";
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "fresh"), code_lines()), "");
  EXPECT_EQ(kept_lines(), kept);

  open();
  EXPECT_EQ(pass().files_parsed, 0);
}

TEST_F(ExtractorVersions, AMarkedLanguageStaysMarkedWhenThePassDoesNotRun) {
  // The marks and the versions are stored together: a start that ends before it parses
  // leaves the files to the next pass, which no longer sees a version differ.
  store_python_version(std::to_string(registry_version_of("python") - 1));
  // Called without a pass, this does only the first half of the work: it marks the files and
  // stores the new version.
  const auto renewed = renew_outdated_extraction(repository_->db());
  ASSERT_EQ(renewed.size(), 1u);
  // The fields are the language, the version found, the version now stored and the number of files
  // marked; with a registry version of 5 that would be python, 4, 5, 4.
  EXPECT_EQ(renewed[0], (ExtractionRenewal{"python", registry_version_of("python") - 1, registry_version_of("python"),
                                           VERSIONED_PYTHON_FILES}));
  open();
  const auto next = pass();
  // The list names what this pass itself found outdated, so it is empty although four files are
  // parsed because of the marks left earlier.
  EXPECT_TRUE(next.languages_extracted_again.empty());
  EXPECT_EQ(next.files_parsed, VERSIONED_PYTHON_FILES);
  open();
  EXPECT_EQ(pass().files_parsed, 0);
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
