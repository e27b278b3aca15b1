// The duplicated bodies of production code: functions and methods whose stored body hash
// (of the whole body text, white space normalised; see the symbol collector) another one
// shares, so bodies that differ in any name or literal are never grouped. Only bodies of at
// least MIN_DUPLICATE_BODY_LINES lines of code count (blank, comment and docstring lines left
// out), so stubs and one-line getters are no duplicates.
//
// Reads only; any thread (the statement joins the calling thread's open transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::quality {

// The fewest lines of code a body holds to count (a definition of five lines holds four).
inline constexpr std::int64_t MIN_DUPLICATE_BODY_LINES = 4;

// One member of a group of bodies that share a digest.
struct DuplicateBody {
  std::int64_t group = 0;  // 1 for the largest group, then 2, ... (ties by body hash)
  std::string fqn;
  std::string name;
  std::string kind;
  std::string file;
  std::int64_t line = 0;
  std::int64_t lines = 0;  // the lines the definition spans
  bool operator==(const DuplicateBody&) const = default;
};

struct DuplicatePage {
  std::vector<DuplicateBody> results;  // by group, then fqn
  std::int64_t total_count = 0;        // every member of every group, whatever the page
  std::int64_t group_count = 0;
  bool truncated = false;  // more members follow this page
  bool operator==(const DuplicatePage&) const = default;
};

// One page of the duplicate groups of production source files (source languages, no test
// path); `component`, when given and not empty, keeps only that component's files (the
// groups are formed among them). `limit` and `offset` are clamped at 0.
DuplicatePage find_duplicate_bodies(storage::Repository& repository,
                                    const std::optional<std::string>& component = std::nullopt,
                                    std::int64_t limit = 50, std::int64_t offset = 0);

}  // namespace vantel_zorvane::quality
