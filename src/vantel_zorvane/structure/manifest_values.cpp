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
