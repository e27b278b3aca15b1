// The code text part of the repository facade: the writes of a parsed file's chunks (or
// its mark that the text stays on disk) and whether the index has the code_chunks table.
// The format itself is code_text.h's.
//
// Statements join the calling thread's open transaction, so a file's chunks commit or
// roll back with its symbols; database errors reach the caller unchanged. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "vantel_zorvane/storage/database.h"

namespace vantel_zorvane::storage {

class CodeSearchQueries {
 public:
  explicit CodeSearchQueries(Database& db) : db_(db) {}

  // Stores the text of a parsed file (decoded UTF-8) in place of what the index held for
  // it: the file's chunks are replaced whole and files.text_on_disk is written (1 for a
  // file that keeps its text on disk, which then has no chunk). Without the table it
  // writes nothing. Runs in the caller's open transaction.
  void replace_code_chunks(std::int64_t file_id, std::string_view text, std::string_view language);
  // Whether the index has code_chunks; asked of the database at the first call only.
  bool has_code_chunks();

 private:
  Database& db_;
  // Unset (-1), no (0) or yes (1). Threads that find it unset each ask and store the same
  // answer, so no lock guards it.
  std::atomic<int> _code_chunks_table{-1};
};

}  // namespace vantel_zorvane::storage
