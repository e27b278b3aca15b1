/*
 * Turns a non-blocking stream socket into whole JSON messages for coroutines. Reading and writing
 * share one pattern: try the socket call at once, and wait for readiness only when it would block.
 * Received bytes collect in buffer_, which outlives a single receive call; writes encode their
 * frame first and then queue on write_lock_. Once a frame breaks off or close runs, closing_ makes
 * later writes fail.
 */
#include "vantel_zorvane/transport/framed_protocol.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/readiness.h"

namespace vantel_zorvane::transport {

namespace {

std::atomic<std::int64_t> next_connection_id{1};

// Bytes one read takes at most.
constexpr std::size_t READ_CHUNK_BYTES = 256 * 1024;

std::optional<runtime::Clock::time_point> deadline_after(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(*seconds));
}

}  // namespace

FramedProtocol::FramedProtocol(LocalSocket socket) : socket_(std::move(socket)), id_(next_connection_id++) {
  // Without this, read_some and write_some would block the event loop thread instead of returning
  // would_block.
  socket_.non_blocking(true);
}

FramedProtocol::~FramedProtocol() { close(); }

asio::awaitable<std::optional<Json>> FramedProtocol::receive(std::optional<double> timeout_s) {
  const auto deadline = deadline_after(timeout_s);
  for (;;) {
    // Read no further than the frame at hand: the header alone first, so that an oversized
    // length is refused before a byte of its payload is taken.
    std::size_t wanted = FRAME_HEADER_BYTES - std::min(buffer_.size(), FRAME_HEADER_BYTES);
    if (wanted == 0) {
      const std::size_t length = frame_payload_length(std::string_view(buffer_).substr(0, FRAME_HEADER_BYTES));
      const std::size_t have = buffer_.size() - FRAME_HEADER_BYTES;
      if (have >= length) {
        // If decoding throws, buffer_ keeps the frame, so another receive fails on it again.
        Json message = decode_message(std::string_view(buffer_).substr(FRAME_HEADER_BYTES, length));
        // No read goes past the frame at hand, so clearing loses nothing of the next message.
        buffer_.clear();
        co_return message;
      }
      // A 300000-byte payload takes at least two reads: at most 262144 bytes first, then 37856 if
      // that read was full.
      wanted = std::min(length - have, READ_CHUNK_BYTES);
    }
    if (!socket_.is_open()) throw std::system_error(EBADF, std::generic_category(), "the connection is closed");
    const std::size_t before = buffer_.size();
    buffer_.resize(before + wanted);
    std::error_code error;
    const std::size_t got = socket_.read_some(asio::buffer(buffer_.data() + before, wanted), error);
    // Cut back to the bytes that really arrived: buffer_.size() measures progress and decides
    // between an orderly end and a broken-off message.
    buffer_.resize(before + (error ? 0 : got));
    if (!error) continue;
    if (error == asio::error::would_block || error == asio::error::try_again) {
      const bool ready = co_await detail::wait_ready(socket_, LocalSocket::wait_read, deadline);
      if (!ready) throw ReadTimeoutError(buffer_.empty() ? "header" : "message", *timeout_s);
      continue;
    }
    if (error == asio::error::eof) {
      if (buffer_.empty()) co_return std::nullopt;
      throw IncompleteReadError(
          fmt::format("the stream ended inside a message ({} bytes of it had arrived)", buffer_.size()));
    }
    throw std::system_error(error, "cannot read from the connection");
  }
}

asio::awaitable<void> FramedProtocol::write(const Json& message) {
  // Encoding comes before the lock, so an oversized message fails without waiting or sending
  // anything.
  const std::string frame = encode_frame(message);
  co_await write_lock_.acquire();
  std::exception_ptr failure;
  try {
    co_await write_frame(frame);
  } catch (...) {
    // Held back until the lock is released; otherwise the writers queued behind this one would
    // stay blocked.
    failure = std::current_exception();
  }
  write_lock_.release();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> FramedProtocol::write_frame(const std::string& frame) {
  // Checked under the lock, so writers queued behind a broken frame fail here rather than append
  // to it.
  if (closing_ || !socket_.is_open()) {
    throw std::system_error(EPIPE, std::generic_category(), "the connection is closing");
  }
  // Set once for the whole frame; partial progress does not extend it.
  const auto deadline = deadline_after(WRITE_TIMEOUT_S);
  std::size_t written = 0;
  bool cancelled = false;
  while (written < frame.size()) {
    std::error_code error;
    const std::size_t sent = socket_.write_some(asio::buffer(frame.data() + written, frame.size() - written), error);
    if (!error) {
      written += sent;
      continue;
    }
    if (error != asio::error::would_block && error != asio::error::try_again) {
      shut_after_broken_write();
      throw std::system_error(error, "cannot write to the connection");
    }
    bool ready = false;
    try {
      ready = co_await detail::wait_ready(socket_, LocalSocket::wait_write, deadline);
    } catch (const runtime::CancelledError&) {
      // Nothing sent yet: give way. Part of the frame sent: a half frame would break the
      // stream for every later message, so finish it within the deadline first.
      if (written == 0) throw;
      // Remembered and raised after the last byte; a socket error or a missed deadline meanwhile
      // is thrown instead.
      cancelled = true;
      continue;
    }
    if (!ready) {
      shut_after_broken_write();
      throw std::system_error(ETIMEDOUT, std::generic_category(),
                              fmt::format("the peer took nothing for {:.0f} s", WRITE_TIMEOUT_S));
    }
  }
  if (cancelled) throw runtime::CancelledError();
}

void FramedProtocol::shut_after_broken_write() {
  closing_ = true;
  std::error_code ignored;
  // Only sending is shut, so receive can still read what the peer sends.
  socket_.shutdown(LocalSocket::shutdown_send, ignored);
}

asio::awaitable<void> FramedProtocol::send_response(const Json& request_id, Json result) {
  // Kept in this coroutine's frame, because write takes it by reference and may suspend.
  const Json response = create_response(request_id, std::move(result));
  co_await write(response);
}

asio::awaitable<void> FramedProtocol::send_error(const Json& request_id, Json error) {
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = request_id;
  response["error"] = std::move(error);
  co_await write(response);
}

bool FramedProtocol::handle_response(const Json& message) { return is_response(message); }

void FramedProtocol::close() {
  closing_ = true;
  if (!socket_.is_open()) return;
  std::error_code ignored;
  socket_.shutdown(LocalSocket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace vantel_zorvane::transport
