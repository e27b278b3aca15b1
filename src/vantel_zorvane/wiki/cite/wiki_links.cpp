#include "vantel_zorvane/wiki/cite/wiki_links.h"

#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include <unicode/uchar.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"

namespace vantel_zorvane::wiki {

namespace {

// The code point at byte `pos` of `text` and its length in bytes. A byte that starts no
// well-formed sequence reads as U+FFFD of length 1, which is no white space, so the line
// scanners treat it as an ordinary character.
char32_t links_decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t count = 0;
  char32_t value = 0;
  char32_t least = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    count = 1, value = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    count = 2, value = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    count = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return 0xfffd;
  }
  if (pos + count >= text.size()) return 0xfffd;
  for (std::size_t i = 1; i <= count; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xc0) != 0x80) return 0xfffd;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0xfffd;
  length = count + 1;
  return value;
}

// Whether the code point at `pos` is white space; sets `length` to its byte length.
bool links_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  return utils::is_space(links_decode_at(text, pos, length));
}

// The first `c` at or after a position, for queries whose positions never go back: each
// byte of the line is searched at most once over all queries.
class LinksNextChar {
 public:
  LinksNextChar(std::string_view line, char c) : line_(line), c_(c) {}
  std::size_t operator()(std::size_t from) {
    if (!searched_ || (found_ != std::string_view::npos && from > found_)) {
      found_ = line_.find(c_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view line_;
  char c_;
  bool searched_ = false;
  std::size_t found_ = std::string_view::npos;
};

// The end of the run from `start` of characters that are neither white space nor one of
// `stops`.
std::size_t links_run_end(std::string_view line, std::size_t start, std::string_view stops) {
  std::size_t pos = start;
  while (pos < line.size()) {
    if (stops.find(line[pos]) != std::string_view::npos) break;
    std::size_t length = 1;
    if (links_space_at(line, pos, length)) break;
    pos += length;
  }
  return pos;
}

// The run ends of links_run_end for starts that never go back: a start inside the run
// read last ends where it ends, so each byte of the line is read once over all queries.
class LinksRunEnds {
 public:
  LinksRunEnds(std::string_view line, std::string_view stops) : line_(line), stops_(stops) {}
  std::size_t operator()(std::size_t start) {
    if (!read_ || start < from_ || start > end_) {
      end_ = links_run_end(line_, start, stops_);
      from_ = start;
      read_ = true;
      const std::size_t slash = line_.substr(from_, end_ - from_).rfind('/');
      last_slash_ = slash == std::string_view::npos ? slash : from_ + slash;
    }
    return end_;
  }
  // The last "/" of the run read last, or npos.
  std::size_t last_slash() const { return last_slash_; }

 private:
  std::string_view line_;
  std::string_view stops_;
  bool read_ = false;
  std::size_t from_ = 0;
  std::size_t end_ = 0;
  std::size_t last_slash_ = std::string_view::npos;
};

// A link to a page with its text: "[" text "](" target ")" where the target is an
// optional directory part ending in "/", the page id and ".md", then an optional anchor
// ("#" and characters other than ")" and white space). The "[" has no "!" before it, the
// text holds no "]", the target and the page id no ")", "#" or white space, the page id no
// "/". Spans are byte ranges of the line.
struct LinksPageLink {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
  std::string_view target;
  std::string_view page_id;
  std::string_view anchor;  // empty when the link has none
};

// What follows the "]" of a candidate link: its target, page id, anchor and end.
struct LinksLinkTail {
  bool ok = false;
  std::string_view target;
  std::string_view page_id;
  std::string_view anchor;
  std::size_t end = 0;
};

LinksLinkTail links_link_tail(std::string_view line, std::size_t close, LinksRunEnds& target_ends,
                              LinksRunEnds& anchor_ends) {
  LinksLinkTail tail;
  if (close + 1 >= line.size() || line[close + 1] != '(') return tail;
  const std::size_t target_start = close + 2;
  const std::size_t target_end = target_ends(target_start);
  const std::string_view target = line.substr(target_start, target_end - target_start);
  if (!target.ends_with(".md")) return tail;
  const std::size_t slash = target_ends.last_slash();
  const std::size_t id_start = slash == std::string_view::npos || slash < target_start ? 0 : slash + 1 - target_start;
  if (id_start + 3 >= target.size()) return tail;  // the page id is empty
  std::size_t end = target_end;
  std::string_view anchor;
  if (end < line.size() && line[end] == '#') {
    const std::size_t anchor_end = anchor_ends(end + 1);
    anchor = line.substr(end, anchor_end - end);
    end = anchor_end;
  }
  if (end >= line.size() || line[end] != ')') return tail;
  tail.ok = true;
  tail.target = target;
  tail.page_id = target.substr(id_start, target.size() - 3 - id_start);
  tail.anchor = anchor;
  tail.end = end + 1;
  return tail;
}

// The page links of one line, left to right and not overlapping. Every "[" that shares
// the next "]" shares what follows it, so that tail is read once.
std::vector<LinksPageLink> links_page_links_of_line(std::string_view line) {
  std::vector<LinksPageLink> found;
  LinksNextChar next_close(line, ']');
  LinksRunEnds target_ends(line, ")#");
  LinksRunEnds anchor_ends(line, ")");
  std::size_t tail_close = std::string_view::npos;
  LinksLinkTail tail;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t open = line.find('[', pos);
    if (open == std::string_view::npos) break;
    pos = open + 1;
    if (open > 0 && line[open - 1] == '!') continue;
    const std::size_t close = next_close(open + 1);
    if (close == std::string_view::npos) break;
    if (close == open + 1) continue;  // the text is empty
    if (close != tail_close) {
      tail = links_link_tail(line, close, target_ends, anchor_ends);
      tail_close = close;
    }
    if (!tail.ok) continue;
    found.push_back(LinksPageLink{open, tail.end, line.substr(open + 1, close - open - 1), tail.target, tail.page_id,
                                  tail.anchor});
    pos = tail.end;
  }
  return found;
}

// The ".md" targets of one line's links: "](" then a run of characters other than ")",
// "#" and white space that ends in ".md" (and holds something before it), then ")" or an
// anchor "#" with any characters up to a ")". Image links count.
void links_md_targets_of_line(std::string_view line, std::vector<std::string>& out) {
  LinksNextChar next_paren(line, ')');
  LinksRunEnds run_ends(line, ")#");
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t open = line.find("](", pos);
    if (open == std::string_view::npos) break;
    const std::size_t start = open + 2;
    const std::size_t run_end = run_ends(start);
    const std::string_view run = line.substr(start, run_end - start);
    pos = open + 1;
    if (run.size() < 4 || !run.ends_with(".md") || run_end >= line.size()) continue;
    if (line[run_end] == ')') {
      out.emplace_back(run);
      pos = run_end + 1;
    } else if (line[run_end] == '#') {
      const std::size_t close = next_paren(run_end + 1);
      if (close == std::string_view::npos) continue;
      out.emplace_back(run);
      pos = close + 1;
    }
  }
}

// Page id -> (current title, title keys of its former titles less the current one), for
// the targets with former titles; a later target of one page id replaces an earlier one.
using LinksStaleTargets = std::unordered_map<std::string, std::pair<std::string, std::set<std::string>>>;

LinksStaleTargets links_stale_targets(const std::vector<LinkTarget>& targets) {
  LinksStaleTargets stale;
  for (const LinkTarget& target : targets) {
    if (target.former.empty()) continue;
    std::set<std::string> keys;
    for (const std::string& former : target.former) keys.insert(title_key(former));
    keys.erase(title_key(target.title));
    stale[target.page_id] = {target.title, std::move(keys)};
  }
  return stale;
}

// Joins lines with "\n".
std::string links_join(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The stale links of `text` and, with `fix`, the text with their link texts set to the
// titles.
std::pair<std::string, std::vector<StaleLink>> links_scan(std::string_view text, const std::vector<LinkTarget>& targets,
                                                          bool fix) {
  std::vector<StaleLink> found;
  const LinksStaleTargets stale = links_stale_targets(targets);
  if (stale.empty()) return {std::string(text), found};
  std::vector<std::string> lines = utils::split(text, "\n");
  bool fenced = false;
  for (std::string& line : lines) {
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    const std::vector<LinksPageLink> links = links_page_links_of_line(line);
    std::string rewritten;
    std::size_t copied = 0;
    for (const LinksPageLink& link : links) {
      const auto it = stale.find(std::string(link.page_id));
      if (it == stale.end() || !it->second.second.contains(title_key(link.text))) continue;
      found.push_back(StaleLink{std::string(link.text), std::string(link.page_id)});
      if (!fix) continue;
      rewritten.append(line, copied, link.start - copied);
      rewritten += '[';
      rewritten += it->second.first;
      rewritten += "](";
      rewritten += link.target;
      rewritten += link.anchor;
      rewritten += ')';
      copied = link.end;
    }
    if (fix && copied > 0) {
      rewritten.append(line, copied);
      line = std::move(rewritten);
    }
  }
  return {fix ? links_join(lines) : std::string(text), std::move(found)};
}

}  // namespace

std::string title_key(std::string_view title) {
  std::string spaced;
  for (const std::string& word : utils::split(title)) {
    if (!spaced.empty()) spaced += ' ';
    spaced += word;
  }
  return utils::casefold(spaced);
}

std::vector<std::string> former_titles_in_cache(const std::optional<Json>& build_cache) {
  std::vector<std::string> titles;
  if (!build_cache || !build_cache->is_object()) return titles;
  const auto entry = build_cache->find(FORMER_TITLES_KEY);
  if (entry == build_cache->end() || !entry->is_array()) return titles;
  for (const Json& element : *entry) {
    if (!element.is_string()) continue;
    const std::string& title = element.get_ref<const std::string&>();
    if (!utils::strip(title).empty()) titles.push_back(title);
  }
  return titles;
}

std::vector<std::string> former_titles(const std::optional<storage::WikiPage>& row) {
  if (!row) return {};
  return former_titles_in_cache(row->build_cache);
}

std::vector<std::string> renamed(const std::vector<std::string>& former,
                                 const std::vector<std::optional<std::string>>& old_titles, std::string_view title) {
  const std::string current = title_key(title);
  // Title key -> (arrival, title): the newest arrival of a key is its place.
  std::map<std::string, std::pair<std::size_t, std::string>> by_key;
  std::size_t arrival = 0;
  const auto meet = [&](const std::string& candidate) {
    if (utils::strip(candidate).empty()) return;
    std::string key = title_key(candidate);
    if (key == current) return;
    by_key[std::move(key)] = {arrival++, candidate};
  };
  for (const std::string& candidate : former) meet(candidate);
  for (const std::optional<std::string>& candidate : old_titles) {
    if (candidate) meet(*candidate);
  }
  std::map<std::size_t, std::string> ordered;
  for (auto& [key, entry] : by_key) ordered.emplace(entry.first, std::move(entry.second));
  std::vector<std::string> result;
  const std::size_t skip = ordered.size() > MAX_FORMER_TITLES ? ordered.size() - MAX_FORMER_TITLES : 0;
  std::size_t index = 0;
  for (auto& [place, candidate] : ordered) {
    if (index++ >= skip) result.push_back(std::move(candidate));
  }
  return result;
}

std::string refresh_link_texts(std::string_view text, const std::vector<LinkTarget>& targets) {
  return links_scan(text, targets, true).first;
}

std::vector<StaleLink> stale_link_texts(std::string_view text, const std::vector<LinkTarget>& targets) {
  return links_scan(text, targets, false).second;
}

std::vector<std::string> page_links(std::string_view text) {
  std::vector<std::string> targets;
  bool fenced = false;
  for (const std::string& line : utils::split(text, "\n")) {
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) links_md_targets_of_line(line, targets);
  }
  return targets;
}

