// What the worker's socket reads of the tool registry: which tools exist, the action a call
// runs, which calls are slow by nature, the tools/list array and the initialize
// instructions. The worker hands its MCP methods the registry's own directory; a test hands
// one that declares the tools of its test.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// Any thread; every member is pure over the registry.
class ToolDirectory {
 public:
  virtual ~ToolDirectory() = default;
  virtual bool is_registered(std::string_view tool) const = 0;
  // The action a call runs: its "action" argument, else the tool's default; null for a tool
  // without actions and for a name that is no tool.
  virtual Json effective_action(std::string_view tool, const Json& arguments) const = 0;
  virtual bool is_slow_call(std::string_view tool, const Json& action) const = 0;
  // The tools/list array: each tool's name, description and input schema.
  virtual Json tools_list() const = 0;
  // The initialize instructions, ending with `notice` when one is given.
  virtual std::string instructions_text(const std::optional<std::string>& notice) const = 0;
  virtual std::string package_version() const = 0;
};

}  // namespace vantel_zorvane::worker
