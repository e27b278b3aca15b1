// The provenance filters of graph queries: conditions that keep a query on the production
// source code of the index, as (SQL text, values) pairs for a statement's WHERE clause.
//
// The texts name the symbol as `s` and its file as `f`; every value is bound, in order, by
// the caller. Built from the language registry and the test-path function that every
// connection registers. Pure; any thread.
#pragma once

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

}  // namespace vantel_zorvane::storage
