/*
 * Picks the routes whose calls a given registry can answer and writes them out as instructions for
 * a model. instructions_text asks served_routes to filter the fixed table, then has route_call
 * write each remaining route as a call. The table's order is kept, so moving a row changes the
 * order in which the needs are shown. A row whose tool or action is not served is left out without
 * an error.
 */
#include "vantel_zorvane/tools/tool_routes.h"

namespace vantel_zorvane::tools {

namespace {

// In the order an agent usually needs them: orientation first, writes last.
constexpr ToolRoute ROUTES[] = {
    {"Any question about the code, to start with", "explore", std::nullopt, "query=..."},
    {"A name in code", "search", "symbols", "query=..."},
    {"A text or regular expression in the files", "search", "code", "query=..."},
    {"Code by what it does", "search", "semantic", "query=..."},
    {"One symbol's signature and docs", "symbol", "detail", "fqn=..."},
    {"Who calls a symbol", "symbol", "callers", "fqn=..."},
    {"Every use of a symbol", "symbol", "references", "fqn=..."},
    {"The outline of a file", "file", "symbols", "path=..."},
    {"The files of a folder or language", "files", std::nullopt, "pattern=..."},
    {"The context of a coding task", "context", "task", "task=..."},
    {"A review of the current branch", "context", "delta", ""},
    {"The documents to read first", "context", "docs", ""},
    {"The tests to run for a change", "tests", "recommended", ""},
    {"The tests of a file", "tests", "for_file", "path=..."},
    {"What changed lately", "git", "changes", ""},
    {"The components and their dependencies", "architecture", "components", ""},
    {"What a change to a symbol reaches, and the tests that cover it", "quality", "impact", "fqn=..."},
    {"Code that nothing uses", "quality", "dead_code", ""},
    {"Dependency cycles between components", "quality", "circular_deps", ""},
    {"What the wiki says", "wiki", "ask", "query=..."},
    {"A fact to keep for later sessions", "remember", std::nullopt, "content=..."},
    {"Whether the index is current", "status", "check", ""},
    {"The settings", "config", "list", ""},
};

bool served(const ToolRegistry& registry, const ToolRoute& route) {
  const ToolSpec* tool = registry.get(route.tool);
  if (tool == nullptr) return false;
  // A route without an action fits just a tool that has none; for a tool with actions the call
  // shown would leave the action unsaid, so the route is dropped.
  if (!route.action) return !tool->has_actions();
  return tool->action(Json(std::string(*route.action))) != nullptr;
}

}  // namespace

// The copies hold views of string literals, so they stay valid after the registry is gone.
std::vector<ToolRoute> served_routes(const ToolRegistry& registry) {
  std::vector<ToolRoute> routes;
  for (const ToolRoute& route : ROUTES) {
    if (served(registry, route)) routes.push_back(route);
  }
  return routes;
}

// With an action and no arguments this gives git(action="changes"); with arguments and no action,
// explore(query=...). The comma is added when both are present.
std::string route_call(const ToolRoute& route) {
  std::string arguments;
  if (route.action) arguments = "action=\"" + std::string(*route.action) + "\"";
  if (!route.arguments.empty()) {
    if (!arguments.empty()) arguments += ", ";
    arguments += route.arguments;
  }
  return std::string(route.tool) + "(" + arguments + ")";
}

std::string_view package_version() { return VZ_PACKAGE_VERSION; }

std::string instructions_text(const std::optional<std::string>& notice, const ToolRegistry& registry) {
  const std::vector<ToolRoute> routes = served_routes(registry);
  // The sentence is left open here, and each branch below finishes it with its own punctuation.
  std::string text = "vantel-zorvane answers questions about the code of a git repository from its index";
  if (routes.empty()) {
    text += "; no tool is served yet.";
  } else {
    text += ". Which call answers which need:";
    for (const ToolRoute& route : routes) text += "\n- " + std::string(route.need) + ": " + route_call(route);
    text += "\nAn answer may end with next_steps: the calls that usually follow it, their arguments filled in.";
  }
  // The notice follows in both cases, even when no tool is served.
  if (notice) text += "\n\n" + *notice;
  return text;
}

}  // namespace vantel_zorvane::tools
