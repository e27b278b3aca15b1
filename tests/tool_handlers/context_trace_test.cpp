// The trace action over a real index: proven callers and callees level by level, each
// symbol once, the guessed callers apart, within the token budget; a miss answers the
// nearest symbols.
#include "vantel_zorvane/tool_handlers/code/context_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/context/delta_pack.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using Strings = std::vector<std::string>;

// lib.target is called by svc.mid, itself called by app.top, and calls lib.leaf; g.guesser
// calls a `target` that two files define, so its call is a guess.
const std::vector<std::pair<std::string, std::string>> TRACE_CHAIN = {
    {"lib.py", "def leaf():\n    return 1\n\n\ndef target():\n    return leaf()\n"},
    {"svc.py", "from lib import target\n\n\ndef mid():\n    return target()\n"},
    {"app.py", "from svc import mid\n\n\ndef top():\n    return mid()\n"},
    {"other.py", "def target():\n    return 2\n"},
    {"g.py", "def guesser():\n    return target()\n"},
};

// Indexes small Python files whose calls are known and compares the trace with the list worked out
// by hand. index() must run before trace(), which reads the repository's index; the free functions
// below shorten the rows to names and levels so that whole lists can be compared in order.
class ContextTrace : public test_support::IndexerFixture {
 protected:
  // Returns void because ASSERT_EQ needs that. The files are written first and indexed in one
  // pass, so a call can be matched to a definition in another file whatever their order.
  void index(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) write(path, text);
    ASSERT_EQ(pass().files_failed, 0);
  }
  // Calls the builder directly, without the tool's binding, so depths and budgets outside the
  // usual range reach it as they are.
  Json trace(const std::string& fqn, std::int64_t depth, std::int64_t token_budget = 2000) {
    return build_call_trace(*repository_, {.fqn = fqn, .depth = depth, .token_budget = token_budget});
  }
};

// "fqn@level" of each row of a list, in order.
Strings trace_levels(const Json& rows) {
  // A row for svc.mid at level 1 becomes "svc.mid@1", so one comparison covers the name, the level
  // and the order.
  Strings out;
  for (const Json& row : rows) out.push_back(row["fqn"].get<std::string>() + "@" + std::to_string(row["level"].get<int>()));
  return out;
}

Strings trace_fqns(const Json& rows) {
  Strings out;
  for (const Json& row : rows) out.push_back(row["fqn"].get<std::string>());
  return out;
}

// Gives the keys in the order the object holds them, so a test can pin the order of an answer and
// not only its contents.
Strings trace_keys(const Json& object) {
  Strings out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// The guessed edge lands on one of the two definitions of `target`: the one g.guesser calls.
std::string trace_guessed_target(storage::Database& db) {
  // g.guesser makes a single call, so the first row is the edge wanted. If the indexer stored no
  // such edge the result is an empty string, which the tests reject because it is neither
  // definition.
  const auto row = db.fetchone(
      "SELECT t.fqn FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON t.id = e.target_id "
      "WHERE s.fqn = 'g.guesser' AND e.kind = 'call'");
  return row ? row->at(0).as_text() : "";
}

TEST_F(ContextTrace, CallersTwoLevelsUpAndCalleesOneDownEachOnceWithGuessedApart) {
  index(TRACE_CHAIN);
  // Both definitions of `target` get the proven chain's shape only for lib.target; the
  // guessed caller is traced on whichever definition the indexer chose.
  const Json answer = trace("lib.target", 2);
  ASSERT_EQ(answer["found"], true) << answer.dump();
  EXPECT_EQ(trace_keys(answer), (Strings{"found", "symbol", "depth", "callers", "callees", "neighbours", "callers_found",
                                         "callees_found", "neighbours_found", "omitted", "truncated", "capped",
                                         "tokens_used", "token_budget"}));
  EXPECT_EQ(answer["symbol"], (Json{{"fqn", "lib.target"}, {"kind", "function"}, {"file", "lib.py"}, {"line", 5},
                                    {"signature", "def target():"}}));
  EXPECT_EQ(answer["depth"], 2);
  EXPECT_EQ(trace_levels(answer["callers"]), (Strings{"svc.mid@1", "app.top@2"}));
  EXPECT_EQ(trace_levels(answer["callees"]), (Strings{"lib.leaf@1"}));
  EXPECT_EQ(answer["callers"][0], (Json{{"fqn", "svc.mid"}, {"kind", "function"}, {"file", "svc.py"}, {"line", 4},
                                        {"call_line", 5}, {"level", 1}}));
  EXPECT_EQ(answer["callees"][0]["call_line"], 6);
  EXPECT_EQ(answer["callers_found"], 2);
  EXPECT_EQ(answer["callees_found"], 1);
  EXPECT_EQ(answer["omitted"], 0);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["capped"], false);
  EXPECT_EQ(answer["token_budget"], 2000);

  const std::string guessed = trace_guessed_target(repository_->db());
  ASSERT_TRUE(guessed == "lib.target" || guessed == "other.target") << guessed;
  // If the guess landed on other.target, that definition has to be traced instead, or the guessed
  // caller would not show up. Otherwise the first answer serves.
  const Json with_guess = guessed == "lib.target" ? answer : trace(guessed, 2);
  ASSERT_EQ(with_guess["neighbours"].size(), 1u) << with_guess.dump();
  EXPECT_EQ(with_guess["neighbours"][0]["fqn"], "g.guesser");
  EXPECT_EQ(with_guess["neighbours"][0]["relation"], GUESSED_RELATION);
  EXPECT_EQ(with_guess["neighbours"][0]["resolution"], "ambiguous");
  EXPECT_EQ(with_guess["neighbours_found"], 1);
  for (const char* list : {"callers", "callees"}) {
    // A guess may appear only among the neighbours, so both proven lists are searched for it.
    const Strings fqns = trace_fqns(with_guess[list]);
    EXPECT_EQ(std::count(fqns.begin(), fqns.end(), "g.guesser"), 0) << list;
  }
  // The other definition has no guess of its own.
  const Json without = trace(guessed == "lib.target" ? "other.target" : "lib.target", 2);
  // The indexer ties the call to one definition, so the other one must show no guess at all.
  EXPECT_TRUE(without["neighbours"].empty()) << without.dump();
  EXPECT_EQ(without["neighbours_found"], 0);
}

