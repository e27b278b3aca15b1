/*
 * Runs a parse worker process and carries the framed messages between it and the daemon. A frame
 * is a four-byte length, low byte first, followed by a MessagePack payload. The worker claims
 * standard output for its replies, announces itself with a ready frame and then answers requests
 * one by one until its input ends. Successful results are packed straight into frame bytes, and
 * the receiving side has a matching decoder that bypasses JSON values. Log lines travel apart from
 * the frames, over standard error, where a relay thread in the daemon turns them into log records.
 */
#include "vantel_zorvane/parsing/parse_worker.h"

#include "vantel_zorvane/logging/thread_names.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/msgpack_codec.h"
#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/renamed_variables.h"

extern char** environ;

namespace vantel_zorvane::parsing {

namespace {

using nlohmann::json;

// Never destroyed: detached relay threads may still log while the process exits.
const logging::Logger& logger() {
  static const logging::Logger* log = new logging::Logger("vantel_zorvane.parsing.parse_worker");
  return *log;
}

// Holds SIGPIPE off the calling thread for its scope and swallows one raised meanwhile, so
// a write to a pipe whose reader has gone fails with EPIPE wherever the process's
// disposition stands.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before the mask changes, so the destructor can leave alone a signal that was waiting
    // before this object came.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &previous_);
  }
  ~SigpipeBlock() {
    // A write to a broken pipe leaves SIGPIPE pending on this thread. It has to be taken before
    // the old mask returns, as unblocking would otherwise deliver it, and its default action ends
    // the process. The zero timeout makes sigtimedwait fail at once when nothing is pending.
    if (!already_pending_) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  // Not copyable: a second copy would restore the mask a second time, perhaps out of order.
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  // The whole mask from before, not just the SIGPIPE bit, so nested blocks unwind properly: the
  // inner one puts back a mask in which SIGPIPE is still blocked.
  sigset_t previous_{};
  bool already_pending_ = false;
};

// Loops because a pipe may take only part of the data: if 4 of 10 bytes go through, the next round
// starts at the fifth with 6 left. Callers hold a SigpipeBlock, without which a vanished reader
// could raise the signal instead of the exception.
void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw FrameIoError(fmt::format("cannot write to the parse worker pipe: {}", std::strerror(errno)));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Reads up to `size` bytes, stopping early only at the end of the stream; returns the count.
std::size_t read_up_to(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FrameIoError(fmt::format("cannot read from the parse worker pipe: {}", std::strerror(errno)));
    }
    // End of stream is no error here; callers compare the returned count with what they asked for
    // to tell a clean end from a cut one.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The one-line form of a worker's log record.
std::string one_line(std::string_view level, std::string_view logger_name, std::string_view message,
                     const std::optional<std::string>& exception) {
  // Line feeds are folded because relay_log treats each one as the end of a record: "a\nb" goes
  // out as "a | b" and arrives as one entry.
  std::string line = fmt::format("{} {}: {}", level, logger_name, message);
  if (exception) line += "\n" + *exception;
  std::string folded;
  folded.reserve(line.size());
  for (char c : line) {
    if (c == '\n') {
      folded += " | ";
    } else {
      folded += c;
    }
  }
  return folded;
}

// Writes each record as one line on standard error (descriptor 2, written whole).
class OneLineStderrHandler final : public logging::LogHandler {
 public:
  using logging::LogHandler::LogHandler;

