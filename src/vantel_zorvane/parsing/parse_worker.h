// The parse worker program and the wire between it and the daemon. A parse worker is a
// child process that reads parse requests on its standard input and writes its greeting
// and one reply per request on its standard output, each message one frame: a 4-byte
// little-endian length, then the message as MessagePack. Its standard error carries its
// log lines, which the daemon relays into its own log, one warning per line.
//
// Messages are arrays whose first item is a text tag: ["ready", version, pid],
// ["parse", text, language, path, file_id], ["ok", result], ["error", text]. A ParseResult
// travels as a MessagePack extension of type PARSE_RESULT_EXT holding the result's own
// MessagePack form, so it arrives as a record of its own kind and cannot be confused with
// a list the worker happened to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/parsing/parse_result.h"

namespace vantel_zorvane::parsing {

inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr std::uint32_t MAX_FRAME_BYTES = 536870912;  // 512 MiB; a larger header is refused unread
inline constexpr std::uint8_t PARSE_RESULT_EXT = 1;
inline constexpr std::size_t MAX_LOG_LINE_BYTES = 8192;  // most bytes one read of a worker's stderr takes

// The environment variable of extra directories (";"-separated) where the worker program is
// looked for before the directory of the running executable and PATH, and its older name.
inline constexpr const char* PATH_ENV = "ZORVANE_PARSE_WORKER_PATH";
inline constexpr const char* FORMER_PATH_ENV = "ZORVANE_BELVORN_PATH";
// The file name of the worker program's executable.
inline constexpr const char* PARSE_WORKER_EXECUTABLE = "vantel-zorvane-parse-worker";

// Variables a worker never needs and so never gets.
inline const std::vector<std::string> SECRET_ENVIRONMENT = {"VANTEL_ZORVANE_DECISION_API_KEY",
                                                           "VANTEL_ZORVANE_QIV_API_KEY", "VANTEL_LLM_API_KEY",
                                                           "VANTEL_LLM_EMBEDDING_API_KEY"};

using Message = nlohmann::json;

// The stream ended inside a frame.
class FrameEndOfStream : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A header claims more than MAX_FRAME_BYTES.
class FrameTooLarge : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reading or writing the descriptor failed (the other end has gone: EPIPE, EBADF, ...).
class FrameIoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes one message as one frame on `fd` and returns once every byte is written. SIGPIPE
// is held off for this thread while writing, so a closed reader gives FrameIoError. A
// payload longer than 32 bits fails with std::length_error before anything is written.
void write_frame(int fd, const Message& message);

// Reads one frame from `fd` and returns its message, or nothing when the stream ended
// exactly between two frames. Never reads past the frame. Throws FrameEndOfStream ("the
// stream ended in the middle of a message header" / "... of a message"), FrameTooLarge ("a
// message of N bytes is not plausible", before any payload byte is read), FrameIoError, or
// nlohmann::json::parse_error for a payload that does not decode.
std::optional<Message> read_frame(int fd);

// Reads one frame's payload bytes, with the same errors as read_frame, which decodes them.
std::optional<std::vector<std::uint8_t>> read_frame_bytes(int fd);

// The frame of the reply ["ok", result]: the bytes write_frame gives that message, made
// without building it. Throws std::length_error for a record too long to frame.
std::vector<std::uint8_t> result_reply_frame(const ParseResult& result);

// Writes bytes that hold whole frames, as write_frame does.
void write_frame_bytes(int fd, std::span<const std::uint8_t> frames);

// The result of a frame payload that is the reply ["ok", result]; nothing for any other
// payload, a damaged one included.
std::optional<ParseResult> result_of_reply(std::span<const std::uint8_t> payload);

// The wire form of a parse result, and the parse result of a wire value (nothing when the
// value is no parse result record).
Message parse_result_message(const ParseResult& result);
std::optional<ParseResult> as_parse_result(const Message& value);

// The text form of a message value: a text as itself, anything else as compact JSON
// (invalid UTF-8 replaced), a parse result record as "<ParseResult path>".
std::string message_text(const Message& value);

// The first `count` code points of `text`.
std::string first_code_points(const std::string& text, std::size_t count);

// The command line of a worker: the worker executable found in the entries of
// ZORVANE_PARSE_WORKER_PATH (or ZORVANE_BELVORN_PATH), else beside the running executable,
// else on PATH; just the file name when none is found (starting it then fails and the daemon
// parses itself).
std::vector<std::string> worker_command();

// A copy of this process's environment without SECRET_ENVIRONMENT.
std::map<std::string, std::string> worker_environment();

// The worker process: sends its warnings and errors to standard error, one line each
// ("LEVEL logger: message | exception"), then runs `main`. Returns `main`'s exit status.
int serve_process();

// Serves parse requests on standard input and output until the input ends. Everything
// else that would be printed on standard output goes to standard error. Returns 0 at the
// end of the input or when the daemon has gone; throws for a damaged or oversized frame.
int main();

// Starts a detached thread that relays the child's standard error `stderr_fd` (which it
// owns and closes) line by line into the daemon's log as warnings "parse worker %d: %s".
// A negative descriptor starts nothing.
void start_log_relay(int pid, int stderr_fd);

namespace detail {

// A wait (at most `timeout_s`) until no relay thread is running. For tests and for a clean
// exit.
bool wait_for_log_relays(double timeout_s);

// The stable name of an error's kind in a failure reply and the worker's last words:
// "JsonError", "OutOfMemory", "SystemError", "InvalidArgument",
// "OutOfRange", "LengthError", "LogicError", "RangeError", "OverflowError",
// "RuntimeError", else "Error". Never a compiler's type name, which no peer can rely on.
std::string error_kind(const std::exception& error);

}  // namespace detail

}  // namespace vantel_zorvane::parsing
