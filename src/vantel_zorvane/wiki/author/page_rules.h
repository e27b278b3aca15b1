// The rules the author of one wiki page follows beyond its type's outline: the shared rules
// of the agent flow, the word rule, the type's own rule, and, when the page's files hold
// several responsibilities, a "### " subsection for each under the section that explains
// how the code works, so that a question about one responsibility finds a chunk of its own.
//
// A responsibility is a file family as the planner's split groups files (family_key below
// the files' common directory) that holds two files or more. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// The fewest files a page needs before its families are counted, and the fewest files a
// family needs to be a responsibility.
inline constexpr std::size_t RESPONSIBILITY_MIN_FILES = 2;
// The most responsibilities the rule names.
inline constexpr std::size_t RESPONSIBILITIES_SHOWN = 6;
// The fewest responsibilities that call for the rule.
inline constexpr std::size_t MIN_RESPONSIBILITIES = 2;

// The families of `files` (paths with "/" or "\" as separator) that hold two files or more,
// the largest first, equal sizes by name in byte order. A family is family_key of the path
// below the common directory of the files' parent directories (the empty root when
// absolute and relative paths mix), its leading underscores dropped, "core" when nothing
// is left.
std::vector<std::string> responsibilities(const std::vector<std::string>& files);

// The rule asking for one subsection per responsibility under the first section of the
// type's outline keyed "how-it-works" or "critical-paths"; none without such a section or
// with fewer than MIN_RESPONSIBILITIES responsibilities.
std::optional<std::string> responsibility_rule(const PageType& page_type, const std::vector<std::string>& files);

// The rules an agent writing a page of `page_type` over `files` is given, in order: those of
// the "session" flow, WORD_RULE, the type's guardrail unless empty, the responsibility rule
// when there is one.
std::vector<std::string> session_rules(const PageType& page_type, const std::vector<std::string>& files);

}  // namespace vantel_zorvane::wiki
