/*
 * Maps database rows to symbols and files by column position, lists a symbol's values for writing,
 * and builds the kind and language conditions of listings. Positions are the only link to the SQL,
 * so a change to a column list has to be matched here in the same order. The conditions carry
 * their values as literals, so adding one to a statement does not shift its bound parameters.
 */
#include "vantel_zorvane/storage/rows/symbol_rows.h"

#include <fmt/format.h>

#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::storage {

models::Symbol symbol_from_row(const Row& row) {
  // Checked before any access, since the reads below index up to row[9], and row[10] when there
  // are eleven values.
  if (row.size() != 10 && row.size() != 11) {
    throw DatabaseError(fmt::format("a symbol row has 10 or 11 values, this one has {}", row.size()));
  }
  models::Symbol symbol;
  symbol.id = row[0].as_optional_int();
  symbol.file_id = row[1].as_int();
  symbol.name = row[2].as_text();
  symbol.kind = row[3].as_text();
  symbol.fqn = row[4].as_text();
  symbol.start_line = static_cast<int>(row[5].as_int());
  symbol.end_line = static_cast<int>(row[6].as_int());
  symbol.signature = row[7].as_optional_text();
  // NULL reads as not exported, and any nonzero number as exported.
  symbol.is_export = !row[8].is_null() && row[8].as_int() != 0;
  symbol.docstring = row[9].as_optional_text();
  // With ten columns the digest keeps its default, so a symbol read that way and written back does
  // not carry the stored digest.
  if (row.size() == 11) symbol.body_digest = row[10].as_optional_text();
  return symbol;
}

Params symbol_write_values(const models::Symbol& symbol) {
  // The order differs from the read columns: the id is left out, so file_id comes first, and three
  // body values follow the docstring.
  return {symbol.file_id,   symbol.name,      symbol.kind,       symbol.fqn,       symbol.start_line,
          symbol.end_line,  symbol.signature, symbol.is_export ? 1 : 0, symbol.docstring, symbol.body_digest,
          symbol.body_hash, symbol.body_lines};
}

std::string listed_sql(std::string_view alias) {
  // An alias "s" gives "s.kind"; without one the bare column has to be unambiguous in the
  // statement.
  const std::string column = alias.empty() ? std::string("kind") : std::string(alias) + ".kind";
  return column + " <> '" + std::string(models::TOPLEVEL_KIND) + "'";
}

std::string declaration_sql(std::string_view alias) {
  const std::string column = alias.empty() ? std::string("kind") : std::string(alias) + ".kind";
  return column + " NOT IN ('" + std::string(models::TOPLEVEL_KIND) + "', '" + std::string(models::SymbolKind::file) +
         "')";
}

std::string code_symbol_sql(std::string_view /*symbols_alias*/, std::string_view files_alias) {
  std::string names;
  for (const auto& language : SOURCE_LANGUAGES()) {
    if (!names.empty()) names += ", ";
    std::string quoted;
    for (const char c : language) {
      // A quote inside a name is doubled, as SQL literals require: a'b is written 'a''b'.
      if (c == '\'') quoted.push_back('\'');
      quoted.push_back(c);
    }
    names += "'" + quoted + "'";
  }
  return std::string(files_alias) + ".language IN (" + names + ")";
}

models::File file_from_row(const Row& row) {
  // The width has to equal the number of names in FILE_COLUMNS, so a column added there needs this
  // check and a read below.
  if (row.size() != 12) throw DatabaseError(fmt::format("a file row has 12 values, this one has {}", row.size()));
  models::File file;
  file.id = row[0].as_optional_int();
  file.path = row[1].as_text();
  file.language = row[2].as_text();
  file.content_hash = row[3].as_text();
  // A NULL time leaves the field at its default instead of being read as a number.
  if (!row[4].is_null()) file.file_mtime = row[4].as_double();
  file.component_id = row[5].as_optional_int();
  file.indexed_at = row[6].as_optional_text();
  file.is_test = row[7].as_int() != 0;
  file.text_on_disk = row[8].as_int() != 0;
  file.file_size = row[9].as_optional_int();
  if (!row[10].is_null()) file.file_ctime = row[10].as_double();
  file.file_inode = row[11].as_optional_int();
  return file;
}

}  // namespace vantel_zorvane::storage
