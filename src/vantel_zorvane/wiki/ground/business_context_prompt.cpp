/*
 * Builds the chat that asks a model for a business context: a system message with the task and its
 * limits, then a user message with the material, the owner's steering if there is any, and the
 * answer's shape at the end.
 */
#include "vantel_zorvane/wiki/ground/business_context_prompt.h"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace vantel_zorvane::wiki {

namespace {

constexpr std::string_view kBusinessContextSystem =
    "You describe what a software project is for, for the readers of its wiki. You are shown its "
    "README and a summary of its components, read from its index. Say what the project does for "
    "its users and the business, in the words of its domain. State only what the material shows; "
    "leave out what it does not tell. Answer with one JSON object and nothing else.";

// The keys must match those that business_context.cpp looks up; a key renamed only here would be
// missing from the formatted blocks.
constexpr std::string_view kBusinessContextShape =
    "Answer with this JSON object:\n"
    "{\"project_name\": \"Name\", \"problem_solved\": \"One or two sentences.\", "
    "\"key_features\": [{\"feature\": \"...\", \"business_value\": \"...\"}], "
    "\"domain_entities\": [{\"name\": \"...\", \"responsibility\": \"...\", \"location\": \"path/in/repo\"}], "
    "\"business_rules\": [{\"rule\": \"...\", \"enforced_in\": \"path/in/repo\"}], "
    "\"glossary\": [{\"term\": \"...\", \"definition\": \"...\"}]}\n"
    "A location or enforced_in is a repository path the material names, or empty. At most 8 "
    "features, 12 entities, 8 rules and 12 glossary terms.";

// Empty text counts as blank too, since the search then finds nothing.
bool business_prompt_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::vector<ChatMessage> build_business_context_messages(std::string_view grounding,
                                                         std::optional<std::string_view> steering) {
  std::string user = fmt::format("Describe the business context of this project.\n\nMaterial:\n{}\n\n", grounding);
  if (steering && !business_prompt_blank(*steering)) {
    user += fmt::format("The owner's steering for the wiki:\n{}\n\n", *steering);
  }
  // The shape is appended rather than passed as a format string, because fmt would read its JSON
  // braces as replacement fields.
  user += kBusinessContextShape;
  return {ChatMessage{"system", std::string(kBusinessContextSystem)}, ChatMessage{"user", std::move(user)}};
}

}  // namespace vantel_zorvane::wiki
