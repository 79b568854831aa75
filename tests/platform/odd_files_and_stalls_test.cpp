// Host paths that name something other than a file, and output that nobody
// reads: neither may keep the program from ending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/dosfile.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "tests/support/paths.h"

namespace {

TEST(OddFiles, FifosDevicesAndDirectoriesAreRefusedAtOnce) {
  std::string dir = testsupport::MakeTempDir();
  ASSERT_EQ(mkfifo((dir + "/MAIN.SUB").c_str(), 0644), 0);
  struct Case {
    std::string path;
    uint8_t mode;
  } cases[] = {
      {dir + "/MAIN.SUB", platform::OpenReadOnly},
      {dir + "/MAIN.SUB", platform::OpenReadWriteDenyNone},
      {"/dev/zero", platform::OpenReadOnly},
      {"/dev/null", platform::OpenReadWriteDenyNone},
      {dir, platform::OpenReadOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::DosFile file;
    platform::AssignFile(file, c.path);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::OpenFile(file, c.mode), platform::DosAccessDenied);
    EXPECT_FALSE(file.IsOpen);
    // A FIFO without a writer would block a plain open for good.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  testsupport::RemoveTree(dir);
}

TEST(OddFiles, StalledOutputIsGivenUpOnHangUp) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    platform::InstallProcessHandlers();
    std::vector<char> bytes(1 << 20, 'x');  // far more than the pipe holds
    bool ok = platform::WriteStandardOutput(bytes.data(), bytes.size());
    _exit(ok ? 1 : 7);
  }
  close(pipeFds[1]);
  usleep(200 * 1000);  // the child is now blocked in its write; nobody reads
  kill(child, SIGHUP);
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10 * 1000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(pipeFds[0]);
  ASSERT_NE(done, 0) << "the write did not give up";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
