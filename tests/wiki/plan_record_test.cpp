// The pinned plan: the skeleton file round-trips every field and a bad one reads as none; a
// fresh plan laid over a skeleton keeps the pinned ids, retires pages whose files went, hands
// new files to the fresh pages that hold them, and gives the fresh ranking to pages it holds
// as they are; a replan carries stored rows over to the pages they became; the drift signal;
// and over a real index and real files, the prune that never touches a live note or a path
// outside the wiki directory, and the replan's move of a row and its file.
#include "vantel_zorvane/wiki/plan/plan_record.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Fields not set here keep their defaults, so plans built this way differ only in id, title, files
// and children.
PagePlan pinning_plan(std::string id, std::vector<std::string> files, std::vector<std::string> children = {}) {
  PagePlan plan;
  plan.page_id = std::move(id);
  // The title has to be built from plan.page_id, because `id` was moved from on the line before.
  plan.title = "Title of " + plan.page_id;
  plan.source_files = std::move(files);
  plan.children = std::move(children);
  return plan;
}

// The default level makes an ordinary page; a test that wants a note passes NOTE_LEVEL.
storage::WikiPage pinning_row(std::string id, std::vector<std::string> files, std::string level = "module") {
  storage::WikiPage row;
  row.page_id = std::move(id);
  row.source_files = std::move(files);
  row.level = std::move(level);
  row.status = "built";
  return row;
}

// The map sorts by id, so the order in which a test lists its rows cannot affect the result. Of
// two rows with one id the first would stay.
std::map<std::string, storage::WikiPage> pinning_rows(const std::vector<storage::WikiPage>& rows) {
  std::map<std::string, storage::WikiPage> by_id;
  for (const storage::WikiPage& row : rows) by_id.emplace(row.page_id, row);
  return by_id;
}

