/*
 * Covers the model's part in writing one wiki page: building the requests, reading markers out of
 * the reply, and judging the result. The first request comes from page_messages; what the reply
 * asks for by marker is collected by need_targets and answered through need_followup, while
 * continuation_messages asks for more of an unfinished reply. The remaining functions report
 * problems as finding texts and leave the page as it is. No state is kept between calls.
 */
#include "vantel_zorvane/wiki/author/model_page.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/utils/excerpt.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/author/page_rules.h"
#include "vantel_zorvane/wiki/ground/need_targets.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using Json = nlohmann::ordered_json;

// Items that are not text are skipped, and a value that is no array gives an empty list, so a
// malformed outline drops out of the request instead of throwing.
std::vector<std::string> model_page_texts(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::string model_page_text(const Json& contract, const char* key) {
  const auto found = contract.find(key);
  return found != contract.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// The contract must be a JSON object, as its value() calls throw on any other type. Standing rules
// go into the system message, one per list line, and everything about this page into the user
// message.
std::vector<ChatMessage> page_messages(const PagePlan& plan, const Json& contract, std::string_view grounding) {
  const PageType& type = plan_type(plan);
  std::vector<std::string> rules = {"You write one page of a wiki about a code base, in Markdown, for engineers."};
  for (const std::string& rule : rules_for("api")) rules.push_back(rule);
  if (!type.guardrail.empty()) rules.push_back(type.guardrail);
  if (std::optional<std::string> split = responsibility_rule(type, plan.stored_source_files())) {
    rules.push_back(std::move(*split));
  }
  if (std::string form = model_page_text(contract, "citation_form"); !form.empty()) {
    rules.push_back("Cite the lines each statement stands on as " + form);
  }
  rules.emplace_back(NEED_RULE);
  rules.emplace_back(DATA_RULE);
  std::string system;
  for (const std::string& rule : rules) system += "- " + rule + "\n";

  std::string user = "Page: " + plan.title + "\n";
  if (!utils::strip(plan.description).empty()) user += "What it covers: " + utils::strip(plan.description) + "\n";
  const std::vector<std::string> outline = model_page_texts(contract.value("outline", Json::array()));
  if (!outline.empty()) user += fmt::format("Sections, in this order: {}\n", fmt::join(outline, "; "));
  const Json budget = contract.value("word_budget", Json::object());
  // The line is written only when both bounds are there; {"min": 300, "max": 600} reads "Prose
  // words: 300 to 600".
  if (budget.is_object() && budget.contains("min") && budget.contains("max")) {
    user += fmt::format(
        "Prose words: {} to {} (paragraphs and list items count; headings, code blocks, diagrams, tables and "
        "citations do not)\n",
        budget["min"].dump(), budget["max"].dump());
  }
  // The same BEGIN and END lines frame the records in need_followup, so the model meets grounding
  // in one form throughout the conversation.
  user += "\nGROUNDING BEGIN\n" + std::string(grounding) + "\nGROUNDING END\n\nWrite the page now.";
  return {{"system", system}, {"user", user}};
}

// Targets keep the order of their first mention, and a repeated one is dropped, so repeats use up
// none of the REQUESTED_MAX places.
std::vector<std::string> need_targets(std::string_view reply) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (std::size_t at = reply.find(NEED_MARKER_OPEN); at != std::string_view::npos;
       at = reply.find(NEED_MARKER_OPEN, at + 1)) {
    const std::size_t start = at + NEED_MARKER_OPEN.size();
    const std::size_t end = reply.find(NEED_MARKER_CLOSE, start);
    // With no closing mark after this opening, no later opening can have one either, so the search
    // ends.
    if (end == std::string_view::npos) break;
    for (std::string& target : split_targets(reply.substr(start, end - start))) {
      if (targets.size() == REQUESTED_MAX) return targets;
      if (seen.insert(target).second) targets.push_back(std::move(target));
    }
  }
  return targets;
}

// Works line by line, so a marker is cut out only when it opens and closes on the same line.
std::string without_need_markers(std::string_view reply) {
  std::string kept;
  for (const std::string& line : utils::splitlines(reply, true)) {
    std::string rest = line;
    // The search resumes at the same position, because erasing a marker moves the rest of the line
    // there.
    for (std::size_t at = rest.find(NEED_MARKER_OPEN); at != std::string::npos; at = rest.find(NEED_MARKER_OPEN, at)) {
      const std::size_t end = rest.find(NEED_MARKER_CLOSE, at);
      if (end == std::string::npos) break;
      rest.erase(at, end + NEED_MARKER_CLOSE.size() - at);
    }
    const bool had_marker = rest.size() != line.size();
    // A line that held nothing but markers goes together with its line end. A line that was blank
    // from the start stays, which keeps the breaks between paragraphs.
    if (had_marker && utils::strip(rest).empty()) continue;
    kept += rest;
  }
  return kept;
}

std::vector<ChatMessage> need_followup(const std::vector<ChatMessage>& first, std::string_view reply,
                                       const std::vector<Json>& context) {
  std::vector<ChatMessage> messages = first;
  messages.push_back({"assistant", std::string(reply)});
  std::string asked = "GROUNDING BEGIN\n";
  // One record per line. Invalid UTF-8 from a source file is replaced, where the default handler
  // would throw and lose the request.
  for (const Json& record : context) asked += record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // An empty context is said in words, so the model learns that its question was answered with
  // nothing.
  if (context.empty()) asked += "(the index holds none of what was asked)\n";
  asked += "GROUNDING END\n\nWrite the whole page now, without markers.";
  messages.push_back({"user", std::move(asked)});
  return messages;
}

// The unfinished reply goes back as the assistant's own turn, so the model has the text it is to
// carry on from.
std::vector<ChatMessage> continuation_messages(const std::vector<ChatMessage>& asked, std::string_view reply) {
  std::vector<ChatMessage> messages = asked;
  messages.push_back({"assistant", std::string(reply)});
  messages.push_back({"user", std::string(CONTINUE_REQUEST)});
  return messages;
}

// Tests run from the plainest case on: no text, then fewer than min_words prose words, then a
// declining phrase near the start. None of them applying gives no finding.
std::optional<std::string> refusal_finding(std::string_view reply, std::int64_t min_words) {
  // Markers are removed first, so a reply made only of markers counts as empty.
  const std::string text = utils::strip(without_need_markers(reply));
  if (text.empty()) return std::string("reply-refused: the model's reply is empty");
  const std::int64_t words = count_prose_words(text);
  if (words < min_words) {
    return fmt::format("reply-refused: the model's reply holds {} prose word{}, no page", words, words == 1 ? "" : "s");
  }
  // Only the first REFUSAL_SCAN_BYTES bytes are searched, so a page that uses such a phrase
  // further down is not taken for a refusal.
  std::string head;
  for (std::size_t i = 0; i < text.size() && head.size() < REFUSAL_SCAN_BYTES; ++i) {
    // A typographic apostrophe (U+2019) reads as a straight one.
    if (text.compare(i, 3, "\xE2\x80\x99") == 0) {
      head.push_back('\'');
      // The apostrophe takes three bytes: two are skipped here and the third by the loop's own
      // step.
      i += 2;
      continue;
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be.
    head.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))));
  }
  const bool declines = std::any_of(std::begin(REFUSAL_PHRASES), std::end(REFUSAL_PHRASES),
                                    [&head](std::string_view phrase) { return head.find(phrase) != std::string::npos; });
  // A phrase alone is not enough: one citation in the prose clears the reply.
  if (!declines || !prose_citations(text).empty()) return std::nullopt;
  std::string quoted = utils::excerpt(text, {}, REFUSAL_QUOTE_CHARS);
  // Line breaks and tabs become blanks, so the finding stays on one line.
  std::replace_if(quoted.begin(), quoted.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return fmt::format("reply-refused: the model declined to write the page (\"{}\")", quoted);
}

