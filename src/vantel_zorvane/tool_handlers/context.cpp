/*
 * Answers the context tool: handle_context checks that the index and the repository root are
 * there, then passes the call to the task, delta, docs or trace action. The task, delta and trace
 * answers read their arguments through the context_ readers, which fill a null with the default of
 * that action. An argument of the wrong type makes these readers throw, while a well-typed value
 * that cannot be used, such as an unknown component, comes back as an answer with an "error". The
 * task action makes all such checks before it obtains a builder and asks it for the pack.
 */
#include "vantel_zorvane/tool_handlers/context.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vantel_zorvane/context/delta_pack.h"
#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/tool_handlers/context_delta.h"
#include "vantel_zorvane/tool_handlers/context_docs.h"
#include "vantel_zorvane/tool_handlers/context_trace.h"
#include "vantel_zorvane/tool_handlers/filter_values.h"
#include "vantel_zorvane/tool_handlers/listing_names.h"
#include "vantel_zorvane/tool_handlers/memory.h"
#include "vantel_zorvane/tool_handlers/next_steps.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

namespace {

// Serves both as the key for looking up defaults and as the tool named in the suggested next step.
constexpr std::string_view CONTEXT_TOOL = "context";

// The most kinds a task may prefer.
constexpr std::size_t MAX_PREFERRED_KINDS = 32;

Json context_error(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

std::string context_actions_text() {
  std::string text;
  // The separator depends on whether text is still empty, so the first word gets none: "task" and
  // "delta" would give "task, delta".
  for (std::string_view word : CONTEXT_ACTIONS) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

// The bound value of a parameter, the action's default where binding left it null.
Json context_value(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  // An argument that is absent and one sent as an explicit null are treated alike.
  const Json* bound = arguments.argument(name);
  if (bound != nullptr && !bound->is_null()) return *bound;
  // The action is part of the lookup, so one parameter can have different defaults under different
  // actions. The result may itself be null, which each reader handles in its own way.
  return tools::action_default(CONTEXT_TOOL, name, action);
}

// A text argument; none when absent, null or empty.
std::optional<std::string> context_text(const tools::HandlerArguments& arguments, std::string_view name,
                                        std::string_view action) {
  const Json value = context_value(arguments, name, action);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " must be text, got " + utils::py_literal(value));
  std::string text = value.get<std::string>();
  // A component sent as "" therefore sets no filter, instead of being refused as an unknown
  // component.
  if (text.empty()) return std::nullopt;
  return text;
}

// There is no conversion from other types: 1 or "true" throws. Null is read as false, but only
// after the action's default was null too.
bool context_flag(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  const Json value = context_value(arguments, name, action);
  if (value.is_null()) return false;
  if (!value.is_boolean()) {
    throw std::invalid_argument(std::string(name) + " must be true or false, got " + utils::py_literal(value));
  }
  return value.get<bool>();
}

// The token budget of the action, within [0, DELTA_MAX_TOKEN_BUDGET].
std::int64_t context_budget(const tools::HandlerArguments& arguments, std::string_view action) {
  const Json value = context_value(arguments, "token_budget", action);
  // Null at this point means that neither the caller nor the defaults gave a budget. That is a
  // mistake in the program, not in the call, hence logic_error instead of invalid_argument.
  if (value.is_null()) throw std::logic_error("the registry's context tool gives token_budget no default");
  const auto whole = utils::clamped_whole(value);
  if (!whole) throw std::invalid_argument("token_budget must be a whole number, got " + utils::py_literal(value));
  // A budget out of range is adjusted, not refused: -5 becomes 0, and anything above the maximum
  // becomes the maximum.
  return std::clamp<std::int64_t>(*whole, 0, context::DELTA_MAX_TOKEN_BUDGET);
}

// The answer for a component the index lacks: the builder's message, the nearest names and
// a step to the same task on the nearest one, else to the list of components.
std::optional<Json> unknown_component(storage::Repository& repository, const std::optional<std::string>& component,
                                      const std::string& task) {
  // An empty result means that there is nothing to refuse and the task may go on; it covers both
  // no filter and a name that matches exactly.
  if (!component) return std::nullopt;
  const std::vector<std::string> names = repository.navigation.component_names();
  if (std::find(names.begin(), names.end(), *component) != names.end()) return std::nullopt;
  // Only the name shown in messages is cut; the search for near names below uses the whole one.
  const std::string shown = utils::cut_code_points(*component, NEAR_NAME_CHARS);
  const std::vector<std::string> near = nearest_names(names, *component);
  Json answer = context_error("Unknown component: " + shown);
  answer["did_you_mean"] = near;
  Json steps = Json::array();
  if (!near.empty()) {
    // The step carries the full task text, so it can be run as it stands with only the component
    // changed.
    steps.push_back(step(CONTEXT_TOOL, "The nearest component to " + shown + " is " + near.front(),
                         {{"action", "task"}, {"task", task}, {"component", near.front()}}));
  } else {
    steps.push_back(step("architecture", "No component is near " + shown, {{"action", "components"}}));
  }
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

// The preferred kinds, each spelled as the index spells it; a refusal for an unknown one.
std::variant<std::vector<std::string>, Json> preferred_kinds(storage::Repository& repository,
                                                             const tools::HandlerArguments& arguments) {
  const Json value = context_value(arguments, "prefer_kinds", "task");
  std::vector<std::string> kinds;
  // No preference is an empty list, not an error.
  if (value.is_null()) return kinds;
  if (!value.is_array()) {
    throw std::invalid_argument("prefer_kinds must be a list of kinds, got " + utils::py_literal(value));
  }
  // Checked before any kind is looked up, which bounds the work of the loop. Duplicates count
  // here: 33 copies of one kind are refused although they would shrink to one below.
  if (value.size() > MAX_PREFERRED_KINDS) {
    return context_error("prefer_kinds takes at most " + std::to_string(MAX_PREFERRED_KINDS) + " kinds, got " +
                         std::to_string(value.size()));
  }
  for (const auto& item : value) {
    if (!item.is_string()) throw std::invalid_argument("prefer_kinds names must be text, got " + utils::py_literal(item));
    auto found = admitted_in(repository, "kind", item.get<std::string>(), known_kinds(), "symbols", "kind");
    // The first unknown kind ends the whole task with its refusal; kinds already accepted are
    // dropped.
    if (auto* refusal = std::get_if<Json>(&found)) return std::move(*refusal);
    std::string kind = std::get<std::string>(std::move(found));
    // Duplicates are compared after the index's spelling has been taken, so two spellings of one
    // kind become one entry. The order of first mention is kept.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
  }
  return kinds;
}

Json task_answer(storage::Repository& repository, const std::filesystem::path& root,
                 const tools::HandlerArguments& arguments) {
  const std::optional<std::string> task = context_text(arguments, "task", "task");
  // Stripping serves the test only, to catch a task made of whitespace; the request below gets the
  // text as it was sent.
  if (!task || utils::strip(*task).empty()) {
    return context_error("The task action needs the task: one sentence saying what the work is");
  }
  // The length is counted in code points, not bytes, so a letter that takes two bytes in UTF-8
  // counts once.
  if (utils::code_point_length(*task) > MAX_TASK_CHARS) {
    return context_error("The task is at most " + std::to_string(MAX_TASK_CHARS) + " characters long; it has " +
                         std::to_string(utils::code_point_length(*task)) + ": say it in a sentence");
  }
  context::TaskPackRequest request;
  request.task = *task;
  request.token_budget = context_budget(arguments, "task");
  request.component_filter = context_text(arguments, "component", "task");
  request.include_snippets = context_flag(arguments, "include_snippets", "task");
  request.source_only = context_flag(arguments, "source_only", "task");
  request.repo_root = root;
  // Runs before the kinds are checked, so a call with both an unknown component and an unknown
  // kind is told of the component.
  if (auto refusal = unknown_component(repository, request.component_filter, *task)) return std::move(*refusal);
  auto kinds = preferred_kinds(repository, arguments);
  if (auto* refusal = std::get_if<Json>(&kinds)) return std::move(*refusal);
  request.prefer_kinds = std::get<std::vector<std::string>>(std::move(kinds));

  std::shared_ptr<context::TaskPackBuilder> builder;
  // The entry may be absent or hold a null pointer; either way the builder is still empty at the
  // next test and one is made for this call.
  if (const auto* given = arguments.context<std::shared_ptr<context::TaskPackBuilder>>("task_pack_builder")) {
    builder = *given;
  }
  if (!builder) {
    retrieval::HybridRetriever* const* retriever = arguments.context<retrieval::HybridRetriever*>("retriever");
    // Without a retriever in the context the builder is constructed with a null one.
    builder = std::make_shared<context::TaskPackBuilder>(repository, retriever != nullptr ? *retriever : nullptr, true);
  }
  // The first test is for the entry, the second for a value inside the optional. A progress of 0
  // therefore still counts as indexing under way, and only an empty optional leaves the status
  // alone.
  if (const auto* progress = arguments.context<std::optional<int>>("indexing_progress"); progress && *progress) {
    builder->set_indexing_status(true, std::clamp(**progress, 0, 100));
  }
  // The indexing status has to be set before this call for the pack to be built with it.
  const context::ContextPack pack = builder->build_context_pack(request);
  const auto* lookup = arguments.context<std::shared_ptr<const MemoryLookup>>("memory_lookup");
  // The memories come after the pack: they are outside its budget and its tokens_used.
  return with_memories(pack.to_dict(), *task, lookup != nullptr ? lookup->get() : nullptr);
}

Json delta_answer(storage::Repository& repository, const std::filesystem::path& root,
                  const tools::HandlerArguments& arguments) {
  context::DeltaRequest request;
  // A branch that is missing, null or empty is left unset, and the handler called below receives
  // it that way.
  request.base_branch = context_text(arguments, "base_branch", "delta");
  request.target_branch = context_text(arguments, "target_branch", "delta");
  request.token_budget = context_budget(arguments, "delta");
  request.include_call_graph = context_flag(arguments, "include_call_graph", "delta");
  request.include_snippets = context_flag(arguments, "include_snippets", "delta");
  request.source_only = context_flag(arguments, "source_only", "delta");
  // The wiki lens cites no pages yet, so the pack names none.
  return handle_build_delta_context_pack(repository, root, std::move(request));
}

Json trace_answer(storage::Repository& repository, const tools::HandlerArguments& arguments) {
  TraceRequest request;
  // A missing fqn is passed on as an empty text, so that build_call_trace decides on the answer.
  request.fqn = context_text(arguments, "fqn", "trace").value_or("");
  const Json depth = context_value(arguments, "depth", "trace");
  // A depth that is null even after the action's default leaves the value that TraceRequest starts
  // with.
  if (!depth.is_null()) {
    const auto whole = utils::clamped_whole(depth);
    if (!whole) throw std::invalid_argument("depth must be a whole number, got " + utils::py_literal(depth));
    request.depth = *whole;
  }
  request.token_budget = context_budget(arguments, "trace");
  return build_call_trace(repository, request);
}

}  // namespace

const tools::HandlerSignature& context_handler_signature() {
  // Each context entry read in the functions above and below is named here; a new one needs its
  // name added to this list.
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking(
      {"repository", "repo_root", "wiki_lens", "retriever", "task_pack_builder", "memory_lookup", "indexing_progress"});
  return signature;
}

Json handle_context(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("context needs the repository's index");
  const std::filesystem::path* root = arguments.context<std::filesystem::path>("repo_root");
  // The root is required for every action, even for a trace, which does not use it.
  if (root == nullptr) throw std::invalid_argument("context needs the repository root");
  const Json* action_value = arguments.argument("action");
  // A call without an action is a task.
  const Json action = action_value == nullptr || action_value->is_null() ? Json("task") : *action_value;
  // An action that is not text, such as 5, is turned into its literal so that it ends in the
  // unknown action answer below instead of a type error from get.
  const std::string word = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  if (word == "task") return task_answer(**held, *root, arguments);
  if (word == "delta") return delta_answer(**held, *root, arguments);
  if (word == "docs") return handle_context_docs(arguments);
  if (word == "trace") return trace_answer(**held, arguments);
  // The word comes from the caller and may be of any length, so it is cut before being repeated.
  return context_error("Unknown action: " + utils::cut_code_points(word, NEAR_NAME_CHARS) +
                       ". Must be one of: " + context_actions_text());
}

}  // namespace vantel_zorvane::tool_handlers
