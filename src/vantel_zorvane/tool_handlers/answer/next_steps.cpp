/*
 * Finishes a tool's answer: finish_answer copies it without null fields, joins the freshness
 * block, adds next steps and settles the token count last. The steps are those the tool left in
 * the answer or, failing that, a signal read from the answer followed by the usual follow-ups of
 * its tool and action. Either way they are filtered by the registry of served tools and trimmed
 * from the end to a share of the answer's size. For a missed name, suggest_symbols and
 * suggest_paths write near names and steps into the answer, and those steps count as the tool's
 * own when it is finished.
 */
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/freshness.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.next_steps");
  return instance;
}

// ---- Names near a missed one --------------------------------------------------------------

// The last two parts of a dotted name: what owns the named thing (a class, a module; empty
// when nothing does) and its own name, without the repeat number of an fqn ("add#2"), and
// the parts before the owner (its package, namespace or module path).
struct OwnedName {
  std::string owner;
  std::string name;
  std::vector<std::string> scope;
};

// "pkg.mod.Cart.add#2" gives the name "add", the owner "Cart" and the scope {"pkg", "mod"}; a
// plain "add" leaves owner and scope empty.
OwnedName owned_name(std::string_view dotted) {
  OwnedName parts;
  const auto dot = dotted.rfind('.');
  std::string_view name = dot == std::string_view::npos ? dotted : dotted.substr(dot + 1);
  // A "#" that begins the name is a private name's own ("#retry").
  if (const auto repeat = name.find('#', 1); repeat != std::string_view::npos) name = name.substr(0, repeat);
  parts.name = std::string(name);
  if (dot != std::string_view::npos) {
    const std::string_view before = dotted.substr(0, dot);
    const auto owner_dot = before.rfind('.');
    parts.owner = std::string(owner_dot == std::string_view::npos ? before : before.substr(owner_dot + 1));
    if (owner_dot != std::string_view::npos) {
      std::string_view rest = before.substr(0, owner_dot);
      for (auto next = rest.find('.'); next != std::string_view::npos; next = rest.find('.')) {
        parts.scope.emplace_back(rest.substr(0, next));
        rest.remove_prefix(next + 1);
      }
      // The last part has no dot after it, so the loop leaves it for this line.
      parts.scope.emplace_back(rest);
    }
  }
  return parts;
}

// Whether `near` is a member of the owner asked about: the same owner, inside the package
// or module path the asked name writes (an indexed fqn also carries its file's path).
bool same_owner(const OwnedName& asked, const OwnedName& near) {
  if (asked.owner.empty() || near.owner != asked.owner) return false;
  // With no scope written, the owner's name alone decides.
  if (asked.scope.empty()) return true;
  // The asked scope may begin anywhere in the indexed one but must be an unbroken run of whole
  // parts: {"a", "b"} is found in {"src", "a", "b"}, while {"src", "b"} is not.
  return std::search(near.scope.begin(), near.scope.end(), asked.scope.begin(), asked.scope.end()) != near.scope.end();
}

// How a symbol near a missed name matches it: its owner and name ("qualified name"), its
// name alone ("short name"), or a name like it ("similar name").
std::string_view name_match(const OwnedName& asked, const OwnedName& near) {
  if (near.name != asked.name) return "similar name";
  return same_owner(asked, near) ? "qualified name" : "short name";
}

// ---- Reading answers ---------------------------------------------------------------------
// Every value read from an answer or a request is tested for its type; another type counts
// as absent, so an odd answer yields fewer steps, never an error.

const Json* field(const Json& mapping, std::string_view key) {
  // The pointer returned goes into `mapping`, so it holds only while that value lives and is not
  // changed.
  if (!mapping.is_object()) return nullptr;
  const auto found = mapping.find(key);
  return found == mapping.end() ? nullptr : &*found;
}

