/*
 * Derives lookup tables from the language registry, loads tree-sitter grammars on demand and
 * decides which files give symbols. The tables are built on first use and returned by reference
 * from then on. A grammar request looks in the cache, then among the names that failed before, and
 * only then loads; the outcome of a load is kept under the cache's mutex. The symbol decision
 * rules out lockfiles, lets languages without the data-key policy through, and holds the others to
 * a list of path globs compared from the right.
 */
#include "vantel_zorvane/parsing/languages.h"

#include <fmt/format.h>

#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

using utils::LANGUAGES;

// Splits at "/" and drops empty and "." components.
std::vector<std::string_view> path_components(std::string_view path) {
  // The parts are views into `path` and must not outlive it. `./src//a.py` gives `src` and `a.py`;
  // a `..` is kept as an ordinary component.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The test includes the end so that an empty last part still gets its round; `start` then lies
  // beyond the size and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// Matches one bracket set at `pattern[i]` (just past "["); returns the index after "]"
// and whether `c` is in the set, or nullopt when the "[" opens no set (it then matches
// itself, as fnmatch does).
std::optional<std::pair<std::size_t, bool>> match_set(std::u32string_view pattern, std::size_t i, char32_t c) {
  bool negate = false;
  if (i < pattern.size() && pattern[i] == U'!') {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  // A `]` in first place is a member and not the end, so `[]a]` holds `]` and `a`.
  while (i < pattern.size() && (first || pattern[i] != U']')) {
    first = false;
    char32_t low = pattern[i];
    char32_t high = low;
    // A dash makes a range only with a character other than `]` behind it: `[a-z]` is a range,
    // `[a-]` holds `a` and the dash.
    if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
      high = pattern[i + 2];
      i += 3;
    } else {
      ++i;
    }
    if (low <= c && c <= high) found = true;
  }
  if (i >= pattern.size()) return std::nullopt;
  // The inequality applies the negation: for `[!a]` and the character b, found is false and negate
  // true, so it matches.
  return std::make_pair(i + 1, found != negate);
}

// Glob match of one whole component. Iterative: a "*" records a restart point instead of
// recursing, so a long component cannot deepen the stack.
bool component_matches(std::u32string_view pattern, std::u32string_view text) {
  std::size_t p = 0, t = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        // Only the latest star is remembered, since it can absorb whatever an earlier one could
        // have taken. For `*.json` against `a.b.json` the star first takes nothing, then one
        // character more after each mismatch, until `.json` lines up at offset 3.
        star_p = ++p;
        star_t = t;
        continue;
      }
      if (pc == U'?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == U'[') {
        // A closed set that does not hold the character falls through to the restart below; an
        // unclosed `[` is compared as a plain character.
        if (auto set = match_set(pattern, p + 1, text[t])) {
          if (set->second) {
            p = set->first;
            ++t;
            continue;
          }
        } else if (text[t] == pc) {
          ++p;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // Reached on a mismatch, and also when the pattern is used up with text left over. Without a
    // star there is no other way to match.
    if (!star_p) return false;
    p = *star_p;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}

// A path's components as code points, so "?" and sets see whole characters.
std::vector<std::u32string> code_point_components(std::string_view path) {
  std::vector<std::u32string> parts;
  for (std::string_view part : path_components(path)) parts.push_back(utils::to_code_points(part));
  return parts;
}

bool matches_from_right(const std::vector<std::u32string>& pattern, const std::vector<std::u32string>& path) {
  if (pattern.size() > path.size()) return false;
  const std::size_t offset = path.size() - pattern.size();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (!component_matches(pattern[i], path[offset + i])) return false;
  }
  return true;
}

// The globs are split and decoded once, on the first call, because extracts_symbols may go through
// them for each file.
const std::vector<std::vector<std::u32string>>& data_key_globs() {
  static const auto globs = [] {
    std::vector<std::vector<std::u32string>> out;
    for (std::string_view pattern : DATA_KEY_FILES) out.push_back(code_point_components(pattern));
    return out;
  }();
  return globs;
}

}  // namespace

bool path_matches_from_right(std::string_view pattern, std::string_view path) {
  return matches_from_right(code_point_components(pattern), code_point_components(path));
}

const utils::OrderedMap<std::vector<std::string>>& LANGUAGE_EXTENSIONS() {
  static const auto table = [] {
    utils::OrderedMap<std::vector<std::string>> out;
    for (const auto* spec : LANGUAGES().indexed()) {
      if (!spec->extensions.empty()) out.insert_or_assign(spec->name, spec->extensions);
    }
    return out;
  }();
  return table;
}

const utils::OrderedMap<std::string>& CONFIG_FILENAMES() {
  static const auto table = [] {
    utils::OrderedMap<std::string> out;
    for (const auto* spec : LANGUAGES().indexed()) {
      // When two specs claim the same file name, the later one in the registry's order takes it.
      for (const auto& file_name : spec->file_names) out.insert_or_assign(file_name, spec->name);
    }
    return out;
  }();
  return table;
}

const std::set<std::string, std::less<>>& LOCKFILE_NAMES() { return LANGUAGES().lockfile_names(); }

const utils::OrderedMap<int>& EXTRACTOR_VERSIONS() {
  static const auto table = [] {
    utils::OrderedMap<int> out;
    for (const auto& spec : LANGUAGES()) {
      if (spec->grammar) out.insert_or_assign(spec->name, spec->extractor_version);
    }
    return out;
  }();
  return table;
}

GrammarCache::GrammarCache(const utils::LanguageRegistry& registry, Resolver resolver)
    : registry_(registry), resolver_(std::move(resolver)) {}

// Returns null for an unknown language, one without a grammar and one whose load failed; only the
// last of these is recorded as unavailable.
const TSLanguage* GrammarCache::get_language(std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = _language_cache.find(name); it != _language_cache.end()) return it->second;
  }
  const utils::LanguageSpec* spec = registry_.get(name);
  // is_unavailable locks the mutex itself, so it has to be called here, outside the locked blocks.
  if (spec == nullptr || !spec->grammar || is_unavailable(name)) return nullptr;
  // Loading runs without the lock, so a slow grammar does not hold up lookups of others. Two
  // threads may load the same one at once; both then store it under the same name. _load_grammar
  // throws instead of returning null, so a null result is the fallback given here.
  const auto load = utils::best_effort("grammar." + std::string(name), static_cast<const TSLanguage*>(nullptr),
                                       [this, spec] { return _load_grammar(*spec->grammar); });
  const TSLanguage* language = load();
  std::lock_guard lock(mutex_);
  if (language == nullptr) {
    // Remembering the name spares later calls a load that has already failed.
    _unavailable.emplace(name);
    return nullptr;
  }
  _language_cache.insert_or_assign(std::string(name), language);
  return language;
}

