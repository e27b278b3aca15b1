/*
 * Gives an empty list of references for every input; neither the tree nor the source is read.
 */
#include "vantel_zorvane/engines/references.h"

namespace vantel_zorvane::engines {

std::vector<ReferenceInfo> extract_references(TSNode, std::string_view,
                                              const std::unordered_map<const void*, std::string>&, std::string_view) {
  return {};
}

}  // namespace vantel_zorvane::engines
