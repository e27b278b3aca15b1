/*
 * Tags each line of a page in one pass (page_lines) and lets the three Markdown readers filter and
 * join the tagged lines, so that headings, Mermaid bodies and the author's text agree on where
 * fences and generated parts begin and end. The rest turns stored rows into plan fields, reduces
 * headings to plain words for comparison and looks up Mermaid kinds in a constant table. Each
 * reader tags the page afresh; only that table outlives a call.
 */
#include "vantel_zorvane/wiki/records/page_sections.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

namespace {

// One line of a page and what it belongs to.
struct PageLine {
  // A view into the caller's Markdown, valid only while that text lives.
  std::string_view text;
  bool generated = false;   // a line of a generated part, its markers included
  bool fence_line = false;  // a line that opens or closes fenced code
  bool fenced = false;      // a line inside fenced code
};

// A text with n feeds gives n + 1 lines, the last possibly empty: "a\n" gives "a" and "". Joining
// the lines with "\n" therefore restores the text exactly, which strip_generated relies on.
std::vector<std::string_view> page_split_lines(std::string_view markdown) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = markdown.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(markdown.substr(start));
      return lines;
    }
    lines.push_back(markdown.substr(start, feed - start));
    start = feed + 1;
  }
}

std::vector<PageLine> page_lines(std::string_view markdown) {
  std::vector<PageLine> lines;
  bool in_fence = false;
  bool in_generated = false;
  for (const std::string_view text : page_split_lines(markdown)) {
    // Markers count only outside fences, so a page that shows one in a code sample opens no part.
    // A second opening marker inside a part, or a closing one outside a part, falls through as an
    // ordinary line.
    if (!in_fence) {
      const std::string trimmed = utils::strip(text);
      if (!in_generated && trimmed == GENERATED_OPEN) {
        in_generated = true;
        lines.push_back({text, true, false, false});
        continue;
      }
      if (in_generated && trimmed == GENERATED_CLOSE) {
        in_generated = false;
        lines.push_back({text, true, false, false});
        continue;
      }
    }
    if (is_fence_line(text)) {
      in_fence = !in_fence;
      lines.push_back({text, in_generated, true, false});
      continue;
    }
    lines.push_back({text, in_generated, false, in_fence});
  }
  return lines;
}

// The first word of a fence line's info string: what follows its run of fence characters.
std::string page_fence_info(std::string_view line) {
  // The caller passes a fence line, so `rest` holds at least three characters and front() is
  // valid. For "```mermaid x" the run ends at 3 and the first word is "mermaid".
  const std::string rest = utils::lstrip(line);
  const std::size_t marks = rest.find_first_not_of(rest.front());
  if (marks == std::string::npos) return {};
  std::vector<std::string> words = utils::split(std::string_view(rest).substr(marks), 1);
  return words.empty() ? std::string() : std::move(words.front());
}

bool page_alnum(char32_t c) {
  std::string one;
  utils::append_code_point(one, c);
  return utils::isalnum(one);
}

// A heading or section text as heading_matches compares it.
std::string heading_words(std::string_view text) {
  // A blank is written only before the next kept character, so none stands at the start or end:
  // "2. How it works" gives "2 how it works", and the loop below drops the "2 ".
  std::string words;
  bool gap = false;
  for (const char32_t c : utils::to_code_points(utils::casefold(text))) {
    if (!page_alnum(c)) {
      gap = true;
      continue;
    }
    if (gap && !words.empty()) words += ' ';
    gap = false;
    utils::append_code_point(words, c);
  }
  // Leading numbers ("2. Design", "3 Testing") are the author's numbering.
  while (true) {
    // A number goes only when a blank follows it: "1.2 Design" ends as "design", while a heading
    // that is just "2024" keeps its text.
    const std::size_t blank = words.find(' ');
    if (blank == std::string::npos) break;
    const std::string_view first = std::string_view(words).substr(0, blank);
    if (!std::all_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; })) break;
    words.erase(0, blank + 1);
  }
  return words;
}

// A missing key, a null and a value that is not text read as "", so callers have one case to test.
std::string page_row_text(const Json& row, const char* key) {
  if (!row.is_object()) return {};
  const auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

}  // namespace

