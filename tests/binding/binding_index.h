// A real repository for the binding tests: source files written to a temporary work
// tree, parsed by the engine, stored through the Repository, and bound by passes of the
// binder that follow the edge phase's order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/import_bindings.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace binding_test {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// One stored edge as (source fqn, target fqn, kind, resolution, line).
using EdgeRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t>;
// One stored edge's target as (target fqn, resolution).
using Target = std::pair<std::string, std::string>;

struct ParsedFile {
  models::File file;
  std::vector<parsing::ReferenceInfo> references;
  binding::ImportBindings record;
};

// One binder over the files stored when it was made.
struct Pass {
  std::unique_ptr<binding::ModuleResolver> resolver;
  std::unique_ptr<binding::ReferenceBinder> binder;
};

class BindingIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "repo";
    fs::create_directories(root_);
    repo_ = std::make_unique<storage::Repository>(dir_.path() / "index.db");
  }
  void TearDown() override { repo_.reset(); }

  // Writes, parses and stores one file: its row, its declarations and its own symbol.
  const ParsedFile& add(const std::string& path, const std::string& text) {
    const auto target = root_ / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
    const auto language = std::string(utils::detect_language(path).value());
    // Flagged as the indexer flags a file of a repository that declares no test paths.
    models::File file{.path = path, .language = language, .content_hash = "h-" + path,
                      .is_test = storage::TestFileRule().is_test(path)};
    file.id = repo_->symbols.upsert_file(file);
    auto parsed = engine_.parse_content(text, language, path, *file.id);
    auto symbols = parsed.symbols;
    if (parsed.module) symbols.push_back(*parsed.module);
    repo_->symbols.insert_symbols_batch(symbols);
    auto record = binding::collect_import_bindings(parsed.references, binding::language_family(language));
    return files_.insert_or_assign(path, ParsedFile{file, parsed.references, std::move(record)}).first->second;
  }

  // A file row and a symbol row stored as given, nothing parsed.
  models::File store_file(const std::string& path, const std::string& language = "python") {
    models::File file{.path = path, .language = language, .content_hash = "h",
                      .is_test = storage::TestFileRule().is_test(path)};
    file.id = repo_->symbols.upsert_file(file);
    return file;
  }
  void store_symbol(const models::File& file, const std::string& name, const std::string& kind, const std::string& fqn,
                    int start, int end) {
    models::Symbol symbol;
    symbol.file_id = *file.id;
    symbol.name = name;
    symbol.kind = kind;
    symbol.fqn = fqn;
    symbol.start_line = start;
    symbol.end_line = end;
    repo_->symbols.insert_symbol(symbol);
  }

  // Indexes the file at `path` again with new text, as a pass does: the edges into it
  // kept as pending references, its symbols and edges dropped, the new ones stored.
  const ParsedFile& reindex(const std::string& path, const std::string& text) {
    const auto id = *files_.at(path).file.id;
    repo_->edges.save_incoming_edges_as_pending(id);
    repo_->edges.delete_edges_for_file(id);
    repo_->symbols.delete_symbols_by_file(id);
    return add(path, text);
  }

  // A binder over every stored file; `parsed_here` false: no file counts as parsed by
  // this process, so re-exports are read from the stored import edges.
  Pass pass(bool parsed_here = true) {
    std::vector<std::string> paths;
    binding::FileIds ids;
    for (const auto& [path, parsed] : files_) {
      paths.push_back(path);
      ids.emplace(path, *parsed.file.id);
    }
    Pass made;
    made.resolver = std::make_unique<binding::ModuleResolver>(root_, paths);
    binding::BindingsOf bindings_of = [this, parsed_here](std::string_view path) -> const binding::ImportBindings* {
      if (!parsed_here) return nullptr;
      const auto it = files_.find(std::string(path));
      return it == files_.end() ? nullptr : &it->second.record;
    };
    made.binder = std::make_unique<binding::ReferenceBinder>(*repo_, *made.resolver, std::move(ids), std::move(bindings_of));
    return made;
  }

  // The edge phase over `paths`, in order: every hierarchy first, then each file's
  // references; edges and pending rows stored. The outcomes of each file by path.
  std::map<std::string, binding::BoundReferences> bind_all(Pass& made, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      const auto& parsed = files_.at(path);
      repo_->edges.insert_edges_batch(made.binder->bind_hierarchy(parsed.file, parsed.references));
    }
    std::map<std::string, binding::BoundReferences> bound;
    for (const auto& path : paths) {
      const auto& parsed = files_.at(path);
      auto result = made.binder->bind(parsed.file, parsed.references);
      repo_->edges.insert_edges_batch(result.edges);
      repo_->edges.insert_pending_references_batch(result.pending);
      bound.emplace(path, std::move(result));
    }
    return bound;
  }

  // Stores the edges of pending references bound again.
  void store(const binding::PendingBound& bound) {
    for (const auto& [id, edge] : bound.edges) repo_->edges.insert_edge(edge);
  }

  std::int64_t id_of(const std::string& fqn) { return *repo_->symbols.get_symbol_by_fqn(fqn)->id; }
  std::string fqn_of(std::int64_t id) { return repo_->symbols.get_symbol_by_id(id)->fqn; }

  // The stored edges whose source lies in the file at `path`, in the order stored.
  std::vector<EdgeRow> edges_from(const std::string& path) {
    std::vector<EdgeRow> rows;
    for (const auto& row : repo_->db().fetchall(
             "SELECT s.fqn, t.fqn, e.kind, e.resolution, e.line FROM edges e JOIN symbols s ON s.id = e.source_id "
             "JOIN symbols t ON t.id = e.target_id JOIN files f ON f.id = s.file_id WHERE f.path = ? ORDER BY e.id",
             {path})) {
      rows.emplace_back(row[0].as_text(), row[1].as_text(), row[2].as_text(), row[3].as_text(),
                        row[4].is_null() ? 0 : row[4].as_int());
    }
    return rows;
  }

  // Every stored edge from the added files, a line each, for a failure's message.
  std::string dump() {
    std::string text;
    for (const auto& [path, parsed] : files_) {
      for (const auto& [source, target, kind, resolution, line] : edges_from(path)) {
        text += source + " -> " + target + " " + kind + " " + resolution + "\n";
      }
    }
    return text;
  }

  // The target FQN and resolution of the stored edges from `path` of `kind`.
  std::vector<Target> targets(const std::string& path, const std::string& kind) {
    std::vector<Target> found;
    for (const auto& [source, target, edge_kind, resolution, line] : edges_from(path)) {
      if (edge_kind == kind) found.emplace_back(target, resolution);
    }
    return found;
  }

  test_support::TempDir dir_;
  fs::path root_;
  std::unique_ptr<storage::Repository> repo_;
  parsing::ExtractionEngine engine_;
  std::map<std::string, ParsedFile> files_;
};

}  // namespace binding_test
