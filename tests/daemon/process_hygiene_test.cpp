/*
 * Checks on real pipes, sockets and files that a write to a pipe without a reader fails with EPIPE
 * and that descriptors carry the close-on-exec flag.
 */
#include "vantel_zorvane/daemon/process_hygiene.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vantel_zorvane::daemon {
namespace {

TEST(ProcessHygiene, AWriteToAClosedPipeFailsWithEpipeOnceSigpipeIsIgnored) {
  // The signal disposition belongs to the whole process and the test does not restore it, so later
  // tests in the same process run with SIGPIPE ignored too.
  ignore_sigpipe();
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::close(ends[0]);
  errno = 0;
  EXPECT_EQ(::write(ends[1], "x", 1), -1);  // without the ignore, the process would end here
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[1]);
}

TEST(ProcessHygiene, FilesAndSocketsAreOpenedCloseOnExec) {
  const std::string path = ::testing::TempDir() + "process_hygiene_lock";
  const int file = open_cloexec(path, O_RDWR | O_CREAT);
  EXPECT_TRUE(is_cloexec(file));
  ::close(file);
  ::unlink(path.c_str());
  const int socket = socket_cloexec(AF_UNIX, SOCK_STREAM);
  EXPECT_TRUE(is_cloexec(socket));
  ::close(socket);
  int ends[2];
  // Plain pipe() sets no close-on-exec flag, so the change made by set_cloexec can be seen.
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_FALSE(is_cloexec(ends[0]));
  set_cloexec(ends[0]);
  EXPECT_TRUE(is_cloexec(ends[0]));
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_THROW(open_cloexec(::testing::TempDir() + "missing/dir/file", O_RDONLY), std::system_error);
}

}  // namespace
}  // namespace vantel_zorvane::daemon
