// What the tests tool counts as a test to run, on small real repositories: Python files the
// language's patterns name tests whatever their stem, support and data apart (conftest.py
// and its folder, tests/support/, tests/util.py, a data folder of cases); Rust test
// functions inside a source file; and among CommonJS tests that reach a file only through
// require('..'), those named for it first.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;
using test_support::IndexerFixture;

// Shared steps for the tests below: write the files of a small repository, call commit() once,
// then ask the tool. The helpers turn its JSON answer into lists of paths, so that a test can
// compare whole lists or their order.
class TestsByKind : public IndexerFixture {
 protected:
  // The writes must come before this, since the git commit and the indexing pass both work on what
  // is on disk by then. The ASSERT inside leaves only this helper when it fails; the calling test
  // is marked failed but goes on.
  void commit() {
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  // Hands the arguments over as JSON together with the tool's name and signature, so a test states
  // a request in the form a caller of the tool would.
  Json call(const Json& arguments) {
    return test_support::call_handler(*repository_, root_, "tests", arguments, handle_tests, tests_handler_signature);
  }
  // The limit of 50 is larger than the number of files in each repository here, so a path missing
  // from the answer was not cut off by it.
  Json recommended(const std::string& changed) {
    return call({{"action", "recommended"}, {"changed_files", Json::array({changed})}, {"limit", 50}});
  }
  // Keeps the order of the rows, which the ranking checks depend on. An absent key gives an empty
  // list, the same as an empty array, while a row without a path throws and fails the test.
  static std::vector<std::string> paths_of(const Json& answer, const std::string& key = "tests") {
    std::vector<std::string> out;
    if (!answer.contains(key)) return out;
    for (const auto& row : answer.at(key)) out.push_back(row.at("path").get<std::string>());
    return out;
  }
  // Works on its own copy, for checks where the set of paths matters and their order does not.
  static std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST_F(TestsByKind, PythonFilesNamedTestsAreTestsWhateverTheirStemAndSupportIsListedApart) {
  write("pkg/__init__.py", "");
  write("pkg/utils.py", "def echo(text):\n    return text\n\n\ndef shout(text):\n    return text.upper()\n");
  write("tests/__init__.py", "");
  // The fixture reaches test_echo through its parameter name `word`; no import ties
  // tests/test_utils.py to this file.
  write("tests/conftest.py", "import pytest\n\n\n@pytest.fixture\ndef word():\n    return 'a'\n");
  // Imports the source file just as a test does but defines no test function, so reaching the
  // changed code is not enough to be listed as a test.
  write("tests/support/factory.py", "from pkg.utils import echo\n\n\ndef make():\n    return echo('made')\n");
  write("tests/test_utils.py", "from pkg.utils import echo\n\n\ndef test_echo(word):\n    assert echo(word) == word\n");
  write("tests/test_helpers.py", "from pkg.utils import shout\n\n\ndef test_shout():\n    assert shout('a') == 'A'\n");
  write("tests/test_utils/__init__.py", "");
  // Calls echo through the module (`utils.echo`) instead of an imported name, from a folder that
  // shares its name with tests/test_utils.py.
  write("tests/test_utils/test_echo.py",
        "from pkg import utils\n\n\ndef test_echo_again():\n    assert utils.echo('b') == 'b'\n");
  write("tests/test_factory.py",
        "from tests.support.factory import make\n\n\ndef test_make():\n    assert make() == 'made'\n");
  commit();

  const Json answer = recommended("pkg/utils.py");
  const auto tests = paths_of(answer);
  // The names are picked to mislead: the stems without `test_` are `utils` and `helpers`, words
  // that often mark support code.
  for (const std::string test : {"tests/test_utils.py", "tests/test_helpers.py", "tests/test_utils/test_echo.py"}) {
    EXPECT_NE(std::find(tests.begin(), tests.end(), test), tests.end()) << test << "\n" << answer.dump(2);
  }
  for (const std::string support : {"tests/conftest.py", "tests/support/factory.py"}) {
    EXPECT_EQ(std::find(tests.begin(), tests.end(), support), tests.end()) << support;
  }
  // The exact list also shows that conftest.py stays out here: it imports only pytest and so has
  // no path to pkg/utils.py.
  EXPECT_EQ(paths_of(answer, "support_files"), std::vector<std::string>{"tests/support/factory.py"}) << answer.dump(2);

  // The tests of a file named test_utils.py are its own; the support that reaches it is apart.
  const Json for_utils = call({{"action", "for_file"}, {"path", "pkg/utils.py"}});
  // tests/test_factory.py is not in this list: it reaches echo only by way of make() in the
  // support file, one step further than the three that import from pkg themselves.
  EXPECT_EQ(sorted(paths_of(for_utils)),
            (std::vector<std::string>{"tests/test_helpers.py", "tests/test_utils.py", "tests/test_utils/test_echo.py"}))
      << for_utils.dump(2);
  EXPECT_EQ(paths_of(for_utils, "support_files"), std::vector<std::string>{"tests/support/factory.py"});

  // A changed support file is listed as such, and the tests that use it are recommended.
  const Json support = recommended("tests/support/factory.py");
  EXPECT_EQ(paths_of(support, "support_files"), std::vector<std::string>{"tests/support/factory.py"}) << support.dump(2);
  EXPECT_EQ(paths_of(support), std::vector<std::string>{"tests/test_factory.py"}) << support.dump(2);

  // A changed conftest.py: the tests of its folder, and itself as support.
  const Json conftest = recommended("tests/conftest.py");
  EXPECT_EQ(paths_of(conftest, "support_files"), std::vector<std::string>{"tests/conftest.py"}) << conftest.dump(2);
  // All four tests are expected, though only test_echo takes the `word` fixture. A conftest.py
  // applies to its folder and the folders below, so tests/test_utils/test_echo.py counts too.
  EXPECT_EQ(sorted(paths_of(conftest)),
            (std::vector<std::string>{"tests/test_factory.py", "tests/test_helpers.py", "tests/test_utils.py",
                                      "tests/test_utils/test_echo.py"}))
      << conftest.dump(2);
}

TEST_F(TestsByKind, APythonTestOverADataFolderIsRecommendedAndTheDataAndHelpersAreNot) {
  // This re-export is the link between `fmt.format_text`, as the helper and the cases write it,
  // and the changed file fmt/lines.py.
  write("fmt/__init__.py", "from fmt.lines import format_text\n");
  write("fmt/lines.py", "def format_text(text):\n    return text.strip() + '\\n'\n");
  write("tests/__init__.py", "");
  write("tests/util.py",
        "from pathlib import Path\n\nimport fmt\n\n\ndef read_case(name):\n"
        "    return (Path(__file__).parent / 'data' / 'cases' / name).read_text()\n\n\n"
        "def assert_format(source):\n    assert fmt.format_text(source) == source.strip() + '\\n'\n");
  write("tests/data/cases/comments.py", "import fmt\n\n# a comment\nx = fmt.format_text('a')\n");
  // The name fits pytest's test_*.py pattern, yet the file is data: it has no test function and is
  // read as text by read_case.
  write("tests/data/cases/test_strings.py", "import fmt\n\ny = fmt.format_text('b')\n");
  // Never mentions fmt. Its path to the changed file runs through assert_format in tests/util.py,
  // then the package's __init__.py, then fmt/lines.py.
  write("tests/test_format.py",
        "import pytest\n\nfrom tests.util import assert_format, read_case\n\n\n"
        "@pytest.mark.parametrize('name', ['comments.py', 'test_strings.py'])\n"
        "def test_case(name):\n    assert_format(read_case(name))\n");
  commit();

  const Json answer = recommended("fmt/lines.py");
  const auto tests = paths_of(answer);
  EXPECT_NE(std::find(tests.begin(), tests.end(), "tests/test_format.py"), tests.end()) << answer.dump(2);
  // Each of these imports fmt directly and is thus nearer to the change than the real test, which
  // shows that closeness does not make a file a test.
  for (const std::string support : {"tests/util.py", "tests/data/cases/comments.py", "tests/data/cases/test_strings.py"}) {
    EXPECT_EQ(std::find(tests.begin(), tests.end(), support), tests.end()) << support << "\n" << answer.dump(2);
  }
}

TEST_F(TestsByKind, RustTestFunctionsInsideASourceFileCoverIt) {
  write("Cargo.toml", "[package]\nname = \"globs\"\nversion = \"0.1.0\"\n");
  write("src/lib.rs", "pub mod glob;\n");
  // Four functions carry a test attribute, one of them the path form `#[tokio::test]`. sample()
  // sits in the same module without one, and length calls only_tested instead of matches.
  write("src/glob.rs",
        "pub fn matches(pattern: &str, text: &str) -> bool {\n    pattern == \"*\" || pattern == text\n}\n\n"
        "fn only_tested(text: &str) -> usize {\n    text.len()\n}\n\n"
        "#[cfg(test)]\nmod tests {\n    use super::*;\n\n"
        "    fn sample() -> &'static str {\n        \"a\"\n    }\n\n"
        "    #[test]\n    fn plain() {\n        let ok = matches(\"a\", sample());\n        assert!(ok);\n    }\n\n"
        "    #[test]\n    fn star() {\n        let ok = matches(\"*\", \"b\");\n        assert!(ok);\n    }\n\n"
        "    #[test]\n    fn length() {\n        let n = only_tested(\"ab\");\n        assert_eq!(n, 2);\n    }\n\n"
        "    #[tokio::test]\n    async fn later() {\n        let ok = matches(\"c\", \"c\");\n        assert!(ok);\n    }\n}\n");
  write("src/other.rs", "pub fn unrelated() -> u8 {\n    1\n}\n");
  commit();

  const Json for_file = call({{"action", "for_file"}, {"path", "src/glob.rs"}});
  // An ASSERT, because the next lines index into the first row.
  ASSERT_EQ(paths_of(for_file), std::vector<std::string>{"src/glob.rs"}) << for_file.dump(2);
  // The names come in source order, and the helper sample is not among them.
  EXPECT_EQ(for_file.at("tests")[0].at("reason"), "its own test module: plain, star, length, later");
  // Files are counted, not functions: four tests in one file give 1.
  EXPECT_EQ(for_file.at("total_count"), 1);

  // A change of a function the tests call recommends the file that holds them, first.
  const Json answer = call({{"action", "recommended"}, {"changed_files", Json::array({"src/glob.rs"})}});
  ASSERT_FALSE(answer.at("tests").empty()) << answer.dump(2);
  const Json& row = answer.at("tests")[0];
  EXPECT_EQ(row.at("path"), "src/glob.rs") << answer.dump(2);
  EXPECT_EQ(row.at("match"), "test_functions");
  EXPECT_EQ(row.at("reach"), "calls") << answer.dump(2);
  EXPECT_EQ(row.at("test_functions"), Json::array({"plain", "star", "length", "later"}));

  // A file without test functions still has none.
  const Json other = call({{"action", "for_file"}, {"path", "src/other.rs"}});
  EXPECT_EQ(other.at("total_count"), 0);
  EXPECT_EQ(other.at("message"), "No test reaches src/other.rs.");
}

TEST_F(TestsByKind, CommonJsTestsNamedForTheFileOrItsMethodsComeBeforeTheOthersThatRequireThePackage) {
  write("package.json", "{\"name\": \"web\", \"main\": \"index.js\"}\n");
  write("index.js", "module.exports = require('./lib/app');\n");
  // The middle of the chain: `require('..')` loads index.js, which loads this file, which loads
  // both lib/response.js and lib/types/json.js. Each test therefore reaches both files alike.
  write("lib/app.js",
        "var res = require('./response');\n"
        "var json = require('./types/json');\n"
        "exports = module.exports = createApp;\n"
        "function createApp() { return { res: res, json: json }; }\n");
  // The methods hang on a variable called `res`, so test/res.send.js matches `res.send` and not
  // the file's stem, `response`.
  write("lib/response.js",
        "var res = Object.create(null);\n"
        "module.exports = res;\n"
        "res.send = function send(body) { return body; };\n"
        "res.json = function json(value) { return this.send(JSON.stringify(value)); };\n");
  write("lib/types/json.js", "module.exports = function parse(text) { return JSON.parse(text); };\n");
  write("jest.setup.js", "global.web = require('.');\n");
  // The five bodies differ only in the describe title, so what sets one test before another has to
  // come from its file name.
  for (const std::string test : {"test/app.js", "test/res.send.js", "test/res.json.js", "test/json.js", "test/acceptance.js"}) {
    write(test, "var web = require('..');\ndescribe('" + test + "', function () {\n  it('runs', function () { web(); });\n});\n");
  }
  commit();

  const Json response = call({{"action", "for_file"}, {"path", "lib/response.js"}});
  const auto tests = paths_of(response);
  // Makes the range of the first two below valid, and asks for at least one more test behind them.
  ASSERT_GE(tests.size(), 3u) << response.dump(2);
  // Both are named for a method, so path order decides between them: res.json.js before
  // res.send.js.
  EXPECT_EQ(std::vector<std::string>(tests.begin(), tests.begin() + 2),
            (std::vector<std::string>{"test/res.json.js", "test/res.send.js"}))
      << response.dump(2);
  EXPECT_NE(response.at("tests")[0].at("reason").get<std::string>().find("named for a method of the file"),
            std::string::npos)
      << response.dump(2);
  // The others keep path order behind them.
  const auto app = std::find(tests.begin(), tests.end(), "test/app.js");
  // Needs no check of its own: if the path were missing, this would be end(), which is not before
  // app, and the comparison would fail.
  const auto acceptance = std::find(tests.begin(), tests.end(), "test/acceptance.js");
  ASSERT_NE(app, tests.end());
  EXPECT_LT(acceptance, app);

  // So are they among the recommended tests of a change of the file.
  const Json changed = recommended("lib/response.js");
  const auto ranked = paths_of(changed);
  ASSERT_GE(ranked.size(), 3u) << changed.dump(2);
  EXPECT_EQ(std::vector<std::string>(ranked.begin(), ranked.begin() + 2),
            (std::vector<std::string>{"test/res.json.js", "test/res.send.js"}))
      << changed.dump(2);
  // The chain names the files between the test and the changed one, leaving out both ends.
  EXPECT_EQ(changed.at("tests")[0].at("reason"),
            "named after lib/response.js; uses lib/response.js whole through index.js -> lib/app.js");
  EXPECT_EQ(changed.at("tests")[0].at("reach"), "imports");

  // A changed setup file at the root is support, not a source whose tests are sought.
  const Json setup = recommended("jest.setup.js");
  EXPECT_EQ(paths_of(setup, "support_files"), std::vector<std::string>{"jest.setup.js"}) << setup.dump(2);

  const Json json = call({{"action", "for_file"}, {"path", "lib/types/json.js"}});
  ASSERT_FALSE(json.at("tests").empty()) << json.dump(2);
  // By path alone test/acceptance.js and test/app.js would come first; sharing the stem `json`
  // puts this one ahead.
  EXPECT_EQ(json.at("tests")[0].at("path"), "test/json.js") << json.dump(2);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
