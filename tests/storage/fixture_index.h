// A small index built through the real store, for the query tests.
#pragma once

#include "test_support.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::storage::testing {

// Gives a test its own repository in the temporary directory, plus helpers that insert rows
// straight through it instead of indexing real sources. The helpers chain by row id: a file's id
// goes into its symbols, and a component's id may go into a file. SetUp runs the base class first
// because the database path comes from it, and TearDown drops the repository before the base class
// cleans up.
class IndexTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    repo_ = std::make_unique<Repository>(path("index.db"));
  }
  void TearDown() override {
    repo_.reset();
    TempDirTest::TearDown();
  }
  std::int64_t add_file(const std::string& file_path, const std::string& language = "python",
                        std::optional<std::int64_t> component = std::nullopt) {
    // Flagged as the indexer flags a file of a repository that declares no test paths.
    return repo_->symbols.upsert_file(models::File{.path = file_path,
                                                   .language = language,
                                                   .content_hash = "h",
                                                   .component_id = component,
                                                   .is_test = TestFileRule().is_test(file_path)});
  }
  std::int64_t add_component(const std::string& name) {
    return repo_->db()
        .execute("INSERT INTO components (name, layer, path_pattern) VALUES (?, 'core', '%')", {name})
        .lastrowid();
  }
  std::int64_t add_symbol(std::int64_t file_id, const std::string& name, const std::string& kind, bool exported,
                          int line = 1, std::optional<std::string> docstring = std::nullopt,
                          std::optional<std::string> fqn = std::nullopt) {
    models::Symbol symbol;
    symbol.file_id = file_id;
    symbol.name = name;
    symbol.kind = kind;
    symbol.fqn = fqn ? *fqn : std::to_string(file_id) + "." + name + "." + std::to_string(line);
    symbol.start_line = line;
    symbol.end_line = line + 1;
    symbol.is_export = exported;
    symbol.docstring = std::move(docstring);
    symbol.body_digest = "d" + std::to_string(line);
    return repo_->symbols.insert_symbol(symbol);
  }
  // Passes the path as the fqn too, so the default form with id and line is not used here.
  std::int64_t add_anchor(std::int64_t file_id, const std::string& file_path) {
    return add_symbol(file_id, file_path, std::string(models::TOPLEVEL_KIND), false, 1, std::nullopt, file_path);
  }

  std::unique_ptr<Repository> repo_;
};

}  // namespace vantel_zorvane::storage::testing
