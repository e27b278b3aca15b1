// The churn cache on a fake clock (expiry, failures, its bound, loads outside its lock), the
// churn map and the activity block's text, and the churn of a real repository whose commits
// are dated around the 90-day edge, held against a python3 count of git's own log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/indexer_fixture.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/ground/git_activity.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A churn map of one row whose "commits" tells which load made it.
ChurnMap churn_of_load(int load) {
  ChurnMap churn;
  churn.insert_or_assign("a.py", Json{{"name", "a.py"}, {"commits", load}});
  return churn;
}

// Turns a result back into the number of the load that made it, so a test can tell a kept map from
// a fresh one. A null pointer or an empty map gives -1, which no load in these tests has as its
// number.
int load_number(const SharedChurn& churn) {
  if (!churn || churn->empty()) return -1;
  return churn->find("a.py")->at("commits").get<int>();
}

TEST(HotspotCache, ExpiresAtTheTtlAndKeepsNoFailure) {
  double now = 0.0;
  // The clock reads now by reference, so setting the variable moves the cache's time without any
  // waiting.
  HotspotCache cache(HOTSPOT_TTL_SECONDS, [&] { return now; });
  int loads = 0;
  struct Step {
    double at;
    std::string checkout;
    std::string branch;
    bool fails;
    int gives;  // the load whose map the call gives; 0 when it throws
    std::size_t size_after;
  };
  // Failing loads are counted too: the one at 310 is load 4, so the call at 311 gives 5, and the
  // one at 650 is load 6, so 651 gives 7. The entries loaded at 300, 301 and 311 run out at 600,
  // 601 and 611, yet all three are still there at 650, because dropping them waits for a load that
  // succeeds.
  const std::vector<Step> steps = {
      {0.0, "/r", "main", false, 1, 1},
      {299.9, "/r", "main", false, 1, 1},    // still fresh
      {300.0, "/r", "main", false, 2, 1},    // exactly the TTL: read again
      {301.0, "/r", "dev", false, 3, 2},     // another branch, another entry
      {302.0, "/r", "dev", false, 3, 2},
      {310.0, "/s", "main", true, 0, 2},     // a failure stores nothing
      {311.0, "/s", "main", false, 5, 3},    // and the next call loads again
      {650.0, "/r", "main", true, 0, 3},     // expired and failing: nothing changes
      {651.0, "/r", "main", false, 7, 1},    // the store drops the expired entries
  };
  for (const auto& step : steps) {
    now = step.at;
    const std::string at = "at " + std::to_string(step.at);
    const ChurnLoader load = [&, fails = step.fails]() -> ChurnMap {
      ++loads;
      if (fails) throw std::runtime_error("git failed");
      return churn_of_load(loads);
    };
    if (step.fails) {
      // get lets the loader's exception through to its caller; hotspots, tested further down, is
      // where it is absorbed.
      EXPECT_THROW(cache.get({step.checkout, step.branch}, load), std::runtime_error) << at;
    } else {
      EXPECT_EQ(load_number(cache.get({step.checkout, step.branch}, load)), step.gives) << at;
    }
    EXPECT_EQ(cache.size(), step.size_after) << at;
  }
  EXPECT_EQ(loads, 7);
}

TEST(HotspotCache, AnEmptyMapIsKeptLikeAnyOther) {
  double now = 0.0;
  HotspotCache cache(HOTSPOT_TTL_SECONDS, [&] { return now; });
  int loads = 0;
  const ChurnLoader load = [&] {
    ++loads;
    return ChurnMap();
  };
  // The first call loads and the second has to find the entry. A cache that took an empty map for
  // no entry would load again and leave loads at 2.
  EXPECT_TRUE(cache.get({"/r", "main"}, load)->empty());
  now = 100.0;
  EXPECT_TRUE(cache.get({"/r", "main"}, load)->empty());
  EXPECT_EQ(loads, 1);
}

