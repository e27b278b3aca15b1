// The configuration schema: every section and key that the system reads, each key with its
// type, default, checks and restart target, and the configuration record that holds a value
// for every key. Read-only after static initialisation; any thread may read it.
#pragma once

#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::config {

using Value = nlohmann::ordered_json;

// The error of the key registry and of `Key::coerce`; its message is complete for the user.
class ConfigKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class KeyType { boolean, integer, number, string, string_list };

// The word a reader of the settings sees for a type: "boolean", "integer", "number", "string"
// or "string list".
std::string_view to_string(KeyType type);

inline constexpr const char* RESTART_NONE = "none";
inline constexpr const char* RESTART_WORKER = "worker";
inline constexpr const char* RESTART_DAEMON = "daemon";

// Where a key is read and written: the global file alone, or the repository's file over the
// global one.
inline constexpr const char* SCOPE_GLOBAL = "global";
inline constexpr const char* SCOPE_PER_REPO = "per-repo";

struct Key {
  std::string section;
  std::string name;
  KeyType type = KeyType::string;
  Value default_value;  // already of the key's type
  std::string restart = RESTART_NONE;
  std::optional<double> minimum;     // numbers: inclusive bounds
  std::optional<double> maximum;
  std::vector<std::string> choices;  // strings: the enumeration, compared case-insensitively when given
  bool nullable = false;             // null is a value of its own (the default's "not set")
  std::string description;           // one line: what the key does, for `config` and the settings reference

  // The raw value converted to the key's type and checked; throws ConfigKeyError.
  Value coerce(const Value& raw) const;
  // SCOPE_GLOBAL for a key whose change restarts the daemon (the daemon reads the global file
  // only), else SCOPE_PER_REPO.
  std::string scope() const { return restart == RESTART_DAEMON ? SCOPE_GLOBAL : SCOPE_PER_REPO; }
};

struct Section {
  std::string name;
  std::vector<Key> keys;
};

// Every section in the schema's order.
const std::vector<Section>& SECTIONS();
// The section, or the key of a section, of that name; null when the schema has none.
const Section* find_section(const std::string& section);
const Key* find_key(const std::string& section, const std::string& name);

// The whole configuration: one object per section, one value per key (its default unless a
// file or the environment sets it). `values[section][key]`.
struct Config {
  Value values;

  const Value& get(const std::string& section, const std::string& key) const { return values.at(section).at(key); }
  void set(const std::string& section, const std::string& key, Value value) { values[section][key] = std::move(value); }
};

// A record that holds every key at its default.
Config default_config();

// A key by its section and name.
struct KeyName {
  std::string section;
  std::string name;

  bool operator==(const KeyName&) const = default;
  std::string dotted() const { return section + "." + name; }
};

// Keys whose values must agree: a window of wiki.chunk_words words that overlaps the next by
// wiki.chunk_overlap words or more (or by less than none) would leave words of a page out of
// every chunk. The fault of `config` as a complete message naming both keys and values, or
// none when they agree.
std::optional<std::string> linked_keys_fault(const Config& config);
// The keys linked_keys_fault reads.
const std::vector<KeyName>& LINKED_KEYS();

// Older spellings of keys, still read from the configuration files and the environment as
// the keys they became (a file that sets both spellings keeps the current one); `config`
// answers, writes and lists only the current names.
//
// The key an older spelling names (the decision model's section had another name), or none
// when (section, name) is no older spelling of a key of the schema.
std::optional<KeyName> renamed_key(const std::string& section, const std::string& name);
// Every older spelling of a current key, oldest first; none for most keys.
std::vector<KeyName> former_names(const std::string& section, const std::string& name);
// Whether a section name is an older spelling of a section of the schema.
bool is_former_section(const std::string& section);

// The environment variable of a key: VANTEL_ZORVANE_<SECTION>_<NAME>, upper case.
std::string environment_name(const KeyName& key);

// True when a field name looks secret (an API key, a token, a password): such a name is never
// read from, listed in or written to a configuration file.
bool is_secret_field(std::string_view name);

}  // namespace vantel_zorvane::config
