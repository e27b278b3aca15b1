/*
 * Exercises the path from a repository's steering.yaml to planned wiki pages. Loading finds and
 * reads the file, parsing turns its text into entries, a hash and warnings, and planning matches
 * the entries' paths against the indexed source files. Bad input is reported through warnings in
 * the result, with the good entries kept where the file's shape allows it. Planning also adds the
 * files it uses to a set the caller owns, so the tests start from a set of their own when they
 * check claims.
 */
#include "vantel_zorvane/wiki/plan/steering_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// Importance is left at the type's default, so tests that need another value set it afterwards.
SteeringPage steering_entry_of(std::string id, std::vector<std::string> paths, std::string title = "Title",
                               std::string description = "") {
  SteeringPage page;
  page.id = std::move(id);
  page.title = std::move(title);
  page.paths = std::move(paths);
  page.description = std::move(description);
  return page;
}

std::vector<std::string> steering_page_ids(const SteeringPlan& plan) {
  std::vector<std::string> ids;
  for (const PagePlan& page : plan.pages) ids.push_back(page.page_id);
  return ids;
}

// Binary mode keeps the byte count equal to the text's length, which the size-bound checks rely
// on. The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// test loads the file.
void write_steering_file(const fs::path& repo_root, const std::string& text) {
  const fs::path path = steering_path(repo_root);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SteeringPages, PathCoversTheFileAndWhatLiesBelowADirectory) {
  struct CoverCase {
    std::string entry_path, source_path;
    bool covered;
  };
  // Without a trailing slash an entry covers the exact path and whatever follows it after a "/",
  // which is why "src/api" does not reach "src/apiary.py". With the slash it covers just what lies
  // below, so "src/api/" does not cover "src/api" itself. An empty entry covers nothing rather
  // than the whole repository.
  const std::vector<CoverCase> cases = {
      {"src/api", "src/api", true},
      {"src/api", "src/api/app.py", true},
      {"src/api", "src/api/routes/users.py", true},
      {"src/api", "src/apiary.py", false},
      {"src/api", "src", false},
      {"src/api", "lib/src/api/app.py", false},
      {"src/api/", "src/api/app.py", true},
      {"src/api/", "src/api/routes/users.py", true},
      {"src/api/", "src/apiary.py", false},
      {"src/api/", "src/api", false},
      {"src/api/app.py", "src/api/app.py", true},
      {"src/api/app.py", "src/api/app.pyc", false},
      {"", "src/api/app.py", false},
  };
  for (const auto& [entry_path, source_path, covered] : cases) {
    EXPECT_EQ(steering_path_covers(entry_path, source_path), covered) << entry_path << " against " << source_path;
  }
}

TEST(SteeringPages, PlansAPageOfTheCoveredFilesSortedAndClaimsThem) {
  // The sources are out of order, so the sorted lists expected below cannot come from keeping the
  // input order.
  const std::vector<std::string> sources = {"src/api/routes/users.py", "src/api/app.py", "src/apiary.py", "lib/x.py"};
  struct PlanCase {
    std::string label;
    std::vector<std::string> paths;
    std::vector<std::string> files;
  };
  const std::vector<PlanCase> cases = {
      {"a directory, not a file that shares its start", {"src/api"}, {"src/api/app.py", "src/api/routes/users.py"}},
      {"a directory written with a trailing slash", {"src/api/"}, {"src/api/app.py", "src/api/routes/users.py"}},
      {"one file named exactly", {"src/apiary.py"}, {"src/apiary.py"}},
      {"overlapping paths list a file once", {"src/api", "src/api/app.py", "lib"},
       {"lib/x.py", "src/api/app.py", "src/api/routes/users.py"}},
  };
  for (const PlanCase& test : cases) {
    // Planning writes into this set, so each case gets a new one; the entry already present shows
    // that earlier claims survive.
    std::set<std::string> claimed = {"already/claimed.py"};
    const SteeringPlan plan = plan_steering_pages({steering_entry_of("api", test.paths)}, sources, claimed);
    // Stops the test here if the count is wrong, since pages[0] below would otherwise read past
    // the end.
    ASSERT_EQ(plan.pages.size(), 1u) << test.label;
    EXPECT_EQ(plan.pages[0].source_files, test.files) << test.label;
    std::set<std::string> expected_claims(test.files.begin(), test.files.end());
    expected_claims.insert("already/claimed.py");
    EXPECT_EQ(claimed, expected_claims) << test.label << ": claims are only added to";
    EXPECT_TRUE(plan.warnings.empty()) << test.label;
  }
}

