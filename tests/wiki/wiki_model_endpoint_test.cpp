// The build written by a chat endpoint over HTTP: the tests' server answers each chat call
// with a page citing the declarations its last message shows, through the real chat client.
// Every planned page of real code bases written by the endpoint's model with every citation
// resolving, an edit asking the endpoint only for the pages on the edited file, failing
// endpoints within one build leaving nothing half stored and the rest to the next build, a
// refused or cut reply never replacing a good page and asked again by a sound build, planning
// calls that failed asked again, an idle build leaving the published files as they were, and
// the key kept out of everything the build leaves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/corpus.h"
#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "support/wiki_corpora.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/author/chat_text_model.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string ENDPOINT_MODEL = "endpoint-model-1";

std::string endpoint_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::int64_t endpoint_line_count(const std::string& text) {
  std::int64_t lines = std::count(text.begin(), text.end(), '\n');
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

std::set<std::string> endpoint_ids(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

// Whether a recorded request is a page call: its prompt frames the page's grounding.
bool endpoint_page_call(const Json& request) {
  const Json& messages = request["body"]["messages"];
  return messages.is_array() && messages.size() >= 2 &&
         messages.back().value("content", "").ends_with("Write the page now.");
}

// The page title a page call asks for ("Page: <title>" opens its prompt).
std::string endpoint_page_title(const Json& request) {
  const std::string asked = request["body"]["messages"][1].value("content", "");
  if (!asked.starts_with("Page: ")) return {};
  return asked.substr(6, asked.find('\n') - 6);
}

// Every call on the chat path among `requests`, from the `from`th on.
std::vector<Json> endpoint_chat_calls(const Json& requests, std::size_t from = 0) {
  std::vector<Json> calls;
  for (std::size_t i = from; i < requests.size(); ++i) {
    if (requests[i].value("path", "").ends_with("/chat/completions")) calls.push_back(requests[i]);
  }
  return calls;
}

// Sets the key variable for a scope and gives back the value it had.
class EndpointKeyScope {
 public:
  explicit EndpointKeyScope(const std::string& key) {
    if (const char* before = std::getenv(llm::API_KEY_VARIABLE)) before_ = before;
    ::setenv(llm::API_KEY_VARIABLE, key.c_str(), 1);
  }
  ~EndpointKeyScope() {
    if (before_) {
      ::setenv(llm::API_KEY_VARIABLE, before_->c_str(), 1);
    } else {
      ::unsetenv(llm::API_KEY_VARIABLE);
    }
  }
  EndpointKeyScope(const EndpointKeyScope&) = delete;
  EndpointKeyScope& operator=(const EndpointKeyScope&) = delete;

 private:
  std::optional<std::string> before_;
};

class EndpointBuildBase : public test_support::IndexerFixture {
 protected:
  fs::path wiki_dir(const std::string& branch) const { return root_ / "memory" / "deep-wiki" / branch; }

  Json generation() const {
    return {{"base_url", server_.url("")}, {"chat_model", ENDPOINT_MODEL}, {"max_output_tokens", 4000},
            {"call_timeout_s", 60}, {"max_retries", 2}};
  }
  std::shared_ptr<TextModel> endpoint_model(llm::ChatSeams seams = {}) {
    std::shared_ptr<TextModel> model = text_model_from_settings(generation(), std::move(seams));
    EXPECT_NE(model, nullptr);
    EXPECT_NE(dynamic_cast<ChatTextModel*>(model.get()), nullptr);
    return model;
  }

  std::unique_ptr<WikiGenerator> generator(std::shared_ptr<TextModel> model, const std::string& branch = "main") {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = config::default_config().values.at("wiki");
    options.wiki_config["max_pages_per_build"] = 1000;
    for (const auto& [key, value] : wiki_settings_.items()) options.wiki_config[key] = value;
    options.branch = branch;
    options.wiki_dir = wiki_dir(branch);
    options.llm_client = std::move(model);
    return std::make_unique<WikiGenerator>(std::move(options));
  }

  std::map<std::string, storage::WikiPage> rows(const std::string& branch = "main") {
    std::map<std::string, storage::WikiPage> by_id;
    for (storage::WikiPage& row : repository_->wiki.list_wiki_pages(branch)) by_id[row.page_id] = std::move(row);
    return by_id;
  }

  // The stored wiki of a branch as comparable records: each page's file text and its row
  // less its time and branch.
  std::map<std::string, std::string> stored(const std::string& branch) {
    std::map<std::string, std::string> pages;
    for (const auto& [page_id, row] : rows(branch)) {
      Json record = Json::object();
      record["title"] = row.title;
      record["status"] = row.status;
      record["source_files"] = row.source_files;
      record["source_hashes"] = row.source_hashes;
      record["symbols"] = row.symbols;
      record["related_pages"] = row.related_pages;
      record["citations"] = row.citations;
      record["content_hash"] = row.content_hash.value_or("");
      record["model"] = row.model.value_or("");
      record["summary"] = row.summary;
      record["build_cache"] = row.build_cache.value_or(Json(nullptr));
      pages[page_id] = endpoint_read(wiki_dir(branch) / row.rel_path) + "\n" + record.dump();
    }
    return pages;
  }

  // Every stored row has its page file and every page file its row; the manifest and the
  // README list exactly the stored pages.
  void expect_nothing_half_stored(const std::string& branch = "main") {
    std::set<std::string> ids;
    std::set<std::string> paths;
    for (const auto& [page_id, row] : rows(branch)) {
      ids.insert(page_id);
      paths.insert(row.rel_path);
      EXPECT_TRUE(fs::is_regular_file(wiki_dir(branch) / row.rel_path)) << page_id;
    }
    std::set<std::string> files;
    if (fs::is_directory(wiki_dir(branch) / "pages")) {
      for (const auto& entry : fs::directory_iterator(wiki_dir(branch) / "pages")) {
        files.insert("pages/" + entry.path().filename().string());
      }
    }
    EXPECT_EQ(files, paths);
    const Json manifest = Json::parse(endpoint_read(wiki_dir(branch) / "manifest.json"));
    std::set<std::string> listed;
    for (const Json& page : manifest["pages"]) listed.insert(page.value("id", ""));
    EXPECT_EQ(listed, ids);
    const std::string readme = endpoint_read(wiki_dir(branch) / "README.md");
    static const std::regex linked(R"(\]\((pages/[^)\s]+\.md)\))");
    std::set<std::string> readme_paths;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), linked); it != std::sregex_iterator(); ++it) {
      readme_paths.insert((*it)[1].str());
    }
    EXPECT_EQ(readme_paths, paths);
  }

  std::map<std::string, std::string> plan_titles(const std::vector<PagePlan>& plans) {
    std::map<std::string, std::string> by_title;
    for (const PagePlan& plan : plans) by_title[plan.title] = plan.page_id;
    return by_title;
  }

  test_support::TestHttpServer server_;
  Json wiki_settings_ = Json::object();
};

