// The index's components follow the project units: a small workspace of packages is
// indexed, one change of the table is made (a manifest added, a package directory renamed,
// a manifest deleted or broken, a package renamed), and one delta pass of a later process,
// or the same change handed to the single-file jobs as the watcher hands it, must leave the
// components and every file's component equal to a rebuild's; a broken manifest warns once
// and again only after an edit; a re-run without a change and an edit that adds no file and
// changes no manifest write nothing of the components; manifests are read through the
// guarded read.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/indexing/component_upkeep.h"
#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

const std::vector<std::pair<std::string, std::string>> WORKSPACE = {
    {"package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})"},
    {"packages/cart/package.json", R"({"name": "@shop/cart"})"},
    {"packages/cart/index.js", "export function add(x) {\n  return x + 1;\n}\n"},
    {"packages/cart/lib/total.js",
     "import { add } from '../index.js';\n\nexport function total(a) {\n  return add(a);\n}\n"},
    {"packages/pay/package.json", R"({"name": "@shop/pay"})"},
    {"packages/pay/index.js",
     "import { total } from '../cart/lib/total.js';\n\nexport function pay(a) {\n  return total(a);\n}\n"},
    {"packages/pay/vendor/card.js", "export function charge() {\n  return 1;\n}\n"},
    {"tools/build.py", "def build():\n    return 1\n"},
    {"README.md", "# Shop\n"},
};

class ComponentUpkeep : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    for (const auto& [path, text] : WORKSPACE) write(path, text);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "base"});
  }

  // The component rows with their ids, the stamp, and each file's component id.
  std::vector<std::string> component_state() {
    auto out = column("SELECT 'component ' || id || ' ' || name || ' ' || layer || ' ' || path_pattern || ' ' || "
                      "coalesce(kind, '-') || ' ' || coalesce(parent, '-') FROM components ORDER BY id");
    for (auto& row : column("SELECT 'file ' || path || ' ' || coalesce(component_id, '-') FROM files ORDER BY path")) {
      out.push_back(std::move(row));
    }
    for (auto& row : column("SELECT 'stamp ' || value FROM schema_info WHERE key = ?",
                            {std::string(COMPONENTS_STAMP_KEY)})) {
      out.push_back(std::move(row));
    }
    return out;
  }
  // The path pattern and the name of the component the file belongs to.
  std::string component_of(const std::string& path) {
    return scalar("SELECT c.path_pattern || ' ' || c.name FROM files f JOIN components c ON c.id = f.component_id "
                  "WHERE f.path = ?",
                  {path});
  }
  // The components and the files' components of the index against a rebuild's (the
  // dump's lines of those two tables): empty when equal.
  std::string components_against_rebuild(const std::string& scratch) {
    const auto keep = [](const std::vector<std::string>& lines) {
      std::vector<std::string> out;
      for (const auto& line : lines) {
        if (line.rfind("components |", 0) == 0 || line.rfind("files |", 0) == 0 ||
            line.rfind("schema_info |", 0) == 0) {
          out.push_back(line);
        }
      }
      return out;
    };
    return test_support::dump_difference(keep(test_support::rebuild_dump(root_, dir_.path() / scratch)),
                                         keep(test_support::index_dump(repository_->db())));
  }
  // A delta pass of a later process, then the whole index against a rebuild, then a pass
  // that must parse nothing and leave the index as it was.
  void expect_delta_equal(const std::string& scratch) {
    open();
    const auto delta = pass();
    EXPECT_EQ(delta.index_type, "delta");
    EXPECT_EQ(delta.files_failed, 0);
    const auto updated = test_support::index_dump(repository_->db());
    EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / scratch), updated), "")
        << "the updated index (+) against a rebuild (-)";
    open();
    const auto next = pass();
    EXPECT_EQ(next.files_parsed, 0);
    EXPECT_FALSE(next.components_replaced);
    EXPECT_EQ(test_support::dump_difference(updated, test_support::index_dump(repository_->db())), "");
    expect_sound();
  }

  std::map<std::string, std::string> tree() const { return test_support::work_tree_files(root_); }
  // Hands what differs from `before` to the jobs as one batch of watcher events of a later
  // process, then the index must equal a rebuild and a delta pass find nothing to do.
  void expect_events_equal(const std::map<std::string, std::string>& before, const std::string& scratch) {
    const auto after = tree();
    std::vector<watching::FileEvent> events;
    for (const auto& [path, text] : before) {
      if (!after.contains(path)) events.push_back({watching::FileEventType::DELETED, root_ / path});
    }
    for (const auto& [path, text] : after) {
      const auto was = before.find(path);
      if (was == before.end()) {
        events.push_back({watching::FileEventType::CREATED, root_ / path});
      } else if (was->second != text) {
        events.push_back({watching::FileEventType::MODIFIED, root_ / path});
      }
    }
    open();
    on_loop(indexer_->jobs().handle_events(std::move(events)));
    const auto stored = test_support::index_dump(repository_->db());
    EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / scratch), stored), "")
        << "the index after the jobs (+) against a rebuild (-)";
    const auto next = pass();
    EXPECT_EQ(next.files_parsed, 0);
    EXPECT_FALSE(next.components_replaced);
    expect_sound();
  }


 public:
  void write_file(const std::string& path, const std::string& text) { write(path, text); }
  void move_path(const std::string& from, const std::string& to) {
    fs::create_directories((root_ / to).parent_path());
    fs::rename(root_ / from, root_ / to);
  }
  void remove_path(const std::string& path) { fs::remove_all(root_ / path); }
};