TEST(SteeringPages, MakesThePageRecordFromTheEntry) {
  SteeringPage entry = steering_entry_of("Payments", {"pay"}, "Payments", "Card and wallet flows");
  entry.importance = "high";
  std::set<std::string> claimed;
  // The second path reaches the entry "pay" once "./" is removed and the backslash turned into
  // "/". The page lists the cleaned form "pay/wallet.py", not the spelling passed in.
  const SteeringPlan plan = plan_steering_pages({entry}, {"pay/card.py", "./pay\\wallet.py"}, claimed);
  // Fields not set here keep their defaults and are compared as well, so a planner that starts
  // filling another field fails this check. The topic is the title, a space and the description.
  PagePlan expected;
  expected.page_id = "custom-payments";
  expected.title = "Payments";
  expected.level = "module";
  expected.importance = "high";
  expected.description = "Card and wallet flows";
  expected.topic = "Payments Card and wallet flows";
  expected.source_files = {"pay/card.py", "pay/wallet.py"};
  ASSERT_EQ(plan.pages.size(), 1u);
  EXPECT_EQ(plan.pages[0], expected) << "no type, anchor or children of its own; source paths normalized";
}

TEST(SteeringPages, RepeatedSlugsGetSuffixesAndAnEmptyEntryIsSkippedWithTheWarning) {
  const std::vector<std::string> sources = {"a/one.py", "b/two.py", "c/three.py"};
  // Three ids reduce to the slug "payments-api" in spite of their case, spacing and punctuation,
  // so the later two get -2 and -3 in entry order. "Ghost" covers no source, gives no page and
  // does not disturb that numbering.
  const std::vector<SteeringPage> entries = {
      steering_entry_of("Payments API", {"a"}),
      steering_entry_of("Ghost", {"nowhere"}),
      steering_entry_of("payments-api", {"b", "a/one.py"}),
      steering_entry_of("Payments  API!", {"c"}),
  };
  test_support::CapturedLog log("vantel_zorvane.wiki.steering_pages");
  std::set<std::string> claimed;
  const SteeringPlan plan = plan_steering_pages(entries, sources, claimed);
  EXPECT_EQ(steering_page_ids(plan),
            (std::vector<std::string>{"custom-payments-api", "custom-payments-api-2", "custom-payments-api-3"}));
  EXPECT_EQ(plan.pages[0].source_files, (std::vector<std::string>{"a/one.py"}));
  // The entry names "b" before "a/one.py", but the files come out sorted. A file claimed by an
  // earlier entry is not withheld from a later one; the claims set merely holds it once.
  EXPECT_EQ(plan.pages[1].source_files, (std::vector<std::string>{"a/one.py", "b/two.py"}))
      << "two entries may list one file";
  EXPECT_EQ(claimed, (std::set<std::string>{"a/one.py", "b/two.py", "c/three.py"}));
  const std::vector<std::string> warning = {"Steering page 'Ghost' matches no indexed files; skipped"};
  EXPECT_EQ(plan.warnings, warning);
  // The same warning goes to the log and into the plan, so a caller can show it without reading
  // the log.
  EXPECT_EQ(log.messages(), warning);

  // If used ids were remembered between calls, this second plan would start at
  // "custom-payments-api-4" instead of repeating the first.
  std::set<std::string> again;
  EXPECT_EQ(steering_page_ids(plan_steering_pages(entries, sources, again)), steering_page_ids(plan))
      << "ids do not depend on an earlier call";
  std::set<std::string> none;
  EXPECT_EQ(plan_steering_pages({}, sources, none), SteeringPlan{}) << "no entries: no pages and no warning";
}

