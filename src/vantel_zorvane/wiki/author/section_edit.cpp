/*
 * Swaps one section of a page body by working on byte offsets into the original text.
 * section_edit_heading_starts finds where each section begins, and replace_section takes the first
 * one whose heading matches, builds its new text and joins it between the untouched bytes before
 * and after. Headings are compared through same_heading, so the caller's heading may come with or
 * without its "##".
 */
#include "vantel_zorvane/wiki/author/section_edit.h"

#include <cstddef>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/records/page_sections.h"

namespace vantel_zorvane::wiki {
namespace {

std::string_view section_edit_unterminated(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// "##" then a blank or a tab: a level-two heading, not a deeper one.
bool section_edit_is_heading(std::string_view line) {
  line = section_edit_unterminated(line);
  // The size test guards the read of line[2]; for "### Deeper" that character is "#", so the line
  // is rejected.
  return line.size() > 2 && line.starts_with("##") && (line[2] == ' ' || line[2] == '\t');
}

// The heading text of a heading line or of a bare heading: without "##" and blanks.
std::string section_edit_heading_text(std::string_view heading) {
  std::string text = utils::strip(heading);
  // Stripping reduces a heading without text to a bare "##", which section_edit_is_heading no
  // longer accepts.
  if (text == "##") return {};
  if (section_edit_is_heading(text)) text.erase(0, 2);
  return text;
}

// The byte offsets at which the section headings of `body` start, fenced lines skipped.
std::vector<std::size_t> section_edit_heading_starts(std::string_view body) {
  std::vector<std::size_t> starts;
  bool fenced = false;
  std::size_t start = 0;
  while (start < body.size()) {
    const std::size_t feed = body.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? body.size() : feed;
    const std::string_view line = section_edit_unterminated(body.substr(start, end - start));
    if (is_fence_line(line)) {
      // A "## " line inside a code sample must not split the section that holds it.
      fenced = !fenced;
    } else if (!fenced && section_edit_is_heading(line)) {
      starts.push_back(start);
    }
    start = end + 1;
  }
  return starts;
}

std::string_view section_edit_line_at(std::string_view text, std::size_t start) {
  const std::size_t feed = text.find('\n', start);
  return section_edit_unterminated(text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
}

}  // namespace

bool same_heading(std::string_view a, std::string_view b) {
  return title_key(section_edit_heading_text(a)) == title_key(section_edit_heading_text(b));
}

std::optional<std::string> replace_section(std::string_view body, std::string_view heading, std::string_view text) {
  const std::vector<std::size_t> starts = section_edit_heading_starts(body);
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::string_view line = section_edit_line_at(body, starts[i]);
    if (!same_heading(line, heading)) continue;
    // The section ends where the next heading starts, so deeper "###" headings are replaced along
    // with it.
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    const std::string replacement = utils::strip(text);
    const std::size_t first_feed = replacement.find('\n');
    const std::string_view first_line =
        section_edit_unterminated(std::string_view(replacement).substr(0, first_feed));
    std::string section;
    // Both tests are needed: same_heading also accepts a bare heading, so a prose line that merely
    // repeats the heading's words would otherwise be taken for the heading and the real one lost.
    if (section_edit_is_heading(first_line) && same_heading(first_line, heading)) {
      section = replacement;
    } else {
      section = std::string(line);
      if (!replacement.empty()) section += "\n\n" + replacement;
    }
    std::string out(body.substr(0, starts[i]));
    out += section;
    // The replacement was trimmed, so the gap is put back here. Replacing "A" in "## A\nold\n\n##
    // B\nx\n" with "new" gives "## A\n\nnew\n\n## B\nx\n".
    if (end < body.size()) {
      out += "\n\n";
      out.append(body.substr(end));
    } else if (body.ends_with('\n')) {
      out += '\n';
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::wiki
