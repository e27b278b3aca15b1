/*
 * Turns caller records into JSON rows. A guessed caller extends the delta pack's row with the
 * relation, the resolution and a sentence derived from that resolution, while a walked caller is
 * written field by field.
 */
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"

#include <string>

#include "vantel_zorvane/context/delta_pack.h"

namespace vantel_zorvane::tool_handlers {

std::string guess_reason(std::string_view resolution) {
  if (resolution == "ambiguous") {
    return "several definitions share the called name; the indexer guessed this one";
  }
  if (resolution == "model") return "several definitions share the called name; the decision model picked this one";
  return "the call was matched by name only (resolution " + std::string(resolution) + ")";
}

Json guessed_caller_row(const quality::Caller& caller) {
  // This Json type keeps keys in insertion order, so the three added below follow the delta pack's
  // own keys.
  Json row = context::delta_caller_row(caller);
  row["relation"] = GUESSED_RELATION;
  row["resolution"] = caller.resolution;
  row["reason"] = guess_reason(caller.resolution);
  return row;
}

Json impact_caller_row(const quality::ImpactCaller& caller) {
  Json row = Json::object();
  row["fqn"] = caller.fqn;
  row["name"] = caller.name;
  row["kind"] = caller.kind;
  row["file"] = caller.file;
  row["line"] = caller.line;
  if (caller.call_line) row["call_line"] = *caller.call_line;
  row["depth"] = caller.depth;
  return row;
}

}  // namespace vantel_zorvane::tool_handlers
