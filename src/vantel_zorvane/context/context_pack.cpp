/*
 * Turns a filled pack into its JSON answer; the ordered JSON type keeps keys as assigned, and
 * symbols and tests start as arrays so that empty ones appear as [] and not null.
 */
#include "vantel_zorvane/context/context_pack.h"

namespace vantel_zorvane::context {

Json ContextPack::to_dict() const {
  Json answer = Json::object();
  answer["symbols"] = Json::array();
  for (const auto& row : symbols) answer["symbols"].push_back(row);
  answer["files"] = files;
  answer["tests"] = Json::array();
  for (const auto& test : tests) answer["tests"].push_back(Json{{"file", test.file}, {"for", test.for_path}});
  answer["recommendations"] = recommendations;
  if (!notes.empty()) answer["notes"] = notes;
  answer["tokens_used"] = tokens_used;
  answer["indexing_in_progress"] = indexing_in_progress;
  answer["progress"] = progress;
  return answer;
}

}  // namespace vantel_zorvane::context
