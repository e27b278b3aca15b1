/*
 * Converts a parse result to MessagePack bytes and back. Records carry no field names: a value is
 * known by its position alone, so the writer and the reader must list the same fields in the same
 * order and with the same counts. The writer appends to a byte vector, while the reader moves a
 * cursor forward over a borrowed span and reports malformed input as std::invalid_argument.
 */
#include "vantel_zorvane/engines/parse_result.h"

#include <cstring>
#include <limits>

namespace vantel_zorvane::engines {

namespace {

// Each record is an array of its fields in declaration order; an absent value is nil.
// Every value takes the shortest MessagePack form, as any conforming encoder gives it.
class PackWriter {
 public:
  explicit PackWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void nil() { out_.push_back(0xC0); }
  void boolean(bool value) { out_.push_back(value ? 0xC3 : 0xC2); }
  // Picks the smallest form by range: 5 is the single byte 05, 200 is CC C8 and 300 is CD 01 2C.
  // Negative values down to -32 fit in one byte, so -5 is FB, while -33 needs D0 DF.
  void integer(std::int64_t value) {
    if (value >= 0) {
      const auto u = static_cast<std::uint64_t>(value);
      if (u < 128) {
        out_.push_back(static_cast<std::uint8_t>(u));
      } else if (u <= 0xFF) {
        head(0xCC, u, 1);
      } else if (u <= 0xFFFF) {
        head(0xCD, u, 2);
      } else if (u <= 0xFFFFFFFF) {
        head(0xCE, u, 4);
      } else {
        head(0xCF, u, 8);
      }
    } else if (value >= -32) {
      out_.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(value)));
    } else if (value >= std::numeric_limits<std::int8_t>::min()) {
      head(0xD0, static_cast<std::uint64_t>(value), 1);
    } else if (value >= std::numeric_limits<std::int16_t>::min()) {
      // The cast to unsigned keeps the two's complement bits and `head` emits only the low bytes,
      // so -200 goes out as D1 FF 38.
      head(0xD1, static_cast<std::uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min()) {
      head(0xD2, static_cast<std::uint64_t>(value), 4);
    } else {
      head(0xD3, static_cast<std::uint64_t>(value), 8);
    }
  }
  // The length counts bytes, not characters. Up to 31 it is packed into the type byte; a text of
  // 40 bytes starts with D9 28.
  void text(std::string_view value) {
    const std::size_t n = value.size();
    if (n <= 31) {
      out_.push_back(static_cast<std::uint8_t>(0xA0 | n));
    } else if (n <= 0xFF) {
      head(0xD9, n, 1);
    } else if (n <= 0xFFFF) {
      head(0xDA, n, 2);
    } else {
      head(0xDB, n, 4);
    }
    out_.insert(out_.end(), value.begin(), value.end());
  }
  // Writes only the header; the caller must follow it with exactly `n` values, or everything after
  // is read out of place. 11 gives 9B, 20 gives DC 00 14.
  void array(std::size_t n) {
    if (n <= 15) {
      out_.push_back(static_cast<std::uint8_t>(0x90 | n));
    } else if (n <= 0xFFFF) {
      head(0xDC, n, 2);
    } else {
      head(0xDD, n, 4);
    }
  }
  void optional_integer(const std::optional<std::int64_t>& value) { value ? integer(*value) : nil(); }
  void optional_text(const std::optional<std::string>& value) { value ? text(*value) : nil(); }

  // The count and the order here are mirrored by PackReader::symbol; a field added on one side
  // must be added at the same place on the other.
  void symbol(const models::Symbol& s) {
    array(11);
    optional_integer(s.id);
    integer(s.file_id);
    text(s.name);
    text(s.kind);
    text(s.fqn);
    integer(s.start_line);
    integer(s.end_line);
    optional_text(s.signature);
    boolean(s.is_export);
    optional_text(s.docstring);
    optional_text(s.body_digest);
  }
  // Mirrored by PackReader::reference, under the same rule as for symbols.
  void reference(const ReferenceInfo& r) {
    array(7);
    text(r.name);
    integer(r.line);
    text(r.kind);
    optional_text(r.qualifier);
    optional_text(r.source_fqn);
    optional_text(r.module);
    optional_text(r.alias);
  }