// A plan as "id: file, file", children after " > ".
std::vector<std::string> pinning_shape(const std::vector<PagePlan>& plans) {
  // Only ids, files and children show in a shape. A test that cares about other fields, such as
  // related_pages or the ranking, has to compare those itself.
  std::vector<std::string> shape;
  for (const PagePlan& plan : plans) {
    std::string line = plan.page_id + ":";
    for (const std::string& file : plan.source_files) line += " " + file;
    if (!plan.children.empty()) {
      line += " >";
      for (const std::string& child : plan.children) line += " " + child;
    }
    shape.push_back(std::move(line));
  }
  return shape;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so comparing with a non-empty text also proves that the file exists.
std::string pinning_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One plan has its fields filled with values other than the defaults, so a field lost in writing
// or reading shows up as a difference. The two small plans cover empty lists and strings.
TEST(PlanSkeleton, RoundTripsEveryFieldDeterministically) {
  test_support::TempDir dir;
  // The escaped bytes are a UTF-8 "é": a path that is not ASCII has to come back byte for byte.
  PagePlan full = pinning_plan("cart", {"src/cart.py", "src/caf\xc3\xa9.py"}, {"cart-items"});
  full.level = "component";
  full.importance = "high";
  full.description = "The cart";
  full.topic = "shopping";
  full.parent_section = "Shop";
  full.related_pages = {"overview"};
  full.type = "subsystem";
  full.anchor = "src/cart.py";
  // The sum is 0.30000000000000004 as a double, not 0.3. A writer that shortened the number would
  // give back another value and fail the comparison.
  full.importance_score = 0.1 + 0.2;
  full.catch_all = true;
  full.symbols = {"Cart", "Cart.add"};
  full.component = "shop";
  const std::vector<PagePlan> plans = {full, pinning_plan("cart-items", {}), pinning_plan("overview", {})};

  // Without a file there is no plan at all, which is not the same as a plan with zero pages.
  EXPECT_EQ(read_plan_skeleton(dir.path()), std::nullopt);
  persist_plan_skeleton(dir.path(), plans);
  EXPECT_EQ(read_plan_skeleton(dir.path()), plans);
  const std::string text = pinning_read(dir.path() / PLAN_FILE);
  // Writing the same plan again has to give the same bytes, so the file does not change when the
  // plan does not.
  persist_plan_skeleton(dir.path(), plans);
  EXPECT_EQ(pinning_read(dir.path() / PLAN_FILE), text);
  // Pins the start of the file: two spaces of indentation, the version first, then the pages with
  // page_id as their first key.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"pages\": [\n    {\n      \"page_id\": \"cart\",")) << text;
  EXPECT_EQ(plan_from_json(plan_to_json(full)), full);
}

TEST(PlanSkeleton, KeepsThePlanningStepsItOwes) {
  test_support::TempDir dir;
  const std::vector<PagePlan> plans = {pinning_plan("cart", {"src/cart.py"})};
  EXPECT_TRUE(read_owed_steps(dir.path()).empty());
  persist_plan_skeleton(dir.path(), plans);
  const std::string plain = pinning_read(dir.path() / PLAN_FILE);
  // With nothing owed the key is left out altogether, so such a file has the same text as one
  // written without the argument.
  EXPECT_EQ(plain.find("owed"), std::string::npos);
  EXPECT_TRUE(read_owed_steps(dir.path()).empty());

  // The steps are passed in reverse; the file still lists "grouping" first, so its text does not
  // depend on the order in which a caller names them.
  persist_plan_skeleton(dir.path(), plans, {PlanStep::business_context, PlanStep::grouping});
  EXPECT_EQ(read_owed_steps(dir.path()), (std::set<PlanStep>{PlanStep::grouping, PlanStep::business_context}));
  EXPECT_EQ(read_plan_skeleton(dir.path()), plans);
  EXPECT_NE(pinning_read(dir.path() / PLAN_FILE).find("\"owed\": [\n    \"grouping\",\n    \"business_context\"\n  ]"),
            std::string::npos)
      << pinning_read(dir.path() / PLAN_FILE);
  // Each write states the whole debt: leaving the steps out clears those owed before and gives the
  // plain text again.
  persist_plan_skeleton(dir.path(), plans);
  EXPECT_EQ(pinning_read(dir.path() / PLAN_FILE), plain);

  // Names it does not know, and an "owed" of another shape, owe nothing.
  wiki::atomic_write(dir.path() / PLAN_FILE,
                     R"({"version": 1, "pages": [], "owed": ["grouping", "diagrams", 7]})");
  // The unknown name and the number are skipped one by one, and the valid step beside them still
  // counts.
  EXPECT_EQ(read_owed_steps(dir.path()), std::set<PlanStep>{PlanStep::grouping});
  wiki::atomic_write(dir.path() / PLAN_FILE, R"({"version": 1, "pages": [], "owed": "grouping"})");
  EXPECT_TRUE(read_owed_steps(dir.path()).empty());
  for (const PlanStep step : PLAN_STEPS) EXPECT_EQ(parse_plan_step(to_string(step)), step);
  // Step names are matched exactly, including their case.
  EXPECT_EQ(parse_plan_step("Grouping"), std::nullopt);
}

TEST(PlanSkeleton, CountsTheRepliesRefusedForWhatTheySaid) {
  test_support::TempDir dir;
  const std::vector<PagePlan> plans = {pinning_plan("cart", {"src/cart.py"})};
  persist_plan_skeleton(dir.path(), plans, {PlanStep::grouping},
                        {{PlanStep::business_context, 2}, {PlanStep::grouping, 1}});
  EXPECT_EQ(read_refused_replies(dir.path()),
            (std::map<PlanStep, std::int64_t>{{PlanStep::grouping, 1}, {PlanStep::business_context, 2}}));
  const Json file = Json::parse(pinning_read(dir.path() / PLAN_FILE));
  // The file keeps the order of the steps and not that of the arguments, as it does for the owed
  // steps.
  EXPECT_EQ(file["refused_replies"].dump(), R"({"grouping":1,"business_context":2})");
  EXPECT_EQ(read_plan_skeleton(dir.path()), plans);
  // A count of zero is not written, so a step without refusals looks the same as one never
  // counted.
  persist_plan_skeleton(dir.path(), plans, {}, {{PlanStep::grouping, 0}});
  EXPECT_FALSE(Json::parse(pinning_read(dir.path() / PLAN_FILE)).contains("refused_replies"));

  // A count from outside is bounded; other shapes and names count nothing.
  wiki::atomic_write(dir.path() / PLAN_FILE,
                     R"({"version": 1, "pages": [], "refused_replies": {"grouping": 99999999999, "business_context": -4, "diagrams": 1}})");
  // The three entries meet three rules: the huge count is cut to MAX_REFUSED_REPLIES, the negative
  // one is dropped, and the unknown name is ignored.
  EXPECT_EQ(read_refused_replies(dir.path()), (std::map<PlanStep, std::int64_t>{{PlanStep::grouping, MAX_REFUSED_REPLIES}}));
  wiki::atomic_write(dir.path() / PLAN_FILE, R"({"version": 1, "pages": [], "refused_replies": ["grouping"]})");
  EXPECT_TRUE(read_refused_replies(dir.path()).empty());
}

TEST(PlanSkeleton, ABadFileReadsAsNone) {
  // A valid page from which the page cases below are made by changing one thing, so each case
  // fails for the reason in its label.
  const Json page = plan_to_json(pinning_plan("cart", {"src/cart.py"}));
  // Returns a whole skeleton holding one copy of the page with `key` replaced; `page` itself stays
  // valid for the next case.
  const auto with = [&](const char* key, Json value) {
    Json changed = page;
    changed[key] = std::move(value);
    return Json{{"version", 1}, {"pages", Json::array({changed})}};
  };
  Json missing_field = page;
  missing_field.erase("topic");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{\"version\": 1, \"pages\": ["},
      {"a list", "[]"},
      {"another version", Json{{"version", 2}, {"pages", Json::array()}}.dump()},
      {"pages no list", Json{{"version", 1}, {"pages", Json::object()}}.dump()},
      {"a page no object", Json{{"version", 1}, {"pages", Json::array({7})}}.dump()},
      {"a field missing", Json{{"version", 1}, {"pages", Json::array({missing_field})}}.dump()},
      {"a list of numbers", with("source_files", Json::array({1})).dump()},
      {"a score as text", with("importance_score", "high").dump()},
      {"catch_all as a number", with("catch_all", 1).dump()},
      {"a page id leaving pages/", with("page_id", "../x").dump()},
      {"an empty page id", with("page_id", "").dump()},
      {"one id twice", Json{{"version", 1}, {"pages", Json::array({page, page})}}.dump()},
  };
  // One bad page rejects the whole file: the reader does not return the remaining pages as a
  // shorter plan.
  for (const auto& [label, text] : cases) {
    test_support::TempDir dir;
    atomic_write(dir.path() / PLAN_FILE, text);
    EXPECT_EQ(read_plan_skeleton(dir.path()), std::nullopt) << label;
  }
  test_support::TempDir dir;
  // The path exists here but cannot be read as a file, which has to end in no plan and not in an
  // exception.
  fs::create_directories(dir.path() / PLAN_FILE);
  EXPECT_EQ(read_plan_skeleton(dir.path()), std::nullopt) << "a directory";
}

