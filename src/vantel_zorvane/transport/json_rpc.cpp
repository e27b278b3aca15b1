/*
 * Builds JSON-RPC responses and classifies messages and their ids. An id is carried through as a
 * JSON value, so a reply repeats the type the request used. Integers too wide for the library
 * travel as tagged binary values, which id_literal and is_valid_request_id recognise through
 * wide_integer_digits.
 */
#include "vantel_zorvane/transport/json_rpc.h"

#include <vector>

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
  // An id of null still counts here, unlike in request_id_of, so an error response without a known
  // id is recognised.
  return message.is_object() && !message.contains("method") && message.contains("id") &&
         (message.contains("result") || message.contains("error"));
}

std::string id_literal(const Json& request_id) {
  if (request_id.is_string()) return utils::repr(request_id.get_ref<const std::string&>());
  // Comes before dump, which would write a binary value as an object of bytes, not as digits.
  if (auto digits = wide_integer_digits(request_id)) return *digits;
  return request_id.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // "0" and "-0" pass; an empty text, a lone "-" and "007" do not.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Json wide_integer_id(std::string_view digits) {
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), WIDE_INTEGER_ID_SUBTYPE);
}

std::optional<std::string> wide_integer_digits(const Json& request_id) {
  if (!request_id.is_binary()) return std::nullopt;
  const auto& bytes = request_id.get_binary();
  // The subtype must match, so other binary values are not taken for an id.
  if (!bytes.has_subtype() || bytes.subtype() != WIDE_INTEGER_ID_SUBTYPE) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

bool is_valid_request_id(const Json& request_id) {
  // The test is on the stored type: 7 passes, while 7.0 is held as floating point and fails.
  return request_id.is_string() || request_id.is_number_integer() || wide_integer_digits(request_id).has_value();
}

}  // namespace vantel_zorvane::transport
