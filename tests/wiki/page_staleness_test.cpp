// Page staleness over a real index and real page rows: a page goes stale when a file it was
// written from changes or leaves the index, or when the steering it was written under
// changes, and is fresh again once its row records the new hashes; the stale set after an
// edit equals a comparison from scratch. Also the changed-file table, the section cache and
// the sections a change touches, the selection of pages to write and the navigation section.
#include "vantel_zorvane/wiki/plan/page_staleness.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Hashes = std::map<std::string, std::string>;

// The title is taken from plan.page_id and not from `id`, because `id` has already been moved from
// when the title is set.
PagePlan staleness_plan(std::string id, std::vector<std::string> files) {
  PagePlan plan;
  plan.page_id = std::move(id);
  plan.title = plan.page_id;
  plan.source_files = std::move(files);
  return plan;
}

// The defaults describe a page that was built and has content, so a table entry names just the
// field that is meant to make it stale. Passing std::nullopt and passing "" as the content hash
// are two different cases in the selection table.
storage::WikiPage staleness_row(std::string id, std::vector<std::string> files, Hashes hashes,
                                std::string status = "built", std::optional<std::string> content_hash = "h") {
  storage::WikiPage row;
  row.page_id = std::move(id);
  row.source_files = std::move(files);
  row.source_hashes = std::move(hashes);
  row.status = std::move(status);
  row.content_hash = std::move(content_hash);
  return row;
}

// Tests here go through the repository of the base fixture: files are edited on disk, an indexing
// pass brings the index up to date, and hashes and rows are then read back from storage.
class PageStalenessIndex : public test_support::IndexerFixture {
 protected:
  // Reads the index again at each call. A test that compares hashes before and after an edit has
  // to keep the earlier result in a variable of its own.
  Hashes index_hashes() { return repository_->symbols.get_file_content_hashes(); }

  // Stores a page written now from `files` under `steering`.
  void store_page(const std::string& id, const std::vector<std::string>& files, const std::string& steering,
                  std::optional<Json> build_cache = std::nullopt) {
    // The hashes come from the index as it stands at the call, so storing a page again after an
    // edit and a pass is what "rewriting" means in these tests. `source_files` keeps the paths as
    // they were given, while the recorded hashes go through hashes_with_steering, which normalises
    // them.
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    fields.source_files = files;
    fields.source_hashes = hashes_with_steering(index_hashes(), files, steering);
    fields.content_hash = "written";
    // The cache is handed over as text, and without one the field is left unset.
    if (build_cache) fields.build_cache = build_cache->dump();
    repository_->wiki.upsert_wiki_page("main", id, id, fields);
  }
  std::vector<storage::WikiPage> rows() { return repository_->wiki.list_wiki_pages("main"); }

  // The stale set from scratch: each row's recorded hashes against those a row written now
  // from its files would record.
  std::set<std::string> stale_from_scratch(const std::string& steering) {
    // An independent way to the answer of stale_page_ids, used to check it. It looks at hashes
    // alone and not at a row's status, so it cannot stand in for the check of a page that was
    // marked stale.
    std::set<std::string> stale;
    const Hashes now = index_hashes();
    for (const storage::WikiPage& row : rows()) {
      // A row without recorded hashes gives nothing to compare, so it is not stale here. The
      // "unrecorded" page of the first test depends on this.
      if (row.source_hashes.empty()) continue;
      // A file that has left the index gets no entry here, so the expected map is smaller than the
      // recorded one and the two differ. That is how a removed file shows up without a check of
      // its own.
      Hashes expected = hashes_with_steering(now, row.source_files, steering);
      // A row that recorded no steering hash is not held to the current steering. Without this
      // line the added key alone would make such a row differ.
      if (row.source_hashes.count(std::string(STEERING_HASH_KEY)) == 0) expected.erase(std::string(STEERING_HASH_KEY));
      if (expected != row.source_hashes) stale.insert(row.page_id);
    }
    return stale;
  }
};

