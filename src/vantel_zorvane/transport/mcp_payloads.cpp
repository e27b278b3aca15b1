/*
 * Builds the JSON bodies of MCP answers as ordered objects, whose keys are written out in the
 * order assigned here, so reordering the assignments changes the bytes sent.
 */
#include "vantel_zorvane/transport/mcp_payloads.h"

#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/agent_skills.h"

namespace vantel_zorvane::transport {

// A record is gathered for each known skill, installed or not; the notice then picks out the stale
// ones, and none stale means no notice.
std::optional<std::string> skills_notice(const std::optional<std::filesystem::path>& project_root) {
  return utils::stale_skills_notice(utils::installed_skill_versions(project_root, tools::package_version()));
}

Json initialize_result(const std::optional<std::string>& notice) {
  return initialize_result(tools::instructions_text(notice), tools::package_version());
}

Json initialize_result(std::string_view instructions, std::string_view version) {
  Json resources = Json::object();
  resources["listChanged"] = true;
  Json capabilities = Json::object();
  // The explicit empty object matters: a default Json would be sent as null, not {}.
  capabilities["tools"] = Json::object();
  capabilities["resources"] = std::move(resources);
  Json server = Json::object();
  server["name"] = std::string(SERVER_NAME);
  server["version"] = std::string(version);
  Json result = Json::object();
  result["protocolVersion"] = std::string(PROTOCOL_VERSION);
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(server);
  result["instructions"] = std::string(instructions);
  return result;
}

Json tool_result(std::string_view text, bool is_error) {
  Json block = Json::object();
  block["type"] = "text";
  block["text"] = std::string(text);
  Json result = Json::object();
  // array() keeps even a single block inside a list.
  result["content"] = Json::array({std::move(block)});
  if (is_error) result["isError"] = true;
  return result;
}

}  // namespace vantel_zorvane::transport
