/*
 * Finds the test paths that pytest, jest and .NET configuration files declare. The path list is
 * first split by file name into three groups; each text is then read through the caller's function
 * and handed to the parser of its group. The parsers see only text, so the directory is filled in
 * after they return. A failure to read or parse becomes a line in the problems list, and the work
 * goes on with the next file. Nothing is kept between calls.
 */
#include "vantel_zorvane/structure/test_declarations.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "vantel_zorvane/structure/manifest_values.h"
#include "vantel_zorvane/structure/unit_paths.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::structure {

namespace {

// The pytest configurations of one directory in the order pytest looks for them, each
// with the section that holds its settings.
struct PytestFile {
  std::string_view name;
  std::string_view section;
};
// The order is a rule, not a listing: the search in a directory stops at the first entry here that
// yields settings, so moving an entry changes which file wins.
constexpr std::array<PytestFile, 4> PYTEST_FILES = {{{"pytest.ini", "pytest"},
                                                     {"pyproject.toml", "tool.pytest.ini_options"},
                                                     {"tox.ini", "pytest"},
                                                     {"setup.cfg", "tool:pytest"}}};
constexpr std::string_view PACKAGE_JSON = "package.json";

// pytest's list values: words split at white space, a quoted word kept whole.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  char quote = '\0';
  bool in_word = false;
  for (const char c : text) {
    if (quote) {
      if (c == quote) {
        quote = '\0';
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
      // Set at the opening quote, so an empty pair of quotes still counts as a word.
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (in_word) out.push_back(std::move(word));
      // The word may just have been moved from, so it is cleared to a known state before it is
      // used again.
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) out.push_back(std::move(word));
  return out;
}

// The keys of one section of an INI text, continuation lines joined to their key's value;
// none when the text has no such section.
std::optional<std::map<std::string, std::string>> ini_section(std::string_view text, std::string_view wanted) {
  std::optional<std::map<std::string, std::string>> found;
  bool inside = false;
  std::string* value = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::string_view content = utils::trim_ascii(line, " \t\r\n");
    // Blank and comment lines leave the current key as it is, so a value can continue below them.
    if (content.empty() || content.front() == '#' || content.front() == ';') continue;
    const bool continued = line.front() == ' ' || line.front() == '\t';
    if (continued) {
      // Joining with a space keeps the pieces apart for words: testpaths = a followed by an
      // indented b becomes "a b". The pointer stays valid because std::map does not move its
      // elements on insertion.
      if (inside && value) *value += " " + std::string(content);
      continue;
    }
    // A line that is not indented ends the previous value, so an indented line after a header or a
    // line without a separator has nothing to extend.
    value = nullptr;
    if (content.front() == '[') {
      const auto close = content.find(']');
      inside = close != std::string_view::npos && utils::trim_ascii(content.substr(1, close - 1), " \t\r\n") == wanted;
      // Created at the header, so a section without keys returns an empty map, which callers tell
      // apart from no section.
      if (inside && !found) found.emplace();
      continue;
    }
    if (!inside) continue;
    // Whichever of the two separators comes first ends the key, so a later one stays in the value:
    // a = b:c gives key a and value b:c.
    const auto separator = content.find_first_of("=:");
    if (separator == std::string_view::npos) continue;
    std::string_view raw = utils::trim_ascii(content.substr(separator + 1), " \t\r\n");
    // A comment mark counts only after a space: tests # unit becomes tests, while tests#1 stays
    // whole.
    for (const std::string_view comment : {" #", " ;"}) {
      if (const auto at = raw.find(comment); at != std::string_view::npos) raw = utils::trim_ascii(raw.substr(0, at), " \t\r\n");
    }
    value = &((*found)[std::string(utils::trim_ascii(content.substr(0, separator), " \t\r\n"))] = std::string(raw));
  }
  return found;
}

// A TOML value that pytest reads as a list: an array of strings, or one string of words.
std::vector<std::string> toml_list(const toml::node* value) {
  if (!value) return {};
  if (value->is_array()) return detail::strings(value);
  if (const auto text = value->value<std::string>()) return words(*text);
  return {};
}

// Unlike toml_list, a single string stays one entry and is not split at spaces, since it is one
// pattern.
std::vector<std::string> json_list(const nlohmann::json* value) {
  if (!value) return {};
  if (value->is_string()) return {value->get<std::string>()};
  return detail::strings(value);
}

// Separates a file that merely has a pytest section from one that says something about test paths;
// only the latter is reported.
bool declares_any(const storage::PytestSettings& settings) {
  return !settings.testpaths.empty() || !settings.python_files.empty();
}

}  // namespace