std::vector<PageLink> page_link_targets(std::string_view text) {
  std::vector<PageLink> links;
  bool fenced = false;
  for (const std::string& line : utils::split(text, "\n")) {
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    bool in_code = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
      if (line[at] == '`') in_code = !in_code;
      if (in_code || line[at] != ']' || at + 1 >= line.size() || line[at + 1] != '(') continue;
      const std::size_t close = line.find(')', at + 2);
      if (close == std::string::npos) break;
      std::string_view target = std::string_view(line).substr(at + 2, close - at - 2);
      at = close;
      // A title after the target ("x.md "Title"") is no part of it.
      if (const std::size_t blank = target.find_first_of(" \t"); blank != std::string_view::npos) {
        target = target.substr(0, blank);
      }
      if (target.starts_with('<') && target.ends_with('>') && target.size() >= 2) {
        target = target.substr(1, target.size() - 2);
      }
      const std::size_t hash = target.find('#');
      const std::string_view file = target.substr(0, hash);
      const std::string_view anchor = hash == std::string_view::npos ? std::string_view() : target.substr(hash + 1);
      if (file.find(':') != std::string_view::npos) continue;  // an address with a scheme
      if (file.empty() ? anchor.empty() : !file.ends_with(".md")) continue;
      links.push_back(PageLink{std::string(file), std::string(anchor)});
    }
  }
  return links;
}

