// The labels of the parts of a split unit: a file's stem and a name from a part's content,
// made distinct across one unit. Pure; any thread.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// One part of a split unit: its label, its kind (KIND_DEEP_DIVE or KIND_SUBSYSTEM) and files.
struct UnitPart {
  std::string label;
  std::string kind;
  std::vector<std::string> files;

  bool operator==(const UnitPart&) const = default;
};

// The share of a part's mass a family must hold to name the part.
inline constexpr double FAMILY_SHARE = 0.5;

// The file name after the last "/", cut before its first "."; may be empty.
std::string stem(std::string_view path);

// A non-empty label for the files from their content that is not one of `taken`.
std::string content_label(const std::vector<std::string>& files, std::string_view root, const FactsByPath& facts,
                          const std::set<std::string>& taken = {});

// The names of a label or a merged title: its text cut at every ", " and every " and ", in
// order, empty names and repeats kept.
std::vector<std::string> label_names(std::string_view label);

// The parts in their order with their kinds and files, relabelled so no two share a label.
std::vector<UnitPart> distinct_labels(const std::vector<UnitPart>& parts, std::string_view root,
                                      const FactsByPath& facts);

}  // namespace vantel_zorvane::wiki