bool is_fence_line(std::string_view line) {
  const std::string rest = utils::lstrip(line);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// page_lines reads the result back as one part only if `part` closes its own fences and holds no
// closing marker outside them.
std::string mark_generated(std::string_view part) {
  return std::string(GENERATED_OPEN) + "\n" + std::string(part) + "\n" + std::string(GENERATED_CLOSE);
}

std::vector<std::string> section_headings(std::string_view markdown, const std::vector<std::string>& keep) {
  std::vector<std::string> headings;
  for (const PageLine& line : page_lines(markdown)) {
    if (line.fence_line || line.fenced || !line.text.starts_with("## ")) continue;
    std::string heading = utils::strip(line.text.substr(3));
    if (line.generated && std::find(keep.begin(), keep.end(), heading) == keep.end()) continue;
    headings.push_back(std::move(heading));
  }
  return headings;
}

// PageLine does not say whether a fence line opens or closes, so in_fence is tracked again here,
// from the same start and over the same lines as in page_lines.
std::vector<std::string> mermaid_blocks(std::string_view markdown) {
  std::vector<std::string> blocks;
  bool in_fence = false;
  bool collecting = false;
  bool first_line = true;
  std::string body;
  for (const PageLine& line : page_lines(markdown)) {
    if (line.fence_line) {
      in_fence = !in_fence;
      if (!in_fence && collecting) {
        blocks.push_back(std::move(body));
        body.clear();
        collecting = false;
      } else if (in_fence && page_fence_info(line.text) == "mermaid") {
        collecting = true;
        first_line = true;
      }
      continue;
    }
    if (!collecting) continue;
    // Testing body.empty() instead would lose an empty first line of the block.
    if (!first_line) body += '\n';
    body += line.text;
    first_line = false;
  }
  if (collecting) blocks.push_back(std::move(body));
  return blocks;
}

std::string strip_generated(std::string_view markdown) {
  std::string authored;
  bool first = true;
  for (const PageLine& line : page_lines(markdown)) {
    if (line.generated) continue;
    if (!first) authored += '\n';
    authored += line.text;
    first = false;
  }
  return authored;
}

std::string stored_page_level(const Json& row) {
  std::string level = page_row_text(row, "level");
  return level.empty() ? std::string("module") : level;
}

const PageType& stored_page_type(const Json& row) {
  PagePlan plan;
  plan.page_id = page_row_text(row, "page_id");
  plan.title = page_row_text(row, "title");
  plan.level = stored_page_level(row);
  plan.type = page_row_text(row, "page_type");
  return plan_type(plan);
}

bool heading_matches(const OutlineSection& section, std::string_view heading) {
  const std::string words = heading_words(heading);
  if (words.empty()) return false;
  const std::string asked = heading_words(section.heading);
  // The added blank lets "Purpose and scope" answer "Purpose" while "Purposes" does not. The key
  // below counts only as a whole: "how-it-works" reads as "how it works", so that heading also
  // answers a section headed "Step by step".
  if (!asked.empty() && (words == asked || words.starts_with(asked + " "))) return true;
  return words == heading_words(section.key);
}

// A kind added to DETERMINISTIC_DIAGRAM_KINDS needs an entry here too, or diagram_mermaid throws
// for it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& DIAGRAM_MERMAID() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
      {"component", {"flowchart", "graph"}},
      {"dataflow", {"flowchart", "graph"}},
      {"module-deps", {"flowchart", "graph"}},
      {"module-dataflow", {"flowchart", "graph"}},
      {"class", {"classDiagram"}},
      {"error-hierarchy", {"classDiagram"}},
      {std::string(SEQUENCE_DIAGRAM), {"sequenceDiagram"}},
  };
  return kinds;
}

const std::vector<std::string>& diagram_mermaid(std::string_view kind) {
  for (const auto& [known, mermaid] : DIAGRAM_MERMAID()) {
    if (known == kind) return mermaid;
  }
  throw std::out_of_range(fmt::format("No Mermaid kinds for the diagram kind '{}'.", kind));
}

Json stored_row_json(const storage::WikiPage& row) {
  Json json = {{"page_id", row.page_id}, {"title", row.title},     {"level", row.level},
               {"page_type", row.page_type}, {"summary", row.summary}, {"description", row.description}};
  // An absent value leaves its key out instead of writing null.
  if (row.importance) json["importance"] = *row.importance;
  if (row.build_cache) json["build_cache"] = *row.build_cache;
  return json;
}

}  // namespace vantel_zorvane::wiki
