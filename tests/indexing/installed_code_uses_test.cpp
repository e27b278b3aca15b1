// What installed PHP and Ruby code bases plainly use is in their index: a class made with
// `new` in another file is referred to from there (php-slim, php-guzzlehttp-guzzle), and a
// class written `class A < B` with B of the same code base extends B (ruby-thor, ruby-rack).
// The truth is read from the sources' text, the answers from the index a pass stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/corpus.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::indexing {
namespace {

namespace fs = std::filesystem;

struct InstalledCode {
  std::string name;
  fs::path sources;
  double floor;  // the share of the uses the index must hold
};

// The file is read in binary so the text keeps its exact bytes. A path that can't be opened gives
// an empty string and no error, and such a text then matches no pattern.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class InstalledCodeUses : public test_support::IndexerFixture {
 protected:
  // Copies the code base into the repository and indexes it; false when it is not installed.
  bool index(const InstalledCode& code) {
    // On false no pass has run, so the index stays as the caller's clear() left it.
    if (!test_support::copy_tree(code.sources, root_ / "src")) return false;
    pass();
    return true;
  }
  // Takes the paths from the index, so the text search covers just the files stored under that
  // language. The keys are the stored paths, which lets the tests compare them directly with
  // f.path.
  std::map<std::string, std::string> texts(std::string_view language) {
    std::map<std::string, std::string> out;
    for (const auto& path : column("SELECT path FROM files WHERE language = ?", {std::string(language)})) {
      out.emplace(path, read_file(root_ / path));
    }
    return out;
  }
};

TEST_F(InstalledCodeUses, PhpClassesMadeInAnotherFileAreReferredToFromThere) {
  const std::vector<InstalledCode> codes = {
      {"php-slim", "/usr/share/php/Slim", 0.95},
      {"php-guzzlehttp-guzzle", "/usr/share/php/GuzzleHttp", 0.95},
  };
  for (const auto& code : codes) {
    SCOPED_TRACE(code.name);
    // The tree and the index both start over for each code base; otherwise the files of the first
    // would count among the uses of the second.
    fs::remove_all(root_ / "src");
    clear();
    if (!index(code)) {
      ADD_FAILURE() << code.sources << " is not installed: run scripts/setup";
      continue;
    }
    const auto sources = texts("php");
    int made = 0, referred = 0;
    for (const auto& row : repository_->db().fetchall(
             "SELECT s.id, s.name, f.path FROM symbols s JOIN files f ON f.id = s.file_id "
             "WHERE s.kind = 'class' AND f.language = 'php'")) {
      const std::string name = row.at(1).as_text();
      const std::string path = row.at(2).as_text();
      // Allows a leading backslash and any namespace qualifiers before the short name: for Client,
      // both "new Client(" and "new \GuzzleHttp\Client" match, while the closing \b rejects "new
      // ClientException". Because it compares only short names in plain text, a same-named class
      // of another namespace counts too.
      const std::regex made_here("\\bnew\\s+\\\\?(?:[A-Za-z_]\\w*\\\\)*" + name + "\\b");
      bool elsewhere = false;
      for (const auto& [other, text] : sources) elsewhere = elsewhere || (other != path && std::regex_search(text, made_here));
      if (!elsewhere) continue;
      ++made;
      // The class id is bound twice: once as the edge's target and once to find the class's own
      // file, whose symbols don't count as users. Edges of every kind are accepted.
      const auto from_others = scalar(
          "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id WHERE e.target_id = ? AND "
          "s.file_id != (SELECT file_id FROM symbols WHERE id = ?)",
          {row.at(0).as_int(), row.at(0).as_int()});
      if (from_others != "0") ++referred;
    }
    // Without this minimum an index holding no classes would pass, since 0 >= 0.95 * 0. With 30
    // classes made elsewhere, the next check needs 28.5, so at least 29 referred to.
    ASSERT_GT(made, 10);
    EXPECT_GE(referred, code.floor * made) << referred << " of " << made;
  }
}

TEST_F(InstalledCodeUses, RubySubclassesOfTheirOwnCodeBaseExtendIt) {
  const fs::path gems = "/usr/share/rubygems-integration/all/gems";
  std::map<std::string, fs::path> installed;
  if (fs::is_directory(gems)) {
    for (const auto& entry : fs::directory_iterator(gems)) {
      const std::string gem = entry.path().filename().string();
      if (gem.starts_with("thor-")) installed["ruby-thor"] = entry.path() / "lib";
      // The digit in the prefix keeps out other gems whose names merely start with "rack-". If
      // several versions match, the last one iterated wins, and directory order is unspecified.
      if (gem.starts_with("rack-2") || gem.starts_with("rack-3")) installed["ruby-rack"] = entry.path() / "lib";
    }
  }
  for (const std::string name : {"ruby-thor", "ruby-rack"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root_ / "src");
    clear();
    if (!installed.contains(name) || !index({name, installed.at(name), 0.95})) {
      ADD_FAILURE() << name << " is not installed: run scripts/setup";
      continue;
    }
    std::set<std::string> classes;
    for (const auto& each : column("SELECT s.name FROM symbols s JOIN files f ON f.id = s.file_id "
                                   "WHERE s.kind = 'class' AND f.language = 'ruby'")) {
      classes.insert(each);
    }
    // Needs a name before the "<", so "class << self" is not taken for a subclass. The multiline
    // flag lets ^ match at every line start.
    const std::regex subclass(R"(^[ \t]*class[ \t]+([\w:]+)[ \t]*<[ \t]*([\w:]+))", std::regex::multiline);
    // Reduces a qualified name to its last part: "Thor::Shell::Color" becomes "Color", and "Thor"
    // stays whole.
    const auto last = [](const std::string& path) { return path.substr(path.rfind(':') == std::string::npos ? 0 : path.rfind(':') + 1); };
    int written = 0, extending = 0;
    for (const auto& [path, text] : texts("ruby")) {
      for (auto it = std::sregex_iterator(text.begin(), text.end(), subclass); it != std::sregex_iterator(); ++it) {
        const std::string sub = last((*it)[1].str()), base = last((*it)[2].str());
        // A base the code base doesn't declare, such as a core class, is no expected edge. "class
        // Error < Other::Error" is skipped because both shorten to the same name.
        if (!classes.contains(base) || sub == base) continue;
        ++written;
        const auto line = static_cast<std::int64_t>(std::count(text.begin(), text.begin() + it->position(1), '\n') + 1);
        const auto edges = scalar(
            "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
            "JOIN symbols t ON t.id = e.target_id WHERE f.path = ? AND s.name = ? AND s.kind = 'class' AND "
            "s.start_line <= ? AND s.end_line >= ? AND e.kind = 'extends' AND t.name = ?",
            {path, sub, line, line, base});
        if (edges != "0") ++extending;
      }
    }
    ASSERT_GT(written, 10);
    EXPECT_GE(extending, 0.95 * written) << extending << " of " << written;
  }
}

}  // namespace
}  // namespace vantel_zorvane::indexing