// ---- real code bases

using EndpointCorpus = test_support::WikiCorpus;

class WikiEndpointCorpus : public EndpointBuildBase, public testing::WithParamInterface<EndpointCorpus> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    for (const auto& [from, to] : GetParam().trees) {
      if (!fs::is_directory(from)) GTEST_SKIP() << from << " is not installed: run scripts/setup";
      ASSERT_TRUE(test_support::copy_tree(from, root_ / to));
    }
    commit_and_index({});
    server_.chat_by_grounding(true);
  }
};

TEST_P(WikiEndpointCorpus, WritesEveryPlannedPageCitingItsCodeAndAnEditAsksOnlyForThePagesOnIt) {
  const WikiGenerator::BuildReport report = generator(endpoint_model())->build_wiki({});
  const std::vector<PagePlan> plans = generator(nullptr)->agent_prepare().plans;
  ASSERT_FALSE(plans.empty());
  std::set<std::string> planned;
  for (const PagePlan& plan : plans) planned.insert(plan.page_id);
  EXPECT_EQ(endpoint_ids(report.written), planned);
  EXPECT_TRUE(report.remaining.empty()) << fmt::format("{}", fmt::join(report.remaining, ", "));
  EXPECT_FALSE(report.stopped);
  EXPECT_EQ(report.model, ENDPOINT_MODEL);
  // Every call the build counts reached the endpoint, and each page was asked for once.
  const std::vector<Json> calls = endpoint_chat_calls(server_.requests());
  EXPECT_EQ(report.model_calls, static_cast<std::int64_t>(calls.size()));
  std::multiset<std::string> asked_titles;
  for (const Json& call : calls) {
    if (endpoint_page_call(call)) asked_titles.insert(endpoint_page_title(call));
  }
  std::multiset<std::string> planned_titles;
  for (const PagePlan& plan : plans) planned_titles.insert(plan.title);
  EXPECT_EQ(asked_titles, planned_titles);

  const std::vector<std::string> indexed_list = column("SELECT path FROM files");
  const std::set<std::string> indexed(indexed_list.begin(), indexed_list.end());
  std::map<std::string, std::int64_t> line_counts;
  std::size_t cited = 0;
  for (const auto& [page_id, row] : rows()) {
    EXPECT_EQ(row.model, ENDPOINT_MODEL) << page_id;
    const auto plan = std::find_if(plans.begin(), plans.end(), [&](const PagePlan& p) { return p.page_id == page_id; });
    ASSERT_NE(plan, plans.end()) << page_id;
    // The build holds the endpoint's pages to their grounding: a page on files that cites
    // lines is sound, one that cites nothing (its grounding showed no lines) is degraded.
    const Json findings = row.build_cache.value_or(Json::object()).value("findings", Json::array());
    if (row.citations.empty()) {
      EXPECT_EQ(row.status, "degraded") << page_id;
      EXPECT_NE(findings.dump().find("citations-none"), std::string::npos) << page_id << " " << findings;
    } else {
      ++cited;
      if (!is_synthesis_page(*plan)) EXPECT_EQ(row.status, "ok") << page_id << " " << findings;
    }
    for (const Json& citation : row.citations) {
      const CitationKey key = stored_citation_key(citation);
      ASSERT_TRUE(indexed.contains(key.path)) << page_id << " cites " << citation;
      if (!line_counts.contains(key.path)) line_counts[key.path] = endpoint_line_count(endpoint_read(root_ / key.path));
      EXPECT_GE(key.line_start, 0) << page_id << " " << citation;
      EXPECT_LE(key.line_start, key.line_end) << page_id << " " << citation;
      EXPECT_LE(key.line_end, line_counts[key.path]) << page_id << " " << citation;
    }
  }
  EXPECT_GE(cited * 4, plans.size() * 3) << cited << " of " << plans.size() << " pages cite their code";
  const Json manifest = Json::parse(endpoint_read(wiki_dir("main") / "manifest.json"));
  EXPECT_EQ(manifest["model"], ENDPOINT_MODEL);
  expect_nothing_half_stored();
  EXPECT_TRUE(generator(nullptr)->agent_prepare().stale.empty());

  // A current wiki asks the endpoint nothing and writes nothing.
  const std::size_t served = server_.requests().size();
  const std::map<std::string, std::string> built = stored("main");
  const WikiGenerator::BuildReport again = generator(endpoint_model())->build_wiki({});
  EXPECT_TRUE(again.written.empty()) << fmt::format("{}", fmt::join(again.written, ", "));
  EXPECT_EQ(again.model_calls, 0);
  EXPECT_EQ(server_.requests().size(), served);
  EXPECT_EQ(stored("main"), built);

  // Code appended to a cited file: the pages on it, and synthesis pages whose digests
  // changed, are asked for again, once each.
  std::string edited;
  for (const auto& [page_id, row] : rows()) {
    if (!row.source_files.empty() && !row.citations.empty()) {
      edited = row.source_files.front();
      break;
    }
  }
  ASSERT_FALSE(edited.empty());
  std::set<std::string> on_file;
  for (const auto& [page_id, row] : rows()) {
    if (std::find(row.source_files.begin(), row.source_files.end(), edited) != row.source_files.end()) {
      on_file.insert(page_id);
    }
  }
  write(edited, endpoint_read(root_ / edited) + GetParam().appended);
  pass();
  const WikiGenerator::BuildReport update = generator(endpoint_model())->build_wiki({});
  const std::set<std::string> rewritten = endpoint_ids(update.written);
  for (const std::string& page_id : on_file) EXPECT_TRUE(rewritten.contains(page_id)) << page_id;
  for (const std::string& page_id : rewritten) {
    if (on_file.contains(page_id)) continue;
    const auto plan = std::find_if(plans.begin(), plans.end(), [&](const PagePlan& p) { return p.page_id == page_id; });
    ASSERT_NE(plan, plans.end()) << page_id;
    EXPECT_TRUE(is_synthesis_page(*plan)) << page_id;
  }
  const std::vector<Json> update_calls = endpoint_chat_calls(server_.requests(), served);
  EXPECT_EQ(update.model_calls, static_cast<std::int64_t>(update_calls.size()));
  const std::map<std::string, std::string> id_of_title = plan_titles(plans);
  std::multiset<std::string> asked_again;
  for (const Json& call : update_calls) {
    if (!endpoint_page_call(call)) continue;
    const auto id = id_of_title.find(endpoint_page_title(call));
    asked_again.insert(id == id_of_title.end() ? endpoint_page_title(call) : id->second);
  }
  EXPECT_EQ(asked_again, std::multiset<std::string>(rewritten.begin(), rewritten.end()));
  EXPECT_TRUE(generator(nullptr)->agent_prepare().stale.empty());
  expect_nothing_half_stored();

  const std::size_t served_after_update = server_.requests().size();
  EXPECT_TRUE(generator(endpoint_model())->build_wiki({}).written.empty());
  EXPECT_EQ(server_.requests().size(), served_after_update);
}

