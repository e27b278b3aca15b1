/*
 * Exercises an in-memory query cache and a context pack cache that also keeps its entries in
 * files. Both take their time from a clock function supplied by the test, so expiry is reached by
 * changing a number instead of sleeping. The query cache tests compare statistics as exact JSON
 * text, which makes every earlier lookup in the sequence count. The pack tests share one directory
 * and one clock through their fixture, so a cache built later can find what an earlier one wrote.
 */
#include <cstdlib>
#include <fstream>

#include "test_support.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/queries/pack_cache.h"
#include "vantel_zorvane/storage/queries/query_cache.h"
#include "vantel_zorvane/utils/hashing.h"
#include "support/captured_log.h"

namespace vantel_zorvane::storage {
namespace {

using Json = nlohmann::ordered_json;

// Sets ZORVANE_CACHE_TTL (or unsets it) for one scope and puts the old value back.
class TtlVariable {
 public:
  // A null value unsets the variable. The old value is copied into a string first, because the
  // pointer from getenv may not survive the setenv or unsetenv that follows.
  explicit TtlVariable(const char* value) {
    if (const char* old = std::getenv("ZORVANE_CACHE_TTL")) old_ = old;
    if (value) {
      ::setenv("ZORVANE_CACHE_TTL", value, 1);
    } else {
      ::unsetenv("ZORVANE_CACHE_TTL");
    }
  }
  ~TtlVariable() {
    if (old_) {
      ::setenv("ZORVANE_CACHE_TTL", old_->c_str(), 1);
    } else {
      ::unsetenv("ZORVANE_CACHE_TTL");
    }
  }

 private:
  // Empty means the variable was not set before, which the destructor must tell apart from a
  // variable set to some text.
  std::optional<std::string> old_;
};

TEST(QueryCacheTtl, ComesFromTheEnvironmentAndRefusesWhatIsNoFiniteNumber) {
  {
    TtlVariable unset(nullptr);
    EXPECT_EQ(QueryCache().ttl_seconds(), 60.0);
  }
  {
    // Spaces around the number are accepted, unlike the trailing letter of "1.5s" below.
    TtlVariable set(" 2.5 ");
    EXPECT_EQ(QueryCache().ttl_seconds(), 2.5);
    EXPECT_EQ(QueryCache(10, -1.0).ttl_seconds(), -1.0);  // a given value wins, unchecked
  }
  for (const char* bad : {"", "soon", "nan", "inf", "-inf", "0x10", "1.5s"}) {
    TtlVariable set(bad);
    try {
      QueryCache cache;
      // Reached only when the constructor did not throw. The failure is not fatal, so the
      // remaining values are still tried.
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()),
                "ZORVANE_CACHE_TTL must be a finite number of seconds, got '" + std::string(bad) + "'");
    }
  }
}

TEST(QueryCache, ExpiresAtItsLifetimeAndEvictsTheLeastRecentlyUsed) {
  double now = 100.0;
  // The lambda captures now by reference, so each later assignment to it moves the cache's time.
  QueryCache cache(2, 5.0, [&] { return now; });
  cache.set("A", 1);
  cache.set("B", 2);
  // This lookup also makes A more recent than B, which decides the eviction below.
  EXPECT_EQ(std::any_cast<int>(*cache.get("A")), 1);
  cache.set("C", 3);  // B was used least recently
  EXPECT_FALSE(cache.get("B"));
  EXPECT_TRUE(cache.get("A"));
  cache.set("A", 10);  // replaced: no eviction, the most recent
  // Two hits on A and one miss on B give 2/3, rounded to 0.667.
  EXPECT_EQ(cache.get_stats().dump(), R"({"hits":2,"misses":1,"size":2,"max_size":2,"evictions":1,"hit_rate":0.667})");
  now += 4.999;
  // A was stored again at 100, so its age is 4.999. This hit does not renew its lifetime, or the
  // lookup at 105 would succeed.
  EXPECT_EQ(std::any_cast<int>(*cache.get("A")), 10);
  now = 105.0;  // A's age is exactly the lifetime
  EXPECT_FALSE(cache.get("A"));
  // The failed lookup removed A. C is just as old but still counted, since nothing has looked it
  // up.
  EXPECT_EQ(cache.get_stats()["size"], 1);
  cache.clear();
  // Clearing drops entries but keeps the counters: 3 hits in 5 lookups give 0.6. A's expiry was
  // not counted as an eviction. reset_stats below does the reverse and leaves D stored.
  EXPECT_EQ(cache.get_stats().dump(), R"({"hits":3,"misses":2,"size":0,"max_size":2,"evictions":1,"hit_rate":0.6})");
  cache.set("D", 4);
  cache.reset_stats();
  EXPECT_EQ(cache.get_stats().dump(), R"({"hits":0,"misses":0,"size":1,"max_size":2,"evictions":0,"hit_rate":0.0})");

  // With no capacity each set evicts the entry it has just added, hence two evictions for two
  // calls.
  QueryCache none(0, 60.0, [&] { return now; });
  none.set("x", 1);
  none.set("y", 2);
  EXPECT_EQ(none.get_stats()["evictions"], 2);
  EXPECT_EQ(none.get_stats()["size"], 0);
  // With a lifetime of 0 an entry has expired at age 0, even though the clock has not moved.
  QueryCache instant(5, 0.0, [&] { return now; });
  instant.set("x", 1);
  EXPECT_FALSE(instant.get("x"));
  EXPECT_EQ(instant.get_stats()["size"], 0);
}

