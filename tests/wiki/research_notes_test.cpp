// The parts of a research note its question and answer decide: the title's collapse and
// cut, the page id with its digest beyond 60 slug characters (never a path out of notes/),
// the kept citations' order and cap, and the note's text.
#include "vantel_zorvane/wiki/author/research_notes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// The cut keeps 97 characters and adds three dots, so a longer title ends at 100, while one of
// exactly 100 stays whole. Collapsing comes before the cut: in the fourth case 96 letters, one
// space and `tail of it` make 107 characters, the 97th is the space, and it is dropped before the
// dots, which leaves 99.
TEST(ResearchNotes, TitlesCollapseWhiteSpaceAndCutAtAHundredCharacters) {
  const std::string hundred(100, 'q');
  struct TitleCase {
    std::string query;
    std::string title;
  };
  const std::vector<TitleCase> cases = {
      {"  How does\n the\tcache   work? ", "How does the cache work?"},
      {hundred, hundred},
      {hundred + "r", std::string(97, 'q') + "..."},
      {std::string(96, 'q') + "  tail of it", std::string(96, 'q') + "..."},
      {" \n\t ", ""},
  };
  for (const TitleCase& test : cases) EXPECT_EQ(note_title(test.query), test.title) << test.query;
}

TEST(ResearchNotes, PageIdsAreSlugsWithADigestBeyondSixtyCharactersAndStayInNotes) {
  EXPECT_EQ(note_page_id(note_title("How does the cache work?"), "How does the cache work?"),
            "note-how-does-the-cache-work");
  EXPECT_EQ(note_page_id(note_title("How  does the\ncache work?"), "How  does the\ncache work?"),
            "note-how-does-the-cache-work")
      << "the same question with other white space is the same note";
  // No character of `?!` can stand in a slug, so the id falls back to a fixed word instead of
  // ending in a bare `note-`. In the next case the run of dots and slashes becomes a single
  // hyphen.
  EXPECT_EQ(note_page_id("?!", "?!"), "note-question");
  EXPECT_EQ(note_page_id(note_title("Why does ../../etc/passwd load?"), "Why does ../../etc/passwd load?"),
            "note-why-does-etc-passwd-load");

  const std::string long_a = "Which parts of the retrieval pipeline decide the order of results when two files tie";
  const std::string long_b = "Which parts of the retrieval pipeline decide the order of results when nothing ties";
  const std::string id_a = note_page_id(note_title(long_a), long_a);
  const std::string id_b = note_page_id(note_title(long_b), long_b);
  // After `note-` come exactly 60 characters of the slug, cut in the middle of `results`. Both
  // questions are under 100 characters, so their titles are whole and the cut seen here is the
  // slug's own.
  const std::string stem = "note-which-parts-of-the-retrieval-pipeline-decide-the-order-of-re";
  // The digest is taken from the question's text in lower case, spaces included, and not from the
  // slug, which is why two questions with one stem still get different ids.
  std::string lowered = long_a;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(id_a, stem + "-" + utils::sha256_hex(lowered).substr(0, 8));
  EXPECT_NE(id_a, id_b) << "questions that share the first 60 slug characters differ by their digest";
  std::string shouted = long_a;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(note_page_id(note_title(shouted), "  " + shouted + " "), id_a) << "case and white space do not count";

  for (const std::string& query : {std::string("a/b\\c..d"), std::string("../../x"), long_a}) {
    const std::string id = note_page_id(note_title(query), query);
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos) << id;
    EXPECT_EQ(note_rel_path(id), "notes/" + id + ".md");
  }
}

TEST(ResearchNotes, KeepsTheAnswersOwnPathsFirstThenTheMostCitedUpToTwenty) {
  // The list holds 25 distinct usable paths for 20 places: f120 comes in through the answer, f110
  // and f124 through two citations each, and f100 to f117 without f110 fill the other 17. Numbers
  // from 100 upward keep three digits, so path order is number order.
  std::vector<Json> citations;
  for (int i = 0; i < 25; ++i) citations.push_back({{"path", "src/f" + std::to_string(100 + i) + ".py"}, {"line_start", i}});
  citations.push_back({{"path", "src/f124.py"}, {"line_start", 99}});  // f124 cited twice
  citations.push_back({{"path", ""}});
  citations.push_back({{"line_start", 3}});
  citations.push_back({{"path", "secret/keys.py"}});
  citations.push_back({{"path", "./src//f110.py"}, {"line_start", 7}});  // the same path as f110
  const std::string answer = "It starts in f120 [src/f120.py:L1-L3].";
  const auto excluded = [](const std::string& path) { return path.starts_with("secret/"); };
  const std::vector<Json> kept = rank_note_citations(citations, answer, excluded);
  ASSERT_EQ(kept.size(), NOTE_MAX_SOURCES);
  EXPECT_EQ(kept[0]["path"], "src/f120.py") << "the path the answer cites comes first";
  EXPECT_EQ(kept[1]["path"], "src/f110.py");
  EXPECT_EQ(kept[1]["line_start"], 10) << "a path's first citation is its record";
  EXPECT_EQ(kept[2]["path"], "src/f124.py");
  EXPECT_EQ(kept[2]["line_start"], 24);
  // `secret/` sorts before `src/`, so without the predicate secret/keys.py, cited once like f100,
  // would stand at this index.
  EXPECT_EQ(kept[3]["path"], "src/f100.py") << "then by path";
  for (const Json& citation : kept) EXPECT_NE(citation["path"], "secret/keys.py");
}

// The answer is trimmed and closed with one line end. An empty model name is treated like no model
// at all: both leave the model clause out of the provenance line.
TEST(ResearchNotes, TheNotesTextHasItsProvenanceAndTheCapItsMessage) {
  EXPECT_EQ(note_markdown("Why?", "  Because.\n\n", "2026-12-30T10:00:00Z", std::string("judge")),
            "# Why?\n\n> Research note from `wiki ask deep` \u2014 2026-12-30T10:00:00Z, model `judge`.\n\nBecause.\n");
  EXPECT_EQ(note_markdown("Why?", "Because.", "2026-12-30T10:00:00Z", std::string()),
            "# Why?\n\n> Research note from `wiki ask deep` \u2014 2026-12-30T10:00:00Z.\n\nBecause.\n");
  EXPECT_EQ(note_markdown("Why?", "Because.", "T", std::nullopt),
            "# Why?\n\n> Research note from `wiki ask deep` \u2014 T.\n\nBecause.\n");
  EXPECT_EQ(note_cap_error(),
            "research-note cap reached (200); delete stale notes (see wiki lint 'dead-note'/'stale-note' findings) "
            "before saving new ones");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