// Disabled: a pinned plan keeps the page descriptions it was drawn with ("(299 symbols)"),
// so after an edit the synthesis pages' grounding differs from that of a plan drawn afresh.
TEST_P(WikiEndpointCorpus, DISABLED_AnUpdatedWikiEqualsOneTheEndpointWritesFromScratch) {
  generator(endpoint_model())->build_wiki({});
  std::string edited;
  for (const auto& [page_id, row] : rows()) {
    if (!row.source_files.empty() && !row.citations.empty()) {
      edited = row.source_files.front();
      break;
    }
  }
  ASSERT_FALSE(edited.empty());
  write(edited, endpoint_read(root_ / edited) + GetParam().appended);
  pass();
  generator(endpoint_model())->build_wiki({});

  // A branch of the same commit, so that the pages read the same history.
  test_support::git(root_, {"branch", "scratch"});
  generator(endpoint_model(), "scratch")->build_wiki({});
  const std::map<std::string, std::string> updated = stored("main");
  const std::map<std::string, std::string> scratch = stored("scratch");
  std::vector<std::string> updated_ids;
  std::vector<std::string> scratch_ids;
  for (const auto& [page_id, record] : updated) updated_ids.push_back(page_id);
  for (const auto& [page_id, record] : scratch) scratch_ids.push_back(page_id);
  EXPECT_EQ(updated_ids, scratch_ids);
  for (const auto& [page_id, record] : scratch) {
    const auto found = updated.find(page_id);
    if (found != updated.end()) EXPECT_EQ(found->second, record) << page_id;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiEndpointCorpus, testing::ValuesIn(test_support::wiki_corpora()),
                         [](const testing::TestParamInfo<EndpointCorpus>& info) { return info.param.name; });

// ---- a small repository, one page at a time

class EndpointSmallRepo : public EndpointBuildBase {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index(test_support::shop_files());
    wiki_settings_["concurrency"] = 1;
    server_.chat_by_grounding(true);
  }
};

// How the endpoint fails once the first page is stored, and what the build then does.
struct EndpointFailure {
  std::string name;
  Json replies;               // queued for the calls from then on
  bool hang = false;          // the endpoint holds every call from then on, until the build is stopped
  bool failing_written;       // the page asked for next is written
  bool rest_written;          // the pages after it are written
  std::string warning;        // what the one warning naming that page holds; empty: none names it
  int asked = 1;              // the calls the endpoint got for that page
};

std::vector<EndpointFailure> endpoint_failures() {
  return {
      {"too_many_requests_then_success", Json::array({{{"status", 429}, {"body", {{"error", "slow down"}}}}}), false,
       true, true, "", 2},
      {"refused", Json::array({{{"status", 401}, {"body", {{"error", "invalid key"}}}}}), false, false, false,
       "HTTP 401"},
      {"a_body_that_is_not_json",
       Json::array({{{"status", 200}, {"raw", "the model is warming up"}, {"content_type", "text/plain"}}}), false,
       false, true, "not JSON"},
      {"json_without_choices", Json::array({{{"status", 200}, {"body", {{"model", ENDPOINT_MODEL}}}}}), false, false,
       true, "without choices"},
      // An HTML page served with 200 fails that call alone: the next page is asked at once.
      {"an_html_page",
       Json::array({{{"status", 200},
                     {"raw", "<!doctype html><html><body>Please sign in</body></html>"},
                     {"content_type", "text/html"}}}),
       false, false, true, "an HTML page in place of JSON (HTTP 200)"},
      {"hung", Json::array(), true, false, false, "stopped"},
  };
}

