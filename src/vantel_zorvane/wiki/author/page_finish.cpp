/*
 * Turns the text an author wrote into a finished wiki page, and takes such pages apart again into
 * summary and body. On the way in, front matter, generated parts and the title line are removed,
 * citations are checked against the index, links are rewritten, and the result is split into
 * summary and body. The page is then put together from fresh front matter, the planned title, the
 * authored text, an index of child pages and the diagrams that pass their check. The helpers share
 * no mutable state; they work line by line and skip fenced code by toggling a flag at each fence
 * line. The order of steps in finish_page matters, since each step reads what the one before it
 * left.
 */
#include "vantel_zorvane/wiki/author/page_finish.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/anchors/citation_ranges.h"
#include "vantel_zorvane/wiki/cite/autolinks.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// Lines are split at "\n" alone, so text with "\r\n" endings leaves a "\r" on each line. Removing
// it lets the comparisons with fences, markers and "---" match.
std::string_view finish_unterminated(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The lines of a text split at "\n", as they are.
std::vector<std::string_view> finish_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      // The remainder is pushed even when it is empty: "" gives one empty line and "a\n" gives "a"
      // and "". Joining the pieces with "\n" therefore restores the text exactly.
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, feed - start));
    start = feed + 1;
  }
}

bool finish_blank(std::string_view line) { return utils::strip(line).empty(); }

// `text` without its leading blank lines and its white space at the end.
std::string finish_trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    // Only whole blank lines are skipped, so the first line with text keeps its indentation. A
    // last line without a line feed also stops the loop and is left to rstrip.
    if (feed == std::string_view::npos || !finish_blank(text.substr(start, feed - start))) break;
    start = feed + 1;
  }
  return utils::rstrip(text.substr(start));
}

