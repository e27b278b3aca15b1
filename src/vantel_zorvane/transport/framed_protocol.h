// One framed JSON connection over a local stream socket: receiving whole messages within a
// time limit, writing them one writer at a time, and the JSON-RPC answers of a server.
//
// Everything here runs on the event loop thread that owns the socket, inside tasks of the
// runtime. Receiving is for one task at a time (the connection's reader); any number of
// tasks may write at once, each message going out whole before the next one starts.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/frames.h"

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;
using LocalSocket = asio::local::stream_protocol::socket;

// The longest a write waits for the peer to take a frame: a peer that reads nothing for this
// long is treated as gone, and the connection is shut so that no later frame can follow a
// half-written one.
inline constexpr double WRITE_TIMEOUT_S = 30.0;

class FramedProtocol {
 public:
  // Takes the connected socket and makes it non-blocking.
  explicit FramedProtocol(LocalSocket socket);
  FramedProtocol(const FramedProtocol&) = delete;
  FramedProtocol& operator=(const FramedProtocol&) = delete;
  ~FramedProtocol();

  // The identity of the connection: unique among every connection this process opened.
  std::int64_t id() const { return id_; }

  // The next whole message, or nothing when the peer closed the stream between two messages.
  // `timeout` (none: no limit) bounds the whole wait. Throws ReadTimeoutError, ProtocolError
  // for a bad frame (the stream is unusable after it), IncompleteReadError when the stream
  // ends inside a message, std::system_error for a broken stream, CancelledError.
  asio::awaitable<std::optional<Json>> receive(std::optional<double> timeout_s = std::nullopt);

  // Writes one message whole. A writer cancelled before its first byte went out gives way at
  // once; one cancelled later finishes its frame first, then raises CancelledError. Throws
  // ProtocolError for a message too large to send (nothing is written), std::system_error
  // when the stream is broken or closed or the peer takes nothing for WRITE_TIMEOUT_S.
  asio::awaitable<void> write(const Json& message);

  // Writes the JSON-RPC response of `request_id` with a result, or with an error object
  // ({"code", "message"}).
  asio::awaitable<void> send_response(const Json& request_id, Json result);
  asio::awaitable<void> send_error(const Json& request_id, Json error);

  // True when `message` is a response, which this side takes itself: a server sends no
  // requests, so a response is never answered; it is dropped.
  bool handle_response(const Json& message);

  // True once the connection is closed or its writing side is shut.
  bool is_closing() const { return closing_; }

  // Closes the socket; pending waits of other tasks end with an error. Never throws.
  void close();

  // The underlying socket, for the peer check of its owner.
  LocalSocket& socket() { return socket_; }

 private:
  asio::awaitable<void> write_frame(const std::string& frame);
  void shut_after_broken_write();

  LocalSocket socket_;
  const std::int64_t id_;
  std::string buffer_;  // the bytes of the frame being received
  runtime::Lock write_lock_;
  bool closing_ = false;
};

}  // namespace vantel_zorvane::transport
