// The wiki ask's answer within its budget: the excerpt cut at a word boundary, the measure
// of both encodings, the worked example of two sections in 2,000 bytes, the stale flags and
// freshness of the kept sections, the attachments dropped before the best section loses its
// text, a save's fields measured with the answer, and, over seeded random answers, that an
// answer fits its budget unless the answer alone does not.
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_budget.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// The limit counts the ellipsis, so 12 characters leave 11 for text: "alpha beta " loses its
// trailing blank and ends as "alpha beta" plus the mark. A boundary too near the start is passed
// over: "a bcdefghijklmnop" at 10 is cut inside the word, since going back to the only blank would
// leave just "a". A limit of 1 has no room for text beside the mark and gives an empty string,
// while a text that exactly fills its limit comes back unmarked.
TEST(TrimmedExcerpt, CutsAtAWordBoundaryWithAnEllipsis) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"alpha beta gamma delta", 12, "alpha beta\u2026"},
      {"abcdefghijklmnop", 10, "abcdefghi\u2026"},
      {"a bcdefghijklmnop", 10, "a bcdefgh\u2026"},
      {"word1    word2 word3", 12, "word1\u2026"},
      {"abcde", 1, ""},
      {"abcde", 0, ""},
      {"abc", 3, "abc"},
      {std::string(1200, 'x'), 1200, std::string(1200, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(trimmed_excerpt(c.text, c.chars), c.expected) << c.text << " " << c.chars;
  // One character too many costs two: 1,199 letters stay and the ellipsis takes the last place.
  // The length is in code points, because the mark alone is three bytes in UTF-8.
  const std::string cut = trimmed_excerpt(std::string(1201, 'x'), 1200);
  EXPECT_EQ(utils::code_point_length(cut), 1200u);
  EXPECT_TRUE(cut.ends_with("\u2026"));
}

TEST(EncodedSize, TakesTheLargerOfTheCompactAndTheEscapedText) {
  const Json ascii = {{"a", 1}, {"b", "x"}};
  EXPECT_EQ(encoded_size(ascii), std::string(R"({"a": 1, "b": "x"})").size());
  const Json accented = {{"e", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}};
  EXPECT_EQ(encoded_size(accented), std::string(R"({"e": ")").size() + 8 * 6 + 2);
  EXPECT_GT(encoded_size(accented), tool_result_text(accented).size());
}

// Nine-letter ASCII words, each followed by a blank, `chars` long.
std::string nine_letter_words(std::size_t chars) {
  std::string text;
  while (text.size() < chars) text += "abcdefghi ";
  // The loop adds ten bytes at a time and may overshoot, so the last word is cut to reach the
  // exact length.
  text.resize(chars);
  return text;
}

Json ask_section(const std::string& page, std::string excerpt) {
  return Json{{"page_id", page}, {"title", page}, {"heading", "H"}, {"similarity", 0.9}, {"excerpt", std::move(excerpt)},
              {"citations", Json::array()}};
}

// The budget is 500 tokens at four bytes each. With 700 bytes taken by everything but the
// excerpts, 1,300 remain. The best section gets 1,089 letters and blanks plus an ellipsis that
// escapes to six bytes, 1,095 in all; the second gets 199 plus six, 205. Together they fill the
// 2,000 bytes exactly, so any change to a field's name or to the wording of the next step must
// still leave the base under 700.
TEST(WikiAskResponse, FitsTwoSectionsIntoTwoThousandBytes) {
  WikiAskInput input;
  input.mode = "answer";
  input.query = "q";
  input.answer = "";
  input.sections = {ask_section("p1", nine_letter_words(1200)), ask_section("p2", nine_letter_words(1200))};
  // The answer padded so that a cut answer with both excerpts empty measures 700 bytes.
  WikiAskInput probe = input;
  probe.sections = {ask_section("p1", ""), ask_section("p2", "")};
  probe.token_budget = 1;  // a cut answer: the step to the best page included
  WikiAskInput empty_cut = probe;
  empty_cut.token_budget = std::nullopt;
  // Without a budget nothing is cut, so the flag and the next step that a cut answer carries are
  // put in by hand before measuring.
  Json measured = wiki_ask_response(empty_cut);
  measured["truncated"] = true;
  measured[std::string(NEXT_STEPS_KEY)] = wiki_ask_response(probe)[std::string(NEXT_STEPS_KEY)];
  const std::size_t base = encoded_size(measured);
  // The subtraction below is unsigned and would wrap to a huge length if the base were above 700.
  ASSERT_LT(base, 700u);
  input.answer = std::string(700 - base, 'a');
  input.token_budget = 500;

  const Json result = wiki_ask_response(input);
  EXPECT_EQ(encoded_size(result), 2000u);
  ASSERT_EQ(result["sections"].size(), 2u);
  EXPECT_EQ(utils::code_point_length(result["sections"][0]["excerpt"].get<std::string>()), 1090u);
  EXPECT_EQ(utils::code_point_length(result["sections"][1]["excerpt"].get<std::string>()), 200u);
  EXPECT_EQ(result["truncated"], true);
  EXPECT_EQ(result[std::string(NEXT_STEPS_KEY)][0]["args"], Json({{"action", "read"}, {"page_id", "p1"}}));
  // A deep answer leaves room for the note it may file.
  input.mode = "deep";
  EXPECT_LE(encoded_size(wiki_ask_response(input)), 2000u - DEEP_SAVE_RESERVE_BYTES);
}

TEST(WikiAskResponse, MarksStaleSectionsAndDropsAttachmentsBeforeTheBestText) {
  int judged = 0;
  WikiAskInput input;
  input.mode = "rag";
  input.query = "how?";
  input.sections = {ask_section("old", nine_letter_words(400)), ask_section("new", nine_letter_words(400))};
  // The callback gets the page ids of all sections in one call, in section order, and returns
  // those that are stale. The counter shows that one response asks once, not once per section.
  input.stale_of = [&judged](const std::vector<std::string>& ids) {
    ++judged;
    EXPECT_EQ(ids, (std::vector<std::string>{"old", "new"}));
    return std::vector<std::string>{"old"};
  };
  const Json open = wiki_ask_response(input);
  EXPECT_EQ(judged, 1);
  EXPECT_EQ(open["sections"][0]["stale"], true);
  EXPECT_EQ(open["sections"][1]["stale"], false);
  EXPECT_EQ(open["freshness"]["stale_pages"], Json::array({"old"}));
  EXPECT_EQ(open["truncated"], false);

  // The memories alone are 3,000 bytes against a limit of 1,200, so no trimming of excerpts could
  // make room for them.
  input.memories = Json::array({std::string(3000, 'm')});
  input.code = Json::array({std::string(100, 'c')});
  input.token_budget = 300;  // 1,200 bytes: the memories cannot stay beside the best section
  const Json cut = wiki_ask_response(input);
  EXPECT_LE(encoded_size(cut), 1200u);
  EXPECT_FALSE(cut.contains("memories"));
  EXPECT_GE(utils::code_point_length(cut["sections"][0]["excerpt"].get<std::string>()), ASK_MIN_EXCERPT_CHARS);
  EXPECT_EQ(cut["truncated"], true);
}

TEST(WikiAskResponse, AnAnswerFitsItsBudgetUnlessTheAnswerAloneDoesNot) {
  // A fixed seed with plain remainders, instead of a library distribution, gives the same rounds
  // on every platform, so a failing round number can be run again.
  std::mt19937 random(20261231);
  for (int round = 0; round < 150; ++round) {
    WikiAskInput input;
    input.mode = round % 3 == 0 ? "deep" : "answer";
    input.query = "question " + std::to_string(round);
    input.answer = std::string(random() % 900, 'w');
    const int sections = static_cast<int>(random() % 6);
    for (int i = 0; i < sections; ++i) {
      std::string text;
      const std::size_t chars = random() % 1500;
      while (utils::code_point_length(text) < chars) text += random() % 7 == 0 ? "\u00e9t\u00e9 " : "mot ";
      // Four ids for up to five sections let the same page turn up more than once.
      input.sections.push_back(ask_section("p" + std::to_string(random() % 4), text));
    }
    if (random() % 2 == 0) input.memories = Json::array({std::string(random() % 800, 'm')});
    input.token_budget = static_cast<std::int64_t>(random() % 900);
    // Signed arithmetic matters: a budget of 0 is drawn too, and in deep mode the reserve then
    // takes the limit below zero.
    const std::int64_t limit = *input.token_budget * BYTES_PER_TOKEN - (input.mode == "deep" ? DEEP_SAVE_RESERVE_BYTES : 0);
    const Json result = wiki_ask_response(input);
    WikiAskInput alone = input;
    alone.sections.clear();
    alone.memories = nullptr;
    alone.token_budget = std::nullopt;
    Json alone_cut = wiki_ask_response(alone);
    alone_cut["truncated"] = true;
    // The bare answer must leave 200 bytes spare before the limit is asserted: one that measures
    // 1,000 bytes is held to it only from a limit of 1,200 up. Closer rounds check just that the
    // answer is whole.
    const bool answer_fits = static_cast<std::int64_t>(encoded_size(alone_cut)) + 200 <= limit;
    if (answer_fits) {
      EXPECT_LE(static_cast<std::int64_t>(encoded_size(result)), limit) << "round " << round;
    }
    EXPECT_EQ(result["answer"], *input.answer) << "the answer is never cut";
  }
}

TEST(WikiAskResponse, ASavesFieldsAreMeasuredWithTheAnswer) {
  // A note citing twenty long paths takes more than the deep answer's fixed reserve.
  Json sources = Json::array();
  for (int i = 0; i < 20; ++i) {
    sources.push_back("src/some/rather/deep/folder/of/the/tree/module_" + std::to_string(i) + ".py");
  }
  const Json fields = {
      {"saved", true},
      {"saved_page", {{"page_id", "note-x"}, {"rel_path", "notes/note-x.md"}, {"source_files", sources}}}};
  // Guards the premise: if the reserve grew past these fields, the test would no longer show why
  // they need measuring. The dump has no blanks, so it does not overstate their size.
  ASSERT_GT(Json(fields).dump().size(), static_cast<std::size_t>(DEEP_SAVE_RESERVE_BYTES));
  bool reserve_short = false;
  // These are 2,400, 3,600 and 5,600 bytes. The four excerpts hold 6,000 bytes of text, so each
  // budget forces a cut.
  for (const std::int64_t budget : {600, 900, 1400}) {
    WikiAskInput input;
    input.mode = "deep";
    input.query = "how does total sum the items?";
    input.answer = "The total sums the items.";
    for (int i = 0; i < 4; ++i) {
      input.sections.push_back(Json{{"page_id", "p" + std::to_string(i)},
                                    {"title", "T"},
                                    {"heading", "H"},
                                    {"similarity", 0.5},
                                    {"excerpt", std::string(1500, 'w')},
                                    {"citations", Json::array()}});
    }
    input.token_budget = budget;
    input.save_fields = fields;
    const Json result = wiki_ask_response(input);
    // With the save's fields given, the limit is the whole budget, with no reserve taken off,
    // because the fields are already part of what is measured.
    EXPECT_LE(encoded_size(result), static_cast<std::size_t>(budget * BYTES_PER_TOKEN)) << budget;
    EXPECT_EQ(result["saved_page"]["source_files"], sources) << budget;
    // Fitted with the fixed reserve alone, the same fields would not have fitted.
    WikiAskInput reserved = input;
    reserved.save_fields = nullptr;
    Json late = wiki_ask_response(reserved);
    for (const auto& [key, value] : fields.items()) late[key] = value;
    // It is enough that one of the budgets overflows when the fields are added after fitting, so
    // the results are joined with "or" and checked after the loop.
    reserve_short = reserve_short || encoded_size(late) > static_cast<std::size_t>(budget * BYTES_PER_TOKEN);
  }
  EXPECT_TRUE(reserve_short);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
