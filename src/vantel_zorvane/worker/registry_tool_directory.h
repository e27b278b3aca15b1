// The tool directory of the tool registry: what the worker's socket reads of the tools the
// system serves.
#pragma once

#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/worker/tool_directory.h"

namespace vantel_zorvane::worker {

class RegistryToolDirectory : public ToolDirectory {
 public:
  explicit RegistryToolDirectory(const tools::ToolRegistry& registry = tools::TOOLS()) : registry_(registry) {}
  bool is_registered(std::string_view tool) const override;
  Json effective_action(std::string_view tool, const Json& arguments) const override;
  bool is_slow_call(std::string_view tool, const Json& action) const override;
  Json tools_list() const override;
  std::string instructions_text(const std::optional<std::string>& notice) const override;
  std::string package_version() const override;

 private:
  const tools::ToolRegistry& registry_;
};

// The process's one directory over the registry. Any thread.
const ToolDirectory& registry_tool_directory();

}  // namespace vantel_zorvane::worker