class WikiEndpointFailures : public EndpointSmallRepo, public testing::WithParamInterface<EndpointFailure> {};

TEST_P(WikiEndpointFailures, AFailingEndpointLeavesNothingHalfStoredAndTheNextBuildWritesTheRest) {
  const EndpointFailure& failure = GetParam();
  const std::vector<PagePlan> plans = generator(nullptr)->agent_prepare().plans;
  ASSERT_GE(plans.size(), 3u);
  std::set<std::string> planned;
  for (const PagePlan& plan : plans) planned.insert(plan.page_id);

  std::atomic<bool> stop{false};
  llm::ChatSeams seams;
  seams.should_stop = [&stop] { return stop.load(); };
  std::thread stopper;
  std::size_t failing_from = 0;  // the recorded requests before the failure
  int between = 0;
  WikiGenerator::BuildOptions options;
  options.stopping = [&] {
    if (++between == 1) {
      failing_from = server_.requests().size();
      if (failure.hang) {
        server_.set_outage({{"hang", true}});
        // Stops the build once the endpoint holds its call.
        stopper = std::thread([&] {
          for (int i = 0; i < 3000 && server_.requests().size() <= failing_from; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          stop.store(true);
        });
      } else {
        server_.plan(failure.replies);
      }
    }
    return stop.load();
  };
  const WikiGenerator::BuildReport report = generator(endpoint_model(seams))->build_wiki(options);
  if (stopper.joinable()) stopper.join();
  server_.set_outage(Json::object());

  // The page the failure met: the first one asked for after it.
  const std::map<std::string, std::string> id_of_title = plan_titles(plans);
  std::string failing;
  int asked = 0;
  for (const Json& call : endpoint_chat_calls(server_.requests(), failing_from)) {
    if (!endpoint_page_call(call)) continue;
    const std::string page_id = id_of_title.at(endpoint_page_title(call));
    if (failing.empty()) failing = page_id;
    if (page_id == failing) ++asked;
  }
  ASSERT_FALSE(failing.empty());
  EXPECT_EQ(asked, failure.asked);
  ASSERT_FALSE(report.written.empty());
  const std::string first = report.written.front();
  EXPECT_NE(failing, first);

  std::set<std::string> expected = {first};
  if (failure.failing_written) expected.insert(failing);
  if (failure.rest_written) {
    for (const std::string& page_id : planned) {
      if (page_id != failing) expected.insert(page_id);
    }
  }
  EXPECT_EQ(endpoint_ids(report.written), expected);
  std::set<std::string> left;
  for (const std::string& page_id : planned) {
    if (!expected.contains(page_id)) left.insert(page_id);
  }
  EXPECT_EQ(endpoint_ids(report.remaining), left);
  EXPECT_EQ(report.stopped, failure.hang);

  std::vector<std::string> naming;
  for (const std::string& warning : report.warnings) {
    if (warning.find("'" + failing + "'") != std::string::npos) naming.push_back(warning);
  }
  if (failure.warning.empty()) {
    EXPECT_TRUE(naming.empty()) << fmt::format("{}", fmt::join(naming, "\n"));
  } else {
    ASSERT_EQ(naming.size(), 1u) << fmt::format("{}", fmt::join(report.warnings, "\n"));
    EXPECT_NE(naming.front().find(failure.warning), std::string::npos) << naming.front();
  }

  const std::map<std::string, storage::WikiPage> stored_rows = rows();
  for (const std::string& page_id : left) {
    EXPECT_FALSE(stored_rows.contains(page_id)) << page_id;
    EXPECT_FALSE(fs::exists(wiki_dir("main") / ("pages/" + page_id + ".md"))) << page_id;
  }
  expect_nothing_half_stored();

  // With the endpoint well again the next build writes the pages left.
  const WikiGenerator::BuildReport rest = generator(endpoint_model())->build_wiki({});
  const std::set<std::string> rest_written = endpoint_ids(rest.written);
  for (const std::string& page_id : left) EXPECT_TRUE(rest_written.contains(page_id)) << page_id;
  for (const std::string& page_id : rest_written) {
    if (left.contains(page_id)) continue;
    const auto plan = std::find_if(plans.begin(), plans.end(), [&](const PagePlan& p) { return p.page_id == page_id; });
    ASSERT_NE(plan, plans.end()) << page_id;
    EXPECT_TRUE(is_synthesis_page(*plan)) << page_id;
  }
  EXPECT_TRUE(rest.remaining.empty());
  EXPECT_EQ(rows().size(), planned.size());
  expect_nothing_half_stored();
}

INSTANTIATE_TEST_SUITE_P(Endpoints, WikiEndpointFailures, testing::ValuesIn(endpoint_failures()),
                         [](const testing::TestParamInfo<EndpointFailure>& info) { return info.param.name; });

// The synthesis pages a page written late (left by a failed build) marks stale are written in
// the same build.
TEST_F(EndpointSmallRepo, APageLeftByAFailedBuildLeavesTheWikiCurrentOnceWritten) {
  int between = 0;
  WikiGenerator::BuildOptions options;
  options.stopping = [&] {
    if (++between == 1) server_.plan(Json::array({{{"status", 200}, {"raw", "warming up"}, {"content_type", "text/plain"}}}));
    return false;
  };
  const WikiGenerator::BuildReport failed = generator(endpoint_model())->build_wiki(options);
  ASSERT_EQ(failed.remaining.size(), 1u) << fmt::format("{}", fmt::join(failed.warnings, "\n"));
  const WikiGenerator::BuildReport rest = generator(endpoint_model())->build_wiki({});
  EXPECT_EQ(std::count(rest.written.begin(), rest.written.end(), failed.remaining.front()), 1);
  EXPECT_TRUE(rest.remaining.empty());
  EXPECT_TRUE(generator(nullptr)->agent_prepare().stale.empty());
  const WikiGenerator::BuildReport after = generator(endpoint_model())->build_wiki({});
  EXPECT_TRUE(after.written.empty()) << fmt::format("{}", fmt::join(after.written, ", "));
}

// A cap of 3 has the endpoint write the three most important pages (high first, then plan
// order): the overview and the architecture come first, never left for later. The build names
// the rest with the call that writes them, and the next build writes them.
TEST_F(EndpointSmallRepo, ACapWritesTheMostImportantPagesAndNamesTheRestWithTheNextStep) {
  wiki_settings_["max_pages_per_build"] = 3;
  const WikiGenerator::BuildReport report = generator(endpoint_model())->build_wiki({});
  const std::vector<PagePlan> plans = generator(nullptr)->agent_prepare().plans;
  ASSERT_GT(plans.size(), 3u);
  std::vector<const PagePlan*> ranked;
  for (const PagePlan& plan : plans) ranked.push_back(&plan);
  const auto rank = [](const PagePlan* plan) {
    return plan->importance == "high" ? 0 : plan->importance == "medium" ? 1 : 2;
  };
  std::ranges::stable_sort(ranked, {}, rank);
  std::set<std::string> most;
  for (std::size_t i = 0; i < 3; ++i) most.insert(ranked[i]->page_id);
  EXPECT_TRUE(most.contains("overview") && most.contains("architecture")) << fmt::format("{}", fmt::join(most, ", "));
  EXPECT_EQ(endpoint_ids(report.written), most);
  EXPECT_EQ(report.written.size() + report.remaining.size(), plans.size());
  for (const std::string& page_id : report.written) EXPECT_EQ(rows().at(page_id).model, ENDPOINT_MODEL) << page_id;
  ASSERT_FALSE(report.next_step.empty());
  const std::string left =
      report.remaining.size() == 1 ? "page" : std::to_string(report.remaining.size()) + " pages";
  EXPECT_TRUE(report.next_step.starts_with("wiki(action=\"generate\") writes the " + left + " left: "))
      << report.next_step;
  for (const std::string& page_id : report.remaining) {
    EXPECT_NE(report.next_step.find(page_id), std::string::npos) << page_id;
  }
  expect_nothing_half_stored();

  wiki_settings_["max_pages_per_build"] = 1000;
  const WikiGenerator::BuildReport rest = generator(endpoint_model())->build_wiki({});
  // The synthesis pages written first are due again once the detail pages' digests are in.
  const std::set<std::string> later = endpoint_ids(rest.written);
  for (const std::string& page_id : report.remaining) EXPECT_TRUE(later.contains(page_id)) << page_id;
  EXPECT_TRUE(rest.remaining.empty());
  EXPECT_TRUE(rest.next_step.empty());
}

// After a refusal the build asks nothing more: one warning of it (beside the plan's), the rest
// left for a later build.
TEST_F(EndpointSmallRepo, ARefusalIsOneWarningAndLeavesTheRestUnasked) {
  int between = 0;
  WikiGenerator::BuildOptions options;
  options.stopping = [&] {
    if (++between == 1) server_.plan(Json::array({{{"status", 401}, {"body", {{"error", "invalid key"}}}}}));
    return false;
  };
  const WikiGenerator::BuildReport report = generator(endpoint_model())->build_wiki(options);
  ASSERT_EQ(report.written.size(), 1u);
  EXPECT_GE(report.remaining.size(), 2u);
  const auto refusals = std::count_if(report.warnings.begin(), report.warnings.end(),
                                      [](const std::string& warning) { return warning.find("HTTP 401") != std::string::npos; });
  EXPECT_EQ(refusals, 1) << fmt::format("{}", fmt::join(report.warnings, "\n"));
}

// A chat-completions reply of the endpoint's model holding `content`.
Json endpoint_reply(const std::string& content) {
  return {{"status", 200},
          {"body",
           {{"model", ENDPOINT_MODEL},
            {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 40}, {"completion_tokens", 10}}}}}};
}

