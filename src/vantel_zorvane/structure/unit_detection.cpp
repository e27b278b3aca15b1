/*
 * Runs the detection of a repository's units from its sorted paths and the manifests found among
 * them. The manifests are read first, the workspace members are resolved from them, and a series
 * of passes then places drafts by root. The passes share the draft map, and a root that is already
 * placed refuses a later draft, so the order of the calls in run decides which kind and name a
 * directory gets. The drafts are turned into units only after the last pass.
 */
#include "vantel_zorvane/structure/unit_detection.h"

#include <algorithm>

#include "vantel_zorvane/structure/manifest_kinds.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::structure::detail {

// Created on first use and never destroyed, so the reference stays valid even while the program
// shuts down.
const logging::Logger& units_log() {
  static const logging::Logger* log = new logging::Logger("vantel_zorvane.structure.unit_detection");
  return *log;
}

// The result is a view into the argument, so the text behind it must outlive the result; the same
// holds for parent_of.
std::string_view last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The tree is built from the member paths_, not from the emptied parameter, which relies on paths_
// being declared before tree_. The reader is kept by reference and must outlive this object.
Detection::Detection(std::vector<std::string> paths, const ManifestReader& reader, std::string root_name)
    : paths_(std::move(paths)), tree_(FileTree::of(paths_)), reader_(reader), root_name_(std::move(root_name)) {
  for (const auto& [directory, names] : tree_.files) {
    if (directory.empty()) continue;
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return is_package_manifest(name); })) {
      package_directories_.push_back(directory);
    }
  }
  std::sort(package_directories_.begin(), package_directories_.end());
}

// The first draft at a root wins; this is what gives earlier passes their authority over later
// ones.
bool Detection::place(const std::string& root, Draft draft) {
  if (drafts_.contains(root)) return false;
  drafts_.insert_or_assign(root, std::move(draft));
  return true;
}

Said Detection::manifests() const {
  std::vector<std::string> wanted;
  for (const auto& path : paths_) {
    if (is_manifest(last_segment(path))) wanted.push_back(path);
  }
  // The binary search relies on the paths being sorted. A GO_WORK file that is not among them is
  // still tried, as the last entry of the list, which is how the loop below recognises the probe.
  const bool probe_go_work = !std::binary_search(paths_.begin(), paths_.end(), std::string(GO_WORK));
  if (probe_go_work) wanted.emplace_back(GO_WORK);

  std::vector<std::pair<std::string, DirectoryManifests>> by_directory;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const bool probe = probe_go_work && i + 1 == wanted.size();
    auto manifest = reader_.read(wanted[i], probe);
    if (!manifest) continue;
    std::string directory(parent_of(wanted[i]));
    // Keeps positions rather than pointers, because the vector moves its elements as it grows.
    auto [at, added] = index.emplace(directory, by_directory.size());
    if (added) by_directory.emplace_back(directory, DirectoryManifests{});
    by_directory[at->second].second.emplace_back(std::string(last_segment(wanted[i])), std::move(*manifest));
  }
  Said said;
  for (auto& [directory, entries] : by_directory) {
    // A stable sort, so manifests of equal precedence keep their path order and the naming one is
    // the same on each run.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return precedence(a.first) < precedence(b.first); });
    said.insert_or_assign(directory, std::move(entries));
  }
  return said;
}

namespace {

std::vector<std::string> sorted_directories(const Said& said) {
  std::vector<std::string> directories;
  for (const auto& entry : said) directories.push_back(entry.first);
  std::sort(directories.begin(), directories.end());
  return directories;
}

std::vector<Manifest> manifests_of(const Said& said, std::string_view directory) {
  std::vector<Manifest> manifests;
  if (const auto* entries = said.find(directory)) {
    for (const auto& entry : *entries) manifests.push_back(entry.second);
  }
  return manifests;
}

// An empty name counts as none, so that callers fall back to their own choice instead of placing a
// nameless unit.
std::optional<std::string> name_in(const Said& said, std::string_view directory) {
  const auto* entries = said.find(directory);
  if (entries == nullptr) return std::nullopt;
  auto name = manifest_name(*entries);
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace

std::vector<ProjectUnit> Detection::run() {
  const Said said = manifests();
  const Declared declared = members(said);

  // Placed first, so the repository keeps the empty root even if a manifest there also describes a
  // package.
  place("", Draft{UnitKind::repository, name_in(said, "").value_or(root_name_)});

  std::vector<std::string> member_roots;
  for (const auto& entry : declared) member_roots.push_back(entry.first);
  std::sort(member_roots.begin(), member_roots.end());
  for (const auto& root : member_roots) {
    // The member's own manifest names it first, then the name its declaration gave, then its
    // directory: libs/core without either becomes core.
    std::string name;
    if (auto own = name_in(said, root)) {
      name = *own;
    } else if (const auto* given = declared.find(root); given != nullptr && *given && !(*given)->empty()) {
      name = **given;
    } else {
      name = std::string(last_segment(root));
    }
    place(root, Draft{UnitKind::member, std::move(name)});
  }

  for (const auto& directory : sorted_directories(said)) {
    if (has_draft(directory)) continue;
    const auto& entries = *said.find(directory);
    // A directory whose manifests only describe a workspace, with no package among them, does not
    // become a unit here.
    if (std::none_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.second.package; })) continue;
    place(directory, Draft{UnitKind::package, name_in(said, directory).value_or(std::string(last_segment(directory)))});
  }

  // The roots are copied before the passes that can add drafts, so the map is not changed while it
  // is walked and new drafts do not serve as bases themselves.
  std::vector<std::string> bases;
  for (const auto& entry : drafts_) bases.push_back(entry.first);
  std::sort(bases.begin(), bases.end());
  for (const auto& base : bases) source_layout(base, manifests_of(said, base));
  for (const auto& base : bases) test_directories(base);
  fallback();
  auto units = finish();
  units_log().debug("Project units: {} units from {} paths and {} manifest directories", units.size(), paths_.size(),
                    said.size());
  return units;
}

}  // namespace vantel_zorvane::structure::detail
