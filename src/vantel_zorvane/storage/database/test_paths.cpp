/*
 * Decides from a path whether a repository file holds test code, whether it supports tests instead
 * of being one, and which source file it tests. The TestFileRule constructor bounds and compiles
 * the declared settings once; is_test then asks the nearest matching configuration and otherwise
 * falls back to is_conventional_test_path. A rule travels as text: fingerprint writes it,
 * stored_test_rule reads that text from the database, and from_fingerprint rebuilds the rule
 * through the same constructor. Shared state is limited to two caches, one per thread for
 * conventional answers and one behind a mutex for rebuilt rules.
 */
#include "vantel_zorvane/storage/database/test_paths.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/ordered_map.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::storage {

namespace {

// Entries stay in lower case because has_test_stem lowers the stem before comparing.
// test_named_after compares the same words without lowering, so a file Test.ts is not matched
// there.
constexpr std::array<std::string_view, 3> TEST_STEMS = {"test", "tests", "spec"};
constexpr std::array<std::string_view, 4> TEST_STEM_ENDINGS = {".test", ".spec", "_test", "_spec"};
constexpr std::array<std::string_view, 5> TEST_CONFIG_NAMES = {"pyproject.toml", "pytest.ini", "setup.cfg", "tox.ini",
                                                                "package.json"};
// pytest's python_files when a configuration names none.
const std::vector<std::string>& default_python_files() {
  static const std::vector<std::string> globs = {"test_*.py", "*_test.py"};
  return globs;
}
// This name plays two parts: pytest_decides counts it as test code, while named_test_by_language
// and is_test_setup_file keep it from counting as a test to run.
constexpr std::string_view CONFTEST = "conftest.py";

// Splits on "/" and drops empty parts, so "a//b/" gives {"a", "b"} and "" gives an empty list. The
// parts are views into `path`, which has to outlive them.
std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool in_test_directory(const std::vector<std::string_view>& parts) {
  const auto& names = utils::LANGUAGES().test_dir_names();
  // The last part is the file name, so only the folders are looked at. Writing i + 1 < size also
  // copes with an empty list, where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (names.count(utils::lower(parts[i]))) return true;
  }
  return false;
}

// Expects a path with at least one part, since it calls back() on the split path;
// matches_test_conventions returns early for an empty one. Only files the language table classes
// as code can pass, so a data or text file named "test" does not.
bool has_test_stem(std::string_view path) {
  const auto* spec = utils::LANGUAGES().classify(path);
  if (!spec || spec->tier != utils::LanguageTier::code) return false;
  const std::string stem = utils::lower(file_name_stem(path));
  if (stem == path_parts(path).back()) return false;  // no extension: not a source file
  for (const auto word : TEST_STEMS) {
    if (stem == word) return true;
  }
  // The size check demands some text before the ending: "cart.test.ts" has the stem "cart.test"
  // and passes, while a stem that is just "_test" does not.
  for (const auto ending : TEST_STEM_ENDINGS) {
    if (stem.size() > ending.size() && std::string_view(stem).ends_with(ending)) return true;
  }
  return false;
}

// A C# file of a test project as .NET names them: a folder whose name ends in "Tests"
// (Polly.Core.Tests, UnitTests, IntegrationTests).
bool in_dotnet_test_project(std::string_view path, const std::vector<std::string_view>& parts) {
  if (!path.ends_with(".cs")) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i].ends_with("Tests")) return true;
  }
  return false;
}

// Goes from folders to file-name globs to the bare stem, and the first hit decides. The globs here
// are those of all languages together, unlike named_test_by_language, which uses the file's own.
bool matches_test_conventions(std::string_view path) {
  const auto parts = path_parts(path);
  if (parts.empty()) return false;
  if (in_test_directory(parts) || in_dotnet_test_project(path, parts)) return true;
  // fnmatch needs a NUL-terminated string, which a string_view into the path does not promise,
  // hence the copy.
  const std::string file_name(parts.back());
  for (const auto& glob : utils::LANGUAGES().test_file_globs()) {
    if (::fnmatch(glob.c_str(), file_name.c_str(), 0) == 0) return true;
  }
  return has_test_stem(path);
}

