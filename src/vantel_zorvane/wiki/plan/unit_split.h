// The split rule: the parts of a project unit too big for one page. A god file is a deep-dive
// part of its own; the other files split by file-name family, then by community of the file
// graph, then into chunks in path order, nested at most MAX_SPLIT_DEPTH deep. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/plan/part_labels.h"
#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

inline constexpr int MAX_SPLIT_DEPTH = 2;

// Whether the files together hold more symbols than max_symbols or more lines than max_loc
// (both halved, rounding down, when `half`).
bool oversized(const std::vector<std::string>& paths, const FactsByPath& facts, const ClusterLimits& limits,
               bool half = false);

// Whether a file holds more symbols than god_file_symbols or more lines than god_file_loc.
bool is_god_file(const FileFacts& file, const ClusterLimits& limits);

// The family of a file below a root: its first directory below the root, else its file name
// before the first "_", "-" or "."; may be empty.
std::string family_key(std::string_view path, std::string_view root);

// The parts of a unit, each path in exactly one; one part when the unit is not split. At
// depth 0 the labels differ.
std::vector<UnitPart> split_files(const std::vector<std::string>& paths, std::string_view root,
                                  const FactsByPath& facts, const Graph& graph, const ClusterLimits& limits,
                                  int depth = 0);

// A group of a unit's files made by the grouping steps; an empty label means the part is
// named by its content.
struct FileGroup {
  std::string label;
  std::vector<std::string> files;

  bool operator==(const FileGroup&) const = default;
};

// The parts of a unit that is split: a deep-dive part per god file (`gods`, in path order),
// then the parts of the groups of the other files of `ordered`, a group oversized at a depth
// below MAX_SPLIT_DEPTH split again in its place when there is more than one group.
std::vector<UnitPart> split_parts(const std::vector<std::string>& ordered, const std::vector<std::string>& gods,
                                  std::string_view root, const FactsByPath& facts, const Graph& graph,
                                  const ClusterLimits& limits, int depth);

// The groups of the files other than god files: one when they fit a page, else the stem
// families when there are two or more, else the communities, else chunks in path order.
std::vector<FileGroup> rest_groups(const std::vector<std::string>& rest, std::string_view root,
                                   const FactsByPath& facts, const Graph& graph, const ClusterLimits& limits);

// The families of more than one file that are big enough, in key order, with the loose
// files as a last group of their own or, when too few, joined to the last family.
std::vector<FileGroup> stem_families(const std::vector<std::string>& paths, std::string_view root,
                                     const FactsByPath& facts);

// The paths in order cut into chunks that fit a page; a file alone over the limits sits alone.
std::vector<std::vector<std::string>> path_chunks(const std::vector<std::string>& paths, const FactsByPath& facts,
                                                  const ClusterLimits& limits);

}  // namespace vantel_zorvane::wiki
