// The explore router: the example queries of each route with their targets, and the
// patterns against what python3's re gives over a generated set.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tool_handlers/code/explore_routes.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Checks how explore's router reads a question from its text alone, with no index or repository
// behind it. Two tables of this type pair a query with the route and target expected of route(),
// and mix wordings that belong to a route with near misses that must stay ordinary questions. The
// remaining tests go below route(): one checks is_path on its own, and one replays stored readings
// through detail::read_patterns. A change to a pattern can therefore fail in the tables, in the
// stored readings or in both.
struct RouteCase {
  std::string query;
  std::string_view kind;
  std::string target;
};

// The target is what the later lookup works on. For a tests query it is the bare name or path:
// "Which tests cover src/app/cart.py?" gives "src/app/cart.py", without the question mark. For the
// tools, orientation and question routes it is the whole query with outer blanks removed, so "
// list all tools " gives "list all tools".
TEST(ExploreRoutes, EachQueryTakesTheRouteItsShapeCallsFor) {
  // Neighbouring rows mark the borders. "getX" is an identifier while "parser" and "HTTP" are
  // questions; "Offloader" is an identifier but "Offloader?" is not; "tests for parser" names a
  // target while "tests for the parser module" does not. Loosening a pattern for one row tends to
  // break the row beside it.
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
    // Compares kind and target together, so the right route with a badly trimmed target still
    // fails. The query is printed because the loop gives no other hint of the failing row.
    EXPECT_EQ(route(query), (Route{std::string(kind), target})) << "query: " << query;
  }
}

TEST(ExploreRoutes, QuestionsAboutTheChangesAndTheCallsTakeTheirRoutes) {
  // For callers and callees the target is the bare name: "which functions call
  // `apply_discount()`?" gives "apply_discount", without backticks or parentheses. The name has to
  // look like code, so "what does run_checkout call?" is routed to callees while "what does the
  // parser call" remains a question.
  const RouteCase cases[] = {
      // The branch's and the work tree's changes.
      {"what changed on this branch and which tests should I run?", CHANGES_ROUTE,
       "what changed on this branch and which tests should I run?"},
      {"What has changed?", CHANGES_ROUTE, "What has changed?"},
      {"summarize my changes", CHANGES_ROUTE, "summarize my changes"},
      {"review my diff", CHANGES_ROUTE, "review my diff"},
      {"diff of this branch", CHANGES_ROUTE, "diff of this branch"},
      {"files changed since main", CHANGES_ROUTE, "files changed since main"},
      {"which tests should I run?", CHANGES_ROUTE, "which tests should I run?"},
      {"what should I test after this change", CHANGES_ROUTE, "what should I test after this change"},
      {"what to run after these changes", CHANGES_ROUTE, "what to run after these changes"},
      {"how do I test my changes?", CHANGES_ROUTE, "how do I test my changes?"},
      {"show the uncommitted changes in my work tree", CHANGES_ROUTE, "show the uncommitted changes in my work tree"},
      {"what did I change", CHANGES_ROUTE, "what did I change"},
      // Ordinary code questions that name a diff, a branch, a change or tests.
      {"where is the diff computed?", QUESTION_ROUTE, "where is the diff computed?"},
      {"how does the branch diff get computed", QUESTION_ROUTE, "how does the branch diff get computed"},
      {"where is the working tree scanned", QUESTION_ROUTE, "where is the working tree scanned"},
      {"diff algorithm for renamed files", QUESTION_ROUTE, "diff algorithm for renamed files"},
      {"what changed the request headers", QUESTION_ROUTE, "what changed the request headers"},
      {"how are changes to the config detected", QUESTION_ROUTE, "how are changes to the config detected"},
      {"which tests should I run for the parser", QUESTION_ROUTE, "which tests should I run for the parser"},
      {"what is changed when a request is retried", QUESTION_ROUTE, "what is changed when a request is retried"},
      {"how to run the server", QUESTION_ROUTE, "how to run the server"},
      // The callers and callees of a name.
      {"who calls get_debug_flag?", CALLERS_ROUTE, "get_debug_flag"},
      {"What calls Session.send", CALLERS_ROUTE, "Session.send"},
      {"which functions call `apply_discount()`?", CALLERS_ROUTE, "apply_discount"},
      {"callers of shop.cart.Cart.total", CALLERS_ROUTE, "shop.cart.Cart.total"},
      {"show all the callers of run_checkout", CALLERS_ROUTE, "run_checkout"},
      {"where is apply_discount used?", CALLERS_ROUTE, "apply_discount"},
      {"where is Cart.total called", CALLERS_ROUTE, "Cart.total"},
      {"what does run_checkout call?", CALLEES_ROUTE, "run_checkout"},
      {"what functions does Session.request call", CALLEES_ROUTE, "Session.request"},
      {"callees of shop/cli_tools.py:run_checkout", CALLEES_ROUTE, "shop/cli_tools.py:run_checkout"},
      {"who calls the parser when a file changes", QUESTION_ROUTE, "who calls the parser when a file changes"},
      {"where is the configuration used by the parser?", QUESTION_ROUTE,
       "where is the configuration used by the parser?"},
      {"what does the parser call", QUESTION_ROUTE, "what does the parser call"},
  };
  for (const auto& [query, kind, target] : cases) {
    EXPECT_EQ(route(query), (Route{std::string(kind), target})) << "query: " << query;
  }
}

