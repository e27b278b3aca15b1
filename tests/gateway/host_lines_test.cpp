// Host lines the gateway must refuse or echo exactly: nesting past the bound, and request ids
// of every JSON type and width.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway_support.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/gateway/host_messages.h"
#include "vantel_zorvane/gateway/stdio_channel.h"
#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/transport/json_rpc.h"

namespace vantel_zorvane::gateway {
namespace {

using testing::GatewaySession;

// `levels` objects, one inside the other.
std::string nested_objects(std::size_t levels) {
  std::string text;
  // Each level takes five opening bytes and one closing brace, hence the 6; two levels give
  // {"a":{"a":1}}.
  text.reserve(levels * 6);
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  text.append(levels, '}');
  return text;
}

// The bound is inclusive: MAX_MESSAGE_DEPTH levels parse, one more throws. Objects and arrays
// count alike, and the 100000 levels show that the refusal does not depend on being just past the
// bound.
TEST(HostMessages, RefusesNestingPastTheBoundBeforeParsing) {
  const std::string at_bound = nested_objects(transport::MAX_MESSAGE_DEPTH);
  EXPECT_TRUE(parse_host_message(at_bound).is_object());
  for (const std::size_t levels : {transport::MAX_MESSAGE_DEPTH + 1, std::size_t{100000}}) {
    EXPECT_THROW(parse_host_message(nested_objects(levels)), HostMessageTooDeepError) << levels;
    EXPECT_THROW(parse_host_message(std::string(levels, '[') + std::string(levels, ']')), HostMessageTooDeepError);
  }
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_host_message("{\"a\":\"" + std::string(100000, '[') + "\"}").is_object());
  // Text that is merely cut short raises the other error type, so callers can tell bad JSON from
  // excessive depth.
  EXPECT_THROW(parse_host_message("{\"a\":"), HostParseError);
}

TEST(HostMessages, KeepsIntegerIdsBeyondSixtyFourBitsAsWrittenAndOnlyIds) {
  const std::string wide = "123456789012345678901234567890";
  // The same 30 digits stand in five places. Only the top-level `id` and the `requestId` directly
  // inside `params` keep them; `n`, the deeper `requestId` and the top-level `requestId` become
  // floats, as the checks below show one by one.
  const Json message = parse_host_message(R"({"id":)" + wide + R"(,"params":{"requestId":-)" + wide + R"(,"n":)" + wide +
                                          R"(,"deeper":{"requestId":)" + wide + R"(}},"requestId":)" + wide + "}");
  EXPECT_EQ(transport::wide_integer_digits(message["id"]), wide);
  EXPECT_EQ(transport::wide_integer_digits(message["params"]["requestId"]), "-" + wide);
  EXPECT_TRUE(message["params"]["n"].is_number_float());
  EXPECT_TRUE(message["params"]["deeper"]["requestId"].is_number_float());
  EXPECT_TRUE(message["requestId"].is_number_float());
  // Fractions and exponents stay floats; integers within 64 bits stay integers.
  EXPECT_TRUE(parse_host_message(R"({"id":1e30})")["id"].is_number_float());
  EXPECT_TRUE(parse_host_message(R"({"id":1.0})")["id"].is_number_float());
  // The largest unsigned 64-bit value, 2^64 - 1, still fits and so remains an ordinary integer.
  EXPECT_EQ(parse_host_message(R"({"id":18446744073709551615})")["id"].get<std::uint64_t>(), 18446744073709551615u);
  // Inside an array the `id` is no longer at the top level, so its digits are not kept.
  EXPECT_EQ(parse_host_message(R"([{"id":)" + wide + "}]")[0]["id"].is_number_float(), true);
}

TEST(HostMessages, AWideIdIsWrittenDigitForDigitAndRecoveredFromALineStart) {
  const std::string wide = "-98765432109876543210";
  const Json response = transport::create_response(transport::wide_integer_id(wide), Json{{"n", 1}});
  // The id must appear as a bare number, without quotes, whatever form it has in memory.
  EXPECT_EQ(encode_message_line(response), R"({"jsonrpc":"2.0","id":)" + wide + R"(,"result":{"n":1}})" "\n");
  EXPECT_EQ(transport::id_literal(transport::wide_integer_id(wide)), wide);
  // This line breaks off inside a text and could not be parsed as a whole; the id has to be found
  // from its beginning alone.
  EXPECT_EQ(request_id(R"({"jsonrpc":"2.0","id":)" + wide + R"(,"method":"ping","params":{"pad":"xx)"),
            transport::wide_integer_id(wide));
  // An exponent makes the number a non-integer, so no id is returned, rather than the leading
  // digit 1.
  EXPECT_EQ(request_id(R"({"id":1e40,"method")"), std::nullopt);
}

// The line the gateway answers a ping with `id_text` as its id, or with the refusal of
// an id that is neither text nor an integer.
std::string ping_answer(const std::string& id_text) {
  // Includes the newline, because the tests compare the exact bytes of the line.
  return R"({"jsonrpc":"2.0","id":)" + id_text + R"(,"result":{}})" "\n";
}
const std::string INVALID_ID_ANSWER =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid request: the id must be a string or an integer"}})" "\n";

TEST(GatewayRequestIds, EchoesIntegersDigitForDigitAndRefusesIdsThatAreNeitherTextNorInteger) {
  GatewaySession session;
  // The ids sit on both sides of the 64-bit limits: 2^63 - 1, -2^63 and 2^64 - 1 still fit, the
  // next two are one step beyond, and the empty text is a valid id too.
  for (const std::string id : {"7", "-7", "0", "9223372036854775807", "-9223372036854775808", "18446744073709551615",
                               "18446744073709551616", "-9223372036854775809", "123456789012345678901234567890123456789",
                               R"("text")", R"("")"}) {
    session.write_line(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    session.next();
    // `next()` has to run first to fetch the line. The raw text is then compared, since a parsed
    // number could hide lost digits.
    EXPECT_EQ(session.last_line(), ping_answer(id)) << id;
  }
  // 1.0, 1e3 and -0.0 have whole values but are not written as integers, which is enough to refuse
  // them. Even a cancellation, normally unanswered, is refused once it carries such an id.
  for (const std::string id : {"1.5", "1.0", "1e3", "-0.0", "true", "false", "[1]", "{\"a\":1}", "[]"}) {
    for (const std::string method : {"ping", "tools/call", "notifications/cancelled"}) {
      session.write_line(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"("})");
      session.next();
      EXPECT_EQ(session.last_line(), INVALID_ID_ANSWER) << id << " " << method;
    }
    // Without a method the answer is still about the id, so the id is checked before the missing
    // method.
    session.write_line(R"({"jsonrpc":"2.0","id":)" + id + "}");
    session.next();
    EXPECT_EQ(session.last_line(), INVALID_ID_ANSWER) << id;
  }
  // A stray response with such an id is still only dropped.
  session.write_line(R"({"jsonrpc":"2.0","id":1.5,"result":{}})");
  session.expect_nothing_before_ping("after-ids");
  EXPECT_EQ(session.finish(), 0);
}

TEST(GatewayRequestIds, AWideIdIsACallsOwnIdForAnswersDuplicatesAndCancellation) {
  test_support::TempDir temp;
  testing::git_init_plain(temp.path() / "repo");
  GatewayOptions options;
  options.repo_root = temp.path() / "repo";
  GatewaySession session(options);
  // This is 2^128 and the next is 2^128 + 1. A double cannot tell them apart, so any comparison of
  // ids as floats would take the second call for a duplicate.
  const std::string wide = "340282366920938463463374607431768211456";
  const std::string near = "340282366920938463463374607431768211457";  // the same float, another id
  const auto call = [](const std::string& id, const std::string& query) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"search","arguments":{"query":")" +
           query + R"("}}})";
  };
  session.write_line(call(wide, "hold"));
  session.write_line(call(near, "echo"));
  const Json echoed = session.next();
  // Position 0 makes this a test of how the line starts, and the comma after the id rules out
  // further digits.
  EXPECT_EQ(session.last_line().rfind(R"({"jsonrpc":"2.0","id":)" + near + ",", 0), 0u) << session.last_line();
  EXPECT_FALSE(echoed["result"].contains("isError"));
  // The first call with this id is still held, so its exact digits must be recognised as a
  // duplicate while the neighbouring id was not.
  session.write_line(call(wide, "echo"));
  session.next();
  EXPECT_EQ(session.last_line(),
            R"({"jsonrpc":"2.0","id":)" + wide + R"(,"error":{"code":-32600,"message":"Duplicate request id"}})" "\n");
  // Cancelling the near id (no longer in flight) leaves the held call; its own id cancels it.
  session.write_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + near + "}}");
  session.write_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + wide + "}}");
  // The record writes the id in its JSON form, so the expected text is built with `dump()` and not
  // from the digits.
  EXPECT_TRUE(session.record.wait_for("cancelled " + transport::wide_integer_id(wide).dump()));
  session.expect_nothing_before_ping("after-cancel");
  // An answer, instead of another duplicate refusal, shows that cancelling released the wide id.
  session.write_line(call(wide, "echo"));
  session.next();
  EXPECT_EQ(session.last_line().rfind(R"({"jsonrpc":"2.0","id":)" + wide + ",", 0), 0u) << session.last_line();
  EXPECT_EQ(session.finish(), 0);
}

TEST(GatewayHostLines, ALineNestedPastTheBoundIsRefusedWithItsIdAndTheSessionGoesOn) {
  GatewaySession session;
  const std::string deep = nested_objects(100000);
  // The id stands before the deep member, so it can be read from the start of the line even though
  // the message is never parsed.
  session.write_line(R"({"jsonrpc":"2.0","id":"deep","method":"tools/call","params":)" + deep + "}");
  EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"},
                                  {"id", "deep"},
                                  {"error", {{"code", -32600}, {"message", "Invalid request: the message is nested deeper than 256 levels"}}}}));
  session.write_line(std::string(100000, '[') + std::string(100000, ']'));
  // Bare arrays carry no id, so the refusal comes with null.
  EXPECT_EQ(session.next()["id"], nullptr);
  // Not read, a deep line cannot be told to be a notification: it is refused like a line
  // that is not JSON.
  session.write_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":)" + deep + "}");
  EXPECT_EQ(session.next()["error"]["code"], -32600);
  // A ping answered after three refusals shows that none of them ended the session or left an
  // extra answer behind.
  session.expect_nothing_before_ping("alive");
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vantel_zorvane::gateway