TEST(SteeringPages, UniqueIdTakesTheFirstFreeSuffixOfTheBase) {
  // The base and its -2 form are taken, so counting from 2 gives -3. The chosen id is put into the
  // set, which is what keeps the next call with the same base from returning it again.
  std::set<std::string> used = {"custom-api", "custom-api-2"};
  EXPECT_EQ(unique_page_id("custom-api", used), "custom-api-3");
  EXPECT_TRUE(used.contains("custom-api-3"));
  std::set<std::string> empty;
  EXPECT_EQ(unique_page_id("custom-api", empty), "custom-api");
  EXPECT_EQ(empty, std::set<std::string>{"custom-api"});
}

TEST(SteeringPages, ParsesEntriesFillingDefaultsAndSkippingBadOnes) {
  // An entry is dropped whole when its id or paths cannot be used: the one mapping in "[a, {b:
  // c}]" costs the entry its valid path too. A bad importance or description costs just that
  // field. A single text for paths becomes a list of one, "High" is lowered to "high", and the
  // top-level key exclude brings no warning.
  const std::string text =
      "# the owner's pages\n"
      "pages:\n"
      "  - id: payments\n"
      "    title: Payments\n"
      "    paths: [src/pay, src/billing/]\n"
      "    importance: High\n"
      "    description: Card and wallet flows\n"
      "  - id: notes\n"
      "    title: Notes\n"
      "    paths: docs/notes.py\n"
      "  - title: No id\n"
      "    paths: [x]\n"
      "  - id: nopaths\n"
      "    title: No paths\n"
      "  - id: badpaths\n"
      "    title: Bad paths\n"
      "    paths: [a, {b: c}]\n"
      "  - just a text\n"
      "  - id: oddfields\n"
      "    title: Odd fields\n"
      "    paths: [y]\n"
      "    importance: urgent\n"
      "    description: [not, text]\n"
      "exclude: [vendor]\n";
  const Steering steering = parse_steering(text);
  SteeringPage payments = steering_entry_of("payments", {"src/pay", "src/billing/"}, "Payments", "Card and wallet flows");
  payments.importance = "high";
  const SteeringPage notes = steering_entry_of("notes", {"docs/notes.py"}, "Notes");
  const SteeringPage odd = steering_entry_of("oddfields", {"y"}, "Odd fields");
  EXPECT_EQ(steering.pages, (std::vector<SteeringPage>{payments, notes, odd}));
  // The helper does not touch importance and the parsed entry equals this one, so together the two
  // checks fix "medium" as the default for an entry that names none.
  EXPECT_EQ(notes.importance, "medium");
  EXPECT_EQ(steering.text, text);
  EXPECT_EQ(steering.hash, steering_hash(text));
  // Entries are counted from 1 and skipped ones count too, so the entry without an id is page 3
  // and the plain text is page 6. Entries with an id are named by it.
  EXPECT_EQ(steering.warnings, (std::vector<std::string>{
                                   "steering.yaml: page 3 of pages has no text id; skipped",
                                   "steering.yaml: page 'nopaths' has no paths (a list of repository paths); skipped",
                                   "steering.yaml: page 'badpaths' has no paths (a list of repository paths); skipped",
                                   "steering.yaml: page 6 of pages is not a mapping; skipped",
                                   "steering.yaml: page 'oddfields': importance must be high, medium or low; medium "
                                   "is used",
                                   "steering.yaml: page 'oddfields': description must be a text; none is used",
                               }));
}