 private:
  // A type byte, then `size` bytes of `value`, big-endian.
  void head(std::uint8_t type, std::uint64_t value, int size) {
    out_.push_back(type);
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }

  // Borrowed, so the vector must outlive the writer.
  std::vector<std::uint8_t>& out_;
};

// Being noreturn, it lets callers such as `text` end a branch here without setting a value first.
[[noreturn]] void malformed(const std::string& what) { throw std::invalid_argument("Malformed parse result: " + what); }

// Reads the record straight from its bytes. Where a field's value has another type, the
// field is named; bytes that end early, or stand after the record, are malformed too.
class PackReader {
 public:
  explicit PackReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool at_end() const { return at_ == bytes_.size(); }
  // Consumes the byte only when it is nil; otherwise the cursor stays put and the value can still
  // be read.
  bool next_is_nil() {
    if (peek() != 0xC0) return false;
    ++at_;
    return true;
  }
  // The length of the array that stands next, or nothing when another value stands there
  // (which is then skipped).
  std::optional<std::size_t> array() {
    const std::uint8_t type = peek();
    if ((type & 0xF0) == 0x90) {
      ++at_;
      return type & 0x0F;
    }
    if (type == 0xDC || type == 0xDD) {
      ++at_;
      return static_cast<std::size_t>(number(type == 0xDC ? 2 : 4));
    }
    // Walking over the unexpected value means that one cut short is reported as bytes that end
    // early, not as a wrong type.
    skip();
    return std::nullopt;
  }
  std::size_t fields(std::size_t count, const char* record) {
    const auto size = array();
    // An empty optional never equals a count, so a value that is no array fails here just like an
    // array of the wrong length.
    if (size != count) {
      malformed(std::string(record) + " must be an array of " + std::to_string(count) + " fields");
    }
    return count;
  }
  // Accepts any of the four string headers, even a longer one than the length needs, and copies
  // the bytes out, so the result does not depend on the input buffer.
  std::string text(const char* field) {
    const std::uint8_t type = peek();
    std::size_t n;
    if ((type & 0xE0) == 0xA0) {
      ++at_;
      n = type & 0x1F;
    } else if (type >= 0xD9 && type <= 0xDB) {
      ++at_;
      n = static_cast<std::size_t>(number(type == 0xD9 ? 1 : type == 0xDA ? 2 : 4));
    } else {
      bad(field);
    }
    const auto* start = reinterpret_cast<const char*>(take(n));
    return std::string(start, n);
  }
  std::optional<std::string> optional_text(const char* field) {
    if (next_is_nil()) return std::nullopt;
    return text(field);
  }
  std::int64_t integer(const char* field) {
    const std::uint8_t type = peek();
    // Below 80 the byte is the number itself; from E0 up it is a negative one, which the int8 cast
    // recovers: E0 reads as -32.
    if (type < 0x80) return static_cast<std::int64_t>(take_byte());
    if (type >= 0xE0) return static_cast<std::int8_t>(take_byte());
    switch (type) {
      case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
        ++at_;
        // The four unsigned types are consecutive, so the shift gives their widths: CC 1, CD 2, CE
        // 4, CF 8 bytes.
        return static_cast<std::int64_t>(number(1 << (type - 0xCC)));
      }
      // Narrowing to the width that was read restores the sign: D0 DF holds 223, which becomes -33
      // as an int8.
      case 0xD0: ++at_; return static_cast<std::int8_t>(number(1));
      case 0xD1: ++at_; return static_cast<std::int16_t>(number(2));
      case 0xD2: ++at_; return static_cast<std::int32_t>(number(4));
      case 0xD3: ++at_; return static_cast<std::int64_t>(number(8));
      default: bad(field);
    }
  }
  std::optional<std::int64_t> optional_integer(const char* field) {
    if (next_is_nil()) return std::nullopt;
    return integer(field);
  }
  bool boolean(const char* field) {
    const std::uint8_t type = peek();
    if (type != 0xC2 && type != 0xC3) bad(field);
    ++at_;
    return type == 0xC3;
  }

