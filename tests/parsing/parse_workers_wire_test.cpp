// The frames between the daemon and a parse worker, over real pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <span>
#include <string>
#include <thread>

#include "vantel_zorvane/parsing/parse_worker.h"

namespace vantel_zorvane::parsing {
namespace {

using nlohmann::json;

// Both ends belong to this process. A test can write and then read on one thread as long as the
// data fits into the pipe; anything larger needs a thread that writes while the test reads.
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
  // The reader sees the end of the stream only when the write end is closed, so tests call this
  // early. Setting -1 keeps the destructor from closing the same number again.
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Goes around write_frame, so that a test can send frames that are cut short or announce a false
  // length. The bytes must go out in a single write.
  void write_raw(const std::string& bytes) { ASSERT_EQ(::write(write_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

 private:
  int read_ = -1;
  int write_ = -1;
};

// The four bytes that precede a payload, lowest first: header(10) is 0A 00 00 00.
std::string header(std::uint32_t length) {
  return std::string{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 24)};
}

// A result with something in each part of the record. The name holds a two-byte UTF-8 character,
// so a mix-up of bytes and characters would show.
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
  // Present but empty, which must not come back as absent.
  symbol.docstring = "";
  symbol.body_digest = "abc";
  symbol.body_hash = std::string(64, 'e');
  symbol.body_lines = 4;
  // A symbol left at its defaults follows the filled one, and below a reference without its
  // optional fields follows one that has them, so present and absent values are both covered.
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
  // No value rather than an exception: ending between two frames is the normal way for a stream to
  // stop.
  EXPECT_FALSE(read_frame(pipe.read_end()).has_value());
}

TEST(ParseWorkerFrames, AStreamEndingInsideAHeaderOrAPayloadIsAnError) {
  // One, two and three bytes of a header of four. The explicit lengths keep the zero bytes, at
  // which a plain literal would end.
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
  // The header promises ten bytes and only three come, so the reader is past the header when the
  // stream ends; hence the different message below.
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
  // Makes sure that the text plus its own head hits the cap exactly; otherwise the test would not
  // be at the limit.
  ASSERT_EQ(bytes.size(), MAX_FRAME_BYTES);
  // The frame is far larger than the pipe can hold, so it has to be written while the test reads;
  // on one thread, write_frame would block forever.
  std::thread writer([&] {
    write_frame(pipe.write_end(), json(text));
    pipe.close_write();
  });
  const auto message = read_frame(pipe.read_end());
  writer.join();
  ASSERT_TRUE(message.has_value());
  // get_ref looks at the text in place, without copying half a gigabyte.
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
  // All four are written before the first is read, which works on one thread because together they
  // fit into the pipe.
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
  // The record is one element among others: it is taken out by its index, and the text behind it
  // does not disturb it.
  write_frame(again.write_end(), json::array({"ok", parse_result_message(full), "extra"}));
  const auto read = read_frame(again.read_end());
  ASSERT_TRUE(read.has_value());
  const auto result = as_parse_result((*read)[1]);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result == full);
  EXPECT_EQ(as_parse_result(parse_result_message(bare)), bare);
  EXPECT_FALSE(as_parse_result(json("text")).has_value());
  // Binary data without the extension type of a parse result is not taken for one.
  EXPECT_FALSE(as_parse_result(json::binary({1, 2, 3})).has_value());
}

// A parse result as arrays of its fields, encoded by the generic MessagePack encoder: what
// the record's own writer must give byte for byte.
json generic_symbol(const models::Symbol& s) {
  // An absent field is written as nil instead of being left out, so each of the 13 fields keeps
  // its place. The damaged records further down rely on that when they reach for body_lines at
  // index 12.
  const auto value = [](const auto& optional) { return optional ? json(*optional) : json(nullptr); };
  return json::array({value(s.id), s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, value(s.signature),
                      s.is_export, value(s.docstring), value(s.body_digest), value(s.body_hash),
                      value(s.body_lines)});
}

json generic_record(const ParseResult& r) {
  const auto value = [](const auto& optional) { return optional ? json(*optional) : json(nullptr); };
  json symbols = json::array();
  for (const auto& s : r.symbols) symbols.push_back(generic_symbol(s));
  json references = json::array();
  for (const auto& f : r.references) {
    references.push_back(
        json::array({f.name, f.line, f.kind, value(f.qualifier), value(f.source_fqn), value(f.module), value(f.alias), f.arguments, f.type_arguments}));
  }
  // Eight elements in a fixed order, with the symbols at index 3; a missing syntax error or module
  // is nil.
  return json::array({r.path, r.language, r.content_hash, symbols, references, r.errors,
                      r.syntax_error ? json::array({r.syntax_error->line, r.syntax_error->message}) : json(nullptr),
                      r.module ? generic_symbol(*r.module) : json(nullptr)});
}

// Values at each width MessagePack switches at: strings of 31/32, 255/256 and 65535/65536
// bytes, whole numbers at 127/128, 255/256, 65535/65536, 2^32 and the negative ones, and
// lists of 15/16 and 65536 items.
ParseResult wide_result() {
  ParseResult result = full_result();
  const std::int64_t numbers[] = {0,      127,     128,       255,         256,          65535,  65536,
                                  1LL << 32, -1, -32, -33, -128, -129, -32768, -32769, -(1LL << 40)};
  const std::size_t lengths[] = {0, 31, 32, 255, 256, 65535, 65536};
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    models::Symbol symbol;
    symbol.id = numbers[i];
    // The same numbers from the other end, so that one symbol pairs a small value with a wide one:
    // the first has id 0 and file id -(2^40).
    symbol.file_id = numbers[std::size(numbers) - 1 - i];
    // The three strings step through the lengths at different offsets. For i = 0 the name has 0
    // bytes, the fqn 255 and the docstring 65535.
    symbol.name = std::string(lengths[i % std::size(lengths)], 'n');
    symbol.fqn = std::string(lengths[(i + 3) % std::size(lengths)], '\xFF');  // bytes pass as they are
    // The remainder brings the wide numbers into the range of an int: 2^32 becomes 67296, while
    // -129 stays as it is.
    symbol.start_line = static_cast<int>(numbers[i] % 100000);
    symbol.end_line = static_cast<int>(-numbers[i] % 100000);
    symbol.docstring = std::string(lengths[(i + 5) % std::size(lengths)], 'd');
    result.symbols.push_back(symbol);
  }
  // The count of 65536 is the first that no longer fits a 16-bit list length. The two references
  // already present stay in front.
  result.references.resize(65536, ReferenceInfo{"r", 70000, "call", std::nullopt, "x", std::nullopt, "a"});
  result.errors.resize(16, std::string(300, 'e'));
  return result;
}

