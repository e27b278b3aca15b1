// The wiki ask's chunk selection (relative floor on similarity, caps per page and in all,
// input order), its sections and context text, the gate summaries merged over steps and
// the note an answer carries.
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::tool_handlers {
namespace {

// A discarded argument leaves its key out of the chunk, while nullptr writes the key with a null.
// The two are separate inputs for the selection, and the cases below use both.
Json ask_chunk(Json page, Json similarity) {
  Json chunk = Json::object();
  if (!page.is_discarded()) chunk["page_id"] = page;
  if (!similarity.is_discarded()) chunk["similarity"] = similarity;
  return chunk;
}

// nlohmann's discarded value is no JSON value at all, so no real page or similarity can be
// mistaken for it. Here it marks a key that ask_chunk must leave out.
const Json ASK_NONE = Json(Json::value_t::discarded);

// The floor follows the best similarity in the input: with a best of 0.5, 0.3 stays and 0.29 goes,
// so the bound is 0.6 of the best. When no similarity is above zero there is no floor and the caps
// alone decide. A page gives at most two chunks and a call at most eight, and what is kept stays
// in input order, not in order of score.
TEST(WikiAsk, SelectionKeepsFloorAndCapsInInputOrder) {
  struct Case {
    const char* name;
    std::vector<Json> chunks;
    std::vector<std::size_t> kept;
  };
  // The similarities fall only from 0.90 to 0.79, all above the floor of 0.54, and each chunk has
  // its own page. Nothing but the cap of eight over all pages can cut this list.
  std::vector<Json> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(ask_chunk("p" + std::to_string(i), 0.9 - i * 0.01));
  // Kept holds indexes into chunks. In the case of the page's allowance, 0.1 falls under 0.54 and
  // is not counted, so 0.8 is the page's second chunk and 0.7 its third, which is dropped. A
  // missing and a null page fall under one count, and so do 1, 1.0 and true, which compare as
  // equal numbers.
  const Case cases[] = {
      {"empty", {}, {}},
      {"a chunk exactly at the floor is kept",
       {ask_chunk("p1", 0.5), ask_chunk("p2", 0.29), ask_chunk("p3", 0.3)},
       {0, 2}},
      {"missing, null and zero similarities let every chunk through",
       {ask_chunk("p1", ASK_NONE), ask_chunk("p2", 0), ask_chunk("p3", nullptr), ask_chunk("p4", false)},
       {0, 1, 2, 3}},
      {"all negative: only the caps apply",
       {ask_chunk("p1", -0.5), ask_chunk("p1", -0.1), ask_chunk("p1", -0.9), ask_chunk("p2", -2)},
       {0, 1, 3}},
      {"two chunks of a page, a later page still kept",
       {ask_chunk("p1", 0.9), ask_chunk("p1", 0.8), ask_chunk("p1", 0.85), ask_chunk("p2", 0.6)},
       {0, 1, 3}},
      {"a chunk below the floor uses none of its page's allowance",
       {ask_chunk("p1", 0.9), ask_chunk("p1", 0.1), ask_chunk("p1", 0.8), ask_chunk("p1", 0.7)},
       {0, 2}},
      {"twelve pages: the first eight", twelve, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"chunks without a page share one count",
       {ask_chunk(ASK_NONE, 0.9), ask_chunk(nullptr, 0.9), ask_chunk(ASK_NONE, 0.9), ask_chunk("p", 0.9)},
       {0, 1, 3}},
      {"a text similarity is its number; true is 1",
       {ask_chunk("p1", true), ask_chunk("p2", " 0.7 "), ask_chunk("p3", "5e-1")},
       {0, 1}},
      {"equal numbers name one page", {ask_chunk(1, 0.9), ask_chunk(1.0, 0.9), ask_chunk(true, 0.9)}, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Json> expected;
    // The expected list is built from the input chunks themselves, so the comparison also shows
    // that the selection hands them back unchanged and in their order.
    for (const std::size_t index : c.kept) expected.push_back(c.chunks[index]);
    EXPECT_EQ(select_chunks(c.chunks), expected) << c.name;
  }
}

// One bad chunk fails the whole call: the selection throws and returns no partial list.
TEST(WikiAsk, SelectionRefusesWhatIsNoNumberOrNoMap) {
  // The first chunk is good, yet the text "high" after it still throws. Text is accepted only when
  // it reads as a number, as " 0.7 " does above.
  EXPECT_THROW(select_chunks({ask_chunk("p1", 0.9), ask_chunk("p2", "high")}), std::invalid_argument);
  EXPECT_THROW(select_chunks({ask_chunk("p1", Json::array({1}))}), std::invalid_argument);
  EXPECT_THROW(select_chunks({Json("chunk")}), std::invalid_argument);
  // Being the only chunk, this one sets the best similarity itself and so passes the floor. That
  // is what brings its array page to the check that refuses it.
  EXPECT_THROW(select_chunks({ask_chunk(Json::array({"p"}), 0.9)}), std::invalid_argument);
  // A chunk the floor skips never has its page looked at.
  EXPECT_EQ(select_chunks({ask_chunk("p1", 0.9), ask_chunk(Json::array({"p"}), 0.1)}).size(), 1u);
}

// A section has the same six keys in the same order whatever the chunk holds: score is dropped,
// content becomes excerpt, and a key the chunk lacks is filled in. Values are passed on as they
// are, so the similarity "0.7" stays text.
TEST(WikiAsk, SectionsKeepTheChunkValuesInFixedKeys) {
  Json full = {{"score", 3.5},
               {"content", "Nothing [a.py:L1]. The worker restarts [b.py:L2]."},
               {"citations", Json::array({{{"path", "a.py"}, {"line_start", 1}, {"line_end", 1}},
                                          {{"path", "b.py"}, {"line_start", 2}, {"line_end", 2}}})},
               {"heading", "Restarts"},
               {"title", "Worker"},
               {"page_id", "worker"},
               {"similarity", "0.7"}};
  // The three chunks are a full one, an empty one and one with nulls. A missing content becomes an
  // empty excerpt but a null one stays null, while missing and null citations both become an empty
  // array.
  const std::vector<Json> sections =
      wiki_sections_from_chunks({full, Json::object(), Json{{"content", nullptr}, {"citations", nullptr}}},
                                "How does the worker restart?");
  ASSERT_EQ(sections.size(), 3u);
  // Comparing the dumped text checks key order as well as values. The citation of b.py now comes
  // before that of a.py, because the sentence it stands in shares the words "worker" and "restart"
  // with the question and "Nothing" shares none.
  EXPECT_EQ(sections[0].dump(),
            R"({"page_id":"worker","title":"Worker","heading":"Restarts","similarity":"0.7",)"
            R"("excerpt":"Nothing [a.py:L1]. The worker restarts [b.py:L2].",)"
            R"("citations":[{"path":"b.py","line_start":2,"line_end":2},)"
            R"({"path":"a.py","line_start":1,"line_end":1}]})");
  EXPECT_EQ(sections[1].dump(),
            R"({"page_id":null,"title":null,"heading":null,"similarity":null,"excerpt":"","citations":[]})");
  EXPECT_EQ(sections[2]["excerpt"], nullptr);
  EXPECT_EQ(sections[2]["citations"], Json::array());
  EXPECT_THROW(wiki_sections_from_chunks({Json(1)}, "q"), std::invalid_argument);
}

// Blocks are taken in order while their summed cost stays within the budget. The first one that
// does not fit ends the text, even if a later and smaller one would still fit.
TEST(WikiAsk, ContextTextStopsAtTheFirstBlockOverBudget) {
  // Each block costs the number of "x" in it.
  const auto estimate = [](std::string_view block) {
    // Neither the header line nor the blank line between blocks holds an "x", so a block costs
    // exactly the length of its excerpt and the budgets below can be added up by hand.
    return static_cast<std::int64_t>(std::count(block.begin(), block.end(), 'x'));
  };
  const auto section = [](std::size_t cost) {
    return Json{{"title", "T"}, {"heading", "H"}, {"excerpt", std::string(cost, 'x')}};
  };
  const std::vector<Json> sections = {section(30), section(50), section(10)};
  const std::string first = "## T \u2014 H\n" + std::string(30, 'x');
  const std::string second = "## T \u2014 H\n" + std::string(50, 'x');
  struct Case {
    std::int64_t budget;
    std::string text;
  };
  const std::string third = "## T \u2014 H\n" + std::string(10, 'x');
  // A budget of 80 is met exactly by 30 + 50. With 70 the second block would reach 80, so the text
  // ends after the first, though the third block's 10 would fit in the 40 left. With 29 even the
  // first block is too large and the text is empty.
  const Case cases[] = {
      {80, first + "\n\n" + second}, {70, first}, {29, ""}, {1000, first + "\n\n" + second + "\n\n" + third}};
  for (const Case& c : cases) EXPECT_EQ(wiki_context_text(sections, c.budget, estimate), c.text) << c.budget;

  // A missing or null title, heading or excerpt is written as the word None, and a number as its
  // digits. No field is refused or left out here.
  const std::vector<Json> odd = {Json{{"heading", "H"}, {"excerpt", "e"}}, Json{{"title", 7}, {"excerpt", nullptr}}};
  EXPECT_EQ(wiki_context_text(odd, 100, estimate), "## None \u2014 H\ne\n\n## 7 \u2014 None\nNone");
  EXPECT_EQ(wiki_context_text({}, 100, estimate), "");
}

// The merge folds a later step's summary into an earlier one. The earlier answerable and model
// stand, counters and costs are added, and keys only the later one has follow in their own order.
TEST(WikiAsk, MergedGateSummaries) {
  EXPECT_FALSE(merge_decisions(std::nullopt, std::nullopt));
  const Json base = {{"answerable", 0.8}, {"excluded_injection", 1}, {"cost", 0.25}, {"model", "m1"}};
  // With one side absent the other comes back as it was, without any adding up. That is why
  // flagged stays true when step is merged alone, but becomes 1 once there is a base.
  EXPECT_EQ(merge_decisions(base, std::nullopt), base);
  const Json step = {{"calls", 2}, {"model", "m2"}, {"answerable", 0.2}, {"excluded_injection", 2},
                     {"cost", 0.5}, {"flagged", true}, {"error", nullptr}};
  EXPECT_EQ(merge_decisions(std::nullopt, step), step);
  // Traced through: 1 + 2 gives excluded_injection 3, 0.25 + 0.5 gives cost 0.75, answerable stays
  // 0.8 and model stays m1. From step alone come calls 2, flagged as the number 1 and error as
  // null.
  const std::optional<Json> merged = merge_decisions(base, step);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->dump(),
            R"({"answerable":0.8,"excluded_injection":3,"cost":0.75,"model":"m1","calls":2,"flagged":1,"error":null})");
  // Two whole numbers must add up to a whole number; a float would be dumped as 3.0. A sum turns
  // into a float only when one side is one, as 5 + 1.5 does below.
  EXPECT_TRUE((*merged)["excluded_injection"].is_number_integer());
  // A null answerable counts as present, so the later 0.4 does not take its place.
  EXPECT_EQ(merge_decisions(Json{{"answerable", nullptr}}, Json{{"answerable", 0.4}})->dump(),
            R"({"answerable":null})");
  EXPECT_EQ(merge_decisions(Json{{"tokens", 5}}, Json{{"tokens", 1.5}})->dump(), R"({"tokens":6.5})");
  // A counter that both sides have must be a number on both. Text and null throw; null is not read
  // as zero.
  EXPECT_THROW(merge_decisions(Json{{"calls", "two"}}, Json{{"calls", 1}}), std::invalid_argument);
  EXPECT_THROW(merge_decisions(Json{{"calls", nullptr}}, Json{{"calls", 1}}), std::invalid_argument);
}

// A true error replaces all other notes, since the retrieval then ran unfiltered. Otherwise the
// note on excluded chunks comes first and the one on low answerability second, joined by a space.
TEST(WikiAsk, AnswerableNotes) {
  struct Case {
    std::optional<Json> decisions;
    const char* mode;
    std::optional<std::string> note;
  };
  const std::string low = "the wiki does not appear to cover this question (answerable=0.25).";
  const std::string hint = " Consider mode='deep' or reading the cited source.";
  const std::string injection = "2 retrieved chunk(s) excluded as likely prompt injection.";
  // An answerable of 0.25 is low and 0.3 no longer is. Only the mode "answer" gets the hint, as
  // "deep" and "rag" show. An empty error text counts as no error. The value is printed with two
  // digits, and 0.125, which binary holds exactly, is a tie that goes to the even digit: 0.12.
  const Case cases[] = {
      {std::nullopt, "answer", std::nullopt},
      {Json::object(), "answer", std::nullopt},
      {Json{{"error", true}, {"excluded_injection", 2}, {"answerable", 0.1}}, "answer",
       "decision filter unavailable; retrieval used unfiltered."},
      {Json{{"error", ""}, {"excluded_injection", 2}}, "answer", injection},
      {Json{{"answerable", 0.25}}, "answer", low + hint},
      {Json{{"answerable", 0.25}}, "deep", low},
      {Json{{"answerable", 0.3}}, "answer", std::nullopt},
      {Json{{"excluded_injection", 0}, {"answerable", 0.9}}, "answer", std::nullopt},
      {Json{{"excluded_injection", 2}, {"answerable", 0.25}}, "rag", injection + " " + low},
      {Json{{"answerable", 0}}, "deep", "the wiki does not appear to cover this question (answerable=0.00)."},
      {Json{{"answerable", 0.125}}, "deep", "the wiki does not appear to cover this question (answerable=0.12)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(answerable_note(c.decisions, c.mode), c.note) << (c.decisions ? c.decisions->dump() : "absent");
  }
  // A missing answerable simply gives no note, but one that is present and not a number, null
  // included, throws.
  EXPECT_THROW(answerable_note(Json{{"answerable", "low"}}, "answer"), std::invalid_argument);
  EXPECT_THROW(answerable_note(Json{{"answerable", nullptr}}, "answer"), std::invalid_argument);
}

// A question by the words of a function's name ranks the section declaring the function
// first and keeps it though the words of other sections are nearer; a section that only
// cites the name, or a list that names it among many, is held to the floor like the rest,
// and a list never leads.
TEST(WikiAsk, TheSectionDeclaringTheAskedFunctionLeadsAndTheFloorHoldsForTheRest) {
  const auto chunk = [](const std::string& page, double similarity, const std::string& content,
                        const std::string& heading = "H") {
    return Json{{"page_id", page}, {"heading", heading}, {"content", content}, {"similarity", similarity}};
  };
  // The question's words "retry delay" spell retry_delay. Only backoff has that name in its
  // heading, so its 0.12 is kept and leads, while errors at 0.02 cites the name in passing and
  // tests at 0.025 lists it among others, both far under the best of 0.33.
  const std::vector<Json> found = {
      chunk("retries", 0.33, "Retries wait longer after each failure."),
      chunk("clients", 0.0, "The client holds a session."),
      chunk("timers", 0.30, "A timer waits for the delay of each retry."),
      chunk("backoff", 0.12, "Sets the pause [net/backoff.py:L3-L9].", "`Backoff.retry_delay`"),
      chunk("errors", 0.02, "Errors are raised after `retry_delay` passes."),
      chunk("tests", 0.025, "- `test_retry_delay` in tests/a.py\n- `test_run` in tests/b.py\n- `test_x`\n",
            "Tests covering this code"),
  };
  const std::string question = "how is the retry delay computed?";
  std::vector<std::string> pages;
  // The two calls work as a pair: named_first moves the declaring sections to the front, and
  // select_ranked_chunks then applies floor and caps. Both need the same question, as each looks
  // for the asked name itself.
  for (const Json& kept : select_ranked_chunks(named_first(found, question), question)) {
    pages.push_back(kept["page_id"]);
  }
  EXPECT_EQ(pages, (std::vector<std::string>{"backoff", "retries", "timers"}));

  // "What does ClientIP do?": the test list names it and is near the words; the card declaring it leads.
  const std::vector<Json> asked = {
      chunk("tests", 0.45, "- `TestClientIP`\n- `ClientIP` in context_test.go\n- `RemoteIP`\n", "Tests covering this code"),
      chunk("context", 0.44, "Returns the client's address.", "`gin.Context.ClientIP`"),
      chunk("readme", 0.30, "Middleware `match` the `handler` and `run` it."),
      chunk("other", 0.0, "`what` `does` it `do`"),
      // A section whose card inside is headed by the name declares it too.
      chunk("cards", 0.05, "#### `context.go`\n\n### `gin.Context.ClientIP`\n\nReturns it.", "Key types and functions"),
  };
  const std::string ask = "What does ClientIP do?";
  pages.clear();
  // The declaring sections context and cards come first, cards in spite of its 0.05. The section
  // "other" quotes only plain words of the question and falls to the floor at 0.0.
  for (const Json& kept : select_ranked_chunks(named_first(asked, ask), ask)) pages.push_back(kept["page_id"]);
  EXPECT_EQ(pages, (std::vector<std::string>{"context", "cards", "tests", "readme"}));
  // A list kept first by the code's order yields the lead to the first section that is none.
  pages.clear();
  for (const Json& kept : select_ranked_chunks(asked, ask)) pages.push_back(kept["page_id"]);
  // Without named_first, cards is still kept below the floor because it declares the name, but it
  // stays at its place in the input, which is last.
  EXPECT_EQ(pages, (std::vector<std::string>{"context", "tests", "readme", "cards"}));

  // The tests list the code ranking marks as naming the ranked file shows no declaration: it
  // holds below the floor no more, while a code page's own section does.
  Json marked = asked[0];
  // At 0.02 against the best of 0.44 the list cannot pass on similarity, so only the mark could
  // keep it, and for a list the mark does not count.
  marked["similarity"] = 0.02;
  marked[HOLDS_RANKED_DECLARATION] = true;
  Json shown = chunk("shown", 0.02, "The file `context.go` declares `ClientIP`.");
  shown[HOLDS_RANKED_DECLARATION] = true;
  pages.clear();
  for (const Json& kept : select_ranked_chunks({asked[1], marked, shown}, ask)) pages.push_back(kept["page_id"]);
  EXPECT_EQ(pages, (std::vector<std::string>{"context", "shown"}));

  struct ListCase {
    std::string content;
    bool list;
  };
  // One item line is too few for a list, even when it is all there is. Two of three lines are
  // enough, both "1." and "2)" count as items, and lines inside a fence do not.
  const std::vector<ListCase> lists = {
      {"- a\n- b\n", true},          {"1. a\n2) b\nthen c", true},   {"- a\nprose\nmore prose", false},
      {"- only one", false},          {"```\n- a\n- b\n```\nprose", false}, {"", false},
  };
  for (const ListCase& c : lists) EXPECT_EQ(is_list_section(Json{{"content", c.content}}), c.list) << c.content;

  struct SpellCase {
    std::string question;
    std::string content;
    bool named;
  };
  // Names are looked for in backticks outside fenced blocks, and the last part of a dotted name is
  // enough. A question may spell the name in several ways: ParseHeader and the neighbouring words
  // "parse header" both find parse_header, but "headers parsed" does not.
  const std::vector<SpellCase> cases = {
      {"what does parse_header return", "`parse_header(text)`", true},
      // A Ruby method's "!" or "?" is part of its name, a sentence's mark is none.
      {"what does merge! do?", "`Shell.Basic.merge`", false},
      {"what does merge! do?", "`Hash.merge!`", true},
      {"what does merge do?", "`Hash.merge!`", false},
      {"what does Router do?", "`Router`", true},
      {"how is ParseHeader used", "the `parse_header` function", true},
      {"how are headers parsed", "the `parse_header` function", false},
      {"what does parse header give", "`Parser.parse_header`", true},
      {"what does parse header give", "parse_header without backticks", false},
      {"the run of it", "`run`", true},
      {"an id", "`id`", false},  // names of fewer than three characters are not matched
      // A fenced block is code shown, not a name cited: its keywords and parameters are none.
      {"run it and capture its output", "A constant.\n\n```\nWIN = sys.platform and not MSYS2\n```\n", false},
      {"run it and capture its output", "```\ndef write(self, output: str) -> None:\n```\nSee `Result.output`.", true},
      {"run it and capture its output", "````python\nresult.output\n````\n", false},
  };
  for (const SpellCase& c : cases) {
    EXPECT_EQ(names_asked_symbol(Json{{"content", c.content}}, asked_name_spellings(c.question)), c.named)
        << c.question << " / " << c.content;
  }
  // Without similarities the order and caps are select_chunks's.
  const std::vector<Json> flat = {chunk("a", 0, "x"), chunk("a", 0, "y"), chunk("a", 0, "z"), chunk("b", 0, "w")};
  EXPECT_EQ(select_ranked_chunks(flat, "q"), select_chunks(flat));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