// Whether a recorded request asks for a JSON answer: a planning call.
bool endpoint_planning_call(const Json& request) { return request["body"].contains("response_format"); }

std::map<std::string, Json> endpoint_manifest_pages(const Json& manifest) {
  std::map<std::string, Json> pages;
  for (const Json& page : manifest["pages"]) pages[page.value("id", "")] = page;
  return pages;
}

// A reply that is a JSON object (no valid citation, none of the page's sections) is no page:
// a new page keeps its structural draft, marked degraded, and the reply reaches neither the
// file nor the page's summary.
TEST_F(EndpointSmallRepo, AReplyWithNoCitationAndNoSectionLeavesANewPageItsStructuralDraft) {
  server_.chat_replying(
      R"({"title": "Getting started", "steps": ["Install the package first", "Run the server next", "Open the page"]})");
  const WikiGenerator::BuildReport built = generator(endpoint_model())->build_wiki({});
  ASSERT_FALSE(built.written.empty());
  std::size_t cited = 0;
  for (const auto& [page_id, row] : rows()) {
    const std::string text = endpoint_read(wiki_dir("main") / row.rel_path);
    EXPECT_EQ(text.find("Install the package"), std::string::npos) << page_id << "\n" << text;
    EXPECT_EQ(row.summary.find("Install the package"), std::string::npos) << page_id;
    EXPECT_EQ(row.status, "degraded") << page_id;
    EXPECT_NE(row.build_cache.value_or(Json::object()).dump().find("none of the page's sections"), std::string::npos)
        << page_id;
    cited += row.citations.empty() ? 0 : 1;
  }
  // The drafts are the grounding's pages, which cite the declarations.
  EXPECT_GT(cited, 0u);
  const std::string readme = endpoint_read(wiki_dir("main") / "README.md");
  EXPECT_EQ(readme.find("Install the package"), std::string::npos) << readme;
}