  // Each read moves the cursor, so these statements must keep the order of PackWriter::symbol.
  models::Symbol symbol() {
    fields(11, "a symbol");
    models::Symbol s;
    s.id = optional_integer("symbol id");
    s.file_id = integer("symbol file_id");
    s.name = text("symbol name");
    s.kind = text("symbol kind");
    s.fqn = text("symbol fqn");
    s.start_line = static_cast<int>(integer("symbol start_line"));
    s.end_line = static_cast<int>(integer("symbol end_line"));
    s.signature = optional_text("symbol signature");
    s.is_export = boolean("symbol is_export");
    s.docstring = optional_text("symbol docstring");
    s.body_digest = optional_text("symbol body_digest");
    return s;
  }
  ReferenceInfo reference() {
    fields(7, "a reference");
    ReferenceInfo r;
    r.name = text("reference name");
    r.line = static_cast<int>(integer("reference line"));
    r.kind = text("reference kind");
    r.qualifier = optional_text("qualifier");
    r.source_fqn = optional_text("source_fqn");
    r.module = optional_text("module");
    r.alias = optional_text("alias");
    return r;
  }

 private:
  [[noreturn]] void bad(const char* field) { malformed(std::string("bad value for ") + field); }
  [[noreturn]] static void short_input() { malformed("the bytes end inside a value"); }

  std::uint8_t peek() const {
    if (at_ >= bytes_.size()) short_input();
    return bytes_[at_];
  }
  std::uint8_t take_byte() {
    const std::uint8_t byte = peek();
    ++at_;
    return byte;
  }
  const std::uint8_t* take(std::size_t n) {
    // Compares with what is left instead of adding `n` to the cursor, so a huge length cannot
    // overflow the test. The cursor moves only after the check passes.
    if (n > bytes_.size() - at_) short_input();
    const std::uint8_t* start = bytes_.data() + at_;
    at_ += n;
    return start;
  }
  // Reads big-endian, the inverse of PackWriter::head; `take` checks the whole width before a byte
  // is touched.
  std::uint64_t number(int size) {
    const std::uint8_t* p = take(static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
  }
  // Passes over one value of any type. Nested values are counted on a stack of what is
  // left to read, so a deep nesting cannot deepen the call stack.
  void skip() {
    // Starts with one value to pass. For 92 01 91 02 the outer array pushes 2, the 01 uses one,
    // the inner array uses the other and pushes 1, and 02 uses that; the exhausted counts are then
    // popped and the loop ends.
    std::vector<std::uint64_t> left{1};
    while (!left.empty()) {
      if (left.back() == 0) {
        left.pop_back();
        continue;
      }
      --left.back();
      const std::uint8_t type = take_byte();
      std::uint64_t items = 0;  // values nested in this one
      std::uint64_t payload = 0;
      // These are complete in their type byte, so neither payload nor items are set.
      if (type < 0x80 || type >= 0xE0 || type == 0xC0 || type == 0xC2 || type == 0xC3) {
      } else if ((type & 0xF0) == 0x80) {
        items = 2 * (type & 0x0F);
      } else if ((type & 0xF0) == 0x90) {
        items = type & 0x0F;
      } else if ((type & 0xE0) == 0xA0) {
        payload = type & 0x1F;
      } else {
        switch (type) {
          case 0xC4: case 0xD9: payload = number(1); break;
          case 0xC5: case 0xDA: payload = number(2); break;
          case 0xC6: case 0xDB: payload = number(4); break;
          // Extension values carry a type byte between the length and the data, hence the extra
          // one.
          case 0xC7: payload = number(1) + 1; break;
          case 0xC8: payload = number(2) + 1; break;
          case 0xC9: payload = number(4) + 1; break;
          case 0xCA: case 0xCE: case 0xD2: payload = 4; break;
          case 0xCB: case 0xCF: case 0xD3: payload = 8; break;
          case 0xCC: case 0xD0: payload = 1; break;
          case 0xCD: case 0xD1: payload = 2; break;
          // Fixed-size extensions hold 1, 2, 4, 8 or 16 data bytes, plus the type byte.
          case 0xD4: payload = 2; break;
          case 0xD5: payload = 3; break;
          case 0xD6: payload = 5; break;
          case 0xD7: payload = 9; break;
          case 0xD8: payload = 17; break;
          case 0xDC: items = number(2); break;
          case 0xDD: items = number(4); break;
          // A map entry is a key and a value, so it counts as two nested values.
          case 0xDE: items = 2 * number(2); break;
          case 0xDF: items = 2 * number(4); break;
          default: malformed("byte " + std::to_string(type) + " starts no value");
        }
      }
      take(static_cast<std::size_t>(payload));
      // Rejects an impossible count at once, before it is pushed on the stack.
      if (items > bytes_.size() - at_) short_input();  // each value takes at least a byte
      if (items > 0) left.push_back(items);
    }
  }

  // A view only: the bytes must stay alive while the reader is in use.
  std::span<const std::uint8_t> bytes_;
  // Never passes the end of the span, which keeps the subtractions from its size from wrapping.
  std::size_t at_ = 0;
};

}  // namespace

