/*
 * Writes one file's symbols in the caller's transaction so that no two rows share an FQN. The
 * symbols are copied with the file's id, put under the prefix the file may claim, inserted, and
 * read back for their ids. The claim comes before the insert because it can rename the stored
 * symbols of rival files and so free the plain names. Names still taken are numbered and recorded
 * as an error row. What the steps share is the database, and savepoints undo a failed step without
 * ending the transaction.
 */
#include "vantel_zorvane/indexing/symbol_store.h"

#include <algorithm>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/writes/index_errors.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::indexing {

namespace {

const logging::Logger& symbol_store_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.symbol_store");
  return instance;
}


// The path less the last suffix of its last component; a component without a dot, or
// whose only dot leads, is its own stem.
std::string stem_of(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const auto dot = path.rfind('.');
  // "src/util.tar.gz" gives "src/util.tar". "src/.env" (dot at 4, name start at 4) and
  // "a.b/Makefile" (dot in the directory) come back whole.
  if (dot == std::string::npos || dot <= name_start) return path;
  return path.substr(0, dot);
}

// A file's own symbol keeps its path as its FQN wherever the file lies.
bool is_own_symbol(const models::Symbol& symbol) {
  return symbol.kind == models::TOPLEVEL_KIND || symbol.kind == models::SymbolKind::file;
}

}  // namespace

std::vector<models::Symbol> _stored_symbols(const parsing::ParseResult& result) {
  // Without a module symbol the list goes out as parsed, even empty; `_insert_symbols_for_file`
  // makes a file symbol when it is given an empty list.
  if (!result.module) return result.symbols;
  if (!result.symbols.empty()) {
    auto out = result.symbols;
    out.push_back(*result.module);
    return out;
  }
  auto file_symbol = *result.module;
  file_symbol.kind = std::string(models::SymbolKind::file);
  return {file_symbol};
}

std::pair<std::map<std::string, long long>, long long> SymbolStore::_insert_symbols_for_file(
    std::int64_t file_id, const std::vector<models::Symbol>& parsed_symbols, const std::string& relative_path,
    const std::string& filename) {
  const std::string path = storage::forward_slashes(relative_path);
  auto& db = repository_.db();
  // Cleared before the store, which may record a new clash; a file whose clash is gone thus keeps
  // no stale row.
  storage::clear_file_errors(db, path, storage::FQN_COLLISION_ERROR);

  std::vector<models::Symbol> symbols;
  symbols.reserve(parsed_symbols.size() + 1);
  for (const auto& parsed : parsed_symbols) {
    auto symbol = parsed;
    symbol.id.reset();
    symbol.file_id = file_id;
    symbols.push_back(std::move(symbol));
  }
  if (!symbols.empty()) {
    symbols = _claim_fqn_prefix(file_id, path, symbols);
  } else {
    // A file with no symbols still gets one row, named by its path. It skips the prefix claim, so
    // no rival is moved for it.
    models::Symbol file_symbol;
    file_symbol.file_id = file_id;
    file_symbol.name = filename;
    file_symbol.kind = std::string(models::SymbolKind::file);
    file_symbol.fqn = path;
    file_symbol.start_line = 1;
    file_symbol.end_line = 1;
    file_symbol.is_export = true;
    symbols.push_back(std::move(file_symbol));
  }
  // The returned list replaces the old one because numbering may have changed FQNs, and the ids
  // below are looked up by FQN as stored.
  symbols = _store_symbols(path, symbols);

  std::map<std::string, std::int64_t> ids_by_fqn;
  for (const auto& stored : repository_.symbols.get_symbols_by_file(file_id)) {
    if (stored.id) ids_by_fqn[stored.fqn] = *stored.id;
  }
  std::map<std::string, long long> ids_by_name;
  long long listed = 0;
  for (const auto& symbol : symbols) {
    // The map takes every symbol with a stored id, and only the count is limited to listed kinds.
    // If A.run and B.run are stored in that order, "run" maps to the id of B.run.
    if (auto found = ids_by_fqn.find(symbol.fqn); found != ids_by_fqn.end()) ids_by_name[symbol.name] = found->second;
    if (models::is_listed(symbol.kind)) ++listed;
  }
  return {std::move(ids_by_name), listed};
}

void SymbolStore::_record_syntax_error(const std::string& relative_path,
                                       const std::optional<parsing::SyntaxIssue>& issue) {
  const std::string path = storage::forward_slashes(relative_path);
  auto& db = repository_.db();
  // Clearing first means a parse without an issue removes the old row, and one with an issue
  // replaces it.
  storage::clear_file_errors(db, path, storage::PARTIAL_PARSE_ERROR);
  if (issue) storage::record_error(db, path, storage::PARTIAL_PARSE_ERROR, issue->message, issue->line);
}

