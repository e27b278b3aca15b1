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

// The folder names whose files stand aside from the product however they are written:
// documentation, examples, samples, demos, benchmarks, fixtures and test data. A test folder
// is the test rule's.
inline constexpr std::array<std::string_view, 19> ASIDE_DIRECTORIES = {
    "bench",   "benches",  "benchmark", "benchmarks", "demo",    "demos",    "doc",
    "docs",    "documentation", "example", "examples", "fixture", "fixtures", "sample",
    "samples", "testdata", "test_data", "doc_examples", "docs_src"};

// The characters that join a word of ASIDE_DIRECTORIES to the rest of a folder's name.
inline constexpr std::string_view ASIDE_NAME_JOINERS = "_-";

// Whether a folder's name stands aside: it is a name of ASIDE_DIRECTORIES, or begins with
// one followed by a joiner ("docs_src", "examples-old"), or ends with one after a joiner
// ("api_docs"); ASCII letter case ignored.
bool is_aside_directory(std::string_view name);

// Whether a repository-relative path lies below an aside folder (is_aside_directory) at any
// depth; the file's own name does not count, nor the package folders below a JVM source
// root ("src/main/java/com/example/demo/"). The one rule every reader of the product's
// code applies: endpoints, entry points, flows, retrieval and the wiki's planners.
bool is_aside_path(std::string_view path);

// Holds for a file `f` that lies below no aside folder, as is_aside_path says: a condition
// on f.id over the files table, with bound LIKE patterns in table order.
SqlFragment outside_aside_filter();

}  // namespace vantel_zorvane::storage
