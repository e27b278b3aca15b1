/*
 * Plays the host for a StdioChannel: the test or a writer thread fills the input pipe and reads
 * the output pipe, while a coroutine on a fresh event loop starts the channel, reads or sends, and
 * closes it. Refusals are judged from both sides, by the lines the reader gets and by the error
 * line on the output. The encoder is held against Python's own json module, and the id recovery
 * against a table of cut-off lines. A test that leaves the input open must end the channel's
 * threads before its pipes go away.
 */
#include "vantel_zorvane/gateway/stdio_channel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/pipes.h"
#include "support/temp_dir.h"
#include "support/run_captured.h"

namespace vantel_zorvane::gateway {
namespace {

using test_support::CapturedLog;
using test_support::StreamPipes;

template <class T>
T run(asio::awaitable<T> body) {
  runtime::EventLoop loop;
  return runtime::run_until_complete(loop, std::move(body));
}

// Ends the input and waits until the channel threads are gone, so no thread still reads or
// writes a descriptor when the test closes it.
void end_channel_threads(std::initializer_list<StreamPipes*> pipes) {
  // Closing the input gives a reader blocked on it the end of file; without that the wait below
  // could run out.
  for (auto* pair : pipes) pair->close_input();
  // At most 1000 pauses of 10 ms, about 10 s, so a stuck thread fails the test instead of hanging
  // it.
  for (int i = 0; i < 1000 && !running_channel_threads().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(running_channel_threads().empty());
}

// Reads lines until the channel gives none.
asio::awaitable<std::vector<std::optional<std::string>>> read_all(StdioChannel& channel) {
  // The empty optional that marks the end is kept as the last element, so four delivered lines
  // give a size of 5 and an input with none gives 1.
  std::vector<std::optional<std::string>> lines;
  while (true) {
    auto line = co_await channel.read_line();
    const bool ended = !line.has_value();
    lines.push_back(std::move(line));
    if (ended) co_return lines;
  }
}

TEST(StdioChannelEncoding, IsByteIdenticalToPythonJsonDumpsWithAsciiEscapes) {
  test_support::TempDir temp;
  // Every control character, DEL, quotes and backslashes, text beyond ASCII and beyond the
  // basic plane, keys in their own order, and the floats Python writes its own way.
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  Json fixture;
  fixture["jsonrpc"] = "2.0";
  fixture["id"] = 7;
  fixture["result"] = {{"zeta", controls + "\x7f"},
                       {"alpha", "quote \" backslash \\ slash / tab \t"},
                       {"text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF"},
                       {"numbers", {0, -1, 1.5, 1e100, 0.1, -0.0, 123456789012345678LL}},
                       {"nested", {{"empty", Json::object()}, {"list", Json::array()}, {"null", nullptr}, {"t", true}}}};
  const auto input = temp.path() / "fixture.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it. The text is pure ASCII, so Python's default file encoding cannot
  // change it.
  std::ofstream(input) << fixture.dump(-1, ' ', true);
  const auto python = test_support::run_captured(
      {"python3", "-c",
       "import json, sys\n"
       "value = json.load(open(sys.argv[1]), object_pairs_hook=dict)\n"
       "sys.stdout.write(json.dumps(value, separators=(',', ':')) + '\\n')\n",
       input.string()});
  ASSERT_EQ(python.exit_code, 0);
  const std::string line = encode_message_line(fixture);
  EXPECT_EQ(line, python.output);
  EXPECT_NE(line.find("\\u007f"), std::string::npos);
  // U+1F600 lies beyond the basic plane and becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600,
  // whose upper ten bits 0x3D give d83d and lower ten bits 0x200 give de00.
  EXPECT_NE(line.find("\\ud83d\\ude00"), std::string::npos);
  for (unsigned char c : line.substr(0, line.size() - 1)) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
}

TEST(StdioChannelEncoding, RefusesWhatHasNoJsonText) {
  // 0xC3 opens a two-byte UTF-8 sequence that the space does not continue, 0xFF occurs nowhere in
  // UTF-8, and JSON has no spelling for NaN.
  EXPECT_THROW(encode_message_line(Json{{"text", "bad \xC3 byte"}}), MessageEncodingError);
  EXPECT_THROW(encode_message_line(Json{{"deep", {{"bad\xFF key", 1}}}}), MessageEncodingError);
  EXPECT_THROW(encode_message_line(Json{{"value", std::numeric_limits<double>::quiet_NaN()}}), MessageEncodingError);
}

TEST(StdioChannelLines, DeliversLinesUnchangedAndRefusesOneByteOverTheCap) {
  StreamPipes pipes;
  StdioChannel channel(pipes.input_fd(), pipes.output_fd());
  CapturedLog log("vantel_zorvane.gateway.stdio_channel");
  // A line of exactly the cap with its line feed, then one byte more carrying an id.
  const std::string head = "{\"id\":\"big-1\",\"pad\":\"";
  // The 3 stands for the quote, brace and line feed that follow the padding; taking off 2 instead
  // in the next line adds one x, so that line ends at the cap plus one.
  const std::string fits = head + std::string(MAX_LINE_BYTES - head.size() - 3, 'x') + "\"}\n";
  const std::string too_long = head + std::string(MAX_LINE_BYTES - head.size() - 2, 'x') + "\"}\n";
  ASSERT_EQ(fits.size(), MAX_LINE_BYTES);
  ASSERT_EQ(too_long.size(), MAX_LINE_BYTES + 1);
  // These lines are far larger than a pipe's buffer, so the writes block until the channel reads;
  // they need a thread beside the event loop.
  std::thread writer([&] {
    pipes.write("\n");
    pipes.write("{\"a\":1}\r\n");
    pipes.write(fits);
    pipes.write(too_long);
    pipes.write("last without line feed");
    pipes.close_input();
  });
  auto lines = run(runtime::owned([&]() -> asio::awaitable<std::vector<std::optional<std::string>>> {
    co_await channel.start();
    auto read = co_await read_all(channel);
    co_await channel.aclose();
    co_return read;
  }));
  writer.join();
  // Four delivered lines and the end marker; the refused line leaves no element, and the line
  // after it arrives whole.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1], "{\"a\":1}\r\n");
  EXPECT_EQ(lines[2]->size(), MAX_LINE_BYTES);
  EXPECT_EQ(lines[3], "last without line feed");
  EXPECT_FALSE(lines[4]);
  EXPECT_EQ(pipes.read_line(), "{\"jsonrpc\":\"2.0\",\"id\":\"big-1\",\"error\":{\"code\":-32600,\"message\":\"Request too "
                               "large: more than 16777216 bytes\"}}\n");
  bool logged = false;
  for (const auto& message : log.messages()) {
    logged |= message == "Refused a request line of 16777217 bytes (the cap is 16777216)";
  }
  EXPECT_TRUE(logged);
}

TEST(StdioChannelLines, ARefusedLineThatRunsIntoEndOfFileIsAnsweredThenTheInputEnds) {
  StreamPipes pipes;
  StdioChannel channel(pipes.input_fd(), pipes.output_fd());
  std::thread writer([&] {
    pipes.write("[{\"id\":5},");  // a batch: its ids are not the request's own
    // Twice the cap and no line feed, so the refusal has to be settled by the end of the input.
    pipes.write(std::string(MAX_LINE_BYTES * 2, ' '));
    pipes.close_input();
  });
  auto lines = run(runtime::owned([&]() -> asio::awaitable<std::vector<std::optional<std::string>>> {
    co_await channel.start();
    auto read = co_await read_all(channel);
    co_await channel.aclose();
    co_return read;
  }));
  writer.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(pipes.read_line(),
            "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"Request too large: more than "
            "16777216 bytes\"}}\n");
}

TEST(StdioChannelLines, HangingUpEndsReadingEvenBeforeStartAndWithLinesWaiting) {
  StreamPipes pipes;
  StdioChannel early(pipes.input_fd(), pipes.output_fd());
  // The hang-up comes before start() and before a whole line lies in the pipe; read_line() must
  // still give the end, not the line.
  early.hang_up();
  pipes.write("{\"waiting\":1}\n");
  auto first = run(runtime::owned([&]() -> asio::awaitable<std::optional<std::string>> {
    co_await early.start();
    auto line = co_await early.read_line();
    co_await early.aclose();
    co_return line;
  }));
  EXPECT_FALSE(first);

  StreamPipes other;
  StdioChannel channel(other.input_fd(), other.output_fd());
  auto later = run(runtime::owned([&]() -> asio::awaitable<std::optional<std::string>> {
    co_await channel.start();
    // Hung up from another thread while the reader waits on an open, silent input.
    std::thread([&channel] { channel.hang_up(); }).join();
    auto line = co_await channel.read_line();
    co_await channel.aclose();
    co_return line;
  }));
  // The second input is still open and nothing was written to it, so the hang-up alone explains
  // the empty result.
  EXPECT_FALSE(later);
  end_channel_threads({&pipes, &other});
}

TEST(StdioChannelOutput, WritesEachMessageAsOneLineAndCloseFlushesThem) {
  StreamPipes pipes;
  StdioChannel channel(pipes.input_fd(), pipes.output_fd());
  run(runtime::owned([&]() -> asio::awaitable<void> {
    co_await channel.start();
    // send() is not awaited, so the three messages may still be waiting when aclose() is called.
    for (int i = 0; i < 3; ++i) channel.send(Json{{"jsonrpc", "2.0"}, {"id", i}, {"result", Json::object()}});
    co_await channel.aclose();
  }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pipes.read_line(), "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + ",\"result\":{}}\n");
  }
  end_channel_threads({&pipes});
}

TEST(StdioChannelOutput, CloseGivesUpOnAWriterBlockedByAHostThatDoesNotRead) {
  StreamPipes pipes;
  StdioChannel channel(pipes.input_fd(), pipes.output_fd());
  const auto took = run(runtime::owned([&]() -> asio::awaitable<double> {
    co_await channel.start();
    // More than a pipe holds, so the writer blocks in write(2).
    channel.send(Json{{"big", std::string(4 * 1024 * 1024, 'x')}});
    // Taken after send(), so the time covers aclose() alone: at least its 0.2 s limit, and under 5
    // s as a wide margin for a slow machine.
    const auto started = runtime::Clock::now();
    co_await channel.aclose(0.2);
    co_return runtime::Seconds(runtime::Clock::now() - started).count();
  }));
  EXPECT_GE(took, 0.2);
  EXPECT_LT(took, 5.0);
  // Reading the pipe lets the writer finish; the channel's state outlives it.
  EXPECT_TRUE(pipes.read_line());
  end_channel_threads({&pipes});
}

TEST(StdioChannelOutput, AFailedWriteHangsUp) {
  std::signal(SIGPIPE, SIG_IGN);  // as every process of the system does
  StreamPipes pipes;
  StdioChannel channel(pipes.input_fd(), pipes.output_fd());
  pipes.close_output_reader();
  CapturedLog log("vantel_zorvane.gateway.stdio_channel");
  auto line = run(runtime::owned([&]() -> asio::awaitable<std::optional<std::string>> {
    co_await channel.start();
    channel.send(Json{{"jsonrpc", "2.0"}});
    // Nothing is written to the input and it is still open, so this returns only if the failed
    // write hangs the channel up.
    auto read = co_await channel.read_line();
    co_await channel.aclose();
    co_return read;
  }));
  EXPECT_FALSE(line);
  bool logged = false;
  for (const auto& message : log.messages()) logged |= message == "stdout closed by the host";
  EXPECT_TRUE(logged);
  end_channel_threads({&pipes});
}

TEST(RequestIdOfAPartialLine, RecoversOnlyTheRequestsOwnId) {
  struct Case {
    std::string start;
    std::optional<Json> id;
  };
  // A null, true or 1.5 is passed over and a later id counts, while 007 is no JSON number and ends
  // the search, so the 8 after it is not taken. A number needs a character after it, since
  // {"id":12 may be cut from 123. An id inside params or a batch is not the request's own, braces
  // inside a string do not upset the nesting, and a key spelled with an escape is not taken as id.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call")", 7},
      {R"({"id":"a\"b\u00e9","x)", "a\"b\xC3\xA9"},
      {R"({"id" : -12 })", -12},
      {R"({"id":-0,)", 0},
      {R"({"id":007,"id":8,)", std::nullopt},
      {R"({"id":null,"id":9,)", 9},
      {R"({"id":true,"id":"t",)", "t"},
      {R"({"id":1.5,"id":10})", 10},
      {R"({"params":{"id":3},"method":"x")", std::nullopt},
      {R"({"params":{"id":3},"id":4,)", 4},
      {R"({"id":12)", std::nullopt},
      {R"({"id":"cut)", std::nullopt},
      {R"([{"id":1},{"id":2}])", std::nullopt},
      {R"({"method":"id","x":1,"id":5})", 5},
      {R"({"text":"{{{","id":6,)", 6},
      {R"({"i\u0064":6,)", std::nullopt},
      {R"({"id":"bad \x escape",)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = request_id(c.start);
    EXPECT_EQ(id, c.id) << c.start;
    if (id && c.id) EXPECT_EQ(id->is_string(), c.id->is_string()) << c.start;
  }
}

}  // namespace
}  // namespace vantel_zorvane::gateway