// Writes one array of eight: path, language, content hash, symbols, references, errors, syntax
// error and module. The last two are nil when absent, so the count stays the same.
std::vector<std::uint8_t> to_msgpack(const ParseResult& result) {
  std::vector<std::uint8_t> out;
  // Only a guess to save reallocations; the vector still grows if the output turns out longer.
  std::size_t estimate = 64 + result.path.size();
  for (const auto& symbol : result.symbols) {
    estimate += 96 + symbol.name.size() + symbol.fqn.size() + (symbol.signature ? symbol.signature->size() : 0) +
                (symbol.docstring ? symbol.docstring->size() : 0);
  }
  for (const auto& reference : result.references) estimate += 24 + reference.name.size() * 2;
  out.reserve(estimate);
  PackWriter pack(out);
  pack.array(8);
  pack.text(result.path);
  pack.text(result.language);
  pack.text(result.content_hash);
  pack.array(result.symbols.size());
  for (const auto& symbol : result.symbols) pack.symbol(symbol);
  pack.array(result.references.size());
  for (const auto& reference : result.references) pack.reference(reference);
  pack.array(result.errors.size());
  for (const auto& error : result.errors) pack.text(error);
  if (result.syntax_error) {
    pack.array(2);
    pack.integer(result.syntax_error->line);
    pack.text(result.syntax_error->message);
  } else {
    pack.nil();
  }
  if (result.module) {
    pack.symbol(*result.module);
  } else {
    pack.nil();
  }
  return out;
}

// Reads the eight fields in the order to_msgpack writes them. Any mismatch throws, so a caller
// never receives a half-filled result.
ParseResult parse_result_from_msgpack(std::span<const std::uint8_t> bytes) {
  PackReader read(bytes);
  read.fields(8, "a parse result");
  ParseResult result;
  result.path = read.text("path");
  result.language = read.text("language");
  result.content_hash = read.text("content_hash");
  const auto symbols = read.array();
  if (!symbols) malformed("symbols, references and errors are lists");
  // The count comes from the input and may be far too large, so the reservation is capped by what
  // the bytes could hold: 120 bytes reserve at most 10 symbols, whatever the header claims. The
  // twelve are one array header and eleven fields of at least one byte.
  result.symbols.reserve(std::min<std::size_t>(*symbols, bytes.size() / 12));  // a symbol takes 12 bytes at least
  for (std::size_t i = 0; i < *symbols; ++i) result.symbols.push_back(read.symbol());
  const auto references = read.array();
  if (!references) malformed("symbols, references and errors are lists");
  // The same cap for references: one header byte and seven fields.
  result.references.reserve(std::min<std::size_t>(*references, bytes.size() / 8));
  for (std::size_t i = 0; i < *references; ++i) result.references.push_back(read.reference());
  const auto errors = read.array();
  if (!errors) malformed("symbols, references and errors are lists");
  for (std::size_t i = 0; i < *errors; ++i) result.errors.push_back(read.text("errors"));
  // When this is nil it has already been consumed, and the cursor stands at the module.
  if (!read.next_is_nil()) {
    read.fields(2, "a syntax issue");
    const auto line = static_cast<int>(read.integer("syntax line"));
    result.syntax_error = SyntaxIssue{line, read.text("syntax message")};
  }
  if (!read.next_is_nil()) result.module = read.symbol();
  // Catches input in which a complete record is followed by something else, which the reads above
  // would not notice.
  if (!read.at_end()) malformed("bytes stand after the record");
  return result;
}

}  // namespace vantel_zorvane::engines
