/*
 * Builds the JSON for two kinds of agent answer. One ranks the plan's ids by how near they are to
 * the id asked for and quotes a cut form of that id; the other puts a list of steps at the end of
 * an answer it takes by value.
 */
#include "vantel_zorvane/wiki/records/agent_answers.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

Json not_planned(std::string_view page_id, const std::vector<PagePlan>& plans) {
  const std::string wanted = utils::casefold(page_id);
  // 0: equal case-folded, 1: one begins with the other, 2: the rest.
  const auto nearness = [&wanted](const std::string& id) {
    const std::string folded = utils::casefold(id);
    if (folded == wanted) return 0;
    // Every string begins with the empty one, so without the two empty checks an empty id would
    // count as near to all others.
    if (!folded.empty() && !wanted.empty() && (folded.starts_with(wanted) || wanted.starts_with(folded))) return 1;
    return 2;
  };
  std::vector<std::pair<int, std::string>> ranked;
  std::set<std::string> seen;
  for (const PagePlan& plan : plans) {
    if (seen.insert(plan.page_id).second) ranked.emplace_back(nearness(plan.page_id), plan.page_id);
  }
  // The sort is stable to keep plan order within a rank, and runs before the cap so that a near id
  // late in a long plan is still listed.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json listed = Json::array();
  for (const auto& [rank, id] : ranked) {
    if (listed.size() == MAX_LISTED_PLANNED_PAGES) break;
    listed.push_back(id);
  }
  // An id from outside may be long: the error quotes its start.
  constexpr std::size_t QUOTED_ID_CHARS = 80;
  std::string shown = utils::cut_code_points(page_id, QUOTED_ID_CHARS);
  if (shown.size() < page_id.size()) shown += "...";
  return Json{{"error", "page '" + shown + "' is not in the current plan"},
              {"planned_pages", std::move(listed)},
              {"hint", "call wiki(action=\"plan\") for the current plan"}};
}

Json with_degraded(Json answer, const std::vector<std::string>& steps) {
  if (steps.empty() || !answer.is_object()) return answer;
  // An ordered object keeps a key where it first stood, so the old one is erased to make the new
  // one last.
  answer.erase("degraded");
  answer["degraded"] = steps;
  return answer;
}

}  // namespace vantel_zorvane::wiki
