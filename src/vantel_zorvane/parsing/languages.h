// What the parsing side needs of the language registry: grammars loaded on first use,
// the symbol policy of one file, and the tables derived from the registry.
//
// Every table here is derived from LANGUAGES() (built on first use, in registration
// order); adding a language is a registry row plus its grammar library. This module is
// the one place that loads a grammar, and it does so the first time a file of that
// language is parsed, so processes that never parse never load one.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/grammars.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::parsing {

using utils::is_lockfile;
using utils::LOCKFILE_SUFFIX;

// The data files whose keys become symbols, matched from the right by path component.
inline constexpr std::array<std::string_view, 11> DATA_KEY_FILES = {
    "package.json",
    "tsconfig*.json",
    "pyproject.toml",
    ".github/workflows/*.yml",
    ".github/workflows/*.yaml",
    "docker-compose*.yml",
    "docker-compose*.yaml",
    "compose.yml",
    "compose.yaml",
    "compose.*.yml",
    "compose.*.yaml",
};

// The depth limit of key symbols in a data file.
inline constexpr int MAX_DATA_KEY_DEPTH = 2;
// The most key symbols one data file keeps (the shallowest).
inline constexpr int MAX_DATA_KEYS_PER_FILE = 500;

// Indexed language -> its read extensions, for languages that have any.
const utils::OrderedMap<std::vector<std::string>>& LANGUAGE_EXTENSIONS();
// Exact file name -> language, over every indexed language.
const utils::OrderedMap<std::string>& CONFIG_FILENAMES();
// Every lockfile name a registered language lists.
const std::set<std::string, std::less<>>& LOCKFILE_NAMES();
// Language with a grammar -> its extractor version, over every registered language.
const utils::OrderedMap<int>& EXTRACTOR_VERSIONS();

// A grammar that could not be loaded: no linked module or function, an entry that gave
// nothing, or a language version the runtime refuses.
class GrammarLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The grammars of one registry, loaded on first use and kept for the life of the cache.
// Any thread may call get_language; lookups and insertions take a short lock, the load
// itself runs outside it (two threads may both load; the later insertion is kept).
class GrammarCache {
 public:
  using Resolver = std::function<GrammarFunction(const utils::Grammar&)>;

  explicit GrammarCache(const utils::LanguageRegistry& registry, Resolver resolver = find_linked_grammar);

  // The tree-sitter language of `name`, or nullptr for an unregistered name, a language
  // without a grammar, or one whose grammar failed to load (remembered: never retried).
  const TSLanguage* get_language(std::string_view name);

  // True when `name`'s grammar failed to load in this cache.
  bool is_unavailable(std::string_view name) const;

 private:
  const TSLanguage* _load_grammar(const utils::Grammar& grammar) const;

  const utils::LanguageRegistry& registry_;
  Resolver resolver_;
  mutable std::mutex mutex_;  // guards _language_cache and _unavailable
  std::unordered_map<std::string, const TSLanguage*, utils::StringHash, std::equal_to<>> _language_cache;
  std::unordered_set<std::string, utils::StringHash, std::equal_to<>> _unavailable;
};

// The process-wide cache over LANGUAGES() and the linked grammars.
GrammarCache& process_grammars();

// The tree-sitter language of a language name, from the process-wide cache, or nullptr.
const TSLanguage* get_language(std::string_view name);
// True when the language's key/value nodes are symbols (its policy is "data_keys").
bool emits_data_keys(std::string_view language);
// True when the extractor parses the file for symbols and references: never a lockfile;
// a data language only for the files of DATA_KEY_FILES; every other language always.
bool extracts_symbols(std::string_view language, std::string_view file_path);
// The language the file is indexed as, or none (the registry's answer).
std::optional<std::string_view> detect_language(std::string_view file_path);
// The languages that have a grammar, in registration order.
std::vector<std::string> get_supported_languages();
// True when the index reads the file's language.
bool is_supported(std::string_view file_path);

// Whether a relative "/"-separated glob matches a path from the right, component by
// component ("*", "?", "[set]", "[!set]" within one component; case-sensitive).
bool path_matches_from_right(std::string_view pattern, std::string_view path);

}  // namespace vantel_zorvane::parsing
