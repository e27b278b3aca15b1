/*
 * Renders JSON values as text the way Python does, both as json.dumps output and as Python
 * literals, and reads loosely typed members with Python's idea of truth. Both writers walk the
 * value with a stack of their own instead of recursion, so deep nesting uses heap memory and not
 * the call stack. The stack frames point into the caller's value, which must stay unchanged until
 * the text is finished. The member readers build on each other: json_member finds the value,
 * py_truthy decides whether it counts and py_str turns it into text.
 */
#include "vantel_zorvane/utils/pyjson.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace {

using Json = nlohmann::ordered_json;
using ObjectItem = Json::object_t::value_type;

void append_u_escape(std::string& out, unsigned unit) { out += fmt::format("\\u{:04x}", unit); }

// Python's encode_basestring(_ascii): the short escapes for quote, backslash and the
// five named controls, \u00XX for the other controls, and with ensure_ascii every code
// point from U+007F on as \uXXXX (a surrogate pair beyond the BMP).
void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out.push_back('"');
  for (char32_t c : to_code_points(text)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      append_u_escape(out, static_cast<unsigned>(c));
    } else if (!ensure_ascii || c < 0x7F) {
      append_code_point(out, c);
    } else if (c <= 0xFFFF) {
      append_u_escape(out, static_cast<unsigned>(c));
    } else {
      const char32_t v = c - 0x10000;
      append_u_escape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      append_u_escape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
  }
  out.push_back('"');
}

// An open array or object on the work stack: the elements still to write.
struct Frame {
  // Borrowed from the value being dumped, never owned.
  const Json* container = nullptr;
  std::vector<const ObjectItem*> items;  // objects only, in writing order
  std::size_t next = 0;

  // `items` stays empty for an array, so its length has to come from the container itself.
  std::size_t size() const { return container->is_object() ? items.size() : container->size(); }
};

// Writes one value and is then used up: dump moves the text out. It keeps a reference to the
// options, which must outlive it. The loop in dump and write_value share the stack: write_value
// opens a container and the loop writes its elements and closes it. With indent 2, {"a":[1]} puts
// "a" at two spaces, 1 at four, the "]" at two and the "}" at none.
class Dumper {
 public:
  explicit Dumper(const JsonDumpOptions& options) : options_(options) {
    // A negative indent counts as 0. Zero still breaks lines, only without spaces, because
    // newline() tests whether an indent is present and not its size.
    if (options.indent) indent_unit_.assign(static_cast<std::size_t>(std::max(*options.indent, 0)), ' ');
    if (options.separators) {
      item_separator_ = options.separators->first;
      key_separator_ = options.separators->second;
    } else {
      // With an indent a line break follows each comma, so the space after it would only trail at
      // the end of the line.
      item_separator_ = options.indent ? "," : ", ";
      key_separator_ = ": ";
    }
  }

  std::string dump(const Json& root) {
    write_value(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const bool is_object = frame.container->is_object();
      if (frame.next == frame.size()) {
        // The level drops before the line break, so the closing bracket lines up with the line
        // that opened the container.
        --level_;
        newline();
        out_.push_back(is_object ? '}' : ']');
        stack_.pop_back();
        continue;
      }
      if (frame.next > 0) {
        out_ += item_separator_;
        newline();
      }
      // Advanced before the element is written, since write_value may push a frame and thereby
      // move this one.
      const std::size_t index = frame.next++;
      if (is_object) {
        const ObjectItem* item = frame.items[index];
        append_string(out_, item->first, options_.ensure_ascii);
        out_ += key_separator_;
        write_value(item->second);  // may grow the stack: `frame` is not used after this
      } else {
        write_value((*frame.container)[index]);
      }
    }
    return std::move(out_);
  }

 private:
  void newline() {
    if (!options_.indent) return;
    out_.push_back('\n');
    for (int i = 0; i < level_; ++i) out_ += indent_unit_;
  }

