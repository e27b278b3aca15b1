/*
 * Keeps count of a model's degraded replies per grounding and reads the record back from a row's
 * build cache. next_degraded_reply makes the record, degraded_reply_json gives its stored form,
 * and stored_degraded_reply parses it again, for replies_spent to judge or page_degradation to
 * merge into a page's findings. Parsing checks the shape of what it reads, so a malformed cache
 * gives no record rather than an exception.
 */
#include "vantel_zorvane/wiki/records/degraded_replies.h"

#include <algorithm>
#include <utility>

namespace vantel_zorvane::wiki {

namespace {

using Json = nlohmann::ordered_json;

// The texts of a cache member that is a list; none of anything else.
std::vector<std::string> degraded_texts(const Json& cache, std::string_view key) {
  // Items that are not strings are skipped, and the rest of the list still counts.
  std::vector<std::string> texts;
  const auto found = cache.find(std::string(key));
  if (found == cache.end() || !found->is_array()) return texts;
  for (const Json& item : *found) {
    if (item.is_string()) texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

Json degraded_reply_json(const DegradedReply& reply) {
  Json record = Json::object();
  record["findings"] = reply.findings;
  record["tries"] = reply.tries;
  record["grounding_hash"] = reply.grounding_hash;
  return record;
}

std::optional<DegradedReply> stored_degraded_reply(const storage::WikiPage& row) {
  if (!row.build_cache || !row.build_cache->is_object()) return std::nullopt;
  const auto found = row.build_cache->find(std::string(DEGRADED_REPLY_KEY));
  if (found == row.build_cache->end() || !found->is_object()) return std::nullopt;
  const auto tries = found->find("tries");
  const auto hash = found->find("grounding_hash");
  // Only the count and the hash are required; a record without findings is still read, with an
  // empty list.
  if (tries == found->end() || !tries->is_number_integer() || hash == found->end() || !hash->is_string()) {
    return std::nullopt;
  }
  DegradedReply reply;
  reply.findings = degraded_texts(*found, "findings");
  // Holds a stored count to the range the rest of the code works with: 7 reads as 3, and -1 as 0.
  reply.tries = std::clamp<std::int64_t>(tries->get<std::int64_t>(), 0, MAX_REPLIES_PER_GROUNDING);
  reply.grounding_hash = hash->get<std::string>();
  return reply;
}

DegradedReply next_degraded_reply(const std::optional<DegradedReply>& before, std::vector<std::string> findings,
                                  std::string grounding_hash, bool mendable) {
  DegradedReply reply;
  reply.findings = std::move(findings);
  // Compares the hash before it is moved into the reply below. After 2 tries the same hash gives
  // 3, while another hash gives 1.
  const std::int64_t earlier = before && before->grounding_hash == grounding_hash ? before->tries : 0;
  reply.tries = mendable ? std::min(earlier + 1, MAX_REPLIES_PER_GROUNDING) : MAX_REPLIES_PER_GROUNDING;
  reply.grounding_hash = std::move(grounding_hash);
  return reply;
}

bool replies_spent(const std::optional<DegradedReply>& reply, std::string_view grounding_hash) {
  // A record for another grounding never counts as spent, so a changed grounding may be asked
  // again.
  return reply && reply->grounding_hash == grounding_hash && reply->tries >= MAX_REPLIES_PER_GROUNDING;
}

std::optional<PageDegradation> page_degradation(const storage::WikiPage& row) {
  PageDegradation degradation;
  if (row.build_cache && row.build_cache->is_object()) {
    degradation.steps = degraded_texts(*row.build_cache, "degraded");
    degradation.findings = degraded_texts(*row.build_cache, "findings");
    if (const std::optional<DegradedReply> reply = stored_degraded_reply(row)) {
      for (const std::string& finding : reply->findings) {
        // The same finding can stand in both lists, and the cache's own come first, so only new
        // ones are added.
        if (std::find(degradation.findings.begin(), degradation.findings.end(), finding) == degradation.findings.end()) {
          degradation.findings.push_back(finding);
        }
      }
    }
  }
  // The status alone is enough: a row marked degraded whose cache names nothing gives a
  // degradation with both lists empty.
  if (row.status != DEGRADED_STATUS && degradation.steps.empty() && degradation.findings.empty()) return std::nullopt;
  return degradation;
}

}  // namespace vantel_zorvane::wiki
