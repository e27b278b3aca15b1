/*
 * Cuts a range of lines out of a file's text and turns a task's words and its rows into short
 * advice. The snippet work is done on line indexes first: the asked range is clamped to the file,
 * then to the cap of one snippet, then to what the pack has left, and text is joined once the
 * range is final. Neither function keeps state, so the caller adds each returned line count to the
 * total it passes next.
 */
#include "vantel_zorvane/context/task_snippets.h"

#include <algorithm>
#include <map>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_lines.h"

namespace vantel_zorvane::context {

Snippet extract_snippet(const SnippetRead& read, int start_line, int end_line, int total_so_far, int max_lines,
                        int total_cap) {
  const long long remaining = static_cast<long long>(total_cap) - total_so_far;
  if (remaining <= 0) return {};
  const auto bytes = read();
  if (!bytes) return {};
  const auto text = utils::decode_utf8_replace(*bytes);
  const auto lines = utils::text_lines(text);
  const long long start = std::max(0LL, static_cast<long long>(start_line) - 1);
  long long end = std::min(static_cast<long long>(lines.size()), static_cast<long long>(end_line));
  long long count = end - start;
  if (count > max_lines) {
    end = start + max_lines;
    count = max_lines;
  }
  if (count > remaining) {
    end = start + remaining;
    count = remaining;
  }
  if (count <= 0) return {};
  std::string joined;
  for (long long i = start; i < end; ++i) {
    joined.append(lines[static_cast<std::size_t>(i)]);
    joined.push_back('\n');
  }
  // The count is taken before the trim, so blank lines removed from the end still use up the
  // pack's room.
  return {utils::rstrip(joined), static_cast<int>(count)};
}

std::vector<std::string> generate_recommendations(std::string_view task, const std::vector<Json>& rows) {
  std::map<std::string, std::size_t> kinds;
  for (const auto& row : rows) {
    const auto kind = row.find("kind");
    kinds[kind != row.end() && kind->is_string() ? kind->get<std::string>() : "unknown"] += 1;
  }
  std::vector<std::string> advice;
  if (rows.empty()) {
    advice.emplace_back("No matching symbols found. Try broader search terms.");
  } else if (rows.size() < 5) {
    advice.emplace_back("Few symbols matched. Consider exploring related components.");
  }
  const auto terms = retrieval::query_terms(task);
  if (retrieval::is_test_query(task) && kinds.contains("function")) {
    advice.emplace_back("Found functions - consider their test requirements.");
  }
  const auto is_api_word = [](const std::string& term) {
    return term == "api" || term == "endpoint" || term == "endpoints";
  };
  if (std::any_of(terms.begin(), terms.end(), is_api_word)) {
    advice.emplace_back("Check for related API handlers and middleware.");
  }
  if (advice.size() > 3) advice.resize(3);
  return advice;
}

}  // namespace vantel_zorvane::context