TEST_F(ContextTrace, DepthBoundsTheWalkAndIsClamped) {
  index(TRACE_CHAIN);
  struct Case {
    std::int64_t depth;
    std::int64_t read_as;
    Strings callers;
  };
  // A depth below 1 is read as 1 and one above 5 as 5, and the answer reports the depth used. The
  // chain has only two levels of callers, so 99 finds the same two as 2 does.
  for (const Case& c : {Case{1, 1, {"svc.mid@1"}}, Case{0, 1, {"svc.mid@1"}}, Case{-7, 1, {"svc.mid@1"}},
                        Case{2, 2, {"svc.mid@1", "app.top@2"}}, Case{99, 5, {"svc.mid@1", "app.top@2"}}}) {
    const Json answer = trace("lib.target", c.depth);
    EXPECT_EQ(answer["depth"], c.read_as) << c.depth;
    EXPECT_EQ(trace_levels(answer["callers"]), c.callers) << c.depth;
    EXPECT_EQ(answer["callers_found"], c.callers.size()) << c.depth;
    // leaf calls nothing, so the callees stay the same at each depth.
    EXPECT_EQ(trace_levels(answer["callees"]), (Strings{"lib.leaf@1"})) << c.depth;
  }
}

TEST_F(ContextTrace, ADiamondListsItsCallerOnceAtTheLeastLevel) {
  // near calls base directly and through left; root reaches base through left and right.
  index({{"d.py",
          "def base():\n    return 1\n\n\ndef left():\n    return base()\n\n\ndef right():\n    return base()\n\n\n"
          "def root():\n    left()\n    return right()\n\n\ndef near():\n    left()\n    return base()\n"}});
  const Json answer = trace("d.base", 3);
  // near also reaches base through left, which would put it at level 2, but its direct call wins
  // and it is listed at 1. root is reached through left and through right, both at level 2, and
  // has one row.
  EXPECT_EQ(trace_levels(answer["callers"]), (Strings{"d.left@1", "d.right@1", "d.near@1", "d.root@2"})) << answer.dump();
  EXPECT_EQ(answer["callers_found"], 4);
  EXPECT_TRUE(answer["callees"].empty());
  // Downwards the same: root reaches base by two paths of two calls.
  const Json down = trace("d.root", 3);
  // left and right are one call away from root and base is two, so base has one row at level 2
  // although both lead to it.
  EXPECT_EQ(trace_levels(down["callees"]), (Strings{"d.left@1", "d.right@1", "d.base@2"})) << down.dump();
  EXPECT_TRUE(down["callers"].empty());
}

