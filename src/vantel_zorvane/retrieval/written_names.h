// Names as their languages write them, mapped to the stored symbols: the index keeps a
// declaration under its file's path (lib.src.main.java.com.acme.Writer.Writer.flush), while
// code and people write `com.acme.Writer.flush` in Java and Kotlin, `App.Models.Repo.Save` in
// C#, `pkg.Func` and `pkg.Type.Method` in Go, an import path `pkg.module.Class.method` in
// Python (a package's own names through its __init__), and a module specifier with `#` in
// TypeScript and JavaScript (`src/util/date.ts#format`, `./lib#Client.connect`).
//
// Pure matching over records, and one bounded read of the index; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/queries/navigation_queries.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::retrieval {

// The most stored symbols of one name a written name is compared with, and the longest
// written name compared at all.
inline constexpr std::int64_t MAX_WRITTEN_CANDIDATES = 5000;
inline constexpr std::size_t MAX_WRITTEN_CHARS = 1024;

// True when `written` names `declared` as the language of its file writes it from outside
// the file: its package, namespace or module path, then its name inside the file.
bool written_as(std::string_view written, const storage::SymbolInFile& declared);

// The stored symbols that `written` names so, by path, line and fqn: at most `limit` of
// them, with the count of all.
std::pair<std::vector<storage::SymbolWithPath>, std::int64_t> written_name_matches(
    const storage::Repository& repository, std::string_view written, std::int64_t limit);

}  // namespace vantel_zorvane::retrieval
