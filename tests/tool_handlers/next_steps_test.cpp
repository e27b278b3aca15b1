// The last step of every answer: null fields, the freshness block, the next steps and their
// budget, the signals and usual follow-ups, and the suggestions for a miss.
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/captured_log.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// The raw string literals keep the JSON readable, and malformed text throws, so a typing mistake
// fails its test at once.
Json J(const char* text) { return Json::parse(text); }

// The steps of the finished answer with every declared tool served, or null when it has none.
Json steps_of(const Json& response, const char* tool, std::optional<std::string> action = std::nullopt,
              const Json& arguments = nullptr) {
  // No freshness block is passed, so the steps depend on the answer, the tool, the action and the
  // request alone. The result is a null Json when the key is absent, which is why tests for "no
  // steps" compare with nullptr.
  const Json finished = finish_answer(response, tool, action, arguments, nullptr, tools::declared_tools());
  return finished.contains("next_steps") ? finished["next_steps"] : Json();
}

// Null is dropped as the value of an object field but kept as an element of an array, where
// removing it would shift the positions of the others. False, 0, empty text and empty containers
// are values and stay.
TEST(FinishAnswer, DropsNullFieldsAtAnyDepthAndLeavesTheCallersAnswerAlone) {
  const Json response = J(R"({"a": null, "rows": [{"x": 1, "y": null, "deep": [{"z": null, "w": 2}]}],
                              "list": [1, null, 2], "kept": [false, 0, "", [], {}], "f": false, "e": {}})");
  // The copy is taken before the call, so the comparison below shows that the finishing step works
  // on its own copy and not on the caller's object.
  const Json before = response;
  const Json finished = finish_answer(response, "explore");
  // Comparing the dumped text also fixes the order of the fields, which comparing the parsed
  // values would not make visible.
  EXPECT_EQ(finished.dump(),
            R"({"rows":[{"x":1,"deep":[{"w":2}]}],"list":[1,null,2],"kept":[false,0,"",[],{}],"f":false,"e":{}})");
  EXPECT_EQ(response, before);
  const Json with_steps = finish_answer(J(R"({"fqn": "a.b", "file": "src/a.py", "x": null})"), "symbol", "detail");
  EXPECT_TRUE(with_steps.contains("next_steps"));
  // The outer null is an array element and stays, while the object beside it loses its one field
  // and is left empty rather than removed.
  EXPECT_EQ(without_null_fields(J(R"([null, {"a": null}])")).dump(), R"([null,{}])");
}

TEST(FinishAnswer, TheToolsOwnStepsTakeThePlaceOfAllOthersAndComeLast) {
  // The answer also has an fqn and a file, which would give a symbol detail its usual follow-ups.
  // They do not appear, because the handler's own steps win. The null inside the first step's args
  // is dropped like any other null field.
  const Json two = J(R"({"next_steps": [{"tool": "symbol", "args": {"fqn": "a", "drop": null}, "reason": "r1"},
                                     {"tool": "file", "args": {}, "reason": "r2"}],
                         "fqn": "x", "file": "src/x.py"})");
  const Json finished = finish_answer(two, "symbol", "detail", nullptr, nullptr, tools::declared_tools());
  EXPECT_EQ(finished.back().dump(),
            R"([{"tool":"symbol","args":{"fqn":"a"},"reason":"r1"},{"tool":"file","args":{},"reason":"r2"}])");
  // The key stood first in the input, so this shows that it is moved to the end and not just left
  // where it was.
  EXPECT_EQ(std::prev(finished.end()).key(), "next_steps");
  Json five = J(R"({"next_steps": []})");
  // Each step has a different query, so the five stay distinct calls and the count below can be
  // lost to nothing but a cut.
  for (int i = 0; i < 5; ++i) five["next_steps"].push_back(step("explore", "r", {{"query", std::to_string(i)}}));
  EXPECT_EQ(steps_of(five, "explore").size(), 5u);  // not cut to MAX_STEPS
  // An empty list of own steps is not sent as an empty list: the key goes away.
  EXPECT_EQ(finish_answer(J(R"({"next_steps": [], "route": "question"})"), "explore").dump(), R"({"route":"question"})");
}

