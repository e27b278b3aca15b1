// The last step of a detection: the drafts that own a file (and the repository) become
// units, with names that do not clash, parents and layers, ordered by root.
#include <algorithm>
#include <unordered_set>

#include "vantel_zorvane/structure/unit_detection.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

std::vector<ProjectUnit> Detection::finish() const {
  std::unordered_set<std::string> owned;
  for (const auto& [owner, path] : owners()) owned.insert(owner);
  std::vector<std::string> kept;
  for (const auto& entry : drafts_) {
    if (entry.first.empty() || owned.count(entry.first) != 0) kept.push_back(entry.first);
  }
  const auto named = names(kept);

  std::sort(kept.begin(), kept.end());
  std::unordered_map<std::string, std::string> by_root;
  for (const auto& root : kept) by_root.emplace(root, root);
  std::unordered_map<std::string, models::Layer> layers;
  std::vector<ProjectUnit> units;
  units.reserve(kept.size());
  for (const auto& root : kept) {
    std::optional<std::string> parent;
    std::optional<models::Layer> held_in;
    if (!root.empty()) {
      // The root itself is the file's "path": the walk starts at its parent directory.
      parent = most_specific<std::string>(by_root, root).value_or("");
      if (!parent->empty()) held_in = layers.at(*parent);
    }
    const auto unit_layer = layer(root, held_in);
    layers.emplace(root, unit_layer);
    units.push_back(ProjectUnit{named.at(root), root, drafts_.find(root)->kind, unit_layer, parent});
  }
  return units;
}

namespace {

// A name no unit has taken yet: the wanted one, else qualified by the unit's root, else
// that qualified name numbered. Every qualified name is checked again, as a unit can
// want a name that is another's qualified name.
std::string free_name(const std::string& wanted, const std::string& root,
                      const std::unordered_set<std::string>& taken) {
  if (taken.count(wanted) == 0) return wanted;
  const std::string qualified = wanted + " (" + (root.empty() ? std::string("root") : root) + ")";
  if (taken.count(qualified) == 0) return qualified;
  // At most taken.size() numbers are taken, so this ends.
  for (std::size_t number = 2;; ++number) {
    std::string numbered = qualified + " (" + std::to_string(number) + ")";
    if (taken.count(numbered) == 0) return numbered;
  }
}

}  // namespace

std::unordered_map<std::string, std::string> Detection::names(const std::vector<std::string>& kept) const {
  std::vector<std::string> free_roots;
  std::vector<std::string> based;
  for (const auto& root : kept) (drafts_.find(root)->base ? based : free_roots).push_back(root);

  // The roots that want one name, sorted: a root holds another of its group exactly when
  // the first of them at or after root + "/" begins with it (the repository: when the
  // group has another root).
  std::unordered_map<std::string, std::vector<std::string>> claims;
  for (const auto& root : free_roots) claims[drafts_.find(root)->name].push_back(root);
  for (auto& [name, group] : claims) std::sort(group.begin(), group.end());
  std::vector<std::string> holders;
  std::vector<std::string> order;
  for (const auto& root : free_roots) {
    const auto& group = claims[drafts_.find(root)->name];
    bool holder = false;
    if (root.empty()) {
      holder = group.size() > 1;
    } else {
      const std::string below = root + "/";
      auto next = std::lower_bound(group.begin(), group.end(), below);
      holder = next != group.end() && next->compare(0, below.size(), below) == 0;
    }
    (holder ? holders : order).push_back(root);
  }
  order.insert(order.end(), holders.begin(), holders.end());
  order.insert(order.end(), based.begin(), based.end());

  std::unordered_map<std::string, std::string> named;
  std::unordered_set<std::string> taken;
  for (const auto& root : order) {
    const Draft& draft = *drafts_.find(root);
    std::string wanted = draft.name;
    if (draft.base) {
      auto package = named.find(*draft.base);
      std::string package_name;
      if (package != named.end()) {
        package_name = package->second;
      } else if (const Draft* base_draft = drafts_.find(*draft.base)) {
        package_name = base_draft->name;
      }
      wanted = package_name + draft.separator + draft.name;
    }
    std::string name = free_name(wanted, root, taken);
    taken.insert(name);
    named.emplace(root, std::move(name));
  }
  return named;
}

}  // namespace vantel_zorvane::structure::detail
