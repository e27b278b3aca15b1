// The wiki tool's handler. Served today: "status", the plan of the branch's wiki as its
// generator makes it from the index, the wiki settings and the owner's steering file: every
// planned page with its type, importance, level and number of files and whether a page of that
// id is stored yet, the pages not stored yet with the call that writes them, the planner's
// warnings, and what this wiki does without; and "lint", the
// findings of the stored pages' checks (wiki::lint_wiki), which writes nothing. Every action
// is about the branch choose_wiki_branch gives (the checked-out one unless another is named;
// "HEAD" is the checked-out one) and its wiki directory; a branch the repository does not have
// is refused with the branches it has.
//
// A blocking handler (index reads, the steering file, git history for the importance
// signals), run on the worker's tool lane; it may run on several threads at once. Each call
// makes its generator anew; the generators of one repository share what they read of the
// index while it stands (wiki_generator.h), so a call plans from what the last one found.
#pragma once

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// What a status answer says the wiki does without, in this order: the language model's two
// lines only while none is configured, the citation check's while it does not run.
inline constexpr std::string_view WIKI_LACKS_MODEL =
    "language model: pages are planned structurally and generate writes each from its grounding, without prose "
    "(an agent session writes prose: plan, page_context, save_page)";
// Followed by the reason the citation check does not run (wiki::citation_check_missing).
inline constexpr std::string_view WIKI_LACKS_CITATION_CHECK = "citation check: lint checks no cited sentence: ";
inline constexpr std::string_view WIKI_LACKS_ASK =
    "answers: ask gives the wiki's sections only, as mode rag (no language model writes an answer)";

const tools::HandlerSignature& wiki_handler_signature();
// The answer of the wiki tool's action (the context entry "action"); an action that is not
// served gives {"error": ...}.
Json handle_wiki(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
