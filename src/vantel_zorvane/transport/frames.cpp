/*
 * Converts between JSON messages and length-prefixed frames. encode_frame builds header and
 * payload in one string; on the receiving side frame_payload_length checks the announced size
 * first, and decode_message then takes the payload alone. Either direction reports a refused
 * message as ProtocolError.
 */
#include "vantel_zorvane/transport/frames.h"

#include <fmt/format.h>

#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::transport {

// The text is formatted in the base initializer, before waiting_for is moved into the member.
ReadTimeoutError::ReadTimeoutError(std::string waiting_for, double timeout_s)
    : std::runtime_error(fmt::format("no whole message arrived within {:.1f} s (waiting for the {})", timeout_s,
                                     waiting_for == "header" ? "next message" : "rest of a message")),
      waiting_for_(std::move(waiting_for)) {}

std::string encode_frame(const Json& message) {
  std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > MAX_MESSAGE_SIZE) {
    throw ProtocolError(fmt::format("a message of {} bytes is larger than the {} bytes a frame may carry",
                                    text.size(), MAX_MESSAGE_SIZE));
  }
  const auto length = static_cast<std::uint32_t>(text.size());
  std::string frame(FRAME_HEADER_BYTES, '\0');
  // Lowest byte first: length 300 (0x12C) becomes 2C 01 00 00.
  for (std::size_t i = 0; i < FRAME_HEADER_BYTES; ++i) frame[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  frame += text;
  return frame;
}

std::size_t frame_payload_length(std::string_view header) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < FRAME_HEADER_BYTES; ++i) {
    // Going through unsigned char keeps a byte such as 0xFF from sign-extending over the higher
    // bits where char is signed; 2C 01 00 00 gives 44 + 256 = 300.
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  }
  if (length > MAX_MESSAGE_SIZE) {
    throw ProtocolError(fmt::format("a frame announces {} bytes, more than the {} bytes a message may have", length,
                                    MAX_MESSAGE_SIZE));
  }
  return length;
}

Json decode_message(std::string_view payload) {
  // Depth is checked on the raw text, before the parser builds any nested value.
  if (utils::json_too_deep(payload, MAX_MESSAGE_DEPTH)) {
    throw ProtocolError(fmt::format("a message is nested deeper than {} levels", MAX_MESSAGE_DEPTH));
  }
  Json message = Json::parse(payload, nullptr, false);
  if (message.is_discarded()) throw ProtocolError("a message is not valid UTF-8 JSON");
  if (!message.is_object()) throw ProtocolError("a message is not a JSON object");
  return message;
}

}  // namespace vantel_zorvane::transport