// The same three-step answer is finished three times, and just the amount of hint text in it
// changes: none, a long note, and a long hint deep inside a row.
TEST(FinishAnswer, ASmallAnswerKeepsItsStepsWithinTheFloorAndHeavyHintsKeepOnlyTheFirst) {
  const Json detail = J(R"({"found": true, "fqn": "app.a.f", "file": "src/app/a.py", "start_line": 3})");
  const Json steps = steps_of(detail, "symbol", "detail");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps.dump(),
            R"([{"tool":"symbol","args":{"action":"callers","fqn":"app.a.f"},"reason":"Who calls the best hit"},)"
            R"({"tool":"symbol","args":{"action":"references","fqn":"app.a.f"},"reason":"Every use of it"},)"
            R"({"tool":"tests","args":{"action":"for_file","path":"src/app/a.py"},"reason":"Its file's tests"}])");
  Json noisy = detail;
  // 400 characters of note use up the room the steps share with the other hints. The first step
  // still stays, so a heavy answer keeps one way forward.
  noisy["note"] = std::string(400, 'n');
  EXPECT_EQ(steps_of(noisy, "symbol", "detail").size(), 1u);
  Json nested = detail;
  nested["rows"] = J(R"([{"hints": ["a long hint that counts wherever it stands in the answer"]}])");
  // The parsed text just gives the shape; the hint is then replaced by 400 characters. It lies
  // inside an array inside a row, so a count of the top-level fields alone would miss it and leave
  // three steps.
  nested["rows"][0]["hints"][0] = std::string(400, 'h');
  EXPECT_EQ(steps_of(nested, "symbol", "detail").size(), 1u);
}

TEST(FinishAnswer, JoinsTheIndexFreshnessAfterTheHandlersAndCountsItsHint) {
  // Both sides have a hint. The index's text replaces "old" in its place, the handler's "wiki"
  // field stays, and "index" is appended, which gives the order wiki, hint, index.
  const Json response = J(R"({"content": "page", "freshness": {"wiki": "stale", "hint": "old"}})");
  const Json block = J(R"({"index": "indexing", "hint": "An index pass is running"})");
  const Json finished = finish_answer(response, "wiki", "read", nullptr, block);
  EXPECT_EQ(finished["freshness"].dump(), R"({"wiki":"stale","hint":"An index pass is running","index":"indexing"})");
  // An empty block means there is nothing to report about the index, and it leaves no empty
  // freshness field in the answer.
  EXPECT_FALSE(finish_answer(J(R"({"a": 1})"), "explore", std::nullopt, nullptr, Json::object()).contains("freshness"));
  EXPECT_FALSE(finish_answer(J(R"({"a": 1})"), "explore").contains("freshness"));
}

// The suggestions climb one step at a time: a search by name or text that finds nothing leads to a
// search by meaning, and a search by meaning that finds nothing leads to explore, so no search
// suggests itself again.
TEST(Signals, ZeroHitSearchesAskByMeaningOrExplore) {
  const Json none = J(R"({"symbols": [], "total_count": 0})");
  EXPECT_EQ(steps_of(none, "search", "symbols", J(R"({"query": "parse cfg"})")).dump(),
            R"([{"tool":"search","args":{"action":"semantic","query":"parse cfg"},"reason":"No hits: search by meaning"}])");
  EXPECT_EQ(steps_of(none, "search", "semantic", J(R"({"query": "parse cfg"})")).dump(),
            R"([{"tool":"explore","args":{"query":"parse cfg"},"reason":"No close match: ask explore"}])");
  EXPECT_EQ(steps_of(J(R"({"matches": [], "total_count": 0})"), "search", "code", J(R"({"query": "x"})"))[0]["tool"],
            "search");
  // The answer's query serves when the request's is empty; no query anywhere, no signal.
  EXPECT_EQ(steps_of(J(R"({"total_count": 0, "query": "from answer"})"), "search", "definition", J(R"({"query": ""})"))
                [0]["args"]["query"],
            "from answer");
  // The request has no arguments and the answer no query, so there is nothing to search for and
  // the zero count alone gives no step.
  EXPECT_EQ(steps_of(none, "search", "symbols"), nullptr);
  // An answer that counts nothing gives no zero-hit signal.
  EXPECT_EQ(steps_of(J(R"({"note": "x"})"), "search", "symbols", J(R"({"query": "q"})")), nullptr);
}

