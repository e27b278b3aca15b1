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

// The path less its extension: the last component's text from its last "." when
// something other than "." stands before it.
std::string_view path_without_extension(std::string_view path);
// The file name less its extension.
std::string_view file_name_stem(std::string_view path);
// Whether a test file's name says which source file it tests: a test file of the same
// language whose name is the source's with a test word before or after it
// (test_cart.py, cart_test.go, cart.test.ts, cart.spec.ts, CartTest.java, ...).
bool test_named_after(std::string_view test_path, std::string_view source_path);

// The condition over `alias` that holds for a test file (`exclude` false) or for a file
// that is not one (`exclude` true), and the values it binds. `via` "path" reads
// alias.path; "id" reads the path of the files row whose id is alias.id. The values are
// always empty: callers that bind them and callers that drop them agree.
std::pair<std::string, Params> sql_test_path_filter(std::string_view alias, bool exclude,
                                                    std::string_view via = "path");

}  // namespace vantel_zorvane::storage