TEST(PinPlan, WithoutASkeletonTheFreshPlanIsThePlan) {
  const std::vector<PagePlan> fresh = {pinning_plan("a", {"src/a.py"}), pinning_plan("overview", {})};
  // The row shares its only file with the fresh page "a" and would be carried over by a replan.
  // The last argument is false, so the remap stays empty.
  const auto existing = pinning_rows({pinning_row("old-a", {"src/a.py"})});
  const PinnedPlan pinned = pin_plan(fresh, std::nullopt, existing, {"src/a.py"}, false);
  EXPECT_EQ(pinned, (PinnedPlan{fresh, Json::array(), {}}));
}

// Pinned pages come first in their old order, and new ones are appended after them. In the second
// case "./src/cart.py" matches "src/cart.py", while "pay" loses its only file, is retired and also
// leaves the children of "shop". "shop" had no files to begin with and therefore stays.
TEST(PinPlan, OverASkeletonTable) {
  struct PinCase {
    std::string label;
    std::vector<PagePlan> skeleton;
    std::vector<PagePlan> fresh;
    // The files the planner sees. A path that no fresh page holds, such as "src/unplanned.py", is
    // given to no page and makes no amendment.
    std::set<std::string> planner_paths;
    // In the case of new files, "search" receives only index.py and search.py, in sorted order,
    // because pay.py is already pinned to "pay".
    std::vector<std::string> expected_shape;
    // Amendments follow the fresh plan's order, so "search" stands before "pay" here although it
    // comes last in the shape. Pages without files are appended without an amendment.
    Json expected_amendments;
  };
  const std::vector<PinCase> cases = {
      {"unchanged files keep the pinned ids however the fresh plan names them",
       {pinning_plan("cart", {"src/cart.py", "src/pay.py"})},
       {pinning_plan("cart-pay", {"src/cart.py"}), pinning_plan("pay", {"src/pay.py"})},
       {"src/cart.py", "src/pay.py"},
       {"cart: src/cart.py src/pay.py"},
       Json::array()},
      {"files are cut to those the planner sees; a page left without any is retired",
       {pinning_plan("shop", {}, {"cart", "pay"}), pinning_plan("cart", {"./src/cart.py", "src/old.py"}),
        pinning_plan("pay", {"src/pay.py"})},
       {pinning_plan("cart", {"src/cart.py"})},
       {"src/cart.py", "src/unplanned.py"},
       {"shop: > cart", "cart: src/cart.py"},
       Json::parse(R"([{"kind": "retired", "page_id": "pay"}])")},
      {"an aspect page keeps the tests the fresh plan still gives it, and loses those it does not",
       {pinning_plan("cart", {"src/cart.py"}), pinning_plan("examples", {"tests/test_cart.py", "tests/test_old.py"})},
       {pinning_plan("cart", {"src/cart.py"}), pinning_plan("examples", {"tests/test_cart.py"})},
       {"src/cart.py"},
       {"cart: src/cart.py", "examples: tests/test_cart.py"},
       Json::array()},
      {"new files go to the fresh page holding them: a new id is appended, a pinned one grows",
       {pinning_plan("cart", {"src/cart.py"}), pinning_plan("pay", {"src/pay.py"})},
       {pinning_plan("cart", {"src/cart.py", "src/cart_view.py"}),
        pinning_plan("search", {"src/search.py", "src/pay.py", "src/index.py"}),
        pinning_plan("pay", {"src/refund.py"})},
       {"src/cart.py", "src/cart_view.py", "src/pay.py", "src/search.py", "src/index.py", "src/refund.py",
        "src/nobody.py"},
       {"cart: src/cart.py src/cart_view.py", "pay: src/pay.py src/refund.py", "search: src/index.py src/search.py"},
       Json::parse(R"([{"kind": "files-added", "page_id": "cart", "files": ["src/cart_view.py"]},
                       {"kind": "added", "page_id": "search", "files": ["src/index.py", "src/search.py"]},
                       {"kind": "files-added", "page_id": "pay", "files": ["src/refund.py"]}])")},
      {"pages without files come from the fresh plan unless pinned",
       {pinning_plan("cart", {"src/cart.py"}), pinning_plan("overview", {})},
       {pinning_plan("overview", {}, {"cart"}), pinning_plan("architecture", {}, {"cart", "gone"}),
        pinning_plan("cart", {"src/cart.py"})},
       {"src/cart.py"},
       {"cart: src/cart.py", "overview:", "architecture: > cart"},
       Json::array()},
  };
  for (const PinCase& pin : cases) {
    const PinnedPlan pinned = pin_plan(pin.fresh, pin.skeleton, {}, pin.planner_paths, false);
    EXPECT_EQ(pinning_shape(pinned.plans), pin.expected_shape) << pin.label;
    EXPECT_EQ(pinned.amendments, pin.expected_amendments) << pin.label;
    // Rows are carried over only on a replan, so pinning leaves the remap empty.
    EXPECT_EQ(pinned.remap, PlanRemap{}) << pin.label;
    // Pinning what was pinned changes nothing further.
    const PinnedPlan again = pin_plan(pin.fresh, pinned.plans, {}, pin.planner_paths, false);
    // The result is fed back as the skeleton. If this were not stable, every run over unchanged
    // code would report amendments again.
    EXPECT_EQ(again.plans, pinned.plans) << pin.label;
    EXPECT_EQ(again.amendments, Json::array()) << pin.label;
  }
}

