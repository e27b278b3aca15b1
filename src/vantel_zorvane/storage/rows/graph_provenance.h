// The provenance filters of graph queries: conditions that keep a query on the production
// source code of the index, as (SQL text, values) pairs for a statement's WHERE clause.
//
// The texts name the symbol as `s` and its file as `f`; every value is bound, in order, by
// the caller. Built from the language registry and the test-path function that every
// connection registers. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// A condition and the values of its placeholders, in order.
using SqlFragment = std::pair<std::string, Params>;

// Holds for a symbol whose file `f` is of a source language (the code tier): one bound
// value per source language, in registration order.
SqlFragment source_lang_filter();

// Holds for a symbol that is not in a test file, as files.is_test says. `via` "id" reads
// the files row whose id is s.file_id (so `f` need not be joined); "path" reads f. Binds
// no values. Any other `via` throws std::invalid_argument.
SqlFragment non_test_filter(std::string_view via);

// The directory names whose files are no product code however they are written: benchmarks,
// examples, documentation and fixtures. A test directory is the test rule's.
inline constexpr std::array<std::string_view, 10> ASIDE_DIRECTORIES = {
    "bench", "benches", "benchmark", "benchmarks", "doc", "docs", "example", "examples", "fixture", "fixtures"};

// Whether a repository-relative path lies below a directory of ASIDE_DIRECTORIES (a folder
// of that name at any depth, ASCII letter case ignored); the file's own name does not count.
bool is_aside_path(std::string_view path);

// Holds for a file `f` that lies below no directory of ASIDE_DIRECTORIES, as is_aside_path
// says: one bound value per directory name, in table order.
SqlFragment outside_aside_filter();

}  // namespace vantel_zorvane::storage