// The first page cites two files and the others one each, so the edit of one file, the removal of
// another and an untouched third can be told apart by page id.
TEST_F(PageStalenessIndex, AnEditOrARemovedFileMakesItsPagesStaleUntilTheyRecordTheNewHashes) {
  commit_and_index({{"src/a.py", "def a():\n    return 1\n"},
                    {"src/b.py", "def b():\n    return 2\n"},
                    {"src/c.py", "def c():\n    return 3\n"},
                    {"src/d.py", "def d():\n    return 4\n"}});
  // The second path is written with a leading "./" on purpose: the index knows the file as
  // "src/b.py", and the edit below is noticed because the row records it under that name.
  store_page("alpha", {"src/a.py", "./src/b.py"}, "steer-1");
  store_page("gamma", {"src/c.py"}, "steer-1");
  store_page("delta", {"src/d.py"}, "steer-1");
  // This row has neither files nor hashes. It counts among the four rows but must not turn up in
  // any stale set, not even under another steering hash.
  repository_->wiki.upsert_wiki_page("main", "unrecorded", "Unrecorded");
  const Hashes written = index_hashes();
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(stale_page_ids(written, rows(), "steer-1"), std::set<std::string>{});
  EXPECT_EQ(repository_->wiki.get_wiki_page("main", "alpha")->source_hashes.count("src/b.py"), 1u)
      << "recorded paths are normalised";

  write("src/b.py", "def b():\n    return 20\n");
  fs::remove(root_ / "src/c.py");
  // The edit and the removal are so far on disk alone; this pass brings them into the index.
  // Hashes read before it would still be the old ones and no page would look stale.
  pass();
  const Hashes edited = index_hashes();
  // These two checks stop the test if the pass did not pick up the edits, since the stale sets
  // below would then say nothing about staleness.
  ASSERT_NE(edited.at("src/b.py"), written.at("src/b.py"));
  ASSERT_EQ(edited.count("src/c.py"), 0u);
  const std::set<std::string> stale = stale_page_ids(edited, rows(), "steer-1");
  EXPECT_EQ(stale, (std::set<std::string>{"alpha", "gamma"}));
  EXPECT_EQ(stale, stale_from_scratch("steer-1"));
  // The index the edit left behind holds the hashes an index built from scratch holds.
  {
    const fs::path scratch = dir_.path() / "scratch" / "index.db";
    // The folder for the second database has to exist before the repository opens a file in it.
    fs::create_directories(scratch.parent_path());
    auto rebuilt = std::make_unique<storage::Repository>(scratch);
    auto indexer = std::make_unique<indexing::Indexer>(root_, *rebuilt, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.parse_threads = 4;
    indexer->run_pass(options);
    // The indexer was made from *rebuilt, so it is let go first, while the repository is still
    // there to be read.
    indexer.reset();
    // The rows still come from the fixture's own repository; only the hashes come from the rebuilt
    // index. Equal stale sets show that the incremental pass left no outdated hash that matters to
    // these pages.
    EXPECT_EQ(stale_page_ids(rebuilt->symbols.get_file_content_hashes(), rows(), "steer-1"), stale);
  }

  // Rewritten pages record the new hashes and are fresh; a second look changes nothing.
  store_page("alpha", {"src/a.py", "src/b.py"}, "steer-1");
  // The only file of "gamma" is gone, so the page is stored with no files and records the steering
  // hash alone. That is enough to make it stale again under "steer-2" below.
  store_page("gamma", {}, "steer-1");
  // `edited` can be used again here because no file has changed since it was read; only the rows
  // are new.
  EXPECT_EQ(stale_page_ids(edited, rows(), "steer-1"), std::set<std::string>{});
  EXPECT_EQ(stale_from_scratch("steer-1"), std::set<std::string>{});

  // Another steering hash makes every page stale that recorded one.
  EXPECT_EQ(stale_page_ids(edited, rows(), "steer-2"), (std::set<std::string>{"alpha", "delta", "gamma"}));
  EXPECT_EQ(stale_page_ids(edited, rows(), "steer-2"), stale_from_scratch("steer-2"));
  // A row marked stale is stale whatever its hashes.
  repository_->wiki.set_wiki_page_status("main", "delta", std::string(STALE_STATUS));
  // The file of "delta" was not touched and its steering hash matches, so the status alone puts it
  // in the set.
  EXPECT_EQ(stale_page_ids(edited, rows(), "steer-1"), std::set<std::string>{"delta"});
}

// Follows one page from its section cache to the report of what changed, first with nothing
// changed, then after an edit combined with a different list of planned files.
TEST_F(PageStalenessIndex, PageChangesNameTheChangedFilesAndTheSectionsThatCiteThem) {
  commit_and_index({{"src/a.py", "def a():\n    return 1\n"},
                    {"src/b.py", "def b():\n    return 2\n"},
                    {"src/c.py", "def c():\n    return 3\n"}});
  // The body puts citations in places that are easy to get wrong: before the first section, inside
  // a fenced block that also holds a line looking like a heading, and with a "./" prefix.
  const std::string body =
      "# Alpha\n\nIntro cites [src/c.py:L1].\n\n## Purpose\n\nIt adds [src/a.py:L1-L2].\n\n"
      "```\n## Not a heading [src/b.py:L1]\n```\n\n## How it works\n\nSee [src/b.py:L2] and [./src/a.py:L1].\n\n"
      "## Notes\n\nNothing cited.\n";
  // With an empty list of records no cited path is filtered out, unlike the list with entries in
  // the next test.
  const Json cache = section_cache(body, Json::array());
  // The fenced citation of src/b.py is not credited to Purpose, and src/c.py, cited before any
  // section, appears nowhere. "How it works" cites b before a, yet its list is sorted. A section
  // without citations keeps an empty list. Objects of ordered_json compare in key order, so the
  // sections must also stand in page order.
  EXPECT_EQ(cache, Json::parse(R"({"sections": {"Purpose": ["src/a.py"], "How it works": ["src/a.py", "src/b.py"],
                                               "Notes": []}})"));
  store_page("alpha", {"src/a.py", "src/b.py"}, "steer-1", cache);
  const PagePlan plan = staleness_plan("alpha", {"src/a.py", "src/b.py", "src/c.py"});
  const PagePlan same = staleness_plan("alpha", {"src/a.py", "src/b.py"});

  // A page without a stored row has nothing to be compared with and gives an empty object, the
  // same answer as a page where nothing changed.
  EXPECT_EQ(page_changes(same, std::nullopt, index_hashes(), "steer-1"), Json::object());
  EXPECT_EQ(page_changes(same, repository_->wiki.get_wiki_page("main", "alpha"), index_hashes(), "steer-1"),
            Json::object());

  write("src/b.py", "def b():\n    return 20\n");
  pass();
  // The row is read after the edit but still holds the hashes recorded when the page was stored,
  // which is what makes src/b.py count as modified.
  const auto row = repository_->wiki.get_wiki_page("main", "alpha");
  // Purpose cites just src/a.py and stays out. The added src/c.py touches no section, because it
  // is cited in the introduction alone. With the same steering the key "steering_changed" is
  // absent, not false.
  EXPECT_EQ(page_changes(plan, row, index_hashes(), "steer-1"),
            Json::parse(R"({"changed_files": {"added": ["src/c.py"], "removed": [], "modified": ["src/b.py"]},
                            "stale_sections": ["How it works"]})"));
  // src/a.py is still indexed, but the plan no longer lists it, so it counts as removed and the
  // section Purpose that cites it becomes stale. The sections follow page order.
  EXPECT_EQ(page_changes(staleness_plan("alpha", {"src/b.py"}), row, index_hashes(), "steer-2"),
            Json::parse(R"({"changed_files": {"added": [], "removed": ["src/a.py"], "modified": ["src/b.py"]},
                            "stale_sections": ["Purpose", "How it works"], "steering_changed": true})"));
}

