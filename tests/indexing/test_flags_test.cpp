// The test flags of an index (files.is_test) follow what the repository declares: a
// pytest testpaths fixture and a jest testMatch fixture are flagged as declared, a
// declaration that cannot be read leaves the conventions, and an edit of the declared
// paths flags the stored files again in the next pass without parsing the unchanged ones.
#include <gtest/gtest.h>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::indexing::testing {
namespace {

class TestFlags : public test_support::IndexerFixture {
 protected:
  std::string flag(const std::string& path) { return scalar("SELECT is_test FROM files WHERE path = ?", {path}); }
  void commit() {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "change"});
  }
};

TEST_F(TestFlags, PytestTestpathsDecideWhichPythonFilesAreTests) {
  write("pyproject.toml", "[project]\nname = \"shop\"\n\n[tool.pytest.ini_options]\ntestpaths = [\"checks\"]\n");
  write("shop/cart.py", "def total(items):\n    return sum(items)\n");
  write("checks/test_cart.py", "from shop.cart import total\n\n\ndef test_total():\n    assert total([1]) == 1\n");
  write("checks/conftest.py", "import pytest\n");
  write("tests/test_legacy.py", "def test_old():\n    assert True\n");
  write("scripts/test_release.py", "def run():\n    return 0\n");
  commit();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("checks/test_cart.py"), "1");
  EXPECT_EQ(flag("checks/conftest.py"), "1");
  EXPECT_EQ(flag("shop/cart.py"), "0");
  EXPECT_EQ(flag("tests/test_legacy.py"), "0");     // outside the declared testpaths
  EXPECT_EQ(flag("scripts/test_release.py"), "0");
}

TEST_F(TestFlags, JestTestMatchDecidesWhichScriptsAreTests) {
  write("package.json", R"({"name": "web", "jest": {"testMatch": ["<rootDir>/checks/**/*.js"]}})");
  write("src/format.js", "export function format(x) {\n  return String(x);\n}\n");
  write("src/format.test.js", "import { format } from './format';\n\nexport const probe = format(1);\n");
  write("checks/format.js", "import { format } from '../src/format';\n\nexport const check = format(2);\n");
  write("checks/deep/more.js", "export const more = 1;\n");
  commit();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("checks/format.js"), "1");
  EXPECT_EQ(flag("checks/deep/more.js"), "1");
  EXPECT_EQ(flag("src/format.test.js"), "0");  // a conventional name the declaration does not match
  EXPECT_EQ(flag("src/format.js"), "0");
}

TEST_F(TestFlags, AnUnreadableDeclarationLeavesTheConventions) {
  write("pyproject.toml", "[tool.pytest.ini_options\ntestpaths = [\"checks\"]\n");
  write("package.json", R"({"jest": {"testRegex": "(unclosed"}})");
  write("tests/test_a.py", "def test_a():\n    assert True\n");
  write("checks/test_b.py", "def test_b():\n    assert True\n");
  write("src/a.test.js", "export const a = 1;\n");
  commit();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("tests/test_a.py"), "1");
  EXPECT_EQ(flag("checks/test_b.py"), "1");  // test_*.py by the conventions
  EXPECT_EQ(flag("src/a.test.js"), "0");     // the invalid regex is no pattern: nothing matches
}

TEST_F(TestFlags, EditingTheDeclaredPathsFlagsTheStoredFilesAgain) {
  write("pytest.ini", "[pytest]\ntestpaths = checks\n");
  write("app/util.py", "def helper():\n    return 1\n");
  write("checks/test_util.py", "from app.util import helper\n\n\ndef test_helper():\n    assert helper() == 1\n");
  write("qa/test_more.py", "from app.util import helper\n\n\ndef test_more():\n    assert helper()\n");
  commit();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("checks/test_util.py"), "1");
  EXPECT_EQ(flag("qa/test_more.py"), "0");
  write("pytest.ini", "[pytest]\ntestpaths = qa\n");
  open();  // a later process
  const auto delta = pass();
  EXPECT_EQ(flag("checks/test_util.py"), "0");
  EXPECT_EQ(flag("qa/test_more.py"), "1");
  EXPECT_EQ(flag("app/util.py"), "0");
  // The two files flagged again and the configuration itself; not the unchanged module.
  EXPECT_EQ(delta.files_parsed, 3);
  const auto next = pass();
  EXPECT_EQ(next.files_parsed, 0);
  EXPECT_EQ(next.files_rebound, 0);
}

TEST_F(TestFlags, ADotnetProjectThatComesToReferenceATestFrameworkFlagsItsFilesAsAFreshBuildDoes) {
  write("src/Core/Core.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n");
  write("src/Core/Mapper.cs", "namespace Core\n{\n    public class Mapper\n    {\n    }\n}\n");
  write("src/Checks/Checks.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n");
  write("src/Checks/MapperChecks.cs", "namespace Checks\n{\n    public class MapperChecks\n    {\n    }\n}\n");
  commit();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("src/Checks/MapperChecks.cs"), "0");
  write("src/Checks/Checks.csproj",
        "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n    <PackageReference Include=\"xunit\" Version=\"2.9.0\" />\n"
        "  </ItemGroup>\n</Project>\n");
  commit();
  open();
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(flag("src/Checks/MapperChecks.cs"), "1");
  EXPECT_EQ(flag("src/Core/Mapper.cs"), "0");
  const auto updated = column("SELECT path || ' ' || is_test FROM files ORDER BY path");
  EXPECT_EQ(pass().files_parsed, 0);  // the next pass does nothing
  clear();
  open();
  ASSERT_EQ(pass(true).files_failed, 0);
  EXPECT_EQ(column("SELECT path || ' ' || is_test FROM files ORDER BY path"), updated);
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