TEST(HotspotCache, KeepsAtMostItsBoundAndDropsTheOldestThenTheExpired) {
  double now = 0.0;
  HotspotCache cache(HOTSPOT_TTL_SECONDS, [&] { return now; });
  int loads = 0;
  const ChurnLoader load = [&] { return churn_of_load(++loads); };
  const auto key = [](int i) { return HotspotCache::Key{"/checkout" + std::to_string(i), "main"}; };
  // Key i is loaded at time i.
  for (int i = 0; i <= 64; ++i) {
    now = i;
    cache.get(key(i), load);
  }
  // 65 keys went in and 64 stay, since storing key 64 pushed out key 0.
  EXPECT_EQ(cache.size(), HOTSPOT_CACHE_ENTRIES);
  EXPECT_EQ(loads, 65);
  now = 65.0;
  cache.get(key(0), load);  // evicted by key 64: read again, evicting key 1
  EXPECT_EQ(loads, 66);
  now = 66.0;
  // Key 2 answers without a load, so making room for key 0 cost one entry and no more. Reading
  // does not renew an entry: this one was loaded at 2 and is gone at 350, although 66 + 300 would
  // be 366.
  cache.get(key(2), load);
  EXPECT_EQ(loads, 66);
  EXPECT_EQ(cache.size(), HOTSPOT_CACHE_ENTRIES);
  // At 350 the entries loaded at 50 or before have expired: keys 2 to 50 go at the next
  // store, leaving keys 51 to 64, key 0 and the new one.
  now = 350.0;
  cache.get({"/new", "main"}, load);
  EXPECT_EQ(loads, 67);
  // Keys 51 to 64 are 14 entries; key 0, loaded again at 65, and the new one make 16.
  EXPECT_EQ(cache.size(), 16u);
  // Loaded at 51, this entry is 299 seconds old and still answers. Key 50 has reached exactly 300
  // and is loaded again.
  cache.get(key(51), load);
  EXPECT_EQ(loads, 67);
  cache.get(key(50), load);
  EXPECT_EQ(loads, 68);
}

