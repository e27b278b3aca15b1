// The frame of every message on the system's local sockets: a 4-byte little-endian length,
// then that many bytes of one UTF-8 JSON object (the parse workers' pipes use the same
// header). A header announcing more than MAX_MESSAGE_SIZE is refused before any byte of its
// payload is read, so a peer cannot make the reader hold more than that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t FRAME_HEADER_BYTES = 4;
// The largest message, in bytes of its JSON text; also the gateway's longest line.
inline constexpr std::size_t MAX_MESSAGE_SIZE = 16u * 1024 * 1024;
// The deepest nesting of arrays and objects a message may have: the bound of all JSON from
// outside, which keeps a hostile message from exhausting the stack of code that walks it.
inline constexpr std::size_t MAX_MESSAGE_DEPTH = utils::MAX_JSON_DEPTH;

// A frame that cannot be a message (too large, not JSON, not an object, nested too deep), a
// message too large to send, or a failed peer check.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stream ended inside a frame: the peer left in the middle of a message.
class IncompleteReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No whole message arrived within the time limit. `waiting_for` is "header" when nothing of
// the next message had arrived, "message" when the time ran out inside one.
class ReadTimeoutError : public std::runtime_error {
 public:
  ReadTimeoutError(std::string waiting_for, double timeout_s);
  const std::string& waiting_for() const { return waiting_for_; }

 private:
  std::string waiting_for_;
};

// The frame of `message`: header and compact JSON (text that is not UTF-8 written as U+FFFD,
// NaN and infinities as null). Throws ProtocolError when the text exceeds MAX_MESSAGE_SIZE.
std::string encode_frame(const Json& message);

// The payload length a header announces. `header` holds FRAME_HEADER_BYTES bytes. Throws
// ProtocolError when it exceeds MAX_MESSAGE_SIZE.
std::size_t frame_payload_length(std::string_view header);

// The message of a payload. Throws ProtocolError when it is not JSON, not an object, or
// nested deeper than MAX_MESSAGE_DEPTH.
Json decode_message(std::string_view payload);

}  // namespace vantel_zorvane::transport
