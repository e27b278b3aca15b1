#include "vantel_zorvane/structure/manifest_values.h"

#include <fmt/format.h>

#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure::detail {

namespace {

const nlohmann::json& empty_json_object() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

const toml::table& empty_toml_table() {
  static const toml::table empty;
  return empty;
}

std::optional<std::string> trimmed(std::string_view text) {
  std::string result = utils::strip(text);
  if (result.empty()) return std::nullopt;
  return result;
}

// Skips the string that begins at `at` (a quote), basic or literal, one-line or multi-line;
// returns the position after it (the end of the line for an unclosed one-line string).
std::size_t skip_toml_string(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const bool basic = quote == '"';
  const std::string_view triple = basic ? R"(""")" : "'''";
  const bool multi_line = text.substr(at, 3) == triple;
  std::size_t i = at + (multi_line ? 3 : 1);
  while (i < text.size()) {
    const char c = text[i];
    if (basic && c == '\\') {
      i += 2;
      continue;
    }
    if (!multi_line && c == '\n') return i;
    if (c == quote && (!multi_line || text.substr(i, 3) == triple)) {
      i += multi_line ? 3 : 1;
      // A multi-line string may end in up to two more quotes of its kind.
      while (multi_line && i < text.size() && text[i] == quote) ++i;
      return i;
    }
    ++i;
  }
  return i;
}

// An upper bound of how deep the tables, arrays and inline tables of a TOML text nest,
// read from its table headers, its dotted keys and its brackets without parsing it; the
// scan stops once the bound passes `limit`. For a text that is no TOML it bounds what a
// parser could build before it fails.
std::size_t toml_nesting_bound(std::string_view text, std::size_t limit) {
  enum class Frame { array, inline_table };
  std::vector<Frame> frames;     // the open arrays and inline tables of the value being read
  bool key_position = true;      // a key comes next: at a line start or in an inline table
  bool in_header = false;        // inside the brackets of a table header
  std::size_t header_depth = 0;  // segments of the table header in force
  std::size_t key_segments = 1;  // segments of the key being read
  std::size_t deepest = 0;
  const auto note = [&](std::size_t depth) { deepest = std::max(deepest, depth); };
  for (std::size_t i = 0; i < text.size() && deepest <= limit;) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_toml_string(text, i);
      continue;
    }
    if (c == '#') {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    if (c == '\n' && frames.empty()) {
      key_position = true;
      in_header = false;
      key_segments = 1;
    } else if ((key_position || in_header) && c == '.') {
      note(header_depth + frames.size() + ++key_segments);
    } else if (key_position && frames.empty() && !in_header && c == '[') {
      in_header = true;
      key_position = false;
      key_segments = 1;
      while (i + 1 < text.size() && text[i + 1] == '[') ++i;
    } else if (in_header && c == ']') {
      header_depth = key_segments;
      note(header_depth);
      in_header = false;
      while (i + 1 < text.size() && text[i + 1] == ']') ++i;
    } else if (key_position && c == '=') {
      note(header_depth + frames.size() + key_segments);
      key_position = false;
    } else if (!key_position && !in_header && (c == '[' || c == '{')) {
      frames.push_back(c == '[' ? Frame::array : Frame::inline_table);
      note(header_depth + frames.size() + key_segments + 1);
      key_position = c == '{';
      if (key_position) key_segments = 1;
    } else if ((c == ']' || c == '}') && !frames.empty()) {
      frames.pop_back();
      key_position = false;
    } else if (c == ',' && !frames.empty()) {
      key_position = frames.back() == Frame::inline_table;
      if (key_position) key_segments = 1;
    }
    ++i;
  }
  return deepest;
}

}  // namespace

nlohmann::json json_object(std::string_view text) {
  if (utils::json_too_deep(text, MAX_MANIFEST_DEPTH)) {
    throw ManifestError(fmt::format("the JSON text nests deeper than {} levels", MAX_MANIFEST_DEPTH));
  }
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw ManifestError(error.what());
  }
  if (!data.is_object()) throw ManifestError("not a JSON object");
  return data;
}

toml::table toml_document(std::string_view text) {
  if (toml_nesting_bound(text, MAX_MANIFEST_DEPTH) > MAX_MANIFEST_DEPTH) {
    throw ManifestError(fmt::format("the TOML text nests deeper than {} levels", MAX_MANIFEST_DEPTH));
  }
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const toml::source_position where = error.source().begin;
    throw ManifestError(fmt::format("{} (line {}, column {})", error.description(), where.line, where.column));
  }
}

const nlohmann::json* member(const nlohmann::json& data, std::string_view key) {
  if (!data.is_object()) return nullptr;
  const auto found = data.find(key);
  return found == data.end() ? nullptr : &*found;
}

const toml::node* member(const toml::table& data, std::string_view key) { return data.get(key); }

const nlohmann::json& table(const nlohmann::json& data, std::string_view key) {
  const nlohmann::json* value = member(data, key);
  return value != nullptr && value->is_object() ? *value : empty_json_object();
}

const toml::table& table(const toml::table& data, std::string_view key) {
  const toml::node* value = member(data, key);
  const toml::table* found = value != nullptr ? value->as_table() : nullptr;
  return found != nullptr ? *found : empty_toml_table();
}

std::optional<std::string> string(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return trimmed(value->get_ref<const std::string&>());
}

std::optional<std::string> string(const toml::node* value) {
  if (value == nullptr) return std::nullopt;
  const auto* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  return trimmed(text->get());
}

std::vector<std::string> strings(const nlohmann::json* value) {
  std::vector<std::string> texts;
  if (value == nullptr || !value->is_array()) return texts;
  for (const nlohmann::json& item : *value) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::vector<std::string> strings(const toml::node* value) {
  std::vector<std::string> texts;
  const toml::array* items = value != nullptr ? value->as_array() : nullptr;
  if (items == nullptr) return texts;
  for (const toml::node& item : *items) {
    if (const auto* text = item.as_string()) texts.push_back(text->get());
  }
  return texts;
}

}  // namespace vantel_zorvane::structure::detail
