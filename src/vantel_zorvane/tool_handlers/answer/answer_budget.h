// The answer draft of one explore call and its fitting to a token budget.
//
// A route fills a Draft (blocks of rows, facts, notes, steps, whether a list was capped);
// fitted turns it into the finished answer: the facts, the notes and the steps keep their
// room first, then the rows go in, block by block in the order the route wrote them (the
// main block first), each block a prefix of its rows, until a row does not fit; the rows a
// block reserves go in before that. An answer
// that left rows out for the budget says so once ("truncated") and offers, first among its
// steps, the step that asks again with more room. estimate_tokens is the system's one
// token measure. Pure; any thread; a Draft belongs to one call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The system's one token measure, from utils.
using utils::CHARS_PER_TOKEN;
using utils::estimate_tokens;
using utils::tokens_of_chars;

struct Draft {
  Draft(std::string query, std::string route) : query(std::move(query)), route(std::move(route)) {}

  std::string query;  // as the client gave it
  std::string route;  // the route name the answer answers
  Json blocks = Json::object();  // block name to a list of rows, in the order written
  Json facts = Json::object();   // answer facts by name, each a key of the answer
  std::vector<std::string> notes;
  Json steps = Json::array();    // the next steps, in order
  bool capped = false;           // a list of the answer left out entries it had
  // Block name to how many of its first rows keep their room: they go in right after the
  // main block's best row, before the blocks fill in order.
  std::map<std::string, std::size_t> reserved;

  // The files of the answer's rows, the first file first, each once: the entries of a
  // "files" block (a path, or a row's "path") and the "file" of every other row, in
  // block and row order.
  std::vector<std::string> files() const;
};

// The finished answer of a draft within `budget` tokens (at least 1): "route", the facts,
// the blocks, "notes" when there are any, "capped" true when a list left out entries it
// had, "truncated" (rows were cut for the budget), "tokens_used" (the estimate of the
// answer's own text as tool_result_text writes it, this field included) and "next_steps" (the
// steps that the hint share of finish_answer keeps; `retry` first when rows were cut). Rows
// are cut from the last block first, and the main (first) block keeps its best row
// whatever the budget. Steps that repeat a long query are cut while the answer exceeds the
// budget; the facts and notes are never cut, so an answer may exceed a budget they alone
// exceed.
Json fitted(const Draft& draft, std::int64_t budget, const std::optional<Json>& retry);

// Sets an answer's integer "tokens_used", when it has one, to the estimate of the answer's
// own text, this field included and its "memories" (counted apart, in their own "tokens") left out.
void settle_tokens_used(Json& answer);

}  // namespace vantel_zorvane::tool_handlers