std::vector<models::Symbol> SymbolStore::_claim_fqn_prefix(std::int64_t file_id, const std::string& path,
                                                           const std::vector<models::Symbol>& symbols) {
  const std::string plain = parsing::fqn_prefix(path);
  const auto rivals = _files_sharing_prefix(file_id, path, plain);
  if (rivals.empty()) return symbols;

  auto lowest = parsing::fqn_precedence(rivals.front());
  for (const auto& rival : rivals) lowest = std::min(lowest, parsing::fqn_precedence(rival));
  // The lower precedence wins the plain prefix. It has to be strictly below that of every rival;
  // on a tie this file takes the extension prefix. Rivals are renamed here, before this file's
  // symbols are inserted under the names they give up.
  if (parsing::fqn_precedence(path) < lowest) {
    for (const auto& rival : rivals) _move_to_extension_prefix(rival);
    return symbols;
  }

  const std::string extended = parsing::fqn_prefix_with_extension(path);
  const std::string plain_dot = plain + ".";
  std::vector<models::Symbol> out;
  out.reserve(symbols.size());
  for (const auto& symbol : symbols) {
    // The trailing dot keeps the match to whole segments: with plain "pkg.util", "pkg.util.load"
    // moves and "pkg.utils.load" does not. The text kept from position 8 is ".load", which is
    // appended to the extended prefix.
    if (!is_own_symbol(symbol) && symbol.fqn.starts_with(plain_dot)) {
      auto moved = symbol;
      moved.fqn = extended + symbol.fqn.substr(plain.size());
      out.push_back(std::move(moved));
    } else {
      out.push_back(symbol);
    }
  }
  return out;
}

std::vector<std::string> SymbolStore::_files_sharing_prefix(std::int64_t file_id, const std::string& path,
                                                            const std::string& plain) {
  const std::string stem = stem_of(path);
  std::vector<std::string> out;
  // "/" directly follows "." in ASCII, so this range holds the paths that begin with the stem and
  // a dot. For "src/util.py" it takes "src/util.md" but nothing inside "src/util/". It also takes
  // "src/util.test.js", so the prefix comparison below decides.
  for (const auto& row : repository_.db().fetchall("SELECT path FROM files WHERE id != ? AND path >= ? AND path < ?",
                                                   {file_id, stem + ".", stem + "/"})) {
    auto rival = row[0].as_text();
    if (parsing::fqn_prefix(rival) == plain) out.push_back(std::move(rival));
  }
  return out;
}

void SymbolStore::_move_to_extension_prefix(const std::string& path) {
  const std::string plain = parsing::fqn_prefix(path);
  const std::string extended = parsing::fqn_prefix_with_extension(path);
  auto& db = repository_.db();
  // The update passes over rows already under the extended prefix, so a repeated move does not add
  // the extension twice. For plain "pkg.util" the kept text starts at character 9, the dot. The
  // length is in code points because a byte length would cut too far into a non-ASCII name.
  db.execute("SAVEPOINT move_prefix");
  try {
    // substr counts characters from 1, so the remainder starts at the dot after plain.
    db.execute(
        "UPDATE symbols SET fqn = ? || substr(fqn, ?) WHERE file_id = (SELECT id FROM files WHERE path = ?) "
        "AND fqn >= ? AND fqn < ? AND NOT (fqn >= ? AND fqn < ?) AND kind NOT IN (?, ?)",
        {extended, static_cast<std::int64_t>(utils::code_point_length(plain)) + 1, path, plain + ".", plain + "/",
         extended + ".", extended + "/", models::TOPLEVEL_KIND, models::SymbolKind::file});
  } catch (const storage::IntegrityError& error) {
    // One taken name undoes the whole move, and the rival keeps its plain names. The file being
    // stored is then numbered wherever it meets them.
    db.execute("ROLLBACK TO move_prefix");
    symbol_store_logger().log(logging::LogLevel::warning,
                              fmt::sprintf("The symbols of %s stay under the prefix %s: a name under %s is taken", path,
                                           plain, extended),
                              std::string(error.what()));
  }
  // ROLLBACK TO leaves the savepoint open, so both outcomes need this release.
  db.execute("RELEASE move_prefix");
}

