// Host paths that name something other than a file, and output that nobody
// reads: neither may keep the program from ending. A line that takes bytes
// slowly is waited for; one that takes none for a minute is a caller gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dosfile.h"
#include "platform/line/keyboard.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"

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

namespace {

using platform::Sim;

constexpr int64_t Second = 1'000'000;

// One write of `size` bytes to the line as the case arranges it, on the
// simulated machine, in a child: whether the write went through, how much
// virtual time it took, what the line took and why the caller is gone.
struct StallRun {
  bool Written = false;
  double Seconds = -1;
  size_t Taken = 0;
  std::string Log;
};

StallRun WriteThroughLine(void (*arrange)(int64_t start), size_t size) {
  std::string dir = testsupport::MakeTempDir();
  const std::string log = dir + "/quorvex.log";
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    ::setenv("QUORVEX_LOG", log.c_str(), 1);
    platform::InstallProcessHandlers();
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 5, 1, 12));
    platform::LogStartup();
    // Exact spans: reading the clock lets no time pass.
    Sim().StepPerRead = 0;
    Sim().OutputToStandardOutput = false;
    const int64_t start = Sim().Now;
    arrange(start);
    std::string bytes(size, 'x');
    bool written = platform::WriteStandardOutput(bytes.data(), bytes.size());
    testsupport::ReportFromChild(std::to_string(written ? 1 : 0) + " " +
                                 std::to_string(double(Sim().Now - start) / Second) + " " +
                                 std::to_string(Sim().Output.size()));
  });
  StallRun run;
  std::istringstream report(child.Report);
  int written = 0;
  report >> written >> run.Seconds >> run.Taken;
  run.Written = written == 1;
  run.Log = testsupport::ReadText(log);
  testsupport::RemoveTree(dir);
  return run;
}

TEST(StalledLine, AWriteWaitsForALineThatKeepsTakingBytesAndGivesUpAfterAMinuteOfNone) {
  struct Case {
    const char* Name;
    void (*Arrange)(int64_t start);
    size_t Size;
    bool Written;
    double Seconds;
    const char* Logged;  // in the log, or nothing logged when null
  };
  const Case cases[] = {
      {"the line takes nothing for 59 s, then everything",
       [](int64_t start) { Sim().OutputStalledUntil = start + 59 * Second; }, 5000, true, 59,
       nullptr},
      {"the line takes nothing for 60 s",
       [](int64_t start) { Sim().OutputStalledUntil = start + 60 * Second; }, 5000, false, 60,
       "the caller's line took no byte for 60.0 s, with 5000 bytes waiting"},
      {"a 2400 bps line: 240 bytes a second, for more than two minutes",
       [](int64_t) {
         Sim().OutputBytesPerSecond = 240;
         Sim().OutputRoom = 1024;
       },
       32768, true, (32768 - 1024) / 240.0, nullptr},
      {"a line that took the first bytes and then none",
       [](int64_t) {
         Sim().OutputBytesPerSecond = 0;
         Sim().OutputRoom = 1000;
       },
       1500, false, 60, "took no byte for 60.0 s, with 500 bytes waiting"},
      {"the caller hangs up while the write waits",
       [](int64_t start) {
         Sim().OutputBytesPerSecond = 0;
         platform::SimHangUpAt(start + 5 * Second);
       },
       5000, false, 5, nullptr},
      {"the client's end of input while the write waits",
       [](int64_t start) {
         Sim().OutputBytesPerSecond = 0;
         Sim().InputEndsAt = start + 5 * Second;
       },
       5000, false, 5, nullptr},
      {"SIGHUP while the write waits",
       [](int64_t start) {
         Sim().OutputBytesPerSecond = 0;
         platform::SimSignalAt(start + 5 * Second, SIGHUP);
       },
       5000, false, 5, nullptr},
      {"Ctrl-Break while the write waits",
       [](int64_t start) {
         Sim().OutputBytesPerSecond = 0;
         platform::SimSignalAt(start + 5 * Second, SIGINT);
       },
       5000, false, 5, nullptr},
      // Keys typed before the end are still being acted on: the write waits for the line.
      {"an input that ended before the write",
       [](int64_t start) {
         platform::SimQueueInput("ab");
         Sim().InputEnded = true;
         platform::KeyPressed();
         Sim().OutputStalledUntil = start + 10 * Second;
       },
       5000, true, 10, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    StallRun run = WriteThroughLine(c.Arrange, c.Size);
    EXPECT_EQ(run.Written, c.Written);
    EXPECT_NEAR(run.Seconds, c.Seconds, 0.01);
    if (c.Written) {
      EXPECT_EQ(run.Taken, c.Size);
    }
    if (c.Logged) {
      EXPECT_NE(run.Log.find(c.Logged), std::string::npos) << run.Log;
    } else {
      EXPECT_EQ(run.Log.find("took no byte"), std::string::npos) << run.Log;
    }
  }
}

}  // namespace
