#include "vantel_zorvane/config/keys.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::config {

namespace fs = std::filesystem;

namespace {

struct Tables {
  std::vector<std::string> section_names;
  std::vector<const Key*> keys;
  std::unordered_map<std::string, std::unordered_map<std::string, const Key*>> keys_by_section;
};

const Tables& tables() {
  static const Tables built = [] {
    Tables t;
    for (const Section& section : SECTIONS()) {
      t.section_names.push_back(section.name);
      auto& by_name = t.keys_by_section[section.name];
      for (const Key& key : section.keys) {
        t.keys.push_back(&key);
        by_name[key.name] = &key;
      }
    }
    return t;
  }();
  return built;
}

// The quoted literal form of a text: single quotes, or double quotes when it holds a single
// quote and no double quote; backslashes, the enclosing quote and control characters escaped.
std::string quoted(const std::string& text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (unsigned char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == static_cast<unsigned char>(quote)) out += std::string("\\") + quote;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out += static_cast<char>(c);
  }
  return out + quote;
}

// `name` as an error shows it (a name from outside may be of any length).
std::string shown_name(const std::string& name) { return utils::quoted_excerpt(name); }

// The longest address a URL setting takes: far past any endpoint's, short of what a request
// line or a log would carry whole.
constexpr std::size_t URL_MOST_CHARS = 2048;

// Whether a setting holds an address: its name ends in "_url".
bool url_setting(std::string_view name) { return name.ends_with("_url"); }

// Why `text` is no address a URL setting takes ("" when it is one, or empty: unset): an
// http or https scheme, a host after it, no white space or control character, at most
// URL_MOST_CHARS bytes.
std::string url_refusal(const std::string& text) {
  if (text.empty()) return {};
  if (text.size() > URL_MOST_CHARS) return fmt::format("an address of at most {} characters", URL_MOST_CHARS);
  std::string head;
  for (const char c : text.substr(0, 8)) head += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  const std::size_t scheme = head.starts_with("https://") ? 8 : head.starts_with("http://") ? 7 : 0;
  if (scheme == 0 || text.size() == scheme || text[scheme] == '/') return "an http:// or https:// address with a host";
  for (const unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return "an address without spaces or control characters";
  }
  return {};
}

struct Scoped {
  Config config;
  fs::path path;
  std::string scope;
  fs::path below;  // the root the file lies below, reached without following a link; empty for the global file
};

Scoped load_scoped_config(const fs::path& repo_root, const std::string& section, const std::string& key) {
  const std::string scope = config_scope(section, key);
  if (scope == "global") return {load_global_config(), get_global_config_path(), scope};
  return {load_effective_config(repo_root), get_default_config_path(repo_root), scope, repo_root};
}

bool is_linked_key(const std::string& section, const std::string& key) {
  return std::ranges::any_of(LINKED_KEYS(), [&](const KeyName& linked) {
    return linked.section == section && linked.name == key;
  });
}

// The linked keys of a file's own content laid over `beneath`: a value its key refuses keeps
// the one beneath.
Config with_linked_keys(Config beneath, const Value& content) {
  for (const KeyName& linked : LINKED_KEYS()) {
    const auto section = content.find(linked.section);
    if (section == content.end() || !section->is_object()) continue;
    const auto raw = section->find(linked.name);
    if (raw == section->end()) continue;
    try {
      beneath.set(linked.section, linked.name, lookup_key(linked.section, linked.name).coerce(*raw));
    } catch (const ConfigKeyError&) {
    }
  }
  return beneath;
}

// Why the linked keys of the scope's file would disagree once `key` of it took `value` (none:
// removed), the file laid over the global file as a load lays it (a pair there that disagrees
// keeps the defaults); none when they agree, or when `key` is no linked key. A load would
// leave both keys at the values beneath, dropping a pair that holds now.
std::optional<std::string> linked_fault_after(const fs::path& repo_root, const std::string& scope,
                                              const std::string& section, const std::string& key,
                                              const std::optional<Value>& value) {
  if (!is_linked_key(section, key)) return std::nullopt;
  Config beneath = default_config();
  if (scope != "global") {
    Config global = with_linked_keys(beneath, read_config_file(get_global_config_path()));
    if (!linked_keys_fault(global)) beneath = std::move(global);
  }
  Value content =
      scope == "global" ? read_config_file(get_global_config_path()) : read_repository_config_file(repo_root);
  if (!content.is_object()) content = Value::object();
  if (value) {
    if (!content[section].is_object()) content[section] = Value::object();
    content[section][key] = *value;
  } else if (content.contains(section) && content[section].is_object()) {
    content[section].erase(key);
  }
  return linked_keys_fault(with_linked_keys(std::move(beneath), content));
}

Value change_answer(const std::string& section, const std::string& key, Value old, Value now,
                    const std::string& target, const std::string& scope) {
  Value answer = Value::object();
  answer["section"] = section;
  answer["key"] = key;
  answer["old"] = std::move(old);
  answer["new"] = std::move(now);
  answer["restart_target"] = target;
  answer["scope"] = scope;
  return answer;
}

}  // namespace

const std::vector<std::string>& SECTION_NAMES() { return tables().section_names; }
const std::vector<const Key*>& KEYS() { return tables().keys; }

