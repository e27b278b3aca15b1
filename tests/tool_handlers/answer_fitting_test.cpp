// An answer too large for one message is cut to fit with a note; one that fits is untouched.
#include "vantel_zorvane/tool_handlers/answer/answer_fitting.h"

#include <gtest/gtest.h>

#include <string>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Compared with the size of the text from tool_result_text, so the limit is in bytes of the whole
// serialized answer, not in rows or members.
constexpr std::size_t MOST = 20'000;

Json rows(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back({{"file", "src/f" + std::to_string(i) + ".py"}, {"line", i}});
  return list;
}

TEST(AnswerFitting, AnAnswerThatFitsIsUntouched) {
  const Json answer = {{"results", rows(10)}, {"total", 10}};
  EXPECT_EQ(fitted_answer(answer, MOST), answer);
}

TEST(AnswerFitting, TheLargestMembersGiveUpTheirTailsUntilTheAnswerFits) {
  struct Case {
    const char* label;
    Json answer;
    std::string kept;  // what the note must say
  };
  const Case cases[] = {
      {"a long list", {{"total", 5000}, {"results", rows(5000)}}, "'results' keeps its first "},
      {"a long text", {{"query", std::string(100'000, 'q')}, {"results", rows(3)}}, "'query' keeps its first "},
      {"a large object", {{"steps", {{"a", std::string(100'000, 's')}}}, {"total", 1}}, "'steps' was left out"},
      {"two long lists", {{"results", rows(3000)}, {"callers", rows(3000)}}, "of 3000 items"},
  };
  for (const Case& one : cases) {
    const Json fitted = fitted_answer(one.answer, MOST);
    EXPECT_LE(tool_result_text(fitted).size(), MOST) << one.label;
    // Fatal, because the next line indexes a const Json, where a missing key is undefined
    // behaviour instead of a null result.
    ASSERT_TRUE(fitted.contains(ANSWER_CUT_KEY)) << one.label;
    const std::string note = fitted[std::string(ANSWER_CUT_KEY)].get<std::string>();
    EXPECT_NE(note.find(one.kept), std::string::npos) << one.label << ": " << note;
    EXPECT_NE(note.find("bytes one answer may hold"), std::string::npos) << note;
    // A list cut down to nothing would pass this loop without one comparison, so the floor of 100
    // rows after the loop is what rules out cutting more than needed.
    for (const auto& [key, value] : fitted.items()) {
      if (key != ANSWER_CUT_KEY && value.is_array() && one.answer.contains(key)) {
        // A prefix of the list it had, in order.
        for (std::size_t i = 0; i < value.size(); ++i) EXPECT_EQ(value[i], one.answer[key][i]) << one.label;
      }
    }
  }
  const Json fitted = fitted_answer({{"total", 5000}, {"results", rows(5000)}}, MOST);
  EXPECT_EQ(fitted["total"], 5000);
  EXPECT_GT(fitted["results"].size(), 100u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
