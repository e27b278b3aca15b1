// The names the language runtimes own: a free name among them is no reference (it has
// no definition in the index), and a member read from one is the runtime's.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::utils {

using RuntimeNames = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// ECMAScript, browser and Node globals (JSON, console, window, process, ...).
const RuntimeNames& JS_GLOBALS();
// TypeScript's built-in and lib type names (string, Promise, Record, ...).
const RuntimeNames& TS_GLOBAL_TYPES();
// Python's builtins (len, print, ValueError, ...).
const RuntimeNames& PY_BUILTINS();

// The member names of a runtime's own values (get, join, append, ToString, ...), by family
// ("js", "python") or by language name ("java", "csharp", ...); empty for any other name.
const RuntimeNames& builtin_members(std::string_view family_or_language);

}  // namespace vantel_zorvane::utils
