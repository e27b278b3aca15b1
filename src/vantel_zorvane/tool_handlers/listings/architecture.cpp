/*
 * Answers the architecture tool: component listings, dependencies between components and API
 * endpoints. The entry point reads the bound arguments, picks a handler by action and returns a
 * refusal for an action it does not know. The handlers build their full row list first and cut one
 * page from it, so totals describe the whole list. A component name is checked against the index
 * before rows are gathered, and a miss is answered with near names and a next step.
 */
#include "vantel_zorvane/tool_handlers/listings/architecture.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/api_endpoints.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "architecture";

// One row of the listing. An absent kind or parent becomes null rather than a missing key, so rows
// have the same shape.
Json component_row(const storage::ComponentRow& component) {
  Json row = Json::object();
  row["name"] = component.name;
  row["kind"] = component.kind ? Json(*component.kind) : Json(nullptr);
  row["layer"] = component.layer;
  row["parent"] = component.parent ? Json(*component.parent) : Json(nullptr);
  row["path_pattern"] = component.path_pattern;
  row["file_count"] = component.file_count;
  row["symbol_count"] = component.symbol_count;
  return row;
}

// Page size and start, in that order. A size below 1 becomes 1 and a negative offset becomes 0:
// limit 0 with offset -3 gives {1, 0}, and no limit gives the default size.
std::pair<std::int64_t, std::int64_t> bounds(std::optional<std::int64_t> limit, std::int64_t offset) {
  return {std::max<std::int64_t>(limit.value_or(ARCHITECTURE_DEFAULT_LIMIT), 1), std::max<std::int64_t>(offset, 0)};
}

// The rows [offset, offset + size) of a list.
Json page_of(const Json& rows, std::int64_t size, std::int64_t start) {
  // The span's bounds are used as indices without a further check, so it has to lie within the row
  // count passed here.
  const auto span = utils::page_span(static_cast<std::int64_t>(rows.size()), start, size);
  Json page = Json::array();
  for (std::size_t i = span.first; i < span.last; ++i) page.push_back(rows[i]);
  return page;
}

