// The wiki's published reading order and README: the navigation's sections, ranks, parts and
// notes (a page mapping itself and maps naming each other stay listed), the blurb and cell
// escaping, and README.md's bytes for a golden wiki.
#include "vantel_zorvane/wiki/publish/publishing.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// The default gives a row one source file, and a page with source files is expected to map
// nothing. The map pages in the cases below therefore pass {} for the files before naming their
// parts in the related pages.
storage::WikiPage nav_row(std::string id, std::string title, std::string type, std::optional<std::string> importance,
                          std::vector<std::string> files = {"src/a.py"}, std::vector<std::string> related = {}) {
  storage::WikiPage row;
  row.page_id = std::move(id);
  row.title = std::move(title);
  row.page_type = std::move(type);
  row.importance = std::move(importance);
  row.level = "module";
  row.source_files = std::move(files);
  row.related_pages = std::move(related);
  // Built from the row's own id, because the parameter was moved from above and no longer holds a
  // usable value.
  row.rel_path = row.page_id + ".md";
  return row;
}

storage::WikiPage nav_note(std::string id, std::string title) {
  // A note has no type, no importance and no files. Its level is set afterwards because nav_row
  // has already written "module" there, and that level is what sends it to the notes section.
  storage::WikiPage row = nav_row(std::move(id), std::move(title), "", std::nullopt, {});
  row.level = std::string(NOTE_LEVEL);
  return row;
}

// Each section as "name: id@depth id@depth ...".
std::vector<std::string> nav_shape(const std::vector<NavSection>& sections) {
  std::vector<std::string> shape;
  for (const auto& [name, entries] : sections) {
    std::string line = name + ":";
    // The entry holds a pointer into the rows given to navigation, so those rows must still be
    // alive when the shape is read.
    for (const NavEntry& entry : entries) line += " " + entry.row->page_id + "@" + std::to_string(entry.depth);
    shape.push_back(line);
  }
  return shape;
}

TEST(Navigation, OrdersSectionsTypesImportanceAndTitlesAndListsPartsUnderTheirMap) {
  const std::string code = page_type("subsystem").nav;
  const std::string overview = page_type("overview").nav;
  // The cases expect two separate sections; with one shared name their expected shapes would no
  // longer mean anything.
  ASSERT_NE(code, overview);
  struct NavCase {
    const char* name;
    std::vector<storage::WikiPage> rows;
    std::vector<std::string> shape;
  };
  // Type ranks before importance: the low subsystem "leaf" precedes the high unit-map "root".
  // Titles compare by code point, so "Z" comes before "b", and importance is matched by case, so
  // "High" lands behind medium. Under "map", part-c leads as the only high part, part-b and part-a
  // keep the map's own order, and the unknown id "missing" is dropped. Nesting stops at one level:
  // "inner" sits below "root", while its own part "leaf" returns to the top of the section.
  const std::vector<NavCase> cases = {
      {"nothing", {}, {}},
      {"notes alone, by title",
       {nav_note("n2", "Why b?"), nav_note("n1", "Why a?")},
       {std::string(NOTES_SECTION) + ": n1@0 n2@0"}},
      {"sections in registry order, then importance, then code-point titles, ties kept",
       {nav_row("low", "A", "subsystem", "low"), nav_row("odd", "A", "subsystem", "High"),
        nav_row("none", "A", "subsystem", std::nullopt), nav_row("high-b", "b", "subsystem", "high"),
        nav_row("high-z", "Z", "subsystem", "high"), nav_row("tie-1", "M", "subsystem", "medium"),
        nav_row("tie-2", "M", "subsystem", "medium"), nav_row("over", "Overview", "overview", "high")},
       {overview + ": over@0", code + ": high-z@0 high-b@0 tie-1@0 tie-2@0 low@0 odd@0 none@0"}},
      {"parts follow their map page in its order of equal rank, never on their own",
       {nav_row("part-a", "Part", "subsystem", "medium"), nav_row("part-b", "Part", "subsystem", "medium"),
        nav_row("part-c", "Aardvark", "subsystem", "high"),
        nav_row("map", "Map", "unit-map", "low", {}, {"part-b", "part-a", "missing", "part-c"}),
        nav_row("other", "Other", "subsystem", "medium")},
       {code + ": other@0 map@0 part-c@1 part-b@1 part-a@1"}},
      {"a page with files, or a type of no unit, maps nothing",
       {nav_row("owner", "Owner", "subsystem", "high", {"src/x.py"}, {"kept"}),
        nav_row("over", "Overview", "overview", "high", {}, {"kept"}), nav_row("kept", "Kept", "subsystem", "low")},
       {overview + ": over@0", code + ": owner@0 kept@0"}},
      {"a page mapping itself and maps naming each other stay listed",
       {nav_row("self", "Self", "unit-map", "high", {}, {"self"}),
        nav_row("left", "Left", "unit-map", "medium", {}, {"right"}),
        nav_row("right", "Right", "unit-map", "medium", {}, {"left"})},
       {code + ": self@0 left@0 right@0"}},
      {"a part of a part stays at the top of its section",
       {nav_row("root", "Root", "unit-map", "high", {}, {"inner"}),
        nav_row("inner", "Inner", "unit-map", "high", {}, {"leaf"}), nav_row("leaf", "Leaf", "subsystem", "low")},
       {code + ": leaf@0 root@0 inner@1"}},
      {"a note never enters a type section",
       {nav_note("note", "Q?"), nav_row("page", "Page", "subsystem", "high")},
       {code + ": page@0", std::string(NOTES_SECTION) + ": note@0"}},
  };
  for (const NavCase& test : cases) {
    EXPECT_EQ(nav_shape(navigation(test.rows)), test.shape) << test.name;
  }
  // Of two rows with one id the later counts, and entries point at the caller's rows.
  const std::vector<storage::WikiPage> twice = {nav_row("x", "First", "subsystem", "high"),
                                                nav_row("x", "Second", "subsystem", "high")};
  const std::vector<NavSection> sections = navigation(twice);
  ASSERT_EQ(sections.size(), 1u);
  ASSERT_EQ(sections[0].second.size(), 2u) << "both rows are listed; the map by id keeps the later";
  // Both rows carry the id "x", so only the address shows which of them an entry stands for.
  EXPECT_EQ(sections[0].second[0].row, &twice[0]);
}

