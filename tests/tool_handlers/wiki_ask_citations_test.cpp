// The order of a wiki section's citations for a question: sentence overlap with the
// question's words (inflections included, cited paths left out), then the cited file's
// name, then the given order, with citations no sentence makes last.
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_citations.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::tool_handlers {
namespace {

Json ask_cite(const std::string& path, std::int64_t start, std::int64_t end) {
  return Json{{"path", path}, {"line_start", start}, {"line_end", end}};
}

std::vector<std::string> ask_cite_paths(const std::vector<Json>& citations) {
  std::vector<std::string> paths;
  for (const Json& citation : citations) paths.push_back(citation["path"].get<std::string>());
  return paths;
}

// The terms are "worker" and "restart". The second sentence shares both, so its two citations
// lead, and restarts.py goes before config.py because its name matches a term. The other two cited
// files score 0 by sentence, where the name puts restart.md before state.py. No sentence cites
// pool.py, so it comes last.
TEST(WikiAskCitations, WorkedExampleRanksSentenceOverlapThenNameThenPlace) {
  const std::string text =
      "The daemon keeps its state in one file [src/daemon/state.py:L1-L5]. A worker restarts after a config change "
      "[src/worker/restarts.py:L10-L20] [src/worker/config.py:L3].\nSetup is described in [docs/restart.md:L1].";
  Json a = ask_cite("src/daemon/state.py", 1, 5);
  a["symbol"] = "State";  // other keys come back untouched
  const std::vector<Json> citations = {a, ask_cite("docs/restart.md", 1, 1), ask_cite("src/worker/pool.py", 4, 9),
                                       ask_cite("src/worker/config.py", 3, 3),
                                       ask_cite("src/worker/restarts.py", 10, 20)};
  const std::vector<Json> ranked = ranked_citations(text, citations, "How does the worker restart?");
  EXPECT_EQ(ask_cite_paths(ranked),
            (std::vector<std::string>{"src/worker/restarts.py", "src/worker/config.py", "docs/restart.md",
                                      "src/daemon/state.py", "src/worker/pool.py"}));
  // Compares the whole record, so a ranking that rebuilt citations from path and lines, losing
  // "symbol", would fail.
  EXPECT_EQ(ranked[3], a);
}

TEST(WikiAskCitations, GivenOrderWithoutQueryTermsOrWithFewerThanTwoCitations) {
  const std::string text = "The worker restarts [b.py:L1]. Nothing [a.py:L1].";
  // The given order is the reverse of what ranking for "worker" would yield, so an unwanted sort
  // would show.
  const std::vector<Json> two = {ask_cite("a.py", 1, 1), ask_cite("b.py", 1, 1)};
  // These words are all too common to count as terms, which leaves nothing to rank by.
  EXPECT_EQ(ranked_citations(text, two, "how does the"), two);
  EXPECT_EQ(ranked_citations(text, two, ""), two);
  const std::vector<Json> one = {ask_cite("a.py", 1, 1)};
  EXPECT_EQ(ranked_citations(text, one, "worker restart"), one);
  EXPECT_TRUE(ranked_citations(text, {}, "worker restart").empty());
  // Not ranked, so a record that is no map is handed back as it is.
  EXPECT_EQ(ranked_citations(text, {Json("odd")}, "worker"), std::vector<Json>{Json("odd")});
}

// Two words match when they are equal, or when one begins with the other and the shorter has at
// least four characters. So "rest" matches "restart" and "work" matches "worker", but "log" is too
// short for "logging", and "pool" inside "spool" is not at the start.
TEST(WikiAskCitations, WordMatchesCountInflectionsFromFourCharacters) {
  struct Case {
    const char* term;
    const char* word;
    bool matches;
  };
  const Case cases[] = {{"restart", "restarts", true}, {"restarts", "restart", true}, {"rest", "restart", true},
                        {"log", "logging", false},     {"abcd", "abce", false},       {"go", "go", true},
                        {"abc", "abcd", false},        {"worker", "work", true},      {"pool", "spool", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(citation_word_matches(c.term, c.word), c.matches) << c.term << " / " << c.word;
  }
  // The count is of terms, not of words: "restart" matches two words here and still adds one,
  // while "log" adds none.
  EXPECT_EQ(shared_terms({"worker", "restart", "log"}, {"restarts", "restarting", "logging"}), 1);
  EXPECT_EQ(shared_terms({"worker", "restart"}, {"workers", "restart"}), 2);
}

TEST(WikiAskCitations, SentenceOverlapCutsSentencesAndLeavesCitedPathsOut) {
  struct Case {
    const char* text;
    // A citation whose sentence shares no term is still present with 0. That is what tells it from
    // one that no sentence makes, which has no entry and ranks lower.
    std::map<wiki::CitationKey, std::int64_t> overlap;
  };
  const auto key = [](const char* path, std::int64_t line) { return wiki::CitationKey::make(path, line, line); };
  const std::vector<std::string> terms = {"worker", "restart"};
  // In the line feed case "worker" and "restart" stand on separate lines, so a.py and b.py get 1
  // each; read as a single sentence, both would get 2.
  const Case cases[] = {
      // The only "restart" is inside the cited path.
      {"See [src/restart.py:L1]. The worker restarts here [src/b.py:L2].",
       {{key("src/restart.py", 1), 0}, {key("src/b.py", 2), 2}}},
      // Two sentences make one citation: the higher score.
      {"Alpha [a.py:L1]. The worker restarts [a.py:L1]. Beta [a.py:L1].", {{key("a.py", 1), 2}}},
      // A point inside a version number or a file name ends nothing.
      {"Version 1.2 of state.py restarts the worker [a.py:L1].", {{key("a.py", 1), 2}}},
      // A line feed always ends a sentence; blank lines after an end mark are one cut.
      {"A worker [a.py:L1]\nrestart [b.py:L2].\n\n\nNone [c.py:L3].",
       {{key("a.py", 1), 1}, {key("b.py", 2), 1}, {key("c.py", 3), 0}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sentence_overlap(c.text, terms), c.overlap) << c.text;
}

TEST(WikiAskCitations, StoredRecordKeys) {
  struct Case {
    Json record;
    wiki::CitationKey key;
  };
  // Stored records are read leniently so that they equal the keys parsed from the text.
  // Backslashes become slashes, numbers may be strings with blanks around them, and 3.9 is cut to
  // 3. An end that is missing, null or 0 falls back to the start line, and a missing or null path
  // becomes an empty one.
  const Case cases[] = {
      {{{"path", "src\\w\\b.py"}, {"line_start", 2}, {"line_end", 4}}, wiki::CitationKey{"src/w/b.py", 2, 4}},
      {{{"path", "a.py"}, {"line_start", 3}}, wiki::CitationKey{"a.py", 3, 3}},
      {{{"path", "a.py"}, {"line_start", 3}, {"line_end", 0}}, wiki::CitationKey{"a.py", 3, 3}},
      {{{"path", "a.py"}, {"line_start", "7"}, {"line_end", nullptr}}, wiki::CitationKey{"a.py", 7, 7}},
      {{{"path", "a.py"}, {"line_start", 3.9}, {"line_end", " 12 "}}, wiki::CitationKey{"a.py", 3, 12}},
      {{{"path", nullptr}}, wiki::CitationKey{"", 0, 0}},
      {Json::object(), wiki::CitationKey{"", 0, 0}},
      {{{"path", 5}, {"line_start", ""}}, wiki::CitationKey{"5", 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(ask_citation_key(c.record), c.key) << c.record.dump();
  EXPECT_THROW(ask_citation_key(Json("a.py")), std::invalid_argument);
  // Leniency ends at values that hold no number: a word or an array throws instead of turning into
  // 0, which would pass for a real key.
  EXPECT_THROW(ask_citation_key(Json{{"path", "a.py"}, {"line_start", "seven"}}), std::invalid_argument);
  EXPECT_THROW(ask_citation_key(Json{{"path", "a.py"}, {"line_end", Json::array({1})}}), std::invalid_argument);
}

TEST(WikiAskCitations, RankingEdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Json> citations;
    std::vector<std::string> expected;
  };
  // In the case of unmade citations, restart.md and worker.test.ts each match one term by name and
  // keep their given order, then a.py and .gitignore follow with none. In the backslash case the
  // key is normalised only for the comparison, so the path comes back as it was stored.
  const Case cases[] = {
      {"a stored backslash path is the citation written with slashes",
       "Unrelated [z.py:L1]. The worker restarts [src/w/b.py:L2].",
       {ask_cite("z.py", 1, 1), ask_cite("src\\w\\b.py", 2, 2)},
       {"src\\w\\b.py", "z.py"}},
      {"made with no shared term beats unmade whatever the name",
       "Nothing here [src/plain.py:L1].",
       {ask_cite("src/worker_restart.py", 1, 1), ask_cite("src/plain.py", 1, 1)},
       {"src/plain.py", "src/worker_restart.py"}},
      {"unmade citations order by name then place",
       "Nothing here.",
       {ask_cite("src/a.py", 1, 1), ask_cite("src/restart.md", 1, 1), ask_cite("src/.gitignore", 1, 1),
        ask_cite("a/b/worker.test.ts", 1, 1)},
       {"src/restart.md", "a/b/worker.test.ts", "src/a.py", "src/.gitignore"}},
      {"a record without line_end is its start line",
       "Nothing [a.py:L1]. The worker restarts [b.py:L5].",
       {Json{{"path", "a.py"}, {"line_start", 1}}, Json{{"path", "b.py"}, {"line_start", 5}, {"line_end", 0}}},
       {"b.py", "a.py"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ask_cite_paths(ranked_citations(c.text, c.citations, "worker restart")), c.expected) << c.name;
  }
  // Two citations are enough to start ranking, so each record's key is read and the number 3
  // throws, unlike the lone odd record that is returned unread.
  EXPECT_THROW(ranked_citations("x", {ask_cite("a.py", 1, 1), Json(3)}, "worker"), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