std::vector<models::Symbol> SymbolStore::_store_symbols(const std::string& path,
                                                        const std::vector<models::Symbol>& symbols) {
  auto& db = repository_.db();
  // With no name taken, nothing is numbered: the symbols go in without a savepoint, whose
  // undo copy of every page the insert changes would cost more than the insert. A failure
  // there leaves what the caller's transaction rolls back.
  std::vector<std::string> fqns;
  fqns.reserve(symbols.size());
  for (const auto& symbol : symbols) fqns.push_back(symbol.fqn);
  // The holder query does not exclude the file's own rows, so its old symbols must be gone before
  // it is stored again, or it clashes with itself.
  if (std::set<std::string>(fqns.begin(), fqns.end()).size() == fqns.size() && _fqn_holders(fqns).empty()) {
    repository_.symbols.insert_symbols_batch(symbols);
    return symbols;
  }
  db.execute("SAVEPOINT insert_symbols");
  try {
    repository_.symbols.insert_symbols_batch(symbols);
  } catch (const storage::IntegrityError&) {
    // The rollback must come before the numbering, whose holder query would otherwise see rows of
    // this same batch and take them for clashes.
    db.execute("ROLLBACK TO insert_symbols");
    db.execute("RELEASE insert_symbols");
    auto numbered = _number_clashing_fqns(path, symbols);
    // No clash found means the insert broke some other constraint, which numbering cannot cure, so
    // the error goes on to the caller.
    if (!numbered) throw;
    repository_.symbols.insert_symbols_batch(*numbered);
    return std::move(*numbered);
  }
  db.execute("RELEASE insert_symbols");
  return symbols;
}

std::optional<std::vector<models::Symbol>> SymbolStore::_number_clashing_fqns(
    const std::string& path, const std::vector<models::Symbol>& symbols) {
  std::vector<std::string> fqns;
  fqns.reserve(symbols.size());
  for (const auto& symbol : symbols) fqns.push_back(symbol.fqn);
  const auto holders = _fqn_holders(fqns);

  std::set<std::string> used;
  std::vector<models::Symbol> numbered;
  std::vector<std::pair<std::string, std::string>> changes;
  for (const auto& symbol : symbols) {
    auto copy = symbol;
    // With "load" held by another file, two symbols "load" become "load#2" and "load#3". With no
    // holder, the first stays "load" and the second becomes "load#2"; a later symbol already
    // called "load#2" then becomes "load#2#2".
    if (holders.count(symbol.fqn) || used.count(symbol.fqn)) {
      copy.fqn = _free_fqn(symbol.fqn, used);
      changes.emplace_back(symbol.fqn, copy.fqn);
    }
    used.insert(copy.fqn);
    numbered.push_back(std::move(copy));
  }
  if (changes.empty()) return std::nullopt;

  // The message gives the count of all renamed symbols but spells out only the first.
  const auto& [old_fqn, new_fqn] = changes.front();
  const auto holder = holders.find(old_fqn);
  const std::string message = std::to_string(changes.size()) + " symbol(s) renamed because their FQN is " +
                              (holder != holders.end() ? "held by " + holder->second : "repeated in the file") +
                              ": " + old_fqn + " -> " + new_fqn;
  storage::record_error(repository_.db(), path, storage::FQN_COLLISION_ERROR, message);
  symbol_store_logger().logf(logging::LogLevel::warning, "%s: %s", path, message);
  return numbered;
}

std::map<std::string, std::string> SymbolStore::_fqn_holders(const std::vector<std::string>& fqns) {
  std::map<std::string, std::string> holders;
  // Slices bound the parameters of one statement: 1200 names take three queries, of 500, 500 and
  // 200.
  for (const auto slice : storage::chunked(fqns, FQN_HOLDER_SLICE)) {
    const storage::Params params(slice.begin(), slice.end());
    for (const auto& row : repository_.db().fetchall(
             "SELECT s.fqn, f.path FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.fqn IN (" +
                 storage::placeholders(slice.size()) + ")",
             params)) {
      holders[row[0].as_text()] = row[1].as_text();
    }
  }
  return holders;
}

std::string SymbolStore::_free_fqn(const std::string& base, const std::set<std::string>& used) {
  for (long long number = 2;; ++number) {
    std::string candidate = base + std::string(parsing::DUPLICATE_FQN_MARK) + std::to_string(number);
    const bool held = repository_.db().fetchone("SELECT 1 FROM symbols WHERE fqn = ?", {candidate}).has_value();
    // Both checks are needed: names in `used` are not inserted yet, so the query cannot see them.
    if (!used.count(candidate) && !held) return candidate;
  }
}

}  // namespace vantel_zorvane::indexing
