// A YAML safe load: the one document of a text as plain data, read from the parser's events
// without a node tree. Plain scalars resolve by the YAML 1.1 rules a safe loader applies
// (null, booleans such as yes/no/on/off, integers, floats, timestamps, the merge key); the
// explicit tags of plain data construct their values; any other tag is an error. Values
// that are neither texts, numbers, booleans, lists nor mappings (timestamps, binary data,
// sets) become opaque binary values, so that no reader takes them for a text or a mapping.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::structure::detail {

namespace {

constexpr std::string_view YAML_TAG_PREFIX = "tag:yaml.org,2002:";
// Opaque values: hashable ones (timestamps, bytes) may be mapping keys, sets may not.
constexpr std::uint64_t OPAQUE_HASHABLE = 1;
constexpr std::uint64_t OPAQUE_SET = 2;

nlohmann::json opaque_value(std::uint64_t subtype) {
  return nlohmann::json::binary(std::vector<std::uint8_t>{}, subtype);
}

bool is_opaque(const nlohmann::json& value, std::uint64_t subtype) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == subtype;
}

constexpr const char* BOOL_PATTERN = "yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF";
constexpr const char* FLOAT_PATTERN =
    R"([-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)?|\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?)"
    R"(|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))";
constexpr const char* INT_PATTERN =
    R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)";
constexpr const char* NULL_PATTERN = "~|null|Null|NULL|";
constexpr const char* TIMESTAMP_PATTERN =
    R"((?<year>[0-9][0-9][0-9][0-9])-(?<month>[0-9][0-9]?)-(?<day>[0-9][0-9]?))"
    R"((?:(?:[Tt]|[ \t]+)(?<hour>[0-9][0-9]?):(?<minute>[0-9][0-9]):(?<second>[0-9][0-9]))"
    R"((?:\.[0-9]*)?(?:[ \t]*(?<tz>Z|(?<tz_sign>[-+])(?<tz_hour>[0-9][0-9]?)(?::(?<tz_minute>[0-9][0-9]))?))?)?)";
constexpr const char* DATE_ONLY_PATTERN = "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]";

struct ResolverPatterns {
  utils::Regex boolean{BOOL_PATTERN};
  utils::Regex floating{FLOAT_PATTERN};
  utils::Regex integer{INT_PATTERN};
  utils::Regex null{NULL_PATTERN};
  utils::Regex timestamp{TIMESTAMP_PATTERN};
  utils::Regex date_only{DATE_ONLY_PATTERN};
};

const ResolverPatterns& resolver_patterns() {
  static const ResolverPatterns patterns;
  return patterns;
}

// The implicit tag of a plain scalar, in the order the resolvers are tried.
std::string resolve_plain(const std::string& value) {
  const ResolverPatterns& patterns = resolver_patterns();
  if (patterns.boolean.fullmatch(value)) return "bool";
  if (patterns.floating.fullmatch(value)) return "float";
  if (patterns.integer.fullmatch(value)) return "int";
  if (value == "<<") return "merge";
  if (patterns.null.fullmatch(value)) return "null";
  if (patterns.date_only.fullmatch(value)) return "timestamp";
  // A date of one-digit months or days is a timestamp only with a time of day.
  if (const auto timed = patterns.timestamp.fullmatch(value); timed && timed->group("hour")) return "timestamp";
  if (value == "=") return "value";
  if (value == "!" || value == "&" || value == "*") return "yaml";
  return "str";
}

std::string without_underscores(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != '_') kept += c;
  }
  return kept;
}

bool all_of(std::string_view text, std::string_view digits) {
  return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
}

[[noreturn]] void refuse_yaml(const std::string& message) { throw ManifestError(message); }

// An integer as a safe loader constructs it (its value matters to no reader: a number).
nlohmann::json construct_int(const std::string& text) {
  std::string value = without_underscores(text);
  std::string_view digits = value;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  bool valid = false;
  if (digits == "0") {
    valid = true;
  } else if (digits.starts_with("0b")) {
    valid = all_of(digits.substr(2), "01");
  } else if (digits.starts_with("0x")) {
    valid = all_of(digits.substr(2), "0123456789abcdefABCDEF");
  } else if (digits.starts_with("0")) {
    valid = all_of(digits.substr(1), "01234567");
  } else if (digits.find(':') != std::string_view::npos) {
    valid = true;
    for (const std::string& part : utils::split(digits, ":")) valid = valid && all_of(part, "0123456789");
  } else {
    valid = all_of(utils::strip(digits), "0123456789");
  }
  if (!valid) refuse_yaml(fmt::format("invalid literal for an integer: {}", utils::repr(text)));
  return 0;
}

