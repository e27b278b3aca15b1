// The flow classes: which class each entry point falls in (rule order, file stems, the
// event and job patterns), which classes become pages with which roots in which order, and
// which files drive a class's dispatch.
#include "vantel_zorvane/wiki/plan/flow_classes.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/file_dependents.h"

namespace vantel_zorvane::wiki {

// Readable failures: gtest finds these by the records' namespace.
void PrintTo(const EntryPoint& entry, std::ostream* out) {
  *out << "{" << entry.name << ", " << entry.kind << ", " << entry.path << ", " << entry.fan_out
       << (entry.endpoint ? ", endpoint}" : "}");
}
// Writes the roots through the overload for EntryPoint, which has to be declared before this one.
// The summed fan-out is not written, but it can be added up from the roots shown.
void PrintTo(const FlowClass& flow, std::ostream* out) {
  *out << "{" << flow.key << ", " << flow.title << ", [";
  for (const EntryPoint& root : flow.roots) {
    PrintTo(root, out);
    *out << " ";
  }
  *out << "]}";
}

namespace {

// An empty key means that no rule holds. That is a result in its own right: classify_flows leaves
// such entries out.
struct FlowClassCase {
  EntryPoint entry;
  std::optional<std::string> key;
};

TEST(EntryPointClass, TheFirstRuleThatHoldsGivesTheClass) {
  // The first rule that holds wins, so several rows set two rules against each other: on_tick in a
  // jobs directory is an event, because the event pattern is tried before the directory. The stem
  // runs from the last "/" to the next ".", so "web/cli.test.js" has the stem "cli". It counts for
  // functions only: main as a method in src/cli.py falls through to the rule for its name and
  // gives "startup". Case matters, so "Run" and "src/CLI.py" match nothing.
  const std::vector<FlowClassCase> cases = {
      // Handlers: in any file, also as an endpoint or in a command-line file.
      {{"handle_search", "function", "src/tools/search.py"}, "tool-call"},
      {{"handle_search", "function", "api/routes.py", 0, true}, "tool-call"},
      {{"handle_search", "function", "src/cli.py"}, "tool-call"},
      {{"handle_", "method", "x.py"}, "tool-call"},
      // Commands: by name whatever the kind, or a function in a command-line file.
      {{"cmd_build", "class", "src/build.py"}, "cli"},
      {{"main", "function", "src/cli.py"}, "cli"},
      {{"main", "function", "pkg/__main__.py"}, "cli"},
      {{"main", "method", "src/cli.py"}, "startup"},
      {{"build", "function", "commands.go"}, "cli"},
      {{"render", "function", "web/cli.test.js"}, "cli"},
      {{"render", "function", "main"}, "cli"},     // no "/" and no ".": the whole name is the stem
      {{"render", "function", ""}, std::nullopt},  // an empty path has an empty stem
      {{"render", "function", "src/CLI.py"}, std::nullopt},
      {{"render", "function", "src/client.py"}, std::nullopt},
      // Endpoints come before events, startup and a command-line file's stem, after commands.
      {{"on_message", "function", "api/routes.py", 0, true}, "requests"},
      {{"run", "function", "api/routes.py", 0, true}, "requests"},
      {{"run", "function", "main.py", 0, true}, "requests"},
      {{"create_item", "function", "app/main.py", 0, true}, "requests"},
      {{"cmd_serve", "function", "app/routes.py", 0, true}, "cli"},
      {{"list_users", "function", "api/users.py", 0, true}, "requests"},
      // Events: the whole name must fit.
      {{"on_save", "function", "a.py"}, "events"},
      {{"onClick", "method", "a.js"}, "events"},
      {{"index_pass", "function", "a.py"}, "events"},
      {{"full_index", "function", "a.py"}, "events"},
      {{"delta_index", "function", "a.py"}, "events"},
      {{"reindex", "function", "a.py"}, "events"},
      {{"reindex_files", "function", "a.py"}, "events"},
      {{"on", "function", "a.py"}, std::nullopt},
      {{"onsave", "function", "a.py"}, std::nullopt},
      {{"on_Save", "function", "a.py"}, std::nullopt},
      {{"_pass", "function", "a.py"}, std::nullopt},
      {{"full_index2", "function", "a.py"}, std::nullopt},
      {{"only_once", "function", "a.py"}, std::nullopt},
      {{"Reindex", "function", "a.py"}, std::nullopt},
      // Jobs: by the name's ending or a directory named exactly "jobs".
      {{"SyncJob", "class", "a.py"}, "jobs"},
      {{"CleanupJobs", "class", "a.py"}, "jobs"},
      {{"renderTask", "function", "a.js"}, "jobs"},
      {{"IndexWorker", "class", "a.py"}, "jobs"},
      {{"Scheduler", "class", "a.py"}, "jobs"},
      {{"jobRunner", "function", "a.js"}, std::nullopt},
      {{"JOB", "constant", "a.py"}, std::nullopt},
      {{"SyncJobber", "class", "a.py"}, std::nullopt},
      {{"cleanup", "function", "jobs/cleanup.py"}, "jobs"},
      {{"cleanup", "function", "app/jobs/cleanup.py"}, "jobs"},
      {{"on_tick", "function", "app/jobs/cleanup.py"}, "events"},  // an earlier rule holds
      {{"cleanup", "function", "app/jobs.py"}, std::nullopt},
      {{"cleanup", "function", "app/myjobs/x.py"}, std::nullopt},
      {{"cleanup", "function", "app/Jobs/x.py"}, std::nullopt},
      // Startup.
      {{"run", "function", "a.py"}, "startup"},
      {{"serve", "function", "a.py"}, "startup"},
      {{"start", "method", "a.py"}, "startup"},
      {{"bootstrap", "function", "a.py"}, "startup"},
      {{"main", "function", "app.py"}, "startup"},
      {{"run_server", "function", "a.py"}, "startup"},
      {{"runner", "function", "a.py"}, std::nullopt},
      {{"Run", "function", "a.py"}, std::nullopt},
      {{"starter", "function", "a.py"}, std::nullopt},
  };
  for (const FlowClassCase& test_case : cases) {
    SCOPED_TRACE(test_case.entry.name + " in " + test_case.entry.path + " (" + test_case.entry.kind + ")");
    // Two optionals are compared, so an expected nullopt is met only by a result without a value,
    // not by an empty string.
    EXPECT_EQ(entry_point_class(test_case.entry), test_case.key);
  }
}

// Read as SQL LIKE patterns, where a bare "_" stands for any one character, these need the
// backslash to mean a real underscore. "on%" is wider than the event rule: it also selects
// "only_once", to which entry_point_class gives no class. The patterns therefore only narrow the
// lookup, and the class rules still decide. Startup names such as "run" have no pattern here.
TEST(FlowNamePatterns, SelectTheNamesTheLookupAsksFor) {
  EXPECT_EQ(FLOW_NAME_PATTERNS(), (std::vector<std::string>{"handle\\_%", "cmd\\_%", "on\\_%", "on%", "%\\_pass",
                                                            "full\\_index", "delta\\_index", "reindex%"}));
}

EntryPoint flow_entry(const std::string& name, const std::string& path, std::int64_t fan_out) {
  return EntryPoint{name, "function", path, fan_out};
}

// The order in expected counts twice, for the classes and for the roots inside each class.
// max_flows caps the number of classes, not of roots.
struct FlowSelectionCase {
  std::string label;
  std::vector<EntryPoint> entries;
  std::size_t max_flows;
  std::vector<FlowClass> expected;
};

TEST(ClassifyFlows, SelectsGroupsAndOrdersTheClasses) {
  const EntryPoint search = flow_entry("handle_search", "tools/search.py", 4);
  const EntryPoint read = flow_entry("handle_read", "tools/read.py", 2);
  const EntryPoint write = flow_entry("handle_write", "tools/write.py", 2);
  const EntryPoint route{"list_users", "function", "api/users.py", 0, true};
  // One startup entry is enough for its class, and its 9 outranks the 8 that the three handlers
  // add up to (4 + 2 + 2).
  const EntryPoint serve = flow_entry("serve", "app.py", 9);
  // The three save records share a name and a path, so they count as one member of the class.
  // save5_method differs from save5 in its kind alone, which shows that the kind plays no part in
  // finding repeats.
  const EntryPoint save3 = flow_entry("on_save", "ui/editor.py", 3);
  const EntryPoint save5 = flow_entry("on_save", "ui/editor.py", 5);
  const EntryPoint save5_method{"on_save", "method", "ui/editor.py", 5};
  const EntryPoint load = flow_entry("on_load", "ui/editor.py", 1);
  const EntryPoint build = flow_entry("cmd_build", "cli.py", 4);
  const EntryPoint test = flow_entry("cmd_test", "cli.py", 4);
  // The two jobs add up to 8, as do the two commands and the three handlers, so only the table
  // order is left to separate the three classes.
  const EntryPoint sync = flow_entry("SyncJob", "a.py", 4);
  const EntryPoint clean = flow_entry("CleanJob", "b.py", 4);

  // Two handlers give no class and three do; one event is too few and two are enough. Repeats are
  // merged before that count, so save3 and save5 come to a single event. Sorting by summed fan-out
  // comes before the cut to max_flows: a limit of 2 keeps Startup (9) and Tool calls (8), although
  // the startup entry is given last.
  const std::vector<FlowSelectionCase> cases = {
      {"no entries", {}, MAX_FLOWS, {}},
      {"max_flows 0", {search, read, write, serve}, 0, {}},
      {"entries without a class", {flow_entry("helper", "a.py", 7)}, MAX_FLOWS, {}},
      {"two handlers make no tool-call class", {search, read}, MAX_FLOWS, {}},
      {"three handlers do; roots by fan-out, then path",
       {read, write, search},
       MAX_FLOWS,
       {{"tool-call", "Tool calls", {search, read, write}}}},
      {"one endpoint makes a requests class", {route}, MAX_FLOWS, {{"requests", "Request handling", {route}}}},
      {"one event is below its minimum", {save5}, MAX_FLOWS, {}},
      {"a repeated pair keeps the strictly greater fan-out",
       {save3, save5, load},
       MAX_FLOWS,
       {{"events", "Events and background passes", {save5, load}}}},
      {"on a tie the first stays",
       {save5, save5_method, load},
       MAX_FLOWS,
       {{"events", "Events and background passes", {save5, load}}}},
      {"repeats count once toward the minimum", {save3, save5}, MAX_FLOWS, {}},
      {"classes by summed fan-out",
       {search, read, write, serve},
       MAX_FLOWS,
       {{"startup", "Startup", {serve}}, {"tool-call", "Tool calls", {search, read, write}}}},
      {"equal sums in table order",
       {sync, clean, build, test, search, read, write},
       MAX_FLOWS,
       {{"tool-call", "Tool calls", {search, read, write}},
        {"cli", "Command line", {build, test}},
        {"jobs", "Jobs", {sync, clean}}}},
      {"max_flows cuts the order",
       {sync, clean, build, test, search, read, write, serve},
       2,
       {{"startup", "Startup", {serve}}, {"tool-call", "Tool calls", {search, read, write}}}},
  };
  for (const FlowSelectionCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    EXPECT_EQ(classify_flows(test_case.entries, test_case.max_flows), test_case.expected);
  }
}

TEST(ClassifyFlows, EqualFanOutRootsGoByPathThenName) {
  const std::vector<EntryPoint> entries = {flow_entry("handle_b", "z.py", 1), flow_entry("handle_b", "a.py", 1),
                                           flow_entry("handle_a", "z.py", 1), flow_entry("handle_c", "m.py", 2)};
  const std::vector<FlowClass> flows = classify_flows(entries);
  ASSERT_EQ(flows.size(), 1u);
  // entries[3] leads with fan-out 2. The others have 1 each: a.py comes before z.py, and within
  // z.py handle_a before handle_b, which gives 3, 1, 2, 0. The two handle_b records stay apart
  // because their paths differ.
  EXPECT_EQ(flows[0].roots, (std::vector<EntryPoint>{entries[3], entries[1], entries[2], entries[0]}));
  EXPECT_EQ(flows[0].fan_out(), 5);
  // The sum is worked out from the roots, so a class without roots gives 0.
  EXPECT_EQ((FlowClass{"cli", "Command line", {}}).fan_out(), 0);
}

TEST(ClassifyFlows, OneSymbolMayBeAMemberOfTwoClasses) {
  // The endpoint record and the index record of one route handler differ, so each has a class.
  const EntryPoint endpoint{"on_message", "function", "api/routes.py", 0, true};
  // Has the same name and path as the endpoint record, so merging repeats across classes would
  // lose one of the two. Without the endpoint mark it falls to the event rule.
  const EntryPoint indexed{"on_message", "function", "api/routes.py", 3, false};
  // Brings the events class up to two members and its sum to 4, which puts it ahead of the
  // requests class, whose one root has fan-out 0.
  const EntryPoint other = flow_entry("on_close", "api/routes.py", 1);
  EXPECT_EQ(classify_flows({endpoint, indexed, other}),
            (std::vector<FlowClass>{{"events", "Events and background passes", {indexed, other}},
                                    {"requests", "Request handling", {endpoint}}}));
}

struct FlowDriverCase {
  std::string label;
  std::vector<std::string> dispatch;
  std::vector<std::string> roots;
  std::vector<FileEdge> edges;
  std::size_t limit;
  std::vector<std::string> expected;
};

TEST(DispatchDrivers, RanksTheFilesThatDependMostOnTheDispatch) {
  // An edge names the file that depends, the file it depends on and a weight. The edges of weight
  // 9 would lead the ranking if they were counted, so a slip in leaving them out changes the first
  // place.
  const std::vector<FileEdge> edges = {
      {"server.py", "pipeline.py", 2}, {"server.py", "registry.py", 3},  // 5 over two dispatch files
      {"loop.py", "pipeline.py", 4},                                     // 4 over one
      {"a.py", "pipeline.py", 1},      {"b.py", "pipeline.py", 1},       // a tie goes by path
      {"tools/search.py", "pipeline.py", 9},                             // a root
      {"registry.py", "pipeline.py", 9},                                 // a dispatch file
      {"cron.py", "util.py", 9},                                         // not toward the dispatch
      {"pipeline.py", "pipeline.py", 9},
  };
  const std::vector<std::string> dispatch = {"pipeline.py", "registry.py"};
  const std::vector<std::string> roots = {"tools/search.py"};
  // The ranking holds four files, of which FLOW_DRIVERS keeps two. In the last row the two edges
  // of b.py add up to 2 and put it before a.py, which would win a tie by its path.
  const std::vector<FlowDriverCase> cases = {
      {"summed weights first", dispatch, roots, edges, 10, {"server.py", "loop.py", "a.py", "b.py"}},
      {"at most limit", dispatch, roots, edges, FLOW_DRIVERS, {"server.py", "loop.py"}},
      {"limit 0", dispatch, roots, edges, 0, {}},
      {"empty dispatch", {}, roots, edges, 10, {}},
      {"repeated edges add up",
       {"pipeline.py"},
       {},
       {{"b.py", "pipeline.py", 1}, {"a.py", "pipeline.py", 1}, {"b.py", "pipeline.py", 1}},
       10,
       {"b.py", "a.py"}},
  };
  for (const FlowDriverCase& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    EXPECT_EQ(dispatch_drivers(test_case.dispatch, test_case.roots, test_case.edges, test_case.limit),
              test_case.expected);
  }
}

TEST(DependentsOf, TurnsTheEdgesAroundAndAddsRepeatedPairs) {
  // The result maps a file to the files that depend on it. The two edges from a.py to b.py add up
  // to 5. The edge from b.py to itself and the edges with an empty end are left out, while b.py
  // still appears as a dependent of c.py.
  const WeightedDependents dependents =
      dependents_of({{"a.py", "b.py", 2}, {"c.py", "b.py", 1}, {"a.py", "b.py", 3}, {"b.py", "b.py", 4},
                     {"", "b.py", 1}, {"a.py", "", 1}, {"b.py", "c.py", 1}});
  EXPECT_EQ(dependents, (WeightedDependents{{"b.py", {{"a.py", 5.0}, {"c.py", 1.0}}}, {"c.py", {{"b.py", 1.0}}}}));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