TEST(PageStaleness, SectionCacheKeepsOnlyRecordedPathsAndGathersRepeatedHeadings) {
  // src/gone.py is missing from the records below, one path uses a backslash, and the heading
  // "Use" occurs twice with another section in between.
  const std::string body =
      "## Use\n\n[src/a.py:L1] [src/gone.py:L3]\n\n## Other\n\n[src\\b.py:L4]\n\n## Use\n\n[src/c.py:L0]\n";
  // The bare 7 is not an object with a path and must be passed over. The backslash path has to
  // match its citation after both are normalised to "src/b.py".
  const Json records = Json::parse(R"([{"path": "src/a.py"}, {"path": "src\\b.py"}, {"path": "src/c.py"}, 7])");
  // The second "Use" adds to the first one's list, so the key keeps its place before "Other".
  EXPECT_EQ(section_cache(body, records),
            Json::parse(R"({"sections": {"Use": ["src/a.py", "src/c.py"], "Other": ["src/b.py"]}})"));
  EXPECT_EQ(section_cache("No headings [src/a.py:L1]\n", records), Json::parse(R"({"sections": {}})"));
}

TEST(PageStaleness, ChangedFilesTable) {
  // `before` holds what a row recorded, `now` the current hashes and `files` the planned files. A
  // file has to be in both `files` and `now` to be reported as added.
  struct ChangeCase {
    std::string label;
    Hashes before;
    Hashes now;
    std::vector<std::string> files;
    Json expected;
  };
  const std::string steering(STEERING_HASH_KEY);
  // In the sorted case z goes from 1 to 2 and a from 1 to 3, so both are modified; m has no
  // current hash and is removed; k is the same on both sides and is not listed. In the case before
  // it "./b" is reported as "b", and "c" is left out because it has no current hash.
  const std::vector<ChangeCase> cases = {
      {"nothing at all", {}, {}, {}, Json::parse(R"({"added": [], "removed": [], "modified": []})")},
      {"the same hashes",
       {{"a", "1"}},
       {{"a", "1"}},
       {"a"},
       Json::parse(R"({"added": [], "removed": [], "modified": []})")},
      {"a file given and indexed is added, one not indexed is not",
       {{"a", "1"}},
       {{"a", "1"}, {"b", "2"}},
       {"./b", "a", "c"},
       Json::parse(R"({"added": ["b"], "removed": [], "modified": []})")},
      {"removed and modified, sorted",
       {{"z", "1"}, {"m", "1"}, {"a", "1"}, {"k", "1"}},
       {{"z", "2"}, {"a", "3"}, {"k", "1"}},
       {"z", "a", "k"},
       Json::parse(R"({"added": [], "removed": ["m"], "modified": ["a", "z"]})")},
      {"the steering hash is never listed",
       {{steering, "s1"}},
       {{steering, "s2"}, {"a", "1"}},
       {steering, "a"},
       Json::parse(R"({"added": ["a"], "removed": [], "modified": []})")},
      {"a steering hash dropped is not a removed file",
       {{steering, "s1"}, {"a", "1"}},
       {{"a", "1"}},
       {"a"},
       Json::parse(R"({"added": [], "removed": [], "modified": []})")},
  };
  for (const ChangeCase& change : cases) {
    EXPECT_EQ(changed_files(change.before, change.now, change.files), change.expected) << change.label;
  }
}

