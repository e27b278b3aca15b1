/*
 * Shrinks one unit's page tree to a page budget. fit_unit returns a tree that fits unchanged,
 * folds it into a single page for a very small budget, and otherwise collapses each child's
 * subtree into one part. merge_smallest then joins the lightest part to the one it is most
 * strongly linked to until the budget is met. The tree's first page must be its top, and child
 * anchors are resolved through a map of the tree's pages.
 */
#include "vantel_zorvane/wiki/plan/unit_coarsening.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "vantel_zorvane/wiki/plan/part_labels.h"

namespace vantel_zorvane::wiki {

namespace {

// A page's mass and anchor: which of two pages is the heavier, the anchor breaking a tie.
using CoarseningWeight = std::pair<std::int64_t, std::string>;

// Every file of the pages in one list, sorted; a path listed twice stays twice.
std::vector<std::string> coarsening_sorted_files(const std::vector<Cluster>& pages) {
  std::vector<std::string> files;
  for (const Cluster& page : pages) files.insert(files.end(), page.files.begin(), page.files.end());
  std::sort(files.begin(), files.end());
  return files;
}

// A folded page holds its files itself and has no children, so it cannot stay a group; other kinds
// are kept.
std::string coarsening_folded_kind(const std::string& kind) { return kind == KIND_GROUP ? KIND_SUBSYSTEM : kind; }

// The names a title lists after `head` and ": ".
void coarsening_append_names(const std::string& head, const std::string& title, std::vector<std::string>& names) {
  std::string_view text = title;
  const std::string prefix = head + ": ";
  // Dropping the head keeps titles from nesting over repeated merges: with the head "Core", "Core:
  // a and b" is read as "a and b".
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  for (std::string& name : label_names(text)) names.push_back(std::move(name));
}

}  // namespace

// Lists the top, then each child followed directly by its own descendants. An explicit stack
// replaces recursion, each frame remembering the next child to visit. A child anchor without a
// page is passed over.
std::vector<Cluster> subtree(const Cluster& top, const PagesByAnchor& by_anchor) {
  struct Frame {
    const Cluster* page;
    std::size_t next_child;
  };
  std::vector<Cluster> pages{top};
  std::vector<Frame> stack{{&top, 0}};
  while (!stack.empty()) {
    // This reference dies when the stack grows, so nothing may use `frame` after the push below.
    // `anchor` stays valid, as it belongs to the page and not to the stack.
    Frame& frame = stack.back();
    if (frame.next_child >= frame.page->children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& anchor = frame.page->children[frame.next_child++];
    const auto found = by_anchor.find(anchor);
    if (found == by_anchor.end()) continue;
    // A page under itself would be walked for ever; the planner builds trees, so it never is.
    const bool on_path = std::any_of(stack.begin(), stack.end(),
                                     [&](const Frame& open) { return open.page->anchor == anchor; });
    if (on_path) continue;
    pages.push_back(found->second);
    // The frame points at the page in `by_anchor`, not at the copy in `pages`, which moves when
    // that vector grows.
    stack.push_back({&found->second, 0});
  }
  return pages;
}

Cluster collapse(const Cluster& cluster, const PagesByAnchor& by_anchor) {
  // A page without children is returned as it is, with its kind and file order untouched.
  if (cluster.children.empty()) return cluster;
  Cluster folded = cluster;
  folded.files = coarsening_sorted_files(subtree(cluster, by_anchor));
  folded.kind = coarsening_folded_kind(cluster.kind);
  folded.children.clear();
  return folded;
}

// Adds up the link weights from the small page's files to the other's and divides by the root of
// the other's mass, so a large page does not win by size alone. Links of 6 score 2 against a mass
// of 9 but 1 against a mass of 36.
double affinity(const Cluster& small, const Cluster& other, const Graph& graph) {
  double links = 0.0;
  for (const std::string& from : small.files) {
    const auto neighbours = graph.find(from);
    if (neighbours == graph.end()) continue;
    for (const std::string& to : other.files) {
      const auto link = neighbours->second.find(to);
      if (link != neighbours->second.end()) links += link->second;
    }
  }
  // A mass below 1 counts as 1, which keeps the division defined.
  const double size = static_cast<double>(std::max<std::int64_t>(1, other.mass()));
  return links / std::sqrt(size);
}

// With the head "Core", the names a and b give "Core: a and b", and five names give "Core: a, b, c
// and more". With fewer than two names the last title is used as it stands, or the head when there
// are no titles.
std::string merged_title(const std::string& head, const std::vector<std::string>& titles) {
  std::vector<std::string> names;
  for (const std::string& title : titles) coarsening_append_names(head, title, names);
  const bool more = names.size() > 3;
  if (more) {
    names.resize(3);
    names.emplace_back("more");
  }
  if (names.size() < 2) return titles.empty() ? head : titles.back();
  std::string title = head + ": ";
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) title += ", ";
    title += names[i];
  }
  return title + " and " + names.back();
}