// The zero-hit step serves as the probe: it appears just when the count comes out as 0, so each
// case shows which field was believed.
TEST(Signals, TheHitCountPrefersTotalsThenTheFirstHitList) {
  const Json query = J(R"({"query": "q"})");
  // The total of 0 is believed over the one row in the list.
  EXPECT_EQ(steps_of(J(R"({"total_count": 0, "symbols": [{"fqn": "a"}]})"), "search", "symbols", query)[0]["reason"],
            "No hits: search by meaning");
  // A text "0" is no count, so the next field, total, is read instead.
  EXPECT_EQ(steps_of(J(R"({"total_count": "0", "total": 0})"), "search", "symbols", query)[0]["reason"],
            "No hits: search by meaning");
  // Without totals the first hit list decides: symbols is empty, which counts as 0, although files
  // holds an entry.
  EXPECT_EQ(steps_of(J(R"({"symbols": [], "files": ["a.py"]})"), "search", "symbols", query)[0]["reason"],
            "No hits: search by meaning");
}

TEST(Signals, ManyCallersSuggestTheBlastRadiusAndAnUntestedFileItsTests) {
  const Json ask = J(R"({"fqn": "app.run"})");
  // Seven and eight lie on both sides of the threshold. The lists are empty in both answers, so
  // the number comes from total_count.
  const Json seven = J(R"({"callers": [], "total_count": 7})");
  // Iterating over a null Json runs no rounds, so this also passes when there are no steps at all:
  // what it rules out is the quality step.
  for (const Json& each : steps_of(seven, "symbol", "callers", ask)) EXPECT_NE(each["tool"], "quality");
  const Json eight = J(R"({"callers": [], "total_count": 8})");
  EXPECT_EQ(steps_of(eight, "symbol", "callers", ask)[0].dump(),
            R"({"tool":"quality","args":{"action":"impact","fqn":"app.run"},"reason":"8 callers: check the blast radius"})");
  EXPECT_EQ(steps_of(J(R"({"references": [], "total_count": 12})"), "symbol", "references", ask)[0]["reason"],
            "12 references: check the blast radius");
  EXPECT_EQ(steps_of(eight, "symbol", "callers"), nullptr);  // no fqn anywhere
  const Json untested = J(R"({"tests": [], "total_count": 0})");
  // The path comes from the request, since the answer names no file, and it is wrapped in a list
  // because changed_files takes several.
  EXPECT_EQ(steps_of(untested, "tests", "for_file", J(R"({"path": "src/a.py"})")).dump(),
            R"([{"tool":"tests","args":{"action":"recommended","changed_files":["src/a.py"]},)"
            R"("reason":"No test covers it: tests for a change of it"}])");
  // A path that is not text is ignored rather than converted, and with no other file to name there
  // is no step.
  EXPECT_EQ(steps_of(untested, "tests", "for_file", J(R"({"path": 3})")), nullptr);
}

