// How a symbols row becomes a Symbol and back, and the fixed SQL conditions of listings:
// the one that leaves out a file's own top-level anchor, and the one that keeps the
// symbols of code-language files.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The read columns, in order (the optional eleventh is body_digest).
inline constexpr std::string_view SYMBOL_COLUMNS =
    "id, file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring";

// The Symbol of a row of the ten read columns, or of those and body_digest; throws
// DatabaseError for a row of another width.
models::Symbol symbol_from_row(const Row& row);
// The twelve write values (file_id ... body_digest, body_hash, body_lines), is_export as 1 or 0.
Params symbol_write_values(const models::Symbol& symbol);

// The condition that admits every symbols row but a file's anchor (kind TOPLEVEL_KIND);
// columns qualified by `alias` when one is given. Binds no values.
std::string listed_sql(std::string_view alias = {});
// The condition that admits every symbols row but a file's own symbol: its anchor (kind
// TOPLEVEL_KIND) and the symbol of a file that declares nothing (kind "file"). Binds no values.
std::string declaration_sql(std::string_view alias = {});
// The condition that keeps symbols of files of a code language over the files alias;
// the language names are written as SQL literals from the registry. Binds no values.
std::string code_symbol_sql(std::string_view symbols_alias, std::string_view files_alias);

// The File of a row of FILE_COLUMNS.
inline constexpr std::string_view FILE_COLUMNS =
    "id, path, language, content_hash, file_mtime, component_id, indexed_at, is_test, text_on_disk, file_size, "
    "file_ctime, file_inode";
models::File file_from_row(const Row& row);

}  // namespace vantel_zorvane::storage
