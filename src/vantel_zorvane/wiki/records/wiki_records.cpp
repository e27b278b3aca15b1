/*
 * Turns plans and page bodies into values the wiki build uses: cleaned source paths, a page's
 * registry type, its first paragraph and its slug. The type comes from a fixed order of tests in
 * plan_type, and is_synthesis_page builds on that answer. The two text functions each make one
 * pass over their input with a few local flags, so nothing is shared between calls.
 */
#include "vantel_zorvane/wiki/records/wiki_records.h"

#include <unicode/uchar.h>

#include <unordered_set>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

// A fence line opening or closing a code block: at most three spaces, then ``` or ~~~.
bool paragraph_fence_line(std::string_view stripped_left, std::size_t indent) {
  // A line of spaces alone arrives with an indent of npos, which fails this test, so a caller may
  // read the first character of a line that passed.
  return indent <= 3 && (stripped_left.starts_with("```") || stripped_left.starts_with("~~~"));
}

// A thematic break: three or more of one of "-", "*", "_", with spaces between.
bool rule_line(std::string_view stripped) {
  if (stripped.size() < 3) return false;
  const char mark = stripped.front();
  if (mark != '-' && mark != '*' && mark != '_') return false;
  std::size_t marks = 0;
  for (const char c : stripped) {
    if (c == mark) {
      ++marks;
    } else if (c != ' ' && c != '\t') {
      return false;
    }
  }
  return marks >= 3;
}

}  // namespace

std::vector<std::string> PagePlan::stored_source_files() const {
  std::vector<std::string> stored;
  std::unordered_set<std::string> seen;
  for (const std::string& path : source_files) {
    std::string normalised = norm(path);
    // Duplicates are judged after norm, so "a/./b.py" and "a/b.py" are stored once, at the place
    // of the first.
    if (normalised.empty() || !seen.insert(normalised).second) continue;
    stored.push_back(std::move(normalised));
  }
  return stored;
}

const PageType& plan_type(const PagePlan& plan) {
  if (const PageType* type = find_page_type(plan.type)) return *type;
  if (plan.catch_all) return page_type(OTHER_CODE_TYPE);
  if (plan.level == page_type(FLOW_TYPE).level) return page_type(FLOW_TYPE);
  const PageType* named = find_page_type(plan.page_id);
  // The page id decides only for synthesis types; an id equal to another type's falls through to
  // subsystem.
  if (named != nullptr && named->synthesis) return *named;
  return page_type(SUBSYSTEM_TYPE);
}

bool is_synthesis_page(const PagePlan& plan) { return !plan.children.empty() || plan_type(plan).synthesis; }

std::string first_paragraph(std::string_view body) {
  std::string paragraph;
  bool in_fence = false;
  char fence_mark = 0;
  bool collecting = false;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t feed = body.find('\n', start);
    std::string_view line = body.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? body.size() + 1 : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::size_t indent = line.find_first_not_of(' ');
    const std::string_view left = indent == std::string_view::npos ? std::string_view() : line.substr(indent);
    const std::string stripped = utils::strip(line);
    const bool fence = paragraph_fence_line(left, indent);
    if (in_fence) {
      // Only the mark that opened the block closes it, so a line of tildes inside a backtick block
      // is skipped as content.
      if (fence && left.front() == fence_mark) in_fence = false;
      continue;
    }
    if (collecting) {
      if (stripped.empty() || stripped.front() == '#' || fence) break;
      paragraph += ' ';
      paragraph += stripped;
      // A character takes at most four bytes, so above 8000 bytes the paragraph already exceeds
      // 2000 characters and the cut below is due whatever follows.
      if (paragraph.size() > FIRST_PARAGRAPH_CHARS * 4) break;
      continue;
    }
    if (fence) {
      in_fence = true;
      fence_mark = left.front();
      continue;
    }
    if (stripped.empty() || stripped.front() == '#' || rule_line(stripped) || stripped.starts_with("<!--")) continue;
    paragraph = stripped;
    collecting = true;
  }
  return utils::cut_with_mark(paragraph, FIRST_PARAGRAPH_CHARS);
}

std::string page_slug(std::string_view text) {
  const std::string lowered = utils::lower(text);
  const CodePointText lowered_text(lowered);
  std::string slug;
  std::size_t chars = 0;
  bool pending_dash = false;
  for (std::size_t i = 0; i < lowered_text.size() && chars < SLUG_CHARS; ++i) {
    const char32_t c = lowered_text[i];
    if (!u_isalnum(static_cast<UChar32>(c))) {
      pending_dash = !slug.empty();
      continue;
    }
    if (pending_dash) {
      slug += '-';
      ++chars;
      pending_dash = false;
      // The dash may take the last place: 79 letters followed by "/x" leave no room for the x, and
      // the trailing dash is then removed, giving 79 characters.
      if (chars >= SLUG_CHARS) break;
    }
    slug += lowered_text.slice(i, i + 1);
    ++chars;
  }
  while (slug.ends_with('-')) slug.pop_back();
  return slug;
}

}  // namespace vantel_zorvane::wiki
