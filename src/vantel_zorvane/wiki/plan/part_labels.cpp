/*
 * Names the parts of a split unit after what they hold and keeps those names distinct within the
 * unit. A part whose label is already used gets a new one from its files: the family with the most
 * mass if it is heavy enough and free, else the names of its heaviest files, with a number added
 * as a last resort. The labels given so far are passed along as the taken set, so the result
 * depends on the order of the parts.
 */
#include "vantel_zorvane/wiki/plan/part_labels.h"

#include <algorithm>
#include <map>

#include "vantel_zorvane/wiki/plan/unit_split.h"

namespace vantel_zorvane::wiki {

namespace {

// The family a label names a file by: its family key without leading "_", else "core".
std::string label_family_name(std::string_view path, std::string_view root) {
  const std::string key = family_key(path, root);
  const std::size_t start = key.find_first_not_of('_');
  return start == std::string::npos ? std::string("core") : key.substr(start);
}

std::string label_without_leading_underscores(std::string text) {
  const std::size_t start = text.find_first_not_of('_');
  return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

std::string stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // find gives npos for a name without a dot, and substr then keeps the whole name. ".env" gives
  // "" and "a.test.cpp" gives "a".
  return std::string(name.substr(0, name.find('.')));
}

std::vector<std::string> label_names(std::string_view label) {
  std::vector<std::string> names;
  std::size_t start = 0;
  std::size_t pos = 0;
  // "a, b and c" is cut at positions 1 and 4 and gives "a", "b", "c". The last name is added after
  // the loop, so an empty label still gives one empty name.
  while (pos < label.size()) {
    std::size_t cut = 0;
    if (label.compare(pos, 2, ", ") == 0) {
      cut = 2;
    } else if (label.compare(pos, 5, " and ") == 0) {
      cut = 5;
    }
    if (cut == 0) {
      ++pos;
      continue;
    }
    names.emplace_back(label.substr(start, pos - start));
    pos += cut;
    start = pos;
  }
  names.emplace_back(label.substr(start));
  return names;
}

std::string content_label(const std::vector<std::string>& files, std::string_view root, const FactsByPath& facts,
                          const std::set<std::string>& taken) {
  struct Weighed {
    std::int64_t mass;
    const std::string* path;
  };
  std::vector<Weighed> weighed;
  weighed.reserve(files.size());
  std::map<std::string, std::int64_t> weight_by_family;
  std::int64_t total = 0;
  for (const std::string& path : files) {
    // Each file needs an entry in `facts`; the lookup has no fallback.
    const FileFacts& fact = facts.at(path);
    const std::int64_t mass = fact.symbols + fact.loc;
    weighed.push_back({mass, &path});
    weight_by_family[label_family_name(path, root)] += mass;
    total += mass;
  }
  // The heaviest family; the map's key order makes the smaller name win a tie.
  std::string family = "core";
  std::int64_t family_weight = 0;
  bool found = false;
  for (const auto& [name, weight] : weight_by_family) {
    // `found` lets the first family win even when its weight is 0, so files without mass still get
    // a family name.
    if (!found || weight > family_weight) {
      family = name;
      family_weight = weight;
      found = true;
    }
  }
  // With a total of 0, a family weight of 0 would pass the share test; a total of 1 makes it fail,
  // so the file names decide.
  if (total == 0) total = 1;
  const bool family_taken = taken.contains(family);
  if (static_cast<double>(family_weight) >= FAMILY_SHARE * static_cast<double>(total) && !family_taken) {
    return family;
  }

  std::stable_sort(weighed.begin(), weighed.end(), [](const Weighed& a, const Weighed& b) {
    // Equal masses fall back to the path, so the label does not depend on the order of `files`.
    return a.mass != b.mass ? a.mass > b.mass : *a.path < *b.path;
  });
  const std::string family_prefix = family + "_";
  std::vector<std::string> names;
  for (const Weighed& file : weighed) {
    if (names.size() == 2) break;
    std::string name = label_without_leading_underscores(stem(*file.path));
    // If "auth" is taken, "auth_login.cpp" adds "login", as the family name no longer tells the
    // parts apart.
    if (family_taken && name.starts_with(family_prefix)) name.erase(0, family_prefix.size());
    if (name.empty()) name = family;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::string label = names.empty() ? family : names.size() == 1 ? names[0] : names[0] + " and " + names[1];
  if (!taken.contains(label)) return label;
  // Ends because `taken` is finite: with "core" and "core 2" taken, the label is "core 3".
  for (std::size_t number = 2;; ++number) {
    std::string numbered = label + " " + std::to_string(number);
    if (!taken.contains(numbered)) return numbered;
  }
}

std::vector<UnitPart> distinct_labels(const std::vector<UnitPart>& parts, std::string_view root,
                                      const FactsByPath& facts) {
  std::set<std::string> seen;
  std::vector<UnitPart> relabelled;
  relabelled.reserve(parts.size());
  for (const UnitPart& part : parts) {
    // The first part with a label keeps it. `seen` also holds the labels made here, so a later
    // part whose own label equals one of them is relabelled too.
    std::string label = seen.contains(part.label) ? content_label(part.files, root, facts, seen) : part.label;
    seen.insert(label);
    relabelled.push_back({std::move(label), part.kind, part.files});
  }
  return relabelled;
}

}  // namespace vantel_zorvane::wiki