// Either kind of slash is enough by itself. Without one the extension decides: "Makefile.ts"
// passes and "notes.xyz" does not, which is why the router takes the latter for an identifier.
TEST(ExploreRoutes, APathIsASlashOrAFileTheIndexReads) {
  EXPECT_TRUE(is_path("a/b"));
  EXPECT_TRUE(is_path("a\\b"));
  EXPECT_TRUE(is_path("cart.py"));
  EXPECT_TRUE(is_path("Makefile.ts"));
  EXPECT_FALSE(is_path("notes.xyz"));
  EXPECT_FALSE(is_path("parser"));
  EXPECT_FALSE(is_path(""));
}

// The expected readings lie in a data file, so a deliberate change to a pattern needs that file
// brought up to date as well.
TEST(ExploreRoutes, ThePatternsGiveWhatPythonsReGives) {
  std::ifstream in(std::string(VZ_TEST_DATA_DIR) + "/explore_route_cases.json");
  // Stops here with a clear message; parsing a stream that failed to open would throw a JSON error
  // instead.
  ASSERT_TRUE(in) << "explore_route_cases.json is missing";
  const auto cases = nlohmann::json::parse(in);
  // A file cut down to an empty array would let the loop pass without comparing anything.
  ASSERT_GT(cases.size(), 2000u);
  std::size_t differing = 0;
  for (const auto& expected : cases) {
    const std::string text = expected["text"];
    const auto reading = detail::read_patterns(text);
    // Keeps "did not match" apart from "matched an empty target": the first becomes null, the
    // second an empty string.
    const auto target_of = [](bool matched, const std::string& target) {
      return matched ? nlohmann::json(target) : nlohmann::json(nullptr);
    };
    // The whole object is compared, so its keys must be exactly those of a stored case. Key order
    // does not matter, as nlohmann::json compares objects by content.
    const nlohmann::json got = {{"text", text},
                                {"tests_of", target_of(reading.matched_tests_of, reading.tests_of)},
                                {"tests_after", target_of(reading.matched_tests_after, reading.tests_after)},
                                {"qualified_name", reading.qualified_name},
                                {"shape", reading.shape},
                                {"whole", reading.whole}};
    // The counter rises only when the readings differ, because && evaluates its right side only
    // then. Details are printed for the first ten, but counting goes on: with 25 differences, ten
    // are shown and the final check reports 25.
    if (got != expected && ++differing <= 10) ADD_FAILURE() << "got " << got.dump() << "\nwant " << expected.dump();
  }
  EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
