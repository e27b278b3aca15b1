/*
 * Builds a new walk for each call and runs it once over the tree, so no scopes, sources or
 * recorded references carry over from one tree to the next.
 */
#include "vantel_zorvane/parsing/references.h"

#include "vantel_zorvane/parsing/js_walk.h"
#include "vantel_zorvane/parsing/python_walk.h"

namespace vantel_zorvane::parsing {

std::vector<ReferenceInfo> extract_references(TSNode root, std::string_view family,
                                              const std::unordered_map<const void*, std::string>& declarations,
                                              std::string_view source) {
  if (family == "js") return detail::JsWalk(declarations, source).run(root);
  // Every other family is read as Python.
  return detail::PythonWalk(declarations, source).run(root);
}

}  // namespace vantel_zorvane::parsing
