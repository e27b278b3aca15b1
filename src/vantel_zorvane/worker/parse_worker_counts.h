// What the parse worker processes did, as the status and the index pass's log tell it: a
// worker that crashed or that the watchdog ended over a file is a fact the user should see,
// not a silent fallback.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane::worker {

// The status block of the pool: its processes and counts since the daemon started (a
// process that ended between two files among the dead). The pool is the daemon's, shared
// by its repositories, and the block says so.
nlohmann::ordered_json parse_workers_status(const parsing::ParseWorkerPoolStats& stats, int processes);

// The sentence the index pass's log adds when workers died between `before` and `after`
// ("2 parse workers died during the pass: 1 crashed, 1 ended by the watchdog; 1 file parsed
// again, 1 file lost"), or none when none died.
std::optional<std::string> parse_worker_deaths(const parsing::ParseWorkerPoolStats& before,
                                               const parsing::ParseWorkerPoolStats& after);

}  // namespace vantel_zorvane::worker