// Finds each ":L", then widens to the left over path characters and to the right over digits: "see
// src/a.cc:L12" gives ("src/a.cc", 12).
std::vector<std::pair<std::string, std::int64_t>> shown_locations(std::string_view grounding) {
  const auto path_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("_./@+-").find(c) != std::string_view::npos;
  };
  std::vector<std::pair<std::string, std::int64_t>> shown;
  std::set<std::pair<std::string, std::int64_t>> seen;
  for (std::size_t at = grounding.find(":L"); at != std::string_view::npos; at = grounding.find(":L", at + 2)) {
    std::size_t start = at;
    while (start > 0 && path_char(grounding[start - 1])) --start;
    std::size_t end = at + 2;
    // Nine digits at most, so stoll below cannot go out of range.
    while (end < grounding.size() && end - (at + 2) < 9 && std::isdigit(static_cast<unsigned char>(grounding[end])) != 0) {
      ++end;
    }
    // Both a path and a digit are required; without the digit stoll would throw.
    if (start == at || end == at + 2) continue;
    std::pair<std::string, std::int64_t> location{norm(grounding.substr(start, at - start)),
                                                  std::stoll(std::string(grounding.substr(at + 2, end - at - 2)))};
    if (location.first.empty() || location.second < 1) continue;
    // Each location is listed once, so the size of the result is the number of distinct lines
    // shown, which grounding_findings relies on.
    if (seen.insert(location).second) shown.push_back(std::move(location));
  }
  return shown;
}

