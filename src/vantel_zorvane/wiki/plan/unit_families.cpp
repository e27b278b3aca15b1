// Families of sibling units: three or more units in one directory that is no unit itself,
// sharing a file that says something of their shape, of comparable mass; one page for the
// family, or the family page over a page per member when one member is big.
#include <algorithm>
#include <limits>

#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/code_page_steps.h"
#include "vantel_zorvane/wiki/plan/unit_split.h"
#include "vantel_zorvane/wiki/plan/wiki_communities.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

namespace {

std::string_view families_last_segment(std::string_view text) {
  const auto slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

std::string families_parent_directory(const std::string& root) {
  const auto slash = root.rfind('/');
  return slash == std::string::npos ? std::string() : root.substr(0, slash);
}

}  // namespace

bool is_boilerplate(std::string_view name) {
  return is_init_file(name) || name.find(".config.") != std::string_view::npos || name.starts_with("tsconfig") ||
         name.starts_with("setup.");
}

std::set<std::string> relative_names(std::string_view root, const std::vector<std::string>& paths) {
  // The closing "/" keeps the root "libs/a" from claiming files of "libs/ab"; an empty root gives
  // an empty prefix, which each path starts with.
  const std::string prefix = root.empty() ? std::string() : std::string(root) + "/";
  std::set<std::string> names;
  for (const std::string& path : paths) {
    if (!path.starts_with(prefix) || is_boilerplate(families_last_segment(path))) continue;
    names.insert(path.substr(prefix.size()));
  }
  return names;
}

UnitFamilies families(const MembersByRoot& members, const NamesByRoot& names, const FactsByPath& facts) {
  std::map<std::string, std::vector<std::string>> candidates;
  for (const auto& [root, paths] : members) {
    // The repository unit has no directory above it, and its parent would come out as "", the key
    // shared by the units at the top. Units passed over here end in `singles`.
    if (root.empty() || !names.contains(root)) continue;
    candidates[families_parent_directory(root)].push_back(root);
  }
  UnitFamilies result;
  std::set<std::string> taken;
  for (auto& [directory, roots] : candidates) {
    // For units at the top `directory` is "", so a repository unit among the members keeps them
    // from forming a family.
    if (roots.size() < MIN_FAMILY_MEMBERS || members.contains(directory)) continue;
    std::set<std::string> shared = relative_names(roots.front(), members.at(roots.front()));
    std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
    std::int64_t largest = 0;
    for (const std::string& root : roots) {
      const std::vector<std::string>& paths = members.at(root);
      if (root != roots.front()) {
        const std::set<std::string> own = relative_names(root, paths);
        std::set<std::string> both;
        // Both inputs are sorted sets, as the algorithm requires, and the result goes to a third
        // set because the output may not overlap the inputs. {a.py, b.py} and {b.py, c.py} leave
        // {b.py}; once empty, `shared` stays empty.
        std::set_intersection(shared.begin(), shared.end(), own.begin(), own.end(), std::inserter(both, both.end()));
        shared = std::move(both);
      }
      const auto [symbols, loc] = size_of(paths, facts);
      smallest = std::min(smallest, symbols + loc);
      largest = std::max(largest, symbols + loc);
    }
    // The floor of 1 keeps a member of mass 0 from making the bound 0: the largest may then still
    // reach FAMILY_MASS_RATIO itself.
    if (shared.empty() || largest > FAMILY_MASS_RATIO * std::max<std::int64_t>(1, smallest)) continue;
    std::sort(roots.begin(), roots.end());
    taken.insert(roots.begin(), roots.end());
    result.families.emplace_back(directory, roots);
  }
  // Each unit lands either in a family or here, so none drops out of the result.
  for (const auto& [root, paths] : members) {
    if (!taken.contains(root)) result.singles.push_back(root);
  }
  return result;
}

std::string family_title(std::string_view directory, const NamesByRoot& names) {
  if (!directory.empty()) return std::string(families_last_segment(directory)) + " family";
  // A family at the top of the repository: the repository unit's name when the units name it
  // (it holds no file, or the family would not form), else the words the unit titles use.
  const auto repository = names.find("");
  if (repository != names.end() && !repository->second.empty()) return repository->second + " family";
  return "repository root family";
}

std::vector<Cluster> family_pages(const std::string& directory, const std::vector<std::string>& roots,
                                  const MembersByRoot& members, const NamesByRoot& names, const FactsByPath& facts,
                                  const Graph& graph, const ClusterLimits& limits, std::set<std::string>& used) {
  // The family takes its anchor first, since the member ids are built from it; on a clash the
  // later caller gets the suffix.
  const std::string family_id = unique_anchor(unit_anchor(directory), used);
  const std::string title = family_title(directory, names);
  std::vector<std::string> files;
  for (const std::string& root : roots) {
    const std::vector<std::string>& paths = members.at(root);
    files.insert(files.end(), paths.begin(), paths.end());
  }
  std::sort(files.begin(), files.end());
  const auto [symbols, loc] = size_of(files, facts);
  // One member over half of either page limit is enough: with max_loc 1000, a member of 501 lines
  // gives the family separate member pages.
  const bool warranted = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
    return oversized(members.at(root), facts, limits, true);
  });
  if (!warranted) return {Cluster{family_id, title, KIND_FAMILY, directory, files, symbols, loc}};

  // The files go to the member pages, so the list here is empty, while the totals still count the
  // files of all members.
  Cluster family{family_id, title, KIND_FAMILY, directory, {}, symbols, loc};
  std::vector<Cluster> member_pages;
  for (const std::string& root : roots) {
    const std::string member_id =
        unique_anchor(family_id + "-" + page_slug(families_last_segment(root)), used);
    // `member_id` is already in `used`; unit_pages takes it as given and makes only the ids of its
    // parts unique.
    std::vector<Cluster> pages =
        unit_pages(member_id, unit_title(root, names), root, members.at(root), facts, graph, limits, used);
    for (Cluster& page : pages) {
      // A split member comes back as a group page and parts that already name the group as parent.
      // Only the page without a parent is hung under the family, so the parts stay below their
      // group.
      if (page.parent) continue;
      page.parent = family_id;
      family.children.push_back(page.anchor);
    }
    member_pages.insert(member_pages.end(), std::make_move_iterator(pages.begin()),
                        std::make_move_iterator(pages.end()));
  }
  std::vector<Cluster> result{std::move(family)};
  result.insert(result.end(), std::make_move_iterator(member_pages.begin()),
                std::make_move_iterator(member_pages.end()));
  return result;
}

}  // namespace vantel_zorvane::wiki
