/*
 * Answers the context tool: handle_context picks the action, which reads its arguments, builds a
 * pack and keeps it within token_budget as measured on the text sent. An argument of the wrong
 * type throws invalid_argument, while a value the caller can replace, such as an unknown
 * component, comes back as an answer with "error". The task action builds its pack once and cuts
 * rows off its end; delta, trace and docs give rebuilt_within_budget a callback that builds the
 * answer for an inner budget. The steps that offer more room start from the caller's budget, not
 * from that inner one.
 */
#include "vantel_zorvane/tool_handlers/code/context.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "vantel_zorvane/context/delta_pack.h"
#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/filter_values.h"
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context_budget.h"
#include "vantel_zorvane/tool_handlers/code/context_delta.h"
#include "vantel_zorvane/tool_handlers/code/context_docs.h"
#include "vantel_zorvane/tool_handlers/code/context_trace.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

namespace {

// Used both to look up defaults and the budget maximum in the registry and as the tool of the
// steps offered here, so it has to stay the registered name.
constexpr std::string_view CONTEXT_TOOL = "context";

// The most kinds a task may prefer.
constexpr std::size_t MAX_PREFERRED_KINDS = 32;

// A refusal is an ordinary answer whose "error" key marks it; delta_answer looks for that key
// before it offers a larger budget.
Json context_error(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

std::string context_actions_text() {
  std::string text;
  for (std::string_view word : CONTEXT_ACTIONS) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

// The bound value of a parameter, the action's default where binding left it null.
Json context_value(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  // An explicit null counts as absent, but false, 0 and empty text are kept as given. The default
  // may itself be null, so the callers test for null again.
  const Json* bound = arguments.argument(name);
  if (bound != nullptr && !bound->is_null()) return *bound;
  return tools::action_default(CONTEXT_TOOL, name, action);
}

// A text argument; none when absent, null or empty.
std::optional<std::string> context_text(const tools::HandlerArguments& arguments, std::string_view name,
                                        std::string_view action) {
  const Json value = context_value(arguments, name, action);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw std::invalid_argument(std::string(name) + " must be text, got " + utils::py_literal(value));
  std::string text = value.get<std::string>();
  // Text made of blanks alone is still returned; task_answer strips the task itself to refuse such
  // a one.
  if (text.empty()) return std::nullopt;
  return text;
}

// A flag with neither a value nor a default reads as false. Nothing is converted: 1 or "true"
// throws.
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
  // A logic_error and not an invalid_argument, because here the registry lacks a default; the
  // caller's value is not what is wrong.
  if (value.is_null()) throw std::logic_error("the registry's context tool gives token_budget no default");
  const auto whole = utils::clamped_whole(value);
  if (!whole) throw std::invalid_argument("token_budget must be a whole number, got " + utils::py_literal(value));
  // A number out of range is brought to the nearer end without an error: -5 becomes 0.
  return std::clamp<std::int64_t>(*whole, 0, context::DELTA_MAX_TOKEN_BUDGET);
}

// The answer for a component the index lacks: the builder's message, the nearest names and
// a step to the same task on the nearest one, else to the list of components.
std::optional<Json> unknown_component(storage::Repository& repository, const std::optional<std::string>& component,
                                      const std::string& task) {
  // No value means no refusal: either no component was asked for or the index has exactly that
  // name. The comparison is exact, so another spelling or letter case counts as unknown and gets
  // the nearest names.
  if (!component) return std::nullopt;
  const std::vector<std::string> names = repository.navigation.component_names();
  if (std::find(names.begin(), names.end(), *component) != names.end()) return std::nullopt;
  const std::string shown = cut_text(*component, tools::QUOTED_ARGUMENT_CHARS);
  // The search uses the full name; the shortened one is for the texts alone.
  const std::vector<std::string> near = nearest_names(names, *component);
  Json answer = context_error("Unknown component: " + shown);
  // Set even when nothing is near, as an empty list; the steps below then lead to the component
  // listing.
  answer["did_you_mean"] = near;
  Json steps = Json::array();
  if (!near.empty()) {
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
  if (value.is_null()) return kinds;
  if (!value.is_array()) {
    throw std::invalid_argument("prefer_kinds must be a list of kinds, got " + utils::py_literal(value));
  }
  // Counted before duplicates are merged, so 33 entries are refused even if they all name one
  // kind.
  if (value.size() > MAX_PREFERRED_KINDS) {
    return context_error("prefer_kinds takes at most " + std::to_string(MAX_PREFERRED_KINDS) + " kinds, got " +
                         std::to_string(value.size()));
  }
  for (const auto& item : value) {
    if (!item.is_string()) throw std::invalid_argument("prefer_kinds names must be text, got " + utils::py_literal(item));
    auto found = admitted_in(repository, "kind", item.get<std::string>(), known_kinds(), "symbols", "kind");
    // The first unknown kind ends the reading and its refusal becomes the whole answer; the kinds
    // after it are not checked.
    if (auto* refusal = std::get_if<Json>(&found)) return std::move(*refusal);
    std::string kind = std::get<std::string>(std::move(found));
    // Compared after admitted_in has given the index's spelling, so two entries that resolve to
    // one kind are kept once, in the place of the first.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(std::move(kind));
  }
  return kinds;
}

// The largest token budget the registry lets a context call ask for.
std::int64_t max_context_budget() {
  // Read from the registry once, on the first call. If the lambda throws, the static stays unset
  // and the next call tries again.
  static const std::int64_t maximum = [] {
    for (const auto& param : tools::TOOLS().at(std::string(CONTEXT_TOOL)).params) {
      if (param.name == "token_budget" && param.maximum) return static_cast<std::int64_t>(*param.maximum);
    }
    throw std::logic_error("the registry's context tool declares no maximum 'token_budget'");
  }();
  return maximum;
}

// The bound arguments of the call that are set, as the last step of an answer reads them.
Json set_arguments(const tools::HandlerArguments& arguments) {
  // These serve two ends: the size measurements read them as the request's arguments, and the
  // delta and trace steps that ask again repeat them. Names without a JSON value, or with null,
  // are left out.
  Json set = Json::object();
  for (const std::string& name : arguments.names()) {
    const Json* value = arguments.argument(name);
    if (value != nullptr && !value->is_null()) set[name] = *value;
  }
  return set;
}

// What the least form of each action's answer may cut (see context_budget.h).
const LeastAnswerShape& task_shape() {
  static const LeastAnswerShape shape{.main_lists = {"symbols"},
                                      .lead_keys = {"name", "file", "line"},
                                      .cut_keys = {"signature", "docstring", "usage_example", "snippet"},
                                      .null_keys = {"signature", "docstring"},
                                      .other_lists = {"recommendations", "tests"},
                                      .texts = {}};
  return shape;
}

const LeastAnswerShape& delta_shape() {
  static const LeastAnswerShape shape{.main_lists = {"affected_files"},
                                      .lead_keys = {"path", "status"},
                                      .cut_keys = {},
                                      .null_keys = {},
                                      .other_lists = {"symbols", "callers", "neighbours", "snippets"},
                                      .texts = {{"warning"}, {"message"}}};
  return shape;
}

const LeastAnswerShape& docs_shape() {
  static const LeastAnswerShape shape{.main_lists = {"docs"},
                                      .lead_keys = {"type", "path"},
                                      .cut_keys = {"content"},
                                      .null_keys = {},
                                      .other_lists = {},
                                      .texts = {{"summary"}, {"hint"}}};
  return shape;
}

// The same three lists stand in main_lists and other_lists, unlike in the shapes above. An entry
// of texts is a list of keys: one key for delta and docs, two here for the signature inside
// "symbol".
const LeastAnswerShape& trace_shape() {
  static const LeastAnswerShape shape{.main_lists = {"callers", "callees", "neighbours"},
                                      .lead_keys = {"fqn", "file", "line"},
                                      .cut_keys = {"reason"},
                                      .null_keys = {},
                                      .other_lists = {"callers", "callees", "neighbours"},
                                      .texts = {{"symbol", "signature"}}};
  return shape;
}

// A larger budget asked for by a step: twice `budget`, at least `needed`, at most the
// registry's largest; none when the budget is that already.
std::optional<std::int64_t> larger_budget(std::int64_t budget, std::int64_t needed = 0) {
  // A budget of 1000 with 3500 needed gives 3500, and with nothing needed 2000, each lowered to
  // the registry's maximum if that is smaller.
  const std::int64_t larger = std::min<std::int64_t>(std::max(budget * 2, needed), max_context_budget());
  // Covers a budget already at the maximum, and also a budget of 0 with nothing needed, since
  // twice 0 is no larger.
  if (larger <= budget) return std::nullopt;
  return larger;
}

// Sets the one step of a truncated answer: the same action with a larger budget (twice
// `budget`, at least `needed`), when there is one.
void ask_again_with_room(Json& answer, const Json& set, std::string_view action, std::int64_t budget,
                         std::int64_t needed = 0) {
  const auto larger = larger_budget(budget, needed);
  if (!larger) return;
  // The rest of the call is repeated as it was given, so the new answer covers the same request.
  // The assignment below replaces any steps the answer held.
  Json args = set;
  args["action"] = action;
  args["token_budget"] = *larger;
  answer[std::string(NEXT_STEPS_KEY)] =
      Json::array({step(CONTEXT_TOOL, "Ask again with room for what was left out", std::move(args))});
}

// The task pack with its first `keep` rows, the files of those rows and the test files of
// those files; the note and the step that say what was left out.
Json task_pack_prefix(const Json& pack, std::size_t keep, std::int64_t budget, const std::string& task) {
  // The pack must hold "symbols": operator[] on a const object does not add a missing key, and
  // reading one is undefined.
  const Json& rows = pack["symbols"];
  Json kept = Json::array();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < keep && i < rows.size(); ++i) {
    kept.push_back(rows[i]);
    // A row without a file is still kept; it adds nothing to the files. The files stand in the
    // order in which the kept rows first name them.
    const Json file = rows[i].value("file", Json(nullptr));
    if (file.is_string() && std::find(files.begin(), files.end(), file.get<std::string>()) == files.end()) {
      files.push_back(file.get<std::string>());
    }
  }
  Json tests = Json::array();
  for (const Json& row : pack.value("tests", Json::array())) {
    // A test row stays when the file under its "for" belongs to a kept row, so cutting rows also
    // drops the tests of files no longer listed.
    const Json covered = row.value("for", Json(nullptr));
    if (covered.is_string() && std::find(files.begin(), files.end(), covered.get<std::string>()) != files.end()) {
      tests.push_back(row);
    }
  }
  const std::optional<std::int64_t> larger =
      budget < context::DELTA_MAX_TOKEN_BUDGET ? larger_budget(budget) : std::nullopt;
  std::vector<std::string> notes = pack.value("notes", std::vector<std::string>{});
  // The step that asks again says the rest; without one the note says it.
  notes.push_back(std::to_string(rows.size() - kept.size()) + " of " + std::to_string(rows.size()) +
                  " rows were left out to keep the answer within token_budget (" + std::to_string(budget) + ")" +
                  (larger ? "" : "; ask again with a larger token_budget for them"));
  // Copied key by key because an ordered_json object is sent in insertion order. The old "notes"
  // is skipped and the extended list goes in right after "recommendations", or at the end when the
  // pack has no such key.
  Json answer = Json::object();
  for (const auto& [key, value] : pack.items()) {
    if (key == "notes") continue;
    if (key == "symbols") {
      answer[key] = kept;
    } else if (key == "files") {
      answer[key] = files;
    } else if (key == "tests") {
      answer[key] = tests;
    } else {
      answer[key] = value;
    }
    if (key == "recommendations") answer["notes"] = notes;
  }
  if (!answer.contains("notes")) answer["notes"] = notes;
  if (larger) {
    answer[std::string(NEXT_STEPS_KEY)] =
        Json::array({step(CONTEXT_TOOL, "Ask again with room for the rows left out",
                          {{"action", "task"}, {"task", task}, {"token_budget", *larger}})});
  }
  return answer;
}

// The pack of at most one row within `budget` by the cuts of its least form; a docstring
// cut says so in its row.
Json task_least(Json pack, std::int64_t budget, const Json& arguments) {
  // Copied before the pack is moved away on the next line; it is the record of the docstring as it
  // was before any cut.
  const Json whole = pack["symbols"].empty() ? Json(nullptr) : pack["symbols"][0];
  Json answer = least_within_budget(std::move(pack), budget, "task", arguments, task_shape());
  if (whole.is_object() && answer.contains("symbols") && !answer["symbols"].empty()) {
    Json& row = answer["symbols"][0];
    // A docstring that was shortened, set to null or removed differs from the copy, and the row
    // then says so. A row that has no "docstring_truncated" key does not gain one.
    if (row.contains("docstring_truncated") && row.value("docstring", Json()) != whole.value("docstring", Json())) {
      row["docstring_truncated"] = true;
    }
  }
  return answer;
}

// The pack as sent within `budget` tokens: the most leading rows whose finished text keeps
// the budget, found by halving (a shorter prefix never sends more). The first row stays
// whatever the budget, cut to what fits when it alone exceeds it.
Json task_within_budget(Json pack, std::int64_t budget, const std::string& task, const Json& arguments) {
  // A pack that already fits is returned untouched, without the note about rows left out.
  if (sent_context_tokens(pack, "task", arguments) <= budget) return pack;
  const std::size_t rows = pack["symbols"].size();
  // With no second row to drop, a shorter prefix cannot help, so what is left is to cut inside the
  // row.
  if (rows <= 1) return task_least(std::move(pack), budget, arguments);
  std::size_t fits = 1;      // the most rows known to fit, or the one row that stays
  std::size_t over = rows;   // the fewest rows known not to fit
  Json best = task_pack_prefix(pack, 1, budget, task);
  // With 10 rows the bounds start at 1 and 10. Five rows are tried; if they fit, seven are; if
  // those do not, six are; if six fit, the bounds are 6 and 7 and the loop ends with six rows.
  // Each try measures the candidate with its own note and step, as these take room too.
  while (over - fits > 1) {
    const std::size_t keep = fits + (over - fits) / 2;
    Json candidate = task_pack_prefix(pack, keep, budget, task);
    if (sent_context_tokens(candidate, "task", arguments) <= budget) {
      fits = keep;
      best = std::move(candidate);
    } else {
      over = keep;
    }
  }
  // The one-row prefix that `best` starts as was not measured in the loop, so when nothing longer
  // fits it goes through task_least, which works to the budget.
  if (fits > 1) return best;
  return task_least(std::move(best), budget, arguments);
}

Json task_answer(storage::Repository& repository, const std::filesystem::path& root,
                 const tools::HandlerArguments& arguments) {
  const std::optional<std::string> task = context_text(arguments, "task", "task");
  if (!task || utils::strip(*task).empty()) {
    return context_error("The task action needs the task: one sentence saying what the work is");
  }
  // Counted in code points and not bytes, so text in a non-Latin script is allowed as many
  // characters as any other.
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
  request.keep_first_row = true;  // cut below to what the budget holds
  // The component and the kinds are checked before a builder is made, so a refused request costs
  // no pack building.
  if (auto refusal = unknown_component(repository, request.component_filter, *task)) return std::move(*refusal);
  auto kinds = preferred_kinds(repository, arguments);
  if (auto* refusal = std::get_if<Json>(&kinds)) return std::move(*refusal);
  request.prefer_kinds = std::get<std::vector<std::string>>(std::move(kinds));

  std::shared_ptr<context::TaskPackBuilder> builder;
  // context() gives a pointer to the value held, so two cases lead to a new builder below: none
  // was passed, or the one passed is an empty shared_ptr. A retriever that was not passed becomes
  // nullptr in the same way.
  if (const auto* given = arguments.context<std::shared_ptr<context::TaskPackBuilder>>("task_pack_builder")) {
    builder = *given;
  }
  if (!builder) {
    retrieval::HybridRetriever* const* retriever = arguments.context<retrieval::HybridRetriever*>("retriever");
    builder = std::make_shared<context::TaskPackBuilder>(repository, retriever != nullptr ? *retriever : nullptr, true);
  }
  // Needs both a passed value and a number in the optional; otherwise the builder's status is left
  // alone. A progress of 130 is set as 100.
  if (const auto* progress = arguments.context<std::optional<int>>("indexing_progress"); progress && *progress) {
    builder->set_indexing_status(true, std::clamp(**progress, 0, 100));
  }
  const context::ContextPack pack = builder->build_context_pack(request);
  Json answer = task_within_budget(pack.to_dict(), request.token_budget, *task, set_arguments(arguments));
  const auto* lookup = arguments.context<std::shared_ptr<const MemoryLookup>>("memory_lookup");
  // The memories come after the fitting: they are outside the budget and its tokens_used.
  return with_memories(std::move(answer), *task, lookup != nullptr ? lookup->get() : nullptr);
}

// The budget a delta pack needs to leave nothing out: each part's rows, the left-out ones
// priced as the shown ones of their list on average, paid from the parts' shares as the pack
// spends them, beside what the answer's text takes apart from its rows.
std::int64_t delta_needed_budget(const Json& answer, bool with_snippets, std::int64_t sent) {
  struct DeltaNeed {
    std::vector<std::string_view> lists;
    std::vector<std::string_view> omitted;
  };
  // The order must match that of the share tables, since the loop below pairs part and share by
  // index. Snippets have no count of omitted rows, so the ones shown are all that is priced.
  const std::vector<DeltaNeed> parts = {{{"affected_files"}, {"files_omitted"}},
                                        {{"symbols"}, {"symbols_omitted"}},
                                        {{"callers", "neighbours"}, {"callers_omitted", "neighbours_omitted"}},
                                        {{"snippets"}, {}}};
  const auto& shares = with_snippets ? context::DELTA_SHARES_WITH_SNIPPETS() : context::DELTA_SHARES();
  double needed = 0.0;
  double share = 0.0;
  // rows_cost sums the shown rows alone and is later taken off the size of the text; need also
  // holds the price of the omitted ones and keeps adding up across the parts.
  std::int64_t rows_cost = 0;
  std::int64_t need = 0;
  for (std::size_t part = 0; part < parts.size() && part < shares.size(); ++part) {
    for (std::size_t i = 0; i < parts[part].lists.size(); ++i) {
      const Json rows = answer.value(std::string(parts[part].lists[i]), Json::array());
      std::int64_t cost = 0;
      for (const Json& row : rows) cost += context::delta_row_cost(row);
      rows_cost += cost;
      const std::int64_t omitted =
          i < parts[part].omitted.size() ? answer.value(std::string(parts[part].omitted[i]), std::int64_t{0}) : 0;
      // The average is rounded up: three rows costing 100 give (100 + 2) / 3 = 34 each, so four
      // omitted ones add 136 and the list needs 236. A list that shows no row has no average and
      // takes twice the least row cost.
      const std::int64_t each = rows.empty() ? 2 * context::DELTA_LEAST_ROW_TOKENS
                                             : (cost + static_cast<std::int64_t>(rows.size()) - 1) /
                                                   static_cast<std::int64_t>(rows.size());
      need += cost + std::max<std::int64_t>(0, omitted) * each;
    }
    // Both sums run on from part to part, because room an early part leaves is open to the later
    // ones. With shares of 0.4 and 0.3 taken as an example, a need of 200 and then 500 in total
    // asks for 500 and then about 714, and the larger counts.
    share += shares[part].second;
    needed = std::max(needed, static_cast<double>(need) / share);
  }
  // Adds the text around the rows, at least 0, and 1 for the fraction the cast drops.
  return static_cast<std::int64_t>(needed) + std::max<std::int64_t>(0, sent - rows_cost) + 1;
}

Json delta_answer(storage::Repository& repository, const std::filesystem::path& root,
                  const tools::HandlerArguments& arguments) {
  context::DeltaRequest request;
  request.base_branch = context_text(arguments, "base_branch", "delta");
  request.target_branch = context_text(arguments, "target_branch", "delta");
  request.token_budget = context_budget(arguments, "delta");
  request.include_call_graph = context_flag(arguments, "include_call_graph", "delta");
  request.include_snippets = context_flag(arguments, "include_snippets", "delta");
  request.source_only = context_flag(arguments, "source_only", "delta");
  const Json set = set_arguments(arguments);
  // The wiki pages built from the changed files, when the call has a lens.
  if (const auto* lens = arguments.context<const WikiPageLookup*>("wiki_lens"); lens != nullptr && *lens != nullptr) {
    // The callback captures this pointer by value, so it does not depend on `lens`; the lookup
    // itself has to live until the pack is built.
    const WikiPageLookup* wiki = *lens;
    request.pages_citing = [wiki](const std::vector<std::string>& paths) { return wiki->pages_citing(paths); };
  }
  return rebuilt_within_budget(
      [&](std::int64_t inner) {
        // A fresh copy for each build, since it is moved into the handler while `request` has to
        // keep the caller's budget for the step and for any further build.
        context::DeltaRequest within = request;
        within.token_budget = inner;
        within.keep_first_file = true;
        Json answer = handle_build_delta_context_pack(repository, root, std::move(within));
        // An answer without "truncated" reads as complete. The size passed to delta_needed_budget
        // is measured before the step is added, so the step does not count towards the need.
        if (answer.value("truncated", false) && !answer.contains("error")) {
          ask_again_with_room(answer, set, "delta", request.token_budget,
                              delta_needed_budget(answer, request.include_snippets,
                                                  sent_context_tokens(answer, "delta", set)));
        }
        return answer;
      },
      request.token_budget, "delta", set, delta_shape());
}

Json trace_answer(storage::Repository& repository, const tools::HandlerArguments& arguments) {
  TraceRequest request;
  // A missing fqn is passed on as empty text, leaving the reply to build_call_trace.
  request.fqn = context_text(arguments, "fqn", "trace").value_or("");
  const Json depth = context_value(arguments, "depth", "trace");
  // Without a value or a default the depth that TraceRequest starts with stays in force.
  if (!depth.is_null()) {
    const auto whole = utils::clamped_whole(depth);
    if (!whole) throw std::invalid_argument("depth must be a whole number, got " + utils::py_literal(depth));
    request.depth = *whole;
  }
  request.token_budget = context_budget(arguments, "trace");
  const Json set = set_arguments(arguments);
  return rebuilt_within_budget(
      [&](std::int64_t inner) {
        TraceRequest within = request;
        within.token_budget = inner;
        within.keep_first_row = true;
        Json answer = build_call_trace(repository, within);
        // An answer that reports no budget gets neither a corrected one nor a step.
        if (!answer.contains("token_budget")) return answer;
        // The trace was built with the inner budget; the reader is shown the one asked for,
        // limited to what a trace accepts.
        answer["token_budget"] = std::clamp<std::int64_t>(request.token_budget, 0, TRACE_MAX_TOKEN_BUDGET);
        if (answer.value("truncated", false)) ask_again_with_room(answer, set, "trace", request.token_budget);
        return answer;
      },
      request.token_budget, "trace", set, trace_shape());
}

// The docs pack, its budget kept on the text sent; the arguments as handle_context_docs
// reads them, the budget the action's own.
Json docs_answer(const tools::HandlerArguments& arguments) {
  const std::int64_t budget = context_budget(arguments, "docs");
  const Json set = set_arguments(arguments);
  Json answer = rebuilt_within_budget(
      [&](std::int64_t inner) {
        // HandlerArguments is built anew for each try. The caller's token_budget is skipped in the
        // loop so that the inner one added after it is the sole entry of that name, and repo_root
        // is copied apart because it is a context value and not a JSON argument.
        std::vector<std::pair<std::string, tools::HandlerArguments::Value>> entries;
        for (const std::string& name : arguments.names()) {
          if (name == "token_budget") continue;
          if (const Json* value = arguments.argument(name)) entries.emplace_back(name, *value);
        }
        entries.emplace_back("token_budget", Json(inner));
        if (const auto* root = arguments.context<std::filesystem::path>("repo_root")) {
          entries.emplace_back("repo_root", std::any(*root));
        }
        return handle_context_docs(tools::HandlerArguments(std::move(entries)));
      },
      budget, "docs", set, docs_shape());
  // A document cut here says so with its tokens, as the pack does.
  if (answer.contains("docs") && !answer["docs"].empty()) {
    Json& first = answer["docs"][0];
    const auto content = first.find("content");
    // The stored count belongs to the content as the pack gave it, so a different estimate shows
    // that the text was shortened afterwards. Content counted as 300 tokens and cut to 120 gets
    // "tokens" 120 and "truncated" true.
    if (content != first.end() && content->is_string() && first.contains("tokens") &&
        estimate_tokens(content->get<std::string>()) != first["tokens"].get<std::int64_t>()) {
      first["tokens"] = estimate_tokens(content->get<std::string>());
      // Comes last because adding a key to an ordered_json object can move its entries, which
      // would leave `content` dangling.
      first["truncated"] = true;
    }
  }
  return answer;
}

}  // namespace

// The names are those that handle_context and the actions read through arguments.context; a name
// changed in one place has to change in the other.
const tools::HandlerSignature& context_handler_signature() {
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking(
      {"repository", "repo_root", "wiki_lens", "retriever", "task_pack_builder", "memory_lookup", "indexing_progress"});
  return signature;
}

Json handle_context(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // Checked before the action is read, so these two are required for each action, docs included,
  // and their absence throws instead of giving an error answer.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("context needs the repository's index");
  const std::filesystem::path* root = arguments.context<std::filesystem::path>("repo_root");
  if (root == nullptr) throw std::invalid_argument("context needs the repository root");
  const Json* action_value = arguments.argument("action");
  // An absent or null action means "task".
  const Json action = action_value == nullptr || action_value->is_null() ? Json("task") : *action_value;
  // An action that is not text is turned into its literal, so the number 5 ends in the refusal
  // below, shown as 5, and does not throw.
  const std::string word = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  if (word == "task") return task_answer(**held, *root, arguments);
  if (word == "delta") return delta_answer(**held, *root, arguments);
  if (word == "docs") return docs_answer(arguments);
  if (word == "trace") return trace_answer(**held, arguments);
  return context_error("Unknown action: " + tools::quoted_argument(word) +
                       ". Must be one of: " + context_actions_text());
}

}  // namespace vantel_zorvane::tool_handlers
