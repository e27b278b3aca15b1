// The MessagePack pieces parse results travel in: a writer of the shortest form of each
// value, and a reader that takes values straight from the bytes with every check (a value
// cut short, of another type, or nested past any depth the call stack could hold).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::parsing::detail {

// Every value takes the shortest MessagePack form, as any conforming encoder gives it.
class PackWriter {
 public:
  explicit PackWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void nil() { out_.push_back(0xC0); }
  void boolean(bool value) { out_.push_back(value ? 0xC3 : 0xC2); }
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
      head(0xD1, static_cast<std::uint64_t>(value), 2);
    } else if (value >= std::numeric_limits<std::int32_t>::min()) {
      head(0xD2, static_cast<std::uint64_t>(value), 4);
    } else {
      head(0xD3, static_cast<std::uint64_t>(value), 8);
    }
  }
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
  void array(std::size_t n) {
    if (n <= 15) {
      out_.push_back(static_cast<std::uint8_t>(0x90 | n));
    } else if (n <= 0xFFFF) {
      head(0xDC, n, 2);
    } else {
      head(0xDD, n, 4);
    }
  }
  // The head of an extension of `size` bytes and `type`; its bytes follow.
  void extension(std::size_t size, std::uint8_t type) {
    switch (size) {
      case 1: out_.push_back(0xD4); break;
      case 2: out_.push_back(0xD5); break;
      case 4: out_.push_back(0xD6); break;
      case 8: out_.push_back(0xD7); break;
      case 16: out_.push_back(0xD8); break;
      default:
        if (size <= 0xFF) {
          head(0xC7, size, 1);
        } else if (size <= 0xFFFF) {
          head(0xC8, size, 2);
        } else {
          head(0xC9, size, 4);
        }
    }
    out_.push_back(type);
  }
  void optional_integer(const std::optional<std::int64_t>& value) { value ? integer(*value) : nil(); }
  void optional_text(const std::optional<std::string>& value) { value ? text(*value) : nil(); }

 private:
  // A type byte, then `size` bytes of `value`, big-endian.
  void head(std::uint8_t type, std::uint64_t value, int size) {
    out_.push_back(type);
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
  }

  std::vector<std::uint8_t>& out_;
};

// nlohmann's MessagePack reader would serve too, but it recurses once per level of nesting
// and copies every text through its events; this one skips on a stack and reads in place.
//
// Reads values straight from their bytes. Where a value has another type, the field is
// named; bytes that end early are malformed too. Every error is std::invalid_argument
// "Malformed <what>: ...".
class PackReader {
 public:
  // `what` names the record in the errors.
  PackReader(std::span<const std::uint8_t> bytes, const char* what) : bytes_(bytes), what_(what) {}

  bool at_end() const { return at_ == bytes_.size(); }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(at_); }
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
    skip();
    return std::nullopt;
  }
  void fields(std::size_t count, const char* record) {
    if (array() != count) {
      malformed(std::string(record) + " must be an array of " + std::to_string(count) + " fields");
    }
  }
  // The size and type of the extension that stands next, its head read; nothing (and
  // nothing read) when another value stands there.
  std::optional<std::pair<std::size_t, std::uint8_t>> extension() {
    const std::uint8_t type = peek();
    std::size_t size;
    switch (type) {
      case 0xD4: size = 1; break;
      case 0xD5: size = 2; break;
      case 0xD6: size = 4; break;
      case 0xD7: size = 8; break;
      case 0xD8: size = 16; break;
      case 0xC7: case 0xC8: case 0xC9: {
        ++at_;
        size = static_cast<std::size_t>(number(1 << (type - 0xC7)));
        return std::pair(size, take_byte());
      }
      default: return std::nullopt;
    }
    ++at_;
    return std::pair(size, take_byte());
  }
  std::string_view text_view(const char* field) {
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
    return std::string_view(reinterpret_cast<const char*>(take(n)), n);
  }
  std::string text(const char* field) { return std::string(text_view(field)); }
  std::optional<std::string> optional_text(const char* field) {
    if (next_is_nil()) return std::nullopt;
    return text(field);
  }
  std::int64_t integer(const char* field) {
    const std::uint8_t type = peek();
    if (type < 0x80) return static_cast<std::int64_t>(take_byte());
    if (type >= 0xE0) return static_cast<std::int8_t>(take_byte());
    switch (type) {
      case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
        ++at_;
        return static_cast<std::int64_t>(number(1 << (type - 0xCC)));
      }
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
  [[noreturn]] void malformed(const std::string& detail) const {
    throw std::invalid_argument(std::string("Malformed ") + what_ + ": " + detail);
  }

 private:
  [[noreturn]] void bad(const char* field) const { malformed(std::string("bad value for ") + field); }
  [[noreturn]] void short_input() const { malformed("the bytes end inside a value"); }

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
    if (n > bytes_.size() - at_) short_input();
    const std::uint8_t* start = bytes_.data() + at_;
    at_ += n;
    return start;
  }
  std::uint64_t number(int size) {
    const std::uint8_t* p = take(static_cast<std::size_t>(size));
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | p[i];
    return value;
  }
  // Passes over one value of any type. Nested values are counted on a stack of what is
  // left to read, so a deep nesting cannot deepen the call stack.
  void skip() {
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
          case 0xC7: payload = number(1) + 1; break;
          case 0xC8: payload = number(2) + 1; break;
          case 0xC9: payload = number(4) + 1; break;
          case 0xCA: case 0xCE: case 0xD2: payload = 4; break;
          case 0xCB: case 0xCF: case 0xD3: payload = 8; break;
          case 0xCC: case 0xD0: payload = 1; break;
          case 0xCD: case 0xD1: payload = 2; break;
          case 0xD4: payload = 2; break;
          case 0xD5: payload = 3; break;
          case 0xD6: payload = 5; break;
          case 0xD7: payload = 9; break;
          case 0xD8: payload = 17; break;
          case 0xDC: items = number(2); break;
          case 0xDD: items = number(4); break;
          case 0xDE: items = 2 * number(2); break;
          case 0xDF: items = 2 * number(4); break;
          default: malformed("byte " + std::to_string(type) + " starts no value");
        }
      }
      take(static_cast<std::size_t>(payload));
      if (items > bytes_.size() - at_) short_input();  // each value takes at least a byte
      if (items > 0) left.push_back(items);
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  const char* what_;
};

}  // namespace vantel_zorvane::parsing::detail
