// A file's hierarchy edges ("extends" and "implements") as other files' bindings read
// them: which of its classes leads to which base, in edge order. A store that keeps the
// edges into a file compares them before and after, since a base can change while every
// field of the class's row stays the same.
//
// Reads only; joins the calling thread's transaction. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One hierarchy edge: the class, the edge's kind, and the base's file and FQN.
struct HierarchyLink {
  std::string source_fqn;
  std::string kind;
  std::string target_path;
  std::string target_fqn;
  bool operator==(const HierarchyLink&) const = default;
};

// The stored hierarchy edges out of the file's symbols, by edge id; none when one of the
// file's pending references of those kinds waits (what it binds to later is unknown).
std::optional<std::vector<HierarchyLink>> stored_hierarchy_links(Database& db, std::int64_t file_id);

// The links the edges stand for, in their order; a repeat of an earlier (source, target,
// kind) is left out, as the store skips it.
std::vector<HierarchyLink> hierarchy_links_of(Database& db, const std::vector<models::Edge>& edges);

}  // namespace vantel_zorvane::storage
