// The explore queries of the benchmarks, one per route (and a miss) over rxjs's sources.
#pragma once

namespace vantel_zorvane::bench_support {

struct RouteQuery {
  const char* route;
  const char* query;
};

inline constexpr RouteQuery EXPLORE_QUERIES[] = {
    {"path", "internal/Subscriber.ts"},
    {"folder", "internal/scheduler/"},
    {"identifier", "Subscriber.unsubscribe"},
    {"question", "how does a subscriber stop receiving values after unsubscribe"},
    {"tests", "tests for Subscription"},
    {"orientation", "architecture overview of the project"},
    {"tools", "available tools"},
    {"miss", "Subscriberr.unsubscrib"},
};

}  // namespace vantel_zorvane::bench_support
