// The README's and the reference's statements about the languages and the settings, read
// against the program's own tables, so that the text cannot drift from what the program does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::config {
namespace {

std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(VZ_SOURCE_DIR) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Line breaks and indentation as single spaces, so a sentence reads the same however wrapped.
std::string one_line(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The numbers a pattern's groups match, or an empty list when the text does not say it.
std::vector<std::size_t> stated_numbers(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return {};
  std::vector<std::size_t> numbers;
  for (std::size_t i = 1; i < match.size(); ++i) numbers.push_back(std::stoul(match[i].str()));
  return numbers;
}

std::set<std::string> unindexed_languages() {
  std::set<std::string> names;
  for (const auto& spec : utils::LANGUAGES()) {
    if (!spec->indexed()) names.insert(spec->name);
  }
  return names;
}

TEST(ReferenceText, TheLanguageCountsAreTheRegistrys) {
  const std::size_t known = utils::LANGUAGES().size();
  const std::size_t indexed = utils::LANGUAGES().indexed().size();
  const std::vector<std::size_t> expected = {known, indexed, known - indexed};

  const std::string readme = one_line(read_source_file("README.md"));
  EXPECT_EQ(stated_numbers(readme, R"(recognises (\d+) languages and indexes (\d+) of them \(the other (\d+))"),
            expected);

  // Two searches, not one spanning `.*`: std::regex recurses per character and overflows the
  // stack on a long text.
  const std::string indexing = one_line(read_source_file("docs/indexing.md"));
  std::vector<std::size_t> stated = stated_numbers(indexing, R"(knows (\d+) languages and the index reads (\d+) of them)");
  const std::vector<std::size_t> others = stated_numbers(indexing, R"(The other (\d+) are recognised but not indexed)");
  stated.insert(stated.end(), others.begin(), others.end());
  EXPECT_EQ(stated, expected);
}

TEST(ReferenceText, TheLanguagesOnlyRecognisedAreTheRegistrysUnindexedOnes) {
  const std::string indexing = one_line(read_source_file("docs/indexing.md"));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(indexing, match, std::regex(R"(recognised but not indexed: [^(]*\(([^)]*) in `vantel-zorvane languages`\))")))
      << "docs/indexing.md no longer lists the languages that are only recognised";
  std::set<std::string> listed;
  const std::string names = match[1].str();
  const std::regex quoted("`([^`]+)`");
  for (auto it = std::sregex_iterator(names.begin(), names.end(), quoted); it != std::sregex_iterator(); ++it) {
    listed.insert((*it)[1].str());
  }
  EXPECT_EQ(listed, unindexed_languages());
}

TEST(ReferenceText, EverySettingTheReadmeNamesIsAKey) {
  const std::string readme = read_source_file("README.md");
  // `section.key` or `section.*`; file names such as `daemon.log` are not settings.
  const std::regex setting(R"(`([a-z_]+)\.([a-z_]+|\*)`)");
  const std::set<std::string> file_kinds = {"db", "json", "lock", "log", "md", "txt", "yaml"};
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), setting); it != std::sregex_iterator(); ++it) {
    const std::string section = (*it)[1].str();
    const std::string key = (*it)[2].str();
    if (file_kinds.contains(key)) continue;
    named.insert(section + "." + key);
    EXPECT_NE(find_section(section), nullptr) << section << "." << key;
    if (key != "*") EXPECT_NE(find_key(section, key), nullptr) << section << "." << key;
  }
  EXPECT_TRUE(named.contains("daemon.idle_timeout_s")) << "the README no longer names the setting it was checked for";
}

TEST(ReferenceText, WhatAnIdleTimeoutEndsIsSaidAsTheKeySaysIt) {
  const std::string readme = one_line(read_source_file("README.md"));
  struct Case {
    std::string section;
    std::string key;
    std::string ends;  // what the key's description says it ends
  };
  for (const Case& c : std::vector<Case>{{"daemon", "idle_timeout_s", "worker"}}) {
    const Key* key = find_key(c.section, c.key);
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->description.find(c.ends), std::string::npos) << key->description;
    // The README's sentence that names the key.
    const std::string name = "`" + c.section + "." + c.key + "`";
    const std::size_t at = readme.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t start = readme.rfind(". ", at);
    const std::size_t end = readme.find(". ", at);
    const std::string sentence = readme.substr(start == std::string::npos ? 0 : start, end - start);
    EXPECT_NE(sentence.find(c.ends + " after " + name), std::string::npos) << sentence;
  }
}

}  // namespace
}  // namespace vantel_zorvane::config
