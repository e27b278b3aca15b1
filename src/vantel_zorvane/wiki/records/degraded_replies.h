// What a page row keeps of the text model's last degraded reply for it, and what a stored row
// says of its degradation. A degraded reply (a refusal, a reply cut short, citations its
// grounding does not back, sections missing) never replaces a good page: the row keeps its
// text and records the reply in its build cache, so that the wiki's status and manifest count
// it and the next build by a model asks again, at most MAX_REPLIES_PER_GROUNDING times for one
// grounding. Pure over rows and records; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"

namespace vantel_zorvane::wiki {

// The build-cache entry of the last degraded reply, and the status of a row it degraded.
inline constexpr std::string_view DEGRADED_REPLY_KEY = "degraded_reply";
inline constexpr std::string_view DEGRADED_STATUS = "degraded";
// The most replies a model gives one grounding of a page while they come back degraded: a
// model that answers the same grounding the same way is not asked at every build.
inline constexpr std::int64_t MAX_REPLIES_PER_GROUNDING = 3;

// The last degraded reply to a page: what it lacked, how many replies in a row the grounding
// of `grounding_hash` got, each degraded.
struct DegradedReply {
  std::vector<std::string> findings;
  std::int64_t tries = 0;
  std::string grounding_hash;
  bool operator==(const DegradedReply&) const = default;
};

// The record as the build cache keeps it: {"findings", "tries", "grounding_hash"}.
nlohmann::ordered_json degraded_reply_json(const DegradedReply& reply);
// The record a row's build cache keeps; none when it keeps none or one of another shape.
std::optional<DegradedReply> stored_degraded_reply(const storage::WikiPage& row);

// The record of a new degraded reply to a grounding, over the one kept before: its tries go on
// from that one's while the grounding is the same, else start at 1; a reply no other reply
// could mend (`mendable` false) spends them at once.
DegradedReply next_degraded_reply(const std::optional<DegradedReply>& before, std::vector<std::string> findings,
                                  std::string grounding_hash, bool mendable);

// Whether the grounding of `grounding_hash` got its MAX_REPLIES_PER_GROUNDING degraded replies.
bool replies_spent(const std::optional<DegradedReply>& reply, std::string_view grounding_hash);

// Why a stored page is degraded: the best-effort steps that fell back when it was written
// (its build cache's "degraded") and what its writing, or the last reply that was not stored,
// found (the cache's "findings", then the degraded reply's, each once).
struct PageDegradation {
  std::vector<std::string> steps;
  std::vector<std::string> findings;
  bool operator==(const PageDegradation&) const = default;
};
// The degradation of a row whose status is DEGRADED_STATUS or whose build cache names steps,
// findings or a degraded reply; none for a page that is none of these.
std::optional<PageDegradation> page_degradation(const storage::WikiPage& row);

}  // namespace vantel_zorvane::wiki