// Steps of tools or actions that are not served are never offered, the tool's own
// included; an answer left with none has no steps key.
TEST(FinishAnswer, OnlyServedToolsAndActionsAreOffered) {
  const Json status = J(R"({"status": "ready", "fqn": "x"})");
  const std::string key(NEXT_STEPS_KEY);
  // An empty registry serves nothing, so every step falls away and the key with them. The next
  // call leaves the registry out and gets the step, so the same answer does earn one.
  EXPECT_FALSE(finish_answer(status, "status", "check", nullptr, nullptr, tools::ToolRegistry(std::vector<tools::ToolSpec>{})).contains(key));
  EXPECT_EQ(finish_answer(status, "status", "check").at(key).dump(),
            R"([{"tool":"architecture","args":{"action":"components"},"reason":"The components of the code"}])");
  Json given = Json::object();
  // Without the quality tool just r3 and r4 survive: r1 names the missing tool, r2 an action
  // symbol does not have, r5 an action on explore, which takes none, and r6 no tool at all. The
  // survivors keep their order.
  given[key] = J(R"([{"tool": "quality", "args": {"action": "dead_code", "path": "a.py"}, "reason": "r1"},
                     {"tool": "symbol", "args": {"action": "impact", "fqn": "a"}, "reason": "r2"},
                     {"tool": "symbol", "args": {"action": "callers", "fqn": "a"}, "reason": "r3"},
                     {"tool": "explore", "args": {"query": "a"}, "reason": "r4"},
                     {"tool": "explore", "args": {"action": "x", "query": "a"}, "reason": "r5"},
                     {"args": {}, "reason": "r6"}])");
  // The registry as served, without the quality tool.
  tools::BuiltTable built = tools::built_table();
  // Taking the tool out of the built table and viewing the declared tools through it leaves the
  // declarations untouched, so later calls with the default registry still offer quality.
  std::erase_if(built, [](const auto& entry) { return entry.first == "quality"; });
  const tools::ToolRegistry without_quality = tools::built_view(tools::declared_tools(), built);
  EXPECT_EQ(finish_answer(given, "search", "code", nullptr, nullptr, without_quality).at(key).dump(),
            R"([{"tool":"symbol","args":{"action":"callers","fqn":"a"},"reason":"r3"},)"
            R"({"tool":"explore","args":{"query":"a"},"reason":"r4"}])");
  // Eight references: without the blast radius served, the usual follow-up stands alone.
  Json many = J(R"({"fqn": "app.run", "references": []})");
  // Eight rows and no total_count: the count comes from the list and just reaches the blast-radius
  // threshold.
  for (int i = 0; i < 8; ++i) many["references"].push_back({{"fqn", "app.c" + std::to_string(i)}});
  const Json steps =
      finish_answer(many, "symbol", "references", J(R"({"fqn": "app.run"})"), nullptr, without_quality).at(key);
  for (const Json& each : steps) EXPECT_NE(each["tool"], "quality") << steps.dump();
  // The dropped step leaves no gap: the usual follow-up moves up to the first place.
  EXPECT_EQ(steps[0]["args"]["action"], "callers") << steps.dump();
  // Served, the quality tool's steps are offered: the given dead-code step and the blast radius.
  EXPECT_EQ(finish_answer(given, "search", "code").at(key)[0]["tool"], "quality");
  const Json served = finish_answer(many, "symbol", "references", J(R"({"fqn": "app.run"})")).at(key);
  EXPECT_EQ(served[0].dump(),
            R"({"tool":"quality","args":{"action":"impact","fqn":"app.run"},"reason":"8 references: check the blast radius"})");
}

TEST(FollowUps, RowsByToolAndAction) {
  EXPECT_EQ(steps_of(J(R"({"status": "ready", "fqn": "x"})"), "status", "check").dump(),
            R"([{"tool":"architecture","args":{"action":"components"},"reason":"The components of the code"}])");
  // The first row is a section of a readme and the second a function, so a step that took the
  // first row blindly would ask for references to a heading.
  const Json dead = J(R"({"dead_symbols": [{"fqn": "a.readme", "kind": "section", "file": "README.md"},
                                          {"fqn": "a.f", "kind": "function", "file": "src/a.py"}]})");
  // The rows are there, but this action has no usual follow-up, so the action decides and not the
  // content of the answer.
  EXPECT_EQ(steps_of(dead, "quality", "circular_deps"), nullptr);
  EXPECT_EQ(steps_of(dead, "quality", "duplicates")[0]["args"]["action"], "detail");
  EXPECT_EQ(steps_of(dead, "quality", "dead_code").dump(),
            R"([{"tool":"symbol","args":{"action":"references","fqn":"a.f"},"reason":"Check it has no references"}])");
  // Without an action the quality tool gets the same steps as for dead_code.
  EXPECT_EQ(steps_of(dead, "quality").dump(), steps_of(dead, "quality", "dead_code").dump());
  const Json hierarchy = J(R"({"fqn": "a.C", "ancestors": []})");
  // The order of the two steps is part of the rule, since a tight budget drops the later ones
  // first.
  EXPECT_EQ(steps_of(hierarchy, "symbol", "hierarchy")[0]["args"]["action"], "references");
  EXPECT_EQ(steps_of(hierarchy, "symbol", "hierarchy")[1]["args"]["action"], "callers");
  EXPECT_EQ(steps_of(J(R"({"route": "question"})"), "explore"), nullptr);
}

