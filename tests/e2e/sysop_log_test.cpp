// The sysop log as the real binary writes it: the lines a misconfigured host
// gives, how each run ends, and that the caller's screen stays as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/log_lines.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::ScreenResult;

constexpr const char* ReadOnly =
    "the file is read-only, and host files are opened read-write, as other nodes do";
constexpr int Nobody = 65534;

struct SysopLogE2e : e2e::LoggedHostE2e {
  std::vector<std::string> Logged() {
    return testsupport::LogTexts(testsupport::ReadLogFile(logPath));
  }

  // A run with the log in a file; the log must not reach the screen.
  ScreenResult RunLogged(RunOptions options = {}) {
    options.Set.emplace_back("QUORVEX_LOG", logPath);
    ScreenResult screen = Run(options);
    EXPECT_EQ(screen.Output.find("quorvex["), std::string::npos) << screen.ScreenText();
    return screen;
  }
  // The same run with and without the log: the caller's screen is the same
  // to the byte. A minute that turns between the two runs changes the status
  // line, so a pair that differs is run once more.
  ScreenResult RunBothWays(RunOptions options = {}) {
    ScreenResult withLog, without;
    for (int pair = 0; pair < 3; ++pair) {
      fs::remove(logPath);
      without = Run(options);
      EXPECT_EQ(without.Output.find("quorvex["), std::string::npos) << "standard error is the pty";
      withLog = RunLogged(options);
      if (withLog.Output == without.Output) break;
    }
    EXPECT_EQ(withLog.Output, without.Output);
    EXPECT_EQ(withLog.ExitCode, without.ExitCode);
    return withLog;
  }
};

TEST_F(SysopLogE2e, EachMisconfigurationIsNamedWithItsCause) {
  struct Case {
    const char* what;
    void (*prepare)(SysopLogE2e& t, RunOptions& options);
    int exitCode;
    std::vector<std::string> lines;  // "@" stands for the host directory
  } cases[] = {
      {"an unmapped drive in RADEZ",
       [](SysopLogE2e& t, RunOptions& options) {
         fs::remove(t.dir + "/CONFIG.SL2");
         options.Set = {{"RADEZ", "C:\\BBS"}};
       },
       37,
       {"cannot find \"CONFIG.SL2\" (native @/CONFIG.SL2): no such file in @; looked for first in "
        "the current directory",
        "cannot find \"C:\\BBS\\CONFIG.SL2\": drive C: is not mapped: set QUORVEX_DRIVE_C; looked "
        "for there because RADEZ is \"C:\\BBS\"",
        "exit code 37: stopped by an error (see the line before)"}},
      {"a read-only NODES.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/NODES.SL2").c_str(), 0444); },
       37,
       {std::string("cannot open \"DATA\\NODES.SL2\" (native @/DATA/NODES.SL2) read-write: ") +
            ReadOnly + "; trying the home directory",
        "cannot open \"NODES.SL2\" (native @/NODES.SL2) read-write: no such file in @",
        "exit code 37: stopped by an error (see the line before)"}},
      {"a read-only USER.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/USER.SL2").c_str(), 0444); },
       0,
       {std::string("cannot open \"DATA\\USER.SL2\" (native @/DATA/USER.SL2) read-write: ") +
            ReadOnly +
            "; the caller is shown without a name, with access level 0 and the default page "
            "length",
        "exit code 0: the listing is complete"}},
      {"a read-only SUBBOARD.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/SUBBOARD.SL2").c_str(), 0444); },
       0,
       {std::string(
            "cannot open \"DATA\\SUBBOARD.SL2\" (native @/DATA/SUBBOARD.SL2) read-write: ") +
            ReadOnly + "; no subboard is listed",
        "exit code 0: the listing is complete"}},
      {"a read-only .HDR",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/MSGS/GENERAL.HDR").c_str(), 0444); },
       0,
       {std::string("cannot open \"MSGS\\GENERAL.HDR\" (native @/MSGS/GENERAL.HDR) read-write: ") +
            ReadOnly + "; subboard GENERAL is listed without its counts",
        "exit code 0: the listing is complete"}},
      {"a read-only MAIN.SUB",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/MAIN.SUB").c_str(), 0444); },
       0,
       {std::string("cannot open \"MAIN.SUB\" (native @/MAIN.SUB) read-write: ") + ReadOnly +
            "; no order file is used: the directory's order stands",
        "exit code 0: the listing is complete"}},
      {"NODES.SL2 in the home directory alone, a layout of its own",
       [](SysopLogE2e& t, RunOptions&) {
         fs::rename(t.dir + "/DATA/NODES.SL2", t.dir + "/NODES.SL2");
       },
       0, {"exit code 0: the listing is complete"}},
      {"a node record naming no user",
       [](SysopLogE2e& t, RunOptions&) {
         ASSERT_TRUE(hostwriter::WriteNodes(t.dir + "/DATA/NODES.SL2", {{0}}));
       },
       0,
       {"record 0 of NODES.SL2 names user number 0, which is no user: the caller is shown "
        "without a name, with access level 0 and the default page length",
        "exit code 0: the listing is complete"}},
      {"a CONFIG.SL2 one byte short",
       [](SysopLogE2e& t, RunOptions&) { fs::resize_file(t.dir + "/CONFIG.SL2", 6857); },
       1,
       {"\"CONFIG.SL2\" (native @/CONFIG.SL2): version mismatch: the file is 6857 bytes, not "
        "6858",
        "exit code 1: stopped by an error (see the line before)"}},
      {"a missing .MBR",
       [](SysopLogE2e& t, RunOptions&) { fs::remove(t.dir + "/MSGS/TECH.MBR"); },
       0,
       {"cannot open \"MSGS\\TECH.MBR\" (native @/MSGS/TECH.MBR) read-write: no such file in "
        "@/MSGS; subboard TECH is listed without its counts",
        "exit code 0: the listing is complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(dir);
    fs::create_directory(dir);
    WriteHostFiles();
    RunOptions options;
    c.prepare(*this, options);
    ScreenResult screen = RunBothWays(options);
    EXPECT_EQ(screen.ExitCode, c.exitCode) << screen.ScreenText();
    std::vector<std::string> want;
    for (std::string line : c.lines) {
      for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, real);
      want.push_back(line);
    }
    EXPECT_EQ(Logged(), want);
  }
}