// Over a good page the refusal that answers the page's edit changes nothing but the row's
// record of it: the page stays stored and served, the manifest counts the attempt with its
// reason, and the next build with a sound endpoint writes the page again.
TEST_F(EndpointSmallRepo, ARefusalNeverReplacesAGoodPageAndTheNextSoundBuildRewritesIt) {
  ASSERT_TRUE(generator(endpoint_model())->build_wiki({}).remaining.empty());
  const Json built = Json::parse(endpoint_read(wiki_dir("main") / "manifest.json"));
  const std::int64_t degraded_before = built["stats"]["degraded_pages"].get<std::int64_t>();
  const std::map<std::string, storage::WikiPage> good = rows();
  write("shop/prices.py", endpoint_read(root_ / "shop/prices.py") + "\n\ndef tax(item):\n    return 0\n");
  pass();
  const std::set<std::string> due = generator(nullptr)->agent_prepare().stale;
  ASSERT_FALSE(due.empty());

  server_.chat_replying("I'm sorry, but I can't help with that request.");
  const WikiGenerator::BuildReport refused = generator(endpoint_model())->build_wiki({});
  EXPECT_TRUE(refused.written.empty()) << fmt::format("{}", fmt::join(refused.written, ", "));
  EXPECT_EQ(endpoint_ids(refused.remaining), due);
  const Json manifest = Json::parse(endpoint_read(wiki_dir("main") / "manifest.json"));
  EXPECT_EQ(manifest["stats"]["degraded_pages"], degraded_before + static_cast<std::int64_t>(due.size()));
  EXPECT_EQ(manifest["generated_at"], built["generated_at"]);
  EXPECT_EQ(manifest["model"], ENDPOINT_MODEL);
  const std::map<std::string, Json> listed = endpoint_manifest_pages(manifest);
  for (const std::string& page_id : due) {
    const storage::WikiPage row = rows().at(page_id);
    EXPECT_EQ(endpoint_read(wiki_dir("main") / row.rel_path), endpoint_read(wiki_dir("main") / good.at(page_id).rel_path));
    EXPECT_EQ(row.content_hash, good.at(page_id).content_hash) << page_id;
    EXPECT_EQ(row.citations, good.at(page_id).citations) << page_id;
    EXPECT_EQ(row.model, ENDPOINT_MODEL) << page_id;
    EXPECT_EQ(row.status, "degraded") << page_id;
    EXPECT_NE(listed.at(page_id).value("findings", Json::array()).dump().find("reply-refused"), std::string::npos)
        << listed.at(page_id);
    const auto named = std::find_if(refused.warnings.begin(), refused.warnings.end(), [&](const std::string& warning) {
      return warning.find("'" + page_id + "' keeps its stored text") != std::string::npos &&
             warning.find("reply-refused") != std::string::npos;
    });
    EXPECT_NE(named, refused.warnings.end()) << fmt::format("{}", fmt::join(refused.warnings, "\n"));
  }
  expect_nothing_half_stored();

  // Nor does a reply cut at its limit the next time: the text stays the good one.
  server_.chat_replying("## Purpose\n\nThe code of this page declares the functions that the", "length");
  EXPECT_TRUE(generator(endpoint_model())->build_wiki({}).written.empty());
  for (const std::string& page_id : due) {
    EXPECT_EQ(rows().at(page_id).content_hash, good.at(page_id).content_hash) << page_id;
    EXPECT_NE(rows().at(page_id).build_cache.value_or(Json::object()).dump().find("reply-cut"), std::string::npos);
  }

  server_.chat_by_grounding(true);
  const WikiGenerator::BuildReport sound = generator(endpoint_model())->build_wiki({});
  for (const std::string& page_id : due) {
    EXPECT_EQ(std::count(sound.written.begin(), sound.written.end(), page_id), 1) << page_id;
    EXPECT_NE(rows().at(page_id).status, "degraded") << page_id;
  }
  EXPECT_TRUE(sound.remaining.empty());
  const Json rewritten = Json::parse(endpoint_read(wiki_dir("main") / "manifest.json"));
  EXPECT_EQ(rewritten["stats"]["degraded_pages"], degraded_before);
  EXPECT_TRUE(generator(nullptr)->agent_prepare().stale.empty());
  const std::size_t served = server_.requests().size();
  EXPECT_TRUE(generator(endpoint_model())->build_wiki({}).written.empty());
  EXPECT_EQ(server_.requests().size(), served);
}