// The plan's ranking follows the code: a skeleton whose pages the fresh plan holds as they
// are, ranked otherwise, gives the fresh plan; one whose pages differ keeps its order.
TEST(PinPlan, TheFreshRankingStandsOverPinnedPagesItHoldsAsTheyAre) {
  const auto ranked = [](std::string id, std::vector<std::string> files, std::string importance, double score) {
    PagePlan page = pinning_plan(std::move(id), std::move(files));
    page.importance = std::move(importance);
    page.importance_score = score;
    return page;
  };
  // A page without files whose only difference between the plans is the order of its related
  // pages, which therefore shows whose version was taken.
  const auto overview = [](std::vector<std::string> related) {
    PagePlan page = pinning_plan("overview", {});
    page.related_pages = std::move(related);
    return page;
  };
  const std::vector<PagePlan> skeleton = {overview({"cart", "pay"}), ranked("cart", {"src/cart.py"}, "high", 2.0),
                                          ranked("pay", {"src/pay.py"}, "low", 1.0)};
  const std::vector<PagePlan> reranked = {overview({"pay", "cart"}), ranked("pay", {"src/pay.py"}, "high", 2.5),
                                          ranked("cart", {"src/cart.py"}, "low", 1.5)};
  const std::set<std::string> paths = {"src/cart.py", "src/pay.py"};
  // All three pages have the same ids and files in both plans, so the fresh order, importance,
  // scores and related pages replace the pinned ones, with no amendment to report.
  const PinnedPlan pinned = pin_plan(reranked, skeleton, {}, paths, false);
  EXPECT_EQ(pinned, (PinnedPlan{reranked, Json::array(), {}}));
  EXPECT_EQ(pin_plan(reranked, pinned.plans, {}, paths, false).plans, reranked);

  // A new file the fresh plan puts on a pinned page: pinned as it is fresh, the amendment said.
  std::vector<PagePlan> grown = reranked;
  // Index 1 is "pay" in the reranked order. The pinned "pay" first gains the new file, after which
  // it matches the fresh page, so the fresh ranking can still stand.
  grown[1].source_files.push_back("src/refund.py");
  const std::set<std::string> more = {"src/cart.py", "src/pay.py", "src/refund.py"};
  const PinnedPlan added = pin_plan(grown, skeleton, {}, more, false);
  EXPECT_EQ(added.plans, grown);
  EXPECT_EQ(added.amendments,
            Json::parse(R"([{"kind": "files-added", "page_id": "pay", "files": ["src/refund.py"]}])"));

  // A page the fresh plan holds otherwise: the pin keeps its pages, in its order.
  std::vector<PagePlan> regrouped = reranked;
  // "payments" holds the file that is pinned to "pay". Nothing in it is new, so it is not added,
  // and one page held otherwise is enough to keep the pinned order for the whole plan.
  regrouped[1].page_id = "payments";
  const PinnedPlan kept = pin_plan(regrouped, skeleton, {}, paths, false);
  EXPECT_EQ(pinning_shape(kept.plans), (std::vector<std::string>{"overview:", "cart: src/cart.py", "pay: src/pay.py"}));
  // The shape leaves out related pages, so this confirms that the pinned list stayed and the fresh
  // one was not used.
  EXPECT_EQ(kept.plans.front().related_pages, (std::vector<std::string>{"cart", "pay"}));
}