GroundingReview grounding_findings(const FinishedPage& page, const std::vector<std::string>& grounded_files,
                                   std::string_view grounding, std::int64_t min_citations) {
  std::set<std::string> grounded;
  // Paths are normalized here and again for each citation, since the comparison is by exact text.
  for (const std::string& file : grounded_files) grounded.insert(norm(file));
  const std::vector<std::pair<std::string, std::int64_t>> shown = shown_locations(grounding);
  // A file whose lines appear in the grounding text counts as grounded even when the caller's list
  // lacks it.
  for (const auto& [path, line] : shown) grounded.insert(path);
  std::set<std::string> outside;
  std::int64_t cited = 0;
  if (page.citations.is_array()) {
    for (const Json& citation : page.citations) {
      // A record without a text path is passed over, neither counted as cited nor reported as
      // outside.
      if (!citation.is_object() || !citation.contains("path") || !citation["path"].is_string()) continue;
      ++cited;
      const std::string path = norm(citation["path"].get<std::string>());
      if (!grounded.contains(path)) outside.insert(path);
    }
  }
  GroundingReview review;
  if (!outside.empty()) {
    review.findings.push_back(fmt::format(
        "citations-ungrounded: the page cites files its grounding does not hold: {}", fmt::join(outside, ", ")));
    review.mendable = true;
  }
  // The number of lines shown caps what is asked: with min_citations 5 and 3 locations shown, 2
  // citations are too few and 3 are enough.
  const auto offered = static_cast<std::int64_t>(shown.size());
  if (cited == 0) {
    if (offered > 0) {
      review.findings.emplace_back("citations-none: the page cites no line of its grounding");
      review.mendable = true;
    } else {
      // The mendable flag is not raised here, as the grounding shows no line that another attempt
      // could cite.
      review.findings.emplace_back("citations-none: the page cites no line, and its grounding shows none");
    }
  } else if (cited < std::min(std::max<std::int64_t>(0, min_citations), offered)) {
    review.findings.push_back(fmt::format(
        "citations-few: the page keeps {} valid citation{} of the {} its grounding offers; at least {} are asked", cited,
        cited == 1 ? "" : "s", offered, std::min(std::max<std::int64_t>(0, min_citations), offered)));
    review.mendable = true;
  }
  return review;
}

std::optional<std::string> missing_sections_finding(const PagePlan& plan, const FinishedPage& page) {
  const std::vector<std::string> headings = section_headings(page.markdown, {std::string(INDEX)});
  std::vector<std::string> missing;
  for (const OutlineSection& section : plan_type(plan).sections) {
    // Only sections listed in the page's own outline are required; others of the page type may be
    // absent without a finding.
    if (std::find(page.outline.begin(), page.outline.end(), section.key) == page.outline.end()) continue;
    const bool present = std::any_of(headings.begin(), headings.end(),
                                     [&section](const std::string& heading) { return heading_matches(section, heading); });
    if (!present) missing.push_back(section.heading);
  }
  if (missing.empty()) return std::nullopt;
  return fmt::format("sections-missing: the page has no section {}", fmt::join(missing, ", "));
}

// Stricter than missing_sections_finding: one citation with a text path, or one offered section
// found among the headings, is enough to return no finding.
std::optional<std::string> unanswered_reply_finding(const PagePlan& plan, const FinishedPage& page) {
  if (page.citations.is_array()) {
    for (const Json& citation : page.citations) {
      if (citation.is_object() && citation.contains("path") && citation["path"].is_string()) return std::nullopt;
    }
  }
  const std::vector<std::string> headings = section_headings(page.markdown, {std::string(INDEX)});
  bool offered = false;
  for (const OutlineSection& section : plan_type(plan).sections) {
    if (std::find(page.outline.begin(), page.outline.end(), section.key) == page.outline.end()) continue;
    offered = true;
    if (std::any_of(headings.begin(), headings.end(),
                    [&section](const std::string& heading) { return heading_matches(section, heading); })) {
      return std::nullopt;
    }
  }
  // Without any offered section there is nothing to measure the reply against, so the lack of
  // citations alone is not reported here.
  if (!offered) return std::nullopt;
  return std::string("reply-refused: the model's reply keeps no valid citation and none of the page's sections");
}

}  // namespace vantel_zorvane::wiki