TEST(SteeringPages, RefusesAFileOfTheWrongShapeWithOneWarning) {
  struct ShapeCase {
    std::string label, text, warning_start;
  };
  // The brackets alone match the bound; the top mapping, the pages list and the entry around them
  // take the nesting past it. They are closed again, so the text is valid YAML and the refusal
  // comes from the depth check.
  std::string deep = "pages:\n  - id: deep\n    title: Deep\n    paths: [a]\n    extra: ";
  for (std::size_t level = 0; level < MAX_STEERING_DEPTH; ++level) deep += "[";
  for (std::size_t level = 0; level < MAX_STEERING_DEPTH; ++level) deep += "]";
  std::string past_reader = "pages: ";
  for (int level = 0; level < 400; ++level) past_reader += "[";
  const std::vector<ShapeCase> cases = {
      {"malformed YAML", "pages: [unclosed\n  - id: x\n", "steering.yaml: not valid YAML ("},
      {"an unknown tag", "pages: !!python/object:os.system [echo]\n", "steering.yaml: not valid YAML ("},
      {"nested past the reader's bound", past_reader, "steering.yaml: not valid YAML ("},
      {"nested past the steering bound", deep, "steering.yaml: nests deeper than 16 levels"},
      {"a list at the top", "- id: x\n", "steering.yaml: the top level is not a mapping"},
      {"pages not a list", "pages: {id: x}\n", "steering.yaml: pages is not a list"},
  };
  // Just the start of the warning is compared, because the words after "(" in the YAML cases are
  // not fixed here.
  for (const ShapeCase& test : cases) {
    const Steering steering = parse_steering(test.text);
    EXPECT_TRUE(steering.pages.empty()) << test.label;
    ASSERT_EQ(steering.warnings.size(), 1u) << test.label;
    EXPECT_TRUE(steering.warnings[0].starts_with(test.warning_start)) << test.label << ": " << steering.warnings[0];
  }
  // The hash tells whether a file took effect. A mapping keeps its hash even if pages cannot be
  // used, while a list at the top leaves the hash empty although both give one warning and no
  // pages.
  EXPECT_EQ(parse_steering("pages: {id: x}\n").hash, steering_hash("pages: {id: x}\n"))
      << "a mapping whose pages are unusable is still the steering in effect";
  EXPECT_EQ(parse_steering("- id: x\n").hash, "") << "a file refused whole is no steering";
  EXPECT_EQ(parse_steering("# nothing yet\n"), Steering{}) << "only comments: no steering, no warning";
}

TEST(SteeringPages, HashIsStableAndChangesWithTheText) {
  const std::string text = "pages:\n  - id: a\n    title: A\n    paths: [a]\n";
  EXPECT_EQ(steering_hash(text), steering_hash(std::string(text)));
  EXPECT_EQ(steering_hash(text).size(), 64u);
  // A comment changes no entry, yet it changes the hash: the hash is taken over the text, not over
  // the parsed pages.
  EXPECT_NE(steering_hash(text), steering_hash(text + "# a comment\n"));
  EXPECT_NE(steering_hash(text), steering_hash("pages:\n  - id: b\n    title: A\n    paths: [a]\n"));
  EXPECT_EQ(steering_hash(""), "");
  // Text of nothing but white space counts as no steering and gets the empty hash, not the hash of
  // those bytes.
  EXPECT_EQ(steering_hash(" \n\t\n"), "");
}