struct UnitChange {
  std::string name;
  std::function<void(ComponentUpkeep&)> apply;
  std::string file;      // a file whose component the change moves
  std::string before;    // its component's pattern and name before
  std::string after;     // and after; empty: another than before
};

void PrintTo(const UnitChange& change, std::ostream* out) { *out << change.name; }

class UnitChanges : public ComponentUpkeep, public ::testing::WithParamInterface<UnitChange> {};

const UnitChange UNIT_CHANGES[] = {
    {"AddAPackageManifestOverIndexedFiles",
     [](ComponentUpkeep& t) { t.write_file("packages/pay/vendor/package.json", R"({"name": "card-vendor"})"); },
     "packages/pay/vendor/card.js", "packages/pay/** @shop/pay", "packages/pay/vendor/** card-vendor"},
    {"RenameAPackageDirectory", [](ComponentUpkeep& t) { t.move_path("packages/cart", "packages/basket"); },
     "packages/pay/index.js", "packages/pay/** @shop/pay", "packages/pay/** @shop/pay"},
    {"DeleteAManifest", [](ComponentUpkeep& t) { t.remove_path("packages/pay/package.json"); },
     "packages/pay/vendor/card.js", "packages/pay/** @shop/pay", ""},
    {"BreakAManifest", [](ComponentUpkeep& t) { t.write_file("packages/cart/package.json", "{\"name\": "); },
     "packages/cart/lib/total.js", "packages/cart/** @shop/cart", ""},
    {"RenameAPackage", [](ComponentUpkeep& t) { t.write_file("packages/cart/package.json", R"({"name": "@shop/basket"})"); },
     "packages/cart/index.js", "packages/cart/** @shop/cart", "packages/cart/** @shop/basket"},
};

// The file's component after the change: the named one, or another than before where
// `after` is left empty (the detection's rules decide which).
void expect_moved(ComponentUpkeep& fixture, const UnitChange& change, const std::string& now) {
  (void)fixture;
  if (!change.after.empty()) {
    EXPECT_EQ(now, change.after) << change.file;
  } else {
    EXPECT_NE(now, change.before) << change.file;
  }
}

TEST_P(UnitChanges, ADeltaPassLeavesTheComponentsOfARebuild) {
  const auto& change = GetParam();
  const auto first = pass();
  ASSERT_EQ(first.files_failed, 0);
  ASSERT_TRUE(first.components_replaced);
  ASSERT_EQ(component_of(change.file), change.before);
  const auto components_before = column("SELECT name FROM components ORDER BY name");
  EXPECT_GE(components_before.size(), 3u);
  change.apply(*this);
  expect_delta_equal("fresh");
  expect_moved(*this, change, component_of(change.file));
  if (change.name == "RenameAPackageDirectory") {
    EXPECT_EQ(component_of("packages/basket/index.js"), "packages/basket/** @shop/cart");
  }
}

TEST_P(UnitChanges, TheWatchersJobsLeaveTheComponentsOfARebuild) {
  const auto& change = GetParam();
  ASSERT_EQ(pass().files_failed, 0);
  ASSERT_EQ(component_of(change.file), change.before);
  const auto before = tree();
  change.apply(*this);
  expect_events_equal(before, "fresh");
  expect_moved(*this, change, component_of(change.file));
  if (change.name == "RenameAPackageDirectory") {
    EXPECT_EQ(component_of("packages/basket/index.js"), "packages/basket/** @shop/cart");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, UnitChanges, ::testing::ValuesIn(UNIT_CHANGES),
                         [](const ::testing::TestParamInfo<UnitChange>& info) { return info.param.name; });

std::vector<std::string> warnings_about(const test_support::CapturedLog& log, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) {
    if (record.message.find(path) != std::string::npos) out.push_back(record.message);
  }
  return out;
}

