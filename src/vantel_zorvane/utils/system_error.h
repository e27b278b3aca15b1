#pragma once

#include <string>
#include <system_error>

namespace vantel_zorvane::utils {

// Throws the std::system_error of an errno value, `what` saying what was being done.
[[noreturn]] inline void raise_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace vantel_zorvane::utils