std::vector<std::string> heading_anchors(std::string_view markdown) {
  std::vector<std::string> anchors;
  std::map<std::string, int> repeats;
  bool fenced = false;
  for (const std::string& line : utils::split(markdown, "\n")) {
    if (is_fence_line(line)) {
      fenced = !fenced;
      continue;
    }
    if (fenced || !is_heading_line(line)) continue;
    std::string text = utils::strip(std::string_view(line).substr(line.find_first_not_of('#')));
    // A closing run of "#" after a blank belongs to no heading text.
    while (!text.empty() && text.back() == '#') text.pop_back();
    // A link shows its text.
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == ']' && at + 1 < text.size() && text[at + 1] == '(') {
        const std::size_t close = text.find(')', at + 2);
        if (close != std::string::npos) {
          at = close;
          continue;
        }
      }
      shown += text[at];
    }
    const std::string lowered = utils::lower(utils::strip(shown));
    const CodePointText chars(lowered);
    std::string anchor;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const char32_t c = chars[i];
      if (c == U' ') {
        anchor += '-';
      } else if (c == U'-' || c == U'_' || u_isalnum(static_cast<UChar32>(c))) {
        anchor += chars.slice(i, i + 1);
      }
    }
    const int seen = repeats[anchor]++;
    anchors.push_back(seen == 0 ? anchor : anchor + "-" + std::to_string(seen));
  }
  return anchors;
}

