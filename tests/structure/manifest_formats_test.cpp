// The format readers: what each manifest format says about its directory, what each
// refuses, and the bounds that keep a hostile manifest from recursing or scanning long.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/structure/manifest_values.h"

namespace vantel_zorvane::structure {
namespace {

using detail::FormatReader;

// Builds members that carry a pattern and no name. The solution case writes its members out
// instead, since those have names too.
std::vector<Member> member_list(std::initializer_list<const char*> patterns) {
  std::vector<Member> list;
  for (const char* pattern : patterns) list.push_back({pattern, std::nullopt});
  return list;
}

// Starts from a default Manifest, so a case spells out only the fields its text sets. As whole
// manifests are compared, a reader that sets any other compared field fails the case.
Manifest manifest_with(std::function<void(Manifest&)> fill) {
  Manifest manifest;
  fill(manifest);
  return manifest;
}

// One row of the table: the reader is run on the text and its result compared with expected, and
// the label names the row in a failure.
struct ManifestFormatCase {
  const char* label;
  FormatReader reader;
  std::string text;
  Manifest expected;
};

TEST(ManifestFormats, EachFormatDeclaresWhatItsTextSays) {
  // Shared by the rows whose container is the single directory "src". The lambdas capture it by
  // reference, which holds because manifest_with runs each of them at once while the table is
  // built.
  const std::vector<std::string> src = {"src"};
  const std::vector<ManifestFormatCase> cases = {
      {"package.json workspaces without a name", detail::read_package_json,
       R"({"private": true, "workspaces": ["packages/*", "!packages/legacy"]})",
       manifest_with([&](Manifest& m) {
         // A leading "!" moves a pattern from members to excluded and is dropped on the way.
         // Without a name the manifest is not marked as a package, though it still gets its
         // containers.
         m.members = member_list({"packages/*"});
         m.excluded = {"packages/legacy"};
         m.containers = src;
       })},
      {"package.json name with blanks", detail::read_package_json, R"({"name": "  @scope/daemon \t"})",
       manifest_with([&](Manifest& m) {
         // Blanks and tabs around the name are trimmed. A name that is blank or not a text, as in
         // the next two rows, counts as no name, so package stays false as well.
         m.package = true;
         m.name = "@scope/daemon";
         m.containers = src;
       })},
      {"package.json blank name", detail::read_package_json, R"({"name": "   "})", manifest_with([&](Manifest& m) { m.containers = src; })},
      {"package.json number name", detail::read_package_json, R"({"name": 3})", manifest_with([&](Manifest& m) { m.containers = src; })},
      {"package.json workspaces object", detail::read_package_json,
       R"({"workspaces": {"packages": ["apps/*"], "nohoist": ["x"]}})", manifest_with([&](Manifest& m) {
         // In the object form only the packages list counts and nohoist is ignored. A bare text in
         // place of the list, as in the next row, declares no members.
         m.members = member_list({"apps/*"});
         m.containers = src;
       })},
      {"package.json workspaces text", detail::read_package_json, R"({"workspaces": "apps/*"})",
       manifest_with([&](Manifest& m) { m.containers = src; })},
      {"package.json workspaces items of every type", detail::read_package_json,
       R"({"workspaces": ["a", {"b": 1}, 2, null, "c"]})", manifest_with([&](Manifest& m) {
         // Items that are not texts are skipped one by one; they neither fail the read nor end the
         // list, so "c" after the null is still kept.
         m.members = member_list({"a", "c"});
         m.containers = src;
       })},
      {"pnpm-workspace.yaml empty", detail::read_pnpm_workspace, "", Manifest{}},
      {"pnpm-workspace.yaml comment only", detail::read_pnpm_workspace, "# nothing yet\n", Manifest{}},
      {"pnpm-workspace.yaml packages", detail::read_pnpm_workspace, "packages:\n  - apps/*\n  - 3\n  - '!apps/old'\n",
       manifest_with([&](Manifest& m) {
         // The number 3 is skipped like any item that is not a text. The exclusion is quoted in
         // the YAML because a plain leading "!" would start a tag. In the next row the same rule
         // drops plain yes, on, numbers and dates, but keeps the quoted 'on' and the 12 tagged as
         // a string.
         m.members = member_list({"apps/*"});
         m.excluded = {"apps/old"};
       })},
      {"pnpm-workspace.yaml plain scalars of other types", detail::read_pnpm_workspace,
       "packages:\n  - yes\n  - on\n  - ~\n  - 0x1F\n  - 1_000\n  - 2024-01-01\n  - 1.5\n  - .inf\n  - 'on'\n  - !!str 12\n  - web\n",
       manifest_with([&](Manifest& m) { m.members = member_list({"on", "12", "web"}); })},
      {"pnpm-workspace.yaml aliases and merge keys", detail::read_pnpm_workspace,
       "base: &base\n  packages: [a, b]\nall:\n  <<: *base\n<<: *base\n",
       manifest_with([&](Manifest& m) { m.members = member_list({"a", "b"}); })},
      {"pnpm-workspace.yaml own keys win over merged ones", detail::read_pnpm_workspace,
       "one: &one {packages: [x]}\n<<: *one\npackages: [own]\n", manifest_with([&](Manifest& m) { m.members = member_list({"own"}); })},
      {"lerna.json empty object", detail::read_lerna, "{}", manifest_with([&](Manifest& m) { m.members = member_list({"packages/*"}); })},
      {"lerna.json empty list", detail::read_lerna, R"({"packages": []})", Manifest{}},
      {"lerna.json text", detail::read_lerna, R"({"packages": "modules/*"})", Manifest{}},
      {"lerna.json packages", detail::read_lerna, R"({"packages": ["modules/*", "!modules/old"]})",
       manifest_with([&](Manifest& m) {
         m.members = member_list({"modules/*"});
         m.excluded = {"modules/old"};
       })},
      {"Cargo.toml virtual workspace", detail::read_cargo,
       "[workspace]\nmembers = [\"crates/*\", 3]\nexclude = [\"crates/old\"]\n[workspace.package]\nname = \"no\"\n",
       manifest_with([&](Manifest& m) {
         // The name under workspace.package is a value for crates to inherit, not the name of this
         // directory, so both name and package stay unset for a workspace without a [package]
         // table.
         m.members = member_list({"crates/*"});
         m.excluded = {"crates/old"};
         m.containers = src;
       })},
      {"Cargo.toml inherited name", detail::read_cargo, "[package]\nname = { workspace = true }\n",
       manifest_with([&](Manifest& m) {
         // The name is a table here, not a text, so it is left empty. The crate is a package all
         // the same, unlike a package.json without a usable name.
         m.package = true;
         m.containers = src;
       })},
      {"Cargo.toml crate", detail::read_cargo, "[package]\nname = \" engine \"\nversion = \"0.1.0\"\n",
       manifest_with([&](Manifest& m) {
         m.package = true;
         m.name = "engine";
         m.containers = src;
       })},
      {"Cargo.toml package that is no table", detail::read_cargo, "package = 3\n", manifest_with([&](Manifest& m) {
         // The mere presence of the package key marks a package, whatever the type of its value;
         // the reader must not assume a table.
         m.package = true;
         m.containers = src;
       })},
      {"pyproject.toml build-system only", detail::read_pyproject, "[build-system]\nrequires = [\"hatchling\"]\n",
       manifest_with([&](Manifest& m) {
         // No project table is needed: a pyproject.toml with nothing but a build system is already
         // a package, only without a name.
         m.package = true;
         m.containers = src;
       })},
      {"pyproject.toml poetry name under a blank project name", detail::read_pyproject,
       "[project]\nname = \" \"\n[tool.poetry]\nname = \"billing\"\n", manifest_with([&](Manifest& m) {
         // A project name that is blank after trimming counts as missing, so the look-up goes on
         // to the poetry table.
         m.package = true;
         m.name = "billing";
         m.containers = src;
       })},
      {"pyproject.toml project name wins", detail::read_pyproject,
       "[project]\nname = \"first\"\n[tool.poetry]\nname = \"second\"\n", manifest_with([&](Manifest& m) {
         m.package = true;
         m.name = "first";
         m.containers = src;
       })},
      {"pyproject.toml poetry packages", detail::read_pyproject,
       "[tool.poetry]\npackages = [\n  { include = \"billing\", from = \"src\" },\n  { include = \"tools/*.py\" },\n"
       "  { include = \"cli.py\" },\n  { include = \"./extra/\" },\n  \"other\",\n  { include = \"billing\", from = \"src\" },\n]\n",
       manifest_with([&](Manifest& m) {
         // Each table with an include gives a directory, prefixed by its from value: "billing"
         // from "src" becomes "src/billing", and "./extra/" is reduced to "extra". The two
         // includes ending in ".py" and the plain text "other" are dropped. Duplicates and order
         // are kept.
         m.package = true;
         m.python_packages = {"src/billing", "extra", "src/billing"};
         m.containers = src;
       })},
      {"pyproject.toml uv workspace", detail::read_pyproject,
       "[tool.uv.workspace]\nmembers = [\"packages/*\"]\nexclude = [\"packages/seeds\"]\n", manifest_with([&](Manifest& m) {
         // The uv members are patterns as in the other formats, and the file counts as a package
         // although it declares no project.
         m.package = true;
         m.members = member_list({"packages/*"});
         m.excluded = {"packages/seeds"};
         m.containers = src;
       })},
      {"go.mod commented-out module", detail::read_go_mod,
       "// module old\nmodule tool/cli // the tool\n\ngo 1.21\n", manifest_with([&](Manifest& m) {
         // The commented-out directive must not win over the real one, and the trailing comment
         // must not end up in the name. Go manifests get their own three containers in place of
         // "src".
         m.package = true;
         m.name = "tool/cli";
         m.containers = {"cmd", "internal", "pkg"};
       })},
      {"go.mod quoted module", detail::read_go_mod, "module \"example.com/x\"\n", manifest_with([&](Manifest& m) {
         m.package = true;
         m.name = "example.com/x";
         m.containers = {"cmd", "internal", "pkg"};
       })},
      {"go.mod backquoted module", detail::read_go_mod, "module `example.com/y`\n", manifest_with([&](Manifest& m) {
         m.package = true;
         m.name = "example.com/y";
         m.containers = {"cmd", "internal", "pkg"};
       })},
      {"go.mod without module", detail::read_go_mod, "go 1.21\n", manifest_with([&](Manifest& m) {
         // Without a module line the directory is still a package, with no name.
         m.package = true;
         m.containers = {"cmd", "internal", "pkg"};
       })},
      {"go.work block and line", detail::read_go_work,
       "go 1.21\nuse (\n  ./svc/api // the api\n  \"./svc/worker\"\n)\nuse ./tools\n",
       manifest_with([&](Manifest& m) { m.members = member_list({"./svc/api", "./svc/worker", "./tools"}); })},
      {"go.work one-line block", detail::read_go_work, "use(./a ./b)\n", manifest_with([&](Manifest& m) { m.members = member_list({"./a", "./b"}); })},
      {"pom.xml with a namespace and a parent", detail::read_pom,
       "<?xml version=\"1.0\"?>\n<project xmlns=\"http://maven.apache.org/POM/4.0.0\">\n"
       "  <parent><artifactId>parent</artifactId></parent>\n  <!-- a comment -->\n  <artifactId>core</artifactId>\n"
       "  <modules>\n    <module>api</module>\n    <module>  </module>\n    <module> web/app </module>\n  </modules>\n"
       "  <profiles><profile><modules><module>extra</module></modules></profile></profiles>\n</project>\n",
       manifest_with([&](Manifest& m) {
         // The name comes from the project's own artifactId, not from the one nested in parent,
         // although that comes first in the text. Modules inside a profile are left out for the
         // same reason: only direct children count. The blank module is dropped and " web/app " is
         // trimmed. The default namespace does not hinder the match on element names.
         m.package = true;
         m.name = "core";
         m.members = member_list({"api", "web/app"});
         m.containers = src;
       })},
      {"pom.xml blank first artifactId", detail::read_pom,
       "<project><artifactId> </artifactId><artifactId>late</artifactId></project>", manifest_with([&](Manifest& m) {
         // The first artifactId decides even when it is blank. There is no search for a later one,
         // in contrast to the two tables of pyproject.toml.
         m.package = true;
         m.containers = src;
       })},
      {"pom.xml text in CDATA and entities", detail::read_pom,
       "<p:project xmlns:p=\"urn:x\"><p:artifactId><![CDATA[a&b]]>&amp;c&#x41;</p:artifactId></p:project>",
       manifest_with([&](Manifest& m) {
         // Elements match by their local name, whatever the prefix. The text is joined from its
         // pieces: "a&b" from the CDATA, "&" from the entity, "c", and "A" from the character
         // reference 0x41, which gives "a&b&cA".
         m.package = true;
         m.name = "a&b&cA";
         m.containers = src;
       })},
      {"settings.gradle one line", detail::read_gradle_settings,
       "rootProject.name = 'shop'\ninclude ':app', ':lib:core'\n", manifest_with([&](Manifest& m) {
         // Gradle paths turn into directories: the leading colon goes and the inner ones become
         // slashes, so ":lib:core" gives "lib/core". Settings set neither package nor containers.
         m.name = "shop";
         m.members = member_list({"app", "lib/core"});
       })},
      {"settings.gradle.kts parenthesised and continued lists", detail::read_gradle_settings,
       "rootProject.name = \"shop \"\ninclude(\n  \":a\",\n  \":b:c\"\n)\ninclude \":d\",\n  \":e\"\nincludeBuild(\"x\")\ninclude(\":\")\n",
       manifest_with([&](Manifest& m) {
         // A parenthesised list may span lines, but one without parentheses ends with its line, so
         // ":e" is not taken. includeBuild is not read as include, and ":" alone names no
         // directory. The blank inside the quoted name is kept here, unlike in the other formats.
         m.name = "shop ";
         m.members = member_list({"a", "b/c", "d"});
       })},
      {"solution projects", detail::read_solution,
       "Microsoft Visual Studio Solution File\n"
       "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"App.Api\", \"src\\App.Api\\App.Api.csproj\", \"{1}\"\n"
       "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Old\", \"legacy\\Old.CSPROJ\", \"{2}\"\n"
       "Project(\"{2150E333-8FDC-42A3-9474-1A3956D46DE8}\") = \"docs\", \"docs\", \"{3}\"\n"
       "Project(\"{F2A71F9B-5D33-465A-A702-920D77279786}\") = \"Tool\", \"Tool.fsproj\", \"{4}\"\n"
       "  Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Indented\", \"i\\I.csproj\", \"{5}\"\n",
       manifest_with([&](Manifest& m) {
         // A member is the folder of the project file, with backslashes turned into slashes, plus
         // the project's name; "Tool.fsproj" next to the solution gives "". The extension's case
         // does not matter. The docs entry points to no project file, and the indented line does
         // not begin with Project, so neither appears.
         m.members = {{"src/App.Api", "App.Api"}, {"legacy", "Old"}, {"", "Tool"}};
       })},
  };
  // An exception is caught per row, so one refused text is reported under its label and the
  // remaining rows still run.
  for (const ManifestFormatCase& c : cases) {
    try {
      EXPECT_EQ(c.reader(c.text), c.expected) << c.label;
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.label << ": " << error.what();
    }
  }
}

// Readers must turn every failure into a ManifestError. The loop catches nothing else, so another
// exception type would end the test as a failure.
TEST(ManifestFormats, MalformedTextsAndWrongTopLevelsAreRefused) {
  struct Refusal {
    const char* label;
    FormatReader reader;
    std::string text;
    std::string message;  // the whole message when not empty
  };
  // Only a wrong top level has its message checked word for word; for the rest it is enough that
  // the message is not empty.
  const std::vector<Refusal> cases = {
      {"package.json array", detail::read_package_json, "[]", "not a JSON object"},
      {"package.json truncated", detail::read_package_json, "{\"name\": \"x\"", ""},
      {"lerna.json text", detail::read_lerna, "\"packages\"", "not a JSON object"},
      {"pnpm-workspace.yaml sequence", detail::read_pnpm_workspace, "- apps/*\n", "not a YAML mapping"},
      {"pnpm-workspace.yaml text", detail::read_pnpm_workspace, "just text\n", "not a YAML mapping"},
      {"pnpm-workspace.yaml bad syntax", detail::read_pnpm_workspace, "packages: [a, b\n", ""},
      {"pnpm-workspace.yaml unknown tag", detail::read_pnpm_workspace, "packages: !custom [a]\n", ""},
      {"pnpm-workspace.yaml object tag", detail::read_pnpm_workspace, "packages: !!python/object:os.system ls\n", ""},
      {"pnpm-workspace.yaml bad int", detail::read_pnpm_workspace, "packages: !!int twelve\n", ""},
      {"pnpm-workspace.yaml bad date", detail::read_pnpm_workspace, "packages: [2024-13-45]\n", ""},
      {"pnpm-workspace.yaml value key", detail::read_pnpm_workspace, "packages: [=]\n", ""},
      {"pnpm-workspace.yaml two documents", detail::read_pnpm_workspace, "a: 1\n---\nb: 2\n", ""},
      {"pnpm-workspace.yaml unhashable key", detail::read_pnpm_workspace, "? [a]\n: b\n", ""},
      {"pnpm-workspace.yaml merge of a text", detail::read_pnpm_workspace, "<<: text\n", ""},
      {"pnpm-workspace.yaml control character", detail::read_pnpm_workspace, std::string("packages: [a\x01]\n"), ""},
      {"Cargo.toml bad syntax", detail::read_cargo, "[package\nname = 1\n", ""},
      {"pyproject.toml duplicate key", detail::read_pyproject, "[project]\nname = \"a\"\nname = \"b\"\n", ""},
      {"pom.xml not well-formed", detail::read_pom, "<project><artifactId>x</project>", ""},
      {"pom.xml two roots", detail::read_pom, "<project/><project/>", ""},
      {"pom.xml no element", detail::read_pom, "<!-- nothing -->", ""},
      {"pom.xml DOCTYPE with an entity", detail::read_pom,
       "<!DOCTYPE project [<!ENTITY n \"name\">]><project><artifactId>&n;</artifactId></project>", ""},
      {"pom.xml undefined entity", detail::read_pom, "<project><artifactId>&n;</artifactId></project>", ""},
      {"pom.xml duplicate attribute", detail::read_pom, "<project a=\"1\" a=\"2\"/>", ""},
      {"pom.xml unbound element prefix", detail::read_pom, "<project><m:modules/></project>", ""},
      {"pom.xml prefix bound only in a sibling", detail::read_pom,
       "<project><a xmlns:m=\"urn:m\"/><m:modules/></project>", ""},
      {"pom.xml unbound attribute prefix", detail::read_pom, "<project m:a=\"1\"/>", ""},
      {"pom.xml control character", detail::read_pom, std::string("<project>\x01</project>"), ""},
  };
  for (const Refusal& c : cases) {
    try {
      c.reader(c.text);
      // Reached only when the reader returned without throwing.
      ADD_FAILURE() << c.label << " was read";
    } catch (const ManifestError& error) {
      if (!c.message.empty()) EXPECT_EQ(error.what(), c.message) << c.label;
      EXPECT_STRNE(error.what(), "") << c.label;
    }
  }
}

// A manifest nested past the bound, of any format, is refused before anything recurses
// over it: JSON and YAML brackets, TOML dotted keys, headers, arrays and inline tables,
// XML elements, compact YAML sequences and aliases of deep values.
TEST(ManifestFormats, NestingPastTheBoundIsRefused) {
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  // Deep enough that recursion would run out of stack: at only 100 bytes a level, 200000 levels
  // need about 20 MB.
  constexpr std::size_t DEEP = 200000;
  struct Deep {
    const char* label;
    FormatReader reader;
    std::string text;
  };
  // Two rows are not deep as written. In "yaml aliases" 64 brackets around an alias of 200 levels
  // make 264, so depth must be counted through aliases. In "yaml alias expansion" each line holds
  // ten of the one before: a has 10 scalars, b 100, and f 1000000, so the expanded size needs a
  // bound as well as the depth.
  const std::vector<Deep> cases = {
      {"json", detail::read_package_json, "{\"a\":" + repeat("[", DEEP) + repeat("]", DEEP) + "}"},
      {"yaml flow", detail::read_pnpm_workspace, "packages: " + repeat("[", DEEP) + repeat("]", DEEP) + "\n"},
      {"yaml compact sequences", detail::read_pnpm_workspace, "packages:\n  " + repeat("- ", DEEP) + "x\n"},
      {"yaml aliases", detail::read_pnpm_workspace,
       "a: &a " + repeat("[", 200) + repeat("]", 200) + "\nb: " + repeat("[", 64) + "*a" + repeat("]", 64) + "\n"},
      {"yaml alias expansion", detail::read_pnpm_workspace,
       "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"},
      {"toml dotted key", detail::read_cargo, "a" + repeat(".a", DEEP) + " = 1\n"},
      {"toml dotted key with a syntax error after it", detail::read_cargo, "a" + repeat(".a", DEEP) + " = \n"},
      {"toml header", detail::read_cargo, "[a" + repeat(".a", DEEP) + "]\n"},
      {"toml inline tables", detail::read_pyproject, "a = " + repeat("{b=", DEEP) + "1" + repeat("}", DEEP) + "\n"},
      {"toml arrays", detail::read_pyproject, "a = " + repeat("[", DEEP) + repeat("]", DEEP) + "\n"},
      {"xml", detail::read_pom, "<project>" + repeat("<a>", DEEP) + repeat("</a>", DEEP) + "</project>"},
  };
  for (const Deep& c : cases) {
    try {
      c.reader(c.text);
      ADD_FAILURE() << c.label << " was read";
    } catch (const ManifestError& error) {
      EXPECT_STRNE(error.what(), "") << c.label;
    }
  }
  // Nesting within the bound is read.
  EXPECT_NO_THROW(detail::read_cargo("[a" + repeat(".a", 100) + "]\nb.c.d = [[1.5, 2.5], {e.f = 1}]\n"));
  EXPECT_NO_THROW(detail::read_pnpm_workspace("packages: " + repeat("[", 100) + repeat("]", 100) + "\n"));
  // Breadth is not depth: 10000 numbers side by side are fine, and the dots inside them must not
  // be counted as those of a dotted key.
  EXPECT_NO_THROW(detail::read_cargo("x = [" + repeat("1.5, ", 10000) + "]\n"));
}

// Texts the scanners' patterns would take time quadratic in their length over (runs of
// blank lines before a directive, a long line of quotes) are read at once: a scan that
// tried every line start of the run again would not end within the test's time limit.
TEST(ManifestFormats, TextScannersStayLinearOnLongRuns) {
  // Each run has 1048576 characters. Starting again at every one of them would take about half a
  // million million steps, against about a million for a single pass.
  const std::string blank_lines(1 << 20, '\n');
  const std::string spaces(1 << 20, ' ');
  const std::string quotes(1 << 20, '\'');
  EXPECT_EQ(detail::read_go_mod(blank_lines + "module x\n").name, "x");
  EXPECT_EQ(detail::read_go_work(blank_lines + "use ./a\n").members, member_list({"./a"}));
  EXPECT_TRUE(detail::read_gradle_settings(blank_lines).members.empty());
  EXPECT_TRUE(detail::read_gradle_settings("include " + quotes + "\n").members.empty());
  EXPECT_TRUE(detail::read_solution(spaces).members.empty());
  // The block is never closed. What is read from it is left open; it must only end in time and
  // without an exception.
  EXPECT_NO_THROW(detail::read_go_work("use (" + blank_lines));
}

}  // namespace
}  // namespace vantel_zorvane::structure