// Whether the program can be started as user `uid` (its directories may be closed to it).
bool CanRunAs(int uid) {
  std::string binary = testsupport::QuorvexBinary();
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(::setuid(uid_t(uid)) == 0 && ::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SysopLogE2e, AFileOwnedByAnotherUserIsNamedWithBothUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  if (!CanRunAs(Nobody)) GTEST_SKIP() << "the program's directory is closed to uid " << Nobody;
  WriteHostFiles();
  // Everything belongs to the user the program runs as, but USER.SL2.
  ASSERT_EQ(::chown(dir.c_str(), Nobody, Nobody), 0);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(::chown(entry.path().c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(::chown((dir + "/DATA/USER.SL2").c_str(), 0, 0), 0);
  RunOptions options;
  options.RunAsUid = options.RunAsGid = Nobody;
  ScreenResult screen = RunBothWays(options);
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  std::vector<std::string> texts = Logged();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "cannot open \"DATA\\USER.SL2\" (native " + real +
                          "/DATA/USER.SL2) read-write: the file is owned by another user (uid 0 "
                          "root, mode rw-r--r--), and uid 65534 nobody may not open it "
                          "read-write; the caller is shown without a name, with access level 0 "
                          "and the default page length");
}

TEST_F(SysopLogE2e, EveryEndingNamesItsCause) {
  host.Users[0].PageLength = 5;  // one pause, before the second line
  struct Case {
    const char* what;
    testsupport::KeyStep step;
    int exitCode;
    std::string line;
  } cases[] = {
      {"Enter to the end", {"More...", "\r"}, 0, "exit code 0: the listing is complete"},
      {"Stop", {"More...", "s"}, 1, "exit code 1: the caller chose Stop"},
      {"SIGHUP", {"More...", "", 0, SIGHUP}, 255, "exit code 255: the caller hung up (SIGHUP)"},
      {"SIGTERM", {"More...", "", 0, SIGTERM}, 255, "exit code 255: the caller hung up (SIGTERM)"},
      {"Ctrl-C", {"More...", "\x03"}, 255, "exit code 255: Ctrl-Break (Ctrl-C from the caller)"},
      {"SIGINT", {"More...", "", 0, SIGINT}, 255, "exit code 255: Ctrl-Break (SIGINT)"},
      {"SIGUSR1", {"More...", "", 0, SIGUSR1}, 255, "exit code 255: the caller hung up (SIGUSR1)"},
      {"SIGALRM", {"More...", "", 0, SIGALRM}, 255, "exit code 255: the caller hung up (SIGALRM)"},
  };
  WriteHostFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logPath);
    RunOptions options;
    options.Keys = {c.step};
    ScreenResult screen = RunLogged(options);
    EXPECT_EQ(screen.ExitCode, c.exitCode) << screen.ScreenText();
    EXPECT_EQ(Logged(), std::vector<std::string>{c.line});
  }

  // On a pipe that ends, the end of input is what tells.
  fs::remove(logPath);
  RunOptions options;
  options.WorkDir = dir;
  options.Set = {{"QUORVEX_LOG", logPath}};
  testsupport::PipeResult piped = testsupport::RunWithPipes(options);
  EXPECT_EQ(piped.ExitCode, 255);
  EXPECT_EQ(Logged(),
            std::vector<std::string>{"exit code 255: the caller hung up (end of input)"});
}

TEST_F(SysopLogE2e, TwoRunsSharingALogKeepWholeLines) {
  // Many subboards without a base: a line each, so the two runs' lines mix.
  host.Subboards.clear();
  for (int n = 0; n < 150; ++n) {
    hostwriter::HostSubboard s;
    s.Directory.Name = "B" + std::to_string(n);
    s.Directory.Path = "MSGS\\";
    s.HasBase = false;
    host.Subboards.push_back(s);
  }
  host.Users[0].PageLength = 0;  // no pause before line 253
  host.HasOrderFile = false;
  WriteHostFiles();
  RunOptions options;
  options.WorkDir = dir;
  options.Set = {{"QUORVEX_LOG", logPath}};
  auto first = std::async(std::launch::async, [&] { return testsupport::RunInPty(options); });
  auto second = std::async(std::launch::async, [&] { return testsupport::RunInPty(options); });
  ScreenResult a = first.get(), b = second.get();
  ASSERT_FALSE(a.TimedOut || b.TimedOut);
  EXPECT_EQ(a.ExitCode, 0);
  EXPECT_EQ(b.ExitCode, 0);
  std::map<int, int> perRun;
  for (const testsupport::LogEntry& e : testsupport::ReadLogFile(logPath)) ++perRun[e.Pid];
  ASSERT_EQ(perRun.size(), 2u);
  // Each run: the order file, 150 bases, the exit line.
  for (const auto& [pid, count] : perRun) EXPECT_EQ(count, 152) << pid;
}

}  // namespace
