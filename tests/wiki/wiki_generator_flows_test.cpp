// The flow pages of the wiki generator on real indexes built in the test: a tool registry
// dispatching to handlers in several files, event handlers in a hub file many files use, one
// handler name shared by an HTTP library's transports, a command line whose commands reach a
// chain of helpers, an index without entry points, guessed and trusted call edges, the callee walk's
// depth and frontier bounds, the lookup of a root's symbol, and the endpoint probe failing,
// answering and then answering from its cache.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::wiki {
namespace {

using FlowFiles = std::vector<std::pair<std::string, std::string>>;

const FlowFiles FLOWS_TOOL_REGISTRY = {
    {"tools/search.py", "from lib.text import tokenize\n\n\ndef handle_search(query):\n    return tokenize(query)\n"},
    {"tools/files.py", "from lib.io import open_file\n\n\ndef handle_read(path):\n    return open_file(path)\n"},
    {"tools/vcs.py", "def handle_log(count):\n    return count\n"},
    {"registry.py",
     "from tools.search import handle_search\nfrom tools.files import handle_read\nfrom tools.vcs import handle_log\n\n\n"
     "def dispatch(name, args):\n    if name == 'search':\n        return handle_search(args)\n    if name == 'read':\n"
     "        return handle_read(args)\n    return handle_log(args)\n"},
    {"server.py",
     "from registry import dispatch\n\n\ndef serve_forever(requests):\n    for request in requests:\n"
     "        dispatch(request, request)\n"},
    {"lib/text.py", "def tokenize(text):\n    return text.split()\n"},
    {"lib/io.py", "def open_file(path):\n    return path\n"},
    {"tests/test_search.py",
     "from tools.search import handle_search\n\n\ndef test_search():\n    assert handle_search('a b')\n"},
};

// main reaches a chain four calls long; commands.py holds seven commands.
const FlowFiles FLOWS_COMMAND_LINE = {
    {"cli.py",
     "from commands import cmd_build\nfrom steps.one import step_one\n\n\ndef main():\n    step_one()\n"
     "    return cmd_build()\n"},
    {"commands.py",
     "from lib.util import helper\n\n\ndef cmd_build():\n    return helper()\n\n\ndef cmd_a():\n    return 1\n\n\n"
     "def cmd_b():\n    return 1\n\n\ndef cmd_c():\n    return 1\n\n\ndef cmd_d():\n    return 1\n\n\n"
     "def cmd_e():\n    return 1\n\n\ndef cmd_f():\n    return 1\n"},
    {"lib/util.py", "def helper():\n    return 0\n"},
    {"steps/one.py", "from steps.two import step_two\n\n\ndef step_one():\n    return step_two()\n"},
    {"steps/two.py", "from steps.three import step_three\n\n\ndef step_two():\n    return step_three()\n"},
    {"steps/three.py", "from steps.four import step_four\n\n\ndef step_three():\n    return step_four()\n"},
    {"steps/four.py", "def step_four():\n    return 4\n"},
};

const FlowFiles FLOWS_FLASK_APP = {
    {"api.py",
     "from flask import Flask\nfrom store import load\n\napp = Flask(__name__)\n\n\n@app.route('/items')\n"
     "def list_items():\n    return load()\n"},
    {"store.py", "def load():\n    return []\n"},
};

// Event handlers in a widget file whose render function nine views use: the views call the
// widget's file, not its handlers; the loop calls the handlers.
FlowFiles flows_event_hub() {
  FlowFiles files = {
      {"ui/widget.py",
       "def render(text):\n    return text\n\n\ndef on_click(event):\n    return render(event)\n\n\n"
       "def on_key(event):\n    return render(event)\n\n\ndef on_scroll(event):\n    return render(event)\n"},
      {"ui/loop.py",
       "from ui.widget import on_click, on_key, on_scroll\n\n\ndef pump(events):\n    for event in events:\n"
       "        on_click(event)\n        on_key(event)\n        on_scroll(event)\n"},
  };
  for (int i = 1; i <= 9; ++i) {
    files.emplace_back(fmt::format("views/v{}.py", i),
                       fmt::format("from ui.widget import render\n\n\ndef show{0}():\n    return render('v{0}')\n", i));
  }
  return files;
}

// An HTTP library's transports, each with a handle_request method that its client calls:
// one name, no tool registry; `decorator` goes above each method.
FlowFiles flows_transports(const std::string& decorator) {
  const std::string mark = decorator.empty() ? "" : "    " + decorator + "\n";
  FlowFiles files = {
      {"transports/base.py",
       "class BaseTransport:\n" + mark + "    def handle_request(self, request):\n        raise NotImplementedError\n"},
      {"client.py",
       "from transports.default import HTTPTransport\n\n\nclass Client:\n    def send(self, request):\n"
       "        return HTTPTransport().handle_request(request)\n"},
  };
  for (const std::string name : {"default", "mock"}) {
    files.emplace_back("transports/" + name + ".py",
                       "from transports.base import BaseTransport\n\n\nclass " + name + "Transport(BaseTransport):\n" +
                           mark + "    def handle_request(self, request):\n        return request\n");
  }
  return files;
}

class FlowPages : public test_support::IndexerFixture {
 protected:
  std::unique_ptr<WikiGenerator> generator() {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    return std::make_unique<WikiGenerator>(std::move(options));
  }
  std::vector<std::string> page_ids(const std::vector<PagePlan>& pages) {
    std::vector<std::string> ids;
    for (const auto& page : pages) ids.push_back(page.page_id);
    return ids;
  }
  static std::vector<std::string> names_of(const std::vector<models::Symbol>& symbols) {
    std::vector<std::string> names;
    for (const auto& symbol : symbols) names.push_back(symbol.name);
    return names;
  }
  // Hides the symbols table so every query of it fails, or brings it back.
  void hide_symbols(bool hidden) {
    repository_->db().execute(hidden ? "ALTER TABLE symbols RENAME TO symbols_hidden"
                                     : "ALTER TABLE symbols_hidden RENAME TO symbols");
  }
};

TEST_F(FlowPages, AToolRegistryAnchorsOnItsHandlersFilesThenItsDispatchAndDriverThenWhatTheTopHandlersReach) {
  commit_and_index(FLOWS_TOOL_REGISTRY);
  auto wiki = generator();
  PagePlan expected;
  expected.page_id = "flow-tool-call";
  expected.title = "Tool calls flow";
  expected.level = "flow";
  expected.importance = "medium";
  expected.description = "Tool calls: the runtime path from handle_read.";
  expected.topic = "runtime flow tool calls entry point sequence handle_read handle_search handle_log";
  // The handlers' own files in root order; the registry calls every handler; the server loop
  // drives the registry; then what the two top roots (fan-out 1) call. The test that calls a
  // handler is never taken.
  expected.source_files = {"tools/files.py", "tools/search.py", "tools/vcs.py", "registry.py",
                           "server.py",      "lib/io.py",       "lib/text.py"};
  expected.anchor = "tool-call";
  EXPECT_EQ(wiki->plan_flow_pages(), std::vector<PagePlan>{expected});
  // The test file calls a handler too: only planner paths dispatch, never a root file.
  const std::vector<EntryPoint> handlers = {{"handle_search", "function", "tools/search.py", 1, false},
                                            {"handle_read", "function", "tools/files.py", 1, false},
                                            {"handle_log", "function", "tools/vcs.py", 0, false},
                                            {"handle_search", "function", "tools/search.py", 1, false}};
  EXPECT_EQ(wiki->flow_dispatch(handlers), std::vector<std::string>{"registry.py"});
  EXPECT_EQ(wiki->flow_dispatch({}), std::vector<std::string>{});
  // Two plans alike.
  EXPECT_EQ(wiki->plan_flow_pages(), std::vector<PagePlan>{expected});
}

TEST_F(FlowPages, AHubFilesConsumersAreNoDispatchAndTheHandlersFileIsOnThePage) {
  commit_and_index(flows_event_hub());
  const auto pages = generator()->plan_flow_pages();
  ASSERT_EQ(page_ids(pages), std::vector<std::string>{"flow-events"});
  // The loop calls the handlers; the views call only render, so none of them is a dispatch.
  EXPECT_EQ(pages.front().source_files, (std::vector<std::string>{"ui/widget.py", "ui/loop.py"}));
}

TEST_F(FlowPages, OneHandlerNameMakesAToolCallPageOnlyWithAFrameworksMark) {
  struct Case {
    std::string decorator;
    bool page;
  };
  const std::vector<Case> cases = {
      {"", false},                     // handle_request of three transports: a prefix alone
      {"@staticmethod", false},        // a decorator that registers nothing
      {"@mcp.tool()", true},           // a tool registry's decorator
      {"@server.register_handler", true},
  };
  for (const Case& c : cases) {
    clear();
    std::filesystem::remove_all(root_ / "transports");
    commit_and_index(flows_transports(c.decorator));
    const auto ids = page_ids(generator()->plan_flow_pages());
    EXPECT_EQ(std::ranges::find(ids, "flow-tool-call") != ids.end(), c.page) << c.decorator;
  }
}

// Names alone make no flow: helpers sharing a prefix that their own modules call, the
// callback properties of an options type, and a benchmark's router root no page; a loop that
// calls the callbacks, or a router of the product, does.
TEST_F(FlowPages, RootsMustBeEntryPointsOfTheProductNotNameShapes) {
  const FlowFiles helpers = {
      {"net/fetch.py", "def handle_timeout(error):\n    return str(error)\n\n\ndef fetch(url):\n    try:\n"
                       "        return open(url)\n    except OSError as error:\n        return handle_timeout(error)\n"},
      {"net/decode.py", "def handle_decode_error(error):\n    return repr(error)\n\n\ndef decode(data):\n    try:\n"
                        "        return data.decode()\n    except ValueError as error:\n        return handle_decode_error(error)\n"},
      {"net/retry.py", "def handle_retry_error(error):\n    return len(str(error))\n\n\ndef retry(call):\n    try:\n"
                       "        return call()\n    except RuntimeError as error:\n        return handle_retry_error(error)\n"},
  };
  const FlowFiles options = {
      {"src/options.ts",
       "export interface ClientOptions {\n  onRequest(url: string): void;\n  onResponse(status: number): void;\n"
       "  onError(error: Error): void;\n}\n"},
      {"src/client.ts",
       "import { ClientOptions } from './options';\n\nexport function send(url: string, options: ClientOptions): number {\n"
       "  return url.length;\n}\n"},
  };
  const std::string router =
      "const express = require('express');\nconst router = express.Router();\n"
      "function listItems(req, res) { res.send(load()); }\nfunction load() { return []; }\n"
      "router.get('/items', listItems);\nmodule.exports = router;\n";
  struct Case {
    std::string name;
    FlowFiles files;
    std::vector<std::string> pages;
  };
  const std::vector<Case> cases = {
      {"three handle_ helpers", helpers, {}},
      {"on properties of an options type", options, {}},
      {"a benchmark's router", {{"benchmarks/server.js", router}, {"lib/util.js", "export function noop() {}\n"}}, {}},
      {"the product's router", {{"lib/server.js", router}}, {"flow-requests"}},
      {"a loop calling the callbacks", flows_event_hub(), {"flow-events"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    commit_and_index(c.files);
    EXPECT_EQ(page_ids(generator()->plan_flow_pages()), c.pages);
    for (const auto& [path, text] : c.files) std::filesystem::remove(root_ / path);
  }
}

TEST_F(FlowPages, OnlyAnEvidenceBackedCallPullsItsTargetsFileIn) {
  commit_and_index(FLOWS_TOOL_REGISTRY);
  const std::string edge_id = scalar(
      "SELECT e.id FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON t.id = e.target_id "
      "WHERE s.name = 'handle_search' AND t.name = 'tokenize' AND e.kind = 'call'");
  struct Case {
    std::string kind, resolution;
    bool pulled;
  };
  const std::vector<Case> cases = {
      {"call", "unique", true},     {"call", "local", true},   {"call", "import", true},
      {"call", "ambiguous", false}, {"call", "model", false},  {"call", "legacy", false},
      {"calls", "unique", false},   {"import", "unique", false},
  };
  for (const Case& c : cases) {
    repository_->db().execute("UPDATE edges SET kind = ?, resolution = ? WHERE id = ?",
                              {c.kind, c.resolution, std::stoll(edge_id)});
    const auto pages = generator()->plan_flow_pages();
    ASSERT_EQ(pages.size(), 1u) << c.kind << " " << c.resolution;
    const auto& files = pages.front().source_files;
    EXPECT_EQ(std::ranges::find(files, "lib/text.py") != files.end(), c.pulled) << c.kind << " " << c.resolution;
    EXPECT_NE(std::ranges::find(files, "lib/io.py"), files.end()) << c.kind << " " << c.resolution;
  }
}

TEST_F(FlowPages, ACommandLinePageNamesSixRootsAndWalksThreeCallsDeep) {
  commit_and_index(FLOWS_COMMAND_LINE);
  auto wiki = generator();
  const auto pages = wiki->plan_flow_pages();
  ASSERT_EQ(page_ids(pages), std::vector<std::string>{"flow-cli"});
  const PagePlan& page = pages.front();
  EXPECT_EQ(page.title, "Command line flow");
  EXPECT_EQ(page.description, "Command line: the runtime path from main.");
  EXPECT_EQ(page.topic, "runtime flow command line entry point sequence main cmd_build cmd_a cmd_b cmd_c cmd_d");
  EXPECT_EQ(page.anchor, "cli");
  EXPECT_EQ(page.level, "flow");
  EXPECT_TRUE(page.type.empty());
  EXPECT_TRUE(page.children.empty());
  // No dispatch (the callers of the root files are root files); the roots' files, then what
  // three calls reach: steps/four.py lies a fourth call away.
  EXPECT_EQ(page.source_files,
            (std::vector<std::string>{"cli.py", "commands.py", "steps/one.py", "lib/util.py", "steps/two.py",
                                      "steps/three.py"}));

  const auto main_symbol = wiki->root_symbols({EntryPoint{"main", "function", "cli.py", 2, false}});
  EXPECT_EQ(names_of(wiki->callees(main_symbol)),
            (std::vector<std::string>{"main", "step_one", "cmd_build", "step_two", "helper", "step_three"}));
}

TEST_F(FlowPages, TheWalkExpandsOnlySixteenSymbolsOfALevelAndCollectsEachOnce) {
  std::string text = "def fan():\n";
  for (int i = 1; i <= 17; ++i) text += fmt::format("    f{:02}()\n", i);
  text += "    fan()\n";  // a cycle back to the root
  for (int i = 1; i <= 17; ++i) text += fmt::format("\n\ndef f{0:02}():\n    return g{0:02}()\n", i);
  for (int i = 1; i <= 17; ++i) text += fmt::format("\n\ndef g{0:02}():\n    return f01()\n", i);
  commit_and_index({{"fan.py", text}});
  auto wiki = generator();
  const auto roots = wiki->root_symbols({EntryPoint{"fan", "function", "fan.py", 17, false}});
  std::vector<std::string> expected = {"fan"};
  for (int i = 1; i <= 17; ++i) expected.push_back(fmt::format("f{:02}", i));
  for (int i = 1; i <= 16; ++i) expected.push_back(fmt::format("g{:02}", i));
  EXPECT_EQ(names_of(wiki->callees(roots)), expected);
}

TEST_F(FlowPages, ARootResolvesToItsOwnFileElseTheBestPlacedNamesakeElseNothing) {
  commit_and_index(FLOWS_TOOL_REGISTRY);
  auto wiki = generator();
  struct Case {
    EntryPoint root;
    std::vector<std::string> expected_paths;
  };
  const std::vector<Case> cases = {
      {{"handle_read", "function", "tools/files.py", 1, false}, {"tools/files.py"}},
      {{"handle_read", "function", "elsewhere.py", 1, false}, {"tools/files.py"}},
      {{"handle_read", "class", "tools/files.py", 1, false}, {}},  // no symbol of that kind
      {{"handle_nothing", "function", "tools/files.py", 1, false}, {}},
      {{"handle_read", "function", "tools/files.py", 0, true}, {}},  // an endpoint is never resolved
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const auto& symbol : wiki->root_symbols({c.root})) {
      ASSERT_TRUE(symbol.id);
      paths.push_back(repository_->navigation.get_file_paths_batch({*symbol.id}).at(*symbol.id));
    }
    EXPECT_EQ(paths, c.expected_paths) << c.root.name << " " << c.root.kind << " " << c.root.path;
  }
}

TEST_F(FlowPages, FilesASteeringPageClaimsAreNeitherTakenNorRoots) {
  commit_and_index(FLOWS_TOOL_REGISTRY);
  write("memory/deep-wiki/steering.yaml", "pages:\n  - id: edges\n    title: Edges\n    paths: [server.py, lib/text.py]\n");
  auto wiki = generator();
  wiki->load_steering();
  ASSERT_EQ(wiki->plan_steering_pages().size(), 1u);
  const auto pages = wiki->plan_flow_pages();
  ASSERT_EQ(page_ids(pages), std::vector<std::string>{"flow-tool-call"});
  EXPECT_EQ(pages.front().source_files,
            (std::vector<std::string>{"tools/files.py", "tools/search.py", "tools/vcs.py", "registry.py",
                                      "lib/io.py"}));

  // A claimed handler is no root: two handlers are too few for a tool-call page.
  write("memory/deep-wiki/steering.yaml", "pages:\n  - id: vcs\n    title: Version control\n    paths: [tools/vcs.py]\n");
  auto claimed = generator();
  claimed->load_steering();
  ASSERT_EQ(claimed->plan_steering_pages().size(), 1u);
  EXPECT_TRUE(claimed->flow_classes().empty());
  EXPECT_TRUE(claimed->plan_flow_pages().empty());
}

TEST_F(FlowPages, AnIndexWithoutEntryPointsPlansNoFlowPage) {
  commit_and_index({{"lib.py", "def _load():\n    return 1\n\n\ndef _save():\n    return _load()\n"}});
  auto wiki = generator();
  EXPECT_TRUE(wiki->entry_point_rows().empty());
  EXPECT_TRUE(wiki->flow_classes().empty());
  EXPECT_TRUE(wiki->plan_flow_pages().empty());
  EXPECT_FALSE(wiki->has_endpoints());
}

TEST_F(FlowPages, TheRequestFlowAnchorsOnTheEndpointsFiles) {
  commit_and_index(FLOWS_FLASK_APP);
  auto wiki = generator();
  ASSERT_TRUE(wiki->has_endpoints());
  const auto pages = wiki->plan_flow_pages();
  ASSERT_EQ(page_ids(pages), std::vector<std::string>{"flow-requests"});
  EXPECT_EQ(pages.front().source_files, std::vector<std::string>{"api.py"});
  EXPECT_EQ(pages.front().description, "Request handling: the runtime path from list_items.");
}

TEST_F(FlowPages, AFailedProbeAnswersNoAndCachesNothingWhileAnAnswerIsKept) {
  commit_and_index(FLOWS_FLASK_APP);
  auto wiki = generator();
  hide_symbols(true);
  {
    test_support::CapturedLog log("vantel_zorvane.wiki.wiki_generator_flows");
    utils::DegradedSteps degraded;
    EXPECT_FALSE(wiki->has_endpoints());
    EXPECT_FALSE(wiki->has_endpoints());  // probed again: nothing was cached
    EXPECT_EQ(degraded.labels(), (std::vector<std::string>{"wiki.endpoints", "wiki.endpoints"}));
    EXPECT_TRUE(wiki->endpoints().empty());
    EXPECT_TRUE(wiki->entry_point_rows().empty());
    EXPECT_TRUE(wiki->named_entries().empty());
    std::vector<std::string> warnings;
    for (const auto& record : log.at_least(logging::LogLevel::warning)) warnings.push_back(record.message);
    EXPECT_EQ(warnings, (std::vector<std::string>{"wiki: the endpoint lookup failed",
                                                  "wiki: the entry points are unreadable",
                                                  "wiki: the handler and command lookup failed"}));
    // The plan's warnings say so too, with the failure, for the wiki's status.
    const auto& noted = wiki->plan_warnings();
    ASSERT_EQ(noted.size(), 3u);
    EXPECT_TRUE(noted[0].starts_with("wiki: the endpoint lookup failed (")) << noted[0];
    EXPECT_TRUE(noted[1].starts_with("wiki: the entry points are unreadable (")) << noted[1];
    EXPECT_TRUE(noted[2].starts_with("wiki: the handler and command lookup failed (")) << noted[2];
  }
  hide_symbols(false);
  EXPECT_TRUE(wiki->has_endpoints());
  EXPECT_EQ(wiki->endpoints().size(), 1u);
  hide_symbols(true);
  {
    utils::DegradedSteps degraded;
    EXPECT_TRUE(wiki->has_endpoints());  // from the cache: no query
    EXPECT_TRUE(degraded.labels().empty());
    EXPECT_TRUE(wiki->endpoints().empty());  // the list is read every time
  }
  hide_symbols(false);
}

TEST_F(FlowPages, ANoFromTheProbeIsCachedToo) {
  commit_and_index(FLOWS_TOOL_REGISTRY);
  auto wiki = generator();
  EXPECT_FALSE(wiki->has_endpoints());
  hide_symbols(true);
  utils::DegradedSteps degraded;
  EXPECT_FALSE(wiki->has_endpoints());
  EXPECT_TRUE(degraded.labels().empty());
  hide_symbols(false);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
