/*
 * Builds the single line that describes a candidate symbol, with consent deciding how much of it
 * is included. Kind, name and path go in first; text taken from the source is added only after the
 * consent check.
 */
#include "vantel_zorvane/decision/decision_texts.h"

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::decision {

namespace {

// The first non-blank line of a text, stripped, cut to `limit` characters.
std::string first_line(const std::string& text, std::size_t limit) {
  // Leading blank lines are skipped, so "\n  Parse a file.\nMore" gives "Parse a file."; a text
  // with only blank lines gives an empty string.
  for (const auto& line : utils::splitlines(text)) {
    const std::string stripped = utils::strip(line);
    if (!stripped.empty()) return utils::cut_code_points(stripped, limit);
  }
  return {};
}

}  // namespace

bool source_consented(const DecisionClient* client) { return client != nullptr && client->source_upload_allowed(); }

std::string candidate_line(const std::string& fqn, const std::string& kind, const std::optional<std::string>& docstring,
                           const std::optional<std::string>& signature, bool consented,
                           const std::optional<std::string>& path) {
  std::string line = kind + " " + fqn;
  if (path && !path->empty()) line += " in " + *path;
  // Anything added to the line that quotes source text has to come below this return.
  if (!consented) return line;
  if (signature) {
    const std::string shown = first_line(*signature, CANDIDATE_DOC_LIMIT);
    // A blank signature adds no dangling separator.
    if (!shown.empty()) line += " \u2014 " + shown;
  }
  if (docstring) {
    const std::string doc = first_line(*docstring, CANDIDATE_DOC_LIMIT);
    if (!doc.empty()) line += ": " + doc;
  }
  return line;
}

}  // namespace vantel_zorvane::decision
