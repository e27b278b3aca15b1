// Environment variables that were renamed: the current name is read first, and the older one
// only while the current one is unset or empty, so a setting made under either name holds.
#pragma once

#include <cstdlib>

namespace vantel_zorvane::utils {

// The value of `name`, else of `former`; null when neither is set.
inline const char* getenv_renamed(const char* name, const char* former) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return value;
  const char* older = std::getenv(former);
  return older != nullptr ? older : value;
}

}  // namespace vantel_zorvane::utils
