/*
 * Checks one stored wiki page, a JSON row and its Markdown, against its page type and returns the
 * problems as JSON findings of medium or low severity. The entry point passes the row and the text
 * through a chain of small checks that append to one vector, so findings come out in call order.
 * Sections, diagram blocks and headings are judged on the whole text, while links, length and
 * version mentions are judged on what strip_generated leaves. The link check runs before the
 * cross-link check, which reads the flag it sets. A second entry point checks only the links of
 * the wiki's index.
 */
#include "vantel_zorvane/wiki/lint/page_type_lint.h"

#include <algorithm>
#include <optional>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {

namespace {

// Medium marks what is absent or broken on the page: a missing section or diagram, an invalid
// diagram, a dead link. Low marks advice and gaps that the record of unfilled facts explains.
constexpr std::string_view LINT_MEDIUM = "medium";
constexpr std::string_view LINT_LOW = "low";

// Python's \s as a character class: PCRE2's also takes U+180E and lacks U+001C to U+001F.
constexpr std::string_view LINT_PY_SPACES =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

// LINT_PY_SPACES holds only the inside of a class, so it can stand in brackets here and also join
// the negated class of the link pattern.
std::string lint_space() { return "[" + std::string(LINT_PY_SPACES) + "]"; }

// A summary that ends in a parenthesised file count, the planner's summary of a page
// before an author gives it one. Case-sensitive.
const utils::Regex& lint_placeholder_pattern() {
  // Compiled once, on the first call, and shared afterwards. "Storage code (12 files)." and
  // "Storage (1 file)" match; "Storage (3 files) and caches" does not, because the count must
  // close the text.
  static const utils::Regex pattern(R"(\(\d+ files?\)\.?$)");
  return pattern;
}

// A mention of version history: a time word before a version (since v1.2, in 2.0.1), "in
// version" or "in release" before one, "was renamed in" and the like, "formerly known as"
// and the like. Case-insensitive.
const utils::Regex& lint_release_history_pattern() {
  // Four alternatives in one pattern. After a time word, a number with a "v" needs two parts and a
  // bare one needs three, so "since v1.2" and "in 2.0.1" match while "in 2.0" does not, which
  // keeps plain decimals out. "in version 2.0" matches by the second alternative, where the word
  // itself marks a version.
  static const utils::Regex pattern = [] {
    const std::string s = lint_space();
    return utils::Regex(R"(\b(?:since|in|from|until|before|after|as of))" + s + R"(+(?:v\d+(?:\.\d+)+|\d+\.\d+\.\d+)\b)" +
                            R"(|\bin)" + s + R"(+(?:version|release))" + s + R"(+v?\d+(?:\.\d+)+)" + R"(|\b(?:was|were))" +
                            s + R"(+(?:renamed|removed|deprecated|replaced|introduced|added|dropped))" + s + R"(+in\b)" +
                            R"(|\b(?:renamed|formerly|previously))" + s + R"(+(?:from|known as|called)\b)",
                        utils::RegexOptions{.ignore_case = true});
  }();
  return pattern;
}

// A link target that ends in ".md", group 1 without its anchor. A long line of link
// openings without a target makes this pattern's work grow with the square of the line,
// so it runs under the limits of untrusted input.
const utils::Regex& lint_link_pattern() {
  // For "[a](b.md#use)" group 1 is "b.md". The class bars ")", "#" and spaces, so a target cannot
  // run past its own link, and one followed by a quoted title does not match.
  static const utils::Regex pattern(R"(\]\(([^)#)" + std::string(LINT_PY_SPACES) + R"(]+?\.md)(?:#[^)]*)?\))",
                                    utils::RegexOptions{.untrusted = true});
  return pattern;
}

// The ".md" targets of the links outside fenced code, in text order, repeats included, as
// written without their anchors. A line whose scan reaches the match limits gives none.
std::vector<std::string> lint_page_links(std::string_view text) {
  std::vector<std::string> links;
  bool in_fence = false;
  std::size_t start = 0;
  // The bound is <= so that the last line is read when no line feed ends it; that line then sets
  // start to size + 1, which ends the loop. For "a\nb" start goes 0, 2, 4.
  while (start <= text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
    // Each fence line flips the state and is itself not scanned. A fence left open hides the links
    // of all the text after it.
    if (is_fence_line(line)) {
      in_fence = !in_fence;
      continue;
    }
    if (in_fence) continue;
    // Matches gather in a buffer of this line alone, so when the scan throws part way the targets
    // already found are dropped with it and the other lines keep theirs.
    std::vector<std::string> found;
    try {
      lint_link_pattern().finditer(line, [&found](const utils::RegexMatch& match) {
        found.emplace_back(*match.group(1));
        return true;
      });
    } catch (const utils::RegexError&) {
      continue;
    }
    links.insert(links.end(), found.begin(), found.end());
  }
  return links;
}

// Python's truth of a row value.
bool lint_truthy(const Json& value) {
  // Follows Python's rules by type: 0, 0.0, false, null, "" and empty containers are false, while
  // the text "0" is true and so is a NaN, which differs from 0.0.
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

// A row value as text, valid UTF-8.
std::string lint_text(const Json& value) {
  // Strings are taken as they are, without JSON quotes, and booleans and floats are spelt as
  // Python prints them. Other values go through dump with the replace handler, since the default
  // one throws on invalid UTF-8. The check at the end matters for the string branch, which takes
  // the bytes unchecked.
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_boolean()) {
    text = value.get<bool>() ? "True" : "False";
  } else if (value.is_number_float()) {
    text = utils::float_repr(value.get<double>());
  } else {
    text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return utils::is_valid_utf8(text) ? text : utils::decode_utf8_replace(text);
}

// The first of `keys` whose value in the row is truthy, as text; empty when none is.
std::string lint_row_text(const Json& row, std::initializer_list<const char*> keys) {
  // The order of the keys is the order of preference: with "summary" then "description", a row
  // whose summary is "" or null yields its description. A row that is no object yields empty text
  // instead of an error.
  if (!row.is_object()) return {};
  for (const char* key : keys) {
    const auto found = row.find(key);
    if (found != row.end() && lint_truthy(*found)) return lint_text(*found);
  }
  return {};
}

std::string lint_join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// `pages` is an array although each finding made here names a single page. `kind` holds the rule's
// text from to_string, which parse_page_type_rule turns back into the rule.
Json lint_finding(std::string_view severity, PageTypeRule kind, const std::string& page_id, const std::string& detail) {
  Json finding = Json::object();
  finding["severity"] = severity;
  finding["kind"] = to_string(kind);
  Json pages = Json::array();
  pages.push_back(page_id);
  finding["pages"] = std::move(pages);
  finding["detail"] = detail;
  return finding;
}

// The outline sections the page was offered: those the stored outline lists when the
// build cache holds one, else those that need no facts. The registry offers every section
// of a type whatever the facts, so without a stored outline that is the whole outline.
std::vector<OutlineSection> lint_offered_sections(const Json& page, const PageType& type) {
  // Null means that no outline is stored, and then every section of the type is offered. A stored
  // but empty array is not null and offers none, so such a page can miss no section.
  const Json* outline = nullptr;
  if (page.is_object()) {
    const auto cache = page.find("build_cache");
    if (cache != page.end() && cache->is_object()) {
      const auto entry = cache->find("outline");
      if (entry != cache->end() && entry->is_array()) outline = &*entry;
    }
  }
  if (outline == nullptr) return type.sections;
  std::vector<OutlineSection> offered;
  // Walking the type's sections rather than the stored keys keeps the type's order and ignores
  // stored keys the type does not have. A stored ["b", "a", "x"] against a type with a, b and c
  // offers a, then b.
  for (const OutlineSection& section : type.sections) {
    const bool listed = std::any_of(outline->begin(), outline->end(), [&section](const Json& key) {
      return key.is_string() && key.get_ref<const std::string&>() == section.key;
    });
    if (listed) offered.push_back(section);
  }
  return offered;
}

// The texts the build cache's record of unfilled facts lists under `key`.
std::set<std::string> lint_unfilled(const Json& page, const char* key) {
  // A missing or wrongly shaped step on the way gives an empty set, not an error. The callers then
  // treat every gap as one the page could have filled and report it as medium.
  std::set<std::string> unfilled;
  if (!page.is_object()) return unfilled;
  const auto cache = page.find("build_cache");
  if (cache == page.end() || !cache->is_object()) return unfilled;
  const auto record = cache->find(std::string(UNFILLED_KEY));
  if (record == cache->end() || !record->is_object()) return unfilled;
  const auto listed = record->find(key);
  if (listed == record->end() || !listed->is_array()) return unfilled;
  for (const Json& entry : *listed) {
    if (entry.is_string()) unfilled.insert(entry.get<std::string>());
  }
  return unfilled;
}

// Compares the offered sections with the headings the page has and splits the absent ones by
// whether the build recorded that their facts were lacking.
void lint_sections(const Json& page, const PageType& type, std::string_view markdown, const std::string& page_id,
                   std::vector<Json>& findings) {
  const std::vector<std::string> headings = section_headings(markdown, {std::string(INDEX)});
  const std::set<std::string> unfilled = lint_unfilled(page, "sections");
  // Headings are gathered first so that a page gets at most one finding of each kind. With three
  // sections absent and one of them recorded as unfilled, the result is a medium finding naming
  // two and a low finding naming one.
  std::vector<std::string> missing;
  std::vector<std::string> without_facts;
  for (const OutlineSection& section : lint_offered_sections(page, type)) {
    const bool present = std::any_of(headings.begin(), headings.end(), [&section](const std::string& heading) {
      return heading_matches(section, heading);
    });
    if (present) continue;
    (unfilled.contains(section.key) ? without_facts : missing).push_back(section.heading);
  }
  if (!missing.empty()) {
    findings.push_back(lint_finding(LINT_MEDIUM, PageTypeRule::missing_section, page_id,
                                    "the " + type.id + " outline asks for " + lint_join(missing, ", ") +
                                        "; the page has no such section."));
  }
  if (!without_facts.empty()) {
    findings.push_back(lint_finding(LINT_LOW, PageTypeRule::section_without_facts, page_id,
                                    "the " + type.id + " outline asks for " + lint_join(without_facts, ", ") +
                                        ", which the page's facts cannot fill; the page has no such section."));
  }
}

// Reports each diagram planned for the page's type and importance that no Mermaid block draws.
// Only the kind of a block counts here; whether its content is valid is left to lint_mermaid.
void lint_diagrams(const Json& page, const PageType& type, const std::vector<std::string>& blocks,
                   const std::string& page_id, std::vector<Json>& findings) {
  std::set<std::string> drawn;
  for (const std::string& block : blocks) drawn.insert(mermaid_kind(block));
  std::string importance = lint_row_text(page, {"importance"});
  // A row without an importance is held to the plans of a medium page.
  if (importance.empty()) importance = "medium";
  const std::set<std::string> undrawn = lint_unfilled(page, "diagrams");
  // Low findings are held back and appended after the loop, so this check's medium findings come
  // first whatever the order of the plans.
  std::vector<Json> without_facts;
  for (const DiagramPlan& plan : diagrams_for(type, importance, DETERMINISTIC)) {
    const std::vector<std::string>& kinds = diagram_mermaid(plan.kind);
    // A copy, because the fallback's kinds are added to it. One block of any listed kind satisfies
    // the plan, while the messages still name the first kind of the preferred drawing, so that
    // list must not be empty.
    std::vector<std::string> drawing = kinds;
    if (!plan.fallback.empty()) {
      const std::vector<std::string>& fallback = diagram_mermaid(plan.fallback);
      drawing.insert(drawing.end(), fallback.begin(), fallback.end());
    }
    const bool present =
        std::any_of(drawing.begin(), drawing.end(), [&drawn](const std::string& kind) { return drawn.contains(kind); });
    if (present) continue;
    // The record is looked up by the plan's own kind, not by its fallback or by the Mermaid kinds
    // that draw it.
    if (undrawn.contains(plan.kind)) {
      without_facts.push_back(lint_finding(LINT_LOW, PageTypeRule::diagram_without_facts, page_id,
                                           "a " + type.id + " page lists a " + kinds.front() + " (" + plan.heading +
                                               "), which the index's facts give nothing to draw."));
      continue;
    }
    findings.push_back(lint_finding(LINT_MEDIUM, PageTypeRule::missing_diagram, page_id,
                                    "a " + type.id + " page needs a " + kinds.front() + " (" + plan.heading +
                                        ") and has none."));
  }
  for (Json& finding : without_facts) findings.push_back(std::move(finding));
}

// Folds all invalid blocks into one finding that gives their number and quotes the first one's
// problems. With five blocks of which two are invalid, the detail says 2 and shows the earlier of
// the two.
void lint_mermaid(const std::vector<std::string>& blocks, const std::string& page_id, std::vector<Json>& findings) {
  std::vector<std::string> entries;
  for (const std::string& block : blocks) {
    const std::vector<std::string> problems = validate_mermaid(block);
    if (problems.empty()) continue;
    std::string kind = mermaid_kind(block);
    // A block whose kind cannot be told is labelled "empty", so the message does not open with a
    // bare colon.
    if (kind.empty()) kind = "empty";
    entries.push_back(kind + ": " + lint_join(problems, "; "));
  }
  if (entries.empty()) return;
  findings.push_back(lint_finding(LINT_MEDIUM, PageTypeRule::invalid_mermaid, page_id,
                                  fmt::format("{} diagram(s) outside the wiki's Mermaid subset, e.g. {}",
                                              entries.size(), entries.front())));
}

// Reports a summary that tells the reader nothing of the page's own: none at all, the title
// repeated, or one that ends in a file count.
void lint_summary(const Json& page, const std::string& page_id, std::vector<Json>& findings) {
  // Splitting and joining with single spaces puts a summary written over several lines on one
  // line, for the comparison with the title and for the quote in the message.
  const std::string summary = lint_join(utils::split(lint_row_text(page, {"summary", "description"})), " ");
  const std::string title = utils::strip(lint_row_text(page, {"title"}));
  const bool placeholder = summary.empty() || summary == title || lint_placeholder_pattern().search(summary);
  if (!placeholder) return;
  // The quote is cut by code points, not bytes, so a long summary is not broken inside a
  // multi-byte character.
  findings.push_back(lint_finding(LINT_LOW, PageTypeRule::placeholder_description, page_id,
                                  "the summary '" + utils::cut_code_points(summary, PLACEHOLDER_QUOTE_CHARS) +
                                      "' is a placeholder; start the page with front-matter 'summary: <one "
                                      "sentence>'."));
}

// The wiki's own index beside the pages: a link to it is no dead link and no cross-link.
constexpr std::string_view LINT_WIKI_INDEX = "README.md";

// The file of the page among the wiki's pages, else where a save puts it.
std::string lint_rel_path(const LinkedPages& pages, const std::string& page_id) {
  // A linear search by page id, since the map is keyed by path. The fallback lets the relative
  // links of a page not yet in the map resolve: id "auth" gives "pages/auth.md".
  for (const auto& [rel_path, page] : pages) {
    if (page.page_id == page_id) return rel_path;
  }
  return "pages/" + page_id + ".md";
}

// The dead links of the page's authored text; `crosslinked` set when a link reaches a
// heading the wiki holds (or the top) of another page.
void lint_links(std::string_view authored, std::string_view markdown, const LinkedPages& pages,
                const std::string& page_id, std::vector<Json>& findings, bool& crosslinked,
                const std::optional<std::string>& at = std::nullopt) {
  // The wiki index passes its own path because the search is by page id: "README.md" would fall
  // back to "pages/README.md.md", and its relative links would then resolve from the wrong folder.
  const std::string rel_path = at ? *at : lint_rel_path(pages, page_id);
  // Taken from the whole text, not the authored part, so that an authored link to a generated
  // heading of the same page is not called dead.
  const std::vector<std::string> own_anchors = heading_anchors(markdown);
  const auto has = [](const std::vector<std::string>& anchors, const std::string& anchor) {
    return std::find(anchors.begin(), anchors.end(), anchor) != anchors.end();
  };
  std::vector<std::string> dead;
  // A link without a target is looked up among the page's own headings. One that linked_file
  // resolves to a file other than the index must name a known page and, if it has an anchor, a
  // heading there. Other links are neither dead nor cross-links.
  for (const PageLink& link : page_link_targets(authored)) {
    const std::string shown = link.anchor.empty() ? link.target : link.target + "#" + link.anchor;
    std::string entry;
    if (link.target.empty()) {
      if (!has(own_anchors, link.anchor)) entry = "`" + shown + "` (no such heading)";
    } else if (const std::optional<std::string> file = linked_file(rel_path, link.target);
               file && *file != LINT_WIKI_INDEX) {
      const auto page = pages.find(*file);
      if (page == pages.end()) {
        entry = "`" + shown + "` (no such page)";
      } else {
        // For a link back to the page itself, the headings of the text being checked are used
        // instead of those stored in the map, which may differ from it.
        const bool self = page->second.page_id == page_id;
        const std::vector<std::string>& anchors = self ? own_anchors : page->second.anchors;
        if (!link.anchor.empty() && !has(anchors, link.anchor)) {
          entry = "`" + shown + "` (no heading of " + page->second.page_id + ")";
        } else if (!self) {
          // Reached only when the page exists and the anchor, if given, does too. A page whose
          // only link to another page has a wrong anchor therefore gets both a dead-link and a
          // no-crosslinks finding.
          crosslinked = true;
        }
      }
    }
    // Repeats are dropped by their message: the same broken target linked three times counts once,
    // while the same target with two different anchors counts twice.
    if (!entry.empty() && std::find(dead.begin(), dead.end(), entry) == dead.end()) dead.push_back(std::move(entry));
  }
  if (dead.empty()) return;
  // At most DEAD_LINKS_NAMED entries are quoted, but the count in the message covers all distinct
  // ones, and ", ..." shows that some were left out.
  const std::vector<std::string> named(dead.begin(),
                                       dead.begin() + static_cast<std::ptrdiff_t>(std::min(dead.size(), DEAD_LINKS_NAMED)));
  findings.push_back(lint_finding(LINT_MEDIUM, PageTypeRule::dead_link, page_id,
                                  fmt::format("{} dead link(s): {}{}; link only pages and headings the wiki holds.",
                                              dead.size(), lint_join(named, ", "),
                                              dead.size() > named.size() ? ", ..." : "")));
}

// With the wiki's pages at hand the answer is the flag from lint_links, so that check must have
// run first. Without them it judges by file name alone and cannot tell whether the target exists.
void lint_crosslinks(std::string_view authored, const LinkedPages* pages, const std::string& page_id,
                     bool crosslinked, std::vector<Json>& findings) {
  if (pages != nullptr) {
    if (crosslinked) return;
  } else {
    for (const std::string& link : lint_page_links(authored)) {
      // Only the last part of the path is compared, without its ".md". On page "auth", a link to
      // "../pages/auth.md" is a link to itself and the search goes on; "db.md" ends the check
      // without a finding.
      const std::size_t slash = link.rfind('/');
      const std::string_view file =
          slash == std::string::npos ? std::string_view(link) : std::string_view(link).substr(slash + 1);
      // Every target ends in ".md".
      if (file.substr(0, file.size() - 3) != page_id) return;
    }
  }
  findings.push_back(lint_finding(LINT_LOW, PageTypeRule::no_crosslinks, page_id,
                                  "the prose links to no other page; name the pages it relates to."));
}

void lint_size(const PageType& type, std::string_view authored, const std::string& page_id,
               std::vector<Json>& findings) {
  const std::int64_t words = count_prose_words(authored);
  // The limit is the type's maximum times PAGE_SIZE_FACTOR, compared as doubles so that a
  // fractional factor is not truncated. A page exactly at the limit passes, and the message quotes
  // the plain budget, not the stretched limit.
  if (static_cast<double>(words) <= static_cast<double>(type.words.maximum) * PAGE_SIZE_FACTOR) return;
  findings.push_back(lint_finding(LINT_LOW, PageTypeRule::page_size, page_id,
                                  fmt::format("{} words against a {} budget of {}-{}; split the page.", words, type.id,
                                              type.words.minimum, type.words.maximum)));
}

void lint_release_history(const PageType& type, std::string_view prose, const std::string& page_id,
                          std::vector<Json>& findings) {
  // The decisions page is exempt, as it is where version history belongs.
  if (type.id == DECISIONS_TYPE) return;
  std::size_t mentions = 0;
  std::string first;
  lint_release_history_pattern().finditer(prose, [&](const utils::RegexMatch& match) {
    // The old value of the counter is tested, so only the first match is kept as the example.
    // Returning true lets the scan go on, which makes the count cover all mentions.
    if (mentions++ == 0) first = std::string(*match.group(0));
    return true;
  });
  if (mentions == 0) return;
  findings.push_back(lint_finding(LINT_LOW, PageTypeRule::release_history, page_id,
                                  fmt::format("{} mention(s) of version history (e.g. '{}'); describe the code as it "
                                              "is, the decisions page keeps its history.",
                                              mentions, first)));
}

}  // namespace

// These texts are written into the findings' `kind` and are what parse_page_type_rule compares
// against, so changing one changes both output and parsing. The switch has no default; the return
// after it serves only a value outside the listed rules and gives empty text.
std::string_view to_string(PageTypeRule rule) {
  switch (rule) {
    case PageTypeRule::missing_section:
      return "missing-section";
    case PageTypeRule::section_without_facts:
      return "section-without-facts";
    case PageTypeRule::missing_diagram:
      return "missing-diagram";
    case PageTypeRule::diagram_without_facts:
      return "diagram-without-facts";
    case PageTypeRule::invalid_mermaid:
      return "invalid-mermaid";
    case PageTypeRule::placeholder_description:
      return "placeholder-description";
    case PageTypeRule::dead_link:
      return "dead-link";
    case PageTypeRule::no_crosslinks:
      return "no-crosslinks";
    case PageTypeRule::page_size:
      return "page-size";
    case PageTypeRule::release_history:
      return "release-history";
  }
  return {};
}

// Compares with to_string of each rule in TYPE_RULE_KINDS, so the two directions share one set of
// names. The match is exact, case included, and a rule absent from that list would not be parsed.
std::optional<PageTypeRule> parse_page_type_rule(std::string_view text) {
  for (const PageTypeRule rule : TYPE_RULE_KINDS) {
    if (to_string(rule) == text) return rule;
  }
  return std::nullopt;
}

// The index text serves both as the authored part and as the source of headings, so nothing is
// stripped from it. Whether it reaches another page is of no interest here, and the flag is
// discarded.
std::vector<Json> wiki_index_findings(std::string_view markdown, const LinkedPages& pages) {
  std::vector<Json> findings;
  bool crosslinked = false;
  lint_links(markdown, markdown, pages, std::string(LINT_WIKI_INDEX), findings, crosslinked,
             std::string(LINT_WIKI_INDEX));
  return findings;
}

// A null `pages` skips the dead-link check and makes the cross-link check work from the text
// alone. Throws std::invalid_argument for a row that is not exempt and has no usable page_id.
std::vector<Json> page_type_findings(const Json& page, std::string_view markdown, const LinkedPages* pages) {
  // Pages of the note level are exempt from every rule. This comes before the page_id test, so
  // such a row gives no findings even without an id.
  if (stored_page_level(page) == NOTE_LEVEL) return {};
  // The lookup is made only on an object; for any other row the end iterator stands in, and the
  // test below rejects the row before the iterator is read.
  const auto id = page.is_object() ? page.find("page_id") : page.end();
  if (!page.is_object() || id == page.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    throw std::invalid_argument("a wiki page row without a page_id text cannot be linted");
  }
  const std::string page_id = lint_text(*id);
  const PageType& type = stored_page_type(page);
  // Invalid bytes read as U+FFFD throughout, as the prose count reads them.
  const std::string text = utils::is_valid_utf8(markdown) ? std::string(markdown) : utils::decode_utf8_replace(markdown);

  std::vector<Json> findings;
  lint_sections(page, type, text, page_id, findings);
  // Extracted once and shared by the two diagram checks, so both judge the same blocks.
  const std::vector<std::string> blocks = mermaid_blocks(text);
  lint_diagrams(page, type, blocks, page_id, findings);
  lint_mermaid(blocks, page_id, findings);
  lint_summary(page, page_id, findings);
  const std::string authored = strip_generated(text);
  bool crosslinked = false;
  if (pages != nullptr) lint_links(authored, text, *pages, page_id, findings, crosslinked);
  lint_crosslinks(authored, pages, page_id, crosslinked, findings);
  const std::string prose = prose_text(authored);
  lint_size(type, authored, page_id, findings);
  lint_release_history(type, prose, page_id, findings);
  return findings;
}

}  // namespace vantel_zorvane::wiki
