// The interface indexing parses through: one file's text in, its ParseResult out. Met by
// ExtractionEngine in this process and by the engine over the parse worker processes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <thread>

#include "vantel_zorvane/parsing/parse_result.h"

namespace vantel_zorvane::parsing {

class ParseEngine {
 public:
  virtual ~ParseEngine() = default;
  // Parses `content` as `language`; fully qualified names are built from `file_path`
  // and every symbol carries `file_id`. Thread-safe: any number of threads may call it.
  virtual ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                                    std::int64_t file_id = 0) const = 0;
  // How many files it parses at once to good effect: one per processor unless it says less.
  virtual int parallelism() const { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }
  // Gets ready to parse that many files at once where getting ready takes time (starting
  // processes), so that it can overlap other work; blocks until done. Failures are left
  // for the parses to meet.
  virtual void warm_up() const {}
};

}  // namespace vantel_zorvane::parsing
