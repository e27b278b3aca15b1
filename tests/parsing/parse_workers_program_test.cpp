// The worker program itself, driven frame by frame over its pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "parse_workers_support.h"
#include "support/captured_log.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using nlohmann::json;
using test_support::REAL_PARSE_WORKER;

// Gives the comparison with the engine something to differ in: both forms of import, a docstring,
// an annotated method and nested calls.
const char* PYTHON_SOURCE = R"(import os
from typing import List

class Greeter:
    """Says hello."""

    def greet(self, names: List[str]) -> str:
        return ", ".join(os.path.basename(n) for n in names)

def main():
    print(Greeter().greet(["a"]))
)";

// The counterpart for the other grammar, with an interface and a class that implements it, a
// constructor that declares a field, and an arrow function.
const char* TYPESCRIPT_SOURCE = R"(import { readFile } from "fs";

export interface Shape { area(): number; }

export class Circle implements Shape {
  constructor(private readonly r: number) {}
  area(): number { return Math.PI * this.r * this.r; }
}

export function total(shapes: Shape[]): number {
  return shapes.reduce((sum, s) => sum + s.area(), 0);
}
)";

// Each test gets a worker process of its own. SetUp reads the greeting at once because it is the
// first frame on the stream; left unread, it would be taken for the reply to the first ask().
class RealWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = detail::ChildProcess::spawn({REAL_PARSE_WORKER}, worker_environment());
    greeting_ = read_frame(child_->stdout_fd());
  }
  void TearDown() override {
    // TearDown also runs when SetUp has thrown, and then there may be no child.
    if (child_) {
      // The worker leaves when its input ends, so closing has to come before waiting; the other
      // way round, the wait would use up its 10 s.
      child_->close_stdin();
      child_->wait(10.0);
      child_.reset();
    }
    detail::wait_for_log_relays(10.0);
    test_support::expect_no_children_left();
  }
  // One request, one reply: reading before the next request is written keeps the pairs together. A
  // missing reply is noted as a failure and returned as null, whose size of 0 then fails a
  // caller's check for two elements.
  json ask(const json& request) {
    write_frame(child_->stdin_fd(), request);
    auto reply = read_frame(child_->stdout_fd());
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(json());
  }

  std::shared_ptr<detail::ChildProcess> child_;
  std::optional<json> greeting_;
};

TEST_F(RealWorker, GreetsWithTheProtocolVersionAndItsPid) {
  ASSERT_TRUE(greeting_.has_value());
  // The pid in the greeting is that of the spawned child, so the process that answers is the very
  // one that the tests wait for.
  EXPECT_EQ(*greeting_, json::array({"ready", PROTOCOL_VERSION, child_->pid()}));
}

TEST_F(RealWorker, ResultsEqualTheInProcessEngineFieldByField) {
  const ExtractionEngine engine;
  struct Case {
    const char* source;
    const char* language;
    const char* path;
    std::int64_t file_id;
  };
  // A source with a syntax error and a language nobody knows stand beside two ordinary sources.
  // Neither is an error of the protocol: both must be answered "ok", with the same result that the
  // engine gives.
  for (const Case& c : {Case{PYTHON_SOURCE, "python", "pkg/greeter.py", 17},
                        Case{TYPESCRIPT_SOURCE, "typescript", "src/shapes.ts", 3},
                        Case{"def broken(:\n    pass\n", "python", "bad.py", 0},
                        Case{"x", "cobol-nobody-knows", "a.cbl", 5}}) {
    const json reply = ask(json::array({"parse", c.source, c.language, c.path, c.file_id}));
    ASSERT_EQ(reply.size(), 2u) << c.path;
    EXPECT_EQ(reply[0], "ok") << c.path;
    const auto result = as_parse_result(reply[1]);
    ASSERT_TRUE(result.has_value()) << c.path;
    const ParseResult expected = engine.parse_content(c.source, c.language, c.path, c.file_id);
    EXPECT_TRUE(*result == expected) << c.path;
    EXPECT_EQ(result->symbols.size(), expected.symbols.size());
  }
  // Sanity: the cases are not all empty.
  EXPECT_FALSE(engine.parse_content(PYTHON_SOURCE, "python", "p.py").symbols.empty());
  EXPECT_FALSE(engine.parse_content(TYPESCRIPT_SOURCE, "typescript", "s.ts").symbols.empty());
}

