// The JSON-RPC 2.0 vocabulary of every socket and stream of the system: the error codes, fixed
// once for the worker, the daemon's control socket and the gateway, and the builders of
// responses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;

// The codes JSON-RPC 2.0 defines.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
// Codes of this system, in the range JSON-RPC sets aside for servers: a call refused for now
// because of load (retry later), and a resource that does not exist.
inline constexpr int SERVER_BUSY = -32000;
inline constexpr int RESOURCE_NOT_FOUND = -32002;

// {"jsonrpc": "2.0", "id": request_id, "error": {"code": code, "message": message}}; an
// absent id is written as null.
Json create_error_response(const std::optional<Json>& request_id, int code, std::string_view message);

// {"jsonrpc": "2.0", "id": request_id, "result": result}.
Json create_response(const Json& request_id, Json result);

// The request's "id" member as sent (a whole number or a text keep their type); nothing for a
// notification: a message without an id, or whose id is null.
std::optional<Json> request_id_of(const Json& message);

// A response: an object with an id, no "method", and a "result" or an "error".
bool is_response(const Json& message);

// The literal form of an id in messages: a text as Python's repr writes it ('a1'), a wide
// integer as its digits, anything else as compact JSON (7).
std::string id_literal(const Json& request_id);

// An integer id written beyond 64 bits, which no number of the JSON library holds exactly,
// is kept as its decimal text in a binary value of this subtype. No JSON text parses to a
// binary value, so a wide id is told apart from every id a peer can write, and the
// gateway writes it back digit for digit.
inline constexpr std::uint8_t WIDE_INTEGER_ID_SUBTYPE = 0x49;

// Whether `text` is a JSON integer: an optional minus sign, then digits without a leading
// zero.
bool is_integer_text(std::string_view text);

// The wide id of integer text (checked with is_integer_text by the caller).
Json wide_integer_id(std::string_view digits);

// The digits of a wide id; none for any other value.
std::optional<std::string> wide_integer_digits(const Json& request_id);

// Whether a request id is one a request may carry: a text or an integer of any width (a
// wide id included). Null, fractions, booleans, arrays and objects are not.
bool is_valid_request_id(const Json& request_id);

}  // namespace vantel_zorvane::transport