TEST(FollowUps, TakeTheirArgumentFromTheAnswerInOrder) {
  // fqn: a first hit that is no code symbol is passed over, even for a later list.
  const Json hits = J(R"({"symbols": [{"fqn": "docs.intro", "kind": "section", "file": "docs/intro.md"}],
                          "results": [{"fqn": "app.b", "kind": "function", "file": "src/b.py"}]})");
  EXPECT_EQ(steps_of(hits, "search", "symbols")[0]["args"]["fqn"], "app.b");
  // The answer's own fqn is about the whole answer and so comes before any hit in its lists.
  EXPECT_EQ(steps_of(J(R"({"fqn": "own.f", "symbols": [{"fqn": "app.b"}]})"), "search", "symbols")[0]["args"]["fqn"],
            "own.f");
  // The hit has a name but no fqn. A name is not taken in its place; the fqn of the request serves
  // instead.
  EXPECT_EQ(steps_of(J(R"({"symbols": [{"name": "x"}]})"), "search", "symbols", J(R"({"fqn": "asked"})"))[0]["args"]["fqn"],
            "asked");
  // path: the answer's file first, then a plain path of "files", never a text of "symbols".
  EXPECT_EQ(steps_of(J(R"({"file": "a.py", "files": ["b.py"]})"), "files")[0]["args"]["path"], "a.py");
  EXPECT_EQ(steps_of(J(R"({"files": ["b.py", "c.py"]})"), "files")[0]["args"]["path"], "b.py");
  EXPECT_EQ(steps_of(J(R"({"symbols": ["b.py"], "total": 1})"), "tests"), nullptr);
  // component: only a hit's name.
  EXPECT_EQ(steps_of(J(R"({"components": [{"name": "api"}]})"), "architecture", "components")[0]["args"]["component"],
            "api");
  // A component without a name gives no step, rather than one with an empty argument or with its
  // layer as the name.
  EXPECT_EQ(steps_of(J(R"({"components": [{"layer": "x"}]})"), "architecture", "components"), nullptr);
}

TEST(FollowUps, TheTestsStepCoversWhatTheAnswerIsAbout) {
  // Picks the arguments of the first tests step, so the cases below do not depend on which other
  // steps stand around it. Null means that no such step was offered.
  auto tests_args = [](const Json& response, const char* tool, std::optional<std::string> action,
                       const Json& arguments = nullptr) -> Json {
    for (const Json& each : steps_of(response, tool, std::move(action), arguments)) {
      if (each["tool"] == "tests") return each["args"];
    }
    return nullptr;
  };
  Json twelve = Json::array();
  for (int i = 0; i < 12; ++i) twelve.push_back("f" + std::to_string(i) + ".py");
  // Three files are few enough to be named, and naming them is preferred to the branch, which is
  // more exact about what changed.
  EXPECT_EQ(tests_args(J(R"({"files": ["a.py", "b.py", "c.py"], "base_branch": "main"})"), "git", "changes").dump(),
            R"({"action":"recommended","changed_files":["a.py","b.py","c.py"]})");
  // Twelve files are too many to name when a base branch can stand for them all.
  EXPECT_EQ(tests_args({{"files", twelve}, {"base_branch", "main"}}, "git", "changes").dump(),
            R"({"action":"recommended","base_branch":"main"})");
  // Without a branch there is nothing shorter to name, so the list is used after all, cut from 12
  // to 10.
  EXPECT_EQ(tests_args({{"files", twelve}}, "git", "changes")["changed_files"].size(), 10u);
  // Four files would fit, but three more were left out of the answer. A list known to be
  // incomplete gives way to the branch, which covers all seven.
  EXPECT_EQ(tests_args(J(R"({"files": ["a", "b", "c", "d"], "files_omitted": 3, "base_branch": "dev"})"), "context",
                       "delta")["base_branch"],
            "dev");
  EXPECT_EQ(tests_args(J(R"({"base_branch": "dev"})"), "context", "delta")["base_branch"], "dev");
  EXPECT_EQ(tests_args(J(R"({"status": "ok"})"), "context", "delta"), nullptr);
  // An empty branch name counts as no branch, so no step is made with an empty argument.
  EXPECT_EQ(tests_args(J(R"({"base_branch": ""})"), "context", "delta"), nullptr);
  // Without files or a branch the tests step is left out, while the context step needs no argument
  // and stays.
  EXPECT_EQ(steps_of(J(R"({"status": "ok"})"), "git", "changes").dump(),
            R"([{"tool":"context","args":{"action":"delta"},"reason":"Context for reviewing the changes"}])");
  // The files an answer is about.
  EXPECT_EQ(tests_args(J(R"({"file": "A", "affected_files": ["A", "B"]})"), "quality", "impact")["changed_files"],
            Json::array({"A", "B"}));
  // The entry in affected_files has no path, so that list gives nothing and the next one is tried,
  // where the path is read from the row's field.
  EXPECT_EQ(tests_args(J(R"({"affected_files": [{"x": 1}], "files": [{"path": "C"}]})"), "quality", "impact")
                ["changed_files"],
            Json::array({"C"}));
  // The path of the request is the last resort. The next case shows the other side: a file named
  // by the answer goes before it.
  EXPECT_EQ(tests_args(J(R"({})"), "quality", "impact", J(R"({"path": "D"})"))["changed_files"], Json::array({"D"}));
  EXPECT_EQ(tests_args(J(R"({"file": "A"})"), "quality", "impact", J(R"({"path": "D"})"))["changed_files"],
            Json::array({"A"}));
}

