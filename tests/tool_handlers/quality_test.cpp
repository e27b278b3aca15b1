// The quality tool over a real index of a small Python and TypeScript repository: the shared
// calls' rows, the exact action words, a component or symbol the index lacks, the pages of
// each list (a limit below 0 is an empty page), the guessed callers apart from the impact,
// the row a guessed caller gets, and the context the handler takes.
#include <gtest/gtest.h>

#include <any>

#include "support/indexer_fixture.h"
#include "support/quality_repo.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"

// A namespace of its own: a unity build compiles the folder's tests in batches.
namespace vantel_zorvane::tool_handlers::quality_test {
namespace {

using test_support::IndexerFixture;

class QualityTool : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    test_support::write_quality_repo(root_);
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // The answer to the arguments as the worker's handler gets them: admitted, then bound.
  Json call(const Json& arguments) {
    const Json admitted = tools::normalize_arguments("quality", arguments).arguments;
    const Json bound = tools::bind_arguments("quality", admitted);
    std::vector<tools::ContextEntry> context = {
        {"repository", repository_.get()}, {"decision_client", std::any()}, {"tools_config", Json(nullptr)}};
    return handle_quality_tool(tools::handler_kwargs(quality_handler_signature(), bound, std::move(context)));
  }
  Json direct(std::string_view action, const QualityRequest& request) {
    return handle_quality(*repository_, action, request);
  }
  static std::vector<std::string> fqns(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("fqn").get<std::string>());
    return out;
  }
};

TEST_F(QualityTool, TheSharedCallsAnswerTheirRows) {
  for (const auto& each : test_support::quality_cases()) {
    const Json answer = call(each.arguments);
    for (const auto& [key, value] : each.fields.items()) {
      EXPECT_EQ(answer.value(key, Json()), value) << each.arguments.dump() << " " << key << ": " << answer.dump(2);
    }
  }
}

TEST_F(QualityTool, OnlyTheExactActionWordsRunAndAnyOtherIsOneErrorNamingThem) {
  for (const std::string word : {"Dead_code", "dead_code ", "IMPACT", "", "cycles", "duplicate"}) {
    EXPECT_EQ(direct(word, {}),
              (Json{{"error", "Unknown action: " + word + ". Must be one of: dead_code, duplicates, circular_deps, impact"}}))
        << word;
  }
  const tools::HandlerArguments without_action({{"repository", std::any(repository_.get())}});
  EXPECT_EQ(handle_quality_tool(without_action),
            (Json{{"error", "Unknown action: None. Must be one of: dead_code, duplicates, circular_deps, impact"}}));
  // Admission takes the synonyms; the handler never sees them.
  EXPECT_EQ(call({{"action", "cycles"}})["level"], "component");
  EXPECT_EQ(direct("circular_deps", {.level = "package"}),
            (Json{{"error", "Unknown level: package. Must be one of: component, file"}}));
  EXPECT_EQ(direct("impact", {}), (Json{{"error", "The impact action needs the fqn of a symbol"}}));
}

// A component or a symbol the index lacks: found false, the nearest names, and a step to
// the same action on the nearest.
TEST_F(QualityTool, AnUnknownComponentOrSymbolIsNotFoundWithTheNearestNames) {
  struct Miss {
    std::string action;
    std::string items_key;
  };
  for (const Miss& each : {Miss{"dead_code", "dead_symbols"}, Miss{"duplicates", "results"}}) {
    const Json answer = direct(each.action, {.component = "billng"});
    EXPECT_EQ(answer["found"], false) << answer.dump();
    EXPECT_EQ(answer[each.items_key], Json::array()) << answer.dump();
    EXPECT_EQ(answer["total_count"], 0);
    EXPECT_EQ(answer["did_you_mean"][0], "billing") << answer.dump();
    EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)][0]["args"],
              (Json{{"action", each.action}, {"component", "billing"}}))
        << answer.dump();
  }
  // A known component answers as ever, without the miss's keys.
  const Json known = direct("dead_code", {.component = "billing"});
  EXPECT_FALSE(known.contains("found")) << known.dump();
  EXPECT_EQ(known["component"], "billing");
  const Json symbol = direct("impact", {.fqn = "orders.order.order_totl"});
  EXPECT_EQ(symbol["found"], false) << symbol.dump();
  EXPECT_EQ(symbol["fqn"], "orders.order.order_totl");
  ASSERT_FALSE(symbol["did_you_mean"].empty()) << symbol.dump();
  EXPECT_EQ(symbol["did_you_mean"][0]["fqn"], "orders.order.order_total") << symbol.dump();
  EXPECT_EQ(symbol[std::string(NEXT_STEPS_KEY)][0]["tool"], "quality") << symbol.dump();
  EXPECT_EQ(symbol[std::string(NEXT_STEPS_KEY)][0]["args"],
            (Json{{"action", "impact"}, {"fqn", "orders.order.order_total"}}));
}