std::optional<std::string> linked_file(std::string_view rel_path, std::string_view target) {
  if (target.starts_with('/') || target.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> steps;
  const std::size_t slash = rel_path.rfind('/');
  if (slash != std::string_view::npos) {
    for (const std::string& step : utils::split(rel_path.substr(0, slash), "/")) {
      if (!step.empty() && step != ".") steps.push_back(step);
    }
  }
  for (const std::string& step : utils::split(target, "/")) {
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  std::string joined;
  for (const std::string& step : steps) joined += (joined.empty() ? "" : "/") + step;
  return joined;
}

bool is_heading_line(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] == '#') ++pos;
  if (pos == 0 || pos > 6) return false;
  const std::size_t hashes = pos;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos == hashes || pos >= line.size()) return false;
  std::size_t length = 1;
  return !links_space_at(line, pos, length);
}

std::vector<ProtectedSpan> protected_spans(std::string_view line) {
  std::vector<ProtectedSpan> spans;
  LinksNextChar next_backtick(line, '`');
  LinksNextChar next_close(line, ']');
  LinksNextChar next_paren(line, ')');
  LinksNextChar next_angle(line, '>');
  // The end of a bracketed span opening at `open`: past its target when "](" and a ")"
  // follow (`link_only`: only then), past its "]" otherwise; npos when none.
  const auto bracketed_end = [&](std::size_t open, bool link_only) {
    const std::size_t close = next_close(open + 1);
    if (close == std::string_view::npos) return std::string_view::npos;
    if (close + 1 < line.size() && line[close + 1] == '(') {
      const std::size_t paren = next_paren(close + 2);
      if (paren != std::string_view::npos) return paren + 1;
    }
    return link_only ? std::string_view::npos : close + 1;
  };
  // Citations first: their paths may hold brackets of their own.
  const std::vector<CitationMatch> citations =
      line.find('[') == std::string_view::npos ? std::vector<CitationMatch>() : find_citations(line);
  std::size_t citation = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = std::string_view::npos;
    while (citation < citations.size() && citations[citation].byte_start < pos) ++citation;
    if (citation < citations.size() && citations[citation].byte_start == pos) {
      spans.push_back(ProtectedSpan{pos, citations[citation].byte_end});
      pos = citations[citation].byte_end;
      continue;
    }
    switch (line[pos]) {
      case '`': {
        const std::size_t close = next_backtick(pos + 1);
        if (close != std::string_view::npos) end = close + 1;
        break;
      }
      case '!':
        if (pos + 1 < line.size() && line[pos + 1] == '[') end = bracketed_end(pos + 1, true);
        break;
      case '[':
        end = bracketed_end(pos, false);
        break;
      case '<': {
        const std::size_t close = next_angle(pos + 1);
        if (close != std::string_view::npos) end = close + 1;
        break;
      }
      case 'h': {
        const std::string_view rest = line.substr(pos);
        const std::size_t scheme = rest.starts_with("https://") ? 8 : rest.starts_with("http://") ? 7 : 0;
        if (scheme == 0) break;
        const std::size_t address_end = links_run_end(line, pos + scheme, "");
        if (address_end > pos + scheme) end = address_end;
        break;
      }
      default:
        break;
    }
    if (end == std::string_view::npos) {
      ++pos;
      continue;
    }
    spans.push_back(ProtectedSpan{pos, end});
    pos = end;
  }
  return spans;
}

