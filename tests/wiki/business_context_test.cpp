// The business context as a page's grounding shows it: the full block, the location tags
// of its paths and the compact anchor.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/ground/business_context.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// An index that holds exactly `paths`, and records what it was asked.
struct BusinessTestIndex {
  // Paths are compared as exact strings, so an entry must be written in the normalized form, with
  // forward slashes and no leading "./".
  std::set<std::string> paths;
  // One entry per question, in order and with repeats, so tests can check both what was asked and
  // that nothing was.
  std::vector<std::string> asked;
  // The returned function holds a pointer to this object: the index must outlive it, and all
  // functions from one index write to the same record.
  IndexedPath lookup() {
    return [this](std::string_view path) {
      asked.emplace_back(path);
      // The set has no lookup by string_view, as its default comparison works on std::string only,
      // hence the temporary string.
      return paths.count(std::string(path)) > 0;
    };
  }
};

// Numbers start at 1, so the last entry shown under a limit of n ends in n: with "f" and 9 the
// list is f1 to f9.
Json business_test_list(const std::string& key, int count) {
  Json list = Json::array();
  for (int i = 1; i <= count; ++i) list.push_back(key + std::to_string(i));
  return list;
}

// Entries of the wrong kind vanish without a trace: the number 7 among the features and the plain
// text in the glossary. Plain text is accepted in the other three lists. A feature or term without
// a second part loses its colon, but an entity keeps it, as "Ghost:" shows. The unknown key
// "extra" is ignored.
TEST(BusinessContext, FullBlockListsEachSectionInOrder) {
  BusinessTestIndex index{{"src/orders.py"}, {}};
  // The raw string leaves escapes to the JSON parser, which turns "\\" into one backslash. The
  // first location is thus ./src\orders.py, and it must come out as src/orders.py both in the tag
  // and in the question to the index.
  const Json context = Json::parse(R"({
    "project_name": "Shop",
    "problem_solved": "Selling things",
    "key_features": [{"feature": "Checkout", "business_value": "Revenue"}, {"feature": "Search", "business_value": ""},
                     "Plain feature", 7],
    "domain_entities": [{"name": "Order", "responsibility": "A purchase", "location": "./src\\orders.py"},
                        {"name": "Cart", "responsibility": "Pending items", "location": "src/cart.py"},
                        {"name": "User", "responsibility": "A buyer"},
                        {"name": "Ghost"},
                        "Plain entity"],
    "business_rules": [{"rule": "Orders need stock", "enforced_in": "src/orders.py"}, {"rule": "No location"},
                       "Plain rule"],
    "glossary": [{"term": "SKU", "definition": "stock keeping unit"}, {"term": "Lot"}, "text entry"],
    "extra": "kept in the file, not shown"
  })");
  // Cart's file is not in the index, so its path appears in round brackets instead of as a
  // citation. User, Ghost and the rule without a location ask the index nothing, and src/orders.py
  // is asked about twice, once for the entity and once for the rule.
  EXPECT_EQ(format_business_context(context, index.lookup()),
            "## Business Context (grounding)\n"
            "Project: Shop\n"
            "Problem solved: Selling things\n"
            "Key features:\n"
            "- Checkout: Revenue\n"
            "- Search\n"
            "- Plain feature\n"
            "Domain entities:\n"
            "- Order: A purchase [src/orders.py]\n"
            "- Cart: Pending items (src/cart.py)\n"
            "- User: A buyer\n"
            "- Ghost:\n"
            "- Plain entity\n"
            "Business rules:\n"
            "- Orders need stock [src/orders.py]\n"
            "- No location\n"
            "- Plain rule\n"
            "Glossary:\n"
            "- SKU: stock keeping unit\n"
            "- Lot");
  // Paths reach the index in their repository-relative form.
  EXPECT_EQ(index.asked, (std::vector<std::string>{"src/orders.py", "src/cart.py", "src/orders.py"}));
}

// Each list is one entry longer than its limit: 8 features, 12 entities, 8 rules and 12 glossary
// terms.
TEST(BusinessContext, FullBlockShowsTheFirstEntriesOfEachList) {
  Json context = {{"key_features", business_test_list("f", 9)},
                  {"domain_entities", business_test_list("e", 13)},
                  {"business_rules", business_test_list("r", 9)},
                  {"glossary", Json::array()}};
  for (int i = 1; i <= 13; ++i) context["glossary"].push_back({{"term", "t" + std::to_string(i)}, {"definition", "d"}});
  const std::string block = format_business_context(context, {});
  // The line break in the search text ties the match to a complete line, so that "- f8" could not
  // be satisfied by a longer name.
  EXPECT_NE(block.find("- f8\n"), std::string::npos);
  EXPECT_EQ(block.find("- f9"), std::string::npos);
  EXPECT_NE(block.find("- e12\n"), std::string::npos);
  EXPECT_EQ(block.find("- e13"), std::string::npos);
  EXPECT_NE(block.find("- r8\n"), std::string::npos);
  EXPECT_EQ(block.find("- r9"), std::string::npos);
  // The glossary is the last section, so ending on t12 also proves that t13 was dropped and that
  // no line break follows the block.
  EXPECT_TRUE(block.ends_with("- t12: d"));
}