bool GrammarCache::is_unavailable(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return _unavailable.contains(name);
}

// Checks in the order of need: the entry function has to exist before it is called, and the
// language before its version is read. Each failure throws GrammarLoadError with its own message.
const TSLanguage* GrammarCache::_load_grammar(const utils::Grammar& grammar) const {
  const GrammarFunction entry = resolver_ ? resolver_(grammar) : nullptr;
  if (entry == nullptr) {
    throw GrammarLoadError(fmt::format("No grammar module {} with the function {} is linked", utils::repr(grammar.module),
                                       utils::repr(grammar.function)));
  }
  const TSLanguage* language = entry();
  if (language == nullptr) {
    throw GrammarLoadError(fmt::format("The grammar {}.{} gave no language", grammar.module, grammar.function));
  }
  const uint32_t version = ts_language_abi_version(language);
  // A tree-sitter parser refuses a language outside this range, so the mismatch is reported here,
  // with the grammar's name, before any parse.
  if (version < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || version > TREE_SITTER_LANGUAGE_VERSION) {
    throw GrammarLoadError(fmt::format("Incompatible language version {} of {}.{}: the runtime reads {} through {}",
                                       version, grammar.module, grammar.function,
                                       TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION));
  }
  return language;
}

// The static is built on the first call, which C++ makes safe between threads, and every caller
// shares its cache and its record of failures.
GrammarCache& process_grammars() {
  static GrammarCache cache(LANGUAGES());
  return cache;
}

const TSLanguage* get_language(std::string_view name) { return process_grammars().get_language(name); }

bool emits_data_keys(std::string_view language) {
  const utils::LanguageSpec* spec = utils::language_spec(language);
  return spec != nullptr && spec->symbols == utils::SymbolPolicy::data_keys;
}

bool extracts_symbols(std::string_view language, std::string_view file_path) {
  if (is_lockfile(file_path)) return false;
  // A language the registry does not know also passes here, because emits_data_keys is false
  // without a spec.
  if (!emits_data_keys(language)) return true;
  const auto path = code_point_components(file_path);
  for (const auto& glob : data_key_globs()) {
    if (matches_from_right(glob, path)) return true;
  }
  return false;
}

std::optional<std::string_view> detect_language(std::string_view file_path) {
  return utils::detect_language(file_path);
}

// Lists the languages that declare a grammar, without loading any, so a name in the list can still
// get null from get_language.
std::vector<std::string> get_supported_languages() {
  std::vector<std::string> names;
  for (const auto& spec : LANGUAGES()) {
    if (spec->grammar) names.push_back(spec->name);
  }
  return names;
}

// Asks only whether a language is detected, not whether it has a grammar.
bool is_supported(std::string_view file_path) { return detect_language(file_path).has_value(); }

}  // namespace vantel_zorvane::parsing