// The remap leads from a new page id to the stored id whose row it takes, followed by the ids of
// the merged rows. In the case of the greatest overlap, p2 and r-c match on all four files, r-a
// and r-b tie for p1, and the lower id wins. r-b is then merged, since its files all lie in a page
// that has a row.
TEST(PinPlan, AReplanCarriesStoredRowsOverToThePagesTheyBecame) {
  struct ReplanCase {
    std::string label;
    std::vector<PagePlan> fresh;
    std::vector<storage::WikiPage> rows;
    // A row is merged only when none of its files is left over: "stray" also holds src/other.py,
    // which "billing" lacks, so it appears in neither part of the remap.
    PlanRemap expected;
  };
  const std::vector<ReplanCase> cases = {
      {"a renamed page takes its row",
       {pinning_plan("shop-cart", {"src/cart.py", "src/cart_view.py"})},
       {pinning_row("cart", {"src/cart.py", "src/cart_view.py"})},
       {{{"shop-cart", "cart"}}, {}}},
      {"an overlap of one half is enough, of less is not",
       {pinning_plan("x", {"a", "b"}), pinning_plan("y", {"c", "d", "e"})},
       {pinning_row("old-x", {"a", "b", "z", "w"}), pinning_row("old-y", {"c", "q", "r"})},
       {{{"x", "old-x"}}, {}}},
      {"the greatest overlap wins, then the plan order, then the stored id",
       {pinning_plan("p1", {"a", "b", "c"}), pinning_plan("p2", {"a", "b", "c", "d"})},
       {pinning_row("r-b", {"a", "b", "c"}), pinning_row("r-a", {"a", "b", "c"}),
        pinning_row("r-c", {"a", "b", "c", "d"})},
       {{{"p1", "r-a"}, {"p2", "r-c"}}, {"r-b"}}},
      {"rows whose files all went into a page that took another row are merged",
       {pinning_plan("billing", {"src/pay.py", "src/refund.py", "src/invoice.py"})},
       {pinning_row("pay", {"src/pay.py", "src/refund.py"}), pinning_row("invoice", {"src/invoice.py"}),
        pinning_row("stray", {"src/invoice.py", "src/other.py"})},
       {{{"billing", "pay"}}, {"invoice"}}},
      {"a planned id keeps its own row, which also merges the rows it swallowed",
       {pinning_plan("cart", {"src/cart.py", "src/view.py"}), pinning_plan("view", {"src/other.py"})},
       {pinning_row("cart", {"src/cart.py"}), pinning_row("view", {"src/view.py"}),
        pinning_row("cart-view", {"src/view.py"})},
       {{}, {"cart-view"}}},
      {"notes and rows without files are never taken",
       {pinning_plan("new", {"src/a.py"}), pinning_plan("overview", {})},
       {pinning_row("note-a", {"src/a.py"}, std::string(NOTE_LEVEL)), pinning_row("old-overview", {})},
       {}},
  };
  for (const ReplanCase& replan : cases) {
    const auto existing = pinning_rows(replan.rows);
    // This page appears in no fresh plan and, except in the first half of its path set, resembles
    // none of them. A replan has to ignore it: the fresh plan comes back whole, with no amendment,
    // and is not cut to the one path passed.
    const std::vector<PagePlan> skeleton = {pinning_plan("pinned", {"a"})};
    const PinnedPlan pinned = pin_plan(replan.fresh, skeleton, existing, {"a"}, true);
    EXPECT_EQ(pinned.plans, replan.fresh) << replan.label;
    EXPECT_EQ(pinned.amendments, Json::array()) << replan.label;
    EXPECT_EQ(pinned.remap, replan.expected) << replan.label;
  }
}