// A list's heading depends on the list being non-empty, not on its entries being usable: [1, null]
// still prints "Key features:". A string or object in place of a list prints nothing. Null drops a
// top-level value such as problem_solved, but inside a feature it is written as "None". For "X: "
// and " :" the joined line is stripped of colons and blanks at its end, leaving "X", whereas a
// plain text entry keeps its spaces.
TEST(BusinessContext, FullBlockReadsWhateverTheModelWrote) {
  const struct {
    const char* label;
    const char* context;
    const char* expected;
  } cases[] = {
      {"none of the read keys", R"({"other": 1})", ""},
      {"no mapping", R"(["project_name"])", ""},
      {"empty values", R"({"project_name": "", "problem_solved": null, "key_features": []})", ""},
      {"a list that is none", R"({"key_features": "Checkout", "glossary": {"term": "x"}})", ""},
      {"headings of lists without a line", R"({"key_features": [1, null], "glossary": ["a", "b"]})",
       "## Business Context (grounding)\nKey features:\nGlossary:"},
      {"values in their plain text",
       R"({"project_name": 42, "key_features": [{"feature": "X", "business_value": null}]})",
       "## Business Context (grounding)\nProject: 42\nKey features:\n- X: None"},
      {"trailing colons and blanks go", R"({"key_features": [{"feature": "X: ", "business_value": " :"}]})",
       "## Business Context (grounding)\nKey features:\n- X"},
      {"a text entry as it is", R"({"business_rules": ["  spaced  "]})",
       "## Business Context (grounding)\nBusiness rules:\n-   spaced  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(format_business_context(Json::parse(c.context), {}), c.expected);
  }
}

// Having a known key is not enough; its value must hold something. Blank text, null and an empty
// list all count as nothing, and an array that merely contains a key's name is no context.
TEST(BusinessContext, AnObjectWithoutAContextsKeysIsNone) {
  const std::vector<std::pair<Json, bool>> cases = {
      {Json{{"project_name", "Shop"}}, true},
      {Json{{"glossary", {{{"term", "cart"}}}}}, true},
      {Json{{"note", "nothing to say"}}, false},
      {Json{{"project_name", "  "}, {"key_features", Json::array()}}, false},
      {Json{{"problem_solved", nullptr}}, false},
      {Json::object(), false},
      {Json::array({"project_name"}), false},
  };
  for (const auto& [context, holds] : cases) EXPECT_EQ(holds_business_context(context), holds) << context;
}

// The tag brings its own leading space, so it can be appended directly to a line, and an empty
// path yields an empty tag before the index is consulted.
TEST(BusinessContext, LocationTagIsACitationOnlyForAnIndexedPath) {
  BusinessTestIndex index{{"src/a.py"}, {}};
  EXPECT_EQ(location_tag("", index.lookup()), "");
  EXPECT_TRUE(index.asked.empty());
  EXPECT_EQ(location_tag("src/a.py", index.lookup()), " [src/a.py]");
  EXPECT_EQ(location_tag("src/b.py", index.lookup()), " (src/b.py)");
  EXPECT_EQ(location_tag("src/a.py", {}), " (src/a.py)");  // no index: nothing is indexed
}

// Unlike the full block, the anchor accepts plain text glossary entries and collapses each run of
// white space in the framing to one space. Entries without a term are dropped even if they have a
// definition. Blanks and "=" are trimmed from both ends of a term's text, so " =Eq= " with the
// definition "= " leaves "Eq". Key features alone give no anchor.
TEST(BusinessContext, AnchorCarriesTheFramingAndTheGlossaryTerms) {
  // The cut counts characters, not bytes, and leaves out the "Project: " label: the name takes 1
  // and the dash with its two spaces 3, so 236 of these 300 letters fit into 240.
  const std::string long_problem(300, 'p');
  const struct {
    const char* label;
    Json context;
    std::string expected;
  } cases[] = {
      {"only a name", {{"project_name", "  Shop  "}}, "## Project Context (anchor)\nProject: Shop"},
      {"only a problem", {{"problem_solved", "Selling\n things\tfast "}},
       "## Project Context (anchor)\nProject: Selling things fast"},
      {"name and problem", {{"project_name", "Shop"}, {"problem_solved", "Selling\nthings"}},
       "## Project Context (anchor)\nProject: Shop \xe2\x80\x94 Selling things"},
      {"cut after 240 characters", {{"project_name", "\xc3\x89"}, {"problem_solved", long_problem}},
       "## Project Context (anchor)\nProject: \xc3\x89 \xe2\x80\x94 " + std::string(236, 'p')},
      {"glossary terms",
       {{"glossary",
         {{{"term", "SKU"}, {"definition", "stock unit"}}, {{"term", "Lot"}}, {{"term", ""}, {"definition", "x"}},
          {{"definition", "no term"}}, "plain text", 5, {{"term", " =Eq= "}, {"definition", "= "}}}}},
       "## Project Context (anchor)\nGlossary: SKU = stock unit; Lot; plain text; Eq"},
      {"framing and glossary", {{"project_name", "Shop"}, {"glossary", {"a", "b"}}},
       "## Project Context (anchor)\nProject: Shop\nGlossary: a; b"},
      {"nothing to carry", {{"key_features", {"x"}}, {"glossary", {{{"term", ""}}}}}, ""},
      {"a glossary that is no list", {{"glossary", "SKU"}}, ""},
      {"no mapping", Json::array({"project_name"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(format_business_anchor(c.context), c.expected);
  }
}

// The thirteenth term is dropped without an ellipsis or a trailing separator.
TEST(BusinessContext, AnchorHoldsTwelveGlossaryTerms) {
  const Json context = {{"glossary", business_test_list("t", 13)}};
  EXPECT_EQ(format_business_anchor(context),
            "## Project Context (anchor)\nGlossary: t1; t2; t3; t4; t5; t6; t7; t8; t9; t10; t11; t12");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
