// The unit record and its lookups: most_specific, pattern and root_of_pattern, the stamp
// (checked against python3's json.dumps and hashlib) and the components.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_captured.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::structure {
namespace {

using models::Layer;

TEST(MostSpecific, TakesTheDeepestRootByWholeSegments) {
  // Prefixes match at a slash only: "src/app.py" and "src/apps/x.py" fall back from "src/app" to
  // "src" and give 1, and "srcfile.py" falls through to the "" entry and gives 0. That entry holds
  // whatever no deeper root holds, even the empty path.
  const std::map<std::string, int> by_root = {{"", 0}, {"src", 1}, {"src/app", 2}};
  struct Case {
    std::string path;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"src/a/b.py", 1},    {"src/app/main.py", 2}, {"src/app/x/y/z.py", 2}, {"README.md", 0},
      {"srcfile.py", 0},    {"src/app.py", 1},      {"src/apps/x.py", 1},   {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ((most_specific<int>(by_root, c.path)), c.expected) << c.path;
}

TEST(MostSpecific, GivesNoneWhenNoRootHoldsTheFile) {
  // With no "" entry there is nothing to catch a file outside src, so the answer is none. The hash
  // map also shows that the lookup cannot lean on the order of the keys.
  const std::unordered_map<std::string, std::string> by_root = {{"src", "src"}};
  EXPECT_EQ(most_specific<std::string>(by_root, "docs/x.md"), std::nullopt);
  EXPECT_EQ(most_specific<std::string>(by_root, "README.md"), std::nullopt);
  EXPECT_EQ(most_specific<std::string>(by_root, "src/a.py"), "src");
}

TEST(MostSpecific, AnEntryWhoseValueIsNoneCountsAsAbsent) {
  // A null value does not end the search: a/x.py meets "a", finds none there and goes on up to "",
  // which gives "repo".
  const std::map<std::string, std::optional<std::string>> by_root = {
      {"", "repo"}, {"a", std::nullopt}, {"a/b", "b"}};
  EXPECT_EQ(most_specific<std::string>(by_root, "a/x.py"), "repo");
  EXPECT_EQ(most_specific<std::string>(by_root, "a/b/x.py"), "b");
  const std::map<std::string, std::optional<int>> none_at_all = {{"", std::nullopt}};
  EXPECT_EQ(most_specific<int>(none_at_all, "x.py"), std::nullopt);
}

TEST(UnitPattern, IsTheRootsGlobAndRootOfPatternInvertsIt) {
  for (const std::string root : {"", "src/app", "packages/@scope/x", "a b/ü"}) {
    ProjectUnit unit{"n", root, UnitKind::module, Layer::shared, std::nullopt};
    EXPECT_EQ(unit.pattern(), root.empty() ? "**" : root + "/**");
    EXPECT_EQ(root_of_pattern(unit.pattern()), root);
  }
  struct Case {
    std::string pattern;
    std::optional<std::string> root;
  };
  const std::vector<Case> cases = {
      {"**", ""},          {"/**", ""},          {"src/**", "src"},   {"src/*/x/**", std::nullopt},
      {"src/app/*", std::nullopt}, {"src/app", std::nullopt}, {"s?c/**", std::nullopt}, {"[ab]/**", std::nullopt},
      {"*", std::nullopt}, {"", std::nullopt},  {"x**", std::nullopt}, {"a/b/**", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(root_of_pattern(c.pattern), c.root) << c.pattern;
}

TEST(UnitKindWords, AreTheLowerCaseNames) {
  EXPECT_EQ(to_string(UnitKind::repository), "repository");
  EXPECT_EQ(to_string(UnitKind::member), "member");
  EXPECT_EQ(to_string(UnitKind::package), "package");
  EXPECT_EQ(to_string(UnitKind::module), "module");
  EXPECT_EQ(to_string(UnitKind::directory), "directory");
}

// The stamp python3 computes for the same rows: the rows travel as UTF-8 JSON, and python
// writes the payload with its own json.dumps.
std::string python_stamp(const std::vector<ProjectUnit>& units) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& unit : units) {
    // Null and "" mean different things here: null is the repository, which has no parent, while
    // "" is a unit directly under the repository. Mixing them would change the digest.
    nlohmann::json parent = nullptr;
    if (unit.parent) parent = *unit.parent;
    rows.push_back({unit.root, unit.name, std::string(to_string(unit.kind)), std::string(models::to_string(unit.layer)),
                    parent});
  }
  // The compact separators and the default ASCII escaping of json.dumps fix the payload byte for
  // byte. Sorting by root makes the row order independent of the caller, and end='' keeps a
  // newline out of the compared output.
  const std::string script =
      "import hashlib, json, sys\n"
      "rows = json.loads(sys.argv[1])\n"
      "rows.sort(key=lambda row: row[0])\n"
      "payload = json.dumps([1, rows], separators=(',', ':'))\n"
      "assert payload.isascii()\n"
      "print('v1:' + hashlib.sha256(payload.encode('utf-8')).hexdigest(), end='')\n";
  auto captured = test_support::run_captured({"timeout", "20", "python3", "-c", script, rows.dump()});
  // An EXPECT is used because ASSERT macros need a function that returns void. If python fails or
  // times out, this line reports it and the stamp comparison most likely fails as well.
  EXPECT_EQ(captured.exit_code, 0);
  return captured.output;
}

TEST(UnitStamp, MatchesPythonsCompactAsciiJsonAndSha256) {
  // The rows cover the escapes where two JSON writers can differ: quotes and backslashes, short
  // escapes such as \n, other control characters, DEL, and characters beyond U+FFFF, which become
  // surrogate pairs. The roots "a-b" and "a/b" are given among others out of order, so the sort is
  // compared too.
  const std::vector<std::vector<ProjectUnit>> tables = {
      {},
      {{"orders (root)", "", UnitKind::repository, Layer::shared, std::nullopt},
       {"orders", "orders", UnitKind::package, Layer::application, ""}},
      {{"zürich \"quoted\" \\ back", "", UnitKind::repository, Layer::application, std::nullopt},
       {"naïve/日本", "b/日本", UnitKind::module, Layer::domain, "b"},
       {"emoji 😀 \t\n\r\b\f \x01 \x7f", "b", UnitKind::member, Layer::test, ""},
       {"𝔘nit", "a-b", UnitKind::directory, Layer::infrastructure, ""},
       {"ctl", "a/b", UnitKind::directory, Layer::presentation, ""}},
  };
  for (const auto& units : tables) EXPECT_EQ(unit_stamp(units), python_stamp(units)) << units.size();
}

TEST(UnitStamp, IsTheDigestOfTheDocumentedPayload) {
  const std::vector<ProjectUnit> units = {
      {"orders", "orders", UnitKind::package, Layer::application, ""},
      {"orders (root)", "", UnitKind::repository, Layer::shared, std::nullopt}};
  // The units above are listed in the opposite order to the payload's rows. The raw string needs
  // its j delimiter because the text (root)" would end a plain raw literal.
  const std::string payload =
      R"j([1,[["","orders (root)","repository","shared",null],["orders","orders","package","application",""]]])j";
  EXPECT_EQ(unit_stamp(units), "v1:" + utils::sha256_hex(payload));
  EXPECT_EQ(unit_stamp({}), "v1:" + utils::sha256_hex("[1,[]]"));
  // 67 is the three characters of "v1:" plus 64 hex digits.
  EXPECT_EQ(unit_stamp(units).size(), 67u);
}

TEST(UnitStamp, IgnoresTheOrderAndChangesWithEveryField) {
  const std::vector<ProjectUnit> units = {
      {"repo", "", UnitKind::repository, Layer::application, std::nullopt},
      {"a", "a", UnitKind::package, Layer::shared, ""},
      {"b", "a/b", UnitKind::module, Layer::domain, "a"}};
  const std::string stamp = unit_stamp(units);
  EXPECT_EQ(unit_stamp({units[2], units[0], units[1]}), stamp);
  // One copy per field, each with a single change. In the first, the third unit still names "a" as
  // its parent after that root has become "c", so the stamp must not insist that parents exist.
  std::vector<std::vector<ProjectUnit>> changed(5, units);
  changed[0][1].root = "c";
  changed[1][1].name = "c";
  changed[2][1].kind = UnitKind::member;
  changed[3][1].layer = Layer::test;
  changed[4][2].parent = "";
  for (const auto& other : changed) EXPECT_NE(unit_stamp(other), stamp);
}

TEST(UnitComponents, NameTheParentByItsUnitsName) {
  // Units point to their parent by root, components by name: the parent "" becomes "orders (root)"
  // and the parent "orders" becomes the name of the unit at that root.
  const std::vector<ProjectUnit> units = {
      {"orders (root)", "", UnitKind::repository, Layer::shared, std::nullopt},
      {"orders", "orders", UnitKind::package, Layer::application, ""},
      {"orders/jobs", "orders/src/jobs", UnitKind::module, Layer::application, "orders"}};
  const auto components = unit_components(units);
  ASSERT_EQ(components.size(), 3u);
  EXPECT_EQ(components[0], (models::Component{std::nullopt, "orders (root)", Layer::shared, "**", "repository", std::nullopt}));
  EXPECT_EQ(components[1], (models::Component{std::nullopt, "orders", Layer::application, "orders/**", "package", "orders (root)"}));
  EXPECT_EQ(components[2],
            (models::Component{std::nullopt, "orders/jobs", Layer::application, "orders/src/jobs/**", "module", "orders"}));
}

TEST(UnitComponents, RefuseAParentRootThatIsNoUnit) {
  // "gone" is the root of no unit in the list, so there is no name to write and the call throws
  // instead of leaving the parent empty.
  const std::vector<ProjectUnit> units = {{"a", "a", UnitKind::package, Layer::shared, "gone"}};
  EXPECT_THROW(unit_components(units), std::out_of_range);
}

}  // namespace
}  // namespace vantel_zorvane::structure