TEST(PageStaleness, HashesWithSteeringLeaveOutUnindexedFilesAndAnEmptySteeringHash) {
  const Hashes index = {{"src/a.py", "1"}, {"src/b.py", "2"}};
  // "src/./a.py" is reduced to the indexed name, while the unknown file and the empty path add no
  // entry at all, not even one with an empty hash.
  EXPECT_EQ(hashes_with_steering(index, {"src/./a.py", "src/none.py", ""}, "s"),
            (Hashes{{"src/a.py", "1"}, {std::string(STEERING_HASH_KEY), "s"}}));
  // With an empty steering hash the key is left out, so the stored row makes no claim about
  // steering.
  EXPECT_EQ(hashes_with_steering(index, {"src/b.py"}, ""), (Hashes{{"src/b.py", "2"}}));
}

// Each row differs from a fresh page in one respect and is named after it, so a wrong selection
// shows which rule failed.
TEST(PageStaleness, SelectStaleTable) {
  const Hashes index = {{"a", "1"}, {"b", "2"}};
  const std::string steering(STEERING_HASH_KEY);
  std::map<std::string, storage::WikiPage> existing;
  // emplace takes both arguments by reference and builds the key, the pair's first member, before
  // the row is moved into the second. The id is therefore still intact when it is copied.
  const auto add = [&](storage::WikiPage row) { existing.emplace(row.page_id, std::move(row)); };
  add(staleness_row("fresh", {"a"}, {{"a", "1"}, {steering, "s"}}));
  add(staleness_row("fresh-unrecorded", {"b"}, {}));
  add(staleness_row("no-content-hash", {"a"}, {{"a", "1"}}, "built", std::nullopt));
  add(staleness_row("empty-content-hash", {"a"}, {{"a", "1"}}, "built", ""));
  add(staleness_row("marked", {"a"}, {{"a", "1"}}, "stale"));
  add(staleness_row("files-differ", {"a"}, {{"a", "1"}}));
  // The row lists b and a, the plan "./a", b and a again. The page stays fresh, so the lists are
  // compared without regard to order, repetition or spelling of the path. It also recorded no
  // steering hash, which does not make it stale.
  add(staleness_row("files-reordered", {"b", "a"}, {{"a", "1"}, {"b", "2"}}));
  add(staleness_row("hash-differs", {"b"}, {{"b", "9"}}));
  add(staleness_row("steering-differs", {"a"}, {{"a", "1"}, {steering, "old"}}));
  // Its hash is outdated, but no plan names it. The selection goes by the plans, so it is missing
  // even from the forced result.
  add(staleness_row("not-planned", {"a"}, {{"a", "9"}}));
  const std::vector<PagePlan> plans = {
      staleness_plan("fresh", {"a"}),
      staleness_plan("fresh-unrecorded", {"b"}),
      staleness_plan("no-content-hash", {"a"}),
      staleness_plan("empty-content-hash", {"a"}),
      staleness_plan("marked", {"a"}),
      staleness_plan("files-differ", {"a", "b"}),
      staleness_plan("files-reordered", {"./a", "b", "a"}),
      staleness_plan("hash-differs", {"b"}),
      staleness_plan("steering-differs", {"a"}),
      staleness_plan("no-row", {"a"}),
  };
  EXPECT_EQ(select_stale(plans, existing, index, "s", false),
            (std::set<std::string>{"empty-content-hash", "files-differ", "hash-differs", "marked", "no-content-hash",
                                   "no-row", "steering-differs"}));
  // With the last argument true each planned page is selected, the two fresh ones included.
  std::set<std::string> all;
  for (const PagePlan& plan : plans) all.insert(plan.page_id);
  EXPECT_EQ(select_stale(plans, existing, index, "s", true), all);
}

