// The explore router: the example queries of each route with their targets, and the
// patterns against what python3's re gives over a generated set.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tool_handlers/explore_routes.h"

namespace vantel_zorvane::tool_handlers {
namespace {

struct RouteCase {
  std::string query;
  std::string_view kind;
  std::string target;
};

TEST(ExploreRoutes, EachQueryTakesTheRouteItsShapeCallsFor) {
  const RouteCase cases[] = {
      {"", QUESTION_ROUTE, ""},
      {"   \t ", QUESTION_ROUTE, ""},
      {"What tools can I use?", TOOLS_ROUTE, "What tools can I use?"},
      {"  list all tools ", TOOLS_ROUTE, "list all tools"},
      {"somewhat tools", TOOLS_ROUTE, "somewhat tools"},
      {"what tools test the parser", TOOLS_ROUTE, "what tools test the parser"},
      {"Which tests cover src/app/cart.py?", TESTS_ROUTE, "src/app/cart.py"},
      {"Tests for Cart.total", TESTS_ROUTE, "Cart.total"},
      {"show the tests that call apply_discount", TESTS_ROUTE, "apply_discount"},
      {"tests for parser", TESTS_ROUTE, "parser"},
      {"tests for the parser module", QUESTION_ROUTE, "tests for the parser module"},
      {"cart.py tests", TESTS_ROUTE, "cart.py"},
      {"Offloader test?", TESTS_ROUTE, "Offloader"},
      {"unit tests", QUESTION_ROUTE, "unit tests"},
      {"src/app/", PATH_ROUTE, "src/app/"},
      {"src\\app", PATH_ROUTE, "src\\app"},
      {"cart.py", PATH_ROUTE, "cart.py"},
      {"apply_discount", IDENTIFIER_ROUTE, "apply_discount"},
      {"Cart.total", IDENTIFIER_ROUTE, "Cart.total"},
      {"ns::Type", IDENTIFIER_ROUTE, "ns::Type"},
      {"Type#method", IDENTIFIER_ROUTE, "Type#method"},
      {"Offloader", IDENTIFIER_ROUTE, "Offloader"},
      {"getX", IDENTIFIER_ROUTE, "getX"},
      {"$el", IDENTIFIER_ROUTE, "$el"},
      {"parser", QUESTION_ROUTE, "parser"},
      {"HTTP", QUESTION_ROUTE, "HTTP"},
      {"x", QUESTION_ROUTE, "x"},
      {"2fa", QUESTION_ROUTE, "2fa"},
      {"Offloader?", QUESTION_ROUTE, "Offloader?"},
      {"notes.xyz", IDENTIFIER_ROUTE, "notes.xyz"},
      {"src/app/cart.py parser", QUESTION_ROUTE, "src/app/cart.py parser"},
      {"architecture overview of the project", ORIENTATION_ROUTE, "architecture overview of the project"},
      {"main components of this repo and how they depend on each other", ORIENTATION_ROUTE,
       "main components of this repo and how they depend on each other"},
      {"Repository layout", ORIENTATION_ROUTE, "Repository layout"},
      {"structure of the parser", QUESTION_ROUTE, "structure of the parser"},
      {"architecture", QUESTION_ROUTE, "architecture"},
      {"overview of the repos", QUESTION_ROUTE, "overview of the repos"},
      {"codebase-overview", ORIENTATION_ROUTE, "codebase-overview"},
      {" where is the configuration loaded? ", QUESTION_ROUTE, "where is the configuration loaded?"},
  };
  for (const auto& [query, kind, target] : cases) {
    EXPECT_EQ(route(query), (Route{std::string(kind), target})) << "query: " << query;
  }
}

TEST(ExploreRoutes, APathIsASlashOrAFileTheIndexReads) {
  EXPECT_TRUE(is_path("a/b"));
  EXPECT_TRUE(is_path("a\\b"));
  EXPECT_TRUE(is_path("cart.py"));
  EXPECT_TRUE(is_path("Makefile.ts"));
  EXPECT_FALSE(is_path("notes.xyz"));
  EXPECT_FALSE(is_path("parser"));
  EXPECT_FALSE(is_path(""));
}

TEST(ExploreRoutes, ThePatternsGiveWhatPythonsReGives) {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/explore_route_cases.json");
  ASSERT_TRUE(in) << "explore_route_cases.json is missing";
  const auto cases = nlohmann::json::parse(in);
  ASSERT_GT(cases.size(), 2000u);
  std::size_t differing = 0;
  for (const auto& expected : cases) {
    const std::string text = expected["text"];
    const auto reading = detail::read_patterns(text);
    const auto target_of = [](bool matched, const std::string& target) {
      return matched ? nlohmann::json(target) : nlohmann::json(nullptr);
    };
    const nlohmann::json got = {{"text", text},
                                {"tests_of", target_of(reading.matched_tests_of, reading.tests_of)},
                                {"tests_after", target_of(reading.matched_tests_after, reading.tests_after)},
                                {"qualified_name", reading.qualified_name},
                                {"shape", reading.shape},
                                {"whole", reading.whole}};
    if (got != expected && ++differing <= 10) ADD_FAILURE() << "got " << got.dump() << "\nwant " << expected.dump();
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