TEST(HotspotCache, LoadsTwoKeysAtOnceWithoutHoldingItsLock) {
  HotspotCache cache;
  std::promise<void> first_started;
  std::promise<void> second_done;
  // Turns true only if the second call finishes while the first load is still running. With a lock
  // held over the loads, the wait would give up after 20 seconds and leave this false, so the test
  // fails instead of hanging. It is read after the join, when the first thread has ended.
  std::atomic<bool> second_finished_first{false};
  std::thread first([&] {
    cache.get({"/r", "main"}, [&] {
      first_started.set_value();
      // A lock held over this load would keep the second caller out until the wait ends.
      second_finished_first = second_done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      return churn_of_load(1);
    });
  });
  // Waits until the first load is under way. Otherwise the second call could come and go before
  // it, and the test would prove nothing about the lock.
  first_started.get_future().wait();
  const SharedChurn second = cache.get({"/r", "dev"}, [] { return churn_of_load(2); });
  // Has to follow the second get, because it tells the waiting loader that this call got through.
  second_done.set_value();
  first.join();
  EXPECT_TRUE(second_finished_first);
  EXPECT_EQ(load_number(second), 2);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(GeneratorHotspots, AFailureGivesAnEmptyMapAndIsNotHeld) {
  double now = 0.0;
  HotspotCache cache(HOTSPOT_TTL_SECONDS, [&] { return now; });
  PassChurn pass;
  int loads = 0;
  {
    utils::DegradedSteps degraded;
    const SharedChurn churn = hotspots(pass, cache, "/r", "main", [&]() -> ChurnMap {
      ++loads;
      throw std::runtime_error("git failed: fatal: bad object");
    });
    // After a failure hotspots hands back a pointer to an empty map, not a null pointer. The check
    // is an ASSERT because the next line reads through the pointer.
    ASSERT_TRUE(churn);
    EXPECT_TRUE(churn->empty());
    EXPECT_EQ(degraded.labels(), std::vector<std::string>{std::string(HOTSPOTS_STEP)});
  }
  EXPECT_FALSE(pass.held());
  EXPECT_EQ(cache.size(), 0u);
  const ChurnLoader load = [&] { return churn_of_load(++loads); };
  // The failed attempt was load 1, so a 2 shows that the loader was asked again and that the
  // failure left nothing behind in the pass or the cache.
  EXPECT_EQ(load_number(hotspots(pass, cache, "/r", "main", load)), 2);
  ASSERT_TRUE(pass.held());
  // Held for the pass: neither the cache nor git is asked again, even past the TTL.
  now = 1000.0;
  EXPECT_EQ(load_number(hotspots(pass, cache, "/r", "main", load)), 2);
  EXPECT_EQ(loads, 2);
  // Another generator of the process finds the cache's entry while it is fresh.
  PassChurn other;
  now = 1100.0;
  // At 1100 the entry loaded at 0 is long past its 300 seconds, so the new pass causes a third
  // load and then holds it. The next call asks for "dev" and still gets load 3, because a pass
  // returns what it holds without looking at the branch.
  EXPECT_EQ(load_number(hotspots(other, cache, "/r", "main", load)), 3);
  EXPECT_EQ(load_number(hotspots(other, cache, "/r", "dev", load)), 3);  // held, whatever is asked
}

TEST(ChurnMap, KeysRowsByTheirNormalisedNameInRowOrder) {
  // Rows 0 and 4 spell one path in two ways and both become "src/app/store.py": backslashes turn
  // into slashes and "." parts go. A row with no name, or with an empty one, gives no entry.
  const std::vector<Json> rows = {
      {{"name", "./src\\app/store.py"}, {"commits", 4}},
      {{"commits", 3}},
      {{"name", ""}, {"commits", 3}},
      {{"name", "src/b.py"}, {"commits", 2}},
      {{"name", "src/app/./store.py"}, {"commits", 1}},
  };
  const ChurnMap churn = churn_map(rows);
  // Copied into a vector so that the comparison covers the order as well. Only the key is
  // normalised: the stored row still has "src/app/./store.py" as its name.
  std::vector<std::pair<std::string, Json>> got(churn.begin(), churn.end());
  const std::vector<std::pair<std::string, Json>> want = {
      {"src/app/store.py", rows[4]},  // the later row, in the earlier one's place
      {"src/b.py", rows[3]},
  };
  EXPECT_EQ(got, want);
}

SharedChurn activity_churn(const std::vector<Json>& rows) { return std::make_shared<const ChurnMap>(churn_map(rows)); }

Json activity_row(const std::string& name, int commits, int additions, int deletions, double risk) {
  return {{"name", name}, {"commits", commits}, {"additions", additions}, {"deletions", deletions}, {"risk_score", risk}};
}

TEST(ActivityBlock, WritesTheBlockAsTheTableGivesIt) {
  std::vector<Json> twelve;
  std::vector<std::string> twelve_files;
  // Risk rises with the index, so an order by risk would differ from the plan's.
  for (int i = 0; i < 12; ++i) {
    twelve.push_back(activity_row("m/f" + std::to_string(i) + ".py", i + 1, 10 * i, i, (i + 1) / 100.0));
    twelve_files.push_back("m/f" + std::to_string(i) + ".py");
  }
  // Ten rows compete for eight places, and h.py with 0.05 and j.py without a risk fall out. b.py,
  // c.py and g.py tie at 0.5 and keep the order they have here.
  std::vector<Json> ranked = {
      activity_row("a.py", 1, 1, 1, 0.1), activity_row("b.py", 1, 1, 1, 0.5),  activity_row("c.py", 1, 1, 1, 0.5),
      activity_row("d.py", 1, 1, 1, 0.2), activity_row("e.py", 1, 1, 1, 1.0),  activity_row("f.py", 1, 1, 1, 0.3),
      activity_row("g.py", 1, 1, 1, 0.5), activity_row("h.py", 1, 1, 1, 0.05), activity_row("i.py", 1, 1, 1, 0.4),
      Json{{"name", "j.py"}, {"commits", 1}},  // no risk: counts as 0
  };
  struct Case {
    std::string name;
    std::vector<std::string> source_files;
    std::vector<Json> rows;
    std::string block;
  };
  // In the first row "./src/app/store.py" finds the churn of "src/app/store.py", views.py has none
  // and gets no line, and other.py stays out despite its risk of 1.0 because the plan does not
  // list it. Ranking by risk applies where the plan lists no files at all: with quiet.py listed,
  // busy.py is not put in its place.
  const std::vector<Case> cases = {
      {"the worked example",
       {"src/app/views.py", "./src/app/store.py"},
       {activity_row("src/app/store.py", 12, 340, 120, 0.75), activity_row("src/lib/other.py", 20, 1, 1, 1.0)},
       "## Recent activity (git, last 90d)\n- src/app/store.py: 12 commits, +340/-120 (risk 0.75)\n"},
      {"twelve files: the first eight in the plan's order",
       twelve_files,
       twelve,
       "## Recent activity (git, last 90d)\n"
       "- m/f0.py: 1 commits, +0/-0 (risk 0.01)\n- m/f1.py: 2 commits, +10/-1 (risk 0.02)\n"
       "- m/f2.py: 3 commits, +20/-2 (risk 0.03)\n- m/f3.py: 4 commits, +30/-3 (risk 0.04)\n"
       "- m/f4.py: 5 commits, +40/-4 (risk 0.05)\n- m/f5.py: 6 commits, +50/-5 (risk 0.06)\n"
       "- m/f6.py: 7 commits, +60/-6 (risk 0.07)\n- m/f7.py: 8 commits, +70/-7 (risk 0.08)\n"},
      {"no source files: the riskiest eight, ties in churn order",
       {},
       ranked,
       "## Recent activity (git, last 90d)\n"
       "- e.py: 1 commits, +1/-1 (risk 1.0)\n- b.py: 1 commits, +1/-1 (risk 0.5)\n"
       "- c.py: 1 commits, +1/-1 (risk 0.5)\n- g.py: 1 commits, +1/-1 (risk 0.5)\n"
       "- i.py: 1 commits, +1/-1 (risk 0.4)\n- f.py: 1 commits, +1/-1 (risk 0.3)\n"
       "- d.py: 1 commits, +1/-1 (risk 0.2)\n- a.py: 1 commits, +1/-1 (risk 0.1)\n"},
      {"missing fields are written 0",
       {"x.py"},
       {Json{{"name", "x.py"}, {"commits", 3}, {"deletions", 2}}},
       "## Recent activity (git, last 90d)\n- x.py: 3 commits, +0/-2 (risk 0)\n"},
      {"files without churn get no block, not the busiest files",
       {"quiet.py"},
       {activity_row("busy.py", 9, 9, 9, 1.0)},
       ""},
      {"no churn at all", {}, {}, ""},
  };
  for (const auto& item : cases) {
    PagePlan plan{.page_id = "p", .title = "P", .source_files = item.source_files};
    plan.type = std::string(SUBSYSTEM_TYPE);
    int reads = 0;
    const SharedChurn churn = activity_churn(item.rows);
    // The churn is handed over as a function, so a page type that needs none can leave it
    // uncalled. Here it is called exactly once, even where the block comes out empty.
    EXPECT_EQ(activity_block(plan, [&] { ++reads; return churn; }), item.block) << item.name;
    EXPECT_EQ(reads, 1) << item.name;
  }
}

TEST(ActivityBlock, APageTypeWithoutActivityReadsNoChurn) {
  PagePlan plan{.page_id = "concepts", .title = "Concepts", .source_files = {"a.py"}};
  plan.type = std::string(CONCEPTS_TYPE);
  int reads = 0;
  // The plan's one file does have churn, so an empty block can only come from the page type.
  const SharedChurn churn = activity_churn({activity_row("a.py", 1, 1, 1, 1.0)});
  EXPECT_EQ(activity_block(plan, [&] { ++reads; return churn; }), "");
  EXPECT_EQ(reads, 0);
}

// A python3 count of git's own log over the last 90 days: per path, the commits that name
// it (--name-only) and its lines added and removed (--numstat).
const char* const CHURN_COUNT_PY = R"(
import collections, json, subprocess, sys
def log(*args):
    return subprocess.run(["git", "log", "--since=90.days", "--format=", *args], cwd=sys.argv[1],
                          capture_output=True, text=True, check=True).stdout.splitlines()
commits = collections.Counter(line for line in log("--name-only") if line)
added = collections.Counter()
removed = collections.Counter()
for line in log("--numstat"):
    if line:
        a, d, path = line.split("\t")
        added[path] += int(a)
        removed[path] += int(d)
print(json.dumps({path: [commits[path], added[path], removed[path]] for path in sorted(commits)}))
)";

