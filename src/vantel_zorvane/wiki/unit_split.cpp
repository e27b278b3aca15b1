/*
 * Measures files against the cluster limits, whole or halved, and derives from a path the key that
 * groups related files.
 */
#include "vantel_zorvane/wiki/unit_split.h"

#include <algorithm>
#include <map>

#include "vantel_zorvane/wiki/wiki_communities.h"

namespace vantel_zorvane::wiki {

bool oversized(const std::vector<std::string>& paths, const FactsByPath& facts, const ClusterLimits& limits,
               bool half) {
  const auto [symbols, lines] = size_of(paths, facts);
  // Limits are inclusive: with a maximum of 40 symbols, half makes it 20, so 20 still fit and 21
  // do not.
  const std::int64_t divisor = half ? 2 : 1;
  return symbols > limits.max_symbols / divisor || lines > limits.max_loc / divisor;
}

bool is_god_file(const FileFacts& file, const ClusterLimits& limits) {
  return file.symbols > limits.god_file_symbols || file.loc > limits.god_file_loc;
}

std::string family_key(std::string_view path, std::string_view root) {
  std::string_view relative = path;
  // The slash check keeps "src/apple/x.cpp" from matching root "src/app".
  if (!root.empty() && path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    relative = path.substr(root.size() + 1);
  }
  const std::size_t slash = relative.find('/');
  if (slash != std::string_view::npos) return std::string(relative.substr(0, slash));
  // "wiki_text.h" gives "wiki"; a name starting with a separator gives "".
  return std::string(relative.substr(0, relative.find_first_of("_-.")));
}

}  // namespace vantel_zorvane::wiki