// The path below `directory` ("" is the root), or none when it lies elsewhere.
std::optional<std::string_view> below(std::string_view path, std::string_view directory) {
  if (directory.empty()) return path;
  // The length test comes first so that the index in the last test is in range. Requiring "/"
  // right after the directory keeps "src/ab.py" from counting as below "src/a", and a path equal
  // to the directory is not below it either.
  if (path.size() <= directory.size() + 1 || !path.starts_with(directory) || path[directory.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(directory.size() + 1);
}

// A pattern as declared: "./" and "<rootDir>/" in front and "/" behind left out.
std::string plain_pattern(std::string text) {
  // All "<rootDir>/" prefixes go before any "./", so "<rootDir>/./src/" becomes "src". The pattern
  // "./" ends up empty, which the constructor reads as the configuration's own directory.
  for (const std::string_view lead : {"<rootDir>/", "./"}) {
    while (text.starts_with(lead)) text.erase(0, lead.size());
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::vector<std::string> bounded(const std::vector<std::string>& patterns, std::vector<std::string>& warnings,
                                 std::string_view what) {
  std::vector<std::string> kept;
  for (const auto& pattern : patterns) {
    // The limit counts the patterns kept, so empty and overlong ones use up no place.
    if (kept.size() >= MAX_TEST_PATTERNS) {
      warnings.push_back(std::string(what) + ": more than " + std::to_string(MAX_TEST_PATTERNS) +
                         " patterns, the rest left out");
      break;
    }
    if (pattern.empty()) continue;
    if (pattern.size() > MAX_TEST_PATTERN_LENGTH) {
      warnings.push_back(std::string(what) + ": a pattern longer than " + std::to_string(MAX_TEST_PATTERN_LENGTH) +
                         " characters left out");
      continue;
    }
    kept.push_back(pattern);
  }
  return kept;
}

std::optional<utils::Regex> compiled_pattern(const std::string& pattern, std::vector<std::string>& warnings,
                                             std::string_view what) {
  try {
    utils::RegexOptions options;
    options.untrusted = true;
    return utils::Regex(pattern, options);
  } catch (const utils::RegexError& error) {
    warnings.push_back(std::string(what) + ": " + utils::repr(pattern) + " is no valid pattern (" + error.what() +
                       "), left out");
    return std::nullopt;
  }
}

// `search` is true for testRegex, which may hit anywhere in the subject, and false for patterns
// made by glob_pattern, which begin with "^".
bool any_match(const std::vector<utils::Regex>& patterns, std::string_view subject, bool search) {
  for (const auto& pattern : patterns) {
    // The try stands inside the loop so that one pattern that fails while matching does not keep
    // the later ones from being tried.
    try {
      if (search ? pattern.search(subject).has_value() : pattern.match(subject).has_value()) return true;
    } catch (const utils::RegexError&) {
      // A pattern that runs past its limits matches nothing.
    }
  }
  return false;
}

bool is_jest_language(std::string_view language) {
  return language == "javascript" || language == "typescript" || language == "tsx";
}

}  // namespace

// Everything a rule needs after construction. The constructor fills it and then hands it over as
// pointer to const, so copies of a rule can read the same object without a lock.
struct TestFileRule::Compiled {
  struct Pytest {
    std::string directory;
    std::vector<utils::Regex> testpaths;  // each matches a path inside one of them
    // Kept as plain globs because fnmatch takes them directly; an empty list selects
    // default_python_files.
    std::vector<std::string> python_files;
  };
  struct Jest {
    std::string directory;
    std::vector<utils::Regex> globs;
    std::vector<utils::Regex> regexes;
  };
  // The settings after the bounds, with the patterns still spelled as declared. fingerprint writes
  // these, so a pattern that failed to compile stays in the text and gives its warning again when
  // the rule is rebuilt.
  DeclaredTestPaths declared;
  std::vector<std::string> warnings;
  std::vector<Pytest> pytest;  // deepest directory first
  std::vector<Jest> jest;      // deepest directory first

  // Two gates in order: the file must lie inside a testpath if there are any, and then its name or
  // folder must mark it as a test. `inside` is the path relative to the configuration, while
  // `path` is the whole one, so a test directory above the configuration counts too.
  bool pytest_decides(const Pytest& config, std::string_view path, std::string_view inside) const {
    if (!config.testpaths.empty() && !any_match(config.testpaths, inside, false)) return false;
    const auto parts = path_parts(path);
    const std::string file_name(parts.back());
    if (file_name == CONFTEST || in_test_directory(parts)) return true;
    const std::string relative(inside);
    const auto& globs = config.python_files.empty() ? default_python_files() : config.python_files;
    for (const auto& glob : globs) {
      const std::string& subject = glob.find('/') == std::string::npos ? file_name : relative;
      if (::fnmatch(glob.c_str(), subject.c_str(), 0) == 0) return true;
    }
    return false;
  }
};

// Delegates so that compiled_ points to an object here as well; is_test and the accessors
// dereference it without a null check.
TestFileRule::TestFileRule() : TestFileRule(DeclaredTestPaths{}) {}

TestFileRule::TestFileRule(DeclaredTestPaths declared) {
  auto compiled = std::make_shared<Compiled>();
  auto& warnings = compiled->warnings;
  // Runs before any pattern is compiled, so the excess costs no compilation. The cut keeps the
  // first entries in list order, not the deepest directories, because sorting comes later.
  const auto cut_configs = [&](auto& list, std::string_view kind) {
    if (list.size() > MAX_TEST_CONFIGS) {
      warnings.push_back("more than " + std::to_string(MAX_TEST_CONFIGS) + " " + std::string(kind) +
                         " configurations, the rest left out");
      list.resize(MAX_TEST_CONFIGS);
    }
  };
  cut_configs(declared.pytest, "pytest");
  cut_configs(declared.jest, "jest");
  cut_configs(declared.dotnet_test_projects, ".NET test project");
  for (auto& settings : declared.pytest) {
    const std::string what = "pytest settings of " + (settings.directory.empty() ? "the root" : settings.directory);
    // The bounded lists are written back into `settings`, so declared() and fingerprint() show
    // what the rule really uses, and rebuilding from the fingerprint cuts nothing further.
    settings.testpaths = bounded(settings.testpaths, warnings, what + " testpaths");
    settings.python_files = bounded(settings.python_files, warnings, what + " python_files");
    Compiled::Pytest config{settings.directory, {}, settings.python_files};
    for (const auto& testpath : settings.testpaths) {
      const std::string plain = plain_pattern(testpath);
      if (plain == "." || plain.empty()) {
        config.testpaths.emplace_back("");  // the configuration's own directory: every path
        continue;
      }
      auto pattern = glob_pattern(plain);
      if (!pattern) {
        warnings.push_back(what + " testpaths: " + utils::repr(testpath) + " is no valid glob, left out");
        continue;
      }
      // For the testpath "tests" the pattern "^tests$" becomes "^tests(?:/|$)", which takes
      // "tests/test_a.py" but not "tests_old/a.py".
      pattern->pop_back();  // the closing "$": a path inside the directory matches too
      if (auto regex = compiled_pattern(*pattern + "(?:/|$)", warnings, what + " testpaths")) {
        config.testpaths.push_back(std::move(*regex));
      }
    }
    // Every declared testpath left out: the configuration still limits its tests to them.
    if (config.testpaths.empty() && !settings.testpaths.empty()) config.testpaths.emplace_back("(?!)");
    compiled->pytest.push_back(std::move(config));
  }
  for (auto& settings : declared.jest) {
    const std::string what = "jest settings of " + (settings.directory.empty() ? "the root" : settings.directory);
    settings.test_match = bounded(settings.test_match, warnings, what + " testMatch");
    settings.test_regex = bounded(settings.test_regex, warnings, what + " testRegex");
    Compiled::Jest config{settings.directory, {}, {}};
    for (const auto& glob : settings.test_match) {
      const auto pattern = glob_pattern(plain_pattern(glob));
      if (!pattern) {
        warnings.push_back(what + " testMatch: " + utils::repr(glob) + " is no valid glob, left out");
        continue;
      }
      if (auto regex = compiled_pattern(*pattern, warnings, what + " testMatch")) config.globs.push_back(std::move(*regex));
    }
    for (const auto& text : settings.test_regex) {
      // The text is compiled as declared, with neither plain_pattern nor glob_pattern applied,
      // because testRegex entries are regular expressions already.
      if (auto regex = compiled_pattern(text, warnings, what + " testRegex")) config.regexes.push_back(std::move(*regex));
    }
    compiled->jest.push_back(std::move(config));
  }
  // Depth is the number of "/" plus one for a non-empty directory: "" gives 0, "web" 1 and
  // "web/app" 2. Without the extra one the root would tie with "web" and could be asked first. The
  // stable sort keeps the declared order among equals.
  const auto deepest_first = [](const auto& a, const auto& b) {
    return std::count(a.directory.begin(), a.directory.end(), '/') + !a.directory.empty() >
           std::count(b.directory.begin(), b.directory.end(), '/') + !b.directory.empty();
  };
  std::stable_sort(compiled->pytest.begin(), compiled->pytest.end(), deepest_first);
  std::stable_sort(compiled->jest.begin(), compiled->jest.end(), deepest_first);
  // Moved only now, since the loops above read and rewrite these lists.
  compiled->declared = std::move(declared);
  compiled_ = std::move(compiled);
}

bool TestFileRule::is_test(std::string_view path) const {
  // A hit in a declared project settles it, but a miss does not: the C# file still goes on to the
  // conventions.
  if (path.ends_with(".cs")) {
    for (const auto& project : compiled_->declared.dotnet_test_projects) {
      if (below(path, project)) return true;
    }
  }
  if (!compiled_->pytest.empty() || !compiled_->jest.empty()) {
    const auto* spec = utils::LANGUAGES().classify(path);
    const std::string_view language = spec ? std::string_view(spec->name) : std::string_view();
    if (language == "python") {
      for (const auto& config : compiled_->pytest) {
        // The list is sorted deepest first, so the first configuration above the file is the
        // nearest. Its answer is final even when false; neither an outer configuration nor the
        // conventions are asked after it.
        if (const auto inside = below(path, config.directory)) return compiled_->pytest_decides(config, path, *inside);
      }
    } else if (is_jest_language(language)) {
      for (const auto& config : compiled_->jest) {
        const auto inside = below(path, config.directory);
        if (!inside) continue;
        // jest matches its regular expressions against a whole path, which starts with "/".
        return any_match(config.globs, *inside, false) || any_match(config.regexes, "/" + std::string(*inside), true);
      }
    }
  }
  return is_conventional_test_path(path);
}

// The reference points into the shared object and stays valid while some copy of the rule holds
// it. The same goes for warnings().
const DeclaredTestPaths& TestFileRule::declared() const { return compiled_->declared; }

const std::vector<std::string>& TestFileRule::warnings() const { return compiled_->warnings; }

std::string TestFileRule::fingerprint() const {
  // ordered_json keeps keys in insertion order, so the order of the statements below is part of
  // the text. Reordering them would make equal rules give different fingerprints.
  nlohmann::ordered_json text;
  text["version"] = TEST_RULE_VERSION;
  auto& pytest = text["pytest"] = nlohmann::ordered_json::array();
  for (const auto& settings : compiled_->declared.pytest) {
    pytest.push_back({{"directory", settings.directory},
                      {"testpaths", settings.testpaths},
                      {"python_files", settings.python_files}});
  }
  // ordered_json stores its members in a vector, so adding this key may move the earlier ones. The
  // `pytest` reference above must not be used from here on.
  auto& jest = text["jest"] = nlohmann::ordered_json::array();
  for (const auto& settings : compiled_->declared.jest) {
    jest.push_back(
        {{"directory", settings.directory}, {"testMatch", settings.test_match}, {"testRegex", settings.test_regex}});
  }
  text["dotnet"] = compiled_->declared.dotnet_test_projects;
  // Directory names and patterns may hold bytes that are not UTF-8. The replace handler puts a
  // substitute character in their place, where the default would throw.
  return text.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TestFileRule TestFileRule::from_fingerprint(std::string_view text) {
  // With exceptions switched off, malformed text yields a discarded value, which is no object and
  // so leads to the default rule on the next line.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object() || parsed.value("version", 0) != TEST_RULE_VERSION) return TestFileRule();
  const auto strings = [](const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  };
  const auto directory = [](const nlohmann::json& item) {
    const auto found = item.find("directory");
    return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  const auto list = [](const nlohmann::json& item, const char* key) -> const nlohmann::json& {
    // Static because the lambda returns a reference, which must outlive the call. Looping over
    // this null value runs zero times, so a missing key acts like an empty list.
    static const nlohmann::json none;
    const auto found = item.find(key);
    return found == item.end() ? none : *found;
  };
  DeclaredTestPaths declared;
  for (const auto& item : list(parsed, "pytest")) {
    if (!item.is_object()) continue;
    declared.pytest.push_back({directory(item), strings(list(item, "testpaths")), strings(list(item, "python_files"))});
  }
  for (const auto& item : list(parsed, "jest")) {
    if (!item.is_object()) continue;
    declared.jest.push_back({directory(item), strings(list(item, "testMatch")), strings(list(item, "testRegex"))});
  }
  declared.dotnet_test_projects = strings(list(parsed, "dotnet"));
  // Goes through the normal constructor, so bounds, compilation and sorting apply to stored
  // settings too.
  return TestFileRule(std::move(declared));
}

bool names_test_config(std::string_view file_name) {
  // ".csproj" has 7 characters, so the size check asks for a name before it: "App.csproj" passes,
  // ".csproj" alone does not.
  return std::find(TEST_CONFIG_NAMES.begin(), TEST_CONFIG_NAMES.end(), file_name) != TEST_CONFIG_NAMES.end() ||
         (file_name.size() > 7 && file_name.ends_with(".csproj"));
}

bool is_conventional_test_path(std::string_view path) {
  // Binding and listings ask about the same few thousand paths again and again: each
  // thread keeps the answers, forgetting them all once it holds too many.
  constexpr std::size_t MAX_REMEMBERED = 1 << 16;
  // Being thread_local, the map needs no lock. The hash and the comparison accept a string_view,
  // so a hit builds no std::string.
  thread_local std::unordered_map<std::string, bool, utils::StringHash, std::equal_to<>> remembered;
  if (const auto it = remembered.find(path); it != remembered.end()) return it->second;
  // Clearing before the insert keeps the map at 65536 entries at most.
  if (remembered.size() >= MAX_REMEMBERED) remembered.clear();
  const bool is_test = matches_test_conventions(path);
  remembered.emplace(std::string(path), is_test);
  return is_test;
}

// Copies of a rule share their compiled patterns, so returning one from the list is cheap. A
// database without the row gives the conventions alone.
TestFileRule stored_test_rule(Database& db) {
  const auto row = db.fetchone("SELECT value FROM schema_info WHERE key = ?", {std::string(TEST_RULE_KEY)});
  if (!row) return TestFileRule();
  const std::string text = row->at(0).as_text();
  // The rules of the last few stored texts, so that answers compile their patterns once.
  constexpr std::size_t MAX_KEPT_RULES = 8;
  static std::mutex mutex;
  static std::vector<std::pair<std::string, TestFileRule>> kept;
  // Taken after the query, so no thread waits here for another's database read. It is held while a
  // rule is compiled, so threads asking for the same new text compile it once.
  std::lock_guard lock(mutex);
  for (const auto& [fingerprint, rule] : kept) {
    if (fingerprint == text) return rule;
  }
  auto rule = TestFileRule::from_fingerprint(text);
  // Drops the entry added first. A hit does not move an entry, so the order is by insertion, not
  // by last use.
  if (kept.size() >= MAX_KEPT_RULES) kept.erase(kept.begin());
  kept.emplace_back(text, rule);
  return rule;
}

std::optional<std::string> glob_pattern(std::string_view glob) {
  if (glob.size() > MAX_TEST_PATTERN_LENGTH) return std::nullopt;
  constexpr std::string_view SPECIAL = "\\^$.|?*+()[]{}/";
  std::string out = "^";
  // The open groups: '{' for braces, else the extglob's operator.
  std::vector<char> open;
  const auto literal = [&out, SPECIAL](char c) {
    if (SPECIAL.find(c) != std::string_view::npos && c != '/') out += '\\';
    out += c;
  };
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    const char next = i + 1 < glob.size() ? glob[i + 1] : '\0';
    if (c == '\\') {
      // A backslash at the very end has nothing to escape, so the glob does not parse.
      if (next == '\0') return std::nullopt;
      literal(next);
      ++i;
    } else if (std::string_view("?*+@!").find(c) != std::string_view::npos && next == '(') {
      // This branch stands before those for a plain "*" and "?", which would otherwise take the
      // operator away from its "(".
      open.push_back(c);
      out += c == '!' ? "(?:(?!(?:" : "(?:";
      ++i;
    } else if (c == ')' && !open.empty() && open.back() != '{') {
      const char kind = open.back();
      open.pop_back();
      if (kind == '!') {
        // Closes the lookahead opened at "!(". In "!(dist)/x.js" it refuses the folder "dist" but
        // lets "distinct" through, because the excluded text must be followed by "/" or the end.
        out += ")(?:/|$))[^/]*)";
      } else {
        out += ')';
        // The glob puts its operator before the group and the regex after it: "+(a|b)" becomes
        // "(?:a|b)+". For "@", exactly one, nothing is added.
        if (kind != '@') out += kind;
      }
    } else if (c == '|' && !open.empty() && open.back() != '{') {
      out += '|';
    } else if (c == '{') {
      open.push_back('{');
      out += "(?:";
    } else if (c == ',' && !open.empty() && open.back() == '{') {
      out += '|';
    } else if (c == '}' && !open.empty() && open.back() == '{') {
      open.pop_back();
      out += ')';
    } else if (c == '*') {
      // The whole run of stars is taken at once. Only two or more that fill a segment may cross
      // "/"; in "a**b" they act like a single "*".
      std::size_t end = i;
      while (end < glob.size() && glob[end] == '*') ++end;
      const bool whole_segment = (i == 0 || glob[i - 1] == '/') && (end == glob.size() || glob[end] == '/');
      if (end - i >= 2 && whole_segment) {
        // "**/" is any number of directories, none included; a closing "**" is anything.
        if (end < glob.size()) {
          out += "(?:[^/]*/)*";
          ++end;
        } else {
          out += ".*";
        }
      } else {
        out += "[^/]*";
      }
      i = end - 1;
    } else if (c == '?') {
      out += "[^/]";
    } else if (c == '[') {
      std::size_t end = i + 1;
      if (end < glob.size() && (glob[end] == '!' || glob[end] == '^')) ++end;
      // A "]" right after the opening bracket, or after its negation, is a member and not the end,
      // so "[]a]" holds "]" and "a".
      if (end < glob.size() && glob[end] == ']') ++end;
      while (end < glob.size() && glob[end] != ']') ++end;
      if (end >= glob.size()) {
        // An unclosed "[" stands for itself. Only the bracket is consumed, and the characters
        // after it are read as ordinary glob text.
        literal(c);
        continue;
      }
      out += '[';
      std::size_t at = i + 1;
      if (glob[at] == '!' || glob[at] == '^') {
        out += '^';
        ++at;
      }
      for (; at < end; ++at) {
        // A backslash inside the set is doubled to stay a plain member; otherwise "[\d]" would
        // turn into the digit class.
        if (glob[at] == '\\' || (glob[at] == '[' && (at + 1 >= end || glob[at + 1] != ':'))) out += '\\';
        out += glob[at];
      }
      out += ']';
      i = end;
    } else {
      literal(c);
    }
  }
  // A group never closed, as in "{a,b", makes the glob invalid, whereas a stray closing character
  // was taken as a literal above.
  if (!open.empty()) return std::nullopt;
  out += '$';
  return out;
}

std::string_view path_without_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot before the name belongs to a folder ("v1.2/readme"), and one at its start marks a hidden
  // file (".gitignore"); both paths come back whole. "a/b.tar.gz" loses only ".gz".
  if (dot == std::string_view::npos || dot <= name_start) return path;
  const std::string_view before = path.substr(name_start, dot - name_start);
  if (before.find_first_not_of('.') == std::string_view::npos) return path;
  return path.substr(0, dot);
}

std::string_view file_name_stem(std::string_view path) {
  // The extension goes first and the folders second, so "src/cart.test.ts" gives "cart.test". The
  // result is a view into `path`.
  const std::string_view stem = path_without_extension(path);
  const std::size_t slash = stem.rfind('/');
  return slash == std::string_view::npos ? stem : stem.substr(slash + 1);
}

namespace {

std::string_view directory_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

namespace {

// Lower case with "-" and "_" left out, so that test_utils, test-utils and testUtils read alike.
std::string folded(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '-' || c == '_') continue;
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  return out;
}

// Whether the file name matches one of its own language's test-file patterns (conftest.py
// apart: it configures the tests beside it and runs none).
bool named_test_by_language(std::string_view path) {
  const std::string name(utils::path_file_name(path));
  if (name.empty() || name == CONFTEST) return false;
  const auto* spec = utils::LANGUAGES().classify(path);
  if (!spec) return false;
  // Only the patterns of the file's own language count here, so a name that fits another
  // language's pattern does not make the file a test.
  for (const auto& glob : spec->test_file_globs()) {
    if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
  }
  return false;
}

// The languages whose runners collect tests by file name: a file of theirs in a test folder
// that its patterns do not name is a helper. C# is not among them: its runners find tests
// by attribute in files of any name.
bool collects_tests_by_name(std::string_view path) {
  const auto* spec = utils::LANGUAGES().classify(path);
  if (!spec) return false;
  const std::string_view name = spec->name;
  return name == "python" || name == "java" || name == "go" || name == "rust";
}

// The names Maven's test runner collects beside the table's *Test.java and *Tests.java:
// Test*.java (TestParser.java) and *TestCase.java.
bool java_runner_test_name(std::string_view path) {
  const std::string_view stem = file_name_stem(path);
  if (!path.ends_with(".java")) return false;
  // The capital after "Test" separates "TestParser" from "Testimony", and the size check keeps
  // stem[4] in range, so "Test.java" fails this part.
  return (stem.size() > 4 && stem.starts_with("Test") && stem[4] >= 'A' && stem[4] <= 'Z') || stem.ends_with("TestCase");
}

}  // namespace

bool is_test_setup_file(std::string_view path) {
  const std::string_view name = utils::path_file_name(path);
  if (name == CONFTEST) return true;
  for (const std::string_view setup : {"jest.setup.", "jest.setup-", "vitest.setup.", "setupTests.", "setup-tests."}) {
    if (name.starts_with(setup)) return true;
  }
  return false;
}

bool is_test_support_path(std::string_view path) {
  // Compared with the folded folder name, so entries must be in lower case without "-" or "_".
  // That way "__mocks__" is found as "mocks" and "test_helpers" as "testhelpers".
  static constexpr std::array<std::string_view, 12> support_folders = {
      "support", "fixtures", "fixture", "mocks", "testutil", "testutils",
      "testdata", "testhelpers", "testsupport", "helpers", "stubs", "testfixtures"};
  // Folders of inputs a test reads: every file in them is data, whatever its name.
  static constexpr std::array<std::string_view, 5> data_folders = {"data", "fixtures", "cases", "snapshots",
                                                                   "testdata"};
  // Names a test of a source file rarely has (a test/utils.js tests lib/utils.js).
  static constexpr std::array<std::string_view, 8> helper_stems = {
      "testutil", "testutils", "testing", "testhelper", "testhelpers", "testsupport", "testsetup", "fixtures"};
  const auto parts = path_parts(path);
  if (parts.empty()) return false;
  if (is_test_setup_file(path)) return true;
  const auto& test_dirs = utils::LANGUAGES().test_dir_names();
  bool in_test_dir = false;
  bool in_support_folder = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string lower = utils::lower(parts[i]);
    const std::string plain = folded(parts[i]);
    const bool is_data = std::find(data_folders.begin(), data_folders.end(), lower) != data_folders.end();
    // testdata and fixtures hold data wherever they are; data, cases and snapshots inside a test folder.
    if (is_data && (in_test_dir || lower == "testdata" || lower == "fixtures")) return true;
    // The folded name also catches spellings such as "test-data" and "__fixtures__".
    // "__snapshots__" is compared unfolded because folding would make it the same as a plain
    // "snapshots", which counts only inside a test folder.
    if (plain == "fixtures" || plain == "testdata" || lower == "__snapshots__") return true;
    // Set after the data check, so the order of folders matters: "tests/data/x.py" is data, while
    // in "data/tests/x.py" the outer folder does not count as such.
    if (test_dirs.count(lower)) in_test_dir = true;
    if (std::find(support_folders.begin(), support_folders.end(), plain) != support_folders.end() ||
        lower == "testing") {
      in_support_folder = true;
    }
  }
  // Comes after the data folders, which win over any name, and before the helper folders, which
  // lose to it: "helpers/test_x.py" stays a test where the language's patterns name it so.
  if (named_test_by_language(path)) return false;
  if (in_support_folder) return true;
  const std::string stem = folded(file_name_stem(path));
  if (std::find(helper_stems.begin(), helper_stems.end(), stem) != helper_stems.end()) return true;
  if (!in_test_dir || !collects_tests_by_name(path) || java_runner_test_name(path)) return false;
  // cargo builds each file directly in a tests/ folder as a test of its own; a file of a
  // folder below it (tests/common/mod.rs) is shared by them.
  const auto* spec = utils::LANGUAGES().classify(path);
  // `spec` is not null here, since collects_tests_by_name has already accepted the path.
  // "tests/api.rs" has the parent "tests" and is no support file; "tests/common/mod.rs" has
  // "common" and is one.
  return !(spec->name == "rust" && parts.size() >= 2 && utils::lower(parts[parts.size() - 2]) == "tests");
}

bool test_named_after(std::string_view test_path, std::string_view source_path) {
  const std::string_view source_stem = file_name_stem(source_path);
  // Two paths whose language is not detected compare equal and go on to the name checks.
  if (source_stem.empty() || utils::detect_language(test_path) != utils::detect_language(source_path)) return false;
  const std::string stem(source_stem);
  const std::string_view name = file_name_stem(test_path);
  // The whole stem must equal one of the forms, with case kept, so "test_cart_item" is not taken
  // as a test of "cart".
  for (const std::string& form : {"test_" + stem, stem + "_test", stem + ".test", stem + ".spec", stem + "_spec",
                                  stem + "Test", stem + "Tests", "Test" + stem}) {
    if (name == form) return true;
  }
  // RSpec's and minitest-spec's spec_request.rb.
  if (utils::detect_language(test_path) == std::string_view("ruby") && name == "spec_" + stem) return true;
  // A script of a test folder named as the source is (test/json.js for lib/types/json.js):
  // there any file is a test, so the name alone says what it tests.
  if (name == source_stem && is_jest_language(utils::detect_language(test_path).value_or("")) &&
      in_test_directory(path_parts(test_path)) && !in_test_directory(path_parts(source_path))) {
    return true;
  }
  // A test named only for being one tests the module of its directory.
  const std::string_view directory = directory_of(source_path);
  // A source in the repository root has no directory to be named after, so this last way does not
  // apply to it, not even for an index file.
  if (directory.empty() || directory_of(test_path) != directory) return false;
  if (std::find(TEST_STEMS.begin(), TEST_STEMS.end(), name) == TEST_STEMS.end()) return false;
  // For "addDays/test.ts" this accepts "addDays/index.ts" and "addDays/addDays.ts" but not
  // "addDays/format.ts".
  return source_stem == "index" || source_stem == file_name_stem(directory);
}

// `alias` goes into the SQL as it stands, so it must be a table alias of the query: "f" with
// `exclude` true gives "f.is_test = 0". A row whose flag is NULL meets neither condition.
std::string sql_test_file(std::string_view alias, bool exclude) {
  return std::string(alias) + (exclude ? ".is_test = 0" : ".is_test <> 0");
}

}  // namespace vantel_zorvane::storage