// A manifest that breaks warns once, stays quiet while it stays broken, warns again after
// an edit that leaves it broken, and is read again once fixed; no pass fails.
TEST_F(ComponentUpkeep, ABrokenManifestWarnsOnceAndAgainOnlyAfterAnEdit) {
  const std::string manifest = "packages/cart/package.json";
  ASSERT_EQ(pass().files_failed, 0);
  test_support::CapturedLog log;
  // The warnings about the manifest that one pass of the same indexer (one worker) logs.
  const auto warned_by_pass = [&] {
    const auto before = warnings_about(log, manifest).size();
    EXPECT_EQ(pass().files_failed, 0);
    return warnings_about(log, manifest).size() - before;
  };
  write(manifest, "{\"name\": ");
  EXPECT_EQ(warned_by_pass(), 1u);
  EXPECT_NE(component_of("packages/cart/lib/total.js"), "packages/cart/** @shop/cart");
  write("tools/extra.py", "def extra():\n    return 2\n");
  EXPECT_EQ(warned_by_pass(), 0u) << "a manifest that stays broken warned again";
  write(manifest, "{\"name\": [");
  EXPECT_EQ(warned_by_pass(), 1u) << "an edit that leaves it broken warns again";
  EXPECT_EQ(components_against_rebuild("broken"), "");
  write(manifest, R"({"name": "@shop/cart"})");
  EXPECT_EQ(warned_by_pass(), 0u);
  EXPECT_EQ(component_of("packages/cart/lib/total.js"), "packages/cart/** @shop/cart");
  EXPECT_EQ(components_against_rebuild("fixed"), "");
}

