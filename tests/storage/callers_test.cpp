#include "vantel_zorvane/storage/queries/callers.h"

#include "fixture_index.h"

namespace vantel_zorvane::storage {
namespace {

using models::Edge;

// (fqn, depth, call line, resolution) of each listed caller.
using Listed = std::tuple<std::string, int, std::optional<std::int64_t>, std::string>;

class CallersTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    repo_.reset();
    repo_ = std::make_unique<Repository>(path("index.db"), 10.0, [this] { return now_; });
    build_graph();
  }
  std::int64_t sym(const std::string& name, const std::string& file, const std::string& language = "python") {
    const auto id = add_symbol(add_file(file, language), name, "function", false, 1, std::nullopt, name);
    ids_[name] = id;
    return id;
  }
  void call(const std::string& from, const std::string& to, const std::string& resolution,
            std::optional<std::int64_t> line) {
    repo_->edges.insert_edge(Edge(std::nullopt, ids_.at(from), ids_.at(to), "call", resolution, std::nullopt, line));
  }
  // T is asked for. A and B call each other; C calls T and B; D calls A and C; G's call
  // into T is a guess and H reaches T only through it; M (a document) calls T and N
  // calls M; X's edge has a resolution outside the vocabulary and no line.
  void build_graph() {
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"T", "src/t.py"}, {"A", "src/a.py"}, {"B", "src/b.py"}, {"C", "src/c.py"}, {"D", "src/d.py"},
             {"G", "src/g.py"}, {"H", "src/h.py"}, {"N", "src/n.py"}, {"X", "src/x.py"}}) {
      sym(name, file);
    }
    sym("M", "docs/m.md", "markdown");
    call("A", "T", "import", 10);
    call("B", "A", "unique", 20);
    call("A", "B", "unique", 11);
    call("C", "T", "local", 5);
    call("C", "B", "unique", 6);
    call("D", "A", "unique", 30);
    call("D", "C", "legacy", 25);
    call("G", "T", "ambiguous", 40);
    call("H", "G", "unique", 41);
    call("M", "T", "local", 50);
    call("N", "M", "unique", 51);
    call("X", "T", "weird", std::nullopt);
  }
  std::vector<Listed> listed(const CallerPage& page) {
    std::vector<Listed> out;
    for (const auto& c : page.callers) out.emplace_back(c.fqn, c.depth, c.call_line, c.resolution);
    return out;
  }
  CallerPage callers(const std::string& name, CallerOptions options) { return repo_->callers.get_callers(ids_.at(name), options); }

  double now_ = 1000.0;
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(CallersTest, ProvenCallersAreListedOnceAtTheirLeastDepth) {
  const std::vector<Listed> direct = {{"A", 1, 10, "import"}, {"C", 1, 5, "local"}, {"X", 1, std::nullopt, "unknown"}};
  auto page = callers("T", {});
  EXPECT_EQ(listed(page), direct);
  EXPECT_EQ(page.total_count, 3);
  EXPECT_FALSE(page.truncated);

  // A comes back through B and C through D at depth 3, but each is listed at depth 1 with
  // its direct edge only; D's two edges one step nearer give the smaller line and the
  // better evidence; N is reached through the document M, which is not listed itself.
  std::vector<Listed> deep = direct;
  deep.insert(deep.end(), {{"B", 2, 20, "unique"}, {"D", 2, 25, "unique"}, {"N", 2, 51, "unique"}});
  page = callers("T", {.depth = 5});
  EXPECT_EQ(listed(page), deep);
  EXPECT_EQ(page.total_count, 6);

  deep.insert(deep.begin(), {"M", 1, 50, "local"});
  page = callers("T", {.depth = 5, .source_only = false});
  EXPECT_EQ(listed(page), deep);
  EXPECT_EQ(page.total_count, 7);

  // A cycle reaches the asked symbol itself.
  EXPECT_EQ(listed(callers("A", {.depth = 2})),
            (std::vector<Listed>{{"B", 1, 20, "unique"}, {"D", 1, 30, "unique"}, {"A", 2, 11, "unique"}, {"C", 2, 6, "unique"}}));
}