const Key& lookup_key(const std::string& section, const std::string& key) {
  const Tables& t = tables();
  if (const auto renamed = renamed_key(section, key)) {
    throw ConfigKeyError(
        fmt::format("{}.{} is the old name of {}; use that name.", shown_name(section), shown_name(key), renamed->dotted()));
  }
  const auto found = t.keys_by_section.find(section);
  if (found == t.keys_by_section.end()) {
    std::vector<std::string> names = t.section_names;
    std::sort(names.begin(), names.end());
    throw ConfigKeyError(
        fmt::format("Unknown config section: {}. Must be one of: {}", quoted(shown_name(section)), fmt::join(names, ", ")));
  }
  const auto named = found->second.find(key);
  if (named == found->second.end()) {
    std::vector<std::string> names;
    for (const auto& [name, ignored] : found->second) names.push_back(name);
    std::sort(names.begin(), names.end());
    throw ConfigKeyError(fmt::format("Unknown config key: {}.{}. Valid keys for {}: {}", section, shown_name(key),
                                     section, fmt::join(names, ", ")));
  }
  return *named->second;
}

std::string restart_target(const std::string& section, const std::string& key) {
  return lookup_key(section, key).restart;
}

std::string config_scope(const std::string& section, const std::string& key) {
  return lookup_key(section, key).scope();
}

Value coerce_value(const std::string& section, const std::string& key, const Value& raw) {
  if (is_secret_field(key)) {
    throw ConfigKeyError(fmt::format(
        "Refusing to set secret field {}.{}. Secrets (API keys, tokens) are read from environment variables only "
        "and are never written to config.",
        shown_name(section), shown_name(key)));
  }
  const Key& found = lookup_key(section, key);
  Value value = found.coerce(raw);
  // Checked before the value is written, so no restart follows an address nothing can reach.
  if (url_setting(found.name) && value.is_string()) {
    if (const std::string why = url_refusal(value.get<std::string>()); !why.empty()) {
      throw ConfigKeyError(fmt::format("Invalid value for {}.{}: expected {}, got '{}'.", found.section, found.name, why,
                                       utils::quoted_excerpt(value.get<std::string>())));
    }
  }
  return value;
}

Value get_config_value(const std::string& section, const std::string& key, const Config& config) {
  if (is_secret_field(key)) {
    throw ConfigKeyError(
        fmt::format("Refusing to read secret field {}.{} (env-only).", shown_name(section), shown_name(key)));
  }
  const Key& found = lookup_key(section, key);
  return config.get(found.section, found.name);
}

Value list_config(const fs::path& repo_root) {
  const Config effective = load_effective_config(repo_root);
  const Config global = load_global_config();
  Value sections = Value::object();
  for (const Section& section : SECTIONS()) {
    Value entries = Value::object();
    for (const Key& key : section.keys) {
      const std::string scope = config_scope(section.name, key.name);
      const Config& source = scope == "global" ? global : effective;
      Value entry = Value::object();
      entry["value"] = source.get(section.name, key.name);
      entry["description"] = key.description;
      entry["restart_target"] = key.restart;
      entry["scope"] = scope;
      entries[key.name] = std::move(entry);
    }
    sections[section.name] = std::move(entries);
  }
  Value answer = Value::object();
  answer["sections"] = std::move(sections);
  return answer;
}

Value set_config_value(const fs::path& repo_root, const std::string& section, const std::string& key,
                       const Value& raw) {
  Value value = coerce_value(section, key, raw);
  const std::string target = restart_target(section, key);
  Scoped scoped = load_scoped_config(repo_root, section, key);
  Value old = scoped.config.get(section, key);
  Config changed = scoped.config;
  changed.set(section, key, value);
  if (const auto fault = linked_keys_fault(changed)) {
    throw ConfigKeyError(fmt::format("Invalid value for {}.{}: {}", section, key, *fault));
  }
  if (const auto fault = linked_fault_after(repo_root, scoped.scope, section, key, value)) {
    throw ConfigKeyError(fmt::format("Invalid value for {}.{} in {}: {}", section, key, scoped.path.string(), *fault));
  }
  update_config_file(scoped.path, section, key, value, scoped.below);
  return change_answer(section, key, std::move(old), std::move(value), target, scoped.scope);
}

Value reset_config_value(const fs::path& repo_root, const std::string& section, const std::string& key) {
  if (is_secret_field(key)) {
    throw ConfigKeyError(
        fmt::format("Refusing to reset secret field {}.{} (env-only).", shown_name(section), shown_name(key)));
  }
  const Key& found = lookup_key(section, key);
  Scoped scoped = load_scoped_config(repo_root, section, key);
  Value old = scoped.config.get(section, key);
  if (const auto fault = linked_fault_after(repo_root, scoped.scope, section, key, std::nullopt)) {
    std::string other;
    for (const KeyName& linked : LINKED_KEYS()) {
      if (linked.section != section || linked.name != key) other = linked.dotted();
    }
    throw ConfigKeyError(fmt::format("Refusing to reset {}.{}: the value beneath it disagrees with {}: {} Set {}.{} "
                                     "to a value that agrees instead, or reset {} first.",
                                     section, key, scoped.path.string(), *fault, section, key, other));
  }
  // Removing the key from the scope's file brings back what lies beneath it (the default, or
  // for a repository key a global or environment value): the answer is that value.
  update_config_file(scoped.path, section, key, std::nullopt, scoped.below);
  Value now = load_scoped_config(repo_root, section, key).config.get(section, key);
  return change_answer(section, key, std::move(old), std::move(now), found.restart, scoped.scope);
}

}  // namespace vantel_zorvane::config