// The result has three cases: none lets the caller try the directory's next file, empty settings
// end its search without declaring anything, and filled settings are reported. An unknown file
// name gives none.
std::optional<storage::PytestSettings> pytest_settings(std::string_view file_name, std::string_view text) {
  const auto kind = std::find_if(PYTEST_FILES.begin(), PYTEST_FILES.end(),
                                 [&](const PytestFile& file) { return file.name == file_name; });
  if (kind == PYTEST_FILES.end()) return std::nullopt;
  storage::PytestSettings settings;
  if (file_name == "pyproject.toml") {
    // The section points into this document, so the document has to stay alive until both lists
    // are copied out.
    const auto document = detail::toml_document(text);
    const auto* section = document.at_path("tool.pytest.ini_options").as_table();
    if (!section) return std::nullopt;
    settings.testpaths = toml_list(detail::member(*section, "testpaths"));
    settings.python_files = toml_list(detail::member(*section, "python_files"));
    return settings;
  }
  const auto section = ini_section(text, kind->section);
  // pytest.ini is pytest's file even without its section.
  if (!section) return file_name == "pytest.ini" ? std::optional(settings) : std::nullopt;
  if (const auto found = section->find("testpaths"); found != section->end()) settings.testpaths = words(found->second);
  if (const auto found = section->find("python_files"); found != section->end()) {
    settings.python_files = words(found->second);
  }
  return settings;
}

// A jest value that is not an object, such as a path to a configuration file, counts as no block.
// Either key may be a string or an array, and a missing one gives an empty list.
std::optional<storage::JestSettings> jest_settings(std::string_view text) {
  const auto document = detail::json_object(text);
  const auto* jest = detail::member(document, "jest");
  if (!jest || !jest->is_object()) return std::nullopt;
  storage::JestSettings settings;
  settings.test_match = json_list(detail::member(*jest, "testMatch"));
  settings.test_regex = json_list(detail::member(*jest, "testRegex"));
  return settings;
}

// Searches the lower-cased text rather than parsing XML. The package entries have no closing quote
// and so match as prefixes: Include="xunit.assert" is found through include="xunit.
bool references_test_framework(std::string_view project_text) {
  const std::string text = utils::lower(project_text);
  // A package of xUnit, NUnit or MSTest, the test SDK, or the project's own word.
  for (const std::string_view reference :
       {"include=\"xunit", "include=\"nunit", "include=\"mstest.testframework", "include=\"microsoft.net.test.sdk",
        "<istestproject>true<"}) {
    if (text.find(reference) != std::string::npos) return true;
  }
  return false;
}

