/*
 * Carries newline-delimited JSON messages between the host's streams and the event loop. A reader
 * thread cuts the input into lines and posts them to a bounded inbox that `read_line` drains;
 * `send` encodes a message and queues it for a writer thread. Both threads are detached, since a
 * blocked read or write cannot be interrupted, and they share a State that outlives the channel.
 * `start` must run on the loop before lines can arrive, and `aclose` flushes the output for a
 * limited time and cuts the threads off from the loop. A host that stops reading or closes its end
 * leads to a hang-up, after which `read_line` returns none.
 */
#include "vantel_zorvane/gateway/stdio_channel.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/logging/thread_names.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::gateway {

namespace {

// A function-local static is initialised once even when the loop and the channel threads make
// their first call together.
const logging::Logger& log() {
  static const logging::Logger logger("vantel_zorvane.gateway.stdio_channel");
  return logger;
}

constexpr const char* READER_NAME = "stdio-reader";
constexpr const char* WRITER_NAME = "stdio-writer";
// How long the reader waits for room in the inbox before it checks that the loop still runs.
constexpr double WAIT_FOR_ROOM_S = 1.0;
// How often `aclose` looks whether the writer has ended.
constexpr double WRITER_POLL_S = 0.005;
// The size of one read(2) of the reader.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// The channel threads alive in the process, for `exit_past_blocked_streams`.
std::atomic<int> live_readers{0};
std::atomic<int> live_writers{0};

// Strings that are not UTF-8 have no JSON text; the dumper would write them replaced, so
// they are found first (an explicit stack: messages nest as deep as their sender likes).
void check_strings(const Json& message) {
  // Holds pointers into `message`, which must not change during the walk.
  std::vector<const Json*> pending{&message};
  while (!pending.empty()) {
    const Json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      if (!utils::is_valid_utf8(value->get_ref<const std::string&>())) {
        throw MessageEncodingError("a text of the message is not valid UTF-8");
      }
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        // Keys are not values of the tree, so they are checked here and only the member values are
        // pushed.
        if (!utils::is_valid_utf8(it.key())) throw MessageEncodingError("a key of the message is not valid UTF-8");
        pending.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const auto& item : *value) pending.push_back(&item);
    }
  }
}

}  // namespace

// The line feed added at the end is the one that ends the message for a line-based reader; the
// compact separators add none.
std::string encode_message_line(const Json& message) {
  check_strings(message);
  const utils::JsonDumpOptions compact{.separators = std::pair<std::string, std::string>(",", ":")};
  std::string line;
  try {
    // `find` is called only on an object; for anything else `id` is the end iterator and the
    // message is dumped as it is.
    const auto id = message.is_object() ? message.find("id") : message.end();
    const auto wide = id != message.end() ? transport::wide_integer_digits(*id) : std::nullopt;
    // A wide id is not stored as a JSON number, so the dumper would not write it as one. An id of
    // 18446744073709551616, one past the unsigned 64-bit range, goes out with just those digits
    // and no quotes.
    if (wide) {
      // Member by member, as the dumper writes an object, with the id's own digits.
      line = "{";
      for (auto it = message.begin(); it != message.end(); ++it) {
        if (it != message.begin()) line += ',';
        line += utils::json_dumps(Json(it.key()), compact) + ':';
        line += it == id ? *wide : utils::json_dumps(it.value(), compact);
      }
      line += '}';
    } else {
      line = utils::json_dumps(message, compact);
    }
  } catch (const std::invalid_argument& error) {
    // Gives callers one exception type for a message that cannot be written, whichever step found
    // it.
    throw MessageEncodingError(error.what());
  }
  line += '\n';
  return line;
}

// What the channel's threads share with it; it outlives the channel while a thread runs.
struct StdioChannel::State : std::enable_shared_from_this<StdioChannel::State> {
  int input_fd;
  int output_fd;

  // The loop, until the channel ends; guards the hand-overs to it.
  std::mutex loop_mutex;
  // Null before `start` and again after `aclose` or destruction. Code on other threads must hold
  // `loop_mutex` from the null check until it has finished with the pointer.
  runtime::EventLoop* loop = nullptr;