TEST(PageStaleness, SectionOfTable) {
  struct SectionCase {
    PagePlan plan;
    std::string expected;
  };
  // A section set on the plan wins over the page type; an empty string counts as no section and
  // falls back to the type.
  PagePlan filed = staleness_plan("cart", {"src/cart.py"});
  filed.parent_section = "Shop";
  PagePlan empty_section = staleness_plan("cart", {"src/cart.py"});
  empty_section.parent_section = "";
  // No type is set here: the page id alone makes this plan an overview. The flow plan below shows
  // the other way, an explicit type under an ordinary id.
  PagePlan overview = staleness_plan(std::string(OVERVIEW_TYPE), {});
  PagePlan flow = staleness_plan("checkout", {});
  flow.type = std::string(FLOW_TYPE);
  const std::vector<SectionCase> cases = {
      {filed, "Shop"},
      {empty_section, page_type(SUBSYSTEM_TYPE).nav},
      {staleness_plan("cart", {}), page_type(SUBSYSTEM_TYPE).nav},
      {overview, page_type(OVERVIEW_TYPE).nav},
      {flow, page_type(FLOW_TYPE).nav},
  };
  for (const SectionCase& section : cases) {
    EXPECT_EQ(section_of(section.plan), section.expected) << section.plan.page_id;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
