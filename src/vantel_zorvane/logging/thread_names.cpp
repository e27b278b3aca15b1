/*
 * Keeps each thread's full name in thread-local storage and hands the kernel a shortened form, so
 * a lookup reads only the calling thread's own string.
 */
#include "vantel_zorvane/logging/thread_names.h"

#include <pthread.h>

namespace vantel_zorvane::logging {

namespace {

thread_local std::string full_name;

}  // namespace

std::string kernel_thread_name(const std::string& name) {
  if (name.size() <= KERNEL_THREAD_NAME_MAX) return name;
  const auto dash = name.rfind('-');
  const std::string suffix = dash == std::string::npos ? "" : name.substr(dash);
  if (suffix.size() >= KERNEL_THREAD_NAME_MAX) return name.substr(0, KERNEL_THREAD_NAME_MAX);
  // "zorvane-parse-log-4242" keeps "-4242" and ten bytes before it, giving "zorvane-pa-4242".
  return name.substr(0, KERNEL_THREAD_NAME_MAX - suffix.size()) + suffix;
}

void name_this_thread(const std::string& name) {
  full_name = name;
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

const std::string& this_thread_name() { return full_name; }

}  // namespace vantel_zorvane::logging