  // Loop thread only.
  runtime::Queue<std::optional<std::string>> inbox{INBOX_LINES};
  runtime::Event hung_up_event;
  // Set by `hang_up` from any thread; the event wakes a waiting `read_line`.
  std::atomic<bool> hung_up{false};

  // Separate from `loop_mutex`; the two are never held together, as `send` leaves this one before
  // it hangs up.
  std::mutex outbox_mutex;  // guards outbox and outbox_bytes
  std::condition_variable outbox_ready;
  std::deque<std::optional<std::string>> outbox;  // none: the stop mark
  std::size_t outbox_bytes = 0;

  bool started = false;  // loop thread only
  std::atomic<bool> writer_running{false};

  State(int in, int out) : input_fd(in), output_fd(out) {}

  // The flag is set before the lock is taken. If `start` has not yet stored the loop, nothing is
  // posted here, and `start` then finds the flag and sets the event itself, so the hang-up is not
  // lost in either order.
  void hang_up() {
    hung_up.store(true);
    std::lock_guard lock(loop_mutex);
    if (loop == nullptr) return;
    loop->try_post_threadsafe([self = shared_from_this()]() { self->hung_up_event.set(); });
  }

  // Queues an encoded line within OUTBOX_BYTES; past it the line is dropped and the channel
  // hangs up. Any thread.
  void send(std::string line) {
    std::size_t unread = 0;
    {
      std::lock_guard lock(outbox_mutex);
      unread = outbox_bytes;
      // With a bound of 100 and 90 bytes queued, a line of 10 is taken and one of 11 is dropped.
      // The line being written no longer counts, since `write_loop` subtracts it before the write.
      if (unread + line.size() <= OUTBOX_BYTES) {
        outbox_bytes += line.size();
        outbox.push_back(std::move(line));
        outbox_ready.notify_one();
        return;
      }
    }
    log().logf(logging::LogLevel::error,
               "The host has left %d bytes of output unread: it has stopped reading, so the session ends", unread);
    hang_up();
  }
};

namespace {

using State = StdioChannel::State;

// Reads the input in pieces that end at a line feed, at a size limit or at end of file.
class PieceReader {
 public:
  explicit PieceReader(int fd) : fd_(fd) {}

  // Up to `limit` bytes through the next line feed; empty at end of file. Throws
  // std::system_error when a read fails.
  std::string next(std::size_t limit) {
    // With a limit of 10, the input "abc\ndef" gives "abc\n", then "def" at end of file, then an
    // empty piece. Bytes read past a line feed stay in the buffer for the next call.
    std::string piece;
    while (piece.size() < limit) {
      if (start_ == buffer_.size()) {
        // At end of file the bytes gathered so far are returned, so a last line without a line
        // feed is not lost.
        if (!fill()) break;
      }
      const std::size_t room = limit - piece.size();
      const std::size_t available = std::min(room, buffer_.size() - start_);
      const char* from = buffer_.data() + start_;
      const void* line_feed = std::memchr(from, '\n', available);
      // The + 1 takes the line feed along; callers tell a finished line from a cut one by its last
      // byte.
      const std::size_t take = line_feed ? static_cast<const char*>(line_feed) - from + 1 : available;
      piece.append(from, take);
      start_ += take;
      if (line_feed) break;
    }
    return piece;
  }

