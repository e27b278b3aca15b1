// The gateway's channel over standard streams: one JSON-RPC message per line, read on a
// reader thread and written on a writer thread, so that the event loop never blocks on a
// stream and only ever meets a queue.
//
// Every buffer is bounded: a line longer than MAX_LINE_BYTES is refused (answered with the
// id its start holds), at most INBOX_LINES lines wait to be handled (the reader, and through
// the pipe the host, waits for room), and a host that leaves OUTBOX_BYTES of output unread
// ends the session. Streams are read and written with read(2) and write(2) on descriptors;
// the channel never closes them. Both threads are detached: a session can end while one
// is still blocked on a stream, and `exit_past_blocked_streams` then ends the process.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/frames.h"

namespace vantel_zorvane::gateway {

using Json = nlohmann::ordered_json;

// Longest line accepted from the host, its line feed included.
inline constexpr std::size_t MAX_LINE_BYTES = transport::MAX_MESSAGE_SIZE;
// Entries (lines, or the end-of-input mark) that may wait to be handled.
inline constexpr std::size_t INBOX_LINES = 64;
// Output bytes that may be queued and not yet taken by the writer.
inline constexpr std::size_t OUTBOX_BYTES = 4 * transport::MAX_MESSAGE_SIZE;

// A message that has no JSON text: a string that is not UTF-8, a NaN or an infinity.
class MessageEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The line of one message: compact JSON (",", ":"), members in their order, every character
// outside printable ASCII as a lower-case \u escape (surrogate pairs above U+FFFF), exactly
// as Python's json.dumps writes it, then one line feed; a wide id (transport::wide_integer_id)
// as its digits. Throws MessageEncodingError.
std::string encode_message_line(const Json& message);

class StdioChannel {
 public:
  // Reads `input_fd` and writes `output_fd`, which stay open and owned by the caller.
  // Nothing runs until `start`.
  explicit StdioChannel(int input_fd = STDIN_FILENO, int output_fd = STDOUT_FILENO);
  // The threads may outlive the channel (blocked on a stream); they then hand nothing on.
  ~StdioChannel();
  StdioChannel(const StdioChannel&) = delete;
  StdioChannel& operator=(const StdioChannel&) = delete;

  // Records the running loop and starts the reader ("stdio-reader") and the writer
  // ("stdio-writer"). Loop thread, once.
  asio::awaitable<void> start();
  // The next line as read, its line feed (and any carriage return) still in place; none once
  // the input has ended or the channel was hung up (even while lines wait). A line already
  // taken when the hang-up comes is returned. Loop thread, one caller.
  asio::awaitable<std::optional<std::string>> read_line();
  // Makes `read_line` give none from now on. Any thread, also before `start`; never blocks.
  void hang_up();
  // Queues one message for output without blocking. Throws MessageEncodingError (nothing
  // queued). A line that would pass OUTBOX_BYTES is dropped, logged, and the channel hangs
  // up. Any thread.
  void send(const Json& message);
  // Writes what is queued and stops the writer, waiting at most `flush_timeout_s`; a writer
  // blocked on a host that does not read is left behind. The reader is not stopped, but
  // from now on it hands nothing to the loop, which may then end. Loop thread.
  asio::awaitable<void> aclose(double flush_timeout_s = 2.0);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The id of the JSON-RPC request that a line begins (its first bytes, not read whole): the
// first "id" member of the outermost object whose value is a string or an integer followed by
// a comma or a closing brace (an integer beyond 64 bits as a wide id); none when there is
// none, when the value is cut off, or when it does not decode (a leading zero, a bad
// escape). Pure.
std::optional<Json> request_id(std::string_view start);

// The names of the channel threads of the process still running, the reader's first. Any
// thread.
std::vector<std::string> running_channel_threads();

// Returns when no channel thread runs; otherwise logs the blocked threads, calls
// `flush_logs`, flushes standard error and ends the process at once with `code` (no exit
// handlers, no static destructors, no stream flushing).
void exit_past_blocked_streams(int code, const std::function<void()>& flush_logs = {});

}  // namespace vantel_zorvane::gateway
