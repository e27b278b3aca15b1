// The child-process runner declared in utils/process.h: posix_spawn with pipes opened
// close-on-exec and every other descriptor above 2 closed in the child, a poll loop against
// a deadline, and a kill of the child's process group when the deadline passes, so a hanging
// helper costs at most its time limit.
#include "vantel_zorvane/utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

extern char** environ;

namespace vantel_zorvane::utils {
namespace {

// Sets both ends or throws with neither changed. pipe2 applies close-on-exec as it creates the
// pipe, so a child started by another thread at that moment cannot inherit an end.
void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    // Copied at once, because the calls that build the message may overwrite errno.
    const int error = errno;
    throw SpawnError(fmt::format("Cannot make a pipe: {}", std::strerror(error)), error);
  }
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
}

// Waits for the child to end; after SIGKILL the wait ends as soon as the kernel reaps it.
int reap(pid_t pid) {
  int status = 0;
  // A signal handler can interrupt the wait, which is then simply repeated; any other failure
  // gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code_of(status);
}

}  // namespace

// Marks the descriptor as gone after closing it, so a second reset or the destructor cannot close
// a number the system has since given to another file.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SpawnedChild spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw SpawnError("Cannot run a process without a program", EINVAL);
  const std::string& program = argv.front();
  SpawnedChild child;
  // The child's ends of the pipes. They close in this process when the function returns or throws;
  // a write end left open here would keep the reader of stdout or stderr from ever seeing end of
  // file.
  Fd in_read, out_write, err_write;
  if (options.stdin_pipe) make_pipe(in_read, child.stdin_fd);
  make_pipe(child.stdout_fd, out_write);
  make_pipe(child.stderr_fd, err_write);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdin_pipe) {
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // File actions run in the child in the order they are added. The pipe ends must be copied onto 1
  // and 2 before everything above 2 is closed, and the copies lose close-on-exec, so they survive
  // the exec.
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Descriptors our callers left without close-on-exec (a shell's, a CI runner's) stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Ignored signals and the signal mask pass through an exec, so without these two flags the child
  // would start with whatever this process and the calling thread had set.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attributes, flags);
  // Group 0 means a new group whose id is the child's own pid, which is what lets run_process
  // signal the group as -pid.
  if (options.own_process_group) posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t default_signals, empty_mask;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&attributes, &empty_mask);

  std::vector<char*> args;
  // The pointers refer to the caller's strings, which stay alive for the whole call; the cast only
  // satisfies the C signature.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  if (options.environment) {
    env_strings.reserve(options.environment->size());
    for (const auto& [name, value] : *options.environment) env_strings.push_back(name + "=" + value);
    // Pointers are taken only once `env_strings` is complete, since growing the vector could move
    // the strings and leave earlier pointers dangling.
    for (auto& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno, hence strerror(spawned) below.
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, args.data(),
                               options.environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw SpawnError(fmt::format("Cannot start {}: {}", program, std::strerror(spawned)), spawned);
  }
  child.pid = pid;
  return child;
}

int exit_code_of(int status) {
  // Exit status 3 gives 3, and a child ended by SIGKILL (9) gives -9, so a negative code other
  // than -1 always means a signal.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Collects output until both pipes reach their end, then waits for the exit, with one deadline
// covering both phases. An empty argv is rejected by spawn_child, before argv.front() is read
// here.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  SpawnedChild child = spawn_child(argv, {.cwd = options.cwd, .own_process_group = true});
  const std::string& program = argv.front();
  const pid_t pid = child.pid;
  Fd& out_read = child.stdout_fd;
  Fd& err_read = child.stderr_fd;

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_s);
  bool out_open = true, err_open = true;
  std::optional<std::string> failure;
  bool timed_out = false, too_large = false;
  char buffer[65536];
  // Both pipes are watched together: reading one to its end first could block forever while the
  // child is stuck writing to the other, full one.
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd fds[2];
    int count = 0;
    if (out_open) fds[count++] = {out_read.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err_read.get(), POLLIN, 0};
    // `left` was cut to whole milliseconds, so one is added to sleep past the deadline instead of
    // just short of it: 5.7 ms left waits 6. The cap keeps the value within an int; a longer limit
    // just takes more rounds.
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(left.count() + 1, 1'000'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = fmt::format("Cannot wait for {}: {}", program, std::strerror(errno));
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out_read.get();
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // Zero is end of file. A read error also ends this pipe, without failing the run.
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        continue;
      }
      (is_out ? result.stdout_bytes : result.stderr_bytes).append(buffer, static_cast<std::size_t>(got));
    }
    // Checked after each round, in which a pipe adds at most one buffer of 65536 bytes, so memory
    // use passes the limit by no more than two buffers.
    if (result.stdout_bytes.size() + result.stderr_bytes.size() > options.max_output_bytes) {
      too_large = true;
      break;
    }
  }
  if (timed_out || too_large || failure) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Collects the killed child before throwing, so that no zombie is left behind.
    reap(pid);
    if (timed_out) throw ProcessTimeout(fmt::format("{} did not finish within {} s and was killed", program, options.timeout_s));
    if (too_large) throw ProcessOutputTooLarge(fmt::format("{} wrote more than {} bytes and was killed", program, options.max_output_bytes));
    throw ProcessError(*failure);
  }
  // Both pipes are closed: the child has exited or closed them; bound the wait for its exit too.
  while (true) {
    // A child may close its outputs and go on running, so its exit is polled about every
    // millisecond; a result of 0 means it is still alive.
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exit_code = exit_code_of(status);
      return result;
    }
    if (done < 0 && errno != EINTR) throw ProcessError(fmt::format("Cannot wait for {}: {}", program, std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      reap(pid);
      throw ProcessTimeout(fmt::format("{} did not finish within {} s and was killed", program, options.timeout_s));
    }
    ::usleep(1000);
  }
}

}  // namespace vantel_zorvane::utils