 private:
  bool fill() {
    buffer_.resize(READ_CHUNK);
    start_ = 0;
    while (true) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got > 0) {
        buffer_.resize(static_cast<std::size_t>(got));
        return true;
      }
      // Leaves the buffer empty with `start_` at 0, so no stale bytes can be handed out after an
      // end of file or a failed read.
      buffer_.clear();
      if (got == 0) return false;
      // A signal interrupted the read before any byte came, so it is tried again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading standard input");
    }
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Runs on the loop and waits there for room in the inbox. Its arguments are taken by value because
// it can outlive the reader's wait for it.
asio::awaitable<void> put_entry(std::shared_ptr<State> state, std::optional<std::string> entry,
                                std::shared_ptr<std::promise<void>> done) {
  co_await state->inbox.put(std::move(entry));
  done->set_value();
}

// Hands one inbox entry to the loop and waits until it is in; drops it when the loop is
// gone or stops running while the reader waits for room.
void post(const std::shared_ptr<State>& state, std::optional<std::string> entry) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    // Held across the posting, so the destructor and `aclose` cannot detach the loop between the
    // check and the use. The wait below takes it only briefly.
    std::lock_guard lock(state->loop_mutex);
    runtime::EventLoop* loop = state->loop;
    if (loop == nullptr) return;
    const bool posted = loop->try_post_threadsafe([state, loop, entry = std::move(entry), done]() mutable {
      auto body = put_entry(state, std::move(entry), done);
      spawn(*loop, std::move(body), "stdio-inbox");
    });
    if (!posted) return;
  }
  while (finished.wait_for(std::chrono::duration<double>(WAIT_FOR_ROOM_S)) != std::future_status::ready) {
    std::lock_guard lock(state->loop_mutex);
    if (state->loop == nullptr || state->loop->closed()) return;
  }
}

// Reads on to the end of the oversized line, so its tail is not taken for a new request, and drops
// each piece so that memory stays bounded. Then it answers with an error.
void refuse_long_line(const std::shared_ptr<State>& state, PieceReader& reader, const std::string& start) {
  std::size_t skipped = start.size();
  // A piece can be over the cap and still end in the line feed; reading on would then swallow the
  // next line.
  bool ended = start.empty() || start.back() == '\n';
  while (!ended) {
    const std::string piece = reader.next(MAX_LINE_BYTES);
    skipped += piece.size();
    ended = piece.empty() || piece.back() == '\n';
  }
  log().logf(logging::LogLevel::warning, "Refused a request line of %d bytes (the cap is %d)", skipped, MAX_LINE_BYTES);
  // Only the first piece is searched, so an id that comes after the cap is not found.
  const auto id = request_id(start);
  const auto refusal = transport::create_error_response(
      id, transport::INVALID_REQUEST, "Request too large: more than " + std::to_string(MAX_LINE_BYTES) + " bytes");
  state->send(encode_message_line(refusal));
}

void read_loop(std::shared_ptr<State> state) {
  logging::name_this_thread(READER_NAME);
  PieceReader reader(state->input_fd);
  try {
    while (true) {
      // One byte over the cap is enough to tell the cases apart: a line of exactly MAX_LINE_BYTES,
      // its line feed included, is passed on, and one byte more is refused.
      std::string piece = reader.next(MAX_LINE_BYTES + 1);
      if (piece.empty()) break;
      if (piece.size() > MAX_LINE_BYTES) {
        refuse_long_line(state, reader, piece);
      } else {
        post(state, std::move(piece));
      }
    }
  } catch (const std::exception& error) {
    log().log(logging::LogLevel::debug, "stdin reader stopped", std::string(error.what()));
  }
  // The end mark is posted after a failed read as well as after end of file; either way
  // `read_line` returns none for it.
  post(state, std::nullopt);
  live_readers.fetch_sub(1);
}

// A write may take only part of the bytes, so the rest is offered again until nothing is left.
// Returns false on any error but an interruption.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

void write_loop(std::shared_ptr<State> state) {
  logging::name_this_thread(WRITER_NAME);
  while (true) {
    std::optional<std::string> line;
    {
      std::unique_lock lock(state->outbox_mutex);
      state->outbox_ready.wait(lock, [&] { return !state->outbox.empty(); });
      line = std::move(state->outbox.front());
      state->outbox.pop_front();
      // The stop mark is queued behind earlier lines, so those are written before the thread ends.
      if (!line) break;
      state->outbox_bytes -= line->size();
    }
    // Written without the lock, so a stalled host blocks this thread but not the callers of
    // `send`.
    if (!write_all(state->output_fd, *line)) {
      log().info("stdout closed by the host");
      state->hang_up();
      break;
    }
  }
  state->writer_running.store(false);
  live_writers.fetch_sub(1);
}

}  // namespace

