/*
 * Turns resolved file edges and component cycles into the Markdown blocks of a page's grounding.
 * Records are first gathered into one bucket per (source, target) pair, kept in the order read,
 * where weights add up per resolution word; the buckets are then ranked and cut to a fixed number
 * of rows. The page block splits edges by whether their source is in scope and relabels name
 * matches before ranking, while the repository block ranks by total weight alone. Both end in the
 * same step, which puts the shared header before their rows.
 */
#include "vantel_zorvane/wiki/ground/dependency_blocks.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vantel_zorvane::wiki {

// The adjacent literals join into one long entry, so the array holds a heading, a blank, one
// paragraph and a blank that separates it from the body.
const std::array<std::string_view, 4> EDGE_BLOCK_HEADER = {
    "## File-level dependencies (from the reference graph)",
    "",
    "Only edges resolved with evidence are listed (the rule of graph.json), each with how the indexer resolved it. "
    "`local` and `import` are evidence: the reference resolves through the file's own scope or its imports. "
    "`unique` matched the only declaration of that name in the repository: likely, but not proven. "
    "`name match` is a `unique` edge to an attribute or a constant, whose short name collides with unrelated code: "
    "do not state it as fact. Guesses among same-named symbols (`ambiguous`, `model`) are left out.",
    "",
};

namespace {

using EdgePair = std::pair<std::string, std::string>;
// Printed in the rows as a resolution word, so it has to stay the same as the `name match` the
// header paragraph explains.
constexpr std::string_view kNameMatch = "name match";

// One pair's counts per resolution, in the order first read.
struct EdgeBucket {
  std::vector<std::pair<std::string, std::int64_t>> counts;

  // A linear scan, as a pair has few distinct resolutions. The pointer goes into the vector, so
  // adding or erasing an entry invalidates it.
  std::int64_t* find(std::string_view resolution) {
    for (auto& [word, count] : counts) {
      if (word == resolution) return &count;
    }
    return nullptr;
  }
  void add(const std::string& resolution, std::int64_t weight) {
    if (std::int64_t* count = find(resolution)) {
      *count += weight;
    } else {
      counts.emplace_back(resolution, weight);
    }
  }
  std::int64_t total() const {
    std::int64_t sum = 0;
    for (const auto& [word, count] : counts) sum += count;
    return sum;
  }
  // The weight a page's pairs are ranked by: name matches are not evidence, so they must not lift
  // a pair up the list.
  std::int64_t without_name_matches() const {
    std::int64_t sum = 0;
    for (const auto& [word, count] : counts) {
      if (word != kNameMatch) sum += count;
    }
    return sum;
  }
};

// Pair buckets in the order their pairs were first read.
struct EdgeBuckets {
  std::vector<std::pair<EdgePair, EdgeBucket>> items;
  std::map<EdgePair, std::size_t> index;

  // The map gives the pair's position in `items`, so first-read order survives the lookup. The
  // reference holds only until another new pair is added, which may move the vector's elements.
  EdgeBucket& at(const EdgePair& pair) {
    const auto [found, added] = index.emplace(pair, items.size());
    if (added) items.emplace_back(pair, EdgeBucket{});
    return items[found->second].second;
  }
  EdgeBucket* find(const EdgePair& pair) {
    const auto found = index.find(pair);
    return found == index.end() ? nullptr : &items[found->second].second;
  }
};

// Sorts a copy of the counts, heaviest first, with equal counts in the order read. Counts of 2
// local and 5 import give "7 refs (5 import, 2 local)".
std::string edge_row(const EdgePair& pair, const EdgeBucket& bucket) {
  std::vector<std::pair<std::string, std::int64_t>> mix = bucket.counts;
  std::stable_sort(mix.begin(), mix.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string parts;
  for (const auto& [word, count] : mix) {
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(count) + " " + word;
  }
  return "- `" + pair.first + "` -> `" + pair.second + "` \u2014 " + std::to_string(bucket.total()) + " refs (" + parts +
         ")";
}

std::vector<std::string> scoped_edge_rows(const EdgeBuckets& buckets) {
  std::vector<const std::pair<EdgePair, EdgeBucket>*> order;
  for (const auto& item : buckets.items) order.push_back(&item);
  // Ties fall back to the pair itself, which is unique, so the order is fully determined without a
  // stable sort. A pair of 10 refs with 9 name matches ranks as 1, below one with 2 imports,
  // though its row still shows 10.
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const std::int64_t wa = a->second.without_name_matches();
    const std::int64_t wb = b->second.without_name_matches();
    if (wa != wb) return wa > wb;
    return a->first < b->first;
  });
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < order.size() && i < MAX_EDGE_ROWS; ++i) {
    rows.push_back(edge_row(order[i]->first, order[i]->second));
  }
  // With 15 pairs, 12 are listed and this line reports 3 more.
  if (order.size() > MAX_EDGE_ROWS) rows.push_back("- _...and " + std::to_string(order.size() - MAX_EDGE_ROWS) + " more_");
  return rows;
}