std::int64_t data_version(sqlite3* connection) {
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(connection, "PRAGMA data_version", -1, &statement, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
  const auto version = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return version;
}

// A re-run without a change writes nothing at all; an edit that adds no file and changes no
// manifest writes nothing of the components, the stamp or the files' components.
TEST_F(ComponentUpkeep, AnUnchangedRerunAndAnEditOfNoManifestWriteNoComponent) {
  ASSERT_TRUE(pass().components_replaced);
  const auto state = component_state();
  ASSERT_GE(state.size(), 3u);
  sqlite3* watcher = nullptr;
  ASSERT_EQ(sqlite3_open_v2(index_db_path(root_).c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  const auto version = data_version(watcher);

  open();
  std::vector<std::string> writes;
  const auto record_writes = [&](std::string_view sql) {
    const std::string text(sql);
    const bool writes_row = text.find("INSERT") != std::string::npos || text.find("UPDATE") != std::string::npos ||
                            text.find("DELETE") != std::string::npos || text.find("REPLACE") != std::string::npos;
    if (writes_row && (text.find("components") != std::string::npos || text.find("schema_info") != std::string::npos ||
                       text.find("SET component_id") != std::string::npos)) {
      writes.push_back(text);
    }
  };
  repository_->db().set_statement_hook(record_writes);
  const auto rerun = pass();
  EXPECT_EQ(rerun.files_parsed, 0);
  EXPECT_FALSE(rerun.components_replaced);
  EXPECT_EQ(data_version(watcher), version) << "the unchanged re-run wrote to the index";
  EXPECT_EQ(component_state(), state);

  write("tools/build.py", "def build():\n    return 2\n");
  write("packages/cart/index.js", "export function add(x) {\n  return x + 2;\n}\n");
  const auto edit = pass();
  EXPECT_EQ(edit.files_updated, 2);
  EXPECT_FALSE(edit.components_replaced);
  EXPECT_EQ(component_state(), state);
  // The same edit through the jobs, as the watcher hands it.
  write("tools/build.py", "def build():\n    return 3\n");
  on_loop(indexer_->jobs().handle_events({{watching::FileEventType::MODIFIED, root_ / "tools/build.py"}}));
  EXPECT_EQ(component_state(), state);
  repository_->db().set_statement_hook(nullptr);
  EXPECT_EQ(writes, std::vector<std::string>{}) << "statements that wrote components";
  sqlite3_close(watcher);
}

// A pass over an index whose components came from other rules (another stamp) assigns
// every file again, and one without a stored stamp does too.
TEST_F(ComponentUpkeep, AStampOfOtherRulesMakesTheNextPassAssignEveryFileAgain) {
  ASSERT_TRUE(pass().components_replaced);
  const auto state = component_state();
  repository_->db().execute("UPDATE schema_info SET value = 'v0:old' WHERE key = ?", {std::string(COMPONENTS_STAMP_KEY)});
  repository_->db().execute("UPDATE files SET component_id = NULL");
  open();
  EXPECT_TRUE(pass().components_replaced);
  EXPECT_EQ(components_against_rebuild("fresh"), "");
  EXPECT_EQ(component_of("packages/pay/vendor/card.js"), "packages/pay/** @shop/pay");
  EXPECT_EQ(state.size(), component_state().size());
}

// An update that fails (here a trigger refuses the new components) is logged, fails no
// pass, leaves the components as they were, and is tried again after the next batch.
TEST_F(ComponentUpkeep, AFailedUpdateFailsNoPassAndIsTriedAgainAfterTheNextBatch) {
  ASSERT_TRUE(pass().components_replaced);
  const auto state = component_state();
  repository_->db().execute(
      "CREATE TRIGGER refuse_components BEFORE INSERT ON components BEGIN SELECT RAISE(ABORT, 'refused'); END");
  write("packages/pay/vendor/package.json", R"({"name": "card-vendor"})");
  test_support::CapturedLog log(std::nullopt, logging::LogLevel::warning);
  const auto refused = pass();
  EXPECT_EQ(refused.files_failed, 0);
  EXPECT_EQ(refused.files_added, 1);
  EXPECT_FALSE(refused.components_replaced);
  const auto warned = log.records();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].logger, "vantel_zorvane.indexing.indexer");
  EXPECT_EQ(warned[0].message.rfind("Could not bring the components up to date", 0), 0u) << warned[0].message;
  // The manifest's row is new; the components and the other files' are as they were.
  auto now = component_state();
  std::erase_if(now, [](const std::string& line) { return line.find("vendor/package.json") != std::string::npos; });
  EXPECT_EQ(now, state);
  repository_->db().execute("DROP TRIGGER refuse_components");
  on_loop(indexer_->jobs().handle_events({}));
  EXPECT_EQ(component_of("packages/pay/vendor/card.js"), "packages/pay/vendor/** card-vendor");
  EXPECT_EQ(components_against_rebuild("fresh"), "");
}

struct ReadCase {
  std::string name;
  std::function<void(const fs::path& root, const fs::path& outside)> make;
  std::string path;
  std::optional<std::string> text;  // none with `fails` false: no such file
  bool fails = false;
};

// The guarded read of a manifest: a regular file under the root, through no link, within
// the size limit of the index.
TEST_F(ComponentUpkeep, AManifestIsReadOnlyThroughTheGuardedRead) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  test_support::write_file(outside / "package.json", R"({"name": "outside"})");
  const std::vector<ReadCase> cases = {
      {"a regular file", [](const fs::path&, const fs::path&) {}, "packages/cart/package.json",
       R"({"name": "@shop/cart"})"},
      {"no such file", [](const fs::path&, const fs::path&) {}, "packages/none/package.json", std::nullopt},
      {"a file below a file", [](const fs::path&, const fs::path&) {}, "README.md/package.json", std::nullopt},
      {"a link to a file outside",
       [](const fs::path& root, const fs::path& out) { fs::create_symlink(out / "package.json", root / "linked.json"); },
       "linked.json", std::nullopt, true},
      {"a file below a linked directory",
       [](const fs::path& root, const fs::path& out) { fs::create_directory_symlink(out, root / "away"); },
       "away/package.json", std::nullopt, true},
      {"a directory", [](const fs::path&, const fs::path&) {}, "packages/cart", std::nullopt, true},
      {"a FIFO", [](const fs::path& root, const fs::path&) { ::mkfifo((root / "pipe.json").c_str(), 0600); },
       "pipe.json", std::nullopt, true},
      {"a file past the size limit",
       [](const fs::path& root, const fs::path&) {
         test_support::write_file(root / "big/package.json", std::string(2 * 1024 * 1024, ' '));
       },
       "big/package.json", std::nullopt, true},
      {"a path out of the root", [](const fs::path&, const fs::path&) {}, "../outside/package.json", std::nullopt, true},
  };
  scope::FileScope scope(root_);
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    item.make(root_, outside);
    if (item.fails) {
      EXPECT_THROW(read_manifest(scope, item.path), structure::ManifestError);
    } else {
      EXPECT_EQ(read_manifest(scope, item.path), item.text);
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
