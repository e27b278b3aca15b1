// The format readers against python3's own readers of the same texts: one small
// workspace per format, read here and by a script over json, tomllib, yaml.safe_load,
// xml.etree.ElementTree and re, must say the same.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_captured.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/structure/manifest_formats.h"

namespace vantel_zorvane::structure {
namespace {

// Reads each (format, file) pair of its arguments and prints one JSON line per file.
constexpr const char* PYTHON_READERS = R"PY(
import json, re, sys, tomllib
import xml.etree.ElementTree as ET
import yaml

def globs(patterns, excluded=()):
    members = [[p, None] for p in patterns if not p.startswith("!")]
    return members, [p[1:] for p in patterns if p.startswith("!")] + list(excluded)

def string(value):
    return value.strip() or None if isinstance(value, str) else None

def strings(value):
    return [item for item in value if isinstance(item, str)] if isinstance(value, list) else []

def table(data, key):
    value = data.get(key)
    return value if isinstance(value, dict) else {}

def clean(text):
    text = text.replace("\\", "/").strip()
    while text.startswith("./"):
        text = text[2:]
    return text.strip("/")

def join(directory, name):
    return directory + "/" + name if directory and name else directory or name

def manifest(package=False, name=None, members=(), excluded=(), python_packages=(), containers=(), separator="/"):
    return {"package": package, "name": name, "members": list(members), "excluded": list(excluded),
            "python_packages": list(python_packages), "containers": list(containers), "separator": separator}

def json_object(text):
    data = json.loads(text)
    if not isinstance(data, dict):
        raise ValueError("not a JSON object")
    return data

def package_json(text):
    data = json_object(text)
    workspaces = data.get("workspaces")
    if isinstance(workspaces, dict):
        workspaces = workspaces.get("packages")
    members, excluded = globs(strings(workspaces))
    name = string(data.get("name"))
    return manifest(name is not None, name, members, excluded, containers=["src"])

def pnpm(text):
    data = yaml.safe_load(text)
    if data is None:
        return manifest()
    if not isinstance(data, dict):
        raise ValueError("not a YAML mapping")
    members, excluded = globs(strings(data.get("packages")))
    return manifest(members=members, excluded=excluded)

def lerna(text):
    data = json_object(text)
    members, excluded = globs(strings(data["packages"]) if "packages" in data else ["packages/*"])
    return manifest(members=members, excluded=excluded)

def cargo(text):
    document = tomllib.loads(text)
    workspace = table(document, "workspace")
    members, excluded = globs(strings(workspace.get("members")), strings(workspace.get("exclude")))
    return manifest("package" in document, string(table(document, "package").get("name")), members, excluded,
                    containers=["src"])

def poetry_packages(value):
    found = []
    for item in value if isinstance(value, list) else []:
        if not isinstance(item, dict):
            continue
        include = string(item.get("include"))
        if include is None or any(c in include for c in "*?[") or include.endswith(".py"):
            continue
        found.append(join(clean(string(item.get("from")) or ""), clean(include)))
    return found

def pyproject(text):
    document = tomllib.loads(text)
    tool = table(document, "tool")
    poetry = table(tool, "poetry")
    workspace = table(table(tool, "uv"), "workspace")
    members, excluded = globs(strings(workspace.get("members")), strings(workspace.get("exclude")))
    name = string(table(document, "project").get("name")) or string(poetry.get("name"))
    return manifest(True, name, members, excluded, poetry_packages(poetry.get("packages")), ["src"])

def go_mod(text):
    code = re.sub(r"//[^\n]*", "", text)
    found = re.search(r"^\s*module\s+(\S+)", code, re.M)
    return manifest(True, found.group(1).strip('"`') if found else None, containers=["cmd", "internal", "pkg"])

def go_work(text):
    code = re.sub(r"//[^\n]*", "", text)
    paths = [path for block in re.finditer(r"^\s*use\s*\(([^)]*)\)", code, re.M) for path in block.group(1).split()]
    paths += re.findall(r"^\s*use\s+([^\s(]\S*)", code, re.M)
    return manifest(members=[[path.strip('"`'), None] for path in paths])

def tag(element):
    return element.tag.rsplit("}", 1)[-1]

def pom(text):
    root = ET.fromstring(text)
    name = None
    for child in root:
        if tag(child) == "artifactId" and child.text:
            name = child.text.strip() or None
            break
    members = [[module.text.strip(), None] for modules in root if tag(modules) == "modules"
               for module in modules if tag(module) == "module" and module.text and module.text.strip()]
    return manifest(True, name, members, containers=["src"])

def gradle(text):
    found = re.search(r"""rootProject\.name\s*=\s*['"]([^'"]+)['"]""", text)
    members = []
    for include in re.finditer(r"^\s*include\b\s*(\([^)]*\)|[^\n]*)", text, re.M):
        for quoted in re.findall(r"""['"]([^'"]+)['"]""", include.group(1)):
            path = quoted.strip(":").replace(":", "/")
            if path:
                members.append([path, None])
    return manifest(name=found.group(1) if found else None, members=members)

def solution(text):
    members = []
    for name, path in re.findall(r'^Project\("\{[^}]*\}"\)\s*=\s*"([^"]*)"\s*,\s*"([^"]*)"', text, re.M):
        path = path.replace("\\", "/")
        if path.lower().endswith((".csproj", ".fsproj", ".vbproj")):
            members.append([path.rpartition("/")[0], name])
    return manifest(members=members)

READERS = {"package.json": package_json, "pnpm": pnpm, "lerna": lerna, "cargo": cargo, "pyproject": pyproject,
           "go.mod": go_mod, "go.work": go_work, "pom": pom, "gradle": gradle, "solution": solution}

arguments = sys.argv[1:]
for kind, path in zip(arguments[::2], arguments[1::2]):
    with open(path, encoding="utf-8", newline="") as file:
        print(json.dumps(READERS[kind](file.read())))
)PY";

// Writes a manifest with the same seven keys as the script's manifest() function. JSON objects
// compare by key and value, so key order is free, but the order inside members, excluded and the
// other lists counts. A new field is compared only once it is added both here and in the script;
// added on one side alone, it makes each case differ.
nlohmann::json manifest_as_json(const Manifest& manifest) {
  // Starts as an array, because a default JSON value is null and would not equal the script's []
  // when a manifest has no members.
  nlohmann::json members = nlohmann::json::array();
  for (const Member& member : manifest.members) {
    // Appends a two-item array, the script's [pattern, None] or [pattern, name]. Among the cases
    // only solutions give members a name: "src\App.Api\App.Api.csproj" becomes ["src/App.Api",
    // "App.Api"], and "Tool.FSPROJ", which has no directory, becomes ["", "Tool"]. The "Solution
    // Items" entry lacks a project suffix, and the indented Project line does not start its line,
    // so neither is a member.
    members.push_back({member.pattern, member.name ? nlohmann::json(*member.name) : nlohmann::json(nullptr)});
  }
  // A braced list of pairs that each begin with a string becomes a JSON object. A missing name
  // must be null, not "": the pyproject case with name = 3 is still a package, but its name is
  // null on both sides.
  return {{"package", manifest.package},
          {"name", manifest.name ? nlohmann::json(*manifest.name) : nlohmann::json(nullptr)},
          {"members", members},
          {"excluded", manifest.excluded},
          {"python_packages", manifest.python_packages},
          {"containers", manifest.containers},
          {"separator", manifest.separator}};
}

// One text with the two readers that must agree on it: the C++ function, and the Python function
// found through kind.
struct PythonWorkspace {
  // Must be a key of READERS in the script. An unknown one raises KeyError there, which fails the
  // whole run and not just this case.
  const char* kind;  // the script's name of the format
  detail::FormatReader reader;
  // Handed to the C++ reader from memory and to Python through a file, so both see the same bytes,
  // including the byte order mark and the CRLF line ends of the solution.
  std::string text;
};

// All cases go through one Python process, which prints one line per case in the order given. The
// script catches nothing, so a text that a Python reader refuses ends the run with a failure for
// all cases; only texts that both sides accept belong here. The interpreter also needs the yaml
// module, which is not part of the standard library.
TEST(ManifestFormatsAgainstPython, EachWorkspaceReadsAsPythonReadsIt) {
  // The texts gather spots where two parsers easily differ. In the long pnpm list, yes, on, off,
  // 012, 1_000, 1:20 and the dates are not strings to yaml.safe_load and drop out, while 0o17
  // stays a string and so does 0x1F, thanks to its !!str tag. The lone '!' becomes an empty
  // exclusion. In the second Cargo text workspace.members follows the [dependencies] header, so it
  // belongs to that table and yields no members.
  const std::vector<PythonWorkspace> workspaces = {
      {"package.json", detail::read_package_json,
       R"({"name": "\u3000@acme/root\t", "private": true,
           "workspaces": {"packages": ["packages/*", "apps/**", "!packages/legacy", 7, {"x": 1}, ""],
                          "nohoist": ["**/react"]}})"},
      {"package.json", detail::read_package_json, R"({"workspaces": ["tools/*", "!tools/tmp"], "name": ["no"]})"},
      {"pnpm", detail::read_pnpm_workspace,
       "# the workspace\n"
       "defaults: &defaults\n  packages: [shared/*]\n"
       "packages:\n  - 'apps/*'\n  - \"libs/**\"\n  - plain/dir\n  - '!apps/old'\n  - yes\n  - on\n  - off\n"
       "  - 0o17\n  - 012\n  - 1_000\n  - 3.5e+2\n  - 2024-02-29\n  - 2024-1-5 10:00:00\n  - .NaN\n  - ~\n  - null\n"
       "  - !!str 0x1F\n  - ! tagged\n  - &a anchored\n  - *a\n  - \"=\"\n  - 1:20\n  - '!'\n"
       "catalog:\n  <<: *defaults\n"},
      {"pnpm", detail::read_pnpm_workspace, "<<: [{packages: [first]}, {packages: [second]}]\n"},
      {"pnpm", detail::read_pnpm_workspace, "---\n"},
      {"lerna", detail::read_lerna, R"({"version": "independent", "packages": ["modules/*", "!modules/x", 1]})"},
      {"lerna", detail::read_lerna, R"({"version": "1.0.0"})"},
      {"cargo", detail::read_cargo,
       "[workspace]\nresolver = \"2\"\nmembers = [\n  \"crates/*\", # all crates\n  'tools/cli',\n  3,\n]\n"
       "exclude = [\"crates/old\", { path = \"x\" }]\n\n[workspace.package]\nname = \"not-this\"\n"},
      {"cargo", detail::read_cargo,
       "[package]\nname = \"\"\"\n engine \"\"\"\nedition = \"2021\"\n\n[dependencies]\nserde = { version = \"1\" }\n"
       "workspace.members = [\"inner\"]\n"},
      {"cargo", detail::read_cargo, "workspace.members = ['a', \"b\"]\nworkspace.exclude = ['c']\n"},
      {"pyproject", detail::read_pyproject,
       "[tool.poetry]\nname = \"billing\"\npackages = [\n  { include = \"billing\", from = \"src\" },\n"
       "  { include = \"tools/*.py\" },\n  { include = \"cli.py\" },\n  { include = \"./extra/\" },\n  \"other\",\n"
       "  { include = \" spaced \", from = \" ./lib/ \", format = \"sdist\" },\n  { include = \"a[b]\" },\n]\n"
       "[tool.setuptools.packages.find]\nwhere = [\"src\"]\n[tool.hatch.build.targets.wheel]\npackages = [\"src/x\"]\n"},
      {"pyproject", detail::read_pyproject,
       "[project]\nname = \"  uv-root  \"\n[tool.uv.workspace]\nmembers = [\"packages/*\", \"!packages/skip\"]\n"
       "exclude = [\"packages/seeds\"]\n[[tool.poetry.packages]]\ninclude = \"pkg\"\n[[tool.poetry.packages]]\n"
       "include = \"more\"\nfrom = \"lib\"\n"},
      {"pyproject", detail::read_pyproject, "[build-system]\nrequires = [\"setuptools\"]\n[project]\nname = 3\n"},
      {"go.mod", detail::read_go_mod, "// module old\n\nmodule \"example.com/tool/cli\" // the tool\n\ngo 1.21\n"},
      {"go.work", detail::read_go_work,
       "go 1.21\n\nuse (\n\t./svc/api // the api\n\t\"./svc/worker\"\n\t`./svc/batch`\n)\nuse ./tools\nuse(./one ./two)\n"
       "// use ./commented\n  use ./indented\n"},
      {"pom", detail::read_pom,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<project xmlns=\"http://maven.apache.org/POM/4.0.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
       "  <modelVersion>4.0.0</modelVersion>\n  <parent><artifactId>parent</artifactId></parent>\n"
       "  <!-- <artifactId>commented</artifactId> -->\n  <?ignored instruction?>\n"
       "  <artifactId>\n    core&amp;more\n  </artifactId>\n  <artifactId>second</artifactId>\n"
       "  <modules>\n    <module>api</module>\n    <module>   </module>\n    <module> web/app </module>\n"
       "    <module><![CDATA[cdata]]></module>\n    <other>x</other>\n  </modules>\n"
       "  <modules><module>again</module></modules>\n"
       "  <profiles><profile><modules><module>in-profile</module></modules></profile></profiles>\n</project>\n"},
      {"pom", detail::read_pom, "<project><artifactId/><artifactId>named</artifactId></project>"},
      {"gradle", detail::read_gradle_settings,
       "rootProject.name = 'shop'\ninclude ':app', ':lib:core'\ninclude(\n  \":svc:api\",\n  \":svc:worker\"\n)\n"
       "include \":continued\",\n  \":lost\"\nincludeBuild(\"build-logic\")\ninclude(\":\")\n  include 'indented'\n"
       "include \"::double::\"\n"},
      {"gradle", detail::read_gradle_settings, "rootProject.name=\"kts-root \"\ninclude(\":a\")\ninclude(\":a\")\n"},
      {"solution", detail::read_solution,
       "\xEF\xBB\xBFMicrosoft Visual Studio Solution File, Format Version 12.00\r\n"
       "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"App.Api\", \"src\\App.Api\\App.Api.csproj\", \"{1}\"\r\n"
       "EndProject\r\n"
       "Project(\"{2150E333-8FDC-42A3-9474-1A3956D46DE8}\") = \"Solution Items\", \"Solution Items\", \"{2}\"\r\n"
       "Project(\"{F2A71F9B-5D33-465A-A702-920D77279786}\") = \"Tool\", \"Tool.FSPROJ\", \"{3}\"\r\n"
       "Project(\"{778DAE3C-4631-46EA-AA77-85C1314464D9}\") = \"Legacy\", \"old\\vb\\Legacy.vbproj\", \"{4}\"\r\n"
       "\tProject(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Indented\", \"i\\I.csproj\", \"{5}\"\r\n"},
  };

  // Held for the whole test, since the files must still be there when Python opens them after the
  // loop.
  test_support::TempDir directory;
  // With -c, Python sets sys.argv[0] to "-c", so the script's arguments start at the first kind
  // appended below.
  std::vector<std::string> argv = {"python3", "-c", PYTHON_READERS};
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    // The index keeps the files apart, as several cases share a kind. The file name carries no
    // meaning for the script, which picks its reader by kind alone.
    const std::filesystem::path file = directory.path() / ("manifest_" + std::to_string(i));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python runs. Binary mode keeps the line ends as written, and the script opens the file with
    // newline="" for the same reason.
    std::ofstream(file, std::ios::binary) << workspaces[i].text;
    // The kind goes before its path, because the script takes the arguments at even places as
    // kinds and those at odd places as paths.
    argv.push_back(workspaces[i].kind);
    argv.push_back(file.string());
  }
  const test_support::Captured python = test_support::run_captured(argv);
  // Stops here on a failed run, as the lines would then be incomplete and comparing them would
  // only hide the cause.
  ASSERT_EQ(python.exit_code, 0) << python.output;
  // json.dumps escapes line breaks inside strings, so each result takes exactly one line and
  // splitting by line is sound.
  std::istringstream lines(python.output);
  std::string line;
  // Results are matched to cases by position only, so this loop must follow the same order as the
  // one that built the arguments.
  for (const PythonWorkspace& workspace : workspaces) {
    ASSERT_TRUE(std::getline(lines, line)) << workspace.kind;
    // The order of members is compared too. For go.work the script collects the paths in
    // parentheses first and the single ones after them, so ./one and ./two come before ./tools
    // although the text has them later. For Gradle a repeated include stays twice, and ":lost" is
    // not read, because an include without parentheses ends with its line.
    EXPECT_EQ(manifest_as_json(workspace.reader(workspace.text)), nlohmann::json::parse(line))
        << workspace.kind << ":\n" << workspace.text;
  }
}

}  // namespace
}  // namespace vantel_zorvane::structure