TEST(PageBlurb, CollapsesWhiteSpaceAndFallsBackToTheDescription) {
  struct BlurbCase {
    std::string summary;
    std::string description;
    std::string blurb;
  };
  // The fallback is chosen by the raw summary, before white space is collapsed: two blanks are not
  // empty, so they win over the description and end as an empty blurb. No-break and ideographic
  // spaces collapse like ordinary ones.
  const std::vector<BlurbCase> cases = {
      {"  first\n\tsecond   third ", "unused", "first second third"},
      {"", "The  description", "The description"},
      {"", "", ""},
      {"  ", "The description", ""},
      {"no\u00a0break\u3000ideographic", "", "no break ideographic"},
  };
  for (const BlurbCase& test : cases) {
    storage::WikiPage row;
    row.summary = test.summary;
    row.description = test.description;
    EXPECT_EQ(page_blurb(row), test.blurb) << test.summary;
  }
}

TEST(EscapeCell, EscapesBarsAndBracketsAndJoinsLines) {
  // Only the line feed becomes a space; the lone carriage return and the existing backslash pass
  // through unchanged.
  EXPECT_EQ(escape_cell("a|b [c] d\ne\rf\\g"), "a\\|b \\[c\\] d e\rf\\g");
  EXPECT_EQ(escape_cell(""), "");
}

// Returned by value, so a test can overwrite or erase one measure in its own copy while the others
// keep the figures that the expected texts repeat.
Json readme_quality() {
  return {{"score", 82},          {"coverage", 0.874},        {"avg_citations_per_page", 3.46},
          {"conformance", 0.95},  {"freshness", 1.0},         {"anchored_citations", 0.8},
          {"coverage_depth", 0.71}};
}

