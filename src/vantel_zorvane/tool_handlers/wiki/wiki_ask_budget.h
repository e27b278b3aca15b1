// The wiki ask's answer fitted to its token budget, measured in the form it is sent: the
// larger of the compact MCP text and the spaced, ASCII-escaped text the command line
// prints, four bytes a token. When the whole answer does not fit, the excerpts shrink from
// the bottom section up (the best section first, each leaving a short excerpt's room for the
// sections below), then whole sections go from the bottom, and when the best section would
// lose its text the attached memories, then the attached code, go first. The answer itself
// is never cut. A cut answer says so and offers to read the best section's page. Pure but
// for the one stale judgement; the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_answer.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"

namespace vantel_zorvane::tool_handlers {

inline constexpr std::size_t ASK_EXCERPT_CHARS = 1200;
inline constexpr std::size_t ASK_MIN_EXCERPT_CHARS = 200;
inline constexpr std::int64_t BYTES_PER_TOKEN = 4;
inline constexpr std::int64_t DEEP_SAVE_RESERVE_BYTES = 512;
// The largest wiki.ask_token_budget the configuration takes.
inline constexpr std::int64_t MAX_ASK_TOKEN_BUDGET = 1000000;
inline constexpr std::string_view ASK_CUT_REASON = "Cut to fit token_budget: the best section's whole page";

// What an ask answer is made of: the sections best first (their "excerpt" and "page_id"
// read here, the rest passed on), the answer (none in mode "rag", never cut) and the
// optional fields of WikiAskParts.
struct WikiAskInput {
  std::string mode;
  std::string query;
  std::optional<std::string> answer;
  std::vector<Json> sections;
  std::optional<std::int64_t> token_budget;  // none: no limit
  StaleOfFn stale_of;                        // called once with the sections' pages
  // The fields of a requested save ("saved", "save_note", "saved_page"), after the builder's
  // fields and measured with them; none: a deep answer keeps DEEP_SAVE_RESERVE_BYTES free.
  Json save_fields;
  std::vector<Json> citations;
  Json model;
  Json tokens;
  Json note;
  Json decisions;
  Json code;
  Json memories;
};

// The larger of the answer's compact UTF-8 text and its ", "/": " ASCII-escaped text, in bytes.
std::size_t encoded_size(const Json& result);

// `text` cut to at most `chars` code points at a word boundary, ending in "…"; unchanged
// when it fits, "" for `chars` of 1 or less.
std::string trimmed_excerpt(std::string_view text, std::size_t chars);

// The ask answer within the budget. An answer that nothing cut is sent untruncated only
// when that form fits too; else the cut form goes.
Json wiki_ask_response(WikiAskInput input);

}  // namespace vantel_zorvane::tool_handlers