TEST(ParseResultWire, TheRecordIsWrittenAsTheGenericEncoderWritesItAndReadBack) {
  for (const ParseResult& result : {full_result(), wide_result(), ParseResult{}}) {
    const auto bytes = to_msgpack(result);
    // The generic encoder serves as the reference: comparing bytes also catches a head that is
    // wider than needed, which reading back would not show.
    EXPECT_TRUE(bytes == json::to_msgpack(generic_record(result)));
    EXPECT_TRUE(parse_result_from_msgpack(bytes) == result);
    // The reply frame is the frame of the message ["ok", record] to the byte, and reads
    // back as the result.
    Pipe pipe;
    // The wide record does not fit into the pipe, so the writing runs beside the loop that reads.
    std::thread writer([&] {
      write_frame(pipe.write_end(), json::array({"ok", parse_result_message(result)}));
      pipe.close_write();
    });
    std::string framed;
    char buffer[65536];
    // read() returns 0 only once the writer has closed its end, which is what ends this loop.
    for (ssize_t got; (got = ::read(pipe.read_end(), buffer, sizeof buffer)) > 0;) framed.append(buffer, got);
    writer.join();
    const auto frame = result_reply_frame(result);
    EXPECT_TRUE(std::string(frame.begin(), frame.end()) == framed);
    // The first four bytes are the length of the frame; only the payload behind them is the reply.
    const auto reply = result_of_reply(std::span(frame).subspan(4));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(*reply == result);
  }
  // Every size of record the extension's head tells apart.
  for (std::size_t size : {1, 2, 4, 8, 16, 17, 255, 256, 65535, 65536}) {
    ParseResult result;
    result.path = "p";
    const std::size_t empty = to_msgpack(result).size();
    if (size < empty) continue;
    result.path = std::string(1 + size - empty, 'p');
    if (to_msgpack(result).size() != size) continue;  // the path's own head grew
    const auto frame = result_reply_frame(result);
    const auto generic = json::to_msgpack(json::array({"ok", parse_result_message(result)}));
    EXPECT_TRUE(std::vector<std::uint8_t>(frame.begin() + 4, frame.end()) == generic) << size;
  }
}