TEST(BuildReadme, WritesTheGoldenTextOfAWiki) {
  const std::vector<storage::WikiPage> rows = {
      [] {
        // In the summary cell only the bar is escaped and the brackets stay, so that links in a
        // blurb keep working. The title of the note below gets both escaped, since it stands
        // inside link text.
        storage::WikiPage row = nav_row("over", "Overview", "overview", "high");
        row.summary = "What the | project does [in short].";
        return row;
      }(),
      nav_row("map", "", "unit-map", "high", {}, {"part"}),
      [] {
        storage::WikiPage row = nav_row("part", "Part", "subsystem", "medium");
        row.description = "One part.";
        return row;
      }(),
      [] {
        storage::WikiPage row = nav_note("note", "Why [a|b]\nnow?");
        // Differs from the default path to show that the link target is taken from rel_path, not
        // built from the page id.
        row.rel_path = "notes/note.md";
        return row;
      }(),
  };
  const std::string code = page_type("subsystem").nav;
  const std::string overview = page_type("overview").nav;
  // The fractions are printed as rounded percentages, 0.874 as 87%, and the citation average with
  // one decimal, 3.46 as 3.5. The map row has no title, so its id is shown instead, and its part
  // follows with an arrow.
  const std::string expected =
      "# shop \u2014 Deep Wiki\n"
      "\n"
      "> Auto-generated for branch `feature/x`. Quality score: **82/100** (87% file coverage, 3.5 citations/page; "
      "conformance 95%, freshness 100%, anchored citations 80%, coverage depth 71%).\n"
      "\n"
      "## Quick Navigation\n"
      "\n"
      "- [" + overview + "](#" + page_slug(overview) + ")\n"
      "- [" + code + "](#" + page_slug(code) + ")\n"
      "- [Research Notes](#research-notes)\n"
      "\n"
      "## " + overview + "\n"
      "\n"
      "| Page | What it covers |\n"
      "|---|---|\n"
      "| [Overview](over.md) | What the \\| project does [in short]. |\n"
      "\n"
      "## " + code + "\n"
      "\n"
      "| Page | What it covers |\n"
      "|---|---|\n"
      "| [map](map.md) |  |\n"
      "| \u21b3 [Part](part.md) | One part. |\n"
      "\n"
      "## Research Notes\n"
      "\n"
      "| Page | What it covers |\n"
      "|---|---|\n"
      "| [Why \\[a\\|b\\] now?](notes/note.md) |  |\n";
  const std::string text = build_readme("shop", "feature/x", navigation(rows), readme_quality());
  EXPECT_EQ(text, expected);
  EXPECT_EQ(build_readme("shop", "feature/x", navigation(rows), readme_quality()), text) << "the same bytes again";
}

// A page's blurb links its neighbours from the pages folder; in the README one folder up,
// each link leads to the same file.
TEST(BuildReadme, TheBlurbsLinksResolveFromTheReadmesFolder) {
  storage::WikiPage part = nav_row("module-lib-x", "lib: x", "subsystem", "high");
  part.rel_path = "pages/module-lib-x.md";
  part.summary = "The [lib module](module-lib.md): x unit, see [y](module-lib-y.md#api).";
  // The temporary list holding the page lives until this whole statement ends, so the pointers in
  // the sections remain valid while the text is built. Storing the result of navigation in a
  // variable first would leave them dangling.
  const std::string text = build_readme("r", "main", navigation({part}), readme_quality());
  EXPECT_NE(text.find("The [lib module](pages/module-lib.md): x unit, see [y](pages/module-lib-y.md#api)."),
            std::string::npos)
      << text;

  struct LinkCase {
    std::string text;
    std::string folder;
    std::string expected;
  };
  // The folder is put before a relative target and the path is then reduced: "../README.md" below
  // "pages" becomes "README.md". Anchors, full URLs and absolute paths do not depend on the folder
  // and stay as they are. So do a target containing a space and a "](" that is never closed, and
  // an empty folder changes nothing.
  const std::vector<LinkCase> cases = {
      {"[a](b.md)", "pages", "[a](pages/b.md)"},
      {"[a](../README.md)", "pages", "[a](README.md)"},
      {"[a](#top) [u](https://x.org/a) [r](/abs.md)", "pages", "[a](#top) [u](https://x.org/a) [r](/abs.md)"},
      {"[a](b.md)", "", "[a](b.md)"},
      {"no links ](here", "pages", "no links ](here"},
      {"[a](b c)", "pages", "[a](b c)"},
      {"[a](notes/n.md) and [b](c.md)", "pages", "[a](pages/notes/n.md) and [b](pages/c.md)"},
  };
  for (const LinkCase& c : cases) EXPECT_EQ(links_from_folder(c.text, c.folder), c.expected) << c.text;
}

