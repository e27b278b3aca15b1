// The names of this process's own threads. Linux keeps 15 bytes of a thread's name, which
// cuts names such as "zorvane-parse-log-4242"; the full name is kept here, per thread, for
// logs and tests, and the kernel gets a cut that keeps the distinguishing suffix.
#pragma once

#include <string>

namespace vantel_zorvane::logging {

// The most bytes of a thread name the kernel keeps.
inline constexpr std::size_t KERNEL_THREAD_NAME_MAX = 15;

// `name` cut to KERNEL_THREAD_NAME_MAX bytes: the part after the last "-" (a number that
// tells threads of one kind apart) is kept whole and the text before it shortened.
std::string kernel_thread_name(const std::string& name);

// Names the calling thread: its full name here, the kernel's cut for ps and debuggers.
void name_this_thread(const std::string& name);

// The calling thread's full name, or "" for a thread never named through this module.
const std::string& this_thread_name();

}  // namespace vantel_zorvane::logging