class RepositoryChurn : public test_support::IndexerFixture {
 protected:
  void commit_days_ago(int days, const std::string& message) {
    // Git reads "@" and a number as seconds since 1970. Ten days ago is the present time less
    // 864000 seconds.
    const std::string date = "@" + std::to_string(static_cast<long long>(std::time(nullptr)) - days * 86400LL) + " +0000";
    test_support::ScopedEnv author("GIT_AUTHOR_DATE", date);
    // git log --since goes by the committer date, so with the author date alone every commit here
    // would count as recent.
    test_support::ScopedEnv committer("GIT_COMMITTER_DATE", date);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  // A function takes four lines with its two blank ones, and the tag adds a last line: 2 functions
  // make 9 lines and 4 make 17. A new tag changes that last line, so git sees a change even when
  // the number of functions stays the same.
  static std::string churn_py(const std::string& tag, int functions) {
    std::string text;
    for (int i = 0; i < functions; ++i) {
      text += "def step_" + std::to_string(i) + "(value):\n    return value + " + std::to_string(i) + "\n\n\n";
    }
    return text + "# " + tag + "\n";
  }
};

TEST_F(RepositoryChurn, ChurnEqualsAPythonCountOfTheLog) {
  write("src/app/store.py", churn_py("one", 2));
  write("src/app/views.py", churn_py("one", 3));
  write("src/lib/util.py", churn_py("one", 1));
  write("src/old.py", churn_py("one", 1));
  write("tests/test_store.py", "def test_store():\n    assert True\n");
  write("README.md", "# Shop\n");
  commit_days_ago(120, "base");  // outside the period
  write("src/app/store.py", churn_py("two", 4));
  write("src/app/views.py", churn_py("two", 2));
  write("src/old.py", churn_py("two", 1));
  write("README.md", "# Shop\n\nA shop.\n");
  commit_days_ago(100, "before the period");
  write("src/app/store.py", churn_py("three", 5));
  write("src/app/views.py", churn_py("three", 1));
  write("README.md", "# Shop\n\nA shop, still.\n");
  commit_days_ago(80, "views");
  write("src/app/store.py", churn_py("four", 3));
  write("tests/test_store.py", "def test_store():\n    assert 1\n");
  commit_days_ago(40, "store and its test");
  write("src/app/store.py", churn_py("five", 6));
  write("src/lib/util.py", churn_py("five", 2));
  commit_days_ago(10, "util");
  write("src/app/views.py", churn_py("six", 4));
  commit_days_ago(2, "views again");
  pass();

  const auto counted =
      utils::run_process({"python3", "-c", CHURN_COUNT_PY, root_.string()}, utils::ProcessOptions{root_, 60.0});
  ASSERT_EQ(counted.exit_code, 0) << counted.stderr_bytes;
  const Json reference = Json::parse(counted.stdout_bytes);
  // The log names the README and the test too; the churn keeps production sources only.
  ASSERT_TRUE(reference.contains("README.md"));
  ASSERT_TRUE(reference.contains("tests/test_store.py"));
  // Both commits of old.py lie outside the period, at 120 and 100 days. If the log named it, the
  // 90-day edge would not be tested.
  ASSERT_FALSE(reference.contains("src/old.py"));
  std::map<std::string, std::vector<long long>> want;
  for (const auto& [path, counts] : reference.items()) {
    if (path.ends_with(".py") && !path.starts_with("tests/")) want[path] = counts.get<std::vector<long long>>();
  }
  ASSERT_EQ(want.size(), 3u);

  const ChurnMap churn = load_hotspots(*repository_, root_, "main");
  std::map<std::string, std::vector<long long>> got;
  for (const auto& [path, row] : churn) {
    got[path] = {row.at("commits").get<long long>(), row.at("additions").get<long long>(),
                 row.at("deletions").get<long long>()};
  }
  // These maps are sorted by path, so they say nothing about the churn's own order, which is
  // compared separately below.
  EXPECT_EQ(got, want);
  std::vector<std::string> order;
  for (const auto& [path, row] : churn) order.push_back(path);
  // Within the period store.py has 3 commits (80, 40 and 10 days ago), views.py has 2 (80 and 2)
  // and util.py has 1 (10), so the order runs from the most commits to the fewest.
  EXPECT_EQ(order, (std::vector<std::string>{"src/app/store.py", "src/app/views.py", "src/lib/util.py"}));

  // Through the process cache and a pass, then into a page's block, in the plan's order.
  PassChurn pass;
  const SharedChurn shared = hotspots(pass, *repository_, root_, "main");
  EXPECT_EQ(*shared, churn);
  PagePlan plan{.page_id = "app", .title = "App", .source_files = {"src/lib/util.py", "README.md", "src/app/store.py"}};
  plan.type = std::string(SUBSYSTEM_TYPE);
  const auto line = [&](const std::string& path, const std::string& risk) {
    // The figures come from the python3 count, so the block is held against git's log and not
    // against the churn it was written from.
    const auto& counts = want.at(path);
    return "- " + path + ": " + std::to_string(counts[0]) + " commits, +" + std::to_string(counts[1]) + "/-" +
           std::to_string(counts[2]) + " (risk " + risk + ")\n";
  };
  // README.md is in the plan but has no churn, so it gets no line. util.py has 1 commit and
  // store.py 3, and their risks, 0.33 and 1.0, stand in the same ratio; the lower one comes first
  // because the plan's order rules.
  EXPECT_EQ(activity_block(plan, [&] { return hotspots(pass, *repository_, root_, "main"); }),
            "## Recent activity (git, last 90d)\n" + line("src/lib/util.py", "0.33") + line("src/app/store.py", "1.0"));
}

TEST_F(RepositoryChurn, NoHistoryIsAnEmptyMapAndAFailedGitIsNotKept) {
  // No commit yet: an empty map, which the cache keeps.
  pass();
  EXPECT_TRUE(load_hotspots(*repository_, root_, "").empty());
  PassChurn pass_churn;
  double now = 0.0;
  HotspotCache cache(HOTSPOT_TTL_SECONDS, [&] { return now; });
  const auto load = [&] { return load_hotspots(*repository_, root_, "main"); };
  EXPECT_TRUE(hotspots(pass_churn, cache, root_, "main", load)->empty());
  EXPECT_TRUE(pass_churn.held());
  EXPECT_EQ(cache.size(), 1u);
  // A git that names a commit but cannot read a log: the error is absorbed and nothing is
  // kept.
  write("src/a.py", churn_py("a", 1));
  // Has to come before PATH changes, since the script that then answers as git cannot make a
  // commit.
  commit_days_ago(1, "a");
  const fs::path bin = dir_.path() / "bin";
  test_support::write_file(bin / "git",
                           "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  rev-parse) echo 0123456789abcdef0123456789abcdef01234567; exit 0;;\n"
                           "  *) echo 'fatal: the log broke' >&2; exit 128;;\n"
                           "esac\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The script's directory goes first, so it is found before the real git. The old PATH follows,
  // which keeps other programs within reach.
  test_support::ScopedEnv path("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
  EXPECT_THROW(load_hotspots(*repository_, root_, ""), std::exception);
  // A new pass is needed, because pass_churn already holds a map and would answer without asking
  // git.
  PassChurn broken;
  utils::DegradedSteps degraded;
  // Asks for "dev" because the cache still has a fresh entry for "main", with the clock standing
  // at 0. Asking for "main" would be answered from there and the failing git would not be run.
  EXPECT_TRUE(hotspots(broken, cache, root_, "dev", [&] { return load_hotspots(*repository_, root_, ""); })->empty());
  EXPECT_EQ(degraded.labels(), std::vector<std::string>{std::string(HOTSPOTS_STEP)});
  EXPECT_FALSE(broken.held());
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