TEST(ParseResultWire, NumbersWiderThanNeededReadAsTheirValues) {
  // Another encoder may write small numbers in wide forms.
  ParseResult result;
  result.syntax_error = SyntaxIssue{5, "m"};
  auto bytes = to_msgpack(result);
  // 0x92 opens a list of two, the syntax issue, and 0x05 is its line number in the shortest form.
  const std::uint8_t line_at_5[] = {0x92, 0x05};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(line_at_5), std::end(line_at_5));
  ASSERT_NE(at, bytes.end());
  // The same 5 as an unsigned number of 8, 16 and 32 bits, then as a signed one of 8 and 64 bits,
  // highest byte first.
  for (const std::vector<std::uint8_t>& wide : std::vector<std::vector<std::uint8_t>>{
           {0xCC, 5}, {0xCD, 0, 5}, {0xCE, 0, 0, 0, 5}, {0xD0, 5}, {0xD3, 0, 0, 0, 0, 0, 0, 0, 5}}) {
    auto copy = bytes;
    const auto place = copy.begin() + (at - bytes.begin()) + 1;
    copy.erase(place);
    // The position is computed anew because erase made the old iterator invalid. Nothing else
    // needs a change, since lists count their elements, not their bytes.
    copy.insert(copy.begin() + (at - bytes.begin()) + 1, wide.begin(), wide.end());
    EXPECT_TRUE(parse_result_from_msgpack(copy) == result);
  }
}

TEST(ParseResultWire, OtherRepliesAndDamagedRecordsAreNoResult) {
  const auto frame = result_reply_frame(full_result());
  const std::span<const std::uint8_t> payload = std::span(frame).subspan(4);
  // Cut anywhere, the record is refused, never read past its end.
  for (std::size_t size = 0; size < payload.size(); ++size) {
    EXPECT_FALSE(result_of_reply(payload.first(size)).has_value()) << size;
  }
  // In turn: another verb, a greeting, binary data of another extension type, and an "ok" that
  // carries plain text.
  for (const json& other : {json::array({"error", "boom"}), json::array({"ready", 1, 2}),
                            json::array({"ok", json::binary({1, 2, 3}, 2)}), json::array({"ok", "text"})}) {
    EXPECT_FALSE(result_of_reply(json::to_msgpack(other)).has_value()) << other.dump();
  }
  // A record inside the right extension whose fields are wrong.
  const auto wrong = json::to_msgpack(json::array({"p", "python"}));
  // Two fields where eight belong. For a reply this means no value, whereas
  // parse_result_from_msgpack throws on a bad record.
  EXPECT_FALSE(result_of_reply(json::to_msgpack(json::array({"ok", json::binary(wrong, PARSE_RESULT_EXT)}))).has_value());
  auto wrong_type = json::to_msgpack(generic_record(full_result()));
  // Byte 0 is the head of the list and byte 1 that of the path "pkg/mod.py". With 0x07 there, the
  // path reads as the number 7, and its ten letters are left over; the error must name the path
  // before they matter.
  wrong_type[1] = 0x07;  // the path is a number
  try {
    parse_result_from_msgpack(wrong_type);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("Malformed parse result: bad value for path"));
  }
  // A symbol's count of body lines that no line count can be.
  for (const std::int64_t lines : {std::int64_t{-1}, std::int64_t{1} << 40}) {
    auto record = generic_record(full_result());
    for (auto& symbol : record.at(3)) symbol.at(12) = lines;
    try {
      parse_result_from_msgpack(json::to_msgpack(record));
      ADD_FAILURE() << "accepted " << lines;
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr("body_lines")) << lines;
    }
  }
  // A deep nesting where the list of symbols is expected is passed over without recursion.
  std::vector<std::uint8_t> deep = {0x98, 0xA1, 'p', 0xA1, 'p', 0xA1, 'p', 0x81, 0xC0};
  // 0x91 is a list of one, so this nests 200000 of them around the final nil. The bytes before it
  // are a list of eight, three one-letter texts, and then a map where the symbols belong, with the
  // nesting as its value. A reader that called itself for each level could run out of stack.
  deep.insert(deep.end(), 200000, 0x91);
  deep.push_back(0xC0);
  try {
    parse_result_from_msgpack(deep);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("symbols, references and errors are lists"));
  }
  auto trailing = to_msgpack(full_result());
  // One nil behind a complete record is enough for a refusal: the record has to fill its bytes
  // exactly.
  trailing.push_back(0xC0);
  EXPECT_THROW(parse_result_from_msgpack(trailing), std::invalid_argument);
}

TEST(ParseWorkerFrames, WritingToAClosedReaderIsAnIoError) {
  int fds[2];
  // The class Pipe keeps its read end open until it is destroyed, so this test makes a bare pair.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  // Writing to a pipe without a reader also raises SIGPIPE, which by default ends the process. The
  // exception can be seen only where that signal does not.
  EXPECT_THROW(write_frame(fds[1], json::array({"parse", "x"})), FrameIoError);
  ::close(fds[1]);
}

TEST(ParseWorkerFrames, APayloadThatDoesNotDecodeRaisesTheDecoderError) {
  Pipe pipe;
  // The announced byte does arrive, so the frame is complete and the error comes from decoding it,
  // not from the end of the stream.
  pipe.write_raw(header(1) + "\xC1");  // 0xC1 is never used in MessagePack
  EXPECT_THROW(read_frame(pipe.read_end()), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
