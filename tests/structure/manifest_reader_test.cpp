// The manifest reader: which files it reads, which it takes by name alone, and how a
// manifest that cannot be read or parsed is reported once per set of noted problems and
// left out without stopping anything.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "vantel_zorvane/structure/manifest_reader.h"

namespace vantel_zorvane::structure {
namespace {

// Has to equal the name the reader logs under; otherwise the checks for an empty log would pass
// without proving anything.
constexpr const char* MANIFEST_LOGGER = "vantel_zorvane.structure.manifest_reader";

// A text source over a map of files that counts its calls; a file whose text is
// "<throw>" fails as an unreadable file does.
struct ManifestFiles {
  std::map<std::string, std::string> files;
  // Mutable because source() is const, yet the function it returns records each path here. The
  // path is noted before the lookup, so missing and failing files count too.
  mutable std::vector<std::string> asked;

  // The returned function holds a pointer to this object, so the object must outlive it and stay
  // in place. It looks the file up on each call, which lets a test edit files between two reads.
  TextSource source() const {
    return [this](const std::string& path) -> std::optional<std::string> {
      asked.push_back(path);
      const auto found = files.find(path);
      // No value means the file is gone, which is reported differently from the exception below
      // for a file that cannot be read.
      if (found == files.end()) return std::nullopt;
      if (found->second == "<throw>") throw std::runtime_error("Permission denied");
      return found->second;
    };
  }
};

std::vector<logging::LogRecord> records_at(const test_support::CapturedLog& log, logging::LogLevel level) {
  std::vector<logging::LogRecord> found;
  for (auto& record : log.records()) {
    if (record.level == level) found.push_back(record);
  }
  return found;
}

// The map is empty, so a manifest can only come from the path itself, and any attempt to read
// would show up in asked. Only the last suffix is cut for the name: App.Api.csproj gives
// "App.Api".
TEST(ManifestReader, NamesAloneMarkProjectsAndBuildScriptsWithoutReading) {
  ManifestFiles files;
  const TextSource source = files.source();
  ProblemSet noted;
  const ManifestReader reader(source, noted);
  test_support::CapturedLog log(MANIFEST_LOGGER);

  Manifest api;
  api.package = true;
  api.name = "App.Api";
  api.containers = {""};
  api.separator = ".";
  EXPECT_EQ(reader.read("src/App.Api/App.Api.csproj"), api);
  Manifest legacy = api;
  legacy.name = "Legacy";
  EXPECT_EQ(reader.read("legacy/Legacy.VBPROJ"), legacy);
  Manifest gradle;
  gradle.package = true;
  gradle.containers = {"src"};
  EXPECT_EQ(reader.read("web/build.gradle.kts"), gradle);
  EXPECT_EQ(reader.read("build.gradle"), gradle);
  for (const char* path : {"docs/README.md", "web/Package.json", "go.sum", "config.toml", "Makefile"}) {
    EXPECT_EQ(reader.read(path), std::nullopt) << path;
  }
  EXPECT_TRUE(files.asked.empty());
  EXPECT_TRUE(log.records().empty());
}

TEST(ManifestReader, ASolutionIsNamedAfterItsFile) {
  ManifestFiles files;
  const std::string solution =
      "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Api\", \"src\\Api\\Api.csproj\", \"{1}\"\n";
  files.files["Shop.sln"] = solution;
  files.files["apps/Shop.SLN"] = solution;
  const TextSource source = files.source();
  ProblemSet noted;
  const ManifestReader reader(source, noted);
  for (const char* path : {"Shop.sln", "apps/Shop.SLN"}) {
    const std::optional<Manifest> manifest = reader.read(path);
    ASSERT_TRUE(manifest.has_value()) << path;
    // The solution text holds no name of its own, so "Shop" comes from the file name, with the
    // suffix recognised in either case.
    EXPECT_EQ(manifest->name, "Shop");
    EXPECT_FALSE(manifest->package);
    EXPECT_EQ(manifest->members, (std::vector<Member>{{"src/Api", "Api"}}));
  }
  EXPECT_EQ(files.asked, (std::vector<std::string>{"Shop.sln", "apps/Shop.SLN"}));
}

TEST(ManifestReader, AMissingManifestLogsOneDebugLineUnlessProbed) {
  ManifestFiles files;
  const TextSource source = files.source();
  ProblemSet noted;
  const ManifestReader reader(source, noted);
  test_support::CapturedLog log(MANIFEST_LOGGER);

  // A probe asks for a file that may well not exist, so its absence is not worth a log line.
  EXPECT_EQ(reader.read("go.work", /*probe=*/true), std::nullopt);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(reader.read("web/package.json"), std::nullopt);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Project units: web/package.json is gone since it was indexed"}));
  EXPECT_EQ(log.records()[0].level, logging::LogLevel::debug);
  // A missing file is not a noted problem, so the set stays empty.
  EXPECT_EQ(noted.size(), 0u);
}

TEST(ManifestReader, ABrokenManifestWarnsOnceAndAgainOnlyAfterAnEdit) {
  ManifestFiles files;
  files.files["web/package.json"] = "{\"name\": ";
  const TextSource source = files.source();
  ProblemSet noted;
  test_support::CapturedLog log(MANIFEST_LOGGER);

  // Each detection makes a reader of its own over the caller's one set.
  EXPECT_EQ(ManifestReader(source, noted).read("web/package.json"), std::nullopt);
  ASSERT_EQ(records_at(log, logging::LogLevel::warning).size(), 1u);
  const logging::LogRecord warning = records_at(log, logging::LogLevel::warning)[0];
  EXPECT_TRUE(warning.message.starts_with("Project units: web/package.json is left out ("));
  EXPECT_TRUE(warning.message.ends_with("); what it declares falls back to the rules below it"));
  ASSERT_TRUE(warning.exception.has_value());
  EXPECT_NE(warning.exception->find("ManifestError"), std::string::npos) << *warning.exception;

  // A new reader over the same set and the same text finds the problem already noted, so it logs
  // at debug level. The memory lives in the set, not in the reader.
  EXPECT_EQ(ManifestReader(source, noted).read("web/package.json"), std::nullopt);
  EXPECT_EQ(records_at(log, logging::LogLevel::warning).size(), 1u);
  ASSERT_EQ(records_at(log, logging::LogLevel::debug).size(), 1u);
  EXPECT_TRUE(records_at(log, logging::LogLevel::debug)[0].message.starts_with(
      "Project units: web/package.json is still left out: "));

  // Still broken, but the text differs, so it counts as a new problem and warns again.
  files.files["web/package.json"] = "{\"name\": [";
  EXPECT_EQ(ManifestReader(source, noted).read("web/package.json"), std::nullopt);
  EXPECT_EQ(records_at(log, logging::LogLevel::warning).size(), 2u);

  files.files["web/package.json"] = "{\"name\": \"web\"}";
  const std::size_t before = log.records().size();
  const std::optional<Manifest> fixed = ManifestReader(source, noted).read("web/package.json");
  ASSERT_TRUE(fixed.has_value());
  EXPECT_EQ(fixed->name, "web");
  EXPECT_EQ(log.records().size(), before);
  // The two broken texts remain noted; the good read neither adds an entry nor removes one.
  EXPECT_EQ(noted.size(), 2u);
}

TEST(ManifestReader, AReadFailureAndAParseFailureOfTheEmptyTextShareOneKey) {
  ManifestFiles files;
  files.files["package.json"] = "<throw>";
  const TextSource source = files.source();
  ProblemSet noted;
  test_support::CapturedLog log(MANIFEST_LOGGER);
  EXPECT_EQ(ManifestReader(source, noted).read("package.json"), std::nullopt);
  // The failed read above yielded no text and is noted as if the text were empty. This parse
  // failure of "" at the same path therefore meets the same key and only logs at debug level.
  files.files["package.json"] = "";
  EXPECT_EQ(ManifestReader(source, noted).read("package.json"), std::nullopt);
  EXPECT_EQ(records_at(log, logging::LogLevel::warning).size(), 1u);
  EXPECT_EQ(records_at(log, logging::LogLevel::debug).size(), 1u);
  EXPECT_EQ(noted.size(), 1u);
  EXPECT_NE(records_at(log, logging::LogLevel::warning)[0].message.find("(Permission denied)"), std::string::npos);
}

// Whatever one manifest fails with (its nesting, its bytes, any error of the text source
// or a reader) is that manifest's report; the caller goes on with the rest.
TEST(ManifestReader, EveryFailureOfOneManifestIsContained) {
  struct Case {
    const char* path;
    std::string text;
  };
  // Each path ends in a real manifest name, which selects the reader, and has its own directory,
  // which keeps the noted problems apart. The failures range from nesting 100000 deep and a byte
  // that is not valid UTF-8 to a document type declaration and an element left open before a
  // mebibyte of spaces.
  const std::vector<Case> cases = {
      {"deep/package.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"bytes/package.json", "{\"name\": \"caf\xe9\"}"},
      {"array/package.json", "[1]"},
      {"tagged/pnpm-workspace.yaml", "packages: !!python/name:os.system [a]\n"},
      {"crate/Cargo.toml", "[a" + std::string(100000, '.') + "]\n"},
      {"java/pom.xml", "<!DOCTYPE p [<!ENTITY a \"aaaa\">]><project>&a;</project>"},
      {"big/pom.xml", "<project>" + std::string(1 << 20, ' ')},
  };
  ManifestFiles files;
  for (const Case& c : cases) files.files[c.path] = c.text;
  const TextSource source = files.source();
  ProblemSet noted;
  test_support::CapturedLog log(MANIFEST_LOGGER);
  const ManifestReader reader(source, noted);
  // One reader takes all the cases in turn, so a failure must also leave it fit for the next file.
  for (const Case& c : cases) EXPECT_EQ(reader.read(c.path), std::nullopt) << c.path;

  // Throws a logic_error, which is no runtime_error, so containment cannot rest on catching that
  // one family.
  const TextSource logic_failure = [](const std::string&) -> std::optional<std::string> {
    throw std::logic_error("the text source broke");
  };
  EXPECT_EQ(ManifestReader(logic_failure, noted).read("lib/package.json"), std::nullopt);
  // Seven broken texts and the failing source make eight warnings, one for each path.
  EXPECT_EQ(records_at(log, logging::LogLevel::warning).size(), cases.size() + 1);
  EXPECT_EQ(noted.size(), cases.size() + 1);

  // Running out of memory is the exception to containment. std::bad_alloc derives from
  // std::exception too, so a broad catch would swallow it unless it is let through on purpose.
  const TextSource no_memory = [](const std::string&) -> std::optional<std::string> { throw std::bad_alloc(); };
  EXPECT_THROW(ManifestReader(no_memory, noted).read("package.json"), std::bad_alloc);
}

}  // namespace
}  // namespace vantel_zorvane::structure