StdioChannel::StdioChannel(int input_fd, int output_fd) : state_(std::make_shared<State>(input_fd, output_fd)) {}

// Does not wait for the threads: they keep the State alive through their own pointers, and with no
// loop the reader's entries are dropped.
StdioChannel::~StdioChannel() {
  std::lock_guard lock(state_->loop_mutex);
  state_->loop = nullptr;
}

asio::awaitable<void> StdioChannel::start() {
  {
    std::lock_guard lock(state_->loop_mutex);
    state_->loop = runtime::EventLoop::current();
  }
  state_->started = true;
  // Covers a hang-up that came before the loop was stored and so could not post the event.
  if (state_->hung_up.load()) state_->hung_up_event.set();
  // Counted before the thread exists, because the thread lowers the count itself when it ends.
  live_readers.fetch_add(1);
  std::thread(read_loop, state_).detach();
  live_writers.fetch_add(1);
  // Set before the thread is created: set afterwards, it could overwrite the false of a writer
  // that had already ended, and `aclose` would wait its full time.
  state_->writer_running.store(true);
  std::thread(write_loop, state_).detach();
  co_return;
}

// Gives the next line, or none at end of input or after a hang-up. Once the hang-up flag is set,
// lines still in the inbox are not delivered.
asio::awaitable<std::optional<std::string>> StdioChannel::read_line() {
  if (state_->hung_up.load()) co_return std::nullopt;
  // The outer optional tells whether an entry was there; the entry itself may be the end mark,
  // which is returned as none.
  if (auto ready = state_->inbox.try_get()) co_return std::move(*ready);
  auto getter_body = state_->inbox.get();
  auto getter = runtime::spawn(std::move(getter_body), "stdio-get");
  auto stopper_body = state_->hung_up_event.wait();
  auto stopper = runtime::spawn(std::move(stopper_body), "stdio-hang-up");
  // One node is woken by whichever task ends first, the getter or the stopper.
  auto woken = std::make_shared<runtime::detail::WaitNode>();
  getter.add_done_callback([woken](const auto&) { woken->finish(runtime::detail::WaitNode::Outcome::woken); });
  stopper.add_done_callback([woken](const auto&) { woken->finish(runtime::detail::WaitNode::Outcome::woken); });
  bool cancelled = false;
  try {
    co_await runtime::detail::park(woken, runtime::detail::no_deadline, runtime::detail::nothing_on_cancel);
  } catch (const runtime::CancelledError&) {
    // Remembered and not thrown at once, so that both helper tasks are cancelled first.
    cancelled = true;
  }
  stopper.cancel();
  // The getter is asked before the hang-up counts, so a line that arrived together with it is
  // still returned.
  if (getter.done() && !getter.cancelled() && !getter.error()) {
    if (cancelled) throw runtime::CancelledError();
    co_return getter.result();
  }
  getter.cancel();
  if (cancelled) throw runtime::CancelledError();
  co_return std::nullopt;
}

void StdioChannel::hang_up() { state_->hang_up(); }

void StdioChannel::send(const Json& message) { state_->send(encode_message_line(message)); }

asio::awaitable<void> StdioChannel::aclose(double flush_timeout_s) {
  {
    std::lock_guard lock(state_->outbox_mutex);
    // Queued without the size check of `send`, so a full outbox cannot keep the writer from its
    // stop mark.
    state_->outbox.push_back(std::nullopt);
    state_->outbox_ready.notify_one();
  }
  // Polls up to this time; a writer blocked on a host that does not read is then left behind. If
  // `start` never ran, `writer_running` is false and there is no wait.
  const auto deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(flush_timeout_s));
  while (state_->writer_running.load() && runtime::Clock::now() < deadline) co_await runtime::sleep(runtime::Seconds(WRITER_POLL_S));
  // The loop may end after this: a reader still blocked on the input hands nothing on.
  std::lock_guard lock(state_->loop_mutex);
  state_->loop = nullptr;
}