// The ratio is the number of amendments over the number of planned pages, rounded to three places:
// 2 of 9 is 0.222 and suggests nothing, 2 of 8 is 0.25 and is the point from which a replan is
// suggested. A plan of zero pages gives 0.0 instead of a division by zero, and amendments that are
// not a list count as none.
TEST(PinPlan, DriftSignalTable) {
  const Json two = Json::parse(R"([{"kind": "retired", "page_id": "a"}, {"kind": "retired", "page_id": "b"}])");
  // The hint is taken from the function itself, so the table only checks when it appears. The
  // check below covers the part of its wording that matters, the call to make.
  const std::string hint = drift_signal(two, 8)["hint"].get<std::string>();
  EXPECT_NE(hint.find("wiki(action=\"plan\", replan=true)"), std::string::npos);
  struct DriftCase {
    Json amendments;
    std::size_t plan_count;
    Json expected;
  };
  const std::vector<DriftCase> cases = {
      {Json::array(), 0, {{"amendments", 0}, {"ratio", 0.0}, {"replan_suggested", false}, {"hint", ""}}},
      {two, 0, {{"amendments", 2}, {"ratio", 0.0}, {"replan_suggested", false}, {"hint", ""}}},
      {two, 9, {{"amendments", 2}, {"ratio", 0.222}, {"replan_suggested", false}, {"hint", ""}}},
      {two, 8, {{"amendments", 2}, {"ratio", 0.25}, {"replan_suggested", true}, {"hint", hint}}},
      {two, 3, {{"amendments", 2}, {"ratio", 0.667}, {"replan_suggested", true}, {"hint", hint}}},
      {Json::object(), 3, {{"amendments", 0}, {"ratio", 0.0}, {"replan_suggested", false}, {"hint", ""}}},
  };
  for (const DriftCase& drift : cases) {
    EXPECT_EQ(drift_signal(drift.amendments, drift.plan_count), drift.expected) << drift.amendments.dump();
  }
}

class PlanStore : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    // The override replaces the fixture's own SetUp, so that has to be called here, before
    // anything uses dir_ or repository_.
    IndexerFixture::SetUp();
    // Both files must be indexed before a page is stored, because store() takes its source hashes
    // from the index.
    commit_and_index({{"src/cart.py", "def add():\n    return 1\n"}, {"src/pay.py", "def pay():\n    return 2\n"}});
    wiki_dir_ = dir_.path() / "wiki" / "main";
    fs::create_directories(wiki_dir_ / PAGES_DIR);
  }
  storage::WikiStore& wiki() { return repository_->wiki; }
  // With an empty `text` only the row is stored and no file is written. The tests use this for
  // pages whose file is missing and for paths where nothing may be written.
  void store(const std::string& id, const std::string& rel_path, const std::string& level = "module",
             const std::string& text = "") {
    storage::WikiPageFields fields;
    fields.rel_path = rel_path;
    fields.level = level;
    fields.source_files = {"src/cart.py"};
    // "s" stands in for the steering text. The staleness checks below pass the same "s", so a page
    // stored here counts as up to date until a test changes it.
    fields.source_hashes = hashes_with_steering(repository_->symbols.get_file_content_hashes(), {"src/cart.py"}, "s");
    fields.content_hash = "c-" + id;
    fields.summary = "Summary of " + id;
    fields.citations = Json::parse(R"([{"path": "src/cart.py", "line_start": 1, "line_end": 2}])");
    // The cache and the citations are filled so that comparing whole rows also notices when a move
    // loses them.
    fields.build_cache = R"({"sections": {"Use": ["src/cart.py"]}})";
    fields.page_type = "subsystem";
    wiki().upsert_wiki_page("main", id, "Title " + id, fields);
    if (!text.empty()) atomic_write(wiki_dir_ / rel_path, text);
  }
  // Reads the store anew on each call, so a test has to call it again after a change. The map also
  // gives stored_ids() its sorted order.
  std::map<std::string, storage::WikiPage> existing() {
    std::map<std::string, storage::WikiPage> rows;
    for (auto& row : wiki().list_wiki_pages("main")) rows.emplace(row.page_id, row);
    return rows;
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, row] : existing()) ids.push_back(id);
    return ids;
  }
  fs::path wiki_dir_;
};

