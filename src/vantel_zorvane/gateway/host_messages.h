// Reading one line of the host into a message: the nesting bound is checked before the
// parse, and integer ids beyond 64 bits are kept exactly as written.
#pragma once

#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::gateway {

using Json = nlohmann::ordered_json;

// A line that is not JSON text.
class HostParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A line that is JSON but nests deeper than transport::MAX_MESSAGE_DEPTH.
class HostMessageTooDeepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON value of a host line. The top-level "id" member, and the "requestId" member of a
// top-level "params" object, keep an integer written beyond 64 bits as a wide id
// (transport::wide_integer_id) instead of the float the parser would make of it; every other
// number reads as the parser reads it. Throws HostMessageTooDeepError before parsing, and
// HostParseError. Pure.
Json parse_host_message(std::string_view text);

}  // namespace vantel_zorvane::gateway