namespace {

// A link of an embedded text made plain: see embedded_text_links.
std::string plain_link(std::string_view label, std::string_view file, std::string_view base) {
  if (file.empty()) return std::string(label);
  std::vector<std::string> steps;
  const std::string joined = file.starts_with('/') ? std::string(file) : std::string(base) + "/" + std::string(file);
  for (const std::string& step : utils::split(joined, "/")) {
    if (step.empty() || step == ".") continue;
    if (step == "..") {
      if (steps.empty()) return std::string(label);
      steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  if (steps.empty()) return std::string(label);
  std::string path;
  for (const std::string& step : steps) path += (path.empty() ? "" : "/") + step;
  const std::string code = "`" + path + "`";
  const std::string shown = utils::strip(label);
  if (shown.empty() || shown == file || shown == path || shown == code) return code;
  return std::string(label) + " (" + code + ")";
}

}  // namespace

std::string embedded_text_links(std::string_view text, std::string_view source_path) {
  const std::size_t slash = source_path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? std::string_view() : source_path.substr(0, slash);
  std::string out;
  bool fenced = false;
  bool first = true;
  for (const std::string& line : utils::split(text, "\n")) {
    if (!first) out += '\n';
    first = false;
    if (is_fence_line(line)) {
      fenced = !fenced;
      out += line;
      continue;
    }
    if (fenced) {
      out += line;
      continue;
    }
    std::size_t copied = 0;
    bool in_code = false;
    for (std::size_t at = 0; at < line.size(); ++at) {
      if (line[at] == '`') in_code = !in_code;
      if (in_code || line[at] != ']' || at + 1 >= line.size() || line[at + 1] != '(') continue;
      std::size_t open = std::string::npos;
      std::size_t depth = 0;
      for (std::size_t back = at; back-- > copied;) {
        if (line[back] == ']') {
          ++depth;
        } else if (line[back] == '[') {
          if (depth == 0) {
            open = back;
            break;
          }
          --depth;
        }
      }
      const std::size_t close = line.find(')', at + 2);
      if (close == std::string::npos) break;
      if (open == std::string::npos || (open > 0 && line[open - 1] == '!')) {
        at = close;
        continue;
      }
      std::string_view target = std::string_view(line).substr(at + 2, close - at - 2);
      if (const std::size_t blank = target.find_first_of(" \t"); blank != std::string_view::npos) {
        target = target.substr(0, blank);
      }
      if (target.starts_with('<') && target.ends_with('>') && target.size() >= 2) {
        target = target.substr(1, target.size() - 2);
      }
      const std::string_view file = target.substr(0, target.find('#'));
      if (file.find(':') != std::string_view::npos || target.empty()) {
        at = close;
        continue;
      }
      out.append(line, copied, open - copied);
      out += plain_link(std::string_view(line).substr(open + 1, at - open - 1), file, base);
      copied = close + 1;
      at = close;
    }
    out.append(line, copied, std::string::npos);
  }
  return out;
}

}  // namespace vantel_zorvane::wiki