// Each list comes in pages: one row at a time gives the whole list in order, a page past
// the end and a limit of 0 or below are empty pages with the full count.
TEST_F(QualityTool, EachListComesInPagesAndALimitBelowZeroIsAnEmptyPage) {
  struct Listing {
    std::string action;
    std::string items_key;
    QualityRequest request;
  };
  const std::vector<Listing> listings = {
      {"dead_code", "dead_symbols", {}},
      {"duplicates", "results", {}},
      {"circular_deps", "cycles", {.level = "file"}},
  };
  for (const Listing& each : listings) {
    const Json whole = direct(each.action, each.request);
    const std::int64_t total = whole["total_count"].get<std::int64_t>();
    ASSERT_GE(total, 2) << each.action << ": " << whole.dump();
    ASSERT_EQ(whole[each.items_key].size(), static_cast<std::size_t>(total)) << whole.dump();
    EXPECT_EQ(whole["has_more"], false);
    Json joined = Json::array();
    for (std::int64_t offset = 0; offset < total; ++offset) {
      QualityRequest one = each.request;
      one.limit = 1;
      one.offset = offset;
      const Json page = direct(each.action, one);
      ASSERT_EQ(page[each.items_key].size(), 1u) << each.action << " " << offset << ": " << page.dump();
      EXPECT_EQ(page["total_count"], total);
      EXPECT_EQ(page["has_more"], offset + 1 < total) << page.dump();
      joined.push_back(page[each.items_key][0]);
    }
    EXPECT_EQ(joined, whole[each.items_key]) << each.action;
    for (const std::int64_t limit : {0, -1, -5}) {
      QualityRequest empty = each.request;
      empty.limit = limit;
      const Json page = direct(each.action, empty);
      EXPECT_EQ(page[each.items_key], Json::array()) << each.action << " " << limit << ": " << page.dump();
      EXPECT_EQ(page["total_count"], total) << page.dump();
    }
    QualityRequest past = each.request;
    past.offset = total;
    EXPECT_EQ(direct(each.action, past)[each.items_key], Json::array()) << each.action;
    past.offset = -3;  // read as 0
    EXPECT_EQ(direct(each.action, past)[each.items_key], whole[each.items_key]) << each.action;
  }
}

// The guessed caller of a method (a call on a value of unknown type, two classes declaring
// the name) is its neighbour, never one of its callers, and its row says how it was guessed.
TEST_F(QualityTool, TheGuessedCallersAreNeighboursApartFromTheImpact) {
  const Json answer = direct("impact", {.fqn = "billing.invoice.Invoice.label", .depth = 3});
  EXPECT_EQ(answer["found"], true) << answer.dump();
  EXPECT_EQ(fqns(answer["direct_callers"]), std::vector<std::string>{"billing.invoice.Invoice.summary"});
  EXPECT_EQ(answer["transitive_callers"], Json::array());
  ASSERT_EQ(answer["neighbours"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["neighbours"][0],
            (Json{{"fqn", "billing.labels.shelf_label"},
                  {"name", "shelf_label"},
                  {"kind", "function"},
                  {"file", "billing/labels.py"},
                  {"line", 1},
                  {"call_line", 2},
                  {"relation", "guessed"},
                  {"resolution", "ambiguous"},
                  {"reason", guess_reason("ambiguous")}}));
  EXPECT_EQ(answer["neighbour_count"], 1);
  EXPECT_EQ(answer["affected_files"], Json::array({"billing/invoice.py"})) << answer.dump();
  // A page of no rows keeps the counts.
  const Json none = direct("impact", {.fqn = "billing.invoice.Invoice.label", .limit = -5});
  EXPECT_EQ(none["direct_callers"], Json::array());
  EXPECT_EQ(none["neighbours"], Json::array());
  EXPECT_EQ(none["direct_count"], 1);
  EXPECT_EQ(none["neighbour_count"], 1);
  // The proven method of the same name keeps its own callers and has no neighbour.
  const Json order = direct("impact", {.fqn = "orders.order.Order.label"});
  EXPECT_EQ(fqns(order["direct_callers"]), std::vector<std::string>{"orders.legacy.reprice"});
  EXPECT_EQ(order["neighbours"], Json::array());
}

TEST(GuessedCallerRow, SaysHowTheGuessWasMade) {
  quality::Caller caller;
  caller.of = 3;
  caller.id = 9;
  caller.name = "f";
  caller.kind = "function";
  caller.fqn = "a.f";
  caller.path = "a.py";
  caller.line = 4;
  caller.resolution = "model";
  const Json row = guessed_caller_row(caller);
  EXPECT_EQ(row.dump(),
            R"({"fqn":"a.f","name":"f","kind":"function","file":"a.py","line":4,"call_line":null,)"
            R"("relation":"guessed","resolution":"model","reason":")" +
                guess_reason("model") + R"("})");
  EXPECT_NE(guess_reason("model"), guess_reason("ambiguous"));
  caller.call_line = 7;
  EXPECT_EQ(guessed_caller_row(caller)["call_line"], 7);
}

// The registry's bound of the impact depth is the walk's own, and the handler takes the
// dispatcher's decision client and limits without reading them.
TEST(QualityDeclaration, TheImpactDepthIsBoundAtFiveAndTheHandlerTakesTheDecisionContext) {
  const tools::ToolSpec* spec = tools::TOOLS().get("quality");
  ASSERT_NE(spec, nullptr);
  for (const std::string action : {"dead_code", "duplicates", "circular_deps", "impact"}) {
    EXPECT_NE(spec->action(action), nullptr) << action;
  }
  const Json admitted = tools::normalize_arguments("quality", {{"action", "impact"}, {"fqn", "a"}, {"depth", 9}}).arguments;
  EXPECT_EQ(admitted["depth"], 5) << admitted.dump();
  EXPECT_EQ(quality_handler_signature().names.value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"repository", "decision_client", "tools_config"}));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers::quality_test
