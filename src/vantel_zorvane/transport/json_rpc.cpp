#include "vantel_zorvane/transport/json_rpc.h"

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::transport {

Json create_error_response(const std::optional<Json>& request_id, int code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = request_id ? *request_id : Json(nullptr);
  response["error"] = std::move(error);
  return response;
}

Json create_response(const Json& request_id, Json result) {
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = request_id;
  response["result"] = std::move(result);
  return response;
}

std::optional<Json> request_id_of(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto it = message.find("id");
  if (it == message.end() || it->is_null()) return std::nullopt;
  return *it;
}

bool is_response(const Json& message) {
  return message.is_object() && !message.contains("method") && message.contains("id") &&
         (message.contains("result") || message.contains("error"));
}

std::string id_literal(const Json& request_id) {
  if (request_id.is_string()) return utils::repr(request_id.get_ref<const std::string&>());
  return request_id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantel_zorvane::transport
