// The directories of the indexed files, built once per unit detection from their paths, so
// that no pass of the detection looks at the disk; and the two questions the passes ask of
// a name: is a file code, does a directory name mark tests. Filled by `of`, read only
// afterwards; one tree belongs to one detection on one thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::structure {

// A directory is written as the paths write it ("" is the repository root); only the keys
// of `lowered` are lower-cased. Name sets are ordered by code point.
struct FileTree {
  using Names = std::set<std::string, std::less<>>;
  template <typename Value>
  using ByDirectory = std::unordered_map<std::string, Value, utils::StringHash, std::equal_to<>>;
  using Directories = std::unordered_set<std::string, utils::StringHash, std::equal_to<>>;

  ByDirectory<Names> files;         // a directory -> the names of the files it holds directly
  ByDirectory<Names> children;      // a directory -> the names of its subdirectories
  Directories directories;          // every directory holding a file at any depth, ancestors included
  Directories code;                 // every directory holding a code file at any depth
  ByDirectory<std::string> lowered; // lower-cased form -> the first directory met with it

  // The tree of `paths`: cleaned, distinct, sorted by code point, each naming a file (the
  // order matters only for `lowered`).
  static FileTree of(const std::vector<std::string>& paths);

  // The directory as the tree writes it: itself when held exactly, else the first-met
  // directory of the same lower-cased form; none when the tree holds it in no case.
  std::optional<std::string> find(std::string_view directory) const;

  bool holds_directory(std::string_view directory) const { return directories.find(directory) != directories.end(); }
  bool holds_code(std::string_view directory) const { return code.find(directory) != code.end(); }
  // The names of the directory's subdirectories or files; empty when it has none.
  const Names& children_of(std::string_view directory) const;
  const Names& files_of(std::string_view directory) const;
};

// The file is code by its name alone: the language registry's classification has the
// tier "code" (whether or not the index reads the language).
bool is_code(std::string_view file_name);

// The one path segment, lower-cased, is one of the registry's test directory names.
bool is_test_name(std::string_view directory_name);

// Unicode lower-casing of a whole text, with a fast path for ASCII.
std::string lower_text(std::string_view text);

}  // namespace vantel_zorvane::structure
