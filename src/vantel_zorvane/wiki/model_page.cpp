/*
 * Builds the chat messages for one wiki page and interprets what comes back. page_messages opens
 * the exchange; need_targets pulls the requested names out of a reply, and need_followup or
 * continuation_messages extends a copy of the message list with that reply and one more user turn.
 * without_need_markers strips markers from a reply, and grounding_findings compares the finished
 * page's citations with the files it was given. Nothing is remembered between calls, so the caller
 * carries the message list from step to step.
 */
#include "vantel_zorvane/wiki/model_page.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/need_targets.h"
#include "vantel_zorvane/wiki/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using Json = nlohmann::ordered_json;

// Tolerates a malformed contract: a value that is no array gives an empty list, and items that are
// not strings are skipped, so ["a", 3, "b"] gives a and b.
std::vector<std::string> model_page_texts(const Json& value) {
  std::vector<std::string> texts;
  if (!value.is_array()) return texts;
  for (const Json& item : value) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

// A missing key and a value that is not text both give the empty string, which page_messages takes
// as no rule to add.
std::string model_page_text(const Json& contract, const char* key) {
  const auto found = contract.find(key);
  return found != contract.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::vector<ChatMessage> page_messages(const PagePlan& plan, const Json& contract, std::string_view grounding) {
  std::vector<std::string> rules = {"You write one page of a wiki about a code base, in Markdown, for engineers."};
  for (std::string& rule : model_page_texts(contract.value("rules", Json::array()))) rules.push_back(std::move(rule));
  if (std::string word_rule = model_page_text(contract, "word_rule"); !word_rule.empty()) rules.push_back(word_rule);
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
  // A budget that is present but no object, such as null, is returned as it stands, hence the type
  // test. Both bounds must be known to exist, because operator[] on a const object has no defined
  // result for a missing key. With min 400 and max 900 the line reads "Prose words: 400 to 900".
  const Json budget = contract.value("word_budget", Json::object());
  if (budget.is_object() && budget.contains("min") && budget.contains("max")) {
    user += fmt::format("Prose words: {} to {}\n", budget["min"].dump(), budget["max"].dump());
  }
  user += "\nGROUNDING BEGIN\n" + std::string(grounding) + "\nGROUNDING END\n\nWrite the page now.";
  return {{"system", system}, {"user", user}};
}

std::vector<std::string> need_targets(std::string_view reply) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  for (std::size_t at = reply.find(NEED_MARKER_OPEN); at != std::string_view::npos;
       at = reply.find(NEED_MARKER_OPEN, at + 1)) {
    const std::size_t start = at + NEED_MARKER_OPEN.size();
    const std::size_t end = reply.find(NEED_MARKER_CLOSE, start);
    // Without a close after this opening, no later marker can be complete either, so the scan
    // ends.
    if (end == std::string_view::npos) break;
    for (std::string& target : split_targets(reply.substr(start, end - start))) {
      if (targets.size() == REQUESTED_MAX) return targets;
      // Repeats are not appended, so they use up none of REQUESTED_MAX, and the first mention
      // fixes a target's place.
      if (seen.insert(target).second) targets.push_back(std::move(target));
    }
  }
  return targets;
}

std::string without_need_markers(std::string_view reply) {
  std::string kept;
  for (const std::string& line : utils::splitlines(reply, true)) {
    std::string rest = line;
    // The search resumes at the same offset because the erase pulled the rest of the line there;
    // stepping forward would miss a marker that follows directly.
    for (std::size_t at = rest.find(NEED_MARKER_OPEN); at != std::string::npos; at = rest.find(NEED_MARKER_OPEN, at)) {
      const std::size_t end = rest.find(NEED_MARKER_CLOSE, at);
      if (end == std::string::npos) break;
      rest.erase(at, end + NEED_MARKER_CLOSE.size() - at);
    }
    const bool had_marker = rest.size() != line.size();
    // A line that held nothing but markers goes entirely; a line that was blank from the start
    // lost nothing and stays, which keeps the paragraph breaks.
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
  // Indent -1 keeps a record on one line, as JSON escapes line breaks inside strings. The replace
  // handler substitutes U+FFFD for invalid UTF-8, where the default one would throw.
  for (const Json& record : context) asked += record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (context.empty()) asked += "(the index holds none of what was asked)\n";
  asked += "GROUNDING END\n\nWrite the whole page now, without markers.";
  messages.push_back({"user", std::move(asked)});
  return messages;
}

std::vector<ChatMessage> continuation_messages(const std::vector<ChatMessage>& asked, std::string_view reply) {
  std::vector<ChatMessage> messages = asked;
  messages.push_back({"assistant", std::string(reply)});
  messages.push_back({"user", std::string(CONTINUE_REQUEST)});
  return messages;
}

std::vector<std::string> grounding_findings(const FinishedPage& page, const std::vector<std::string>& grounded_files) {
  std::set<std::string> grounded;
  for (const std::string& file : grounded_files) grounded.insert(norm(file));
  std::set<std::string> outside;
  std::size_t cited = 0;
  if (page.citations.is_array()) {
    for (const Json& citation : page.citations) {
      if (!citation.is_object() || !citation.contains("path") || !citation["path"].is_string()) continue;
      // Counted before the path is compared, so a page that cites only outside files gets the
      // ungrounded finding alone; the two findings never occur together.
      ++cited;
      const std::string path = norm(citation["path"].get<std::string>());
      if (!grounded.contains(path)) outside.insert(path);
    }
  }
  std::vector<std::string> findings;
  if (!outside.empty()) {
    findings.push_back(fmt::format("citations-ungrounded: the page cites files its grounding does not hold: {}",
                                   fmt::join(outside, ", ")));
  }
  if (cited == 0) findings.emplace_back("citations-none: the page cites no line of its grounding");
  return findings;
}

}  // namespace vantel_zorvane::wiki
