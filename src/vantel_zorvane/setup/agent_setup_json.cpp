#include "vantel_zorvane/setup/agent_setup_json.h"

#include <string_view>
#include <vector>

#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::setup {
namespace {
using SetupJson = nlohmann::ordered_json;

bool json_is_digit(char c) { return c >= '0' && c <= '9'; }

// The texts of the numbers of a valid JSON text, in the order they stand.
std::vector<std::string> json_number_texts(std::string_view text) {
  std::vector<std::string> numbers;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '-' || json_is_digit(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && (json_is_digit(text[end]) || std::string_view("+-.eE").find(text[end]) != std::string_view::npos)) {
        ++end;
      }
      numbers.emplace_back(text.substr(i, end - i));
      i = end - 1;
    }
  }
  return numbers;
}

// A JSON pointer's escaping of one member name.
void json_append_component(std::string& pointer, std::string_view name) {
  pointer += '/';
  for (const char c : name) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

// Follows the parse's events to give each number the pointer where it stands; the parser
// passes the text of floats only, so every number takes its text from json_number_texts, the
// n-th number event the n-th number of the text. A repeated member keeps its last value, as
// the parsed value does.
class JsonNumberPlaces {
 public:
  using number_integer_t = SetupJson::number_integer_t;
  using number_unsigned_t = SetupJson::number_unsigned_t;
  using number_float_t = SetupJson::number_float_t;
  using string_t = SetupJson::string_t;
  using binary_t = SetupJson::binary_t;

  JsonNumberPlaces(std::vector<std::string> texts, SetupDocument& document)
      : texts_(std::move(texts)), document_(document) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t number) { return record(SetupJson(number)); }
  bool number_unsigned(number_unsigned_t number) { return record(SetupJson(number)); }
  bool number_float(number_float_t number, const string_t&) { return record(SetupJson(number)); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) {
    value();
    frames_.push_back({false, 0, {}});
    return true;
  }
  bool key(string_t& name) {
    frames_.back().name = name;
    return true;
  }
  bool end_object() {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    value();
    frames_.push_back({true, 0, {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    bool array = false;
    std::size_t count = 0;  // elements begun so far
    std::string name;       // the member being read
  };

  bool value() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().count;
    return true;
  }

  bool record(SetupJson number) {
    value();
    if (next_ < texts_.size()) {
      std::string pointer;
      for (const Frame& frame : frames_) {
        if (frame.array) {
          pointer += '/' + std::to_string(frame.count - 1);
        } else {
          json_append_component(pointer, frame.name);
        }
      }
      document_.numbers[pointer] = {texts_[next_], std::move(number)};
    }
    ++next_;
    return true;
  }

  std::vector<std::string> texts_;
  SetupDocument& document_;
  std::vector<Frame> frames_;
  std::size_t next_ = 0;
};

}  // namespace

std::optional<std::string> parse_setup_json(const std::string& text, SetupDocument& document) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return "unexpected byte order mark at line 1, column 1";
  if (utils::json_too_deep(text)) return "nested deeper than " + std::to_string(utils::MAX_JSON_DEPTH) + " levels";
  SetupDocument parsed;
  try {
    parsed.value = SetupJson::parse(text);
  } catch (const SetupJson::exception& error) {
    // A syntax error, or a number past a double (out_of_range): the file is left as it is.
    std::string what = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    if (const auto tag_end = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      what.erase(0, tag_end + 2);
    }
    return what;
  }
  JsonNumberPlaces places(json_number_texts(text), parsed);
  SetupJson::sax_parse(text, &places);
  document = std::move(parsed);
  return std::nullopt;
}

std::string setup_json_text(const SetupDocument& document) {
  utils::JsonDumpOptions scalar;
  scalar.ensure_ascii = true;
  std::string out;
  std::string pointer;
  struct Frame {
    const SetupJson* node;
    SetupJson::const_iterator next;
    std::size_t index = 0;
    std::size_t pointer_size = 0;  // the pointer's length at the container
  };
  std::vector<Frame> stack;

  // Writes a scalar or an empty container whole, or opens a container and stacks it.
  const auto begin_value = [&](const SetupJson& node) {
    if (node.is_object() || node.is_array()) {
      if (node.empty()) {
        out += node.is_object() ? "{}" : "[]";
        return;
      }
      out += node.is_object() ? '{' : '[';
      stack.push_back({&node, node.cbegin(), 0, pointer.size()});
      return;
    }
    if (node.is_number()) {
      const auto found = document.numbers.find(pointer);
      if (found != document.numbers.end() && found->second.second == node) {
        out += found->second.first;
        return;
      }
    }
    out += utils::json_dumps(node, scalar);
  };

  begin_value(document.value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    pointer.resize(frame.pointer_size);
    const std::size_t depth = stack.size();
    if (frame.next == frame.node->cend()) {
      const bool object = frame.node->is_object();
      stack.pop_back();
      out += '\n';
      out.append(2 * (depth - 1), ' ');
      out += object ? '}' : ']';
      continue;
    }
    if (frame.index > 0) out += ',';
    out += '\n';
    out.append(2 * depth, ' ');
    if (frame.node->is_object()) {
      out += utils::json_dumps(SetupJson(frame.next.key()), scalar);
      out += ": ";
      json_append_component(pointer, frame.next.key());
    } else {
      pointer += '/' + std::to_string(frame.index);
    }
    const SetupJson& child = *frame.next;
    ++frame.next;
    ++frame.index;
    begin_value(child);  // may grow the stack: `frame` is not used after this
  }
  return out + "\n";
}

}  // namespace vantel_zorvane::setup