TEST(SteeringPages, LoadsTheRepositorysFileAndWarnsOfABadOne) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  EXPECT_EQ(steering_path(root), utils::wiki_root(root) / "steering.yaml");
  // Spells out the folders besides the check through wiki_root, so a change of the wiki's location
  // fails here even if both functions move together.
  EXPECT_EQ(steering_path(root), root / "memory" / "deep-wiki" / "steering.yaml");

  {
    test_support::CapturedLog log("vantel_zorvane.wiki.steering_pages");
    // Having no steering file is the normal case for a repository, so the result is the default
    // value and nothing is logged.
    EXPECT_EQ(load_steering(root), Steering{}) << "a missing file";
    EXPECT_TRUE(log.messages().empty());
  }

  const std::string good = "pages:\n  - id: api\n    title: API\n    paths: [src/api/]\n";
  write_steering_file(root, good);
  const Steering loaded = load_steering(root);
  EXPECT_EQ(loaded.pages, (std::vector<SteeringPage>{steering_entry_of("api", {"src/api/"}, "API")}));
  EXPECT_EQ(loaded.text, good);
  EXPECT_EQ(loaded.hash, steering_hash(good));
  EXPECT_TRUE(loaded.warnings.empty());
  // The valid file is still on disk at this point, so the default result comes from the flag
  // alone.
  EXPECT_EQ(load_steering(root, false), Steering{}) << "steering off: no pages and an empty hash";

  {
    write_steering_file(root, "pages: [\n  {id: x\n");
    test_support::CapturedLog log("vantel_zorvane.wiki.steering_pages");
    // Here a file exists but cannot be parsed. The empty hash marks it as not in effect, and its
    // one warning is also logged.
    const Steering malformed = load_steering(root);
    EXPECT_TRUE(malformed.pages.empty());
    EXPECT_EQ(malformed.hash, "");
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages(), malformed.warnings);
    EXPECT_TRUE(malformed.warnings[0].starts_with("steering.yaml: not valid YAML")) << malformed.warnings[0];
  }

  std::string at_bound = good;
  // Padding with newlines brings the file to the exact bound without changing its YAML meaning, so
  // the page must still be found. One more newline below crosses the bound, which shows that the
  // limit is inclusive.
  at_bound.resize(MAX_STEERING_BYTES, '\n');
  write_steering_file(root, at_bound);
  EXPECT_EQ(load_steering(root).pages.size(), 1u) << "a file of exactly the bound is read";

  // This capture lives to the end of the test and so spans the oversized file and the directory;
  // their warnings are read from the results.
  test_support::CapturedLog quiet("vantel_zorvane.wiki.steering_pages");
  write_steering_file(root, at_bound + "\n");
  const Steering oversized = load_steering(root);
  EXPECT_TRUE(oversized.pages.empty());
  EXPECT_EQ(oversized.hash, "");
  ASSERT_EQ(oversized.warnings.size(), 1u);
  EXPECT_NE(oversized.warnings[0].find("is larger than 262144 bytes; no steering is used"), std::string::npos)
      << oversized.warnings[0];

  // The file has to go first, since a directory cannot be created over it. The path then exists
  // but is no regular file, which gives a warning, unlike a missing path.
  fs::remove(steering_path(root));
  fs::create_directory(steering_path(root));
  const Steering directory = load_steering(root);
  ASSERT_EQ(directory.warnings.size(), 1u);
  EXPECT_NE(directory.warnings[0].find("is not a readable file"), std::string::npos) << directory.warnings[0];
}

// Joins parsing and planning, so the trailing slash must survive the parser and still match as a
// directory. Of the three sources, "src/apiary.py" stays out and the other two are sorted.
TEST(SteeringPages, LoadedSteeringPlansTheTrailingSlashDirectory) {
  const Steering steering = parse_steering("pages:\n  - id: API\n    title: API\n    paths: [src/api/]\n");
  std::set<std::string> claimed;
  const SteeringPlan plan =
      plan_steering_pages(steering.pages, {"src/api/routes/users.py", "src/api/app.py", "src/apiary.py"}, claimed);
  ASSERT_EQ(plan.pages.size(), 1u);
  EXPECT_EQ(plan.pages[0].page_id, "custom-api");
  EXPECT_EQ(plan.pages[0].source_files, (std::vector<std::string>{"src/api/app.py", "src/api/routes/users.py"}));
  // The space is added even when the description is empty, so the topic ends in one; trimming it
  // would change the planned record.
  EXPECT_EQ(plan.pages[0].topic, "API ") << "title, one space, the empty description";
}

}  // namespace
}  // namespace vantel_zorvane::wiki
