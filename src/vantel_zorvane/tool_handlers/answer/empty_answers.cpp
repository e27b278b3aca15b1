/*
 * Holds one ready-made empty answer per tool and hands out copies with the reason added. The paged
 * and status entries come from the same builders as real answers, so their keys follow any change
 * made there.
 */
#include "vantel_zorvane/tool_handlers/answer/empty_answers.h"

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

namespace vantel_zorvane::tool_handlers {

const Json& EMPTY_TOOL_RESPONSES() {
  static const Json table = [] {
    // Fields not named here keep their defaults: the counts are 0, and the absent branch is still
    // written as null. Only last_updated is taken out.
    Json status = build_index_status_response({.status = "not_initialized", .health = "unknown"});
    status.erase("last_updated");
    // nlohmann reads a brace list as an object when each element is a pair led by a string, so
    // {{"found", false}} becomes {"found": false}.
    return Json{{"status", std::move(status)},
                {"search", build_empty_paginated_response("symbols")},
                {"symbol", {{"found", false}}},
                {"file", {{"symbols", Json::array()}}},
                {"files", build_empty_paginated_response("files")},
                {"architecture", {{"components", Json::array()}}},
                {"git", build_empty_paginated_response("files")},
                {"quality", build_empty_paginated_response("dead_symbols")},
                {"context", {{"status", "failed"}}},
                {"tests", {{"tests", Json::array()}, {"total_count", 0}}},
                {"explore", {{"results", Json::array()}}},
                {"remember", Json::object()},
                {"wiki", {{"built", false}, {"pages", Json::array()}}},
                {"force_reindex", {{"status", "failed"}}}};
  }();
  return table;
}

Json get_empty_response(std::string_view tool_name) {
  const Json& table = EMPTY_TOOL_RESPONSES();
  const auto found = table.find(tool_name);
  // Copied, so the error set below never reaches the shared table. "file" gives {"symbols": [],
  // "error": ...}.
  Json answer = found == table.end() ? Json::object() : *found;
  if (tool_name == "status") return answer;
  answer["error"] = NOT_INITIALIZED;
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
