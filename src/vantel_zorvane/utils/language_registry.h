// The language registry: what the index knows about each language, said once.
//
// One LanguageSpec per language (extensions, exact file names, name prefixes, grammar,
// tier, symbol policy, test conventions, lockfiles); LanguageRegistry indexes them for lookup by
// name, file name, prefix and extension. LANGUAGES() is the one registry of the process,
// built on first use from the fixed language table. Every other language table of the
// system is derived from it. A spec only names its grammar: nothing here loads one, so
// thin clients (the command line, the gateway) can read the registry cheaply.
//
// Everything is immutable after construction; any thread may call any lookup.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::utils {

// What a language's files hold, for the queries that want code only. Stored as text.
enum class LanguageTier { code, data, config, docs };
std::string_view to_string(LanguageTier tier);
std::optional<LanguageTier> parse_language_tier(std::string_view text);

// What the extractor keeps of a file: its declarations, the keys of a data file, nothing.
enum class SymbolPolicy { declarations, data_keys, none };
std::string_view to_string(SymbolPolicy policy);
std::optional<SymbolPolicy> parse_symbol_policy(std::string_view text);

// How much of a language's uses of names the index reads: every reference (scope-aware
// walks), part of them (one pass that finds a member through a type the code states and
// matches the rest by name), or none. A count of uses is a fact only where all are read.
enum class ReferenceReading { none, part, all };

// In a test-file glob, stands for each extension of the language.
inline constexpr std::string_view EXTENSION_PLACEHOLDER = "{ext}";
// A file whose name ends in it is a dependency lock.
inline constexpr std::string_view LOCKFILE_SUFFIX = ".lock";

// Where a language's tree-sitter grammar is: a grammar module and its entry function.
struct Grammar {
  std::string module;
  std::string function = "language";

  bool operator==(const Grammar&) const = default;
};

// The fields of a LanguageSpec, in their fixed order, with their defaults; built with
// designated initializers and checked by the LanguageSpec constructor.
struct LanguageSpecFields {
  std::string name;
  LanguageTier tier = LanguageTier::code;
  std::vector<std::string> extensions{};
  std::vector<std::string> file_names{};
  std::vector<std::string> name_prefixes{};
  std::vector<std::string> unindexed_extensions{};
  std::optional<Grammar> grammar{};
  int extractor_version = 0;
  SymbolPolicy symbols = SymbolPolicy::none;
  std::vector<std::string> test_dirs{};
  std::vector<std::string> test_files{};
  std::vector<std::string> lockfiles{};
  ReferenceReading references = ReferenceReading::none;

  bool operator==(const LanguageSpecFields&) const = default;
};

// Everything the index knows about one language. Immutable by convention: the registry
// hands out const references only.
class LanguageSpec : public LanguageSpecFields {
 public:
  // Checks the record (extensions lower-case with a leading "."; a symbol policy other
  // than "none" needs a grammar; a grammar and an extractor version go together; test
  // conventions only on code languages) and throws std::invalid_argument with the
  // message of the first rule broken.
  explicit LanguageSpec(LanguageSpecFields fields);

  // The index reads files of this language (extensions, file names or prefixes given).
  bool indexed() const;
  // `extensions` followed by `unindexed_extensions`.
  std::vector<std::string> all_extensions() const;
  // The test-file globs with "{ext}" replaced by each of all_extensions(), in order.
  const std::vector<std::string>& test_file_globs() const { return test_file_globs_; }

  bool operator==(const LanguageSpec& other) const {
    return static_cast<const LanguageSpecFields&>(*this) == static_cast<const LanguageSpecFields&>(other);
  }

 private:
  std::vector<std::string> test_file_globs_;
};

using SpecRef = std::shared_ptr<const LanguageSpec>;

// The registered languages and the lookups every language table is derived from.
// Construction refuses two specs that claim the same name, file name or extension
// (std::invalid_argument). A `path` argument is a path or a bare file name; only its
// last "/"-separated component is read.
class LanguageRegistry {
 public:
  // Registers the specs in the given order. The same record given twice claims its
  // keys once; an equal but distinct record is a second claimant.
  explicit LanguageRegistry(std::vector<SpecRef> specs);
  explicit LanguageRegistry(std::vector<LanguageSpec> specs);

  // The specs in registration order.
  auto begin() const { return specs_.begin(); }
  auto end() const { return specs_.end(); }
  std::size_t size() const { return specs_.size(); }

  // The spec of a language name (exact, case-sensitive), or nullptr.
  const LanguageSpec* get(std::string_view name) const;
  // The spec of the language a file is indexed as, or nullptr when the index does not
  // read it: exact file name, then name prefix, then the suffix in any case.
  const LanguageSpec* detect(std::string_view path) const;
  // The spec of the language a file is written in, read or not (unindexed extensions
  // count); nullptr for no registered language.
  const LanguageSpec* classify(std::string_view path) const;
  // The specs the index reads, in registration order.
  std::vector<const LanguageSpec*> indexed() const;
  // Every lockfile name a registered language lists.
  const std::set<std::string, std::less<>>& lockfile_names() const { return lockfile_names_; }
  // The directory names (lower case) whose code files are test code.
  const std::set<std::string, std::less<>>& test_dir_names() const { return test_dir_names_; }
  // Every test-file glob of every spec, expanded, in registration order, each once.
  const std::vector<std::string>& test_file_globs() const { return test_file_globs_; }

 private:
  using Table = std::unordered_map<std::string, const LanguageSpec*, StringHash, std::equal_to<>>;

  static void claim(Table& table, const std::string& key, const LanguageSpec* spec, std::string_view what);
  const LanguageSpec* lookup(std::string_view path, const Table& by_extension) const;

  std::vector<SpecRef> specs_;
  Table by_name_;
  Table by_file_name_;
  Table by_extension_;
  Table by_any_extension_;
  std::vector<std::pair<std::string, const LanguageSpec*>> prefixes_;
  std::set<std::string, std::less<>> lockfile_names_;
  std::set<std::string, std::less<>> test_dir_names_;
  std::vector<std::string> test_file_globs_;
};

// The last component of a path under "/" separators, ignoring empty and "." components;
// empty when no component is left. Case is preserved.
std::string_view path_file_name(std::string_view path);

// The suffix of a file name: from its last "." to the end, when that "." is neither the
// first nor the last character; empty otherwise.
std::string_view file_name_suffix(std::string_view file_name);

// The process-wide registry, built once from the language table on first use.
const LanguageRegistry& LANGUAGES();

// The registered spec of `name`, or nullptr.
const LanguageSpec* language_spec(std::string_view name);
// The name of the language the index reads the file as, or none. The view points into
// the process-wide registry, which lives as long as the process.
std::optional<std::string_view> detect_language(std::string_view path);
// The tier of a registered, indexed language; none for a name the index does not store.
std::optional<LanguageTier> tier_of(std::string_view language);
// True exactly when tier_of gives a tier.
bool is_stored_language(std::string_view language);
// True when the file is a generated dependency lock: its name ends in ".lock"
// (case-sensitive) or is a lockfile name of a registered language.
bool is_lockfile(std::string_view path);

}  // namespace vantel_zorvane::utils