std::vector<Cluster> merge_smallest(const std::vector<Cluster>& parts, long long pages, const std::string& head,
                                    const Graph& graph) {
  // For each page, the mass and anchor of the heaviest original part inside it. A merged page
  // takes that anchor: a of 3 with b of 4 becomes b, and joined with c of 6 it becomes c, because
  // 6 beats 4 whatever the merged page weighs.
  std::map<std::string, CoarseningWeight> heaviest;
  for (const Cluster& part : parts) heaviest[part.anchor] = {part.mass(), part.anchor};
  std::vector<Cluster> working = parts;
  const auto lighter = [](const Cluster& a, const Cluster& b) {
    const std::int64_t mass_a = a.mass();
    const std::int64_t mass_b = b.mass();
    return mass_a != mass_b ? mass_a < mass_b : a.anchor < b.anchor;
  };
  // No caller keeps fewer than one page; a count below 1 keeps one.
  const auto keep = static_cast<std::size_t>(std::max<long long>(pages, 1));
  // Each round turns two pages into one, so the loop ends. As at least one page is kept, a round
  // starts with two or more and working[1] exists.
  while (working.size() > keep) {
    std::stable_sort(working.begin(), working.end(), lighter);
    const Cluster& small = working[0];
    // The rest is in (mass, anchor) order, so the first of equal affinities is the lighter.
    std::size_t best = 1;
    double best_affinity = affinity(small, working[1], graph);
    for (std::size_t i = 2; i < working.size(); ++i) {
      const double candidate = affinity(small, working[i], graph);
      // Strictly greater, so when the small page has no links at all it joins the next lightest
      // one.
      if (candidate > best_affinity) {
        best = i;
        best_affinity = candidate;
      }
    }
    const Cluster& other = working[best];
    const CoarseningWeight lead = std::max(heaviest[small.anchor], heaviest[other.anchor]);
    heaviest[lead.second] = lead;

    // Starting from a copy of the other page, whatever is not set below, such as the parent, comes
    // from it.
    Cluster merged = other;
    merged.anchor = lead.second;
    // The small page's title goes first, so merged_title falls back to the other page's title.
    merged.title = merged_title(head, {small.title, other.title});
    merged.kind = KIND_SUBSYSTEM;
    std::vector<std::string> files = small.files;
    files.insert(files.end(), other.files.begin(), other.files.end());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    merged.files = std::move(files);
    merged.symbols = other.symbols + small.symbols;
    merged.loc = other.loc + small.loc;

    std::vector<Cluster> next;
    next.reserve(working.size() - 1);
    next.push_back(std::move(merged));
    // `small` at index 0 and `other` at `best` are left out because the merged page replaces them.
    // Both are references into `working`, so they must not be used once it is reassigned.
    for (std::size_t i = 1; i < working.size(); ++i) {
      if (i != best) next.push_back(std::move(working[i]));
    }
    working = std::move(next);
  }
  return working;
}

std::vector<Cluster> fit_unit(const std::vector<Cluster>& tree, long long pages, const Graph& graph) {
  if (tree.empty() || pages >= static_cast<long long>(tree.size())) return tree;
  const Cluster& top = tree.front();
  // Two pages would be a top with a single part below it, so a budget of 2 also gives one page
  // holding every file of the tree.
  if (pages < 3) {
    Cluster single = top;
    single.kind = coarsening_folded_kind(top.kind);
    single.files = coarsening_sorted_files(tree);
    single.children.clear();
    return {single};
  }
  PagesByAnchor by_anchor;
  for (const Cluster& page : tree) by_anchor.insert_or_assign(page.anchor, page);
  std::vector<Cluster> parts;
  for (const std::string& child : top.children) {
    const auto found = by_anchor.find(child);
    if (found != by_anchor.end()) parts.push_back(collapse(found->second, by_anchor));
  }
  // The top takes one page of the budget: with 5 pages, at most 4 parts remain.
  std::vector<Cluster> merged = merge_smallest(parts, pages - 1, top.title, graph);
  const auto position = [&](const std::string& anchor) {
    const auto found = std::find(top.children.begin(), top.children.end(), anchor);
    return static_cast<std::size_t>(found - top.children.begin());  // not found: after every child
  };
  // Merging leaves the parts in order of mass. Each carries the anchor of an original child, so
  // sorting by that child's place restores the unit's own order.
  std::stable_sort(merged.begin(), merged.end(),
                   [&](const Cluster& a, const Cluster& b) { return position(a.anchor) < position(b.anchor); });
  Cluster head_page = top;
  head_page.children.clear();
  // The child list is rebuilt because the anchors of parts merged away no longer have a page.
  for (const Cluster& part : merged) head_page.children.push_back(part.anchor);
  std::vector<Cluster> result{std::move(head_page)};
  result.insert(result.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
  return result;
}

}  // namespace vantel_zorvane::wiki
