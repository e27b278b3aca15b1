// The modules outside the repository that files import, read from their stored import
// bindings, as SQL the storage queries share.
//
// Constant text; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace vantel_zorvane::storage {

// The language whose absolute imports may name packages of the repository itself.
inline constexpr std::string_view IMPORT_PYTHON_LANGUAGE = "python";

// Common table expressions, each followed by ", ", over a table expression
// `candidate_files(file_id, language)` the statement defines first. They end with
// `outside(file_id, module, name, ord)`: every module a file's bindings name (the modules
// of its names and its star imports) that is not of the repository, with the name it
// imports there ("*" for a whole module or a star import) and the binding's place in the
// record (`ord`, names before stars). A module is of the repository when it is relative
// ("." or "/" first) or, for a Python file, when a path at the root or under src/ begins
// with its top package. A record that is no valid JSON names none. The statement binds
// IMPORT_PYTHON_LANGUAGE once, at this text's place.
// The least `ord` of a star import in `outside` (the number OUTSIDE_MODULES_SQL adds to a
// star's place).
inline constexpr std::int64_t STAR_ORDER_FROM = 1000000000;

inline constexpr std::string_view OUTSIDE_MODULES_SQL =
    "binding_modules AS ("
    "SELECT cf.file_id, cf.language, json_extract(n.value, '$[1]') AS module, "
    "coalesce(json_extract(n.value, '$[2]'), '*') AS name, CAST(n.key AS INTEGER) AS ord "
    "FROM candidate_files cf JOIN import_bindings b ON b.file_id = cf.file_id, "
    "json_each(CASE WHEN json_valid(b.bindings) THEN b.bindings ELSE '{}' END, '$.names') n "
    "WHERE n.type = 'array' AND json_type(n.value, '$[1]') = 'text' "
    "UNION "
    "SELECT cf.file_id, cf.language, st.value, '*', 1000000000 + CAST(st.key AS INTEGER) "
    "FROM candidate_files cf JOIN import_bindings b ON b.file_id = cf.file_id, "
    "json_each(CASE WHEN json_valid(b.bindings) THEN b.bindings ELSE '{}' END, '$.stars') st "
    "WHERE st.type = 'text'), "
    "tops AS ("
    "SELECT file_id, language, module, name, ord, "
    "CASE WHEN instr(module, '.') > 0 THEN substr(module, 1, instr(module, '.') - 1) ELSE module END AS top "
    "FROM binding_modules WHERE module <> '' AND substr(module, 1, 1) NOT IN ('.', '/')), "
    // The range ['top.', 'top0') holds exactly the paths that begin with the top package
    // and "." or "/".
    "outside AS ("
    "SELECT t.file_id, t.module, t.name, t.ord FROM tops t WHERE NOT (t.language = ? AND EXISTS ("
    "SELECT 1 FROM files r, (SELECT '' AS root UNION ALL SELECT 'src/') roots "
    "WHERE r.path >= roots.root || t.top || '.' AND r.path < roots.root || t.top || '0'))), ";

}  // namespace vantel_zorvane::storage
