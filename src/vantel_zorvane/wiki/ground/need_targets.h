// The targets by which a page's author names what its grounding lacks: a file (a path, or
// a file name) or a declaration (a plain or dotted name), split out of one query, and the
// note that tells the author which the index holds. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::wiki {

// The most targets of one query; later ones are ignored.
inline constexpr std::size_t REQUESTED_MAX = 20;
// The most declarations a resolved file target gives.
inline constexpr std::size_t NEED_SYMBOLS = 20;

// Whether a target names a file: it holds "/" or, lower-cased, ends with a file extension.
bool is_file_target(std::string_view target);

// The targets of a query: split at runs of ",", ";" and line feeds, each stripped, empty
// ones and repeats (case kept) dropped, the first REQUESTED_MAX kept, in query order.
std::vector<std::string> split_targets(std::string_view query);

// The name a name target is looked up by: its part after the last "." (all of it without).
std::string looked_up_name(std::string_view target);

// Whether a declaration of `fqn` answers the name target: for a plain name, its own name or
// the last component of its fqn equals the target; for a dotted target, the fqn is the
// target or ends with "." and the whole target (a qualifier must match too).
bool answers_target(std::string_view name, std::string_view fqn, std::string_view target);

// The note of a page_context query's answer: `heading`, an empty line, then the targets
// found and those not in the index (each line only when it has targets), ending in "\n".
std::string requested_note(std::string_view heading, const std::vector<std::string>& targets,
                           const std::vector<std::string>& unresolved);

}  // namespace vantel_zorvane::wiki