nlohmann::json construct_float(const std::string& text) {
  std::string value = utils::lower(without_underscores(text));
  std::string_view number = value;
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) number.remove_prefix(1);
  if (number == ".inf" || number == ".nan") return 0.0;
  bool valid = false;
  if (number.find(':') != std::string_view::npos) {
    valid = true;
    for (const std::string& part : utils::split(number, ":")) {
      valid = valid && !part.empty() && part.find_first_not_of("0123456789.") == std::string::npos;
    }
  } else {
    static const utils::Regex python_float(R"(\s*(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:e[-+]?[0-9]+)?\s*|\s*(?:inf|infinity|nan)\s*)");
    valid = python_float.fullmatch(number).has_value();
  }
  if (!valid) refuse_yaml(fmt::format("could not convert the text to a float: {}", utils::repr(text)));
  return 0.0;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

nlohmann::json construct_timestamp(const std::string& text) {
  const std::optional<utils::RegexMatch> match = resolver_patterns().timestamp.fullmatch(text);
  if (!match) refuse_yaml(fmt::format("not a timestamp: {}", utils::repr(text)));
  const auto number = [&](const char* group) {
    const std::optional<std::string_view> digits = match->group(group);
    return digits ? std::stoi(std::string(*digits)) : 0;
  };
  const int year = number("year");
  const int month = number("month");
  const int day = number("day");
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1) refuse_yaml(fmt::format("year {} is out of range", year));
  if (month < 1 || month > 12) refuse_yaml("month must be in 1..12");
  if (day < 1 || day > DAYS[month - 1] + (month == 2 && is_leap(year) ? 1 : 0)) refuse_yaml("day is out of range for month");
  if (match->group("hour")) {
    if (number("hour") > 23) refuse_yaml("hour must be in 0..23");
    if (number("minute") > 59) refuse_yaml("minute must be in 0..59");
    if (number("second") > 59) refuse_yaml("second must be in 0..59");
    if (match->group("tz_sign") && number("tz_hour") * 60 + number("tz_minute") >= 24 * 60) {
      refuse_yaml("offset must be strictly between -24 and 24 hours");
    }
  }
  return opaque_value(OPAQUE_HASHABLE);
}

nlohmann::json construct_binary(const std::string& text) {
  std::size_t data = 0;
  std::size_t padding = 0;
  for (unsigned char c : text) {
    if (c >= 0x80) refuse_yaml("binary data must be ASCII");
    if (std::isalnum(c) || c == '+' || c == '/') {
      if (padding == 0) ++data;
    } else if (c == '=') {
      ++padding;
    }
  }
  const std::size_t needed = data % 4 == 2 ? 2 : data % 4 == 3 ? 1 : 0;
  if (data % 4 == 1 || padding < needed) refuse_yaml("invalid base64-encoded binary data");
  return opaque_value(OPAQUE_HASHABLE);
}

nlohmann::json construct_scalar(const std::string& tag, const std::string& value) {
  if (tag == "str") return value;
  if (tag == "null") return nullptr;
  if (tag == "bool") {
    const std::string lowered = utils::lower(value);
    if (lowered == "yes" || lowered == "true" || lowered == "on") return true;
    if (lowered == "no" || lowered == "false" || lowered == "off") return false;
    refuse_yaml(fmt::format("not a boolean: {}", utils::repr(value)));
  }
  if (tag == "int") return construct_int(value);
  if (tag == "float") return construct_float(value);
  if (tag == "timestamp") return construct_timestamp(value);
  if (tag == "binary") return construct_binary(value);
  refuse_yaml(fmt::format("could not determine a constructor for the tag '{}{}'", YAML_TAG_PREFIX, tag));
}

