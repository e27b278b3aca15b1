// Shared pieces of the parse worker tests: where the worker programs are and a look in
// /proc for children left behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantel_zorvane::test_support {

inline const std::string REAL_PARSE_WORKER = VZ_PARSE_WORKER_EXE;
inline const std::string FAKE_PARSE_WORKER = VZ_FAKE_PARSE_WORKER_EXE;

struct ProcEntry {
  int pid = 0;
  char state = '?';
};

// The children of this process, as /proc lists them (zombies included).
inline std::vector<ProcEntry> child_processes() {
  std::vector<ProcEntry> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    ProcEntry child;
    int ppid = 0;
    rest >> child.state >> ppid;
    child.pid = std::stoi(name);
    if (ppid == ::getpid()) found.push_back(child);
  }
  ::closedir(proc);
  return found;
}

// Marks this test process's environment, which its workers inherit, so that the workers
// of tests running in parallel in other processes are told apart from ours.
inline const std::string OWNER_MARK = [] {
  const std::string value = std::to_string(::getpid());
  ::setenv("VZ_TEST_OWNER", value.c_str(), 1);
  return "VZ_TEST_OWNER=" + value;
}();

// Whether the process's environment carries this test process's mark.
inline bool started_by_us(const std::filesystem::path& proc_entry) {
  std::ifstream environ(proc_entry / "environ", std::ios::binary);
  std::string variable;
  while (std::getline(environ, variable, '\0')) {
    if (variable == OWNER_MARK) return true;
  }
  return false;
}

// Live processes running `executable` that this test process started, directly or not
// (orphans of ours would show here).
inline std::vector<int> processes_running(const std::string& executable) {
  std::vector<int> found;
  std::error_code error;
  const auto wanted = std::filesystem::canonical(executable, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (!link_error && exe == wanted && started_by_us(entry.path())) found.push_back(std::stoi(name));
  }
  return found;
}

// Waits (bounded) until `condition` holds; true when it did.
template <class Condition>
bool eventually(Condition condition, double timeout_s = 10.0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Checks that no child of this process is left, zombie or running, and no worker runs.
inline void expect_no_children_left() {
  EXPECT_TRUE(eventually([] { return child_processes().empty(); }, 10.0)) << child_processes().size() << " left";
  EXPECT_TRUE(processes_running(FAKE_PARSE_WORKER).empty());
  EXPECT_TRUE(processes_running(REAL_PARSE_WORKER).empty());
}

}  // namespace vantel_zorvane::test_support