TEST_F(ContextTrace, RecursionAndCyclesEndAndListNothingTwice) {
  index({{"r.py",
          "def fact(n):\n    return n * fact(n - 1)\n\n\ndef ping(n):\n    return pong(n)\n\n\n"
          "def pong(n):\n    return ping(n) + fact(n)\n"}});
  // A depth of 5 leaves room to go round the cycle more than once, so it is not the depth that
  // keeps the lists short. fact's call to itself gives no row in either list.
  const Json fact = trace("r.fact", 5);
  // pong calls fact directly and ping calls pong. The next step up leads back to pong, which is
  // already listed, so the walk ends there.
  EXPECT_EQ(trace_levels(fact["callers"]), (Strings{"r.pong@1", "r.ping@2"})) << fact.dump();
  EXPECT_TRUE(fact["callees"].empty()) << fact.dump();
  const Json ping = trace("r.ping", 5);
  // pong calls ping and ping calls pong: one row in each list, the traced symbol in none.
  EXPECT_EQ(trace_levels(ping["callers"]), (Strings{"r.pong@1"})) << ping.dump();
  // Down from ping comes pong, then ping again, which is left out as the symbol traced, and fact
  // at level 2.
  EXPECT_EQ(trace_levels(ping["callees"]), (Strings{"r.pong@1", "r.fact@2"})) << ping.dump();
  EXPECT_EQ(ping["callers_found"], 1);
  EXPECT_EQ(ping["callees_found"], 2);
}

