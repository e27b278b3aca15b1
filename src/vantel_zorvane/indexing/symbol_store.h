// The symbol store of the indexer: one parsed file's symbols written under fully qualified
// names that are unique in the index, and the file's error rows kept in step.
//
// Three layers keep every FQN unique without losing a file: the extractor numbers repeats
// within a file; the prefix claim gives the plain dotted prefix to the first of the files
// of one directory that differ only in their last extension (code before docs, config and
// data, then by path) and the others their extension in it; what is still taken when the
// file is stored is numbered here ("load#2") and recorded as the file's clash row.
//
// Runs inside the caller's transaction for one file, on the caller's thread; no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/parse_result.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::indexing {

// At most this many FQNs bound in one holder query.
inline constexpr std::size_t FQN_HOLDER_SLICE = 500;

// What the index stores of a parse result: its declarations, then the file's own symbol;
// a code file that declares nothing stores its own symbol as kind "file".
std::vector<models::Symbol> _stored_symbols(const parsing::ParseResult& result);

class SymbolStore {
 public:
  explicit SymbolStore(storage::Repository& repository) : repository_(repository) {}

  // Stores the file's symbols; gives the map name -> id of the listed symbols stored (a
  // shared name keeps the last) and how many listed symbols were stored.
  std::pair<std::map<std::string, long long>, long long> _insert_symbols_for_file(
      std::int64_t file_id, const std::vector<models::Symbol>& parsed_symbols, const std::string& relative_path,
      const std::string& filename);
  // Keeps the file's partial-parse row in step with its latest parse.
  void _record_syntax_error(const std::string& relative_path, const std::optional<parsing::SyntaxIssue>& issue);

  // The symbols under the prefix the file is entitled to (the list itself when it holds
  // the plain prefix or has no rival); moves the rivals it outranks.
  std::vector<models::Symbol> _claim_fqn_prefix(std::int64_t file_id, const std::string& path,
                                                const std::vector<models::Symbol>& symbols);
  // The other files of the directory whose plain prefix is the file's.
  std::vector<std::string> _files_sharing_prefix(std::int64_t file_id, const std::string& path,
                                                 const std::string& plain);
  // Moves the stored declarations of the file at `path` under its extension prefix, in
  // place (ids kept), all or none.
  void _move_to_extension_prefix(const std::string& path);

  // Inserts the list; numbers the FQNs another file or an earlier symbol holds when the
  // insert meets the uniqueness of fqn. Gives the list as stored.
  std::vector<models::Symbol> _store_symbols(const std::string& path, const std::vector<models::Symbol>& symbols);
  // The renumbered list and its clash row, or none when no FQN clashes.
  std::optional<std::vector<models::Symbol>> _number_clashing_fqns(const std::string& path,
                                                                   const std::vector<models::Symbol>& symbols);
  // FQN -> path of the file holding it, for those of `fqns` some row holds.
  std::map<std::string, std::string> _fqn_holders(const std::vector<std::string>& fqns);
  // The first "base#N" (N from 2) that no row and no member of `used` holds.
  std::string _free_fqn(const std::string& base, const std::set<std::string>& used);

 private:
  storage::Repository& repository_;
};

}  // namespace vantel_zorvane::indexing
