/*
 * Turns a worker's response, or the reason none came, into a result to pass on or a ResourceError
 * for the caller to answer. Without a worker a list still succeeds while a read fails; once a
 * response exists, both are judged alike. The functions keep no state.
 */
#include "vantel_zorvane/gateway/gateway_resources.h"

#include <climits>

#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/resources.h"

namespace vantel_zorvane::gateway {

Json no_resources(bool is_list, const std::filesystem::path&, std::string_view reason) {
  if (is_list) return transport::resource_list(Json::array());
  throw ResourceError(transport::RESOURCE_NOT_FOUND, std::string(reason));
}

Json resource_answer(bool, const std::filesystem::path&, const Json& response) {
  if (response.is_object()) {
    // Tested before the result, so a response carrying both counts as failed.
    if (const auto error = response.find("error"); error != response.end() && error->is_object()) {
      const auto code = error->find("code");
      const auto message = error->find("message");
      int number = transport::INTERNAL_ERROR;
      if (code != error->end() && code->is_number_integer()) {
        const auto value = code->get<long long>();
        if (value >= INT_MIN && value <= INT_MAX && !code->is_number_unsigned()) number = static_cast<int>(value);
      }
      // A missing or non-text message gets a fixed text, so reading it cannot throw a JSON type
      // error.
      throw ResourceError(number, message != error->end() && message->is_string()
                                      ? message->get<std::string>()
                                      : std::string("vantel-zorvane worker error without a message"));
    }
    if (const auto result = response.find("result"); result != response.end() && result->is_object()) return *result;
  }
  throw ResourceError(transport::INTERNAL_ERROR, "vantel-zorvane worker returned an invalid result");
}

}  // namespace vantel_zorvane::gateway