// The result does not depend on the order of the paths: the map orders the pytest directories and
// the other two groups are sorted. That also fixes which entries are kept when a limit is reached.
storage::DeclaredTestPaths declared_test_paths(const std::vector<std::string>& paths, const TextSource& read_text,
                                               std::vector<std::string>& problems) {
  // directory -> the configuration files it holds, by file name
  std::map<std::string, std::vector<std::string>> pytest_files;
  std::vector<std::string> package_files;
  std::vector<std::string> project_files;
  for (const auto& path : paths) {
    const std::string_view name = file_name_of(path);
    if (name.ends_with(".csproj")) {
      project_files.push_back(path);
    } else if (name == PACKAGE_JSON) {
      package_files.push_back(path);
    } else if (std::any_of(PYTEST_FILES.begin(), PYTEST_FILES.end(),
                           [&](const PytestFile& file) { return file.name == name; })) {
      pytest_files[directory_of(path)].push_back(path);
    }
  }
  std::sort(package_files.begin(), package_files.end());
  // Turns an exception from the caller's reader into a problem line and an empty result, so each
  // loop below can simply skip the file.
  const auto read = [&](const std::string& path) -> std::optional<std::string> {
    try {
      return read_text(path);
    } catch (const std::exception& error) {
      problems.push_back(path + ": " + error.what());
      return std::nullopt;
    }
  };
  storage::DeclaredTestPaths declared;
  for (auto& [directory, files] : pytest_files) {
    // The limit counts the entries kept, so directories whose files declare nothing do not use it
    // up.
    if (declared.pytest.size() >= storage::MAX_TEST_CONFIGS) {
      problems.push_back("more than " + std::to_string(storage::MAX_TEST_CONFIGS) +
                         " directories hold pytest settings, the rest left out");
      break;
    }
    // Goes by the table's order, not the order in which the paths arrived. A file that is absent,
    // unreadable, unparsable or without pytest settings passes the turn to the next kind.
    for (const auto& kind : PYTEST_FILES) {
      const auto path = std::find_if(files.begin(), files.end(),
                                     [&](const std::string& file) { return file_name_of(file) == kind.name; });
      if (path == files.end()) continue;
      const auto text = read(*path);
      if (!text) continue;
      std::optional<storage::PytestSettings> settings;
      try {
        settings = pytest_settings(kind.name, *text);
      } catch (const std::exception& error) {
        problems.push_back(*path + ": " + error.what());
        continue;
      }
      if (!settings) continue;
      // The first file with pytest settings is the directory's, whatever it declares.
      settings->directory = directory;
      // An empty pytest.ini adds nothing here but still ends the search, so a tox.ini beside it is
      // not read.
      if (declares_any(*settings)) declared.pytest.push_back(std::move(*settings));
      break;
    }
  }
  for (const auto& path : package_files) {
    if (declared.jest.size() >= storage::MAX_TEST_CONFIGS) {
      problems.push_back("more than " + std::to_string(storage::MAX_TEST_CONFIGS) +
                         " package.json files declare jest settings, the rest left out");
      break;
    }
    const auto text = read(path);
    if (!text) continue;
    try {
      auto settings = jest_settings(*text);
      // Settings with neither pattern are dropped before they can count towards the limit.
      if (!settings || (settings->test_match.empty() && settings->test_regex.empty())) continue;
      settings->directory = directory_of(path);
      declared.jest.push_back(std::move(*settings));
    } catch (const std::exception& error) {
      problems.push_back(path + ": " + error.what());
    }
  }
  std::sort(project_files.begin(), project_files.end());
  for (const auto& path : project_files) {
    if (declared.dotnet_test_projects.size() >= storage::MAX_TEST_CONFIGS) {
      problems.push_back("more than " + std::to_string(storage::MAX_TEST_CONFIGS) +
                         " .NET projects reference a test framework, the rest left out");
      break;
    }
    const auto text = read(path);
    if (!text || !references_test_framework(*text)) continue;
    std::string directory = directory_of(path);
    // Several projects in one directory give one entry. The whole list is searched because sorted
    // paths can put a subdirectory between two files of the same directory: a/b.csproj,
    // a/c/d.csproj, a/e.csproj.
    if (std::find(declared.dotnet_test_projects.begin(), declared.dotnet_test_projects.end(), directory) ==
        declared.dotnet_test_projects.end()) {
      declared.dotnet_test_projects.push_back(std::move(directory));
    }
  }
  return declared;
}

}  // namespace vantel_zorvane::structure
