// The parse worker program: serves parse requests on its standard streams for the daemon
// that started it. An error that ends it is written to standard error, which the daemon
// relays into its log, and the exit status is 1.
#include <unistd.h>

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "vantel_zorvane/engines/belvorn.h"

int main() {
  try {
    return vantel_zorvane::engines::serve_process();
  } catch (const std::exception& error) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> kind(abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status),
                                                std::free);
    const std::string line = std::string("the parse worker ended: ") + (status == 0 ? kind.get() : typeid(error).name()) +
                             ": " + error.what() + "\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
    return 1;
  }
}
