/*
 * Decides which files of a unit share a page. split_files sorts the paths, picks out the god files
 * and returns one part when there are none and the rest fits; otherwise split_parts takes over and
 * has rest_groups divide the other files. A group still too big goes back into split_files one
 * level deeper, so the two call each other until the depth limit. The steps share no state beyond
 * their arguments, and each path needs an entry in the facts.
 */
#include "vantel_zorvane/wiki/plan/unit_split.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "vantel_zorvane/wiki/plan/wiki_communities.h"

namespace vantel_zorvane::wiki {

bool oversized(const std::vector<std::string>& paths, const FactsByPath& facts, const ClusterLimits& limits,
               bool half) {
  const auto [symbols, lines] = size_of(paths, facts);
  // Whole-number division: a limit of 801 halves to 400, so 400 still fits and 401 is over.
  const std::int64_t divisor = half ? 2 : 1;
  return symbols > limits.max_symbols / divisor || lines > limits.max_loc / divisor;
}

bool is_god_file(const FileFacts& file, const ClusterLimits& limits) {
  return file.symbols > limits.god_file_symbols || file.loc > limits.god_file_loc;
}

std::string family_key(std::string_view path, std::string_view root) {
  std::string_view relative = path;
  // The size test comes first so that the index is in range, and the "/" test keeps "libs/ab/x.py"
  // out of the root "libs/a". A path not below the root is used whole.
  if (!root.empty() && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    relative = path.substr(root.size() + 1);
  }
  const std::size_t slash = relative.find('/');
  if (slash != std::string_view::npos) return std::string(relative.substr(0, slash));
  // "user_store.py" gives "user" and ".env" the empty key; a name with no separator, such as
  // "Makefile", is kept whole because the search gives npos.
  return std::string(relative.substr(0, relative.find_first_of("_-.")));
}

namespace {

// Whether the communities hold every file of `rest` exactly once and nothing else.
bool split_communities_cover(const std::vector<std::vector<std::string>>& communities,
                             const std::vector<std::string>& rest) {
  // Sorted lists are compared, not sets, so a file held twice makes them differ.
  std::vector<std::string> held;
  for (const auto& community : communities) held.insert(held.end(), community.begin(), community.end());
  std::sort(held.begin(), held.end());
  std::vector<std::string> wanted = rest;
  std::sort(wanted.begin(), wanted.end());
  return held == wanted;
}

}  // namespace

std::vector<std::vector<std::string>> path_chunks(const std::vector<std::string>& paths, const FactsByPath& facts,
                                                  const ClusterLimits& limits) {
  std::vector<std::string> ordered = paths;
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::vector<std::string>> chunks(1);
  // The running totals of the last chunk: what `oversized` of its files and one more sums.
  std::int64_t symbols = 0;
  std::int64_t lines = 0;
  for (std::string& path : ordered) {
    const FileFacts& fact = facts.at(path);
    // The test for an empty chunk keeps a file over the limits from leaving an empty chunk before
    // it. With max_loc 1000 and files of 600, 300 and 200 lines, 900 fits and 1100 does not, so
    // the third file opens a new chunk.
    if (!chunks.back().empty() &&
        (symbols + fact.symbols > limits.max_symbols || lines + fact.loc > limits.max_loc)) {
      chunks.emplace_back();
      symbols = 0;
      lines = 0;
    }
    symbols += fact.symbols;
    lines += fact.loc;
    chunks.back().push_back(std::move(path));
  }
  return chunks;
}

std::vector<FileGroup> stem_families(const std::vector<std::string>& paths, std::string_view root,
                                     const FactsByPath& facts) {
  std::map<std::string, std::vector<std::string>> files_by_key;
  for (const std::string& path : paths) files_by_key[family_key(path, root)].push_back(path);
  std::vector<FileGroup> kept;
  std::vector<std::string> loose;
  for (auto& [key, files] : files_by_key) {
    // Three files pass by count alone, two need 40 symbols together, and a single file is loose
    // whatever its size.
    if (files.size() > 1 && big_enough(files, facts)) {
      kept.push_back({key, std::move(files)});
    } else {
      loose.insert(loose.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    }
  }
  if (loose.empty()) return kept;
  std::sort(loose.begin(), loose.end());
  // With no family kept, the loose files are the only group, which rest_groups reads as no split
  // and goes on to the communities.
  if (kept.empty() || big_enough(loose, facts)) {
    kept.push_back({"", std::move(loose)});
    return kept;
  }
  std::vector<std::string>& last = kept.back().files;
  last.insert(last.end(), loose.begin(), loose.end());
  std::sort(last.begin(), last.end());
  return kept;
}

std::vector<FileGroup> rest_groups(const std::vector<std::string>& rest, std::string_view root,
                                   const FactsByPath& facts, const Graph& graph, const ClusterLimits& limits) {
  if (!oversized(rest, facts, limits)) return {{"", rest}};
  std::vector<FileGroup> families = stem_families(rest, root, facts);
  if (families.size() > 1) return families;
  std::optional<std::vector<std::vector<std::string>>> found = detect_communities(rest, facts, graph);
  // Communities that lose or repeat a file are not taken: every file lands in exactly one part.
  if (!found || !split_communities_cover(*found, rest)) found = path_chunks(rest, facts, limits);
  std::vector<FileGroup> groups;
  groups.reserve(found->size());
  for (auto& files : *found) groups.push_back({"", std::move(files)});
  return groups;
}

std::vector<UnitPart> split_parts(const std::vector<std::string>& ordered, const std::vector<std::string>& gods,
                                  std::string_view root, const FactsByPath& facts, const Graph& graph,
                                  const ClusterLimits& limits, int depth) {
  std::vector<UnitPart> parts;
  for (const std::string& god : gods) parts.push_back({stem(god), KIND_DEEP_DIVE, {god}});
  const std::set<std::string_view> god_paths(gods.begin(), gods.end());
  std::vector<std::string> rest;
  for (const std::string& path : ordered) {
    if (!god_paths.contains(path)) rest.push_back(path);
  }
  if (rest.empty()) return parts;
  const std::vector<FileGroup> groups = rest_groups(rest, root, facts, graph, limits);
  for (const FileGroup& group : groups) {
    // Nesting is bounded by MAX_SPLIT_DEPTH, so this recursion is at most three calls deep.
    if (depth < MAX_SPLIT_DEPTH && groups.size() > 1 && oversized(group.files, facts, limits)) {
      // The god files are already out, so the nested call divides by groups only. Its parts bring
      // their own labels, and the label of this group is dropped.
      std::vector<UnitPart> nested = split_files(group.files, root, facts, graph, limits, depth + 1);
      parts.insert(parts.end(), std::make_move_iterator(nested.begin()), std::make_move_iterator(nested.end()));
      continue;
    }
    parts.push_back({group.label.empty() ? content_label(group.files, root, facts) : group.label, KIND_SUBSYSTEM,
                     group.files});
  }
  return parts;
}

std::vector<UnitPart> split_files(const std::vector<std::string>& paths, std::string_view root,
                                  const FactsByPath& facts, const Graph& graph, const ClusterLimits& limits,
                                  int depth) {
  std::vector<std::string> ordered = paths;
  std::sort(ordered.begin(), ordered.end());
  std::vector<std::string> gods;
  for (const std::string& path : ordered) {
    if (is_god_file(facts.at(path), limits)) gods.push_back(path);
  }
  // One god file is enough to split a unit that is within the page limits. An empty list ends here
  // as one part without files, which whole_parts drops.
  if (gods.empty() && !oversized(ordered, facts, limits)) {
    std::string label = content_label(ordered, root, facts);
    return {{std::move(label), KIND_SUBSYSTEM, std::move(ordered)}};
  }
  std::vector<UnitPart> parts = split_parts(ordered, gods, root, facts, graph, limits, depth);
  // Labels are made distinct once, over the parts of all levels together; a nested call sees only
  // its own group and would miss clashes with the others.
  return depth == 0 ? distinct_labels(parts, root, facts) : parts;
}

}  // namespace vantel_zorvane::wiki