TEST_F(ContextTrace, TheBudgetTakesRowsLevelByLevelAndCountsTheRest) {
  index(TRACE_CHAIN);
  // The budget is far above what four rows need, so this answer supplies both the rows and their
  // costs.
  const Json full = trace("lib.target", 2, 200000);
  const std::string guessed = trace_guessed_target(repository_->db());
  // The budgets below count the guessed row on lib.target. Had the indexer chosen the other
  // definition, that row would be missing and the sums would be wrong, so the test stops here.
  ASSERT_EQ(guessed, "lib.target") << "the guess landed on the other definition; the rows below assume lib.target";
  const Json& mid = full["callers"][0];
  const Json& top = full["callers"][1];
  const Json& leaf = full["callees"][0];
  const Json& guess = full["neighbours"][0];
  const std::int64_t all = context::delta_row_cost(mid) + context::delta_row_cost(top) +
                           context::delta_row_cost(leaf) + context::delta_row_cost(guess);
  // tokens_used is the sum of the rows' costs and nothing else; the symbol and the counters are
  // not part of it.
  EXPECT_EQ(full["tokens_used"], all);
  struct Case {
    std::int64_t budget;
    Strings callers;
    Strings callees;
    std::size_t neighbours;
  };
  // A caller and a callee by turns, each side in level order, then the guesses; a side's
  // first row that does not fit ends that side.
  const std::int64_t one = context::delta_row_cost(mid);
  const std::int64_t two = one + context::delta_row_cost(leaf);
  const std::int64_t three = two + context::delta_row_cost(top);
  // The budgets sit right on the edges. One token below the cost of mid shows nothing and the
  // exact cost shows mid; all - 1 loses just the guess and all loses nothing.
  for (const Case& c : {Case{0, {}, {}, 0}, Case{one - 1, {}, {}, 0}, Case{one, {"svc.mid"}, {}, 0},
                        Case{two, {"svc.mid"}, {"lib.leaf"}, 0}, Case{three, {"svc.mid", "app.top"}, {"lib.leaf"}, 0},
                        Case{all - 1, {"svc.mid", "app.top"}, {"lib.leaf"}, 0},
                        Case{all, {"svc.mid", "app.top"}, {"lib.leaf"}, 1}}) {
    const Json answer = trace("lib.target", 2, c.budget);
    EXPECT_EQ(trace_fqns(answer["callers"]), c.callers) << c.budget;
    EXPECT_EQ(trace_fqns(answer["callees"]), c.callees) << c.budget;
    EXPECT_EQ(answer["neighbours"].size(), c.neighbours) << c.budget;
    const std::size_t shown = c.callers.size() + c.callees.size() + c.neighbours;
    // The found counts tell what the walk reached and do not shrink with the budget; only the
    // lists do.
    EXPECT_EQ(answer["callers_found"], 2) << c.budget;
    EXPECT_EQ(answer["callees_found"], 1) << c.budget;
    EXPECT_EQ(answer["neighbours_found"], 1) << c.budget;
    // Four rows exist: two callers, one callee and one guess. With the budget two, mid and leaf
    // are shown, so 2 are omitted and the answer is truncated.
    EXPECT_EQ(answer["omitted"], 4 - shown) << c.budget;
    EXPECT_EQ(answer["truncated"], shown < 4) << c.budget;
    EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), c.budget);
    EXPECT_EQ(answer["token_budget"], c.budget);
  }
  // A negative budget is read as 0 and a huge one as the maximum, and the answer reports the
  // budget used, not the one sent.
  EXPECT_EQ(trace("lib.target", 2, -5)["token_budget"], 0);
  EXPECT_EQ(trace("lib.target", 2, 1'000'000'000)["token_budget"], TRACE_MAX_TOKEN_BUDGET);
}

TEST_F(ContextTrace, AHubsCallersDoNotCrowdOutItsCallees) {
  std::string text = "def a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef c():\n    return 3\n\n\n"
                     "def hub():\n    return a() + b() + c()\n";
  // The names run from user10 to user29, so they have the same length and sort the same as text
  // and as numbers.
  for (int i = 0; i < 20; ++i) text += "\n\ndef user" + std::to_string(10 + i) + "():\n    return hub()\n";
  index({{"h.py", text}});
  const Json full = trace("h.hub", 1, 200000);
  ASSERT_EQ(full["callers"].size(), 20u) << full.dump();
  ASSERT_EQ(full["callees"].size(), 3u) << full.dump();
  // Room for about eight rows: the three callees and five callers.
  std::int64_t eight = 0;
  // The budget is the exact cost of the eight rows expected. Taking turns uses three callers and
  // three callees, and when the callees run out the remaining room goes to two more callers.
  for (int i = 0; i < 3; ++i) eight += context::delta_row_cost(full["callees"][i]);
  for (int i = 0; i < 5; ++i) eight += context::delta_row_cost(full["callers"][i]);
  const Json small = trace("h.hub", 1, eight);
  EXPECT_EQ(trace_fqns(small["callees"]), (Strings{"h.a", "h.b", "h.c"})) << small.dump();
  EXPECT_EQ(trace_fqns(small["callers"]), (Strings{"h.user10", "h.user11", "h.user12", "h.user13", "h.user14"}));
  // 20 callers and 3 callees make 23 rows, and 8 of them are shown.
  EXPECT_EQ(small["omitted"], 15);
  EXPECT_EQ(small["truncated"], true);
}

TEST_F(ContextTrace, AHubIsReadUpToItsBoundAndSaysSo) {
  std::string text = "def hub():\n    return 1\n";
  // Three callers more than are read for one symbol, so the bound is certain to be reached.
  // Numbering from 100 keeps h.c100 the first by name and by place in the file.
  for (int i = 0; i < TRACE_ROWS_PER_SYMBOL + 3; ++i) {
    text += "\n\ndef c" + std::to_string(100 + i) + "():\n    return hub()\n";
  }
  index({{"h.py", text}});
  const Json answer = trace("h.hub", 1, 200000);
  // callers_found stops at the bound, so in a capped answer it is the number read and not the
  // number of callers that exist.
  EXPECT_EQ(answer["callers_found"], TRACE_ROWS_PER_SYMBOL);
  EXPECT_EQ(answer["callers"].size(), static_cast<std::size_t>(TRACE_ROWS_PER_SYMBOL));
  EXPECT_EQ(answer["callers"][0]["fqn"], "h.c100");
  EXPECT_EQ(answer["capped"], true);
  // capped and truncated are separate: the bound limited what was read, but the budget dropped
  // none of the rows read.
  EXPECT_EQ(answer["truncated"], false);
  // c100 has one callee and no callers, far below the bound, so the mark belongs to the symbol
  // traced and not to the index.
  EXPECT_EQ(trace("h.c100", 1)["capped"], false);
}

TEST_F(ContextTrace, AMissAnswersTheNearestSymbolsAndTheirTrace) {
  index(TRACE_CHAIN);
  // Two letters are swapped, which keeps lib.target the nearest name.
  const Json answer = trace("lib.targte", 3);
  EXPECT_EQ(answer["found"], false) << answer.dump();
  EXPECT_EQ(answer["fqn"], "lib.targte");
  ASSERT_FALSE(answer["did_you_mean"].empty()) << answer.dump();
  EXPECT_EQ(answer["did_you_mean"][0]["fqn"], "lib.target");
  const Json& steps = answer[std::string(NEXT_STEPS_KEY)];
  ASSERT_EQ(steps.size(), 1u) << answer.dump();
  EXPECT_EQ(steps[0]["tool"], "context");
  // The step repeats the depth that was asked for, 3, and changes only the name, so following it
  // gives the trace the caller wanted.
  EXPECT_EQ(steps[0]["args"], (Json{{"action", "trace"}, {"fqn", "lib.target"}, {"depth", 3}}));
  // A miss leaves the list out altogether. An empty one would read as a symbol that nobody calls.
  EXPECT_FALSE(answer.contains("callers"));
}

TEST_F(ContextTrace, ABlankOrOverlongFqnIsAnError) {
  // The index is filled first, so the errors come from the name alone and not from an empty
  // repository.
  index(TRACE_CHAIN);
  // Spaces, tabs and newlines count as blank, and the last name is one character over the limit.
  for (const std::string& fqn : {std::string(), std::string("  \t\n"), std::string(TRACE_MAX_FQN_CHARS + 1, 'x')}) {
    const Json answer = trace(fqn, 2);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    // The error stands alone: no found, no suggestions and no lists, which sets it apart from a
    // miss.
    EXPECT_EQ(answer.size(), 1u) << answer.dump();
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_EQ(trace("", 2)["error"], "The trace action needs the fqn of a symbol");
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