// Deleting a row and deleting its file are separate decisions. The rows of "escape", "absolute",
// "linked" and "beside" go because no plan holds them, but their files stay, as none of them
// really lies in the pages directory.
TEST_F(PlanStore, PruneDeletesRetiredPagesButNeverALiveNoteNorAFileOutsideTheWiki) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  atomic_write(outside / "escape.md", "keep me");
  atomic_write(outside / "linked.md", "keep me too");
  atomic_write(wiki_dir_ / "kept.md", "beside pages/");
  // "pages/sub/linked.md" looks like a path within pages/, yet leads outside through this link.
  // Comparing the path as text would not notice; it has to be resolved first.
  fs::create_directory_symlink(outside, wiki_dir_ / PAGES_DIR / "sub");

  store("planned", "pages/planned.md", "module", "planned");
  store("retired", "pages/retired.md", "module", "retired");
  // Neither note is in the planned ids. What counts is the file: "note-live" has one and stays,
  // "note-gone" has none and is pruned.
  store("note-live", "notes/note-live.md", std::string(NOTE_LEVEL), "a live note");
  store("note-gone", "notes/note-gone.md", std::string(NOTE_LEVEL));
  // The path leaves the wiki directory but the file there exists, so this note counts as live and
  // keeps its row.
  store("note-outside", "../../outside/escape.md", std::string(NOTE_LEVEL));
  store("escape", "../../outside/escape.md");
  // Joining a directory with an absolute path gives the absolute path alone, so this one would
  // drop the wiki directory altogether.
  store("absolute", (outside / "escape.md").string());
  store("linked", "pages/sub/linked.md");
  store("beside", "kept.md");
  store("moved-away", "pages/moved-away.md", "module", "moved");

  // "moved-away" is no longer planned, but its row is the one "moved-to" is to take. Pruning it
  // before the move would lose the page's text.
  const PlanRemap remap{{{"moved-to", "moved-away"}}, {}};
  const std::vector<std::string> pruned =
      prune_retired_pages(*repository_, "main", wiki_dir_, existing(), {"planned", "moved-to"}, remap);
  // The pruned ids are returned in sorted order, whatever the order in which they were stored.
  EXPECT_EQ(pruned, (std::vector<std::string>{"absolute", "beside", "escape", "linked", "note-gone", "retired"}));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"moved-away", "note-live", "note-outside", "planned"}));
  EXPECT_FALSE(fs::exists(wiki_dir_ / "pages/retired.md"));
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/planned.md"), "planned");
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/moved-away.md"), "moved");
  EXPECT_EQ(pinning_read(wiki_dir_ / "notes/note-live.md"), "a live note");
  // This file lies inside the wiki directory but beside pages/, and that is already enough for it
  // to be left alone.
  EXPECT_EQ(pinning_read(wiki_dir_ / "kept.md"), "beside pages/");
  EXPECT_EQ(pinning_read(outside / "escape.md"), "keep me");
  EXPECT_EQ(pinning_read(outside / "linked.md"), "keep me too");

  // The next prune of the same plan does nothing.
  EXPECT_EQ(prune_retired_pages(*repository_, "main", wiki_dir_, existing(), {"planned", "moved-to"}, remap),
            std::vector<std::string>{});
}

// The four entries of the remap each meet another state of the store: "cart" is moved, "pay" is
// copied because its id is still planned, "taken" already has a row, and "absent" has none to
// give.
TEST_F(PlanStore, AReplanMovesTheRowAndItsFileAndMergedPagesGo) {
  store("cart", "pages/cart.md", "module", "# Cart\n");
  store("pay", "pages/pay.md", "module", "# Pay\n");
  store("merged", "pages/merged.md", "module", "# Merged\n");
  store("merged-planned", "pages/merged-planned.md", "module", "# Kept\n");
  store("taken", "pages/taken.md");
  store("both", "pages/both.md");
  // Both rows are read before the replan, because "cart" no longer exists afterwards and "pay" has
  // to be compared with its former state.
  const storage::WikiPage cart = *wiki().get_wiki_page("main", "cart");
  const storage::WikiPage pay = *wiki().get_wiki_page("main", "pay");

  // Each pair is the new id and then the old one. "merged-planned" is listed as merged and is
  // planned too, and the plan wins: its row and its file stay.
  const PlanRemap remap{{{"shop-cart", "cart"}, {"billing", "pay"}, {"taken", "both"}, {"gone-new", "absent"}},
                        {"merged", "merged-planned"}};
  apply_replan_to_store(*repository_, "main", wiki_dir_, remap, {"shop-cart", "billing", "pay", "taken",
                                                                 "merged-planned", "gone-new"});

  // The moved row keeps every field but its id, file, hashes and status.
  storage::WikiPage expected = cart;
  const storage::WikiPage moved = *wiki().get_wiki_page("main", "shop-cart");
  // The row id and the generation time are copied from the result, which leaves them out of the
  // comparison. All other fields must match what is set here or what "cart" had.
  expected.id = moved.id;
  expected.page_id = "shop-cart";
  expected.rel_path = "pages/shop-cart.md";
  // With no hashes and the stale status, the moved page keeps its old text but is due for a
  // rebuild under its new id.
  expected.source_hashes.clear();
  expected.status = std::string(STALE_STATUS);
  expected.generated_at = moved.generated_at;
  EXPECT_EQ(moved, expected);
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/shop-cart.md"), "# Cart\n");
  EXPECT_FALSE(fs::exists(wiki_dir_ / "pages/cart.md"));
  // An old id that is planned too keeps its row.
  EXPECT_EQ(*wiki().get_wiki_page("main", "pay"), pay);
  // "billing" is a copy: it has the same summary and file text, while "pay" keeps both its row and
  // its file.
  EXPECT_EQ(wiki().get_wiki_page("main", "billing")->summary, pay.summary);
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/pay.md"), "# Pay\n");
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/billing.md"), "# Pay\n");
  // A new id already stored takes nothing.
  EXPECT_EQ(wiki().get_wiki_page("main", "taken")->rel_path, "pages/taken.md");
  // "both" is neither planned nor merged, yet it stays: applying a remap removes only the rows it
  // moved or merged, and the rest is left to the prune.
  EXPECT_TRUE(wiki().get_wiki_page("main", "both").has_value());
  // No row appears for "gone-new", although it is planned, because its old id had nothing stored.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"billing", "both", "merged-planned", "pay", "shop-cart", "taken"}));
  EXPECT_FALSE(fs::exists(wiki_dir_ / "pages/merged.md"));
  EXPECT_TRUE(fs::exists(wiki_dir_ / "pages/merged-planned.md"));

  // The moved page is one the next build writes, and says what its files are.
  const PagePlan plan = [] {
    PagePlan page;
    page.page_id = "shop-cart";
    page.source_files = {"src/cart.py"};
    return page;
  }();
  const auto hashes = repository_->symbols.get_file_content_hashes();
  EXPECT_EQ(select_stale({plan}, existing(), hashes, "s", false), std::set<std::string>{"shop-cart"});
  // Because the move cleared the hashes, the page's file counts as added and not as unchanged,
  // even though the code is the same.
  EXPECT_EQ(page_changes(plan, moved, hashes, "s")["changed_files"]["added"], Json::array({"src/cart.py"}));

  // Applying the same remap again changes nothing.
  const auto before = existing();
  apply_replan_to_store(*repository_, "main", wiki_dir_, remap, {"shop-cart", "billing", "pay", "taken",
                                                                 "merged-planned", "gone-new"});
  EXPECT_EQ(existing(), before);
}