 protected:
  void emit(const logging::LogRecord& record) override {
    // The closing line feed is added after the folding, so it is the only one in the line.
    std::string line =
        one_line(logging::to_string(record.level), record.logger, record.message, record.exception) + "\n";
    SigpipeBlock block;
    try {
      write_all(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    } catch (const FrameIoError&) {
      // The daemon has gone; there is nobody to tell.
    }
  }
};

// Adds ten to the process's nice value, so other work gets the processor first. From 0 it becomes
// 10; from 15 Linux caps it at 19.
void yield_to_the_user() {
  // -1 is also a legitimate nice value, so only an errno cleared beforehand can tell it from a
  // failed call.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, 0, current + 10);  // a failure leaves the priority as it is
}

// Fixed heap thresholds: glibc would otherwise raise its mmap and trim thresholds after the
// first large tree is freed (up to 32 and 64 MiB) and keep that much of the heap for good.
void keep_heap_small() {
  // With this limit, a block of 262144 bytes or more generally gets a mapping of its own, which
  // returns to the system when freed.
  constexpr int THRESHOLD_BYTES = 256 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, THRESHOLD_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, THRESHOLD_BYTES);
}

// Null gives no entries, and empty entries are dropped: "a::b:" split at ':' gives "a" and "b". An
// empty PATH entry therefore does not stand for the current directory here.
std::vector<std::string> split_path_entries(const char* value, char separator) {
  std::vector<std::string> entries;
  if (value == nullptr) return entries;
  std::string_view rest(value);
  while (!rest.empty()) {
    const auto cut = rest.find(separator);
    const auto entry = rest.substr(0, cut);
    if (!entry.empty()) entries.emplace_back(entry);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return entries;
}

// Directories usually carry the execute bit too, so access alone would accept them. The error_code
// overload makes a missing path false instead of an exception.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Relay threads alive, so tests and a clean exit can wait for the last lines. Never
// destroyed, for the same reason as the logger.
struct RelayCount {
  std::mutex mutex;  // guards running
  std::condition_variable done;
  // Raised by start_log_relay before its thread exists and lowered by the thread as its last act.
  int running = 0;
};

RelayCount& relay_count() {
  static RelayCount* count = new RelayCount;
  return *count;
}

// Answers one request, parsed with `engine`, with one frame on `fd`.
void answer(const ParseEngine& engine, const Message& request, int fd) {
  // A request is ["parse", text, language, path, file id]. Anything else is answered with an error
  // quoting at most 100 code points of it, and the worker goes on serving.
  if (!request.is_array() || request.size() != 5 || request[0] != "parse") {
    write_frame(fd, json::array({"error", "unknown request: " +
                                              first_code_points(request.dump(-1, ' ', false, json::error_handler_t::replace), 100)}));
    return;
  }
  // Declared outside the try so that the handler can name the file. It is filled first; a path
  // that is no string is kept in dumped form for the log, and the typed read further down then
  // throws.
  std::string path;
  // The reply is built whole before a byte is written, so a failure in parsing or packing yields
  // one error frame and never half a result. The final write stands outside the try, so a broken
  // pipe reaches main instead of being answered.
  std::vector<std::uint8_t> frame;
  try {
    path = request[3].is_string() ? request[3].get<std::string>() : request[3].dump();
    const auto& text = request[1].get_ref<const std::string&>();
    const auto& language = request[2].get_ref<const std::string&>();
    const auto file_id = request[4].get<std::int64_t>();
    frame = result_reply_frame(engine.parse_content(text, language, request[3].get<std::string>(), file_id));
  } catch (const std::exception& error) {
    const std::string kind = detail::error_kind(error);
    logger().log(logging::LogLevel::warning, fmt::format("parsing {} failed", path), kind + ": " + error.what());
    write_frame(fd, json::array({"error", kind + ": " + error.what()}));
    return;
  }
  write_frame_bytes(fd, frame);
}

// The body of a relay thread.
void relay_log(int fd, int pid) {
  const logging::Logger& relay = logger();
  std::string pending;  // bytes read past the last line feed
  std::vector<char> buffer(MAX_LOG_LINE_BYTES);
  auto emit = [&](std::string_view piece) {
    // Invalid UTF-8 is replaced, since a piece may have been cut inside a character. Stripping
    // removes the line feed, and a blank line is not logged.
    const std::string text = utils::rstrip(utils::decode_utf8_replace(piece));
    if (!text.empty()) relay.logf(logging::LogLevel::warning, "parse worker %d: %s", pid, text);
  };
  try {
    for (;;) {
      // One read never takes more than what is left of an 8192-byte line.
      const ssize_t got = ::read(fd, buffer.data(), MAX_LOG_LINE_BYTES - pending.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw FrameIoError(std::strerror(errno));
      }
      if (got == 0) break;
      pending.append(buffer.data(), static_cast<std::size_t>(got));
      std::size_t start = 0;
      // Emits each complete line and keeps the rest: from "ab\ncd\ne" two lines go out and "e"
      // waits for the next read.
      for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
        emit(std::string_view(pending).substr(start, feed + 1 - start));
      }
      pending.erase(0, start);
      // A full line without a line feed is logged as a piece. Left in place, it would make the
      // next read ask for 0 bytes, and the 0 returned would pass for the end of the stream.
      if (pending.size() == MAX_LOG_LINE_BYTES) {
        emit(pending);
        pending.clear();
      }
    }
    // The worker's last words may lack a line feed, for instance when it dies while writing.
    if (!pending.empty()) emit(pending);
  } catch (const std::exception& error) {
    // Caught here because an exception leaving a detached thread would terminate the whole
    // process. The descriptor is closed either way.
    relay.log(logging::LogLevel::debug, fmt::format("the log relay of parse worker {} stopped", pid), error.what());
  }
  ::close(fd);
}

}  // namespace

