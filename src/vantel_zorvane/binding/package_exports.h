// What a package.json says a package's own name (and a subpath of it) leads to: the
// targets of its `exports` map for the subpath, or, for a manifest without `exports`, its
// entry fields. The resolver picks among them the one that names a file of the repository.
//
// A manifest is input from outside: the walk over `exports` is bounded in depth, in the
// keys it reads and in the targets it gives, and a value of an unexpected shape gives no
// target. Pure; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::binding {

// Conditions nested deeper than this (counting arrays of fallbacks too) are not read.
inline constexpr int MAX_EXPORTS_DEPTH = 8;
// Subpath keys of one `exports` map read at the most.
inline constexpr std::size_t MAX_EXPORTS_KEYS = 16384;
// Targets one subpath gives at the most.
inline constexpr std::size_t MAX_EXPORTS_TARGETS = 64;
// A target longer than this once its "*" is replaced is no path.
inline constexpr std::size_t MAX_EXPORTS_TARGET_BYTES = 4096;

// The targets `exports` gives `subpath` ("." for the package itself, "./sub" for
// name/sub), in the manifest's order, each as written ("./src/index.ts"): every
// condition's (custom ones too, since which is set is not known) and every fallback of an
// array; for a subpath pattern ("./*", "./locales/*") the key with the longest prefix
// before its "*" and its targets with each "*" replaced by what the pattern matched; a
// key ending in "/" maps the paths under it. A string, an array or an object of
// conditions (no key starting with ".") stands for the "." subpath alone. Only targets
// starting with "./" count; null, and an object mixing subpath keys and conditions, give
// none.
std::vector<std::string> export_targets(const nlohmann::ordered_json& exports, std::string_view subpath);

// The entry files a manifest names for the package itself where it has no `exports`:
// its "module", "main", "types" and "typings" strings, in that order, as written.
std::vector<std::string> entry_targets(const nlohmann::ordered_json& manifest);

}  // namespace vantel_zorvane::binding