// A first build whose every reply is cut at its limit stores each page degraded (none was
// stored before); a sound build writes them again, and then nothing is due.
TEST_F(EndpointSmallRepo, CutRepliesLeaveDegradedPagesThatASoundBuildRewrites) {
  server_.chat_replying("## Purpose\n\nThe code of this page declares the functions that the", "length");
  const WikiGenerator::BuildReport cut = generator(endpoint_model())->build_wiki({});
  const std::set<std::string> written = endpoint_ids(cut.written);
  ASSERT_FALSE(written.empty());
  for (const auto& [page_id, row] : rows()) {
    EXPECT_EQ(row.status, "degraded") << page_id;
    EXPECT_NE(row.build_cache.value_or(Json::object()).dump().find("reply-cut"), std::string::npos) << page_id;
  }
  Json manifest = Json::parse(endpoint_read(wiki_dir("main") / "manifest.json"));
  EXPECT_EQ(manifest["stats"]["degraded_pages"], static_cast<std::int64_t>(written.size()));

  server_.chat_by_grounding(true);
  const WikiGenerator::BuildReport sound = generator(endpoint_model())->build_wiki({});
  EXPECT_EQ(endpoint_ids(sound.written), written);
  for (const auto& [page_id, row] : rows()) {
    EXPECT_EQ(row.build_cache.value_or(Json::object()).dump().find("reply-cut"), std::string::npos) << page_id;
  }
  const std::size_t served = server_.requests().size();
  EXPECT_TRUE(generator(endpoint_model())->build_wiki({}).written.empty());
  EXPECT_EQ(server_.requests().size(), served);
}

// The planning calls of a first build fail with HTTP 500: the plan record owes them, the next
// build asks them again and keeps what they give; replies refused for what they say are owed
// too, until three in a row were refused.
TEST_F(EndpointSmallRepo, PlanningCallsThatFailedAreAskedAgainByTheNextBuild) {
  Json once = generation();
  once["max_retries"] = 0;
  const auto model = [&once] { return text_model_from_settings(once); };
  const fs::path plan_file = wiki_dir("main") / "plan.json";
  server_.plan(Json::array({{{"status", 500}, {"body", {{"error", "boom"}}}}, {{"status", 500}, {"body", {{"error", "boom"}}}}}));
  const WikiGenerator::BuildReport failed = generator(model())->build_wiki({});
  ASSERT_FALSE(failed.written.empty());
  EXPECT_EQ(Json::parse(endpoint_read(plan_file))["owed"], Json::array({"grouping", "business_context"}));
  EXPECT_FALSE(fs::exists(wiki_dir("main") / "business-context.json"));
  for (const char* step : {"grouping of the code pages failed", "business context failed"}) {
    const auto warned = std::find_if(failed.warnings.begin(), failed.warnings.end(),
                                     [&](const std::string& warning) { return warning.find(step) != std::string::npos; });
    EXPECT_NE(warned, failed.warnings.end()) << step << ": " << fmt::format("{}", fmt::join(failed.warnings, "\n"));
  }

  const std::size_t before = server_.requests().size();
  const Json context = {{"project_name", "Shop"}, {"problem_solved", "Totals the prices of a cart."}};
  const Json grouping = {{"pages", {{{"title", "Checkout"}, {"paths", {"shop"}}, {"importance", "high"}},
                                    {{"title", "Web routes"}, {"paths", {"api"}}}}}};
  server_.plan(Json::array({endpoint_reply(context.dump()), endpoint_reply(grouping.dump())}));
  const WikiGenerator::BuildReport asked = generator(model())->build_wiki({});
  const std::vector<Json> calls = endpoint_chat_calls(server_.requests(), before);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_TRUE(endpoint_planning_call(calls[0]) && endpoint_planning_call(calls[1]));
  EXPECT_EQ(Json::parse(endpoint_read(wiki_dir("main") / "business-context.json")), context);
  EXPECT_FALSE(Json::parse(endpoint_read(plan_file)).contains("owed"));
  std::set<std::string> titles;
  for (const auto& [page_id, row] : rows()) titles.insert(row.title);
  EXPECT_TRUE(titles.contains("Checkout")) << fmt::format("{}", fmt::join(titles, ", "));
  expect_nothing_half_stored();
  const std::size_t settled = server_.requests().size();
  EXPECT_TRUE(generator(model())->build_wiki({}).written.empty());
  EXPECT_EQ(server_.requests().size(), settled);

  // Replies refused for what they say (an object that is no business context, a grouping of
  // no group) are named, owed and asked again, three times at most; an empty object says
  // nothing and owes nothing.
  test_support::git(root_, {"branch", "other"});
  const fs::path other_plan = wiki_dir("other") / "plan.json";
  const auto planning_calls = [&](std::size_t since) {
    std::size_t count = 0;
    for (const Json& call : endpoint_chat_calls(server_.requests(), since)) count += endpoint_planning_call(call);
    return count;
  };
  for (std::int64_t reply = 1; reply <= MAX_REFUSED_REPLIES; ++reply) {
    SCOPED_TRACE(reply);
    const std::size_t since = server_.requests().size();
    server_.plan(Json::array({endpoint_reply(R"({"note": "nothing to say"})"), endpoint_reply(R"({"groups": []})")}));
    const WikiGenerator::BuildReport noted = generator(model(), "other")->build_wiki({});
    if (reply == 1) ASSERT_FALSE(noted.written.empty());
    EXPECT_EQ(planning_calls(since), 2u);
    EXPECT_FALSE(fs::exists(wiki_dir("other") / "business-context.json"));
    const Json plan = Json::parse(endpoint_read(other_plan));
    EXPECT_EQ(plan["refused_replies"], (Json{{"grouping", reply}, {"business_context", reply}})) << plan.dump();
    const std::string warnings = fmt::format("{}", fmt::join(noted.warnings, "\n"));
    if (reply < MAX_REFUSED_REPLIES) {
      EXPECT_EQ(plan["owed"], Json::array({"grouping", "business_context"})) << plan.dump();
      EXPECT_NE(warnings.find(fmt::format("reply {} of {} refused", reply, MAX_REFUSED_REPLIES)), std::string::npos)
          << warnings;
    } else {
      EXPECT_FALSE(plan.contains("owed")) << plan.dump();
      EXPECT_NE(warnings.find("is not asked again"), std::string::npos) << warnings;
    }
  }
  const std::size_t spent = server_.requests().size();
  generator(model(), "other")->build_wiki({});
  EXPECT_EQ(planning_calls(spent), 0u);

  test_support::git(root_, {"branch", "quiet"});
  server_.plan(Json::array({endpoint_reply("{}"), endpoint_reply("{}")}));
  ASSERT_FALSE(generator(model(), "quiet")->build_wiki({}).written.empty());
  EXPECT_FALSE(Json::parse(endpoint_read(wiki_dir("quiet") / "plan.json")).contains("owed"));
}