// Scans the beginning of a line that may be cut off anywhere, so it cannot rely on a full parse.
// It looks for an "id" key at depth 1 with a complete string or integer value:
// `{"params":{"id":1},"id":2,` gives 2, since the first id lies at depth 2.
std::optional<Json> request_id(std::string_view start) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  // The end of the string token opening at `at` (one past its closing quote), or npos.
  const auto string_end = [&](std::size_t at) -> std::size_t {
    for (std::size_t i = at + 1; i < start.size(); ++i) {
      if (start[i] == '\\') {
        // Skips the escaped character, so `\"` does not end the string.
        ++i;
      } else if (start[i] == '"') {
        return i + 1;
      }
    }
    return std::string_view::npos;
  };
  int depth = 0;
  std::size_t at = 0;
  while (at < start.size()) {
    const char c = start[at];
    if (c == '{' || c == '[') {
      ++depth;
      ++at;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      ++at;
      continue;
    }
    if (c != '"') {
      ++at;
      continue;
    }
    const std::size_t end = string_end(at);
    if (end == std::string_view::npos) {
      ++at;  // an unclosed quote begins no token
      continue;
    }
    const std::string_view token = start.substr(at, end - at);
    at = end;
    // Jumping over whole string tokens keeps braces inside a text from changing the depth.
    if (depth != 1 || token != "\"id\"") continue;
    std::size_t i = end;
    while (i < start.size() && is_space(start[i])) ++i;
    // Without a colon the token is a value and not a key, as in `{"method":"id",`.
    if (i >= start.size() || start[i] != ':') continue;
    ++i;
    while (i < start.size() && is_space(start[i])) ++i;
    std::size_t value_end = std::string_view::npos;
    if (i < start.size() && start[i] == '"') {
      value_end = string_end(i);
    } else {
      std::size_t j = i;
      if (j < start.size() && start[j] == '-') ++j;
      const std::size_t digits = j;
      while (j < start.size() && start[j] >= '0' && start[j] <= '9') ++j;
      // At least one digit is needed; a lone minus sign is no value.
      if (j > digits) value_end = j;
    }
    if (value_end == std::string_view::npos) continue;
    std::size_t k = value_end;
    while (k < start.size() && is_space(start[k])) ++k;
    // The value counts only with its delimiter in view. `{"id":12` may be the start of a longer
    // number, and in 1.5 the scan stops at the point, so neither is taken.
    if (k >= start.size() || (start[k] != ',' && start[k] != '}')) continue;
    const std::string_view text = start.substr(i, value_end - i);
    try {
      Json value = Json::parse(text);
      if (value.is_string() || value.is_number_integer()) return value;
      // An integer too large for 64 bits parses as a float, which would lose digits; its text is
      // kept as a wide id.
      if (value.is_number_float() && transport::is_integer_text(text)) return transport::wide_integer_id(text);
    } catch (const Json::exception&) {
    }
    // Reached when the text is not valid JSON, such as 007. The search ends there without looking
    // for another id.
    return std::nullopt;
  }
  return std::nullopt;
}

// A snapshot over all channels of the process; each name appears once however many such threads
// run.
std::vector<std::string> running_channel_threads() {
  std::vector<std::string> running;
  if (live_readers.load() > 0) running.emplace_back(READER_NAME);
  if (live_writers.load() > 0) running.emplace_back(WRITER_NAME);
  return running;
}

// Returns normally when no channel thread is left. Otherwise it ends the process with `code` and
// does not return.
void exit_past_blocked_streams(int code, const std::function<void()>& flush_logs) {
  const std::vector<std::string> blocked = running_channel_threads();
  if (blocked.empty()) return;
  std::string names;
  for (const auto& name : blocked) names += (names.empty() ? "" : ", ") + name;
  log().logf(logging::LogLevel::info, "Ending the process at once: %s still blocked on a stream", names);
  // `_exit` runs no exit handlers and flushes no stdio buffers, so the logs and stderr are flushed
  // by hand first.
  if (flush_logs) flush_logs();
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace vantel_zorvane::gateway
