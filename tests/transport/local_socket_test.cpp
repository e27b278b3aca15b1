/*
 * Drives the Unix socket server, the client's connect and the framed protocol over real sockets in
 * a directory made for the test. The server has to listen before a client connects; serve then
 * hands accepted sockets to a handler, and its task is cancelled and awaited before the listener
 * goes away. Asynchronous bodies run to their end on an event loop of their own. Where both ends
 * can share that loop, connect_pair supplies them, and tests that need another process or another
 * user start a child.
 */
#include "vantel_zorvane/transport/local_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/socket_dir.h"
#include "vantel_zorvane/transport/keepalive.h"

namespace vantel_zorvane::transport {
namespace {
namespace fs = std::filesystem;
using runtime::owned;
using test_support::CapturedLog;
using test_support::ChildProcess;
using test_support::SocketDir;

// An unused user and group for the checks against another user's process.
constexpr int OTHER_UID = 65534;

// Changing the user and group ids alone would leave the child with root's supplementary groups, so
// these are cleared too.
std::vector<std::string> as_other_user() {
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(OTHER_UID), "--regid=" + std::to_string(OTHER_UID),
          "--clear-groups"};
}

// Only a privileged process can switch to another user, so the tests that need one are skipped
// elsewhere.
bool can_run_as_other_user() { return ::geteuid() == 0 && fs::exists("/usr/bin/setpriv"); }

// The call returns once the body has finished, which is why the bodies may capture the test's
// locals by reference. Each call gets a fresh loop, so no task carries over to the next.
void run(asio::awaitable<void> body) {
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, std::move(body));
}

// A connected pair of sockets of one loop: the server's end and the client's.
struct SocketPair {
  LocalSocket server;
  LocalSocket client;
};

asio::awaitable<SocketPair> connect_pair(const fs::path& path) {
  auto& loop = *runtime::EventLoop::current();
  auto listener = std::make_shared<LocalSocketServer>(loop, path);
  listener->listen();
  auto accepted = std::make_shared<std::optional<LocalSocket>>();
  auto got_one = std::make_shared<runtime::Event>();
  // The handler moves the socket out before it ends. Left in the parameter, it would be destroyed
  // together with the coroutine.
  LocalSocketServer::Handler keep = [accepted, got_one](LocalSocket socket) -> asio::awaitable<void> {
    accepted->emplace(std::move(socket));
    got_one->set();
    co_return;
  };
  auto serving = runtime::spawn(listener->serve(keep), "serve");
  auto client = co_await connect_local_socket(path, 5.0);
  // The client's connect can finish before the handler has run, so the server's end is taken only
  // after this event.
  co_await got_one->wait();
  // Cancelling only asks the task to stop. Waiting for it makes sure that serve no longer uses the
  // listener, and the CancelledError that comes out is the expected end.
  serving.cancel();
  try {
    co_await serving.wait();
  } catch (const runtime::CancelledError&) {
  }
  co_return SocketPair{std::move(**accepted), std::move(client)};
}