// The answer to a component the index lacks, with the list it would have held.
Json unknown_component(const storage::Repository& repository, std::string_view items_key, std::string_view action,
                       const std::string& wanted) {
  // The empty page carries the same items key as a successful answer, so a caller can read the
  // list without testing found first.
  Json answer = build_empty_paginated_response(items_key);
  const auto near = nearest_names(repository.navigation.component_names(), wanted);
  // Only the text shown is shortened; the nearest names are sought with the full argument.
  const std::string shown = cut_text(wanted, tools::QUOTED_ARGUMENT_CHARS);
  answer["found"] = false;
  answer["did_you_mean"] = near;
  answer["message"] = "No component of the index is named " + utils::repr(shown) +
                      (near.empty() ? "; list them with the components action" : "; the nearest are in did_you_mean");
  Json steps = Json::array();
  if (!near.empty()) {
    // With a near name, the step repeats the same action on that name; without one, it points to
    // the components action.
    steps.push_back(step(TOOL, "The nearest component to " + shown + " is " + near.front(),
                         {{"action", action}, {"component", near.front()}}));
  } else {
    steps.push_back(step(TOOL, "No component is near " + shown, {{"action", "components"}}));
  }
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

bool is_component(const storage::Repository& repository, const std::string& name) {
  const auto names = repository.navigation.component_names();
  // Binary search is correct only while component_names returns names in ascending order.
  return std::binary_search(names.begin(), names.end(), name);
}

// An answer that holds just an error text. Bad arguments are reported this way, while a missing
// repository throws.
Json refusal(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

}  // namespace

Json handle_get_components(const storage::Repository& repository) {
  const auto listing = repository.navigation.component_listing();
  Json components = Json::array();
  for (const auto& component : listing.components) components.push_back(component_row(component));
  Json answer = Json::object();
  answer["components"] = std::move(components);
  answer["hidden"] = listing.hidden;
  return answer;
}

Json handle_get_components(const storage::Repository& repository, std::optional<std::int64_t> limit,
                           std::int64_t offset) {
  const auto [size, start] = bounds(limit, offset);
  // The page is cut from the complete listing, so a later page costs as much to build as the
  // first. "hidden" is carried over unchanged, since it counts components outside the listing.
  const Json all = handle_get_components(repository);
  Json answer = Json::object();
  answer["components"] = page_of(all["components"], size, start);
  answer["total_count"] = all["components"].size();
  answer["hidden"] = all["hidden"];
  return paged_answer(answer, "components", start);
}

// Whole dependency list in the order the repository returns it; no sorting or paging happens here.
Json handle_get_dependencies(const storage::Repository& repository) {
  Json dependencies = Json::array();
  for (const auto& dependency : repository.navigation.component_dependencies()) {
    Json row = Json::object();
    row["source"] = dependency.source;
    row["target"] = dependency.target;
    row["count"] = dependency.count;
    dependencies.push_back(std::move(row));
  }
  Json answer = Json::object();
  answer["dependencies"] = std::move(dependencies);
  return answer;
}

Json handle_get_dependencies(const storage::Repository& repository, const std::string& component,
                             std::optional<std::int64_t> limit, std::int64_t offset) {
  // Checked first so that a misspelt name is told apart from a known component with no links,
  // which gets an empty list and a message.
  if (!is_component(repository, component)) return unknown_component(repository, "components", "dependencies", component);
  const auto [size, start] = bounds(limit, offset);
  struct Neighbour {
    std::string name;
    std::string_view direction;
    std::int64_t count;
  };
  std::vector<Neighbour> neighbours;
  std::int64_t depends_on = 0, used_by = 0;
  for (const auto& dependency : repository.navigation.component_dependencies()) {
    // Each edge is turned round to name the other end. A neighbour linked both ways gets two rows,
    // one per direction, and as an edge enters one branch at most, depends_on plus used_by equals
    // total_count.
    if (dependency.source == component) {
      neighbours.push_back({dependency.target, DEPENDS_ON, dependency.count});
      ++depends_on;
    } else if (dependency.target == component) {
      neighbours.push_back({dependency.source, USED_BY, dependency.count});
      ++used_by;
    }
  }
  // With c used_by 9, b used_by 5 and a depends_on 5, the order is c, a, b: the count decides
  // first, and the direction settles the tie at 5.
  std::stable_sort(neighbours.begin(), neighbours.end(), [](const Neighbour& a, const Neighbour& b) {
    if (a.count != b.count) return a.count > b.count;
    if (a.direction != b.direction) return a.direction == DEPENDS_ON;
    return a.name < b.name;
  });
  Json rows = Json::array();
  for (const auto& neighbour : neighbours) {
    Json row = Json::object();
    row["name"] = neighbour.name;
    row["direction"] = neighbour.direction;
    row["count"] = neighbour.count;
    rows.push_back(std::move(row));
  }
  Json answer = Json::object();
  answer["component"] = component;
  answer["components"] = page_of(rows, size, start);
  // Taken from the full row list, not from the page.
  answer["total_count"] = rows.size();
  answer["depends_on"] = depends_on;
  answer["used_by"] = used_by;
  if (rows.empty()) answer["message"] = "No evidence-backed code edge links " + utils::repr(component) + " with another component.";
  return paged_answer(answer, "components", start);
}

Json handle_get_endpoints(storage::Repository& repository, const std::optional<std::string>& component,
                          std::optional<std::int64_t> limit, std::int64_t offset) {
  // No component means no filter, so the name check applies only when one is given.
  if (component && !is_component(repository, *component)) {
    return unknown_component(repository, "endpoints", "endpoints", *component);
  }
  const auto [size, start] = bounds(limit, offset);
  Json rows = Json::array();
  std::map<std::string, std::int64_t> per_framework;
  for (const auto& endpoint : structure::find_api_endpoints(repository)) {
    if (component && endpoint.component != component) continue;
    Json row = build_api_endpoint(endpoint.symbol, endpoint.file_path, endpoint.component);
    row["framework"] = endpoint.framework;
    row["role"] = endpoint.role;
    row["method"] = endpoint.method ? Json(*endpoint.method) : Json(nullptr);
    row["route"] = endpoint.route ? Json(*endpoint.route) : Json(nullptr);
    row["methods"] = endpoint.methods;
    // The route as written: a prefix its router is made or mounted with is no literal.
    if (endpoint.prefix_unread) row["prefix_unread"] = true;
    rows.push_back(std::move(row));
    // Counted while rows are gathered, before paging, so the framework totals cover the whole
    // filtered list and add up to total_count.
    ++per_framework[endpoint.framework];
  }
  Json frameworks = Json::array();
  // Appends one framework entry. The key must already be in per_framework, as at() throws
  // otherwise; both loops below ensure this.
  const auto add = [&](const std::string& key, std::string_view name) {
    Json row = Json::object();
    row["framework"] = key;
    row["name"] = name;
    row["count"] = per_framework.at(key);
    frameworks.push_back(std::move(row));
  };
  // The table's order and display names come first, and frameworks without a listed endpoint are
  // left out.
  for (const auto& [key, name] : structure::ENDPOINT_FRAMEWORKS) {
    if (per_framework.contains(std::string(key))) add(std::string(key), name);
  }
  // Frameworks outside the table follow in the map's key order and use their key as the name, so
  // none that was counted goes missing.
  for (const auto& [key, count] : per_framework) {
    const bool known = std::any_of(structure::ENDPOINT_FRAMEWORKS.begin(), structure::ENDPOINT_FRAMEWORKS.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (!known) add(key, key);
  }
  Json answer = Json::object();
  answer["endpoints"] = page_of(rows, size, start);
  answer["total_count"] = rows.size();
  if (component) answer["component"] = *component;
  if (rows.empty()) answer["note"] = std::string(NO_ENDPOINTS_NOTE);
  answer["frameworks"] = std::move(frameworks);
  return paged_answer(answer, "endpoints", start);
}

const tools::HandlerSignature& architecture_handler_signature() {
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository"});
  return signature;
}

Json handle_architecture(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // Two levels can be null: the context may lack the entry, or the entry may hold a null pointer.
  // Both are tested before the dereference.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("architecture needs the repository's index");
  storage::Repository& repository = **held;
  const Json* action_value = arguments.argument("action");
  // A missing action becomes JSON null, which equals none of the action names and so ends in the
  // refusal at the bottom.
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
    const Json* value = arguments.argument(name);
    if (value == nullptr) return std::nullopt;
    return utils::clamped_whole(*value);
  };
  const std::optional<std::int64_t> limit = number("limit");
  const std::int64_t offset = number("offset").value_or(0);
  std::optional<std::string> component;
  // A component that is not a string or is empty counts as not given: endpoints then lists the
  // whole index, and dependencies refuses.
  if (const Json* value = arguments.argument("component"); value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty()) {
    component = value->get<std::string>();
  }
  if (action == "components") return handle_get_components(repository, limit, offset);
  if (action == "dependencies") {
    if (!component) {
      // An empty object is passed as the arguments to get the shared wording for a missing one;
      // the literal text is the fallback when that yields nothing.
      return refusal(tools::missing_arguments(TOOL, "dependencies", Json::object())
                         .value_or("architecture 'dependencies' needs 'component'"));
    }
    return handle_get_dependencies(repository, *component, limit, offset);
  }
  if (action == "endpoints") return handle_get_endpoints(repository, component, limit, offset);
  // A string is shown as it came; other JSON values, null included, need a literal form to appear
  // in the text.
  const std::string shown = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  return refusal("Unknown action: " + shown + ". Must be one of: components, dependencies, endpoints");
}

}  // namespace vantel_zorvane::tool_handlers
