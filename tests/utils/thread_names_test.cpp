/*
 * Checks the two names a thread gets: the whole one, kept by the logging registry, and a short one
 * for the kernel, which on Linux has room for 15 characters and a terminating null.
 */
#include "vantel_zorvane/logging/thread_names.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace vantel_zorvane::utils {
namespace {

TEST(ThreadNames, TheKernelKeepsACutThatKeepsTheNumberAndTheRegistryTheWholeName) {
  // "zorvane-parse-log-4242" keeps "-4242" and fills the other ten places from its start, giving
  // "zorvane-pa-4242". With no hyphen, or a last part too long to fit, the first 15 characters are
  // taken.
  const struct {
    std::string name, kernel;
  } cases[] = {
      {"zorvane-tool-3", "zorvane-tool-3"},
      {"zorvane-parse-log-4242", "zorvane-pa-4242"},
      {"zorvane-parse-watch", "zorvane-p-watch"},
      {"zorvane-control-12", "zorvane-cont-12"},
      {"averyveryverylongname", "averyveryverylo"},
      {"x-1234567890123456", "x-1234567890123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::kernel_thread_name(c.name), c.kernel) << c.name;
    std::string full, kernel;
    // A thread of its own per case leaves the test's thread unnamed, as the last check expects.
    // The join comes before the two strings are read.
    std::thread([&] {
      logging::name_this_thread(c.name);
      full = logging::this_thread_name();
      char buffer[16] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      kernel = buffer;
    }).join();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(kernel, c.kernel);
  }
  EXPECT_EQ(logging::this_thread_name(), "");
}

}  // namespace
}  // namespace vantel_zorvane::utils
