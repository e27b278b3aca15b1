// A pipe pair standing for a process's standard streams in a test: the test writes what the
// code under test reads, and reads what it writes, with every wait bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantel_zorvane::test_support {

// The next line that `fd` gives (its line feed included), reading into `pending` what comes
// after it; none when no whole line came within `timeout_ms`. At the end of the stream, the
// rest without a line feed, once.
inline std::optional<std::string> read_line_from(int fd, std::string& pending, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end + 1);
      pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (pending.empty()) return std::nullopt;
      std::string rest = std::move(pending);
      pending.clear();
      return rest;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

class StreamPipes {
 public:
  StreamPipes() {
    if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(output_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~StreamPipes() {
    for (int fd : {input_[0], input_[1], output_[0], output_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  StreamPipes(const StreamPipes&) = delete;
  StreamPipes& operator=(const StreamPipes&) = delete;

  // The ends the code under test reads and writes.
  int input_fd() const { return input_[0]; }
  int output_fd() const { return output_[1]; }

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(input_[1], bytes.data(), bytes.size());
      if (wrote <= 0) throw std::runtime_error("write to the pipe failed");
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  void close_input() {
    ::close(input_[1]);
    input_[1] = -1;
  }
  void close_output_reader() {
    ::close(output_[0]);
    output_[0] = -1;
  }

  // The next line written (its line feed included), or none when none came in `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms = 10000) { return read_line_from(output_[0], pending_, timeout_ms); }

 private:
  int input_[2] = {-1, -1};
  int output_[2] = {-1, -1};
  std::string pending_;
};

}  // namespace vantel_zorvane::test_support
