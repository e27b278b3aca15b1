// The edge phase bound on a pool of threads against the writer binding alone: the same
// index, row for row, whatever the threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/git_fixture.h"
#include "support/index_dump.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/indexing/indexer_edges.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/storage/database/read_snapshot.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::binding::testing {
namespace fs = std::filesystem;
namespace {

// Files whose bindings cross files every way the binder reads the index: imports and
// re-exports, bases and interfaces declared elsewhere, pending names, guesses. Under
// zpkg/ (bound last) a base found only once a later file's hierarchy is stored: its edge is
// added when the references bind, and the file after it reads that edge.
void write_tree(const fs::path& root) {
  test_support::write_file(root / "java/com/acme/Shape.java", "package com.acme;\n\npublic interface Shape {\n  double area();\n}\n");
  test_support::write_file(root / "java/com/acme/Circle.java",
             "package com.acme;\n\npublic class Circle implements Shape {\n  public double area() {\n"
             "    return 1.0;\n  }\n}\n");
  test_support::write_file(root / "java/com/acme/Main.java",
             "package com.acme;\n\nimport com.acme.Circle;\n\npublic class Main {\n"
             "  public static void main(String[] args) {\n    Shape shape = new Circle();\n"
             "    System.out.println(shape.area());\n  }\n}\n");
  test_support::write_file(root / "pkg/__init__.py", "");
  test_support::write_file(root / "pkg/tools.py", "def helper():\n    return 1\n\n\nclass Tool:\n    def use(self):\n"
                                    "        return helper()\n");
  test_support::write_file(root / "pkg/later.py", "from pkg.missing import gone\n\n\ndef wait():\n    return gone()\n");
  test_support::write_file(root / "pkg/guess.py", "def go(value):\n    return value.use()\n");
  test_support::write_file(root / "src/b.ts", "export class B {\n  base(): number {\n    return 2;\n  }\n}\n");
  test_support::write_file(root / "src/a.ts",
             "import { B } from './b';\n\nexport class A extends B {\n  run(): number {\n"
             "    return this.base() + helper();\n  }\n}\n\nexport function helper(): number {\n  return 1;\n}\n");
  test_support::write_file(root / "src/index.ts", "export * from './a';\nexport * from './b';\n");
  test_support::write_file(root / "src/use.ts", "import { A } from './index';\n\nexport function main(): number {\n"
                                  "  return new A().run();\n}\n");
  test_support::write_file(root / "zpkg/__init__.py", "");
  test_support::write_file(root / "zpkg/b.py", "from zpkg.c import Outer\n\n\nclass Child(Outer.Inner):\n    def own(self):\n"
                                 "        return self.meth()\n");
  test_support::write_file(root / "zpkg/c.py", "from zpkg.d import Base\n\n\nclass Outer(Base):\n    pass\n");
  test_support::write_file(root / "zpkg/d.py", "class Base:\n    class Inner:\n        def meth(self):\n            return 2\n");
  test_support::write_file(root / "zpkg/e.py", "from zpkg.b import Child\n\n\ndef run():\n    child = Child()\n"
                                 "    return child.meth()\n");
}

struct Built {
  std::vector<std::string> dump;
  std::vector<std::string> edges;
};

Built build_with_threads(const fs::path& root, const fs::path& scratch, std::size_t threads) {
  fs::create_directories(scratch);
  storage::Repository index(scratch / "index.db");
  indexing::Indexer indexer(root, index, std::make_shared<parsing::ExtractionEngine>());
  indexer.edge_binding().set_binding_threads(threads);
  indexing::PassOptions options;
  options.parse_threads = 2;
  const auto summary = indexer.run_pass(options);
  EXPECT_EQ(summary.index_type, "full");
  return {test_support::index_dump(index.db()), test_support::edge_lines(index.db())};
}

std::int64_t file_rows(storage::Database& db) { return db.fetchone("SELECT count(*) FROM files")->at(0).as_int(); }

void add_file_row(storage::Database& db, const std::string& path) {
  db.execute("INSERT INTO files (path, language, content_hash) VALUES (?, 'python', 'h')", {path});
}

TEST(ReadSnapshot, ReadsTheIndexAsItWasOnEveryThreadThatUsesIt) {
  test_support::TempDir dir;
  storage::Database db(dir.path() / "index.db");
  add_file_row(db, "a.py");
  storage::ReadSnapshot snapshot(db);
  add_file_row(db, "b.py");
  std::vector<std::int64_t> seen;
  for (int round = 0; round < 2; ++round) {
    // One thread after another; each sees the index the snapshot was taken over, and the
    // writer's commits stay out of it.
    std::thread reader([&] {
      storage::ReadSnapshot::Use use(snapshot);
      seen.push_back(file_rows(db));
      // A write from a thread reading a snapshot still goes to the writer.
      add_file_row(db, "c" + std::to_string(round) + ".py");
      seen.push_back(file_rows(db));
    });
    reader.join();
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 1, 1, 1}));
  // Threads without it read the index as it is; so does a thread once its use ends, and
  // inside a transaction of its own.
  EXPECT_EQ(file_rows(db), 4);
  {
    storage::ReadSnapshot::Use use(snapshot);
    EXPECT_EQ(file_rows(db), 1);
    db.transaction([&](storage::Cursor&) {
      EXPECT_EQ(file_rows(db), 4);
      return 0;
    });
  }
  EXPECT_EQ(file_rows(db), 4);
}

TEST(BindingThreads, ThePoolBindsEveryFileAsTheWriterAloneDoes) {
  test_support::TempDir dir;
  const auto root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  write_tree(root);
  const auto alone = build_with_threads(root, dir.path() / "one", 1);
  // The base bound late, and the member the next file finds through it.
  const auto has = [&](const std::string& prefix) {
    return std::any_of(alone.edges.begin(), alone.edges.end(),
                       [&](const std::string& line) { return line.starts_with(prefix); });
  };
  EXPECT_TRUE(has("zpkg.b.Child | zpkg.d.Base.Inner | extends")) << ::testing::PrintToString(alone.edges);
  EXPECT_TRUE(has("zpkg.e.run | zpkg.d.Base.Inner.meth | call")) << ::testing::PrintToString(alone.edges);
  for (const std::size_t threads : {2, 3, 8}) {
    const auto shared = build_with_threads(root, dir.path() / ("threads" + std::to_string(threads)), threads);
    EXPECT_EQ(shared.dump, alone.dump) << threads << " threads:\n" << test_support::dump_difference(alone.dump, shared.dump);
  }
}

}  // namespace
}  // namespace vantel_zorvane::binding::testing
