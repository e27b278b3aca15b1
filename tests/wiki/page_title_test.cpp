// The title an agent session saves a page under: the refusals, the title kept from the
// stored row, and the hint of a planned title that names a file.
#include "vantel_zorvane/wiki/author/page_title.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

PagePlan title_plan(std::string id, std::string title) {
  PagePlan plan;
  plan.page_id = std::move(id);
  plan.title = std::move(title);
  return plan;
}

// `cache` becomes the row's build cache, the place where a title chosen by an agent is kept apart
// from the row's own title.
storage::WikiPage title_row(std::string id, std::string title, std::optional<Json> cache = std::nullopt) {
  storage::WikiPage row;
  row.page_id = std::move(id);
  row.title = std::move(title);
  row.build_cache = std::move(cache);
  return row;
}

TEST(PageTitle, ChoosesOrRefusesTheTitleAPageIsSavedUnder) {
  // The page being retitled is itself in this list, so the search for a title already in use has
  // to skip its own id. The case "item STORE" depends on that.
  const std::vector<PagePlan> plans = {title_plan("store", "Item store"), title_plan("cache", "Cache layer")};
  // The padding around the agent title and the run of spaces in the second title are deliberate:
  // the first must be trimmed when it is kept, the second must still match "legacy index".
  const std::map<std::string, storage::WikiPage> existing = {
      {"store", title_row("store", "Item store", Json{{"agent_title", "  Kept store  "}})},
      {"old", title_row("old", "Legacy   Index")},
  };
  struct TitleCase {
    std::string label;
    std::optional<std::string> title;
    std::string saved_as;         // plan.title afterwards
    std::string error;            // empty: accepted
  };
  // Titles are compared without regard to case or runs of spaces, so "CACHE  layer" collides with
  // "Cache layer", yet the message quotes the title as it was given. The limit is inclusive: 80
  // characters pass and 81 are refused.
  const std::vector<TitleCase> cases = {
      {"a new title", "  Request routing ", "Request routing", ""},
      {"no title keeps the agent title of the row", std::nullopt, "Kept store", ""},
      {"a blank title is no title", " \t", "Kept store", ""},
      {"its own planned title", "item STORE", "item STORE", ""},
      {"exactly 80 characters", std::string(80, 'x'), std::string(80, 'x'), ""},
      {"81 characters", std::string(81, 'x'), "Item store", "the title has 81 characters, more than the 80 a title may have"},
      {"a line break", "Item\nstore", "Item store", "the title holds a line break; a title is one line"},
      {"another planned page's title", "CACHE  layer", "Item store",
       "the title \"CACHE  layer\" is already the title of page 'cache'; titles are unique within the wiki"},
      {"a stored page's title", "legacy index", "Item store",
       "the title \"legacy index\" is already the title of page 'old'; titles are unique within the wiki"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case works on a copy, so an accepted title does not leak into the next one. After a
    // refusal the copy must still be called "Item store".
    PagePlan plan = plans[0];
    const std::optional<Json> refusal = retitle(plan, c.title, plans, existing);
    EXPECT_EQ(plan.title, c.saved_as);
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, that is, when `refusal` holds
      // a value, so the dereference is not reached on an empty optional.
      EXPECT_FALSE(refusal.has_value()) << refusal->dump();
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->at("error"), c.error);
      EXPECT_EQ(refusal->at("title_rule"), TITLE_RULE);
    }
  }
  // The id "new" has no stored row, so there is no agent title to fall back on.
  PagePlan fresh = title_plan("new", "Planned");
  EXPECT_FALSE(retitle(fresh, std::nullopt, plans, existing).has_value());
  EXPECT_EQ(fresh.title, "Planned") << "without a row or a new title the planned title stays";
}

// An agent title is read only from a cache that is an object with a string that is not blank; a
// missing cache, a number, spaces alone or an array all give no title.
TEST(PageTitle, ReadsTheAgentTitleOfARow) {
  EXPECT_EQ(agent_title(std::nullopt), std::nullopt);
  EXPECT_EQ(agent_title(title_row("a", "A")), std::nullopt);
  EXPECT_EQ(agent_title(title_row("a", "A", Json{{"agent_title", 3}})), std::nullopt);
  EXPECT_EQ(agent_title(title_row("a", "A", Json{{"agent_title", "  "}})), std::nullopt);
  EXPECT_EQ(agent_title(title_row("a", "A", Json::array())), std::nullopt);
  EXPECT_EQ(agent_title(title_row("a", "A", Json{{"agent_title", " Routing "}})), "Routing");
}

TEST(PageTitle, HintsAtTitlesThatNameFiles) {
  PagePlan plan = title_plan("cli", "cli_main.py");
  // src/args.py is listed twice but counted once. That leaves six files, of which the hint names
  // five and sums up the last as "and 1 more".
  plan.source_files = {"src/cli_main.py", "src/args.py", "src/args.py", "src/a.py", "src/b.py", "src/c.py", "src/d.py"};
  EXPECT_EQ(title_hint(plan),
            "The planned title \"cli_main.py\" names a file; title the page after what its files do (src/cli_main.py, "
            "src/args.py, src/a.py, src/b.py, src/c.py and 1 more).");
  // A slash is enough for a title to count as a file name, even without an extension. The plan has
  // no source files, so just the start of the hint is compared.
  EXPECT_TRUE(title_hint(title_plan("x", "src/app")).starts_with("The planned title \"src/app\" names a file"));
  EXPECT_EQ(title_hint(title_plan("x", "Request routing")),
            "Keep the planned title \"Request routing\" unless the code shows it names the page's subject wrongly.");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
