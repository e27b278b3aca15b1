// What the daemon's health probe asks of a running worker.
#pragma once

namespace vantel_zorvane::worker {

// A running worker as the probe sees it.
class ServingWorker {
 public:
  virtual ~ServingWorker() = default;
  // False once the worker's server no longer accepts connections.
  virtual bool is_serving() const = 0;
};

}  // namespace vantel_zorvane::worker