TEST(BuildReadme, QualityLineNumbersAndLintText) {
  struct QualityCase {
    Json changes;
    std::string ending;
  };
  // Exact halves go to the even neighbour: 0.625 prints as 62% and 0.005 as 0%. Whole numbers are
  // accepted as measures, so 1 gives 100% and an average of 0 gives 0.0. Lint findings are listed
  // by name whatever their stored order, with a missing penalty shown as -0. Without findings,
  // whether null or an empty object, the lint part disappears even when a penalty of 9 is set. A
  // fractional score is printed as it stands, not rounded.
  const std::vector<QualityCase> cases = {
      {{{"coverage", 1}, {"coverage_depth", 0.625}},
       "(100% file coverage, 3.5 citations/page; conformance 95%, freshness 100%, anchored citations 80%, coverage "
       "depth 62%)."},
      {{{"coverage", 0.005}, {"avg_citations_per_page", 0}},
       "(0% file coverage, 0.0 citations/page; conformance 95%, freshness 100%, anchored citations 80%, coverage "
       "depth 71%)."},
      {{{"lint_findings", {{"b", 2}, {"a", 1}}}, {"lint_penalty", 3}}, "coverage depth 71%; lint 1 a, 2 b (-3))."},
      {{{"lint_findings", {{"stale", 4}}}}, "coverage depth 71%; lint 4 stale (-0))."},
      {{{"lint_findings", Json::object()}, {"lint_penalty", 9}}, "coverage depth 71%)."},
      {{{"lint_findings", nullptr}}, "coverage depth 71%)."},
      {{{"score", 82.5}}, "Quality score: **82.5/100**"},
  };
  for (const QualityCase& test : cases) {
    Json quality = readme_quality();
    for (const auto& [key, value] : test.changes.items()) quality[key] = value;
    const std::string text = build_readme("r", "main", {}, quality);
    EXPECT_NE(text.find(test.ending), std::string::npos) << test.changes << "\n" << text;
  }
  // No section: nothing follows the navigation heading but one line feed.
  const std::string empty = build_readme("r", "main", {}, readme_quality());
  EXPECT_TRUE(empty.ends_with("\n\n## Quick Navigation\n")) << empty;

  // An absent measure and one of the wrong type raise different exceptions; neither is replaced by
  // a default figure.
  Json missing = readme_quality();
  missing.erase("freshness");
  EXPECT_THROW(build_readme("r", "main", {}, missing), std::out_of_range);
  Json text_measure = readme_quality();
  text_measure["coverage"] = "most";
  EXPECT_THROW(build_readme("r", "main", {}, text_measure), std::invalid_argument);
}

// The hash decides whether a page counts as written: the tally below skips a row without one. It
// skips notes too, which is why the level can be chosen here.
storage::WikiPage written(std::string id, std::optional<std::string> hash, std::optional<std::string> model,
                          std::string level = "module") {
  storage::WikiPage row = nav_row(std::move(id), "T", "subsystem", "high");
  row.content_hash = std::move(hash);
  row.model = std::move(model);
  row.level = std::move(level);
  return row;
}

TEST(Manifest, CarriesAScoreOverOnlyWhileItsPagesHashHolds) {
  const std::vector<storage::WikiPage> pages = {written("same", "h1", "m"), written("changed", "h2-new", "m"),
                                                written("fresh", "h3", "m"), written("unhashed", std::nullopt, "m")};
  // Only two ids keep a score. "same" appears twice with the matching hash and the later 0.8
  // replaces the 1; "unhashed" has no hash on either side, which counts as equal. "changed" fails
  // on h2 against h2-new, "fresh" has its score as a string, "gone" has no page any more, and the
  // plain string in the list is passed over without an error.
  const Json published = {{"pages",
                           {{{"id", "same"}, {"content_hash", "h1"}, {"verification_score", 1}},
                            {{"id", "changed"}, {"content_hash", "h2"}, {"verification_score", 0.5}},
                            {{"id", "fresh"}, {"content_hash", "h3"}, {"verification_score", "0.9"}},
                            {{"id", "unhashed"}, {"verification_score", 0.25}},
                            {{"id", "gone"}, {"content_hash", "h9"}, {"verification_score", 0.75}},
                            "not an object",
                            {{"id", "same"}, {"content_hash", "h1"}, {"verification_score", 0.8}}}}};
  const std::map<std::string, double> scores = published_verify_scores(published, pages);
  EXPECT_EQ(scores, (std::map<std::string, double>{{"same", 0.8}, {"unhashed", 0.25}}));
  EXPECT_TRUE(published_verify_scores(Json(), pages).empty());
  EXPECT_TRUE(published_verify_scores(Json{{"pages", "none"}}, pages).empty());

  storage::WikiPage row = written("same", "h1", "m");
  row.build_cache = Json{{"degraded", {"wiki.dependencies"}}};
  const Json entry = manifest_entry(row, {{"same", 1.0}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : entry.items()) keys.push_back(key);
  // The ordered JSON type keeps insertion order, so this fixes the order in which the keys are
  // written as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "importance", "level", "path",
                                            "parent_section", "source_files", "related_pages", "symbols", "citations",
                                            "content_hash", "generated_at", "model", "status", "verification_score",
                                            "degraded"}));
  // The text is compared because 1 and 1.0 are equal as JSON numbers; only the dump shows that the
  // score stays a floating-point value.
  EXPECT_EQ(entry["verification_score"].dump(), "1.0");
  // An unset parent section is written as null, whereas a missing score or degraded mark leaves
  // its key out altogether.
  EXPECT_TRUE(entry["parent_section"].is_null());
  row.build_cache = Json{{"degraded", false}};
  EXPECT_FALSE(manifest_entry(row, {}).contains("degraded"));
  EXPECT_FALSE(manifest_entry(row, {}).contains("verification_score"));

  // A page a model's reply degraded is degraded too, with its findings.
  row.status = "degraded";
  row.build_cache = Json{{"degraded", Json::array()},
                         {"degraded_reply", {{"findings", {"reply-refused: declined"}}, {"tries", 1}, {"grounding_hash", "g"}}}};
  // With no step that fell back it says true, never an empty list; its findings stand apart.
  const Json kept = manifest_entry(row, {});
  EXPECT_EQ(kept["degraded"], true);
  EXPECT_EQ(kept["findings"], Json::array({"reply-refused: declined"}));
  // With the status back to ok, an empty list of steps is not enough to mark the page.
  row.status = "ok";
  row.build_cache = Json{{"degraded", Json::array()}};
  EXPECT_FALSE(manifest_entry(row, {}).contains("degraded"));
}

