// What the indexer's parts reach of the indexer that holds them: the index, the error log,
// the parse engine, the scope, the statistics, the symbol store and the edge binding, and
// the host's hooks for a stored file (its component, the note of its bindings, its test
// flag).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/binding/dependent_files.h"
#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/indexing/indexer_errors.h"
#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::indexing {

class EdgeBinding;
class KeptVectors;
class SymbolStore;

class IndexerHost {
 public:
  virtual storage::Repository& repository() = 0;
  virtual ErrorLogger& error_logger() = 0;
  virtual const parsing::ParseEngine& engine() = 0;
  virtual scope::FileScope& file_scope() = 0;
  // Changed on the thread that owns the indexer's passes and jobs' results only.
  virtual IndexStats& stats() = 0;
  virtual SymbolStore& symbol_store() = 0;
  virtual EdgeBinding& edge_binding() = 0;
  // The vectors of the symbols of files stored again, kept for their same texts.
  virtual KeptVectors& kept_vectors() = 0;
  // The component id stored on a new file's row, or none.
  virtual std::optional<std::int64_t> _component_for(const std::string& relative_path) = 0;
  // Called in a stored file's transaction, after its symbols, before its syntax-error row;
  // `text`: the content the file was parsed from.
  virtual void _note_bindings(const std::string& relative_path, const parsing::ParseResult& result,
                              std::string_view text) = 0;
  // Makes sure the map of components is current before an immediate single-file job.
  virtual void _refresh_component_roots() = 0;
  // After a single-file job stored the file `stored_id` (0: removed one) with its edges:
  // binds again the files the change can bind otherwise and the pending references of all
  // of them; gives the edges made.
  virtual long long _bind_after_job(const binding::IndexChange& change, std::int64_t stored_id) = 0;
  // After a job stored files with their edges deferred (`stored`, their records): binds
  // them and the files the change can bind otherwise once, as a pass binds; gives the edges
  // made. Outside a transaction.
  virtual long long _bind_stored(std::vector<EdgeCreationInfo>& stored) = 0;
  // A job added or removed a file, or stored a manifest: the project units may differ.
  virtual void _units_touched() = 0;
  // Under the file lock, after a batch of jobs: brings the components up to date when a
  // job touched the units since the last update. Never throws.
  virtual void _keep_components_if_touched() = 0;
  // The rule that flags a stored file as a test (files.is_test).
  virtual const storage::TestFileRule& test_rule() = 0;
  // A job stored or removed a configuration file that may declare test paths: the next
  // pass reads the rule again.
  virtual void _test_configs_touched() = 0;

 protected:
  ~IndexerHost() = default;
};

}  // namespace vantel_zorvane::indexing
