// The name lookups of the navigation answers: a target as the index stores a path, the
// name a qualified target ends with and its dotted form, the indexed symbols and paths
// nearest a name the index does not hold, and the one stored symbol a name stands for.
//
// The text forms are pure; the lookups read the index through the repository. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::retrieval {

// How many candidates a nearest lookup gives, and the least similarity it keeps.
inline constexpr std::size_t NEAREST_CANDIDATES = 5;
inline constexpr double NEAREST_CUTOFF = 0.6;
// The most rows a nearest-symbol lookup scores.
inline constexpr std::size_t NEAREST_SYMBOL_POOL = 500;
// The most characters of a wanted name or path a nearest lookup compares: a longer one is
// cut to them first, so a long query costs no more than a name.
inline constexpr std::size_t NEAREST_COMPARED_CHARS = 256;

// Where a target given as a path lies against the repository root.
enum class PathPlace { none, root, inside, outside };

// A target spelled as the index stores a path, and where it lies: `path` is set for
// `inside` only ("/" separators, a backslash counting as one, normalised, no leading "./"
// or "/", no trailing "/"). "." and "./" are the root; "..", "../x" and "a/../.." leave it.
struct RootedPath {
  PathPlace place = PathPlace::none;
  std::string path;
  bool operator==(const RootedPath&) const = default;
};
RootedPath rooted_path(std::string_view target);

// The path of rooted_path(target) inside the root; empty for the root, for nothing and
// for a path that leaves the repository.
std::string index_path(std::string_view target);

// The plain name a target ends with: its last part after ".", "::", "#", "/", "\\" or ":",
// without a trailing "()"; empty when that part is no name. A "#" that begins a part
// stays in it: "Ky.#retry" ends with the private name "#retry".
std::string guessed_name(std::string_view target);

// The target as a dotted qualified name: "::", "#", "/" and "\\" become "."; an unqualified
// target is its guessed name.
std::string dotted(std::string_view target);

// A symbol near a wanted name, with the path of its file.
struct NearSymbol {
  models::Symbol symbol;
  std::string path;
};

// The indexed symbols whose names are most like the wanted name's guessed name (its first
// NEAREST_COMPARED_CHARS characters), best first (then by fqn), at least NEAREST_CUTOFF
// alike, at most `limit`.
std::vector<NearSymbol> nearest_symbols(const storage::Repository& repository, std::string_view wanted,
                                        std::size_t limit = NEAREST_CANDIDATES);

// The indexed paths most like the wanted path (its first NEAREST_COMPARED_CHARS characters:
// their file name or the whole), best first (then by path), at least NEAREST_CUTOFF alike,
// at most `limit`.
std::vector<std::string> nearest_paths(const storage::Repository& repository, std::string_view wanted,
                                       std::size_t limit = NEAREST_CANDIDATES);

// The one stored symbol a name stands for and how it was found.
struct SymbolResolution {
  models::Symbol symbol;
  // None when the name asked is the symbol's fqn, else what it resolved to.
  std::optional<std::string> note(std::string_view asked) const;
};

// The most namesakes a lookup lists when several symbols answer a name.
inline constexpr std::int64_t MAX_NAMESAKES = 10;

// What a name stands for: one stored symbol, or the several that answer it.
struct SymbolLookup {
  std::optional<SymbolResolution> resolution;
  // When several symbols answer: the best MAX_NAMESAKES, best first (exported top-level
  // declarations before members and fields), and how many there are.
  std::vector<NearSymbol> namesakes;
  std::int64_t namesake_count = 0;
};

// The stored symbol a name stands for: its fqn; else the one symbol whose fqn ends with
// "." and the dotted name; else the one the name names as its language writes it
// (written_names.h: `com.acme.Writer.flush`, `pkg.Func`, `src/date.ts#format`); else, for
// "path:name", the one symbol of that name in that file. Several symbols at a step answer
// no resolution but the namesakes of that step.
SymbolLookup look_up_symbol(const storage::Repository& repository, std::string_view name);

// The resolution of look_up_symbol: none when no single symbol answers.
std::optional<SymbolResolution> resolve_symbol(const storage::Repository& repository, std::string_view name);

}  // namespace vantel_zorvane::retrieval
