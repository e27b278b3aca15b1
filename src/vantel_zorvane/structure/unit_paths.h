// Paths, directories and member globs in the one form the unit detection uses: relative
// to the repository root, "/" between segments, no "/" at either end, no leading "./",
// case kept; the empty text is the root. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure {

// Backslashes become slashes, white space (Unicode too) goes from both ends, every
// leading "./" and every outer "/" go. Inner dot segments and doubled slashes stay.
std::string clean_path(std::string_view text);
// "directory/name" when both are non-empty, else whichever is non-empty ("" for two).
std::string join_path(std::string_view directory, std::string_view name);
// The directory part of a "/"-separated path: "" for a path with no "/".
std::string directory_of(std::string_view path);
// The last component of a "/"-separated path: the whole path when it has no "/".
std::string_view file_name_of(std::string_view path);
// True when `root` differs from `other` and is "" or a whole-segment prefix of it.
bool holds(std::string_view root, std::string_view other);
// True when the text holds "*", "?" or "[".
bool is_glob(std::string_view pattern);
// The text split at every "/" ("" gives one empty segment).
std::vector<std::string> split_segments(std::string_view text);
// Whether the directory of segments `parts` matches the glob of segments `pattern`: "**"
// as a whole segment stands for any number of segments; a segment matches shell-style
// ("*", "?", "[...]" with "!" negation and ranges; no escape; case-sensitive).
bool glob_matches(const std::vector<std::string>& pattern, const std::vector<std::string>& parts);
// One segment against one glob segment.
bool segment_matches(std::string_view pattern, std::string_view segment);
// Whether an exclusion pattern matches the whole directory.
bool excludes(std::string_view pattern, std::string_view root);
// A member list in which "!" marks an exclusion: the members (patterns as written, no
// name) and the exclusions (without their "!"), followed by `excluded`.
std::pair<std::vector<Member>, std::vector<std::string>> split_globs(const std::vector<std::string>& patterns,
                                                                     const std::vector<std::string>& excluded = {});
// An XML element's local name: the part after the last "}" or ":" of a qualified name.
std::string_view xml_local_name(std::string_view element_name);

}  // namespace vantel_zorvane::structure
