#include "vantel_zorvane/parsing/data_keys.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

constexpr std::string_view kKey = "key";
constexpr std::string_view kTable = "table";
constexpr std::string_view kElement = "element";

// The key/value node types of the data grammars and the kind of their keys. JSON and
// TOML share "pair".
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kDataKeyKinds = {{
    {"pair", kKey},
    {"block_mapping_pair", kKey},
    {"flow_pair", kKey},
    {"table", kTable},
    {"table_array_element", kTable},
    {"element", kElement},
}};

constexpr char32_t kReplacement = 0xFFFD;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The code point of `digits` hex digits at `at`, or none when they are not all there.
std::optional<char32_t> hex_at(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() < at + digits) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (!is_hex(text[at + i])) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(hex_value(text[at + i]));
  }
  return value;
}

void append_scalar(std::string& out, char32_t code_point) {
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  utils::append_code_point(out, surrogate || code_point > 0x10FFFF ? kReplacement : code_point);
}

// The escapes a quoted key may hold: the one-letter escapes each format lists, and
// \x (YAML), \u and \U as hex code points. JSON writes a character beyond the BMP as a
// \u surrogate pair; a lone surrogate or an unknown escape is kept readable (U+FFFD, or
// the escape as written) rather than refused.
std::string unescaped(std::string_view text, std::string_view singles, bool hex_x) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char escape = text[i + 1];
    std::size_t digits = 0;
    if (escape == 'u') digits = 4;
    if (escape == 'U') digits = 8;
    if (escape == 'x' && hex_x) digits = 2;
    if (digits > 0) {
      if (auto code_point = hex_at(text, i + 2, digits)) {
        i += 1 + digits;
        if (digits == 4 && *code_point >= 0xD800 && *code_point <= 0xDBFF && i + 2 < text.size() &&
            text[i + 1] == '\\' && text[i + 2] == 'u') {
          if (auto low = hex_at(text, i + 3, 4); low && *low >= 0xDC00 && *low <= 0xDFFF) {
            append_scalar(out, 0x10000 + ((*code_point - 0xD800) << 10) + (*low - 0xDC00));
            i += 6;
            continue;
          }
        }
        append_scalar(out, *code_point);
        continue;
      }
    }
    // Pairs of (escape letter, character it stands for).
    static constexpr std::array<std::pair<char, char>, 13> kSingles = {{{'"', '"'},
                                                                       {'\\', '\\'},
                                                                       {'/', '/'},
                                                                       {'b', '\b'},
                                                                       {'f', '\f'},
                                                                       {'n', '\n'},
                                                                       {'r', '\r'},
                                                                       {'t', '\t'},
                                                                       {'0', '\0'},
                                                                       {'a', '\a'},
                                                                       {'v', '\v'},
                                                                       {'e', '\x1b'},
                                                                       {' ', ' '}}};
    const auto single = std::find_if(kSingles.begin(), kSingles.end(),
                                     [escape](const auto& entry) { return entry.first == escape; });
    if (single != kSingles.end() && singles.find(escape) != std::string_view::npos) {
      out += single->second;
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

// A line break inside a quoted YAML scalar folds, with the spaces around it, into one
// space (an empty line into a line break).
std::string folded(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    int breaks = 0;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n')) {
      if (text[end] == '\n') ++breaks;
      ++end;
    }
    if (breaks == 0) {
      out.append(text.substr(i, end - i));
    } else if (breaks == 1) {
      out += ' ';
    } else {
      out.append(static_cast<std::size_t>(breaks - 1), '\n');
    }
    i = end;
  }
  return out;
}

// The text between the first and last byte, when the text is at least two bytes long.
std::optional<std::string_view> inner(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  return text.substr(1, text.size() - 2);
}

