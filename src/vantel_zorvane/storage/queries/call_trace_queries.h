// The calls one step away from a set of symbols, for a breadth-first walk of the call graph:
// the callers or the callees of each symbol over call edges whose resolution is evidence,
// with the line of the call, each symbol's list capped so that a hub cannot flood a level.
//
// No state; one statement per step, the ids bound as one JSON array. Reads only; any
// thread (the statement joins the calling thread's open transaction, see Database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// Which end of the call edges a step follows.
enum class CallDirection { callers, callees };

// One symbol one proven call away from an asked symbol.
struct CallStep {
  std::int64_t of = 0;  // the asked id
  std::int64_t id = 0;
  std::string fqn;
  std::string kind;
  std::string path;
  std::int64_t line = 0;                  // the symbol's own first line
  std::optional<std::int64_t> call_line;  // the smallest line among the edges between the two
  std::int64_t total = 0;                 // the symbols this direction reaches from `of`, whatever the cap
  bool operator==(const CallStep&) const = default;
};

class CallTraceQueries {
 public:
  explicit CallTraceQueries(Database& db) : db_(db) {}

  // The callers (or callees) of `ids` over call edges whose resolution is evidence, those in
  // files of no source language (a document's code sample) left out; each (asked, symbol)
  // pair once, a symbol never its own step: in the order of the ids asked
  // (repeats dropped), then by path, line and id; at most `per_symbol` per asked id and
  // `limit` in all. A bound below 1 gives nothing.
  std::vector<CallStep> proven_calls(const std::vector<std::int64_t>& ids, CallDirection direction,
                                     std::int64_t per_symbol, std::int64_t limit) const;

 private:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
