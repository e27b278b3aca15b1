// Fully qualified names: the prefix a file gives its symbols' names, the longer prefix
// of a file whose plain prefix another file keeps, the order that decides which file
// keeps it, the numbering of a name one file declares more than once, and the bracketed
// segment of a data key whose name would read as a path.
//
// Paths are split at both "/" and "\" whatever platform wrote them. Pure functions.
#pragma once

#include <unordered_set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <optional>

#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::parsing {

// Written between an FQN and its repeat number ("Foo#2").
inline constexpr std::string_view DUPLICATE_FQN_MARK = "#";

// The FQN prefix of a file's symbols: its path without the last extension, components
// joined by ".", leading dots dropped (src/app/models.py -> src.app.models).
std::string fqn_prefix(std::string_view path);

// The prefix that keeps the extension (src/app/models.pyi -> src.app.models.pyi).
std::string fqn_prefix_with_extension(std::string_view path);

// The sort key among files that share a plain prefix: (tier precedence: code 0, docs 1,
// config 2, data 3, with unstored languages counted as config; the path with "\" read
// as "/"). The lowest key keeps the plain prefix.
std::pair<int, std::string> fqn_precedence(std::string_view path);

namespace detail {

// The precedence of each tier name.
int _tier_precedence(std::string_view tier);

// The path's text with every separator turned into "." and the leading dots removed.
std::string _dotted(std::string_view path);

// The FQNs given in one file and the last repeat number of each base.
struct FqnRegistry {
  std::unordered_set<std::string, utils::StringHash, std::equal_to<>> seen;
  std::unordered_map<std::string, int, utils::StringHash, std::equal_to<>> repeats;
};

// The FQN a declaration of `base` gets: the base itself the first time, then the base,
// "#" and the next free number. Records the answer in `registry`.
std::string _unique_fqn(std::string_view base, FqnRegistry& registry);

// The segment of a data key whose name is empty or holds a dot (["./utils"]); none when
// the key joins its parent with "." and its name, and always none in TOML, whose dotted
// keys are paths.
std::optional<std::string> _key_segment(std::string_view name, std::string_view language);

}  // namespace detail

}  // namespace vantel_zorvane::parsing