// Turns each run of white space, line feeds included, into one blank. Titles and headings thus
// stay on one line, and two paragraphs that differ only in wrapping compare equal.
std::string finish_collapse(std::string_view text) {
  std::string out;
  for (const std::string& word : utils::split(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Bytes that are not valid UTF-8 are replaced rather than refused. Json::dump throws on invalid
// UTF-8, so front_matter depends on this.
std::string finish_utf8(std::string_view text) {
  return utils::is_valid_utf8(text) ? std::string(text) : utils::decode_utf8_replace(text);
}

// A "# " title line: one "#", then a blank or a tab and some text.
bool finish_is_title_line(std::string_view line) {
  line = finish_unterminated(line);
  // "## Part" fails because its second character is "#", and "# " followed by blanks alone fails
  // because it holds no title text.
  return line.size() > 2 && line[0] == '#' && (line[1] == ' ' || line[1] == '\t') && !finish_blank(line.substr(2));
}

// `text` without its first non-blank line when that is a title line.
std::string finish_drop_title(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    const std::string_view line = text.substr(start, end - start);
    if (!finish_blank(line)) {
      // The first line with text decides alone: a "# " line further down belongs to the author's
      // text and stays.
      if (!finish_is_title_line(line)) return std::string(text);
      return std::string(text.substr(0, start)) + std::string(end < text.size() ? text.substr(end + 1) : "");
    }
    // For a last line without a line feed this passes the end of the text, which ends the loop.
    // The same stepping is used in front_matter_end.
    start = end + 1;
  }
  return std::string(text);
}

// Besides "---" and "* * *" this accepts "===", so a heading underlined in that way is not taken
// for a plain paragraph.
bool finish_is_rule(std::string_view line) {
  const std::string stripped = utils::strip(line);
  if (stripped.empty()) return false;
  return stripped.find_first_not_of("-=*_ \t") == std::string::npos;
}

// A line that opens a block other than a paragraph.
bool finish_is_block_line(std::string_view line) {
  const std::string stripped = utils::lstrip(finish_unterminated(line));
  if (stripped.starts_with("|") || stripped.starts_with(">") || stripped.starts_with("<!--")) return true;
  if (stripped.starts_with("- ") || stripped.starts_with("* ") || stripped.starts_with("+ ")) return true;
  if (finish_is_rule(stripped)) return true;
  std::size_t digits = 0;
  while (digits < stripped.size() && stripped[digits] >= '0' && stripped[digits] <= '9') ++digits;
  // A numbered item needs digits, then "." or ")", then a blank. "12. Load" passes with digits =
  // 2; "3.5 times" fails because "5" follows the point. The size test comes first, so both reads
  // stay inside the string.
  return digits > 0 && digits + 1 < stripped.size() && (stripped[digits] == '.' || stripped[digits] == ')') &&
         (stripped[digits + 1] == ' ' || stripped[digits + 1] == '\t');
}

// The planner's summary before an author gives one ends in a parenthesised file count.
const utils::Regex& finish_file_count_pattern() {
  // Matches at the end of the text alone, as in "Core loaders (12 files)" or "(1 file).". The
  // pattern is compiled once, at the first call.
  static const utils::Regex pattern(R"(\(\d+ files?\)\.?$)");
  return pattern;
}

// Tells whether a first paragraph is the planner's text rather than an author's: empty, equal to
// the planned description, or ending in a file count. An empty description matches no paragraph
// with words.
bool finish_is_placeholder(std::string_view paragraph, std::string_view description) {
  const std::string words = finish_collapse(paragraph);
  if (words.empty()) return true;
  const std::string planned = finish_collapse(description);
  return (!planned.empty() && words == planned) || finish_file_count_pattern().search(words).has_value();
}

std::string finish_join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& part : parts) {
    // Empty parts are passed over together with their separator, so callers can hand in a missing
    // summary or an empty index without leaving a gap of blank lines.
    if (part.empty()) continue;
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The text with its marker lines of generated parts removed, fenced lines kept.
std::string finish_drop_markers(std::string_view text) {
  std::vector<std::string> kept;
  bool fenced = false;
  for (const std::string_view line : finish_lines(text)) {
    const std::string_view bare = finish_unterminated(line);
    if (is_fence_line(bare)) {
      fenced = !fenced;
    } else if (!fenced) {
      // Only the marker lines go; what stands between them is kept. Inside a fence the same text
      // is sample code, so it is not compared at all.
      const std::string trimmed = utils::strip(bare);
      if (trimmed == GENERATED_OPEN || trimmed == GENERATED_CLOSE) continue;
    }
    kept.emplace_back(line);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\n';
    out += kept[i];
  }
  return out;
}

// `text` with a fence line added at its end when a fence is left open, so that nothing the
// finisher adds after it reads as code.
std::string finish_close_fence(std::string text) {
  bool fenced = false;
  for (const std::string_view line : finish_lines(text)) {
    if (is_fence_line(finish_unterminated(line))) fenced = !fenced;
  }
  // An odd number of fence lines means the last one is still open. The added fence must start its
  // own line, hence the line feed when the text does not end in one.
  if (fenced) text += text.ends_with('\n') ? "```" : "\n```";
  return text;
}

// Where the blanks at the end of `text` start; none when only blanks stand between the
// start of its last line and its end (the indentation of a line is kept).
std::optional<std::size_t> finish_trailing_blanks(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
  // For "Reads it  " this returns 8, the offset just after "it". For "\n  " it returns none,
  // because those blanks indent a line that has no text yet.
  if (start == 0 || text[start - 1] == '\n') return std::nullopt;
  return start;
}

std::size_t finish_blanks_after(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

std::string finish_diagram_section(const Diagram& diagram) {
  std::string heading = finish_collapse(diagram.heading);
  if (heading.empty()) heading = "Diagram";
  // The section is marked as generated, as the parts index is. Both split_authored and finish_page
  // run strip_generated before they look for the authored text.
  return mark_generated("## " + heading + "\n\n```mermaid\n" + finish_trim(diagram.mermaid) + "\n```");
}

bool finish_keeps_diagram(const Diagram& diagram, std::string_view grounding) {
  const std::string source = finish_trim(diagram.mermaid);
  if (source.empty()) return false;
  for (const std::string_view line : finish_lines(source)) {
    // A fence line inside the source would end the surrounding mermaid block early, and the rest
    // of the diagram would be read as page text.
    if (is_fence_line(finish_unterminated(line))) return false;
  }
  // Only sequence diagrams are held to the grounding, and only when there is some; other kinds
  // pass once they are non-empty and hold no fence line.
  if (source.starts_with("sequenceDiagram") && !utils::strip(grounding).empty()) {
    return sequence_is_kept(source, grounding);
  }
  return true;
}

std::string finish_parts_index(const PagePlan& plan, const std::vector<LinkTarget>& targets) {
  if (plan.children.empty()) return {};
  std::map<std::string, std::string> titles;
  // When two targets carry the same page id, the later title wins.
  for (const LinkTarget& target : targets) titles[target.page_id] = finish_collapse(target.title);
  std::string index = "## " + std::string(INDEX) + "\n";
  std::set<std::string> listed;
  for (const std::string& child : plan.children) {
    if (child.empty() || !listed.insert(child).second) continue;
    const auto title = titles.find(child);
    // A child without a known title is listed under its id, so it still gets an entry. Repeated
    // and empty ids were skipped above.
    const std::string text = title != titles.end() && !title->second.empty() ? title->second : child;
    index += "\n- [" + text + "](" + child + ".md)";
  }
  return mark_generated(index);
}


// An inline link or image with a target and an optional title: group 1 "!" for an image,
// group 2 its text, group 3 its target.
const utils::Regex& finish_link_pattern() {
  static const utils::Regex pattern(R"((!?)\[([^\[\]\n]*)\]\(([^()\s]*)(?:\s+"[^"\n]*")?\))");
  return pattern;
}

// Whether `relative` names a file or directory below `root`, reached without leaving it.
bool finish_exists_below(const std::filesystem::path& root, const std::filesystem::path& relative) {
  const std::filesystem::path normal = relative.lexically_normal();
  // The path is normalized first, so "a/../b" is judged as "b", while "../b" still starts with
  // ".." and is refused. The root itself, ".", does not count as below the root.
  if (normal.empty() || normal.is_absolute() || *normal.begin() == ".." || normal == ".") return false;
  std::error_code error;
  // symlink_status does not follow a link at the last step of the path, so a symbolic link there
  // is seen as such and counts as not existing. Disk errors arrive in the error code and also read
  // as not existing.
  const std::filesystem::file_status status = std::filesystem::symlink_status(root / normal, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_symlink(status);
}

// One link's target as the page under `page_dir` needs it: kept when it is an address, an
// anchor, a root path, a page link or a file the page reaches already; the repository path
// it names (from the repository root, as a README at the root writes it) written relative
// to the page; none when it names nothing (or the page lies outside the repository).
std::optional<std::string> finish_link_target(std::string_view target, const std::filesystem::path& repo_root,
                                              const std::optional<std::filesystem::path>& page_dir) {
  // The fragment or query is set aside because it is no part of a file name; it is put back at the
  // end. Without one, cut is npos and the whole target is the file.
  const std::size_t cut = target.find_first_of("#?");
  const std::string_view file = target.substr(0, cut);
  const std::string_view rest = cut == std::string_view::npos ? std::string_view() : target.substr(cut);
  const bool scheme = file.find(':') != std::string_view::npos;
  // An empty file part means a target such as "#usage" that points into the page itself. A colon
  // before any "#" or "?" marks an address such as "https:" or "mailto:".
  if (file.empty() || scheme || file.starts_with('/')) return std::string(target);
  // The reading relative to the page comes before the one from the repository root, so a link that
  // already works is never redirected to a file of the same name at the root.
  if (page_dir && finish_exists_below(repo_root, *page_dir / std::filesystem::path(file))) return std::string(target);
  if (file.ends_with(".md")) return std::string(target);  // a page's link: the lint judges it
  const std::filesystem::path named = std::filesystem::path(file).lexically_normal();
  // The existence test must come before named.begin() is read, since it refuses an empty path.
  // Targets under a top-level "memory" directory count as naming nothing, even when the file
  // exists.
  if (!page_dir || !finish_exists_below(repo_root, named) || named.begin()->string() == "memory") return std::nullopt;
  std::string up;
  // One "../" is added for each directory of the page. From "docs/wiki/pages", the target
  // "assets/logo.png" becomes "../../../assets/logo.png".
  for (const auto& step : *page_dir) {
    if (!step.empty() && step != ".") up += "../";
  }
  return up + named.generic_string() + std::string(rest);
}

// `text` with its inline links and images outside code made to work from the page's
// directory (see finish_link_target): an image whose target names nothing is dropped, a
// link to nothing keeps its text alone.
std::string finish_repository_links(std::string_view text, const std::filesystem::path& repo_root,
                                    const std::filesystem::path& wiki_dir) {
  if (repo_root.empty() || text.find("](") == std::string_view::npos) return std::string(text);
  std::optional<std::filesystem::path> page_dir;
  if (!wiki_dir.empty()) {
    // lexically_relative compares the paths as written, without asking the disk. When the result
    // is empty or starts with "..", page_dir stays unset and no repository path can be rewritten
    // for this page.
    const std::filesystem::path below = (wiki_dir / "pages").lexically_relative(repo_root);
    if (!below.empty() && !below.is_absolute() && *below.begin() != "..") page_dir = below;
  }
  std::string out;
  bool fenced = false;
  std::size_t start = 0;
  // The bound includes text.size() so that the empty line after a final line feed is visited too;
  // the break below ends the loop. All line feeds are thus copied as they were.
  while (start <= text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    if (is_fence_line(line)) fenced = !fenced;
    // The flag has already been toggled here: an opening fence line is caught by fenced, a closing
    // one by the second test. Both are copied unchanged.
    if (fenced || is_fence_line(line) || line.find("](") == std::string_view::npos) {
      out.append(line);
    } else {
      // Code spans hold examples, not links.
      std::vector<std::pair<std::size_t, std::size_t>> code;
      // Backticks are paired from left to right within one line. One without a partner opens no
      // span, so links after it are still handled.
      for (std::size_t open = line.find('`'); open != std::string_view::npos;) {
        const std::size_t close = line.find('`', open + 1);
        if (close == std::string_view::npos) break;
        code.emplace_back(open, close + 1);
        open = line.find('`', close + 1);
      }
      std::size_t copied = 0;
      finish_link_pattern().finditer(line, [&](const utils::RegexMatch& match) {
        const utils::MatchSpan span = *match.span();
        for (const auto& [from, to] : code) {
          if (span.start >= from && span.start < to) return true;
        }
        const std::string target(match.group_or_empty(3));
        const std::optional<std::string> kept = finish_link_target(target, repo_root, page_dir);
        // An unchanged link leaves copied where it is, so its original bytes, a link title
        // included, go out with the next stretch of text.
        if (kept && *kept == target) return true;
        out.append(line.substr(copied, span.start - copied));
        const bool image = !match.group_or_empty(1).empty();
        if (kept) {
          out += fmt::format("{}[{}]({})", image ? "!" : "", match.group_or_empty(2), *kept);
        } else if (!image) {
          out.append(match.group_or_empty(2));
        }
        copied = span.end;
        return true;
      });
      out.append(line.substr(copied));
    }
    if (feed == std::string_view::npos) break;
    out += '\n';
    start = feed + 1;
  }
  return out;
}

}  // namespace

std::string Authored::text() const { return finish_join({summary, body}, "\n\n"); }

// Takes the first paragraph as the summary if it is plain prose, and leaves the rest as the body.
// When there is no such paragraph, the whole text is the body and the summary stays empty, so no
// text is lost.
Authored split_authored_text(std::string_view text, std::string_view description) {
  const std::string trimmed = finish_trim(text);
  const std::vector<std::string_view> lines = finish_lines(trimmed);
  std::size_t lead = 0;
  bool paragraph = true;
  for (; lead < lines.size(); ++lead) {
    const std::string_view line = finish_unterminated(lines[lead]);
    if (finish_blank(line) || is_heading_line(line) || is_fence_line(line)) break;
    // One line that opens a list, table, quote or rule disqualifies the whole opening run of
    // lines, even if prose stands before it.
    if (finish_is_block_line(line)) paragraph = false;
  }
  Authored authored;
  // lead is 0 when the text is empty or opens with a heading or a fence.
  if (lead == 0 || !paragraph) {
    authored.body = trimmed;
    return authored;
  }
  std::string summary;
  std::size_t end = 0;
  for (std::size_t i = 0; i < lead; ++i) {
    if (i > 0) summary += '\n';
    summary += lines[i];
    // The 1 counts the line feed. "Reads a file." and "Caches it." give 14 + 11 = 25; if they are
    // the whole text of 24 bytes, end lies past it, which is why end is compared before substr
    // below.
    end += lines[i].size() + 1;
  }
  summary = utils::rstrip(summary);
  if (finish_is_placeholder(summary, description)) {
    authored.body = trimmed;
    return authored;
  }
  authored.summary = std::move(summary);
  authored.body = end < trimmed.size() ? finish_trim(std::string_view(trimmed).substr(end)) : std::string();
  return authored;
}

// Takes the same cuts as finish_page: front matter, generated parts, title line. It does not read
// a summary kept in the front matter. rest is a view into text, so text must live until the last
// call is done.
Authored split_authored(std::string_view markdown, std::string_view description) {
  const std::string text = finish_utf8(markdown);
  const std::string_view rest = std::string_view(text).substr(front_matter_end(text));
  return split_authored_text(finish_drop_title(strip_generated(rest)), description);
}

// Returns the offset just after the closing line, or 0 when there is no front matter. "---\ntitle:
// A\n---\nText" gives 4 + 9 + 4 = 17. Blank lines and a byte-order mark before the opening "---"
// are accepted.
std::size_t front_matter_end(std::string_view text) {
  std::size_t start = 0;
  bool opened = false;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view line = finish_unterminated(text.substr(start, end - start));
    if (start == 0 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    const std::string trimmed = utils::rstrip(line);
    if (!opened) {
      if (trimmed == "---") {
        opened = true;
      } else if (!finish_blank(line)) {
        return 0;
      }
    } else if (trimmed == "---" || trimmed == "...") {
      return end < text.size() ? end + 1 : end;
    }
    start = end + 1;
  }
  // A block that is opened but never closed is treated as ordinary text, so a page that merely
  // starts with a rule is not cut away.
  return 0;
}

std::string front_matter(const PagePlan& plan) {
  // A dumped JSON string is also a valid double-quoted YAML scalar, so quotes, colons and "#" in a
  // title cannot break the front matter.
  const auto scalar = [](std::string_view value) { return Json(finish_utf8(value)).dump(); };
  return "---\npage_id: " + scalar(plan.page_id) + "\ntitle: " + scalar(finish_collapse(plan.title)) +
         "\ntype: " + scalar(plan_type(plan).id) + "\nlevel: " + scalar(plan.level) + "\n---";
}

std::optional<std::string> front_matter_summary(std::string_view content) {
  const std::string text = finish_utf8(content);
  const std::size_t end = front_matter_end(text);
  if (end == 0) return std::nullopt;
  for (const std::string_view line : finish_lines(std::string_view(text).substr(0, end))) {
    const std::string_view bare = finish_unterminated(line);
    // Only a key at the very start of a line counts, so an indented "summary:" of a nested mapping
    // is passed over. The first match decides the result.
    if (!bare.starts_with("summary:")) continue;
    std::string value = utils::strip(bare.substr(8));
    // Block scalars continue on the following lines, which this line-wise reading does not follow,
    // so they give no summary.
    if (value.empty() || value.front() == '|' || value.front() == '>') return std::nullopt;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // Parsing runs with exceptions off. A value that is no valid JSON string simply loses its
      // outer quotes.
      const Json parsed = Json::parse(value, nullptr, false);
      value = parsed.is_string() ? parsed.get<std::string>() : value.substr(1, value.size() - 2);
    } else if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      std::string inner;
      const std::string_view quoted = std::string_view(value).substr(1, value.size() - 2);
      for (std::size_t i = 0; i < quoted.size(); ++i) {
        inner += quoted[i];
        // In a single-quoted YAML value two quotes stand for one: 'it''s' is read as it's.
        if (quoted[i] == '\'' && i + 1 < quoted.size() && quoted[i + 1] == '\'') ++i;
      }
      value = std::move(inner);
    }
    std::string summary = finish_collapse(value);
    if (summary.empty()) return std::nullopt;
    return summary;
  }
  return std::nullopt;
}