// The git tool's usual follow-ups as served: the tests of the files it lists, the review
// pack of the branch, and the outline of the busiest file of its hotspots.
TEST(FollowUps, TheGitToolsStepsAreTheServedOnesWithTheFilesOfItsAnswer) {
  // The rows are objects here, where the cases above used plain texts; both forms end as the same
  // list of paths.
  const Json changes = J(R"({"since": "7d", "branch": "main", "files": [{"path": "a.py", "status": "modified"},
                             {"path": "b.py", "status": "added"}], "total_count": 2})");
  EXPECT_EQ(finish_answer(changes, "git", "changes").at("next_steps").dump(),
            R"([{"tool":"tests","args":{"action":"recommended","changed_files":["a.py","b.py"]},)"
            R"("reason":"Tests to run for these files"},)"
            R"({"tool":"context","args":{"action":"delta"},"reason":"Context for reviewing the changes"}])");
  // A failed call gets none of the usual follow-ups: the review pack cannot fix it.
  EXPECT_FALSE(finish_answer(J(R"({"error": "git failed: x"})"), "git", "diff").contains("next_steps"));
  // A hotspot row has no path field. Its name is used as the path because its type is file, and
  // the first row is the busiest, with 3 commits against 1.
  const Json hot = J(R"({"since": "30d", "group_by": "file", "hotspots": [{"name": "src/a.py", "type": "file",
                         "commits": 3}, {"name": "src/b.py", "type": "file", "commits": 1}], "total_count": 2})");
  EXPECT_EQ(finish_answer(hot, "git", "hotspots").at("next_steps").dump(),
            R"([{"tool":"file","args":{"action":"symbols","path":"src/a.py"},"reason":"Symbols of the first file"}])");
  // The same kind of row, but the name is that of a component. It is no path, so it must not reach
  // the file tool.
  const Json components = J(R"({"group_by": "component", "hotspots": [{"name": "api", "type": "component"}]})");
  EXPECT_FALSE(finish_answer(components, "git", "hotspots").contains("next_steps"));
}

// A name lookup of the test's own.
class FixedLookup final : public NameLookup {
 public:
  // The tests set these fields directly and the methods return them as they are, whatever name is
  // asked for. The order given is therefore the ranking, nearest first.
  std::vector<SymbolCandidate> symbols;
  std::vector<std::string> paths;
  std::optional<std::string> guess;
  // Makes both nearest lookups throw, while guessed_name goes on answering, so a test can fail the
  // index access without losing the guess.
  bool fail = false;

  std::vector<SymbolCandidate> nearest_symbols(std::string_view) const override {
    if (fail) throw std::runtime_error("index is locked");
    return symbols;
  }
  std::vector<std::string> nearest_paths(std::string_view) const override {
    if (fail) throw std::runtime_error("index is locked");
    return paths;
  }
  std::optional<std::string> guessed_name(std::string_view) const override { return guess; }
};

