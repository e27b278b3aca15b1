/*
 * Checks how one message is turned into bytes and back, and the JSON-RPC and keepalive messages
 * that travel this way, without opening a socket. A frame is a four-byte length followed by JSON
 * text. The tests split it as a reader would, giving the header to frame_payload_length first and
 * the payload to decode_message after that. Frames that break the size, encoding, shape or depth
 * rules end in ProtocolError. The keepalive part builds messages, reads them back through their
 * accessors, and then feeds the metrics with times set in the past.
 */
#include "vantel_zorvane/transport/frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/keepalive.h"

namespace vantel_zorvane::transport {
namespace {

// The header is spelled out by hand, lowest byte first, so the encoder is not compared with
// itself. A length of 300, which is 0x12c, gives the bytes 2c 01 00 00.
std::string header_of(std::uint32_t length) {
  std::string header(4, '\0');
  for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return header;
}

TEST(Frames, AMessageRoundTripsWithALittleEndianLengthHeader) {
  // The accented letter takes two bytes in UTF-8, so a header that counted characters instead of
  // bytes would come out one too small.
  const Json message = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", "caf\u00e9"}}}};
  const std::string frame = encode_frame(message);
  const std::string text = message.dump();
  ASSERT_EQ(frame.size(), 4 + text.size());
  EXPECT_EQ(frame.substr(0, 4), header_of(static_cast<std::uint32_t>(text.size())));
  EXPECT_EQ(frame_payload_length(frame.substr(0, 4)), text.size());
  EXPECT_EQ(decode_message(frame.substr(4)), message);
}

TEST(Frames, TextThatIsNotUtf8AndNonFiniteNumbersStillEncode) {
  // The literal is split because b is a hex digit and would otherwise become part of the \xff
  // escape. The stray byte comes back as U+FFFD, the three bytes ef bf bd, and NaN, which JSON
  // cannot write, as null.
  const Json message = {{"path", std::string("a\xff" "b")}, {"score", std::nan("")}};
  const Json decoded = decode_message(encode_frame(message).substr(4));
  EXPECT_EQ(decoded["path"], "a\xef\xbf\xbd" "b");
  EXPECT_TRUE(decoded["score"].is_null());
}

TEST(Frames, ALengthPastTheLimitIsRefusedFromItsHeader) {
  // The limit itself is allowed and one more is not. The last case sets the top bit: read as a
  // signed number it would be -1 and slip under the limit.
  EXPECT_EQ(frame_payload_length(header_of(MAX_MESSAGE_SIZE)), MAX_MESSAGE_SIZE);
  EXPECT_THROW(frame_payload_length(header_of(MAX_MESSAGE_SIZE + 1)), ProtocolError);
  EXPECT_THROW(frame_payload_length(header_of(0xffffffffu)), ProtocolError);
}

TEST(Frames, AMessageTooLargeToSendIsRefusedWhole) {
  // The text alone fills the limit, and the JSON around it adds another 11 bytes.
  const Json message = {{"text", std::string(MAX_MESSAGE_SIZE, 'x')}};
  EXPECT_THROW(encode_frame(message), ProtocolError);
}

TEST(Frames, PayloadsThatAreNoMessageAreRefused) {
  const std::vector<std::string> bad = {
      "",                                         // empty
      "{\"a\":",                                  // cut short
      "[1,2]",                                    // not an object
      "\"text\"",                                 // not an object
      "{\"a\":\"\xff\"}",                         // not UTF-8
      "{\"a\":" + std::string(MAX_MESSAGE_DEPTH, '[') + std::string(MAX_MESSAGE_DEPTH, ']') + "}",  // too deep
  };
  for (const auto& payload : bad) {
    SCOPED_TRACE(payload.substr(0, 40));
    EXPECT_THROW(decode_message(payload), ProtocolError);
  }
  // Brackets inside strings are text, not nesting.
  const std::string deep_text = "{\"a\":\"" + std::string(MAX_MESSAGE_DEPTH * 2, '[') + "\"}";
  // The string holds twice as many brackets as the limit allows levels, so a depth count that did
  // not track quotes would refuse it.
  EXPECT_NO_THROW(decode_message(deep_text));
  // The object itself is the first level, which leaves room for one array less than the limit. The
  // refused payload above has one more and so goes one level too deep.
  const std::string at_limit = "{\"a\":" + std::string(MAX_MESSAGE_DEPTH - 1, '[') + std::string(MAX_MESSAGE_DEPTH - 1, ']') + "}";
  EXPECT_NO_THROW(decode_message(at_limit));
}

TEST(JsonRpc, ErrorResponsesAndIdsKeepTheirJsonType) {
  // The dumped text shows the type of the id, 5 without quotes and "a" with them. An error without
  // an id writes null, as JSON-RPC asks when the request's id could not be read.
  EXPECT_EQ(create_error_response(Json(5), SERVER_BUSY, "busy").dump(),
            R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"busy"}})");
  EXPECT_EQ(create_error_response(std::nullopt, PARSE_ERROR, "Parse error").dump(),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(create_response(Json("a"), Json{{"ok", true}}).dump(), R"({"jsonrpc":"2.0","id":"a","result":{"ok":true}})");
  EXPECT_EQ(*request_id_of(Json{{"id", "5"}}), Json("5"));
  // The string "5" and the number 5 are different ids, so an answer to one must not be taken for
  // the other. An id of null counts as no id.
  EXPECT_NE(*request_id_of(Json{{"id", "5"}}), *request_id_of(Json{{"id", 5}}));
  EXPECT_FALSE(request_id_of(Json{{"id", nullptr}}));
  EXPECT_FALSE(request_id_of(Json{{"method", "x"}}));
  EXPECT_EQ(id_literal(Json("a1")), "'a1'");
  EXPECT_EQ(id_literal(Json(7)), "7");
  // What counts is that result is present, not its value, so a null result is still a response. A
  // method rules it out, and an id alone is not enough.
  EXPECT_TRUE(is_response(Json{{"id", 1}, {"result", nullptr}}));
  EXPECT_TRUE(is_response(Json{{"id", 1}, {"error", {{"code", 1}}}}));
  EXPECT_FALSE(is_response(Json{{"id", 1}, {"method", "ping"}, {"result", 1}}));
  EXPECT_FALSE(is_response(Json{{"id", 1}}));
  // The codes differ from each other, the standard ones as JSON-RPC 2.0 fixes them.
  const std::vector<int> codes = {PARSE_ERROR, INVALID_REQUEST, METHOD_NOT_FOUND, INVALID_PARAMS,
                                  INTERNAL_ERROR, SERVER_BUSY, RESOURCE_NOT_FOUND};
  // A set drops duplicates, so equal sizes mean that no two codes are the same.
  EXPECT_EQ(std::set<int>(codes.begin(), codes.end()).size(), codes.size());
  EXPECT_EQ(INTERNAL_ERROR, -32603);
  EXPECT_EQ(METHOD_NOT_FOUND, -32601);
}

TEST(Keepalive, MessagesCarryTheirIdsAndAPongEchoesItsPing) {
  const Json ping = create_ping_message();
  ASSERT_TRUE(is_ping_message(ping));
  EXPECT_FALSE(is_pong_message(ping));
  EXPECT_EQ(get_ping_id(ping).size(), 16u);
  EXPECT_NE(get_ping_id(create_ping_message()), get_ping_id(ping));
  // The pong does not look up its ping: the caller passes on the id and the timestamp, and the
  // same accessors read both kinds of message.
  const Json pong = create_pong_message(get_ping_id(ping), get_ping_timestamp(ping));
  ASSERT_TRUE(is_pong_message(pong));
  EXPECT_EQ(get_ping_id(pong), get_ping_id(ping));
  EXPECT_EQ(get_ping_timestamp(pong), get_ping_timestamp(ping));
  const Json goodbye = create_goodbye_message("idle timeout");
  EXPECT_TRUE(is_goodbye_message(goodbye));
  EXPECT_EQ(get_goodbye_reason(goodbye), "idle timeout");
  // Members of the wrong kind read as empty, never fail.
  const Json odd = {{"type", "ping"}, {"id", 5}};
  EXPECT_EQ(get_ping_id(odd), "");
  EXPECT_TRUE(get_ping_timestamp(odd).is_null());
  EXPECT_FALSE(is_ping_message(Json{{"type", 1}}));
  EXPECT_FALSE(is_goodbye_message(Json::array()));
}

TEST(Keepalive, MetricsAverageTheLatencyAndLimitPongsPerSecond) {
  KeepaliveMetrics metrics;
  metrics.record_ping_sent("a");
  metrics.record_ping_sent("b");
  const double now = monotonic_s();
  // Send times set 10 ms and 30 ms back give a mean of 20 ms. The tolerance takes in the time that
  // passes before each call, and the maximum has just a lower bound because that time can only add
  // to it.
  metrics.record_pong_received("a", now - 0.010);
  metrics.record_pong_received("b", now - 0.030);
  EXPECT_NEAR(metrics.avg_latency_ms, 20.0, 5.0);
  EXPECT_GE(metrics.max_latency_ms, 30.0);
  const Json counters = metrics.to_dict();
  EXPECT_EQ(counters["pings_sent"], 2);
  EXPECT_EQ(counters["pongs_received"], 2);
  EXPECT_GT(counters["last_pong_time"].get<double>(), 0.0);
  // Asking does not use up the allowance, recording does. After three recorded pongs a limit of 3
  // is reached while a limit of 4 still has room; the limit is passed in with each question and
  // not stored.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(metrics.can_send_pong(3));
    metrics.record_pong_sent();
  }
  EXPECT_FALSE(metrics.can_send_pong(3));
  EXPECT_TRUE(metrics.can_send_pong(4));
  EXPECT_EQ(metrics.to_dict()["pongs_sent"], 3);
}

}  // namespace
}  // namespace vantel_zorvane::transport
