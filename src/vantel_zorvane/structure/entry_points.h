// The entry points of the production code, read from the index: the exported top-level
// functions and classes that nothing calls (for the index report), and the exported
// symbols whose names match given patterns, callers or not (for the wiki's flow detector,
// which also wants handlers that a registry or a parser calls).
//
// Both readers run the one statement of detail::entry_rows: symbols of source languages
// outside test files and outside benchmarks, examples, documents and fixtures
// (storage::ASIDE_DIRECTORIES), closures left out, ordered by evidence-backed fan-out. Nesting is read
// from the dotted fully qualified names. No state; at most one statement per call, on the
// caller's thread; a failure of the database reaches the caller unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::structure {

// One entry point. Equal when all fields are equal.
struct EntryPoint {
  std::string name;
  std::string kind;  // "function", "class" or "method"
  std::string path;  // of the symbol's file
  std::int64_t line = 0;
  // The edges of any kind that leave the symbol with a trusted resolution.
  std::int64_t fan_out = 0;
  bool operator==(const EntryPoint&) const = default;
};

// The most rows one call returns, and the most name patterns one call takes (each is a
// bound value and a term of one OR chain, which SQLite bounds in depth).
inline constexpr std::int64_t MAX_ENTRY_POINTS = 10000;
inline constexpr std::size_t MAX_ENTRY_POINT_PATTERNS = 256;
// The longest name pattern, in bytes (SQLite refuses patterns past its own limit).
inline constexpr std::size_t MAX_ENTRY_POINT_PATTERN_BYTES = 1024;

// The exported functions, classes and methods that lie under no function, method or class
// of their own file and that no edge other than a legacy one targets: highest fan-out
// first, then by name in byte order, then by path, line and id. At most `limit` rows;
// `limit` outside 0..MAX_ENTRY_POINTS throws std::invalid_argument.
std::vector<EntryPoint> find_entry_points(storage::Repository& repository, std::int64_t limit);

// The exported functions, classes and methods whose name matches one of `patterns` (SQL
// LIKE patterns, "\" makes the next character literal; bound as values, never written into
// the statement) and that lie under no function or method of their own file, with or
// without callers; order and `limit` as above. No patterns: an empty list, no statement.
// More than MAX_ENTRY_POINT_PATTERNS patterns, or one longer than
// MAX_ENTRY_POINT_PATTERN_BYTES, throws std::invalid_argument.
std::vector<EntryPoint> find_named_entry_points(storage::Repository& repository,
                                                const std::vector<std::string>& patterns, std::int64_t limit);

namespace detail {

// The parent kinds under which each reader leaves nested symbols out.
inline constexpr std::string_view CLOSURE_PARENTS[] = {"function", "method"};
inline constexpr std::string_view ALL_PARENTS[] = {"function", "method", "class"};

// The shared statement. `condition` begins with "AND" and ends the WHERE clause;
// `condition_params` are its values in order; `nested_in` are symbol kinds of the code's
// own (lower-case letters and "_", else std::invalid_argument). Binds the language
// filter's values, the test filter's, `condition_params`, then `limit`.
std::vector<EntryPoint> entry_rows(storage::Repository& repository, std::string_view condition,
                                   const storage::Params& condition_params, std::span<const std::string_view> nested_in,
                                   std::int64_t limit);

}  // namespace detail

}  // namespace vantel_zorvane::structure