// The order is pin, apply, prune. store() gives both rows the same single file, so they tie for
// the renamed page: "cart" wins by its lower id and "legacy" is merged.
TEST_F(PlanStore, AReplanAppliedAndPrunedLeavesNothingForTheNextReplan) {
  store("cart", "pages/cart.md", "module", "# Cart\n");
  store("legacy", "pages/legacy.md", "module", "# Legacy\n");
  PagePlan renamed;
  renamed.page_id = "shop-cart";
  renamed.source_files = {"src/cart.py"};
  const std::vector<PagePlan> fresh = {renamed};
  const std::set<std::string> ids = {"shop-cart"};

  const PinnedPlan pinned = pin_plan(fresh, std::nullopt, existing(), {"src/cart.py"}, true);
  EXPECT_EQ(pinned.remap, (PlanRemap{{{"shop-cart", "cart"}}, {"legacy"}}));
  apply_replan_to_store(*repository_, "main", wiki_dir_, pinned.remap, ids);
  // Applying has already removed the old and the merged row, which leaves the prune nothing to
  // delete.
  EXPECT_EQ(prune_retired_pages(*repository_, "main", wiki_dir_, existing(), ids, pinned.remap),
            std::vector<std::string>{});
  EXPECT_EQ(stored_ids(), std::vector<std::string>{"shop-cart"});
  EXPECT_EQ(pinning_read(wiki_dir_ / "pages/shop-cart.md"), "# Cart\n");
  EXPECT_FALSE(fs::exists(wiki_dir_ / "pages/legacy.md"));

  const PinnedPlan again = pin_plan(fresh, pinned.plans, existing(), {"src/cart.py"}, true);
  // The row now carries the planned id and keeps itself, so nothing is left to carry over. The
  // prune below then runs without any id spared by a remap and still deletes nothing.
  EXPECT_EQ(again.remap, PlanRemap{});
  EXPECT_EQ(prune_retired_pages(*repository_, "main", wiki_dir_, existing(), ids, again.remap),
            std::vector<std::string>{});
}

// The hashes of both pages still match the index, so the status alone is what makes "overview"
// stale in the last check.
TEST_F(PlanStore, MarkingSynthesisPagesStaleIgnoresIdsNotStored) {
  store("overview", "pages/overview.md");
  store("cart", "pages/cart.md");
  mark_synthesis_stale(*repository_, "main", {"overview", "never-stored"});
  EXPECT_EQ(wiki().get_wiki_page("main", "overview")->status, STALE_STATUS);
  EXPECT_EQ(wiki().get_wiki_page("main", "cart")->status, "built");
  // An unknown id must not create a row: a synthesis page that was never built has nothing to
  // mark.
  EXPECT_FALSE(wiki().get_wiki_page("main", "never-stored").has_value());
  const auto hashes = repository_->symbols.get_file_content_hashes();
  EXPECT_EQ(stale_page_ids(hashes, wiki().list_wiki_pages("main"), "s"), std::set<std::string>{"overview"});
}

}  // namespace
}  // namespace vantel_zorvane::wiki