// Unlike split_authored, this keeps the text of generated parts and the title, and drops only the
// front matter and the marker lines.
std::string searchable_text(std::string_view markdown) {
  const std::string text = finish_utf8(markdown);
  return finish_trim(finish_drop_markers(std::string_view(text).substr(front_matter_end(text))));
}

// Rebuilds the text in one pass: the stretch before each citation is copied, then the citation is
// rewritten or left out. copied is the offset of the first byte not yet dealt with, so the matches
// must come in text order.
CheckedCitations check_citations(std::string_view text, CitedFiles& files) {
  CheckedCitations checked;
  checked.citations = Json::array();
  std::map<std::string, bool> indexed;
  std::set<CitationKey> recorded;
  std::set<std::string> dropped_forms;
  std::size_t copied = 0;
  for (const CitationMatch& match : prose_citations(text)) {
    const std::string path = norm(match.key.path);
    const auto known = indexed.find(path);
    const bool in_index =
        known != indexed.end() ? known->second : indexed.emplace(path, !path.empty() && files.indexed(path)).first->second;
    std::optional<CitedRange> lines;
    std::string reason;
    if (!in_index) {
      reason = "the index holds no file at this path";
    } else if (match.key.line_start == 0 && match.key.line_end == 0) {
      lines = CitedRange{0, 0};
    } else {
      const std::int64_t count = files.line_count(path);
      lines = fit_range(match.key.line_start, match.key.line_end, count);
      if (!lines) {
        reason = count < 1 ? std::string("the file has no lines to cite")
                           : fmt::format("line {} lies beyond the file's {} lines", match.key.line_start, count);
      }
    }
    checked.text.append(text.substr(copied, match.byte_start - copied));
    if (!lines) {
      // The blanks before the citation go with it; when it opens its line, those after it.
      if (const std::optional<std::size_t> cut = finish_trailing_blanks(checked.text)) {
        checked.text.resize(*cut);
        copied = match.byte_end;
      } else {
        copied = finish_blanks_after(text, match.byte_end);
      }
      // The form uses the path as the author wrote it, not the normalized one;
      // dropped_citation_warnings builds the same form to find the entry again. A repeated form
      // keeps its first reason.
      std::string form = format_citation(match.path, match.key.line_start, match.key.line_end);
      if (dropped_forms.insert(form).second) checked.dropped.push_back({std::move(form), std::move(reason)});
      continue;
    }
    checked.text += format_citation(path, lines->start, lines->end);
    copied = match.byte_end;
    const CitationKey key = CitationKey::make(path, lines->start, lines->end);
    // Every valid citation stays in the text, but equal ones are recorded once, compared by
    // normalized path and fitted range.
    if (!recorded.insert(key).second) continue;
    const Json record{{"path", path}, {"line_start", lines->start}, {"line_end", lines->end}};
    checked.citations.push_back(
        lines->start == 0 ? record : anchored(record, anchor_symbol(files.symbols(path), lines->start, lines->end)));
  }
  checked.text.append(text.substr(copied));
  return checked;
}

