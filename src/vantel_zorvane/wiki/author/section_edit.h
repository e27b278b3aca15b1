// Replacing one "## " section of a page body: what an agent session sends when it rewrites
// a single section of a page it wrote before, instead of the whole page.
//
// A body is read line by line, split at "\n" (a "\r" before it is ignored when a line is
// tested). A section heading is a line of "##" followed by a blank or a tab (not "###"),
// outside fenced code (is_fence_line opens and closes it, any fence closing any); a
// section runs from its heading line up to the next section heading or the end. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::wiki {

// Whether two "## " headings name the same section: each with its "## " prefix (when
// written) removed, runs of white space made one blank, trimmed and case-folded in full
// (title_key), are equal. "## How It  Works" and "how it works" are the same.
bool same_heading(std::string_view a, std::string_view b);

// `body` with its first section whose heading is the same as `heading` replaced by `text`;
// none when the body has no such section. When the first non-blank line of `text` is a
// section heading the same as `heading`, `text` replaces the whole section, heading
// included; otherwise the section's heading line stays and `text` replaces what follows
// it, after one blank line. `text` loses blank lines and white space at both ends; one
// blank line separates the new section from the next, and the body ends with a line feed
// when it did before.
std::optional<std::string> replace_section(std::string_view body, std::string_view heading, std::string_view text);

}  // namespace vantel_zorvane::wiki
