// How the tests print a cycle entry when an expectation fails.
#pragma once

#include <ostream>

#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {

inline void PrintTo(const CycleComponent& entry, std::ostream* out) {
  *out << entry.type << " {";
  for (std::size_t i = 0; i < entry.nodes.size(); ++i) *out << (i ? ", " : "") << entry.nodes[i];
  *out << "} cycle";
  for (const auto& node : entry.cycle) *out << " " << node;
}

}  // namespace vantel_zorvane::quality