// Throws std::invalid_argument when the plan or the index is missing or the content is over its
// size limit. Bad citations and links do not throw; they are removed or rewritten, and dropped
// citations are listed in the result.
FinishedPage finish_page(const FinishInputs& inputs) {
  if (inputs.plan == nullptr) throw std::invalid_argument("a page is finished from a plan; none was given");
  if (inputs.repository == nullptr) throw std::invalid_argument("a page is finished against an index; none was given");
  if (inputs.content.size() > MAX_AUTHORED_BYTES) {
    throw std::invalid_argument(fmt::format("the page content holds {} bytes, more than the {} a page may hold",
                                            inputs.content.size(), MAX_AUTHORED_BYTES));
  }
  const PagePlan& plan = *inputs.plan;
  std::string content = finish_utf8(inputs.content);
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);  // a byte-order mark is no text of the page
  std::string text =
      finish_drop_title(strip_generated(std::string_view(content).substr(front_matter_end(content))));
  if (const std::optional<std::string> summary = front_matter_summary(content)) {
    // A summary given in the front matter becomes the first paragraph, so it passes through the
    // same citation check, link rewriting and split as one written in the text.
    text = *summary + "\n\n" + finish_trim(text);
  }

  CitedFiles files(inputs.repository->symbols, inputs.repo_root);
  CheckedCitations checked = check_citations(text, files);
  text = finish_repository_links(checked.text, inputs.repo_root, inputs.wiki_dir);
  // Autolinking comes last, so the links it adds do not pass through finish_repository_links.
  text = autolink(refresh_link_texts(text, inputs.link_targets), inputs.link_targets, plan.page_id);

  FinishedPage page;
  // The split follows all rewriting, so summary and body both carry checked citations and final
  // links.
  page.authored = split_authored_text(finish_close_fence(std::move(text)), plan.description);
  page.citations = std::move(checked.citations);
  page.dropped = std::move(checked.dropped);
  for (const OutlineSection& section : plan_type(plan).sections) page.outline.push_back(section.key);
  // Without an authored summary, the first paragraph of the body stands in. authored.summary stays
  // empty then, so the paragraph is not printed twice.
  page.summary = !page.authored.summary.empty() ? page.authored.summary : first_paragraph(page.authored.body);

  std::string title = finish_collapse(plan.title);
  // The title falls back to the page id and then to a fixed word, so the "# " line always has
  // text.
  if (title.empty()) title = finish_collapse(plan.page_id);
  if (title.empty()) title = "Untitled";
  std::vector<std::string> parts = {front_matter(plan), "# " + title, page.authored.text(),
                                    finish_parts_index(plan, inputs.link_targets)};
  for (const Diagram& diagram : inputs.diagrams) {
    if (finish_keeps_diagram(diagram, inputs.grounding)) parts.push_back(finish_diagram_section(diagram));
  }
  page.markdown = finish_join(parts, "\n\n") + "\n";
  return page;
}

// Reports dropped citations in the order they occur in `content`, each form once. One that
// `content` does not hold gives no warning. The map points into page.dropped, which must not
// change meanwhile.
std::vector<std::string> dropped_citation_warnings(const FinishedPage& page, std::string_view content) {
  std::map<std::string, const DroppedCitation*> dropped;
  for (const DroppedCitation& citation : page.dropped) dropped.emplace(citation.citation, &citation);
  std::vector<std::string> warnings;
  std::set<std::string> warned;
  const std::string text = finish_utf8(content);
  for (const CitationMatch& match : prose_citations(text)) {
    const std::string form = format_citation(match.path, match.key.line_start, match.key.line_end);
    const auto found = dropped.find(form);
    if (found == dropped.end() || !warned.insert(form).second) continue;
    warnings.push_back("citation-invalid: " + form + " " + found->second->reason);
  }
  return warnings;
}

}  // namespace vantel_zorvane::wiki
