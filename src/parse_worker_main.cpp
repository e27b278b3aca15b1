// The parse worker program: serves parse requests on its standard streams for the daemon
// that started it. An error that ends it is written to standard error, which the daemon
// relays into its log, and the exit status is 1.
#include <unistd.h>

#include <exception>
#include <string>

#include "vantel_zorvane/parsing/parse_worker.h"

int main() {
  try {
    return vantel_zorvane::parsing::serve_process();
  } catch (const std::exception& error) {
    const std::string line = "the parse worker ended: " + vantel_zorvane::parsing::detail::error_kind(error) +
                             ": " + error.what() + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    return 1;
  }
}
