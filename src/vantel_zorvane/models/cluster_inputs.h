// What the code-page planner reads of the index: the facts of a production file, a project
// unit and an evidence-backed file edge. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace vantel_zorvane::models {

// One production file: its repository-relative path ("/" separators), the symbols the index
// holds for it and its length in lines.
struct FileFacts {
  std::string path;
  std::int64_t symbols = 0;
  std::int64_t loc = 0;

  bool operator==(const FileFacts&) const = default;
};

// One project unit: its root directory (repository-relative, no trailing "/"; "" is the
// repository) and its name as its ecosystem writes it ("@scope/ports", "shop.store").
struct UnitRef {
  std::string root;
  std::string name;

  bool operator==(const UnitRef&) const = default;
};

// One evidence-backed dependency: the file that refers, the file referred to and the number
// of references behind it. A pair may occur several times; the weights add up.
struct FileEdge {
  std::string source;
  std::string target;
  std::int64_t weight = 0;

  bool operator==(const FileEdge&) const = default;
};

}  // namespace vantel_zorvane::models
