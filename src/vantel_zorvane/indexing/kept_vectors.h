// The vectors of symbols stored again: kept aside before the rows they belong to go, and given
// to the new rows whose embedding text is the same (kind, fqn, path, docstring, the file's
// header, signature and body digest, each as it was), so that the embedding pass embeds only
// what changed; a branch switch that stores every file again costs the vectors of what the
// branches do not share. What is not given back is dropped when the pass or the job settles.
//
// The kept rows live in a temporary table of the index's writer connection, so every call
// runs there (inside the caller's transaction when it holds one: a file rolled back takes
// back what it kept and gave). Called under the indexer's file lock, one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::indexing {

class KeptVectors {
 public:
  explicit KeptVectors(storage::Repository& repository) : repository_(repository) {}

  // Keeps aside the vectors of every symbol (before a pass empties every file); how many.
  std::int64_t keep_all();
  // Keeps aside the vectors of the file's symbols (before it is stored again); how many.
  std::int64_t keep_file(std::int64_t file_id);
  // After the file at `path` stored its symbols: gives them the kept vectors of their same
  // text; how many it gave. Nothing to do while nothing is kept.
  std::int64_t give_back(std::int64_t file_id, const std::string& path);
  // After the pass's or the job's stores committed: drops what is still kept, and tells the
  // in-memory vector index to rebuild when a vector was given back.
  void settle();

 private:
  void make_table();

  storage::Repository& repository_;
  std::atomic<bool> table_made_{false};  // outside a transaction, so no rollback takes it
  std::atomic<bool> holding_{false};     // rows may be kept
  std::atomic<bool> given_{false};    // a vector was given back since the last settle
};

}  // namespace vantel_zorvane::indexing