// Writes past the protocol, so that a test can send part of a frame or a false header. With
// MSG_NOSIGNAL a closed peer gives an error here and not a signal that ends the test program.
void write_raw(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

TEST(LocalSocket, TwoProcessesExchangeFrames) {
  SocketDir dir;
  const fs::path path = dir.path() / "w.sock";
  run(owned([&]() -> asio::awaitable<void> {
    auto& loop = *runtime::EventLoop::current();
    LocalSocketServer listener(loop, path);
    listener.listen();
    std::vector<Json> echoed;
    runtime::Event finished;
    LocalSocketServer::Handler talk = [&](LocalSocket socket) -> asio::awaitable<void> {
      FramedProtocol protocol(std::move(socket));
      for (int i = 0; i < 20; ++i) {
        // The text grows from empty to 95000 bytes (19 * 5000) and changes its letter each time,
        // so both tiny and large frames cross the process boundary.
        const Json message = {{"jsonrpc", "2.0"}, {"id", i}, {"method", "m"}, {"params", {{"text", std::string(i * 5000, 'a' + i % 26)}}}};
        co_await protocol.write(message);
        auto answer = co_await protocol.receive(10.0);
        // No value means that the child closed the stream. The loop then ends early, and the count
        // of 20 below reports it.
        if (!answer) break;
        echoed.push_back(std::move(*answer));
      }
      protocol.close();
      finished.set();
    };
    auto serving = runtime::spawn(listener.serve(talk), "serve");
    ChildProcess child("echo-client", path.string());
    co_await finished.wait(runtime::Seconds(30));
    serving.cancel();
    try {
      co_await serving.wait();
    } catch (const runtime::CancelledError&) {
    }
    EXPECT_EQ(child.report(), "done");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(echoed.size(), 20u);
    for (int i = 0; i < static_cast<int>(echoed.size()); ++i) {
      // Each answer is awaited before the next message goes out, so the answers must carry the ids
      // in the order sent.
      EXPECT_EQ(echoed[i]["echo"]["id"], i);
      EXPECT_EQ(echoed[i]["echo"]["params"]["text"].get<std::string>().size(), static_cast<std::size_t>(i * 5000));
    }
  }));
}

TEST(LocalSocket, ConcurrentWritersNeverInterleaveTheirFrames) {
  SocketDir dir;
  run(owned([&]() -> asio::awaitable<void> {
    auto pair = co_await connect_pair(dir.path() / "w.sock");
    FramedProtocol writer_side(std::move(pair.server));
    FramedProtocol reader_side(std::move(pair.client));
    // Frames far larger than the socket's buffer, so every write is cut into pieces that a
    // second writer could slip between.
    constexpr int WRITERS = 8, EACH = 6;
    std::vector<runtime::Task<void>> writers;
    for (int w = 0; w < WRITERS; ++w) {
      // The writer's number is captured by value because the loop goes on changing w while the
      // tasks run.
      writers.push_back(runtime::spawn(owned([&writer_side, w]() -> asio::awaitable<void> {
        for (int n = 0; n < EACH; ++n) {
          // Length and letter identify the sender: message 2 of writer 3 is 303002 times the
          // letter d. Bytes from another frame would show as a wrong letter, a wrong length or a
          // payload that does not parse.
          const Json message = {{"writer", w}, {"n", n}, {"body", std::string(300000 + w * 1000 + n, static_cast<char>('a' + w))}};
          co_await writer_side.write(message);
        }
      })));
    }
    std::vector<int> next(WRITERS, 0);
    for (int i = 0; i < WRITERS * EACH; ++i) {
      auto message = co_await reader_side.receive(30.0);
      // The ASSERT macros leave by a plain return, which a coroutine does not allow, so this is an
      // EXPECT followed by a break.
      EXPECT_TRUE(message.has_value());
      if (!message) break;
      const int w = (*message)["writer"];
      const int n = (*message)["n"];
      // Holds the next number due from each writer. Writers may take turns in any order, but each
      // awaits its write before starting the next, so its own numbers must arrive as 0, 1, 2 and
      // so on.
      EXPECT_EQ(n, next[w]++);
      const std::string& body = (*message)["body"].get_ref<const std::string&>();
      EXPECT_EQ(body.size(), static_cast<std::size_t>(300000 + w * 1000 + n));
      EXPECT_EQ(body.find_first_not_of(static_cast<char>('a' + w)), std::string::npos);
    }
    // The tasks hold a reference to writer_side, so they have to finish before it is destroyed.
    for (auto& writer : writers) co_await writer.wait();
  }));
}

TEST(LocalSocket, AnOversizedHeaderIsRefusedBeforeItsPayload) {
  SocketDir dir;
  run(owned([&]() -> asio::awaitable<void> {
    auto pair = co_await connect_pair(dir.path() / "w.sock");
    FramedProtocol server(std::move(pair.server));
    const std::uint32_t length = MAX_MESSAGE_SIZE + 1;
    std::string header(4, '\0');
    // The header is built by hand, lowest byte first, because encode_frame refuses to send a
    // message of this size.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    write_raw(pair.client.native_handle(), header + "{\"a\":");
    // No payload follows, so a reader that waited for it would time out instead.
    bool refused = false;
    try {
      co_await server.receive(5.0);
    } catch (const ProtocolError& error) {
      refused = true;
      // The message has to name the announced length, 16777217, which is one past the limit of
      // 16777216 bytes.
      EXPECT_NE(std::string(error.what()).find("16777217"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(refused);
  }));
}

TEST(LocalSocket, ReceiveTimesOutSayingWhetherItWaitedForAHeaderOrInsideAMessage) {
  SocketDir dir;
  run(owned([&]() -> asio::awaitable<void> {
    auto pair = co_await connect_pair(dir.path() / "w.sock");
    FramedProtocol server(std::move(pair.server));
    // What a receive of 0.1 s waited for when it timed out ("" when it did not).
    auto waited_for = [&server]() -> asio::awaitable<std::string> {
      try {
        co_await server.receive(0.1);
      } catch (const ReadTimeoutError& error) {
        co_return error.waiting_for();
      }
      co_return "";
    };
    const std::string idle = co_await waited_for();
    EXPECT_EQ(idle, "header");
    // A header timeout loses nothing: the message sent afterwards arrives whole.
    const std::string frame = encode_frame(Json{{"n", 1}});
    // Two of the four header bytes are enough for the message to count as begun, so this timeout
    // says "message" although the length is not known yet.
    write_raw(pair.client.native_handle(), frame.substr(0, 2));
    const std::string in_header = co_await waited_for();
    EXPECT_EQ(in_header, "message");
    // These five bytes complete the header and bring the first three of the payload, so the next
    // timeout falls inside the payload.
    write_raw(pair.client.native_handle(), frame.substr(2, 5));
    const std::string in_payload = co_await waited_for();
    EXPECT_EQ(in_payload, "message");
    write_raw(pair.client.native_handle(), frame.substr(7));
    // The frame came in three pieces with two timeouts between them. It decodes whole only if the
    // protocol keeps what it has read from one receive to the next.
    auto message = co_await server.receive(1.0);
    EXPECT_EQ(message, Json({{"n", 1}}));
  }));
}

TEST(LocalSocket, ACancelledReceiveLosesNoByteAndTheStreamEndsCleanOrInsideAMessage) {
  SocketDir dir;
  run(owned([&]() -> asio::awaitable<void> {
    auto pair = co_await connect_pair(dir.path() / "w.sock");
    FramedProtocol server(std::move(pair.server));
    auto receiving = runtime::spawn(server.receive(), "receive");
    // Yielding lets the receive start and wait for bytes. Without it, the cancel could reach a
    // task that has not begun to read.
    co_await runtime::yield_now();
    receiving.cancel();
    bool cancelled = false;
    try {
      co_await receiving.wait();
    } catch (const runtime::CancelledError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    const std::string frame = encode_frame(Json{{"n", 2}});
    // One send carries a whole frame and three bytes of the next header. The first receive must
    // return the message and keep the surplus for the second.
    write_raw(pair.client.native_handle(), frame + frame.substr(0, 3));
    auto message = co_await server.receive(1.0);
    EXPECT_EQ(message, Json({{"n", 2}}));
    // The stream now ends after three of four header bytes, which is an IncompleteReadError and
    // not an ordinary end.
    pair.client.close();
    bool incomplete = false;
    try {
      co_await server.receive(1.0);
    } catch (const IncompleteReadError&) {
      incomplete = true;
    }
    EXPECT_TRUE(incomplete);
  }));
  run(owned([&]() -> asio::awaitable<void> {
    auto pair = co_await connect_pair(dir.path() / "w2.sock");
    FramedProtocol server(std::move(pair.server));
    // Closed between messages, with no byte pending, the stream ends normally: receive returns no
    // value and does not throw.
    pair.client.close();
    auto message = co_await server.receive(1.0);
    EXPECT_FALSE(message.has_value());
  }));
}

TEST(LocalSocket, AConnectionPastTheBoundGetsAGoodbyeWithTheReasonAndIsClosed) {
  SocketDir dir;
  const fs::path path = dir.path() / "w.sock";
  CapturedLog log("vantel_zorvane.transport.local_socket");
  run(owned([&]() -> asio::awaitable<void> {
    auto& loop = *runtime::EventLoop::current();
    // The bound is two open connections, so the third client is the one to be turned away.
    LocalSocketServer listener(loop, path, {"test", 2});
    listener.listen();
    runtime::Event release;
    int served = 0;
    // The handler holds its connection until release is set, which keeps both places taken while
    // the third client tries.
    LocalSocketServer::Handler hold = [&](LocalSocket socket) -> asio::awaitable<void> {
      ++served;
      co_await release.wait();
      socket.close();
    };
    auto serving = runtime::spawn(listener.serve(hold), "serve");
    std::vector<FramedProtocol*> clients;
    std::vector<std::unique_ptr<FramedProtocol>> owned_clients;
    // Clients come one at a time. The wait at the end of each round lets served reach 1 and then 2
    // before the next connects, so the third is sure to find the server full; its own round asks
    // for no more than 2, since no handler runs for it.
    for (int i = 0; i < 3; ++i) {
      auto socket = co_await connect_local_socket(path, 5.0);
      owned_clients.push_back(std::make_unique<FramedProtocol>(std::move(socket)));
      while (served < std::min(i + 1, 2)) co_await runtime::yield_now();
    }
    auto goodbye = co_await owned_clients[2]->receive(5.0);
    EXPECT_TRUE(goodbye && is_goodbye_message(*goodbye));
    // The reason only has to begin with the constant, so the server may add details after it.
    if (goodbye) EXPECT_EQ(get_goodbye_reason(*goodbye).rfind(TOO_MANY_CONNECTIONS_REASON, 0), 0u) << goodbye->dump();
    // After the goodbye the stream ends normally, so the refused client reads no value and gets no
    // error.
    auto after = co_await owned_clients[2]->receive(5.0);
    EXPECT_FALSE(after.has_value());
    EXPECT_EQ(served, 2);
    // The refused connection does not count as open.
    EXPECT_EQ(listener.open_connections(), 2u);
    // The handlers refer to release and served, which live in this coroutine, so both connections
    // must be gone before it ends.
    release.set();
    while (listener.open_connections() > 0) co_await runtime::yield_now();
    serving.cancel();
    try {
      co_await serving.wait();
    } catch (const runtime::CancelledError&) {
    }
  }));
  bool logged = false;
  for (const auto& message : log.messages()) logged = logged || message.find("2 connections are open already") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(LocalSocket, AStaleSocketFileIsReplacedAndALiveOneOrAnotherFileIsLeftAlone) {
  SocketDir dir;
  const fs::path path = dir.path() / "w.sock";
  run(owned([&]() -> asio::awaitable<void> {
    auto& loop = *runtime::EventLoop::current();
    {
      // A socket file that nobody serves any more, as a crashed server leaves it.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      // Bind creates the file, and closing the descriptor does not remove it, so a socket file
      // stays behind that nobody listens on.
      EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    LocalSocketServer first(loop, path);
    EXPECT_NO_THROW(first.listen());
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The mask leaves the permission bits alone: read and write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    LocalSocketServer second(loop, path);
    // The first server is still listening on this path, so the second must fail and leave the file
    // in place; removing it would cut the first off from new clients.
    EXPECT_THROW(second.listen(), std::system_error);
    EXPECT_TRUE(fs::exists(path));
    const fs::path file = dir.path() / "notes.txt";
    std::ofstream(file) << "keep me";
    LocalSocketServer third(loop, file);
    // An ordinary file is not a leftover socket, so listen must refuse and not delete it to make
    // room.
    EXPECT_THROW(third.listen(), std::system_error);
    EXPECT_TRUE(fs::is_regular_file(file));
    // A Unix socket address has room for 108 bytes of path on Linux. This name alone has 120, so
    // it has to fail and not be cut to a different path.
    LocalSocketServer too_long(loop, dir.path() / std::string(120, 'x'));
    EXPECT_THROW(too_long.listen(), std::system_error);
    first.close();
    // Closing takes the socket file away, so an orderly end leaves nothing stale for the next
    // server.
    EXPECT_FALSE(fs::exists(path));
    // Nothing above awaits, and this statement is what makes the lambda a coroutine.
    co_return;
  }));
}

TEST(LocalSocket, ConnectingWhereNobodyListensFailsWithTheReason) {
  SocketDir dir;
  const fs::path missing = dir.path() / "none.sock";
  const fs::path stale = dir.path() / "stale.sock";
  {
    // Binding and closing without ever listening leaves a file that refuses connections, as
    // opposed to the other path, where there is no file at all.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  std::vector<int> errors;
  run(owned([&]() -> asio::awaitable<void> {
    for (const fs::path& path : {missing, stale}) {
      try {
        auto socket = co_await connect_local_socket(path, 1.0);
        // A connection that succeeds by mistake is noted as 0, so the comparison below shows which
        // of the two paths it was.
        errors.push_back(0);
      } catch (const std::system_error& error) {
        errors.push_back(error.code().value());
      }
    }
  }));
  // The order follows the loop: a missing file gives ENOENT, and a socket file with no listener
  // gives ECONNREFUSED. A caller can tell the two apart by the code.
  EXPECT_EQ(errors, (std::vector<int>{ENOENT, ECONNREFUSED}));
}

TEST(LocalSocket, RuntimeSocketsLiveInThePrivateStateDirectory) {
  SocketDir dir;
  // The variable points into the test's own directory, so the user's real runtime directory is not
  // touched.
  test_support::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const fs::path path = runtime_socket_path("w.sock");
  EXPECT_EQ(path, dir.path() / "vantel-zorvane" / "w.sock");
  struct stat info {};
  ::stat(path.parent_path().c_str(), &info);
  // Asking for the path also leaves its directory in place, open to the owner alone. Were it
  // missing, stat would leave the zeroed mode and this check would fail.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(LocalSocket, AClientOfAnotherUserIsRefusedAndLogged) {
  if (!can_run_as_other_user()) GTEST_SKIP() << "needs root and setpriv to run a client as uid " << OTHER_UID;
  SocketDir dir;
  // A directory and socket that user may reach, as a misconfigured machine could have them:
  // the peer check must refuse what the directory's mode would otherwise keep out.
  ::chmod(dir.path().c_str(), 0755);
  const fs::path path = dir.path() / "w.sock";
  CapturedLog log("vantel_zorvane.transport.local_socket");
  bool handled = false;
  std::string report;
  run(owned([&]() -> asio::awaitable<void> {
    auto& loop = *runtime::EventLoop::current();
    // The first option is the name that the log line below uses, "the worker socket".
    LocalSocketServer listener(loop, path, {"worker", MAX_OPEN_CONNECTIONS});
    listener.listen();
    ::chmod(path.c_str(), 0666);
    // This runs only for a connection that passed the peer check, so the flag shows whether the
    // refusal came before the handler.
    LocalSocketServer::Handler mark = [&](LocalSocket) -> asio::awaitable<void> {
      handled = true;
      co_return;
    };
    auto serving = runtime::spawn(listener.serve(mark), "serve");
    ChildProcess child("raw-connect", path.string(), as_other_user());
    // Waits up to about ten seconds for the refusal to be logged. Sleeping on the loop, and not
    // blocking, gives the server its turn to accept and refuse.
    for (int i = 0; i < 1000 && log.messages().empty(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    // The server has closed the connection by now, so the child's reports come at once.
    for (int i = 0; i < 3 && report.find("closed") == std::string::npos; ++i) report += child.report();
    child.finish();
    serving.cancel();
    try {
      co_await serving.wait();
    } catch (const runtime::CancelledError&) {
    }
  }));
  EXPECT_FALSE(handled);
  // The child does connect, because the file modes allow it, and is then closed. So it is the
  // check of the peer's user that turns it away, not the file system.
  EXPECT_NE(report.find("connected"), std::string::npos) << report;
  EXPECT_NE(report.find("closed"), std::string::npos) << report;
  const auto messages = log.messages();
  // Exactly one line is expected, and the test has to stop here otherwise, since the checks below
  // read messages[0].
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Refused a connection to the worker socket"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("of user 65534"), std::string::npos) << messages[0];
}

TEST(LocalSocket, AClientRefusesAServerOfAnotherUser) {
  if (!can_run_as_other_user()) GTEST_SKIP() << "needs root and setpriv to run a server as uid " << OTHER_UID;
  SocketDir dir;
  const fs::path shared = dir.path() / "shared";
  // The other user must be able to create a socket here, so this directory is opened to everyone,
  // while the one above it lets others pass through but not write.
  fs::create_directory(shared);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(shared.c_str(), 0777);
  const fs::path path = shared / "w.sock";
  ChildProcess server("server", path.string(), as_other_user());
  // The child reports once it listens, so the connect below cannot fail merely because the server
  // was not up yet.
  ASSERT_EQ(server.report(), "listening");
  std::string refusal;
  run(owned([&]() -> asio::awaitable<void> {
    try {
      auto socket = co_await connect_local_socket(path, 5.0);
    } catch (const ProtocolError& error) {
      refusal = error.what();
    }
  }));
  // If the connect went through, refusal would still be empty and the search would fail.
  EXPECT_NE(refusal.find("of user 65534"), std::string::npos) << refusal;
  server.finish();
}

}  // namespace
}  // namespace vantel_zorvane::transport