TEST_F(RealWorker, AnswersUnknownRequestsAndGoesOn) {
  const std::string long_text(300, 'z');
  // In turn: the file id is missing, the verb is misspelled, the request is a bare text, it is a
  // bare number, and it has one element too many.
  for (const json& request : {json::array({"parse", "x", "python", "a.py"}),
                              json::array({"pars", "x", "python", "a.py", 0}), json("hello"), json(42),
                              json::array({"parse", long_text, "python", "a.py", 0, 1})}) {
    const json reply = ask(request);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], "error");
    const std::string text = reply[1].get<std::string>();
    EXPECT_THAT(text, StartsWith("unknown request: "));
    // The request is quoted back as JSON, cut to 100 code points. The text of 300 'z' is therefore
    // shortened, while "hello" comes back whole with its quotes.
    EXPECT_EQ(text, "unknown request: " + first_code_points(request.dump(), 100));
  }
  // The same process answers a proper request, so the five bad ones left the stream in step.
  const json reply = ask(json::array({"parse", "def f(): pass\n", "python", "a.py", 0}));
  EXPECT_EQ(reply[0], "ok");
}

TEST_F(RealWorker, AParseThatRaisesIsAnsweredLoggedAndTheWorkerGoesOn) {
  test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker");
  // Five elements with the right verb pass as a parse request. It fails only when the text in the
  // last place is read as a number.
  const json reply = ask(json::array({"parse", "x = 1\n", "python", "bad_id.py", "not a number"}));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0], "error");
  // The kind is a stable name of ours, not a compiler's type name.
  EXPECT_THAT(reply[1].get<std::string>(), StartsWith("JsonError: [json.exception.type_error"));
  EXPECT_EQ(ask(json::array({"parse", "x = 1\n", "python", "ok.py", 0}))[0], "ok");
  // The log is judged only after the worker has left and its relay has finished; before that, the
  // warning could still be on its way.
  child_->close_stdin();
  EXPECT_EQ(child_->wait(10.0), 0);
  detail::wait_for_log_relays(10.0);
  const auto warnings = log.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  // The report arrives as one record, not one for each line: the error follows the first line
  // after " | ".
  EXPECT_THAT(warnings[0].message, StartsWith(fmt::format("parse worker {}: WARNING vantel_zorvane.parsing.parse_worker: "
                                                          "parsing bad_id.py failed | ",
                                                          child_->pid())));
  EXPECT_THAT(warnings[0].message, HasSubstr("type_error"));
  // Relayed on a thread whose whole name the kernel cannot keep.
  EXPECT_EQ(warnings[0].thread, "zorvane-parse-log-" + std::to_string(child_->pid()));
}

TEST_F(RealWorker, AClosedInputEndsItCleanly) {
  test_support::CapturedLog log;
  child_->close_stdin();
  // An end between two frames reads as no value, whereas one inside a frame would throw. So the
  // worker left no partial frame behind.
  EXPECT_FALSE(read_frame(child_->stdout_fd()).has_value());
  EXPECT_EQ(child_->wait(10.0), 0);
  detail::wait_for_log_relays(10.0);
  EXPECT_TRUE(log.at_least(logging::LogLevel::warning).empty());
}

TEST_F(RealWorker, AnOversizedHeaderEndsItWithItsError) {
  test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker");
  const std::uint32_t length = MAX_FRAME_BYTES + 1;
  // The length goes out with its lowest byte first: 536870913 is 0x20000001 and is sent as 01 00
  // 00 20.
  const unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  // No payload follows, so the worker has to refuse on the strength of the header alone.
  ASSERT_EQ(::write(child_->stdin_fd(), header, 4), 4);
  EXPECT_FALSE(read_frame(child_->stdout_fd()).has_value());
  // The exit code 1 sets this end apart from the 0 of a closed input. The reason goes to the log,
  // not into a reply.
  EXPECT_EQ(child_->wait(10.0), 1);
  detail::wait_for_log_relays(10.0);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], HasSubstr("a message of 536870913 bytes is not plausible"));
}

TEST(WorkerProgram, RunsAtALowerPriority) {
  auto child = detail::ChildProcess::spawn({REAL_PARSE_WORKER}, worker_environment());
  // By the time of the greeting the worker has set its priority; an earlier look could still find
  // the inherited one.
  ASSERT_TRUE(read_frame(child->stdout_fd()).has_value());
  std::ifstream stat("/proc/" + std::to_string(child->pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The second field is the program name in parentheses, which may itself contain spaces or ')'.
  // Counting therefore starts after the last ')', and the 2 skips it and the space behind it.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  // Field 19 of stat is the nice value; the list here starts at field 3.
  const int nice = std::stoi(values.at(16));
  errno = 0;
  const int own = ::getpriority(PRIO_PROCESS, 0);
  // Ten above this process, capped at 19, the highest nice value on Linux: from 0 it becomes 10,
  // from 15 it becomes 19.
  EXPECT_EQ(nice, std::min(own + 10, 19));
  child->close_stdin();
  EXPECT_EQ(child->wait(10.0), 0);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
