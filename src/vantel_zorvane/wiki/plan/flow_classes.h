// The classes of entry points a wiki gives a flow page each: the entry-point and flow-class
// records, the class table and naming rules, which class an entry point falls in, which
// classes become pages with which roots in which order, and which files drive a class's
// dispatch. Pure; the table and patterns are read-only after load, so any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// A symbol the outside world reaches: a callerless exported production symbol, a function
// named like a handler, command or callback, or an API endpoint.
struct EntryPoint {
  std::string name;  // the symbol's own name, not qualified
  std::string kind;  // the symbol kind as indexed ("function", "method", "class", ...)
  std::string path;  // repository-relative, "/" separators
  std::int64_t fan_out = 0;  // outgoing edges with an evidence resolution; 0 for endpoints
  bool endpoint = false;     // taken from the API endpoint list
  bool script = false;       // a command a manifest declares (pyproject's [project.scripts])

  bool operator==(const EntryPoint&) const = default;
};

// One class of entry points that gets a flow page: its key and title and its members,
// highest fan-out first, then by path, then by name.
struct FlowClass {
  std::string key;
  std::string title;
  std::vector<EntryPoint> roots;

  bool operator==(const FlowClass&) const = default;

  // The summed fan-out of the roots: how much of the code the class drives.
  std::int64_t fan_out() const;
};

// One row of the class table: a class key, its title and the fewest members that make a page.
struct FlowClassRule {
  std::string_view key;
  std::string_view title;
  std::size_t min_members = 0;
};

// The class table in its order, which breaks ties between classes: "tool-call", "cli",
// "requests", "events", "jobs", "startup".
const std::vector<FlowClassRule>& FLOW_CLASSES();

// The file stems of command-line files ("cli", "main", "commands", "__main__"), the names of
// startup entry points ("run", "serve", "start", "bootstrap", "main"), and the patterns of
// job names (searched: the name ends in Job, Jobs, Task, Worker or Scheduler) and of event
// callback names (the whole name must fit). Case-sensitive.
const std::vector<std::string>& CLI_FILES();
const std::vector<std::string>& STARTUP_NAMES();
inline constexpr std::string_view JOB_NAME_PATTERN = "(?:Job|Jobs|Task|Worker|Scheduler)$";
inline constexpr std::string_view EVENT_NAME_PATTERN =
    R"(^(?:on_[a-z]\w*|on[A-Z]\w*|\w+_pass|(?:full|delta)_index|reindex\w*)$)";

// The most files one flow page anchors on.
inline constexpr std::size_t FLOW_MAX_FILES = 8;
// The most calls the callee walk follows from a root.
inline constexpr std::size_t FLOW_MAX_DEPTH = 3;
// How many of a class's roots, first in root order, the file collection walks.
inline constexpr std::size_t FLOW_MAX_ROOTS = 2;
// The `limit` the file collection gives dispatch_drivers.
inline constexpr std::size_t FLOW_DRIVERS = 2;
// How many of a flow page's files go first to its roots' own files: half the page, so that
// the dispatch and what the roots reach keep room.
inline constexpr std::size_t FLOW_ROOT_FILES = 4;
// The fewest distinct root names that make a tool-call class by name alone; with fewer, a
// root needs a framework's mark (mark_names_a_handler).
inline constexpr std::size_t TOOL_CALL_NAMES = 2;
// How many roots of a class the mark is looked for on.
inline constexpr std::size_t FLOW_MARKED_ROOTS = 8;
// The most callerless entry-point rows read from the index.
inline constexpr std::size_t ENTRY_POINT_LIMIT = 400;
// The SQL LIKE patterns (backslash escapes "_") of the handler, command and callback lookup.
// The lookup is wider than the classes: entry_point_class decides.
const std::vector<std::string>& FLOW_NAME_PATTERNS();
// The most flow classes classify_flows returns unless told otherwise.
inline constexpr std::size_t MAX_FLOWS = 6;

// The key of the class the entry point belongs to, or none. The first rule that holds wins:
// a declared script is "cli"; a name beginning "handle_" is "tool-call"; one beginning "cmd_" "cli"; an endpoint
// "requests"; a function in a file whose stem is a CLI_FILES entry "cli"; an event name "events"; a
// job name or a file below a directory named "jobs" "jobs"; a startup name or one beginning
// "run_" "startup".
std::optional<std::string> entry_point_class(const EntryPoint& entry);

// The classes with at least their minimum of members, summed fan-out descending (equal sums
// in table order), at most `max_flows`. Within a class one entry per (path, name) stays: the
// one of strictly greatest fan-out, the first on a tie.
std::vector<FlowClass> classify_flows(const std::vector<EntryPoint>& entries, std::size_t max_flows = MAX_FLOWS);

// Whether the class stands on a name prefix alone: a "tool-call" class whose roots share
// fewer than TOOL_CALL_NAMES names, such as the handle_request methods of an HTTP library's
// transports, which no tool registry dispatches to.
bool named_by_prefix_alone(const FlowClass& flow);

// Whether a declaration's signature carries a framework's mark of a handler: a decorator
// whose name speaks of a tool, handler, command or registration ("@mcp.tool()",
// "@server.call_tool()", "@app.command", "@register_handler"), in any letter case.
bool mark_names_a_handler(std::string_view signature);

// The files that depend most on the class's dispatch files (the server loop that hands a
// request to the pipeline that calls every handler), at most `limit`: each file's weights
// toward the dispatch files summed, highest first, equal totals by path. A dispatch file or
// a root file is never a driver.
std::vector<std::string> dispatch_drivers(const std::vector<std::string>& dispatch,
                                          const std::vector<std::string>& roots,
                                          const std::vector<FileEdge>& edges, std::size_t limit);

}  // namespace vantel_zorvane::wiki