// An empty string counts as present here, unlike in non_empty.
std::optional<std::string> text_field(const Json& mapping, std::string_view key) {
  const Json* value = field(mapping, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Present and none of null, false, 0, "", [], {}.
bool non_empty(const Json* value) {
  if (value == nullptr || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() != 0;
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  return !value->empty();
}

// The request's value when it says something, else the answer's (possibly absent).
const Json* request_or_answer(const Json& arguments, const Json& response, std::string_view key) {
  const Json* asked = field(arguments, key);
  // The fallback is returned untested: it may be null or empty, so callers still have to check
  // what they get.
  return non_empty(asked) ? asked : field(response, key);
}

// The answer's value when it says something, else the request's: a symbol answer names the
// symbol a name resolved to by its fqn, which a step must repeat, not the name asked.
const Json* answer_or_request(const Json& arguments, const Json& response, std::string_view key) {
  const Json* own = field(response, key);
  return non_empty(own) ? own : field(arguments, key);
}

// The order is a preference. hit_count takes the size of the first list present, even an empty
// one, while taken goes on to later lists until a hit yields a value.
constexpr std::string_view HIT_LISTS[] = {"symbols", "results", "matches",      "definitions", "callers",
                                          "references", "dead_symbols", "files", "tests", "components"};

// An integer total wins over the length of a list, so a "total" of 40 beside three "symbols"
// counts 40. With neither a total nor a list the count is unknown, which is not zero: no_hits and
// `nothing_found` are both false then, and nothing is treated as a miss.
std::optional<std::int64_t> hit_count(const Json& response) {
  for (std::string_view key : {"total_count", "total"}) {
    const Json* value = field(response, key);
    if (value != nullptr && value->is_number_integer()) return utils::clamped_whole(*value);
  }
  for (std::string_view key : HIT_LISTS) {
    const Json* value = field(response, key);
    if (value != nullptr && value->is_array()) return static_cast<std::int64_t>(value->size());
  }
  return std::nullopt;
}

bool is_code_hit(const Json& item) {
  const std::optional<std::string> kind = text_field(item, "kind");
  const std::optional<std::string> file = text_field(item, "file");
  // The views borrow from `kind` and `file`, which must stay named locals until the call returns.
  return models::is_code_symbol(kind ? std::optional<std::string_view>(*kind) : std::nullopt,
                                file ? std::optional<std::string_view>(*file) : std::nullopt);
}

// What a usual follow-up takes from the answer; also the key of the step's argument.
enum class Takes { fqn, path, query, component, changed_files };

std::string_view key_of(Takes takes) {
  switch (takes) {
    case Takes::fqn:
      return "fqn";
    case Takes::path:
      return "path";
    case Takes::query:
      return "query";
    case Takes::component:
      return "component";
    case Takes::changed_files:
      return "changed_files";
  }
  // Reached only with a value outside the enum. The switch has no default, so a compiler can warn
  // when a new enumerator is left out.
  return "fqn";
}

// For an fqn or a path the answer's own field comes first, then the first fitting hit, then the
// hotspots for a path, and last the request's argument. A query goes the other way, with the
// request first, because a follow-up should repeat what was asked. No value means that the step
// cannot be built.
std::optional<Json> taken(const Json& response, Takes takes, const Json& arguments) {
  if (takes == Takes::query) {
    const Json* query = request_or_answer(arguments, response, "query");
    if (query == nullptr) return std::nullopt;
    return *query;
  }
  if (takes == Takes::fqn) {
    if (auto own = text_field(response, "fqn")) return Json(*own);
  }
  if (takes == Takes::path) {
    if (auto own = text_field(response, "file")) return Json(*own);
  }
  // The names differ by level: a path is "file" on the answer itself but "path" on a hit, and a
  // component is read from "name" although key_of calls the step's argument "component".
  const std::string_view hit_field = takes == Takes::fqn ? "fqn" : takes == Takes::path ? "path" : "name";
  for (std::string_view key : HIT_LISTS) {
    const Json* list = field(response, key);
    if (list == nullptr || !list->is_array()) continue;
    for (const Json& item : *list) {
      if (item.is_object()) {
        // Only an fqn is held to code symbols, so a hit of another kind is passed over and the
        // next one tried.
        if (takes == Takes::fqn && !is_code_hit(item)) continue;
        if (auto value = text_field(item, hit_field)) return Json(*value);
      } else if (takes == Takes::path && key == "files" && item.is_string()) {
        // Bare strings are taken as paths in "files" alone; in the other lists they are skipped.
        return item;
      }
    }
  }
  if (takes == Takes::path) {
    // A hotspots answer names its busiest file first, under "name".
    if (const Json* hotspots = field(response, "hotspots"); hotspots != nullptr && hotspots->is_array()) {
      for (const Json& item : *hotspots) {
        if (text_field(item, "type") != "file") continue;
        if (auto name = text_field(item, "name")) return Json(*name);
      }
    }
    if (auto asked = text_field(arguments, "path")) return Json(*asked);
  }
  if (takes == Takes::fqn) {
    if (auto asked = text_field(arguments, "fqn")) return Json(*asked);
  }
  return std::nullopt;
}

// Collects the paths the answer is about, without duplicates and in the order first seen: a "file"
// of "a.cpp" with "affected_files" of "a.cpp" and "b.cpp" gives "a.cpp", "b.cpp". The request's
// path is used only when the answer names no file at all.
std::vector<std::string> answer_files(const Json& response, const Json& arguments) {
  std::vector<std::string> files;
  if (auto own = text_field(response, "file")) files.push_back(*own);
  for (std::string_view key : {"affected_files", "files"}) {
    const Json* list = field(response, key);
    if (list == nullptr || !list->is_array()) continue;
    std::vector<std::string> paths;
    for (const Json& item : *list) {
      const Json* path = item.is_object() ? field(item, "path") : &item;
      if (path != nullptr && path->is_string()) paths.push_back(path->get<std::string>());
    }
    // A list that yields no path does not end the search, so an empty "affected_files" still lets
    // "files" speak; once one list gives paths, the other is not added.
    if (!paths.empty()) {
      files.insert(files.end(), paths.begin(), paths.end());
      break;
    }
  }
  if (files.empty()) {
    if (auto asked = text_field(arguments, "path")) files.push_back(*asked);
  }
  std::vector<std::string> unique;
  for (std::string& file : files) {
    if (std::find(unique.begin(), unique.end(), file) == unique.end()) unique.push_back(std::move(file));
  }
  return unique;
}

// The arguments of a tests step that covers what the answer is about: one entry, or none.
Json tests_scope(const Json& response, const Json& arguments) {
  const std::vector<std::string> files = answer_files(response, arguments);
  const Json* base = field(response, "base_branch");
  // The paths stand for the whole change only if they fit in one step and the answer reports none
  // omitted.
  const bool lists_all = files.size() <= MAX_STEP_FILES && !non_empty(field(response, "files_omitted"));
  const bool has_base = base != nullptr && base->is_string() && !base->get_ref<const std::string&>().empty();
  // The base branch is used when the paths are missing or incomplete, since a cut list would leave
  // some changed files without their tests. A complete list is preferred even when a base branch
  // is known. Without a base branch, an incomplete list is still offered, cut to its first
  // MAX_STEP_FILES paths.
  if (has_base && !(!files.empty() && lists_all)) return {{"base_branch", *base}};
  if (!files.empty()) {
    Json listed = Json::array();
    for (std::size_t i = 0; i < files.size() && i < MAX_STEP_FILES; ++i) listed.push_back(files[i]);
    return {{"changed_files", std::move(listed)}};
  }
  return Json::object();
}

// ---- Signals -------------------------------------------------------------------------------

struct Known {
  std::optional<std::int64_t> hits;
  // This pointer and the next go into the request or the answer, so a Known must not outlive
  // either of them.
  const Json* query = nullptr;
  const Json* fqn = nullptr;
  std::optional<std::string> path;
  // Holds the action, which blast_radius reads as a noun after the count; its rows in SIGNALS are
  // "callers" and "references", where that makes sense.
  std::string what;
};

using SignalSource = std::optional<Json> (*)(const Known&);

bool no_hits(const Known& known) { return known.hits && *known.hits == 0; }

std::optional<Json> search_by_meaning(const Known& known) {
  if (!no_hits(known) || !non_empty(known.query)) return std::nullopt;
  return step("search", "No hits: search by meaning", {{"action", "semantic"}, {"query", *known.query}});
}

// Serves the semantic search, where search_by_meaning would only repeat the call that has just
// missed.
std::optional<Json> ask_explore(const Known& known) {
  if (!no_hits(known) || !non_empty(known.query)) return std::nullopt;
  return step("explore", "No close match: ask explore", {{"query", *known.query}});
}

// The hits are counted by hit_count, so a total in the answer can reach the threshold even when
// the list beside it is short. An unknown count gives no step.
std::optional<Json> blast_radius(const Known& known) {
  if (!known.hits || *known.hits < FAN_IN_FOR_IMPACT || !non_empty(known.fqn)) return std::nullopt;
  return step("quality", std::to_string(*known.hits) + " " + known.what + ": check the blast radius",
              {{"action", "impact"}, {"fqn", *known.fqn}});
}

std::optional<Json> untested(const Known& known) {
  if (!no_hits(known) || !known.path) return std::nullopt;
  return step("tests", "No test covers it: tests for a change of it",
              {{"action", "recommended"}, {"changed_files", Json::array({*known.path})}});
}

// Keys are always a tool and an action, so a call without an action has no signal. The lookup
// stops at the first equal key; a second row with the same key would not be reached.
constexpr std::pair<std::string_view, SignalSource> SIGNALS[] = {
    {"search:symbols", search_by_meaning}, {"search:code", search_by_meaning}, {"search:definition", search_by_meaning},
    {"search:semantic", ask_explore},      {"symbol:callers", blast_radius},   {"symbol:references", blast_radius},
    {"tests:for_file", untested},
};

std::vector<Json> signals(const Json& response, std::string_view tool, const std::optional<std::string>& action,
                          const Json& arguments) {
  if (!action) return {};
  const std::string key = std::string(tool) + ":" + *action;
  const auto row = std::find_if(std::begin(SIGNALS), std::end(SIGNALS), [&](const auto& r) { return r.first == key; });
  if (row == std::end(SIGNALS)) return {};
  const Known known{.hits = hit_count(response),
                    .query = request_or_answer(arguments, response, "query"),
                    .fqn = answer_or_request(arguments, response, "fqn"),
                    .path = text_field(arguments, "path"),
                    .what = *action};
  // The row's function makes the final decision: a matching key still gives no step when the
  // count, the query, the fqn or the path it needs is not there.
  std::optional<Json> found = row->second(known);
  if (!found) return {};
  return {std::move(*found)};
}

// ---- Usual follow-ups ----------------------------------------------------------------------

struct Hint {
  std::string_view tool;
  std::string_view reason;
  std::optional<std::string_view> action;
  // Without a value the step needs nothing from the answer and is offered even when there were no
  // hits.
  std::optional<Takes> takes;
};

constexpr Hint DETAIL{"symbol", "Details of the best hit", "detail", Takes::fqn};
constexpr Hint CALLERS{"symbol", "Who calls the best hit", "callers", Takes::fqn};
constexpr Hint REFERENCES{"symbol", "Every use of it", "references", Takes::fqn};
constexpr Hint FILE_OUTLINE{"file", "Symbols of the first file", "symbols", Takes::path};
constexpr Hint CHANGED_TESTS{"tests", "Tests to run for these files", "recommended", Takes::changed_files};

// Rows keyed by a tool, or a tool and an action; an action's row wins, even an empty one.
const std::vector<std::pair<std::string_view, std::vector<Hint>>>& follow_ups() {
  // Built once, on the first call, and never changed afterwards, so the row pointers that
  // follow_up_row gives out stay valid.
  static const std::vector<std::pair<std::string_view, std::vector<Hint>>> rows = {
      {"status", {{"architecture", "The components of the code", "components", std::nullopt}}},
      {"search", {DETAIL, CALLERS}},
      {"search:code", {FILE_OUTLINE}},
      {"symbol", {REFERENCES, CALLERS}},
      {"symbol:detail", {CALLERS, REFERENCES, {"tests", "Its file's tests", "for_file", Takes::path}}},
      {"symbol:callers", {REFERENCES}},
      {"symbol:references", {CALLERS}},
      {"file", {DETAIL, {"file", "What it imports", "imports", Takes::path}}},
      {"file:imports", {FILE_OUTLINE}},
      {"file:related", {FILE_OUTLINE}},
      {"files", {FILE_OUTLINE}},
      {"architecture", {{"architecture", "What it depends on", "dependencies", Takes::component}}},
      {"git", {CHANGED_TESTS, {"context", "Context for reviewing the changes", "delta", std::nullopt}}},
      {"git:hotspots", {FILE_OUTLINE}},
      {"quality", {{"symbol", "Check it has no references", "references", Takes::fqn}}},
      {"quality:impact", {CHANGED_TESTS}},
      {"quality:circular_deps", {}},
      {"quality:duplicates", {DETAIL}},
      {"context", {CHANGED_TESTS}},
      {"tests", {FILE_OUTLINE}},
  };
  return rows;
}

// Null means that there is no such row, which sends `usual` on to the tool's own row. A pointer to
// an empty row, as for "quality:circular_deps", stops that fallback and yields no steps.
const std::vector<Hint>* follow_up_row(std::string_view key) {
  for (const auto& [row_key, hints] : follow_ups()) {
    if (row_key == key) return &hints;
  }
  return nullptr;
}

// A "search" call with the action "symbols" has no row of its own, so the "search" row applies. If
// the answer has no fqn itself and its first code hit is "a.f", the result is a detail step and a
// callers step, both with the fqn "a.f".
std::vector<Json> usual(const Json& response, std::string_view tool, const std::optional<std::string>& action,
                        const Json& arguments) {
  const std::vector<Hint>* row = action ? follow_up_row(std::string(tool) + ":" + *action) : nullptr;
  if (row == nullptr) row = follow_up_row(tool);
  if (row == nullptr) return {};
  const std::optional<std::int64_t> count = hit_count(response);
  const bool nothing_found = count && *count == 0;
  std::vector<Json> steps;
  for (const Hint& hint : *row) {
    Json args = Json::object();
    if (hint.action) args["action"] = *hint.action;
    if (hint.takes == Takes::changed_files) {
      const Json scope = tests_scope(response, arguments);
      // With no files and no base branch there is nothing to choose tests by, so the step is left
      // out rather than sent without a scope.
      if (scope.empty()) continue;
      for (const auto& [key, value] : scope.items()) args[key] = value;
    } else if (hint.takes) {
      // On a miss, taken could still fall back to the request's own argument, and the step would
      // repeat the name that was just not found.
      if (nothing_found) continue;
      std::optional<Json> value = taken(response, *hint.takes, arguments);
      if (!value) continue;
      args[std::string(key_of(*hint.takes))] = std::move(*value);
    }
    steps.push_back(step(hint.tool, hint.reason, std::move(args)));
  }
  return steps;
}

// ---- Assembly and the hint budget ------------------------------------------------------------

std::size_t encoded_size(const Json& value) { return tool_result_text(value).size(); }

bool is_hint_key(std::string_view key) {
  return std::find(std::begin(HINT_KEYS), std::end(HINT_KEYS), key) != std::end(HINT_KEYS);
}

// Adds up the encoded values under hint keys at any depth. Such a value is counted whole and not
// entered, so a hint key inside it is not counted twice; the bytes of the keys themselves are left
// out. The explicit stack keeps deep nesting off the call stack.
std::size_t hint_size(const Json& value) {
  std::size_t total = 0;
  std::vector<const Json*> stack = {&value};
  while (!stack.empty()) {
    const Json* item = stack.back();
    stack.pop_back();
    if (item->is_object()) {
      for (const auto& [key, child] : item->items()) {
        if (is_hint_key(key)) {
          total += encoded_size(child);
        } else {
          stack.push_back(&child);
        }
      }
    } else if (item->is_array()) {
      for (const Json& child : *item) stack.push_back(&child);
    }
  }
  return total;
}

// Two steps are equal when tool and args are equal, whatever their reasons, and the first one
// stays. Signals stand before the usual steps, so a signal's more specific reason is the one that
// survives.
std::vector<Json> deduplicated(std::vector<Json> steps) {
  std::set<std::string> seen;
  std::vector<Json> kept;
  for (Json& each : steps) {
    // value() throws on anything but an object, so the entries must be objects; those built by
    // step() are. Sorted keys in the dump make the order of the args irrelevant.
    const Json key = Json::array({each.value("tool", Json()), each.value("args", Json())});
    if (seen.insert(utils::json_dumps(key, {.sort_keys = true, .non_finite_as_null = true})).second) {
      kept.push_back(std::move(each));
    }
  }
  return kept;
}

// A step is offered only when `served` holds its tool and, when it names an action, that
// action of the tool.
bool is_served(const Json& each, const tools::ToolRegistry& served) {
  const std::optional<std::string> tool = text_field(each, "tool");
  const tools::ToolSpec* spec = tool ? served.get(*tool) : nullptr;
  // This also drops an entry that is not an object or has no text under "tool", because text_field
  // then gives nothing.
  if (spec == nullptr) return false;
  const Json* args = field(each, "args");
  const Json* action = args == nullptr ? nullptr : field(*args, "action");
  return action == nullptr || spec->action(*action) != nullptr;
}

std::vector<Json> served_only(std::vector<Json> steps, const tools::ToolRegistry& served) {
  std::vector<Json> kept;
  for (Json& each : steps) {
    if (is_served(each, served)) kept.push_back(std::move(each));
  }
  return kept;
}

// Drops steps from the end, the least important first, until the hints fit. It never goes below
// `keep`, even if the hints are then still over their share. `response` must not contain the steps
// yet, or their bytes would be counted both in it and in `added`.
std::vector<Json> within_share(const Json& response, std::vector<Json> steps, std::size_t keep) {
  if (steps.size() <= keep) return steps;
  const double size = static_cast<double>(encoded_size(response));
  const double hints = static_cast<double>(hint_size(response));
  while (steps.size() > keep) {
    const double added = static_cast<double>(encoded_size(Json(steps)) + STEPS_KEY_BYTES);
    // The room is measured on the answer with the steps in it, so it shrinks with each step
    // dropped: an answer of 1000 bytes and 300 bytes of steps allow HINT_SHARE * 1300. The floor
    // keeps a small answer from losing its steps to a tiny share.
    const double room = std::max(HINT_SHARE * (size + added), HINT_FLOOR_BYTES);
    if (hints + added <= room) break;
    steps.pop_back();
  }
  return steps;
}

void add_next_steps(Json& answer, std::string_view tool, const std::optional<std::string>& action,
                    const Json& arguments, const tools::ToolRegistry& served) {
  // The tool's steps are taken out first, so that sizes are measured without them and no key is
  // left behind when none survives. A value that is not an array is dropped and treated as if the
  // tool had given none.
  Json given;
  if (answer.is_object()) {
    const auto found = answer.find(NEXT_STEPS_KEY);
    if (found != answer.end()) {
      // Moved before the erase, which destroys the element that `found` refers to.
      given = std::move(*found);
      answer.erase(found);
    }
  }
  std::vector<Json> steps;
  std::size_t keep = 1;
  if (given.is_array()) {
    // The tool's own steps; an empty list offers none, not the usual follow-ups.
    steps = served_only(std::vector<Json>(given.begin(), given.end()), served);
  } else if (non_empty(field(answer, "error"))) {
    // The usual follow-ups are for an answer; a call that failed gets only the steps its
    // tool found to fix it.
    return;
  } else {
    const Json args = arguments.is_object() ? arguments : Json::object();
    std::vector<Json> found = served_only(signals(answer, tool, action, args), served);
    // Counted before the usual steps are appended: `keep` then covers exactly the front of the
    // list, where the signals stand.
    const std::size_t signal_count = found.size();
    for (Json& each : served_only(usual(answer, tool, action, args), served)) found.push_back(std::move(each));
    steps = deduplicated(std::move(found));
    // Cut after the duplicates are gone, so that a repeated step does not use up one of the
    // MAX_STEPS places.
    if (steps.size() > MAX_STEPS) steps.resize(MAX_STEPS);
    keep = std::max<std::size_t>(1, std::min(signal_count, MAX_STEPS));
  }
  steps = within_share(answer, std::move(steps), keep);
  // An answer that is not an object has no place for the key and is left without steps.
  if (!steps.empty() && answer.is_object()) answer[std::string(NEXT_STEPS_KEY)] = Json(std::move(steps));
}

}  // namespace

// Args that are not an object become an empty one, so each step has the same three keys in the
// same order.
Json step(std::string_view tool, std::string_view reason, Json args) {
  return {{"tool", tool}, {"args", args.is_object() ? std::move(args) : Json::object()}, {"reason", reason}};
}

// Gives an empty array for input that is not an array. Stored as an answer's steps, an empty array
// means that the tool offers none, so add_next_steps does not fill in the usual follow-ups.
Json served_steps(const Json& steps, const tools::ToolRegistry& served) {
  Json kept = Json::array();
  if (!steps.is_array()) return kept;
  for (const Json& each : steps) {
    if (is_served(each, served)) kept.push_back(each);
  }
  return kept;
}

namespace {

// The copy of `value` pruned of null fields; the objects `keeps_nulls` picks keep their own.
Json pruned_of_nulls(const Json& value, const std::function<bool(const Json& copy, const Json& item)>& keeps_nulls) {
  // Copy first, then prune the copy in place with an explicit stack of containers.
  Json copy = value;
  std::vector<Json*> stack = {&copy};
  while (!stack.empty()) {
    Json* item = stack.back();
    stack.pop_back();
    if (item->is_object()) {
      // The predicate gets the object at its place inside `copy`, because finish_answer recognises
      // a row by its address. An empty function, as without_null_fields passes, keeps no nulls at
      // all.
      const bool keep = keeps_nulls && keeps_nulls(copy, *item);
      for (auto it = item->begin(); it != item->end();) {
        if (it->is_null() && !keep) {
          it = item->erase(it);
        } else {
          // ordered_json stores an object's members in a vector, so an erase moves the members
          // behind it. The pointers pushed so far are to members in front of it and stay valid,
          // and the object is finished before any child is popped. Pushing members ahead of `it`
          // would break this.
          if (it->is_structured()) stack.push_back(&*it);
          ++it;
        }
      }
    } else if (item->is_array()) {
      // Nulls that are elements of an array stay, so the positions in a list do not shift.
      for (Json& child : *item) {
        if (child.is_structured()) stack.push_back(&child);
      }
    }
  }
  return copy;
}

// The list of the answer whose rows keep their null fields, or none.
std::optional<std::string_view> rows_keeping_nulls(std::string_view tool, const std::optional<std::string>& action) {
  for (const RowsKeepingNulls& entry : ROWS_KEEPING_NULLS) {
    if (entry.tool == tool && action && entry.action == *action) return entry.list;
  }
  return std::nullopt;
}

}  // namespace

Json without_null_fields(const Json& value) { return pruned_of_nulls(value, nullptr); }

Json finish_answer(const Json& response, std::string_view tool_name, const std::optional<std::string>& action,
                   const Json& arguments, const Json& freshness, const tools::ToolRegistry& served) {
  const std::optional<std::string_view> list = rows_keeping_nulls(tool_name, action);
  const auto is_row_of_list = [&list](const Json& copy, const Json& item) {
    if (!list || !copy.is_object()) return false;
    const auto rows = copy.find(*list);
    if (rows == copy.end() || !rows->is_array()) return false;
    for (const Json& row : *rows) {
      // Compared by address, not by content, so an equal object elsewhere in the answer is still
      // pruned.
      if (&row == &item) return true;
    }
    return false;
  };
  // The order of these steps matters. Pruning makes the copy that the rest changes, freshness
  // comes before the steps so that within_share counts its bytes and hints, and the token count is
  // settled when nothing else is left to add.
  Json answer = list ? pruned_of_nulls(response, is_row_of_list) : without_null_fields(response);
  if (answer.is_object()) add_freshness(answer, freshness);
  add_next_steps(answer, tool_name, action, arguments, served);
  settle_tokens_used(answer);
  return answer;
}

void suggest_symbols(Json& response, const NameLookup& lookup, std::string_view wanted, std::string_view action) {
  std::vector<SymbolCandidate> candidates;
  try {
    // A lookup that throws costs only the suggestions: the answer still says that nothing was
    // found and still gets a search step.
    candidates = lookup.nearest_symbols(wanted);
  } catch (const std::exception& error) {
    logger().warning_with(error, "Looking for symbols near {} failed", utils::repr(wanted));
    candidates.clear();
  }
  const OwnedName asked = owned_name(retrieval::dotted(wanted));
  // A member of the owner asked about comes before another owner's namesake.
  std::stable_partition(candidates.begin(), candidates.end(), [&](const SymbolCandidate& candidate) {
    // The partition is stable, so the lookup's own order holds within both groups and front()
    // below is the best candidate.
    return same_owner(asked, owned_name(candidate.fqn));
  });
  response["found"] = false;
  Json records = Json::array();
  for (const SymbolCandidate& candidate : candidates) {
    Json record = candidate.record;
    // A record that is not an object is still listed, but without "matched".
    if (record.is_object()) record["matched"] = name_match(asked, owned_name(candidate.fqn));
    records.push_back(std::move(record));
  }
  response["did_you_mean"] = std::move(records);
  // Only the reasons quote this shortened text; the step's arguments carry the full name.
  const std::string shown = cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS);
  Json next;
  const OwnedName best = candidates.empty() ? OwnedName{} : owned_name(candidates.front().fqn);
  // Without an owner in the question, the nearest symbol is offered even if its name is merely
  // similar. With one, it must belong to that owner: for "Cart.add" and a nearest symbol
  // "shop.Basket.add", the step is a search, and its reason says that only the short name is
  // shared.
  if (!candidates.empty() && (asked.owner.empty() || same_owner(asked, best))) {
    const std::string& fqn = candidates.front().fqn;
    next = step("symbol", "The nearest indexed symbol to " + shown + " is " + fqn, {{"action", action}, {"fqn", fqn}});
  } else {
    std::optional<std::string> query = lookup.guessed_name(wanted);
    // The guess may be missing or empty; the name as written then serves as the query.
    if (!query || query->empty()) query = std::string(wanted);
    // Another owner's member is never offered as the one asked about.
    const std::string reason =
        candidates.empty() ? "No indexed symbol is near " + shown + ": search the names"
        : best.name == asked.name
            ? "No indexed symbol is " + shown + "; " + candidates.front().fqn + " shares only its short name: search the names"
            : "No indexed symbol is " + shown + "; the nearest, " + candidates.front().fqn +
                  ", is another owner's: search the names";
    next = step("search", reason, {{"action", "symbols"}, {"query", *query}});
  }
  // Replaces any steps already in the response. add_next_steps later takes the array as the tool's
  // own and adds no usual follow-ups to it.
  response[std::string(NEXT_STEPS_KEY)] = Json::array({std::move(next)});
}

void suggest_paths(Json& response, const NameLookup& lookup, std::string_view wanted, std::string_view action) {
  std::vector<std::string> candidates;
  try {
    // As in suggest_symbols, a lookup that throws is logged and handled like one that found
    // nothing, which leads to the "files" step below.
    candidates = lookup.nearest_paths(wanted);
  } catch (const std::exception& error) {
    logger().warning_with(error, "Looking for files near {} failed", utils::repr(cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS)));
    candidates.clear();
  }
  response["found"] = false;
  response["did_you_mean"] = candidates;
  // The file tool first; explore answers the same path where the file tool is not served.
  Json next = Json::array();
  if (!candidates.empty()) {
    const std::string& best = candidates.front();
    const std::string reason = "The nearest indexed file to " + cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS) + " is " + best;
    // The order also decides what survives trimming: within_share removes from the end but keeps
    // one step, so explore goes before file does when both are served.
    next.push_back(step("file", reason, {{"action", action}, {"path", best}}));
    next.push_back(step("explore", reason, {{"query", best}}));
  } else {
    next.push_back(step("files", "No indexed file is near " + cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS)));
  }
  response[std::string(NEXT_STEPS_KEY)] = std::move(next);
}

}  // namespace vantel_zorvane::tool_handlers