TEST(Manifest, TalliesTheModelsOfTheWrittenPages) {
  struct TallyCase {
    const char* name;
    std::vector<storage::WikiPage> pages;
    ModelTally tally;
  };
  // One distinct model gives its own name as the label, several give "mixed", and no written page
  // gives "none". A missing model is counted under "unknown" like any other name, so "m" beside it
  // already makes the tally mixed.
  const std::vector<TallyCase> cases = {
      {"none written", {written("a", std::nullopt, "m"), written("n", "h", "m", std::string(NOTE_LEVEL))}, {"none", Json::object()}},
      {"one model", {written("a", "h", "m"), written("b", "h", "m")}, {"m", {{"m", 2}}}},
      {"two models in first-seen order", {written("a", "h", "z"), written("b", "h", "a"), written("c", "h", "z")},
       {"mixed", {{"z", 2}, {"a", 1}}}},
      {"a page without a model is unknown", {written("a", "h", "m"), written("b", "h", std::nullopt)},
       {"mixed", {{"m", 1}, {"unknown", 1}}}},
  };
  for (const TallyCase& test : cases) EXPECT_EQ(manifest_models(test.pages), test.tally) << test.name;

  const std::vector<storage::WikiPage> rows = {nav_row("over", "Overview", "overview", "high"),
                                               nav_row("code", "Code", "subsystem", "high")};
  const Json sections = manifest_sections(navigation(rows));
  ASSERT_EQ(sections.size(), 2u);
  // The section id is the same slug that the README's quick navigation uses as its link anchor.
  EXPECT_EQ(sections[0], (Json{{"id", page_slug(page_type("overview").nav)},
                               {"title", page_type("overview").nav},
                               {"pages", {"over"}}}));
}

TEST(StoredCoverage, CountsEachDocumentedProductionFileOnce) {
  EXPECT_EQ(stored_files_covered({}, {"src/a.py"}), 0u);
  // The same file is spelled in several ways on purpose: "./src/a.py" and "src\\b.py" have to
  // reduce to "src/a.py" and "src/b.py", or the set below would hold duplicates.
  const std::vector<storage::WikiPage> rows = {nav_row("a", "A", "subsystem", "high", {"src/a.py", "tests/test_a.py"}),
                                               nav_row("b", "B", "subsystem", "high", {"./src/a.py", "src\\b.py"}),
                                               nav_row("c", "C", "subsystem", "high", {"docs/guide.md"})};
  EXPECT_EQ(documented_source_paths(rows),
            (std::set<std::string>{"docs/guide.md", "src/a.py", "src/b.py", "tests/test_a.py"}));
  // The test file and the guide are no production files; src/c.py is documented by no page.
  EXPECT_EQ(stored_files_covered(rows, {"src/a.py", "./src/b.py", "src/c.py", "src/a.py"}), 2u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
