// Which file names are manifests and package manifests, their order for naming, the name
// a directory's manifests give, and the shape-tolerant readers of parsed documents.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/structure/manifest_kinds.h"
#include "vantel_zorvane/structure/manifest_values.h"

namespace vantel_zorvane::structure {
namespace {

// Fixed names match only in their exact case, while project and solution suffixes match in any
// case: "Package.json" and "Cargo.TOML" are refused, but "App.CSPROJ" and "Shop.Sln" are accepted.
// In the table each package manifest is also a manifest, but not the reverse: workspace files such
// as go.work or lerna.json only list members.
TEST(ManifestKinds, ManifestAndPackageManifestNames) {
  struct Case {
    const char* file_name;
    bool manifest;
    bool package;
  };
  const Case cases[] = {
      {"package.json", true, true},          {"Package.json", false, false},
      {"go.work", true, false},              {"settings.gradle.kts", true, false},
      {"settings.gradle", true, false},      {"build.gradle.kts", true, true},
      {"build.gradle", true, true},          {"Cargo.toml", true, true},
      {"Cargo.TOML", false, false},          {"cargo.toml", false, false},
      {"pyproject.toml", true, true},        {"go.mod", true, true},
      {"pom.xml", true, true},               {"pnpm-workspace.yaml", true, false},
      {"lerna.json", true, false},           {"App.CSPROJ", true, true},
      {"Lib.fsproj", true, true},            {"Legacy.VbProj", true, true},
      {"Shop.Sln", true, false},             {"Shop.sln", true, false},
      {"README.md", false, false},           {"go.sum", false, false},
      {"config.toml", false, false},         {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_manifest(c.file_name), c.manifest) << c.file_name;
    EXPECT_EQ(is_package_manifest(c.file_name), c.package) << c.file_name;
  }
}

// The lower position wins when files share a directory. 11 is the shared fallback, and it goes to
// real manifests without a place of their own, such as go.work, as well as to names that are no
// manifest at all, such as "cargo.toml". A position therefore says nothing about whether a file is
// a manifest.
TEST(ManifestKinds, PrecedenceComparesExactNamesAsWrittenAndSuffixesLowerCased) {
  const std::pair<const char*, int> cases[] = {
      {"package.json", 0},     {"Cargo.toml", 1},      {"pyproject.toml", 2},   {"go.mod", 3},
      {"pom.xml", 4},          {"App.csproj", 5},      {"App.CSPROJ", 5},       {"Lib.fsproj", 6},
      {"Legacy.vbproj", 7},    {"Legacy.VBPROJ", 7},   {"settings.gradle", 8},  {"settings.gradle.kts", 9},
      {"Shop.sln", 10},        {"Shop.SLN", 10},       {"lerna.json", 11},      {"pnpm-workspace.yaml", 11},
      {"build.gradle", 11},    {"build.gradle.kts", 11}, {"go.work", 11},       {"cargo.toml", 11},
      {"Package.json", 11},
  };
  for (const auto& [file_name, position] : cases) EXPECT_EQ(precedence(file_name), position) << file_name;
}

TEST(ManifestKinds, ACrateNamesItsDirectoryBeforePyproject) {
  Manifest crate;
  crate.package = true;
  crate.name = "crate-name";
  Manifest python;
  python.package = true;
  python.name = "python-name";
  // Has no name, though it sorts first, so the lookup must pass over it instead of stopping at the
  // first entry.
  Manifest unnamed_package_json;
  std::vector<std::pair<std::string, Manifest>> entries = {
      {"pyproject.toml", python}, {"package.json", unnamed_package_json}, {"Cargo.toml", crate}};
  // The positions are 0 for package.json, 1 for Cargo.toml and 2 for pyproject.toml, so the crate
  // moves from last to the middle. A stable sort leaves files of equal position in the order they
  // came.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return precedence(a.first) < precedence(b.first); });
  EXPECT_EQ(entries[1].first, "Cargo.toml");
  EXPECT_EQ(manifest_name(entries), "crate-name");
  EXPECT_EQ(manifest_name({}), std::nullopt);
  // An empty name counts as no name, so the next entry supplies it.
  Manifest empty_name;
  empty_name.name = "";
  EXPECT_EQ(manifest_name({{"package.json", empty_name}, {"pyproject.toml", python}}), "python-name");
}

TEST(ManifestValues, JsonObjectRefusesOtherTopLevelsAndSyntaxErrors) {
  // Each text is valid JSON, so the parser accepts it and the refusal comes from the check of the
  // top level.
  for (const char* text : {"[1, 2]", "\"text\"", "3", "null"}) {
    try {
      detail::json_object(text);
      ADD_FAILURE() << text;
    } catch (const ManifestError& error) {
      EXPECT_STREQ(error.what(), "not a JSON object") << text;
    }
  }
  EXPECT_EQ(detail::json_object("{}"), nlohmann::json::object());
  EXPECT_THROW(detail::json_object("{\"name\": "), ManifestError);
  // The brackets balance, so this is an array nested 300 deep and not a syntax error; it must end
  // in the same exception type.
  EXPECT_THROW(detail::json_object(std::string(300, '[') + std::string(300, ']')), ManifestError);
}

TEST(ManifestValues, TableStringAndStringsTolerateEveryShape) {
  const nlohmann::json data = nlohmann::json::parse(R"({
    "text": "x", "list": [1], "number": 2, "table": {"a": 1},
    "name": "  billing \n", "blank": "   ", "count": 7,
    "items": ["a", 3, "", null, "  b  ", {"c": 1}, ["d"]]
  })");
  // A missing key and a value of the wrong type look alike to the caller: both give an empty
  // object.
  for (const char* key : {"text", "list", "number", "missing"}) {
    EXPECT_EQ(detail::table(data, key), nlohmann::json::object()) << key;
  }
  EXPECT_EQ(detail::table(data, "table"), nlohmann::json({{"a", 1}}));
  EXPECT_EQ(detail::string(detail::member(data, "name")), "billing");
  EXPECT_EQ(detail::string(detail::member(data, "blank")), std::nullopt);
  EXPECT_EQ(detail::string(detail::member(data, "count")), std::nullopt);
  EXPECT_EQ(detail::string(detail::member(data, "missing")), std::nullopt);
  // Of the seven items only the three strings stay, in order. Unlike the single string reader, the
  // list reader neither trims nor drops blanks, so "" and "  b  " come back unchanged.
  EXPECT_EQ(detail::strings(detail::member(data, "items")), (std::vector<std::string>{"a", "", "  b  "}));
  EXPECT_TRUE(detail::strings(detail::member(data, "text")).empty());
  // The cast gives nullptr the JSON node type, since the same function name also serves TOML
  // nodes.
  EXPECT_TRUE(detail::strings(static_cast<const nlohmann::json*>(nullptr)).empty());
}

TEST(ManifestValues, TomlTablesStringsAndTextsTolerateEveryShape) {
  // The plain keys must come before the [table] header, or TOML would put them inside that table.
  // The date has no JSON counterpart and must read as neither a table nor a string.
  const toml::table data = detail::toml_document(
      "text = \"x\"\nlist = [1]\nnumber = 2\nname = \"  billing \"\nblank = \" \"\n"
      "items = [\"a\", 3, \"\", \"  b  \", { c = 1 }, [\"d\"]]\nwhen = 1979-05-27\n[table]\na = 1\n");
  for (const char* key : {"text", "list", "number", "missing", "when"}) {
    EXPECT_TRUE(detail::table(data, key).empty()) << key;
  }
  EXPECT_EQ(detail::table(data, "table").size(), 1u);
  EXPECT_EQ(detail::string(detail::member(data, "name")), "billing");
  EXPECT_EQ(detail::string(detail::member(data, "blank")), std::nullopt);
  EXPECT_EQ(detail::string(detail::member(data, "number")), std::nullopt);
  EXPECT_EQ(detail::string(detail::member(data, "when")), std::nullopt);
  EXPECT_EQ(detail::strings(detail::member(data, "items")), (std::vector<std::string>{"a", "", "  b  "}));
  EXPECT_TRUE(detail::strings(detail::member(data, "text")).empty());
  EXPECT_THROW(detail::toml_document("a = "), ManifestError);
}

}  // namespace
}  // namespace vantel_zorvane::structure