TEST_F(CallersTest, GuessedCallersAreApartAndNeverFollowed) {
  const auto guessed = callers("T", {.depth = 3, .guessed = true});
  EXPECT_EQ(listed(guessed), (std::vector<Listed>{{"G", 1, 40, "ambiguous"}}));
  EXPECT_EQ(guessed.total_count, 1);
  const auto stats = repo_->query_cache().get_stats();
  EXPECT_EQ(stats["hits"], 0);
  EXPECT_EQ(stats["misses"], 0);
  EXPECT_EQ(stats["size"], 0);
  for (int depth = 1; depth <= 5; ++depth) {
    for (const auto& c : callers("T", {.depth = depth, .source_only = false}).callers) {
      EXPECT_NE(c.fqn, "G");
      EXPECT_NE(c.fqn, "H");
    }
  }
}

TEST_F(CallersTest, PagesCountEveryCallerAndClampTheirBounds) {
  struct Case {
    CallerOptions options;
    std::size_t shown;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {{.depth = 5, .limit = 2}, 2, true},   {{.depth = 5, .limit = 5}, 5, true},
      {{.depth = 5, .limit = 6}, 6, false},  {{.depth = 5, .limit = 6, .offset = 6}, 0, false},
      {{.depth = 5, .limit = 0}, 1, true},   {{.depth = 5, .limit = 1000}, 6, false},
      {{.depth = 0, .limit = -4}, 1, true},  {{.depth = 9, .limit = 3, .offset = 4}, 2, false},
  };
  for (const auto& c : cases) {
    const auto page = callers("T", c.options);
    EXPECT_EQ(page.callers.size(), c.shown) << c.options.depth << " " << c.options.limit << " " << c.options.offset;
    EXPECT_EQ(page.truncated, c.truncated) << c.options.depth << " " << c.options.limit << " " << c.options.offset;
    EXPECT_EQ(page.total_count, c.options.depth >= 2 ? 6 : 3);
  }
  // Depth 9 is depth 5: the same entry.
  repo_->clear_query_cache();
  callers("T", {.depth = 5});
  callers("T", {.depth = 9});
  EXPECT_EQ(repo_->query_cache().get_stats()["hits"], 1);
  EXPECT_EQ(callers_cache_key(42, 3, 50, 0, true), "callers:42:3:50:0:True");
}

TEST_F(CallersTest, DeepAnswersAreCachedUntilTheIndexChangesOrTheyExpire) {
  const auto before = callers("T", {.depth = 3});
  // A write that bypasses the facade is not seen while the entry lives.
  const auto e = sym("E", "src/e.py");
  repo_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, 'call', 'local')",
                      {e, ids_.at("T")});
  EXPECT_EQ(callers("T", {.depth = 3}), before);
  EXPECT_NE(callers("T", {.depth = 3, .source_only = false}), before);  // a separate entry
  now_ += 10.0;                                                          // exactly the lifetime: expired
  EXPECT_EQ(callers("T", {.depth = 3}).total_count, 7);

  // An edge written through the facade empties the cache at once.
  const auto f = sym("F", "src/f.py");
  callers("T", {.depth = 3});
  repo_->edges.insert_edge(Edge(std::nullopt, f, ids_.at("E"), "call", "local", std::nullopt, 2));
  const auto after = callers("T", {.depth = 3});
  EXPECT_EQ(after.total_count, 8);
  EXPECT_EQ(listed(after)[6], (Listed{"F", 2, 2, "local"}));
  // So does a rebinding of a guessed edge.
  EXPECT_EQ(repo_->query_cache().get_stats()["size"], 1);
  const auto guess = repo_->db().fetchone("SELECT id FROM edges WHERE resolution = 'ambiguous'")->at(0).as_int();
  EXPECT_TRUE(repo_->edge_queries.rebind_edge(guess, ids_.at("C"), "model", 0.9));
  EXPECT_EQ(repo_->query_cache().get_stats()["size"], 0);
}

TEST_F(CallersTest, UnknownSymbolGivesAnEmptyPage) {
  const auto page = repo_->callers.get_callers(987654, {.depth = 4});
  EXPECT_TRUE(page.callers.empty());
  EXPECT_EQ(page.total_count, 0);
  EXPECT_FALSE(page.truncated);
}

}  // namespace
}  // namespace vantel_zorvane::storage