TEST(QueryCache, KeysJoinTheirPartsWithColons) {
  EXPECT_EQ(QueryCache::make_key("get_callers"), utils::sha256_hex("get_callers").substr(0, 32));
  EXPECT_EQ(QueryCache::make_key("get_callers", "run", 3), utils::sha256_hex("get_callers:run:3").substr(0, 32));
  // A colon inside a part is not escaped, so both calls hash "p:a:b". Literals and std::string
  // count alike.
  EXPECT_EQ(QueryCache::make_key("p", "a:b"), QueryCache::make_key("p", "a", std::string("b")));
  EXPECT_EQ(QueryCache::make_key("p", true), utils::sha256_hex("p:True").substr(0, 32));
}

// Gives its tests a temporary directory and a settable clock. Every cache from make uses the same
// "packs" directory, so a second one acts like a restarted process.
class PackCacheTest : public testing::TempDirTest {
 protected:
  ContextPackCache make(std::size_t max_entries = 100, double ttl = 60.0) {
    return ContextPackCache(path("packs"), max_entries, ttl, [this] { return now_; });
  }
  // Builds the name without a third key part, so it fits only entries stored with std::nullopt
  // there. The key also depends on the cache's invalidation count at the time of the call.
  std::filesystem::path file_of(const ContextPackCache& cache, const std::string& task, std::int64_t budget = 1000) {
    return path("packs") / (cache.make_key(task, budget) + ".json");
  }
  std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // cache looks for it.
  void write(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

  // The fraction .25 is exact in binary, so the stamp can be compared as text.
  double now_ = 1000.25;
  const Json pack_ = Json{{"task", "fix the parser"}, {"files", Json::array({"src/ü.py"})}};
};

TEST_F(PackCacheTest, PacksOutliveTheInstanceInTheirFilesWithTheReservedMembersRemoved) {
  {
    auto cache = make();
    Json with_stamp = pack_;
    with_stamp["_cache_created_at"] = 1.0;  // the cache's own value wins
    cache.set("fix the parser", 1000, std::nullopt, with_stamp);
    EXPECT_EQ(read(file_of(cache, "fix the parser")),
              R"({"_cache_created_at": 1000.25, "task": "fix the parser", "files": ["src/\u00fc.py"]})");
    // Memory returns the pack as the caller gave it, its own stamp of 1.0 included; the cache's
    // stamp went only into the file.
    EXPECT_EQ(*cache.get("fix the parser", 1000, std::string()), with_stamp);  // "" and none alike
    // Written through a temporary renamed into place: nothing else is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("packs")), std::filesystem::directory_iterator()), 1);
  }
  auto cache = make(1);
  now_ += 59.0;
  const auto loaded = cache.get("fix the parser", 1000);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, pack_);
  // Loading from the file put the pack in memory, filling the single place, but did not count as a
  // hit.
  EXPECT_EQ(cache.get_stats().dump(), R"({"entries":1,"max_entries":1,"total_hits":0,"disk_enabled":true})");
  // Memory full: the loaded pack is evicted by the next one, and its file with it.
  cache.set("another task", 1000, std::nullopt, pack_);
  EXPECT_FALSE(std::filesystem::exists(file_of(cache, "fix the parser")));
  EXPECT_TRUE(std::filesystem::exists(file_of(cache, "another task")));
  now_ += 1.0;  // the file's creation time is kept: 60 seconds old now
  EXPECT_FALSE(cache.get("fix the parser", 1000));
}