// Moves references from "unique" to "name match" without changing the bucket's total, and never
// more than "unique" holds. With 5 unique, 3 matches leave 2 unique and 3 name match; 8 matches
// move all 5.
void relabel_name_matches(EdgeBucket& bucket, std::int64_t matches) {
  std::int64_t* unique = bucket.find("unique");
  const std::int64_t moved = std::min(matches, unique == nullptr ? 0 : *unique);
  if (moved <= 0) return;
  *unique -= moved;
  if (std::int64_t* named = bucket.find(kNameMatch)) {
    *named += moved;
  } else {
    bucket.counts.emplace_back(std::string(kNameMatch), moved);
  }
  // Looked up again because the emplace_back above may have moved the entries. An emptied entry is
  // removed so that no row reads "0 unique".
  if (*bucket.find("unique") == 0) {
    std::erase_if(bucket.counts, [](const auto& entry) { return entry.first == "unique"; });
  }
}

// Each body ends in an empty entry, so with the newline added here the block closes with a blank
// line.
std::string edge_block_lines(const std::vector<std::string>& body) {
  std::vector<std::string> lines(EDGE_BLOCK_HEADER.begin(), EDGE_BLOCK_HEADER.end());
  lines.insert(lines.end(), body.begin(), body.end());
  return fmt::format("{}", fmt::join(lines, "\n")) + "\n";
}

}  // namespace

std::string scoped_edges_block(const std::vector<storage::ResolvedFileEdge>& edges, const std::set<std::string>& scope,
                               const NameMatches& name_matches) {
  EdgeBuckets outgoing;
  EdgeBuckets incoming;
  for (const auto& edge : edges) {
    // Only the source decides the direction, so an edge with neither end in scope would count as
    // incoming; callers pass edges that touch the scope.
    const bool from_scope = scope.contains(edge.source);
    if (from_scope && scope.contains(edge.target)) continue;
    (from_scope ? outgoing : incoming).at({edge.source, edge.target}).add(edge.resolution, edge.weight);
  }
  // Runs after every edge is added, since the cap needs the full "unique" count. A pair sits in at
  // most one direction, and matches for a pair without edges are ignored.
  for (const auto& [pair, count] : name_matches) {
    EdgeBucket* bucket = outgoing.find(pair);
    if (bucket == nullptr) bucket = incoming.find(pair);
    if (bucket != nullptr) relabel_name_matches(*bucket, count);
  }
  const std::vector<std::string> out_rows = scoped_edge_rows(outgoing);
  const std::vector<std::string> in_rows = scoped_edge_rows(incoming);
  if (out_rows.empty() && in_rows.empty()) return "";
  std::vector<std::string> body;
  if (!out_rows.empty()) {
    body.emplace_back("### This page's files depend on");
    body.insert(body.end(), out_rows.begin(), out_rows.end());
    body.emplace_back("");
  }
  if (!in_rows.empty()) {
    body.emplace_back("### Depended on by");
    body.insert(body.end(), in_rows.begin(), in_rows.end());
    body.emplace_back("");
  }
  return edge_block_lines(body);
}

std::string global_edges_block(const std::vector<storage::ResolvedFileEdge>& edges) {
  EdgeBuckets buckets;
  for (const auto& edge : edges) buckets.at({edge.source, edge.target}).add(edge.resolution, edge.weight);
  std::vector<const std::pair<EdgePair, EdgeBucket>*> order;
  for (const auto& item : buckets.items) order.push_back(&item);
  // Stable, so pairs of equal weight keep the order they were read in. Name matches are not told
  // apart here and count as "unique".
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->second.total() > b->second.total(); });
  if (order.empty()) return "";
  std::vector<std::string> body = {"### Heaviest edges in the repo"};
  for (std::size_t i = 0; i < order.size() && i < MAX_EDGE_ROWS; ++i) {
    body.push_back(edge_row(order[i]->first, order[i]->second));
  }
  body.emplace_back("");
  return edge_block_lines(body);
}

std::string cycles_block_text(const std::vector<quality::CycleComponent>& cycles) {
  std::vector<std::string> rows;
  // The limit counts cycles examined, so one with an empty path uses up a place without giving a
  // row.
  for (std::size_t i = 0; i < cycles.size() && i < MAX_CYCLE_ROWS; ++i) {
    if (cycles[i].cycle.empty()) continue;
    rows.push_back("- " + fmt::format("{}", fmt::join(cycles[i].cycle, " -> ")));
  }
  if (rows.empty()) return "";
  return std::string(CYCLES_HEADING) + "\n" + fmt::format("{}", fmt::join(rows, "\n")) + "\n";
}

}  // namespace vantel_zorvane::wiki
