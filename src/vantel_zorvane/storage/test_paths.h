// The test-path predicate of the index and its SQL form: whether a repository path
// holds test code, as a C++ function and as the application function registered on
// every connection, so rankings can group test files inside SQLite.
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database.h"

namespace vantel_zorvane::storage {

// The name of the SQL function (one text argument, 1 for a test path) that every
// connection of the index registers.
inline constexpr std::string_view TEST_PATH_FUNCTION = "vz_is_test_path";

// True when the "/"-separated repository path holds test code: a directory named as a
// test directory of a registered language (any case), or a file name that matches one
// of the registered test-file globs.
bool is_test_path(std::string_view path);

// The condition over `alias` that holds for a test file (`exclude` false) or for a file
// that is not one (`exclude` true), and the values it binds. `via` "path" reads
// alias.path; "id" reads the path of the files row whose id is alias.id. The values are
// always empty: callers that bind them and callers that drop them agree.
std::pair<std::string, Params> sql_test_path_filter(std::string_view alias, bool exclude,
                                                    std::string_view via = "path");

}  // namespace vantel_zorvane::storage
