// The gateway's answers to resources/list and resources/read from what a worker answered, or
// from why no worker answered: a list still names the repository's report, which a read can
// fetch once the worker is up; a read says why it found nothing. Pure; any thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::gateway {

using Json = nlohmann::ordered_json;

// A resource request that fails in the gateway, answered as a JSON-RPC error with `code`.
class ResourceError : public std::runtime_error {
 public:
  ResourceError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// No worker answered for `reason`: a list gives {"resources": [the report]}; a read fails
// with ResourceError(RESOURCE_NOT_FOUND, reason).
Json no_resources(bool is_list, const std::filesystem::path& repository, std::string_view reason);

// The result to pass on from a worker's response: its "result" when that is an object. A
// worker's error object fails with ResourceError of its code (INTERNAL_ERROR when the code
// is not a whole number) and message; anything else with ResourceError(INTERNAL_ERROR,
// "vantel-zorvane worker returned an invalid result").
Json resource_answer(bool is_list, const std::filesystem::path& repository, const Json& response);

}  // namespace vantel_zorvane::gateway
