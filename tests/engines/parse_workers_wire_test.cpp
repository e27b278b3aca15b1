// The frames between the daemon and a parse worker, over real pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "vantel_zorvane/engines/parse_worker.h"

namespace vantel_zorvane::engines {
namespace {

using nlohmann::json;

// Sends frames through a pipe and checks what read_frame returns or throws. A frame is a four-byte
// little-endian length followed by a MessagePack payload. Some tests write raw bytes to build
// broken frames, while others use write_frame and read the messages back. The write end must be
// closed before a test expects the end of the stream, or the reader would block. Most tests write
// and read on one thread, which works because their data fits in the pipe's buffer.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_ = fds[0];
    write_ = fds[1];
    ::fcntl(write_, F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    close_write();
    if (read_ >= 0) ::close(read_);
  }
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  // Setting the descriptor to -1 lets a test close early and the destructor call this again
  // without closing a number that may since have been reused.
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void write_raw(const std::string& bytes) { ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  int read_ = -1;
  int write_ = -1;
};

// Each cast keeps the low eight bits, lowest byte first: 10 becomes 0A 00 00 00, and 536870913
// becomes 01 00 00 20. The braces build the string from single characters, so zero bytes are kept.
std::string header(std::uint32_t length) {
  return std::string{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 24)};
}

// Mixes values that a codec could easily lose: non-ASCII names, empty strings, a default-built
// symbol, and references with and without their optional parts.
ParseResult full_result() {
  ParseResult result;
  result.path = "pkg/mod.py";
  result.language = "python";
  result.content_hash = std::string(64, 'a');
  models::Symbol symbol;
  symbol.id = 12;
  symbol.file_id = 7;
  symbol.name = "f\xC3\xA9";
  symbol.kind = "function";
  symbol.fqn = "pkg.mod.f\xC3\xA9";
  symbol.start_line = 3;
  symbol.end_line = 9;
  symbol.signature = "def f\xC3\xA9(x)";
  symbol.is_export = true;
  symbol.docstring = "";
  symbol.body_digest = "abc";
  result.symbols = {symbol, models::Symbol{}};
  result.references = {ReferenceInfo{"os.path", 4, "call", "os", "pkg.mod.f\xC3\xA9", "os", "p"},
                       ReferenceInfo{"x", 1, "read", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  result.errors = {"one", ""};
  result.syntax_error = SyntaxIssue{2, "unexpected token"};
  result.module = symbol;
  return result;
}

TEST(ParseWorkerFrames, AStreamThatEndsAtOnceYieldsNothing) {
  Pipe pipe;
  pipe.close_write();
  EXPECT_FALSE(read_frame(pipe.read_end()).has_value());
}

TEST(ParseWorkerFrames, AStreamEndingInsideAHeaderOrAPayloadIsAnError) {
  // The explicit lengths matter: without them the string would end at the first zero byte, and all
  // three cases would hold one byte.
  for (const std::string& bytes : {std::string("\x01"), std::string("\x01\x00", 2), std::string("\x01\x00\x00", 3)}) {
    Pipe pipe;
    pipe.write_raw(bytes);
    pipe.close_write();
    try {
      read_frame(pipe.read_end());
      ADD_FAILURE() << "no error for " << bytes.size() << " header bytes";
    } catch (const FrameEndOfStream& error) {
      EXPECT_STREQ(error.what(), "the stream ended in the middle of a message header");
    }
  }
  Pipe pipe;
  // The header promises 10 payload bytes but only 3 follow.
  pipe.write_raw(header(10) + "abc");
  pipe.close_write();
  try {
    read_frame(pipe.read_end());
    ADD_FAILURE() << "no error for a short payload";
  } catch (const FrameEndOfStream& error) {
    EXPECT_STREQ(error.what(), "the stream ended in the middle of a message");
  }
}

TEST(ParseWorkerFrames, AHeaderAboveTheCapIsRefusedBeforeAnyPayloadByte) {
  Pipe pipe;
  pipe.write_raw(header(MAX_FRAME_BYTES + 1) + "XYZ");
  pipe.close_write();
  try {
    read_frame(pipe.read_end());
    ADD_FAILURE() << "no error";
  } catch (const FrameTooLarge& error) {
    EXPECT_STREQ(error.what(), "a message of 536870913 bytes is not plausible");
  }
  char rest[3];
  EXPECT_EQ(::read(pipe.read_end(), rest, 3), 3);  // nothing past the header was consumed
  EXPECT_EQ(std::string(rest, 3), "XYZ");
}

TEST(ParseWorkerFrames, AHeaderAtTheCapIsAccepted) {
  Pipe pipe;
  // A text of exactly the cap: msgpack str32 adds 5 bytes of its own.
  std::string text(MAX_FRAME_BYTES - 5, 'q');
  std::vector<std::uint8_t> bytes = json::to_msgpack(json(text));
  ASSERT_EQ(bytes.size(), MAX_FRAME_BYTES);
  // The frame is far larger than the pipe's buffer, so the write blocks until the reader drains
  // it; on one thread this would hang.
  std::thread writer([&] {
    write_frame(pipe.write_end(), json(text));
    pipe.close_write();
  });
  const auto message = read_frame(pipe.read_end());
  // Joined before the fatal assertion, since returning with a joinable thread would terminate the
  // process.
  writer.join();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->get_ref<const std::string&>().size(), text.size());
  EXPECT_FALSE(read_frame(pipe.read_end()).has_value());
}

TEST(ParseWorkerFrames, FramesArriveInOrderAndParseResultsRoundTrip) {
  Pipe pipe;
  const ParseResult full = full_result();
  ParseResult bare;
  bare.path = "a.ts";
  const json messages[] = {json::array({"ok", parse_result_message(full)}), json::array({"ok", parse_result_message(bare)}),
                           json::array({"ready", 1, 4242}), json::array({"error", ""})};
  // All four frames are queued before the first read, so the reader must stop exactly at each
  // frame's end.
  for (const auto& message : messages) write_frame(pipe.write_end(), message);
  for (const auto& message : messages) {
    const auto read = read_frame(pipe.read_end());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, message);
  }
  pipe.close_write();
  EXPECT_FALSE(read_frame(pipe.read_end()).has_value());
  // Each record arrives equal and of its kind.
  Pipe again;
  write_frame(again.write_end(), json::array({"ok", parse_result_message(full), "extra"}));
  const auto read = read_frame(again.read_end());
  ASSERT_TRUE(read.has_value());
  const auto result = as_parse_result((*read)[1]);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result == full);
  // An empty optional never equals a value, so this also checks that decoding succeeded.
  EXPECT_EQ(as_parse_result(parse_result_message(bare)), bare);
  EXPECT_FALSE(as_parse_result(json("text")).has_value());
  EXPECT_FALSE(as_parse_result(json::binary({1, 2, 3})).has_value());
}

TEST(ParseWorkerFrames, WritingToAClosedReaderIsAnIoError) {
  // Uses bare descriptors because Pipe has no way to close its read end early.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // The exception can be seen only if SIGPIPE does not end the process first, as its default
  // action would.
  EXPECT_THROW(write_frame(fds[1], json::array({"parse", "x"})), FrameIoError);
  ::close(fds[1]);
}

TEST(ParseWorkerFrames, APayloadThatDoesNotDecodeRaisesTheDecoderError) {
  Pipe pipe;
  // The frame itself is complete, one byte as announced, so the failure comes from decoding and
  // not from the stream's end.
  pipe.write_raw(header(1) + "\xC1");  // 0xC1 is never used in MessagePack
  EXPECT_THROW(read_frame(pipe.read_end()), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace vantel_zorvane::engines