  // Writes a scalar whole, or opens a non-empty container and pushes it.
  void write_value(const Json& value) {
    switch (value.type()) {
      case Json::value_t::null:
        out_ += "null";
        return;
      case Json::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        out_ += std::to_string(value.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(value.get<std::uint64_t>());
        return;
      case Json::value_t::number_float: {
        const double d = value.get<double>();
        // `allow_nan` takes precedence: `non_finite_as_null` matters only when it is off, and with
        // both off the value is refused.
        if (!std::isfinite(d) && options_.allow_nan) {
          out_ += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
          return;
        }
        if (!std::isfinite(d)) {
          if (!options_.non_finite_as_null) throw std::invalid_argument("Out of range float values are not JSON compliant");
          out_ += "null";
          return;
        }
        out_ += float_repr(d);
        return;
      }
      case Json::value_t::string:
        append_string(out_, value.get_ref<const Json::string_t&>(), options_.ensure_ascii);
        return;
      case Json::value_t::array:
        // Empty containers are written whole and get no frame, so no line break lands between
        // their brackets.
        if (value.empty()) {
          out_ += "[]";
          return;
        }
        out_.push_back('[');
        open(value, {});
        return;
      case Json::value_t::object: {
        if (value.empty()) {
          out_ += "{}";
          return;
        }
        out_.push_back('{');
        const auto& object = value.get_ref<const Json::object_t&>();
        std::vector<const ObjectItem*> items;
        items.reserve(object.size());
        for (const ObjectItem& item : object) items.push_back(&item);
        // Only the pointers are sorted; the value keeps its own order.
        if (options_.sort_keys) {
          // Byte order of UTF-8 is code point order, which is how Python sorts str keys.
          std::stable_sort(items.begin(), items.end(),
                           [](const ObjectItem* a, const ObjectItem* b) { return a->first < b->first; });
        }
        open(value, std::move(items));
        return;
      }
      case Json::value_t::binary:
        throw std::invalid_argument("Object of type bytes is not JSON serializable");
      case Json::value_t::discarded:
        break;
    }
    throw std::invalid_argument("a discarded JSON value cannot be written");
  }

  // Expects the opening bracket to be written already and the container to hold at least one
  // element, as the line break for the first element is made here. Later elements get theirs in
  // dump, after the separator.
  void open(const Json& container, std::vector<const ObjectItem*> items) {
    ++level_;
    newline();
    stack_.push_back(Frame{&container, std::move(items), 0});
  }

  const JsonDumpOptions& options_;
  std::string indent_unit_;
  std::string item_separator_;
  std::string key_separator_;
  std::string out_;
  std::vector<Frame> stack_;
  int level_ = 0;
};

// One open list or mapping of py_literal: the items still to write.
struct LiteralFrame {
  // Points into the value given to py_literal, as does the iterator beside it.
  const Json* container = nullptr;
  Json::const_iterator next;
  bool first = true;
};

void append_scalar_literal(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += float_repr(value.get<double>());
      return;
    case Json::value_t::string:
      out += repr(value.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::binary:
      out += "b''";
      return;
    // A discarded value ends up here and reads as None, where json_dumps throws. Arrays and
    // objects do not arrive, since py_literal opens them itself.
    default:
      out += "None";
      return;
  }
}

}  // namespace

// Turns [1, null, true] into [1, None, True]. Keys and strings go through repr, and members keep
// their stored order.
std::string py_literal(const nlohmann::ordered_json& value) {
  std::string out;
  std::vector<LiteralFrame> stack;
  auto open = [&](const Json& container) {
    out.push_back(container.is_object() ? '{' : '[');
    stack.push_back(LiteralFrame{&container, container.cbegin(), true});
  };
  auto write = [&](const Json& item) {
    if (item.is_object() || item.is_array()) {
      open(item);
    } else {
      append_scalar_literal(out, item);
    }
  };
  write(value);
  while (!stack.empty()) {
    LiteralFrame& frame = stack.back();
    // This test comes before any element is read, so an empty container closes right after its
    // opening bracket.
    if (frame.next == frame.container->cend()) {
      out.push_back(frame.container->is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (!frame.first) out += ", ";
    frame.first = false;
    // The iterator is copied out of the frame, so the item stays reachable when write() grows the
    // stack and moves the frames.
    const auto item = frame.next++;
    if (frame.container->is_object()) {
      out += repr(item.key());
      out += ": ";
    }
    write(*item);  // may grow the stack: `frame` is not used after this
  }
  return out;
}

std::string json_dumps(const nlohmann::ordered_json& value, const JsonDumpOptions& options) {
  return Dumper(options).dump(value);
}

// Follows Python's bool(): null, false, zero and empty strings or containers are false. The text
// "0" is true because it is not empty, and NaN is true because it differs from 0.0.
bool py_truthy(const nlohmann::ordered_json& value) {
  using Type = nlohmann::ordered_json::value_t;
  switch (value.type()) {
    case Type::null:
    case Type::discarded:
      return false;
    case Type::boolean:
      return value.get<bool>();
    case Type::number_integer:
      return value.get<std::int64_t>() != 0;
    case Type::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Type::number_float:
      return value.get<double>() != 0.0;
    case Type::string:
      return !value.get_ref<const std::string&>().empty();
    case Type::binary:
      return !value.get_binary().empty();
    case Type::array:
    case Type::object:
      return !value.empty();
  }
  return false;
}

// A string at the top comes back bare, like str(); strings inside a list or mapping are still
// written with repr.
std::string py_str(const nlohmann::ordered_json& value) {
  return value.is_string() ? value.get<std::string>() : py_literal(value);
}

// The pointer leads into `value` and holds only while that lives unchanged. nullptr means no such
// key, or that `value` is no object; a key holding null gives a pointer to that null.
const nlohmann::ordered_json* json_member(const nlohmann::ordered_json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// Absent and falsy members look the same to the caller: 7 gives "7", while 0, false, null and []
// all give an empty text.
std::string json_given_text(const nlohmann::ordered_json& value, std::string_view key) {
  const nlohmann::ordered_json* member = json_member(value, key);
  return member != nullptr && py_truthy(*member) ? py_str(*member) : std::string();
}

const nlohmann::ordered_json& json_list_member(const nlohmann::ordered_json& value, std::string_view key) {
  // Static, so the reference returned for an absent or non-array member stays valid after the
  // call. Otherwise the result refers into `value`, which must outlive its use.
  static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
  const nlohmann::ordered_json* member = json_member(value, key);
  return member != nullptr && member->is_array() ? *member : none;
}

}  // namespace vantel_zorvane::utils
