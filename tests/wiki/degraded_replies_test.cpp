// What a row keeps of the model's last degraded reply: its tries counted per grounding and
// spent at once when no reply could mend it, and what a stored row says of its degradation
// whichever step degraded it.
#include "vantel_zorvane/wiki/records/degraded_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

TEST(DegradedReplies, TriesAreCountedPerGroundingUntilSpent) {
  const std::vector<std::string> refused = {"reply-refused: the model declined"};
  DegradedReply reply = next_degraded_reply(std::nullopt, refused, "g1", true);
  EXPECT_EQ(reply, (DegradedReply{refused, 1, "g1"}));
  EXPECT_FALSE(replies_spent(reply, "g1"));
  for (std::int64_t tries = 2; tries <= MAX_REPLIES_PER_GROUNDING; ++tries) {
    reply = next_degraded_reply(reply, refused, "g1", true);
    EXPECT_EQ(reply.tries, tries);
  }
  EXPECT_TRUE(replies_spent(reply, "g1"));
  EXPECT_EQ(next_degraded_reply(reply, refused, "g1", true).tries, MAX_REPLIES_PER_GROUNDING);
  // A new grounding starts again; a reply nothing could mend spends them at once.
  EXPECT_FALSE(replies_spent(reply, "g2"));
  EXPECT_EQ(next_degraded_reply(reply, refused, "g2", true).tries, 1);
  EXPECT_TRUE(replies_spent(next_degraded_reply(std::nullopt, refused, "g3", false), "g3"));
  EXPECT_FALSE(replies_spent(std::nullopt, "g1"));
}

TEST(DegradedReplies, AStoredRowTellsWhateverDegradedIt) {
  const DegradedReply kept{{"reply-refused: the model declined"}, 1, "g1"};
  struct Case {
    std::string name;
    std::string status;
    std::optional<Json> cache;
    std::optional<PageDegradation> expected;
  };
  const std::vector<Case> cases = {
      {"sound", "ok", Json{{"degraded", Json::array()}}, std::nullopt},
      {"no cache", "built", std::nullopt, std::nullopt},
      {"a step fell back", "ok", Json{{"degraded", {"wiki.cycles"}}}, PageDegradation{{"wiki.cycles"}, {}}},
      {"written degraded", "degraded", Json{{"degraded", Json::array()}, {"findings", {"reply-cut: cut"}}},
       PageDegradation{{}, {"reply-cut: cut"}}},
      {"a reply not stored", "degraded",
       Json{{"findings", {"reply-cut: cut"}}, {std::string(DEGRADED_REPLY_KEY), degraded_reply_json(kept)}},
       PageDegradation{{}, {"reply-cut: cut", "reply-refused: the model declined"}}},
      {"a stale page's reply", "stale", Json{{std::string(DEGRADED_REPLY_KEY), degraded_reply_json(kept)}},
       PageDegradation{{}, kept.findings}},
      {"the status alone", "degraded", std::nullopt, PageDegradation{}},
      {"a record of another shape", "ok", Json{{std::string(DEGRADED_REPLY_KEY), "refused"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    storage::WikiPage row;
    row.page_id = "p";
    row.status = c.status;
    row.build_cache = c.cache;
    EXPECT_EQ(page_degradation(row), c.expected) << c.name;
  }
  storage::WikiPage row;
  row.build_cache = Json{{std::string(DEGRADED_REPLY_KEY), degraded_reply_json(kept)}};
  EXPECT_EQ(stored_degraded_reply(row), kept);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