// Sends one message as a frame. The length is checked before anything is written, so an oversized
// message leaves the stream in step. Header and payload are separate writes, so one descriptor
// must have only one writer at a time.
void write_frame(int fd, const Message& message) {
  const std::vector<std::uint8_t> payload = json::to_msgpack(message);
  if (payload.size() > 0xFFFFFFFFu) {
    throw std::length_error(fmt::format("a message of {} bytes cannot be framed", payload.size()));
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  // Low byte first: a payload of 300 bytes gets the header 44, 1, 0, 0.
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                  static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  SigpipeBlock block;
  write_all(fd, header, sizeof header);
  write_all(fd, payload.data(), payload.size());
}

// Empty at a clean end of the stream. A payload that is not valid MessagePack throws nlohmann's
// own exception, not one of the frame errors.
std::optional<Message> read_frame(int fd) {
  auto payload = read_frame_bytes(fd);
  if (!payload) return std::nullopt;
  return json::from_msgpack(*payload);
}

// An end before the first header byte is the normal close and gives nullopt; an end after one to
// three bytes, or inside the payload, throws FrameEndOfStream.
std::optional<std::vector<std::uint8_t>> read_frame_bytes(int fd) {
  std::uint8_t header[4];
  const std::size_t got = read_up_to(fd, header, sizeof header);
  if (got == 0) return std::nullopt;
  if (got < sizeof header) throw FrameEndOfStream("the stream ended in the middle of a message header");
  const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                               static_cast<std::uint32_t>(header[2]) << 16 |
                               static_cast<std::uint32_t>(header[3]) << 24;
  // Tested before the buffer is allocated, as the length is whatever the stream says. The payload
  // stays unread after the throw, so the next read on this descriptor would start inside it.
  if (length > MAX_FRAME_BYTES) {
    throw FrameTooLarge(fmt::format("a message of {} bytes is not plausible", length));
  }
  std::vector<std::uint8_t> payload(length);
  if (read_up_to(fd, payload.data(), length) < length) {
    throw FrameEndOfStream("the stream ended in the middle of a message");
  }
  return payload;
}

namespace {

// Marks a successful reply; failures lead with "error" instead, which is how result_of_reply tells
// them apart.
constexpr std::string_view OK_TAG = "ok";

}  // namespace

// Packs ["ok", result] by hand, with the record as a MessagePack extension, so it is appended as
// plain bytes and never becomes a JSON value. The length prefix is already included: send it with
// write_frame_bytes, since write_frame would add another.
std::vector<std::uint8_t> result_reply_frame(const ParseResult& result) {
  const std::vector<std::uint8_t> record = to_msgpack(result);
  std::vector<std::uint8_t> frame(4);  // the length, set below
  frame.reserve(4 + 16 + record.size());
  detail::PackWriter pack(frame);
  pack.array(2);
  pack.text(OK_TAG);
  pack.extension(record.size(), PARSE_RESULT_EXT);
  // Counts the payload only. If the frame holds 12 bytes so far, 4 of them reserved, a record of
  // 1000 gives 12 - 4 + 1000 = 1008.
  const std::size_t length = frame.size() - 4 + record.size();
  if (length > 0xFFFFFFFFu) throw std::length_error(fmt::format("a message of {} bytes cannot be framed", length));
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
  frame.insert(frame.end(), record.begin(), record.end());
  return frame;
}

// Writes the bytes as they stand, so they must already carry their length prefixes.
void write_frame_bytes(int fd, std::span<const std::uint8_t> frames) {
  SigpipeBlock block;
  write_all(fd, frames.data(), frames.size());
}

// Takes a payload as read_frame_bytes returns it, without the length. An error reply, another
// shape and a malformed record all give nullopt; the caller cannot tell them apart from this
// alone.
std::optional<ParseResult> result_of_reply(std::span<const std::uint8_t> payload) {
  try {
    detail::PackReader read(payload, "reply");
    if (read.array() != 2 || read.text_view("tag") != OK_TAG) return std::nullopt;
    const auto extension = read.extension();
    // The announced size must match the remaining bytes exactly, so a record cut short or followed
    // by more is turned down before it is parsed.
    if (!extension || extension->second != PARSE_RESULT_EXT || extension->first != read.rest().size()) {
      return std::nullopt;
    }
    return parse_result_from_msgpack(read.rest());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The extension type travels as the binary value's subtype, which as_parse_result checks before it
// decodes.
Message parse_result_message(const ParseResult& result) {
  return json::binary(to_msgpack(result), PARSE_RESULT_EXT);
}

std::optional<ParseResult> as_parse_result(const Message& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != PARSE_RESULT_EXT) return std::nullopt;
  try {
    return parse_result_from_msgpack(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Strings come back without quotes and a result is shown by its path alone, not its contents. In
// other values invalid UTF-8 is replaced, where a strict dump would throw.
std::string message_text(const Message& value) {
  if (value.is_string()) return value.get<std::string>();
  if (auto result = as_parse_result(value)) return "<ParseResult " + result->path + ">";
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Counts bytes that begin a code point, skipping those of the form 10xxxxxx, so a character is
// never split. With count 2, "aéb" is cut at byte 3 and gives "aé", as é takes two bytes.
std::string first_code_points(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// The first match wins: directories from the environment setting, split at ';', then the one
// holding the running program, then PATH. If none has the executable, the bare name is returned.
std::vector<std::string> worker_command() {
  std::vector<std::filesystem::path> directories;
  for (auto& entry : split_path_entries(utils::getenv_renamed(PATH_ENV, FORMER_PATH_ENV), ';')) {
    directories.emplace_back(entry);
  }
  std::error_code error;
  // A failed lookup only leaves this directory out of the search.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && self.has_parent_path()) directories.push_back(self.parent_path());
  for (auto& entry : split_path_entries(std::getenv("PATH"), ':')) directories.emplace_back(entry);
  for (const auto& directory : directories) {
    const auto candidate = directory / PARSE_WORKER_EXECUTABLE;
    if (is_executable_file(candidate)) return {candidate.string()};
  }
  return {PARSE_WORKER_EXECUTABLE};
}

// Copies this process's variables except those named in SECRET_ENVIRONMENT, which are matched
// exactly and with case. It walks environ directly, so no other thread may change the environment
// meanwhile.
std::map<std::string, std::string> worker_environment() {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::string name(text.substr(0, equals));
    bool secret = false;
    for (const auto& hidden : SECRET_ENVIRONMENT) secret = secret || hidden == name;
    // Cut at the first '=' only, so "A=b=c" gives A the value "b=c". When a name occurs twice,
    // emplace keeps the first.
    if (!secret) environment.emplace(std::move(name), std::string(text.substr(equals + 1)));
  }
  return environment;
}

// Logging is set up first, so that records from the worker go to standard error as single lines.
// The main called here is this namespace's own function, not the program's entry point.
int serve_process() {
  logging::set_direct_handlers({std::make_shared<OneLineStderrHandler>(logging::LogLevel::warning)});
  logging::set_log_level(logging::LogLevel::warning);
  return main();
}

// Serves until the requests end, and returns 0 whether the daemon closed the pipe between frames,
// stopped inside one or went away during a write. Standard output must be duplicated before dup2
// replaces it, or the reply pipe would be lost. The copy takes the lowest free descriptor from 3
// up and is closed on exec.
int main() {
  // Frames go to a private copy of standard output; descriptor 1 then points at standard
  // error, so whatever else the process prints never lands between frames.
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) throw FrameIoError(fmt::format("cannot take standard output: {}", std::strerror(errno)));
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  const int requests = STDIN_FILENO;

  yield_to_the_user();
  // Comes before the engine is built, so the thresholds already hold for its allocations.
  keep_heap_small();
  const ExtractionEngine engine;
  try {
    // The first frame on the pipe, sent only once the engine exists, so whoever reads it knows
    // that requests can be served.
    write_frame(replies, json::array({"ready", PROTOCOL_VERSION, static_cast<int>(::getpid())}));
    for (;;) {
      std::optional<Message> request = read_frame(requests);
      if (!request) break;
      // One request is finished before the next is read, so replies keep the order of the requests
      // and frames cannot mix.
      answer(engine, *request, replies);
    }
  } catch (const FrameIoError&) {
    // The daemon has gone.
  } catch (const FrameEndOfStream&) {
    // The daemon ended in the middle of a frame.
  }
  ::close(replies);
  return 0;
}

// Takes over stderr_fd, which relay_log closes when the stream ends; the caller must not close it
// too. A negative descriptor starts nothing.
void start_log_relay(int pid, int stderr_fd) {
  if (stderr_fd < 0) return;
  {
    std::lock_guard lock(relay_count().mutex);
    // Counted here rather than in the thread, so a wait that begins right after this call cannot
    // miss a relay that has yet to run.
    ++relay_count().running;
  }
  std::thread([stderr_fd, pid] {
    logging::name_this_thread("zorvane-parse-log-" + std::to_string(pid));
    relay_log(stderr_fd, pid);
    RelayCount& count = relay_count();
    // The count changes under the mutex, so a waiter cannot check it and fall asleep between the
    // change and the notification.
    std::lock_guard lock(count.mutex);
    --count.running;
    count.done.notify_all();
  }).detach();
}

namespace detail {

// Names the family of an exception for the log and the error reply. A
// std::filesystem::filesystem_error gives "SystemError", since that test precedes the one for
// runtime_error, its broader base.
std::string error_kind(const std::exception& error) {
  // Most specific first: each family is also one of the broader ones below it.
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "JsonError";
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "OutOfMemory";
  if (dynamic_cast<const std::system_error*>(&error)) return "SystemError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "InvalidArgument";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "OutOfRange";
  if (dynamic_cast<const std::length_error*>(&error)) return "LengthError";
  if (dynamic_cast<const std::logic_error*>(&error)) return "LogicError";
  if (dynamic_cast<const std::range_error*>(&error)) return "RangeError";
  if (dynamic_cast<const std::overflow_error*>(&error)) return "OverflowError";
  if (dynamic_cast<const std::runtime_error*>(&error)) return "RuntimeError";
  // Reached by exceptions outside these families, such as std::bad_cast.
  return "Error";
}

// Returns true as soon as no relay runs, at once if there is none, and false if the time passes
// first. A relay ends when its stream closes or a read fails, so a worker that still lives keeps
// this waiting.
bool wait_for_log_relays(double timeout_s) {
  RelayCount& count = relay_count();
  std::unique_lock lock(count.mutex);
  return count.done.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return count.running == 0; });
}

}  // namespace detail

}  // namespace vantel_zorvane::parsing