TEST(Suggestions, ANearSymbolGetsTheActionRepeatedOnTheBestOne) {
  FixedLookup lookup;
  // The lookup returns these in the order they are added, so app.Cart.total is the best one and
  // the one the step is about.
  for (const char* fqn : {"app.Cart.total", "app.Cart.totals", "app.total"}) {
    lookup.symbols.push_back({{{"fqn", fqn}, {"kind", "method"}}, fqn});
  }
  // Starts with found set to true and an old step, to show that a suggestion overrides what the
  // handler had already written instead of adding to it.
  Json answer = J(R"({"found": true, "references": [], "next_steps": [{"tool": "x", "args": {}, "reason": "old"}]})");
  suggest_symbols(answer, lookup, "Cart.totl", "references");
  EXPECT_EQ(answer["found"], false);
  EXPECT_EQ(answer.begin().key(), "found");  // replaced in its place
  EXPECT_EQ(answer["did_you_mean"].size(), 3u);
  EXPECT_EQ(answer["did_you_mean"][0]["fqn"], "app.Cart.total");
  EXPECT_EQ(answer["next_steps"].dump(),
            R"([{"tool":"symbol","args":{"action":"references","fqn":"app.Cart.total"},)"
            R"("reason":"The nearest indexed symbol to Cart.totl is app.Cart.total"}])");
  // The suggested step counts as the tool's own, so the finishing step passes it on unchanged and
  // adds no usual follow-ups.
  EXPECT_EQ(finish_answer(answer, "symbol", "references")["next_steps"], answer["next_steps"]);
}

TEST(Suggestions, NothingNearSearchesTheNamesAndAFailingLookupIsOnlyLogged) {
  FixedLookup lookup;
  lookup.guess = "parse";
  Json answer = Json::object();
  suggest_symbols(answer, lookup, "pkg.mod.parse", "detail");
  // did_you_mean is present even when it is empty, and the search uses the guessed name "parse"
  // instead of the full dotted name, while the reason still quotes what was asked.
  EXPECT_EQ(answer.dump(),
            R"({"found":false,"did_you_mean":[],"next_steps":[{"tool":"search","args":{"action":"symbols","query":"parse"},)"
            R"("reason":"No indexed symbol is near pkg.mod.parse: search the names"}]})");
  // An empty guess is treated like none, and the name as asked is searched for.
  lookup.guess = "";
  Json plain = Json::object();
  suggest_symbols(plain, lookup, "thing", "detail");
  EXPECT_EQ(plain["next_steps"][0]["args"]["query"], "thing");

  lookup.fail = true;
  lookup.guess.reset();
  // Set up before the failing calls, since it has to be listening when they log.
  test_support::CapturedLog log("vantel_zorvane.tool_handlers.next_steps");
  Json failed = Json::object();
  // The apostrophe is there for the log message: a name that holds one is quoted with double
  // quotes, while the path below gets single quotes.
  suggest_symbols(failed, lookup, "it's", "detail");
  EXPECT_EQ(failed["did_you_mean"], Json::array());
  // The failed lookup is handled as if nothing were near, so the caller still gets a step and sees
  // no error.
  EXPECT_EQ(failed["next_steps"][0]["tool"], "search");
  Json missing_file = Json::object();
  suggest_paths(missing_file, lookup, "src/x.py", "symbols");
  const auto records = log.at_least(logging::LogLevel::warning);
  // Stops the test unless both warnings are there, because the lines below index into the records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "Looking for symbols near \"it's\" failed");
  EXPECT_EQ(records[0].exception, "index is locked");
  EXPECT_EQ(records[1].message, "Looking for files near 'src/x.py' failed");
  // A missed path with nothing near leads to the file list without arguments, where a missed
  // symbol leads to a search.
  EXPECT_EQ(missing_file["next_steps"].dump(), R"([{"tool":"files","args":{},"reason":"No indexed file is near src/x.py"}])");
}

TEST(Suggestions, ANearPathGetsTheFileActionAndExploreOnTheBestPath) {
  FixedLookup lookup;
  lookup.paths = {"src/app/models.py", "src/app/model.py"};
  Json answer = Json::object();
  // The first path is taken as the best. Both steps are built on it and share one reason: first
  // the asked action again, then explore with the path as its query. The second path shows just in
  // did_you_mean.
  suggest_paths(answer, lookup, "src/app/modles.py", "symbols");
  EXPECT_EQ(answer.dump(),
            R"({"found":false,"did_you_mean":["src/app/models.py","src/app/model.py"],"next_steps":[{"tool":"file",)"
            R"("args":{"action":"symbols","path":"src/app/models.py"},)"
            R"("reason":"The nearest indexed file to src/app/modles.py is src/app/models.py"},)"
            R"({"tool":"explore","args":{"query":"src/app/models.py"},)"
            R"("reason":"The nearest indexed file to src/app/modles.py is src/app/models.py"}]})");
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
