/*
 * Joins two fixed texts with the caller's summary, page budget and optional steering into a system
 * and a user message. The system text sets the model's task, while the user message goes from
 * budget and summary through steering to the answer's shape.
 */
#include "vantel_zorvane/wiki/plan/structure_plan_prompt.h"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace vantel_zorvane::wiki {

namespace {

constexpr std::string_view kStructurePlanSystem =
    "You plan the code pages of a repository's wiki. You are shown a summary of the repository's "
    "structure, read from its index: its units with the names of their files, the dependencies "
    "between its subsystems and the files where outside calls come in. Group the production files "
    "into pages a new developer would read to learn the code: one page per coherent area of "
    "responsibility, named for what it does. Name only directories and files the summary shows. "
    "Answer with one JSON object and nothing else.";

constexpr std::string_view kStructurePlanShape =
    "Answer with this JSON object:\n"
    "{\"pages\": [{\"id\": \"short-kebab-id\", \"title\": \"Page title\", "
    "\"paths\": [\"dir/\", \"dir/file.ext\"], \"importance\": \"high|medium|low\", "
    "\"description\": \"One line on what the page covers.\"}]}\n"
    "Each entry of \"paths\" is a directory (every file below it) or a file, relative to the "
    "repository's root. A file named by no page goes to a page of other code.";

// Empty text is blank too, since the search then finds nothing.
bool structure_plan_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<ChatMessage> build_structure_plan_messages(std::string_view summary, std::int64_t budget,
                                                       std::optional<std::string_view> steering) {
  // The summary is a format argument, so braces inside it are copied and never parsed as fields.
  std::string user = fmt::format(
      "Propose at most {} code pages for this repository.\n\n"
      "Repository structure:\n{}\n\n",
      budget, summary);
  // Absent and blank steering both drop the paragraph, so the model is not told of owner pages
  // that do not exist.
  if (steering && !structure_plan_blank(*steering)) {
    user += fmt::format("The owner's steering file plans these pages itself; leave their files to them:\n{}\n\n",
                        *steering);
  }
  // Appended instead of formatted: fmt would take the JSON braces for replacement fields.
  user += kStructurePlanShape;
  return {ChatMessage{"system", std::string(kStructurePlanSystem)}, ChatMessage{"user", std::move(user)}};
}

}  // namespace vantel_zorvane::wiki
