// The inner steps of the code-page planner, declared for its tests: unit names and the
// assignment of files to units, the unit links and the small-unit merge, families of sibling
// units, the pages of one unit with their anchors and titles, page depth and z-scores, and the
// check that every file lies on exactly one page. Pure; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/wiki/plan/part_labels.h"
#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// Unit root to the paths it holds; ordered so walking it is deterministic.
using MembersByRoot = std::map<std::string, std::vector<std::string>>;
// Unit root to display name.
using NamesByRoot = std::map<std::string, std::string>;

// Each unit's root to its name without a leading npm scope ("@scope/ports" gives "ports"; a
// name that is a scope alone stays whole); a later unit with one root wins.
NamesByRoot unit_names(const std::vector<UnitRef>& units);

// Each path under the deepest unit root that holds it, else under its directory; the lists
// keep the order of `paths`.
MembersByRoot assign_units(const std::vector<std::string>& paths, const NamesByRoot& names);

// Each unit root to the other unit roots its files share an edge of `graph` with.
std::map<std::string, std::set<std::string>> directed_units(const MembersByRoot& members, const Graph& graph);

// The units with every small unit folded into its sole linked unit (roots in ascending
// order, folds that would make a cycle refused); every list sorted.
MembersByRoot merge_small(const MembersByRoot& members, const Graph& graph, const FactsByPath& facts);

// A file name that says nothing of a unit's shape: an init file, "*.config.*", "tsconfig*",
// "setup.*".
bool is_boilerplate(std::string_view name);

// The paths below `root`, relative to it, that are not boilerplate.
std::set<std::string> relative_names(std::string_view root, const std::vector<std::string>& paths);

// The families of sibling units: (directory, member roots) by ascending directory, and every
// other root of `members` in ascending order.
struct UnitFamilies {
  std::vector<std::pair<std::string, std::vector<std::string>>> families;
  std::vector<std::string> singles;

  bool operator==(const UnitFamilies&) const = default;
};
UnitFamilies families(const MembersByRoot& members, const NamesByRoot& names, const FactsByPath& facts);

// The title of a family page: its directory's last segment and " family"; at the top of the
// repository the repository unit's name when it has one, else "repository root".
std::string family_title(std::string_view directory, const NamesByRoot& names);

// The pages of one family, the family page first; every anchor handed out is added to `used`.
std::vector<Cluster> family_pages(const std::string& directory, const std::vector<std::string>& roots,
                                  const MembersByRoot& members, const NamesByRoot& names, const FactsByPath& facts,
                                  const Graph& graph, const ClusterLimits& limits, std::set<std::string>& used);

// The title of a unit page: its display name, else its directory without a leading "src"
// ("repository root" when nothing is left), and " module".
std::string unit_title(std::string_view root, const NamesByRoot& names);

// `base`, else `base`-2, `base`-3, ... : the first id neither in `used` nor CATCH_ALL_ID,
// added to `used`.
std::string unique_anchor(const std::string& base, std::set<std::string>& used);

// The parts of a unit as the split rule gives them, made to hold each of `paths` exactly
// once: a file placed again is dropped from the later part, a part left empty is dropped, and
// a file on no part joins the part its edges weigh most toward (a tie: the earlier part; no
// edge: the first "subsystem" part, else the first part), that part's files then sorted. No
// part left at all: one "subsystem" part of every path, unlabelled.
std::vector<UnitPart> whole_parts(std::vector<UnitPart> parts, const std::vector<std::string>& paths,
                                  const Graph& graph);

// The pages of one unit: one page, or a "group" page followed by one page per part.
std::vector<Cluster> unit_pages(const std::string& anchor, const std::string& title, const std::string& root,
                                const std::vector<std::string>& paths, const FactsByPath& facts, const Graph& graph,
                                const ClusterLimits& limits, std::set<std::string>& used);

// Throws std::logic_error naming the path unless every path of `facts` lies on exactly one
// page and no page lists a path outside `facts`.
void check_every_file_placed(const std::vector<Cluster>& clusters, const FactsByPath& facts);

// The number of ancestors of the page among `by_anchor`.
int page_depth(const Cluster& page, const std::map<std::string, const Cluster*>& by_anchor);

// The population z-scores of the values, all 0.0 when they do not spread.
std::vector<double> zscores(const std::vector<double>& values);

// The value rounded to 6 decimal places on its exact binary value, a half to the even side.
double round_to_6_places(double value);

}  // namespace vantel_zorvane::wiki