// The short name of a tag of plain data ("str"), or none for a tag a safe load does not know.
std::optional<std::string> known_tag(const std::string& tag) {
  if (!tag.starts_with(YAML_TAG_PREFIX)) return std::nullopt;
  return tag.substr(YAML_TAG_PREFIX.size());
}

// The characters a YAML reader accepts in a stream.
void check_printable(std::string_view text) {
  for (char32_t c : utils::to_code_points(text)) {
    const bool printable = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
                           (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!printable) refuse_yaml(fmt::format("unacceptable character #x{:04x}: special characters are not allowed", static_cast<std::uint32_t>(c)));
  }
}

// Builds the values of one document from the parser's events, with an explicit stack.
class SafeBuilder final : public YAML::EventHandler {
 public:
  static constexpr std::size_t MAX_VALUES = 100000;  // values built, aliases' copies included

  std::optional<nlohmann::json> result;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { add(nullptr, 0, 1, anchor); }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      // An alias of a collection still being read (a recursive one): a collection of that
      // kind, which no reader can take for a text.
      for (const Frame& frame : frames_) {
        if (frame.anchor == anchor) {
          add(frame.mapping ? nlohmann::json::object() : nlohmann::json::array(), 1, 1, 0);
          return;
        }
      }
      refuse_yaml(fmt::format("found undefined alias at line {}", mark.line + 1));
    }
    add(found->second.value, found->second.height, found->second.count, 0);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    nlohmann::json built;
    bool merge = false;
    if (tag == "?") {
      const std::string resolved = resolve_plain(value);
      merge = resolved == "merge";
      built = merge ? nlohmann::json(value) : construct_scalar(resolved, value);
    } else if (tag == "!") {
      built = value;
    } else if (const std::optional<std::string> name = known_tag(tag); name && *name == "merge") {
      merge = true;
      built = value;
    } else if (name) {
      built = construct_scalar(*name, value);
    } else {
      refuse_yaml(fmt::format("could not determine a constructor for the tag '{}'", tag));
    }
    add(std::move(built), 0, 1, anchor, merge);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    std::string kind = "seq";
    if (tag != "?" && tag != "!") {
      const std::optional<std::string> name = known_tag(tag);
      if (!name || (*name != "seq" && *name != "omap" && *name != "pairs")) refuse_yaml(wrong_tag(tag, "a sequence"));
      kind = *name;
    }
    open(false, kind, anchor);
  }

  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    std::string kind = "map";
    if (tag != "?" && tag != "!") {
      const std::optional<std::string> name = known_tag(tag);
      if (!name || (*name != "map" && *name != "set")) refuse_yaml(wrong_tag(tag, "a mapping"));
      kind = *name;
    }
    open(true, kind, anchor);
  }

  void OnMapEnd() override { close(); }

 private:
  struct Built {
    nlohmann::json value;
    std::size_t height = 0;  // levels of collections in it
    std::size_t count = 0;   // values in it
  };
  struct Frame {
    bool mapping = false;
    std::string kind;  // seq, omap, pairs, map, set
    YAML::anchor_t anchor = 0;
    nlohmann::json value;
    std::size_t height = 1;
    std::size_t count = 1;
    bool has_key = false;  // a mapping's key is read, its value comes next
    std::optional<nlohmann::json> key;  // the key when it is a text (other keys are kept out)
    bool merge_key = false;
    std::vector<nlohmann::json> merges;  // mappings merged in, first first
  };

  static std::string wrong_tag(const std::string& tag, const char* node) {
    if (!tag.starts_with(YAML_TAG_PREFIX)) return fmt::format("could not determine a constructor for the tag '{}'", tag);
    return fmt::format("the tag '{}' does not fit {}", tag, node);
  }

  void count(std::size_t values, std::size_t height) {
    values_ += values;
    if (values_ > MAX_VALUES) refuse_yaml(fmt::format("the YAML text holds more than {} values (aliases included)", MAX_VALUES));
    if (frames_.size() + height > MAX_MANIFEST_DEPTH) {
      refuse_yaml(fmt::format("the YAML text nests deeper than {} levels", MAX_MANIFEST_DEPTH));
    }
  }

  void open(bool mapping, std::string kind, YAML::anchor_t anchor) {
    count(1, 1);
    Frame frame;
    frame.mapping = mapping;
    frame.kind = std::move(kind);
    frame.anchor = anchor;
    frame.value = mapping ? nlohmann::json::object() : nlohmann::json::array();
    frames_.push_back(std::move(frame));
  }

  void close() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    nlohmann::json value;
    if (frame.kind == "seq" || frame.kind == "map") {
      value = std::move(frame.value);
      if (!frame.merges.empty()) {
        // The merged mappings in their order, a later one over an earlier, and the
        // mapping's own pairs over them all.
        nlohmann::json merged = nlohmann::json::object();
        for (nlohmann::json& source : frame.merges) {
          for (auto& [key, item] : source.items()) merged[key] = std::move(item);
        }
        for (auto& [key, item] : value.items()) merged[key] = std::move(item);
        value = std::move(merged);
      }
    } else if (frame.kind == "set") {
      value = opaque_value(OPAQUE_SET);
    } else {
      value = std::move(frame.value);  // omap and pairs: a list of pairs, checked as they came
    }
    place(std::move(value), frame.height, frame.count, frame.anchor);
  }

  void add(nlohmann::json value, std::size_t height, std::size_t values, YAML::anchor_t anchor, bool merge = false) {
    count(values, height);
    place(std::move(value), height, values, anchor, merge);
  }

  void place(nlohmann::json value, std::size_t height, std::size_t values, YAML::anchor_t anchor, bool merge = false) {
    if (anchor != 0) anchors_[anchor] = {value, height, values};
    // The merge key has a meaning only as a key of a mapping.
    if (merge && (frames_.empty() || !frames_.back().mapping)) {
      refuse_yaml("could not determine a constructor for the tag 'tag:yaml.org,2002:merge'");
    }
    if (frames_.empty()) {
      result = std::move(value);
      return;
    }
    Frame& parent = frames_.back();
    parent.height = std::max(parent.height, height + 1);
    parent.count += values;
    if (!parent.mapping) {
      if (parent.kind != "seq") {
        // omap and pairs: each item is a mapping of one pair; it becomes an opaque pair.
        if (!value.is_object() || value.size() != 1) refuse_yaml(fmt::format("expected a mapping of one item in !!{}", parent.kind));
        value = opaque_value(OPAQUE_HASHABLE);
      }
      parent.value.push_back(std::move(value));
      return;
    }
    if (merge && parent.has_key) refuse_yaml("could not determine a constructor for the tag 'tag:yaml.org,2002:merge'");
    if (!parent.has_key) {
      if (value.is_array() || value.is_object() || is_opaque(value, OPAQUE_SET)) refuse_yaml("found unhashable key");
      parent.has_key = true;
      parent.merge_key = merge;
      parent.key = value.is_string() ? std::optional<nlohmann::json>(std::move(value)) : std::nullopt;
      return;
    }
    parent.has_key = false;
    if (parent.merge_key) {
      // The mappings of one list are merged first first; of two merge keys the later wins.
      if (value.is_object()) {
        parent.merges.push_back(std::move(value));
      } else if (value.is_array() &&
                 std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_object(); })) {
        for (auto item = value.rbegin(); item != value.rend(); ++item) parent.merges.push_back(std::move(*item));
      } else {
        refuse_yaml("expected a mapping or list of mappings for merging");
      }
      return;
    }
    if (parent.kind == "set") return;
    if (parent.key) parent.value[parent.key->get<std::string>()] = std::move(value);
  }

  std::vector<Frame> frames_;
  std::unordered_map<YAML::anchor_t, Built> anchors_;
  std::size_t values_ = 0;
};

}  // namespace

nlohmann::json yaml_safe_load(std::string_view text) {
  check_printable(text);
  std::istringstream stream{std::string(text)};
  SafeBuilder builder;
  try {
    YAML::Parser parser(stream);
    if (!parser.HandleNextDocument(builder)) return nullptr;
    SafeBuilder second;
    if (parser.HandleNextDocument(second)) refuse_yaml("expected a single document in the stream, but found another document");
  } catch (const YAML::Exception& error) {
    throw ManifestError(error.what());
  }
  return builder.result.value_or(nullptr);
}

}  // namespace vantel_zorvane::structure::detail