// A name that can name a symbol: UTF-8, not empty, and free of NUL (which no stored
// name, path or message can carry intact).
std::optional<std::string> usable(std::string name) {
  if (name.empty() || name.find('\0') != std::string::npos || !utils::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<TSNode> child_of_types(TSNode node, std::span<const std::string_view> types) {
  std::optional<TSNode> found;
  for_each_child(node, [&](TSNode child) {
    if (!found && std::find(types.begin(), types.end(), node_type(child)) != types.end()) found = child;
  });
  return found;
}

std::optional<std::string> json_key_name(TSNode pair, std::string_view source) {
  const auto key = child_by_field(pair, "key");
  if (!key || node_type(*key) != "string") return std::nullopt;
  const auto quoted = inner(node_bytes(*key, source));
  if (!quoted) return std::nullopt;
  return usable(unescaped(*quoted, "\"\\/bfnrt", /*hex_x=*/false));
}

// A YAML key is named when it is a scalar (plain or quoted), its anchor and tag aside; a
// mapping, a sequence, an alias or a block scalar as key names nothing.
std::optional<std::string> yaml_key_name(TSNode pair, std::string_view source) {
  const auto key = child_by_field(pair, "key");
  if (!key || node_type(*key) != "flow_node") return std::nullopt;
  static constexpr std::array<std::string_view, 3> kScalars = {"plain_scalar", "double_quote_scalar",
                                                              "single_quote_scalar"};
  const auto scalar = child_of_types(*key, kScalars);
  if (!scalar) return std::nullopt;
  const std::string_view text = node_bytes(*scalar, source);
  const std::string_view type = node_type(*scalar);
  if (type == "plain_scalar") return usable(folded(utils::strip(text)));
  const auto quoted = inner(text);
  if (!quoted) return std::nullopt;
  if (type == "single_quote_scalar") {
    std::string name;
    for (std::size_t i = 0; i < quoted->size(); ++i) {
      name += (*quoted)[i];
      if ((*quoted)[i] == '\'' && i + 1 < quoted->size() && (*quoted)[i + 1] == '\'') ++i;
    }
    return usable(folded(name));
  }
  // Folding comes first: an escaped line break stays a line break.
  return usable(unescaped(folded(*quoted), "\"\\/bfnrt0ave ", /*hex_x=*/true));
}

// One part of a TOML key: bare as written; basic "..." with its escapes; literal '...'
// as written.
std::optional<std::string> toml_key_part(TSNode part, std::string_view source) {
  const std::string_view text = node_bytes(part, source);
  if (node_type(part) == "bare_key") return std::string(text);
  const auto quoted = inner(text);
  if (!quoted) return std::nullopt;
  if (text.front() == '\'') return std::string(*quoted);
  return unescaped(*quoted, "\"\\bfnrt", /*hex_x=*/false);
}

// A TOML key with its dotted parts joined by "." (`tool.poetry`, `"a b".c`): the parts
// of a dotted key nest to the left, read here from an explicit stack.
std::optional<std::string> toml_key(TSNode key, std::string_view source) {
  std::string name;
  bool first = true;
  std::vector<TSNode> pending{key};
  while (!pending.empty()) {
    const TSNode node = pending.back();
    pending.pop_back();
    if (node_type(node) == "dotted_key") {
      std::vector<TSNode> parts;
      for_each_child(node, [&parts](TSNode child) {
        if (ts_node_is_named(child)) parts.push_back(child);
      });
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
      continue;
    }
    if (node_type(node) != "bare_key" && node_type(node) != "quoted_key") continue;
    auto part = toml_key_part(node, source);
    if (!part) return std::nullopt;
    if (!first) name += '.';
    name += *part;
    first = false;
  }
  if (first) return std::nullopt;
  return name;
}

std::optional<std::string> toml_key_name(TSNode entry, std::string_view source) {
  static constexpr std::array<std::string_view, 3> kKeys = {"bare_key", "dotted_key", "quoted_key"};
  const auto key = child_of_types(entry, kKeys);
  if (!key) return std::nullopt;
  auto name = toml_key(*key, source);
  if (!name) return std::nullopt;
  return usable(std::move(*name));
}

std::optional<std::string> xml_element_name(TSNode element, std::string_view source) {
  static constexpr std::array<std::string_view, 2> kTags = {"STag", "EmptyElemTag"};
  const auto tag = child_of_types(element, kTags);
  if (!tag) return std::nullopt;
  const auto name = first_named_child(*tag);
  if (!name || node_type(*name) != "Name") return std::nullopt;
  return usable(std::string(node_bytes(*name, source)));
}

}  // namespace

std::optional<std::string_view> data_key_kind(std::string_view node_type) {
  for (const auto& [type, kind] : kDataKeyKinds) {
    if (type == node_type) return kind;
  }
  return std::nullopt;
}

std::optional<std::string> data_key_name(TSNode node, std::string_view language, std::string_view source) {
  if (ts_node_is_null(node)) return std::nullopt;
  const std::string_view type = node_type(node);
  if (language == "json" && type == "pair") return json_key_name(node, source);
  if (language == "yaml" && (type == "block_mapping_pair" || type == "flow_pair")) return yaml_key_name(node, source);
  if (language == "toml" && (type == "pair" || type == "table" || type == "table_array_element")) {
    return toml_key_name(node, source);
  }
  if (language == "xml" && type == "element") return xml_element_name(node, source);
  return std::nullopt;
}

}  // namespace vantel_zorvane::parsing