TEST_F(PackCacheTest, ExpiryInvalidationAndClearing) {
  auto cache = make(100, 10.0);
  cache.set("t", 1, "core", pack_);
  now_ += 10.0;
  EXPECT_FALSE(cache.get("t", 1, "core"));  // expired in memory, then on disk
  EXPECT_FALSE(std::filesystem::exists(path("packs") / (cache.make_key("t", 1, "core") + ".json")));

  cache.set("t", 1, std::nullopt, pack_);
  // Taken before the invalidation, which changes the keys made afterwards.
  const auto before = cache.make_key("t", 1);
  const auto survivor = path("packs") / (before + ".json");
  cache.invalidate_all();
  // The stamp lies far in the future, so the miss below must come from the changed key and not
  // from expiry.
  write(survivor, R"({"_cache_created_at": 1e12, "x": 1})");  // a file that survived the deletion
  EXPECT_NE(cache.make_key("t", 1), before);
  EXPECT_FALSE(cache.get("t", 1));
  write(path("packs") / "notes.txt", "kept");
  cache.clear();
  // Old keys are valid again after this, so clear has to delete the surviving file or it would be
  // found once more.
  EXPECT_EQ(cache.make_key("t", 1), before);  // the counter is 0 again
  EXPECT_FALSE(std::filesystem::exists(survivor));
  EXPECT_TRUE(std::filesystem::exists(path("packs") / "notes.txt"));

  auto zero = make(0);
  zero.set("z", 1, std::nullopt, pack_);
  EXPECT_EQ(zero.get_stats()["entries"], 0);
  // Having no room in memory does not stop set from leaving a file, so one lookup still succeeds.
  EXPECT_EQ(*zero.get("z", 1), pack_);  // from the file, whose eviction deletes it
  EXPECT_FALSE(std::filesystem::exists(path("packs") / (zero.make_key("z", 1) + ".json")));
}

// Joined plainly with colons, both argument lists would read "a:1:2:c". The final lookup shows
// that the second set did not overwrite the first.
TEST_F(PackCacheTest, KeysOfTasksWithColonsDoNotCollide) {
  auto cache = make();
  EXPECT_NE(cache.make_key("a:1", 2, "c"), cache.make_key("a", 1, "2:c"));
  EXPECT_EQ(cache.make_key("a", 1).size(), 16u);
  cache.set("a:1", 2, "c", Json{{"which", "first"}});
  cache.set("a", 1, "2:c", Json{{"which", "second"}});
  EXPECT_EQ((*cache.get("a:1", 2, "c"))["which"], "first");
}

TEST_F(PackCacheTest, CorruptOrUnreadableFilesAreLoggedAndRemoved) {
  auto cache = make();
  // The cases fail at different stages: text that does not parse, valid JSON that is no object, a
  // stamp that is no number, and 100000 nested arrays, which must be rejected without exhausting
  // the stack.
  const struct {
    std::string name, text;
  } cases[] = {{"not json", "{half"},
               {"no object", "[1, 2]"},
               {"text stamp", R"({"_cache_created_at": "now"})"},
               {"too deep", R"({"x": )" + std::string(100000, '[') + std::string(100000, ']') + "}"}};
  for (const auto& c : cases) {
    const auto file = file_of(cache, c.name);
    write(file, c.text);
    // Created anew for each case, so exactly one record is expected every time.
    test_support::CapturedLog log(std::nullopt, logging::log_level());
    EXPECT_FALSE(cache.get(c.name, 1000)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    ASSERT_EQ(log.records().size(), 1u) << c.name;
    EXPECT_EQ(log.records()[0].logger, "vantel_zorvane.storage.pack_cache");
    EXPECT_EQ(log.records()[0].message, "Removing corrupted context pack cache file: " + file.string());
    EXPECT_TRUE(log.records()[0].exception);
  }
  // Without a creation time a file counts as made at 0: expired, deleted, no log.
  const auto old = file_of(cache, "old");
  write(old, R"({"x": 1})");
  test_support::CapturedLog log(std::nullopt, logging::log_level());
  EXPECT_FALSE(cache.get("old", 1000));
  EXPECT_FALSE(std::filesystem::exists(old));
  EXPECT_TRUE(log.records().empty());
}

TEST_F(PackCacheTest, AFailedWriteIsLoggedAndTheEntryStaysInMemory) {
  auto cache = make();
  std::filesystem::remove_all(path("packs"));
  // A plain file in the directory's place makes writes beneath it fail, whatever permissions the
  // test runs with.
  write(path("packs"), "a file where the directory was");
  test_support::CapturedLog log(std::nullopt, logging::log_level());
  cache.set("t", 1, std::nullopt, pack_);
  ASSERT_EQ(log.records().size(), 1u);
  // Only the start of the message is compared, since the rest varies with the file.
  EXPECT_EQ(log.records()[0].message.rfind("Disk write failed for context pack cache file: ", 0), 0u);
  EXPECT_EQ(*cache.get("t", 1), pack_);

  // Built without a directory, the cache reports its disk part as disabled.
  ContextPackCache memory_only;
  EXPECT_EQ(memory_only.get_stats().dump(), R"({"entries":0,"max_entries":100,"total_hits":0,"disk_enabled":false})");
}

}  // namespace
}  // namespace vantel_zorvane::storage