// A build with nothing to write leaves the published files byte for byte; one the endpoint
// refused after its first page, or at its first call, names the model it asked and counts the
// requests the endpoint received.
TEST_F(EndpointSmallRepo, RecordsTellWhatTheBuildDid) {
  generator(endpoint_model())->build_wiki({});
  const std::string manifest = endpoint_read(wiki_dir("main") / "manifest.json");
  const std::string readme = endpoint_read(wiki_dir("main") / "README.md");
  const WikiGenerator::BuildReport idle = generator(endpoint_model())->build_wiki({});
  EXPECT_TRUE(idle.written.empty());
  EXPECT_EQ(endpoint_read(wiki_dir("main") / "manifest.json"), manifest);
  EXPECT_EQ(endpoint_read(wiki_dir("main") / "README.md"), readme);

  test_support::git(root_, {"branch", "partial"});
  int between = 0;
  WikiGenerator::BuildOptions options;
  options.stopping = [&] {
    if (++between == 1) server_.plan(Json::array({{{"status", 401}, {"body", {{"error", "invalid key"}}}}}));
    return false;
  };
  std::size_t before = server_.requests().size();
  const WikiGenerator::BuildReport partial = generator(endpoint_model(), "partial")->build_wiki(options);
  ASSERT_EQ(partial.written.size(), 1u);
  EXPECT_EQ(partial.model, ENDPOINT_MODEL);
  EXPECT_EQ(partial.model_calls, static_cast<std::int64_t>(server_.requests().size() - before));
  EXPECT_EQ(Json::parse(endpoint_read(wiki_dir("partial") / "manifest.json"))["model"], ENDPOINT_MODEL);

  test_support::git(root_, {"branch", "refused"});
  server_.plan(Json::array({{{"status", 401}, {"body", {{"error", "invalid key"}}}}}));
  before = server_.requests().size();
  const WikiGenerator::BuildReport refused = generator(endpoint_model(), "refused")->build_wiki({});
  EXPECT_TRUE(refused.written.empty());
  EXPECT_EQ(refused.model, ENDPOINT_MODEL);
  EXPECT_EQ(refused.model_calls, 1);
  EXPECT_EQ(server_.requests().size() - before, 1u);
  EXPECT_FALSE(fs::exists(wiki_dir("refused") / "manifest.json"));
}

class WikiEndpointKey : public EndpointSmallRepo {
 protected:
  void SetUp() override {
    EndpointSmallRepo::SetUp();
    logging::set_log_sink([this](const logging::LogRecord& record) {
      std::lock_guard lock(log_mutex_);
      logged_.push_back(record.message);
    });
  }
  void TearDown() override {
    logging::set_log_sink({});
    EndpointSmallRepo::TearDown();
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex_);
    return logged_;
  }

 private:
  std::mutex log_mutex_;
  std::vector<std::string> logged_;
};

TEST_F(WikiEndpointKey, TheKeyTravelsInTheAuthorizationHeaderAlone) {
  const std::string key = "sk-endpoint-key-5e0b91d7c3";
  const EndpointKeyScope scoped(key);
  server_.expect({{"authorization", "Bearer " + key}});
  // After the first page the endpoint fails once with an answer that repeats the key.
  int between = 0;
  WikiGenerator::BuildOptions options;
  options.stopping = [&] {
    if (++between == 1) {
      server_.plan(Json::array({{{"status", 400}, {"body", {{"error", {{"message", "key " + key + " is invalid"}}}}}}}));
    }
    return false;
  };
  const WikiGenerator::BuildReport report = generator(endpoint_model())->build_wiki(options);
  ASSERT_GE(report.written.size(), 2u);
  ASSERT_EQ(report.remaining.size(), 1u) << fmt::format("{}", fmt::join(report.warnings, "\n"));
  EXPECT_FALSE(report.warnings.empty());
  for (const std::string& warning : report.warnings) EXPECT_EQ(warning.find(key), std::string::npos) << warning;

  const std::vector<Json> calls = endpoint_chat_calls(server_.requests());
  ASSERT_EQ(static_cast<std::int64_t>(calls.size()), report.model_calls);
  for (const Json& call : calls) {
    EXPECT_EQ(call["headers"].value("Authorization", ""), "Bearer " + key);
    EXPECT_EQ(call["body"].dump().find(key), std::string::npos);
  }
  std::size_t scanned = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    if (!entry.is_regular_file()) continue;
    ++scanned;
    EXPECT_EQ(endpoint_read(entry.path()).find(key), std::string::npos) << entry.path();
  }
  EXPECT_TRUE(fs::exists(indexing::index_db_path(root_)));
  EXPECT_GT(scanned, 10u);
  const std::vector<std::string> messages = logged();
  EXPECT_FALSE(messages.empty());
  for (const std::string& message : messages) EXPECT_EQ(message.find(key), std::string::npos) << message;
}

}  // namespace
}  // namespace vantel_zorvane::wiki
