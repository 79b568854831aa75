// The whole run under injected faults: for each kind of system call, the
// Nth call fails (once, or from then on) for N = 1, 2, ... until a run no
// longer reaches it. Every run must end with an exit code the README lists
// and the message that goes with it, and leave every host byte as it was,
// apart from the zeroed records the node table may gain.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "tools/hostwriter/host_writer.h"

namespace {

namespace fs = std::filesystem;
using platform::Syscall;

constexpr const char* KindNames[] = {"Open", "Pread", "Pwrite",  "Fcntl", "Fstat",
                                     "Close", "Poll", "Stat",  "DirScan", "Read",
                                     "Write", "Socket", "LogOpen", "LogWrite"};
static_assert(std::size(KindNames) == size_t(Syscall::Count));

// The fault of the run in the child, for the syscall hook.
Syscall FaultKind = Syscall::Open;
uint64_t FaultAt = 0;

void NoteFaultReached(Syscall call, uint64_t count) {
  if (call == FaultKind && count == FaultAt) testsupport::ReportFromChild("reached");
}

// How many polls the run made, told as it ends: a wait that spins makes thousands.
void ReportPolls(int) {
  testsupport::ReportFromChild(" polls " + std::to_string(platform::SyscallCount(Syscall::Poll)));
}

// A write the line takes nothing of gives up after this, instead of a minute.
constexpr int64_t StallLimitInLoop = 200'000;

void KillAfterSeconds(int seconds) {
  struct sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGKILL;
  timer_t timer;
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return;
  struct itimerspec when{};
  when.it_value.tv_sec = seconds;
  ::timer_settime(timer, 0, &when, nullptr);
}

// A signal raised at the Nth system call of any kind, while the run has not
// written to the caller yet: a hang-up or Ctrl-Break during start-up.
int StartupSignal = 0;
uint64_t StartupCalls = 0;
bool StartupOver = false;

void RaiseDuringStartup(Syscall call, uint64_t) {
  if (StartupOver) return;
  if (call == Syscall::Write) StartupOver = true;
  if (++StartupCalls != FaultAt) return;
  testsupport::ReportFromChild("reached");
  ::raise(StartupSignal);
}

using Snapshot = std::map<std::string, hostwriter::Bytes>;

Snapshot TakeSnapshot(const std::string& dir) {
  Snapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), dir).string();
    EXPECT_TRUE(hostwriter::ReadFile(entry.path().string(), files[name])) << name;
  }
  return files;
}

// Where the log goes: QUORVEX_LOG, and standard error, where it goes when
// that cannot be opened.
struct LogPaths {
  std::string Log = "/dev/null", Errors = "/dev/null";
};

struct FaultLoop : ::testing::Test {
  std::string dir;
  Snapshot original;

  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    hostwriter::HostDescription host;
    host.Config.DataDirectory = "DATA\\";
    host.Config.NodeCount = 3;         // locking on; the node table grows by two records
    host.Config.CallerFromConfig = 0;  // the caller from node record 0, no time limit
    host.Config.DelayMethod = 3;       // retries do not wait: the loop stays fast
    host.Nodes = {{1}, {1}};
    hostwriter::UserFields caller;
    caller.UserName = "Ann Smith";
    caller.CurrentSubboard = "TECH";
    caller.PageLength = 9;  // one pause, before the fifth of six lines
    host.Users = {caller};
    const char* names[] = {"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH", "ZOO"};
    for (const char* name : names) {
      hostwriter::HostSubboard s;
      s.Directory.Name = name;
      s.Directory.Path = "MSGS\\";
      s.Directory.Description = std::string("About ") + name;
      s.Header.Description = s.Directory.Description;
      s.Header.MessageCount = s.Header.HighMessage = 40;
      s.Members = {{"Zed", 1}, {"Ann Smith", 30}, {"Bob", 2}};
      s.HasBase = std::string(name) != "ZOO";
      host.Subboards.push_back(s);
    }
    host.HasOrderFile = true;
    host.OrderFileText = hostwriter::OrderFileLines({"CHAT", "# comment", "TECH", "GENERAL", "ZOO"});
    std::string error;
    ASSERT_TRUE(hostwriter::WriteHost(dir, host, &error)) << error;
    // Named in another case than on disk, so each open also scans a directory.
    host.Config.DataDirectory = "data\\";
    ASSERT_TRUE(hostwriter::WriteConfig(dir + "/CONFIG.SL2", host.Config));
    original = TakeSnapshot(dir);
  }
  void TearDown() override { testsupport::RemoveTree(dir); }

  struct Run {
    bool Reached = false;
    int ExitCode = -1;
    std::string Screen;
    std::string Log;  // what went to QUORVEX_LOG, when that is a file
    long Polls = -1;
  };

  // With `signal`, no call fails: the signal is raised at the nth call of
  // the start-up. Each run starts on a host as it was, with no log file and
  // an empty file for standard error.
  Run RunWithFault(Syscall kind, uint64_t n, int error, bool persistent, int signal = 0,
                   const LogPaths& log = {}) {
    for (const auto& [name, bytes] : original) hostwriter::WriteFile(dir + "/" + name, bytes);
    if (log.Log != "/dev/null") fs::remove(log.Log);
    FaultKind = kind;
    FaultAt = n;
    StartupSignal = signal;
    StartupCalls = 0;
    StartupOver = false;
    testsupport::ChildOptions options;
    options.KeepCarriageReturns = true;
    options.Input = "\r";  // answers the one pause; input stays open after it
    testsupport::ChildResult child = testsupport::RunInChild(
        [&] {
          // A run that hangs is killed and fails the test (SIGALRM would be
          // a hang-up to the program, ending it as a listed outcome).
          KillAfterSeconds(10);
          fs::current_path(dir);
          ::unsetenv("RADEZ");
          ::setenv("QUORVEX_CHARSET", "utf8", 1);
          ::setenv("QUORVEX_LOG", log.Log.c_str(), 1);
          std::FILE* errors = std::freopen(log.Errors.c_str(), "w", stderr);
          if (!errors) ::_exit(90);
          platform::SetOutputStallLimit(StallLimitInLoop);
          platform::SetExitHook(ReportPolls);
          platform::ClearSyscallFaults();
          platform::ResetSyscallCounts();
          platform::SetSyscallHook(signal ? RaiseDuringStartup : NoteFaultReached);
          if (n && !signal) platform::FailSyscall(kind, n, error, persistent);
          driver::RunProgram();
        },
        options);
    Run run;
    run.Reached = child.Report.find("reached") != std::string::npos;
    run.ExitCode = child.ExitCode;
    run.Screen = testsupport::DecodeScreen(child.Output).ScreenText();
    size_t polls = child.Report.find(" polls ");
    if (polls != std::string::npos) run.Polls = std::stol(child.Report.substr(polls + 7));
    if (log.Log != "/dev/null") run.Log = testsupport::ReadText(log.Log);
    return run;
  }

  // The exit code is one the README lists and the screen carries its message.
  static void ExpectListedOutcome(const Run& run, bool outputWhole) {
    const std::string& s = run.Screen;
    auto has = [&](const char* text) { return s.find(text) != std::string::npos; };
    static const std::regex fileError("(READ|WRITE) Error [0-9]+ on file [^ ]+");
    const bool fileStop = std::regex_search(s, fileError);
    switch (run.ExitCode) {
      case 0:
        EXPECT_TRUE(has("Totals:") || !outputWhole) << s;
        EXPECT_FALSE(fileStop) << s;
        break;
      case 2:
        EXPECT_TRUE(fileStop || has("Share not detected.  Load SHARE.EXE or equivalent.") ||
                    has("Invalid file handle") || has("SHARE buffer overflow"))
            << s;
        break;
      case 37:
        EXPECT_TRUE(has("Could not open CONFIG.SL2!  Halting.") && has("Error code = 37")) << s;
        break;
      case 203:
        EXPECT_TRUE(has("203")) << s;
        break;
      case 255:  // the caller is gone: input or output failed
        EXPECT_FALSE(fileStop) << s;
        break;
      case -1:
        ADD_FAILURE() << "killed: a crash or a hang\n" << s;
        break;
      default:  // an I/O error the program does not handle itself
        EXPECT_TRUE(has(("I/O error " + std::to_string(run.ExitCode)).c_str()))
            << run.ExitCode << "\n" << s;
    }
  }

  // Every file as it was; the node table may only have gained zero records.
  void ExpectHostUnchanged() {
    Snapshot now = TakeSnapshot(dir);
    ASSERT_EQ(now.size(), original.size()) << "a file appeared or vanished";
    for (const auto& [name, before] : original) {
      const hostwriter::Bytes& after = now[name];
      if (fs::path(name).filename() == "NODES.SL2") {
        ASSERT_GE(after.size(), before.size()) << name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << name;
        EXPECT_EQ((after.size() - before.size()) % 128, 0u) << name;
        EXPECT_TRUE(std::all_of(after.begin() + long(before.size()), after.end(),
                                [](uint8_t b) { return b == 0; }))
            << name;
      } else {
        EXPECT_TRUE(after == before) << name << " changed";
      }
    }
  }
};

// One kind of call per test, so that the kinds run side by side.
struct FaultLoopByKind : FaultLoop, ::testing::WithParamInterface<int> {};

TEST_P(FaultLoopByKind, EveryFailedCallEndsWithAListedOutcomeAndLeavesTheHostAsItWas) {
  const Syscall kind = Syscall(GetParam());
  const char* name = KindNames[GetParam()];
  std::map<int, int> outcomes[2];  // once, from then on: exit code -> runs
  const LogPaths log{dir + ".log"};
  for (bool persistent : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(name) + (persistent ? " from then on" : " once") + ", call " +
                   std::to_string(n));
      Run run = RunWithFault(kind, n, EIO, persistent, 0, log);
      if (!run.Reached) break;
      ++outcomes[persistent][run.ExitCode];
      // A failed write loses what it carried, the totals line included.
      ExpectListedOutcome(run, kind != Syscall::Write);
      ExpectHostUnchanged();
      // With every poll failing no key can be seen: the caller's line cannot
      // be watched, so the run ends as a hang-up, soon and without spinning.
      if (kind == Syscall::Poll && persistent) {
        EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 255) << run.ExitCode;
        if (run.ExitCode == 255) {
          EXPECT_NE(run.Log.find("the caller hung up (the line cannot be watched)"),
                    std::string::npos)
              << run.Log;
        }
        EXPECT_GE(run.Polls, 0);
        EXPECT_LT(run.Polls, 1000);
      }
      if (HasFatalFailure() || n > 5000) return;
    }
  }
  fs::remove(log.Log);
  EXPECT_FALSE(outcomes[0].empty()) << "no " << name << " call in a whole run";
  for (bool persistent : {false, true}) {
    int faults = 0;
    std::string codes;
    for (const auto& [code, runs] : outcomes[persistent]) {
      faults += runs;
      codes += "  exit " + std::to_string(code) + ": " + std::to_string(runs);
    }
    std::printf("%-8s %-13s %4d faults%s\n", name, persistent ? "from then on" : "once", faults,
                codes.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, FaultLoopByKind, ::testing::Range(0, int(Syscall::Count)),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(KindNames[info.param]);
                         });

// The status line's "Time: m/limit" counts the minutes on line, so two runs
// a minute boundary apart differ there and nowhere else.
std::string WithoutTimeField(const std::string& screen) {
  std::string out = screen;
  size_t at = out.rfind("Time: ");
  if (at == std::string::npos) return out;
  size_t end = out.find(' ', at + 6);
  out.replace(at, (end == std::string::npos ? out.size() : end) - at, "Time: -");
  return out;
}

// An interrupted call is retried where the program makes it: the run ends
// exactly as the clean one.
TEST_F(FaultLoop, InterruptedCallsAreRetriedAndChangeNothing) {
  Run clean = RunWithFault(Syscall::Open, 0, 0, false);
  ASSERT_EQ(clean.ExitCode, 0) << clean.Screen;
  for (Syscall kind : {Syscall::Open, Syscall::Pread, Syscall::Pwrite, Syscall::Fcntl,
                       Syscall::Poll, Syscall::Read, Syscall::Write}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(KindNames[size_t(kind)]) + ", call " + std::to_string(n));
      Run run = RunWithFault(kind, n, EINTR, false);
      if (!run.Reached) break;
      EXPECT_EQ(run.ExitCode, clean.ExitCode);
      EXPECT_EQ(WithoutTimeField(run.Screen), WithoutTimeField(clean.Screen));
      ExpectHostUnchanged();
      if (HasFailure()) return;
    }
  }
}

// The log's own calls failing (EIO) or finding no room at once (EAGAIN, as a
// FIFO whose reader has stopped answers): the run is the clean one but for
// the minutes on line, the host is as it was, and the log loses only the
// lines it could not take, which the next line that gets through counts.
TEST_F(FaultLoop, TheLogsOwnFaultsChangeNothingButTheLog) {
  const std::string logDir = testsupport::MakeTempDir();
  LogPaths paths{logDir + "/sysop.log", logDir + "/errors"};
  auto texts = [](const std::string& path) {
    std::vector<std::string> lines;
    if (fs::exists(path)) lines = testsupport::LogTexts(testsupport::ReadLogFile(path));
    return lines;
  };
  Run clean = RunWithFault(Syscall::LogOpen, 0, 0, false, 0, paths);
  ASSERT_EQ(clean.ExitCode, 0) << clean.Screen;
  const std::vector<std::string> lines = texts(paths.Log);
  ASSERT_GE(lines.size(), 3u);  // the start line, a base without files, the end

  for (Syscall kind : {Syscall::LogOpen, Syscall::LogWrite}) {
    for (int error : {EIO, EAGAIN}) {
      for (bool persistent : {false, true}) {
        int faults = 0;
        for (uint64_t n = 1;; ++n) {
          SCOPED_TRACE(std::string(KindNames[size_t(kind)]) + " " + std::strerror(error) +
                       (persistent ? " from then on" : " once") + ", call " + std::to_string(n));
          Run run = RunWithFault(kind, n, error, persistent, 0, paths);
          if (!run.Reached) break;
          ++faults;
          EXPECT_EQ(run.ExitCode, clean.ExitCode);
          EXPECT_EQ(WithoutTimeField(run.Screen), WithoutTimeField(clean.Screen));
          ExpectHostUnchanged();
          std::vector<std::string> want;
          std::string where = paths.Log;
          if (kind == Syscall::LogOpen) {
            // Standard error, not the screen here, takes the lines instead.
            where = paths.Errors;
            want = lines;
            want.insert(want.begin() + 1, "cannot open the log QUORVEX_LOG=\"" + paths.Log +
                                              "\": " + std::strerror(error) +
                                              "; logging on standard error instead");
          } else {
            const size_t lost = size_t(n - 1);
            want.assign(lines.begin(), lines.begin() + long(lost));
            if (!persistent && lost + 1 < lines.size()) {
              want.push_back(testsupport::LostLines(1) + lines[lost + 1]);
              want.insert(want.end(), lines.begin() + long(lost) + 2, lines.end());
            }
          }
          EXPECT_EQ(texts(where), want);
          if (HasFailure() || n > 100) break;
        }
        EXPECT_GT(faults, 0);
        std::printf("%-8s %-6s %-13s %3d faults\n",
                    KindNames[size_t(kind)], error == EIO ? "EIO" : "EAGAIN",
                    persistent ? "from then on" : "once", faults);
      }
    }
  }
  testsupport::RemoveTree(logDir);
}

// A hang-up or Ctrl-Break at each system call of the start-up, up to the
// first byte written to the caller: the run ends with 255 and the line that
// names the signal, Ctrl-Break with its "^C", and the host as it was.
TEST_F(FaultLoop, ASignalDuringStartUpEndsTheRunWithItsCode) {
  const std::string log = dir + ".log";
  struct Case {
    int Signal;
    const char* Logged;
  } cases[] = {
      {SIGHUP, "exit code 255: the caller hung up (SIGHUP"},
      {SIGTERM, "exit code 255: the caller hung up (SIGTERM"},
      {SIGINT, "exit code 255: Ctrl-Break (SIGINT)"},
  };
  for (const Case& c : cases) {
    uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(c.Logged) + ", call " + std::to_string(n));
      Run run = RunWithFault(Syscall::Open, n, 0, false, c.Signal, LogPaths{log});
      if (!run.Reached) break;
      EXPECT_EQ(run.ExitCode, 255) << run.Screen;
      EXPECT_EQ(run.Screen.find("^C") != std::string::npos, c.Signal == SIGINT) << run.Screen;
      EXPECT_NE(run.Log.find(c.Logged), std::string::npos) << run.Log;
      ExpectHostUnchanged();
      if (HasFailure() || n > 5000) break;
    }
    EXPECT_GT(n, 1u) << "no system call before the first write";
    std::printf("%-8s %4d signals during start-up, each exit 255\n", strsignal(c.Signal), int(n - 1));
  }
  std::remove(log.c_str());
}

// A line that takes nothing from the Nth screen write on (it reports room
// and takes no byte): the run ends as a caller gone once the stall limit
// has passed, with the log saying so. A line full for one write only
// changes nothing.
TEST_F(FaultLoop, ScreenWritesThatBlockEndAsTheStallRuleSays) {
  const LogPaths log{dir + ".log"};
  Run clean = RunWithFault(Syscall::Write, 0, 0, false, 0, log);
  ASSERT_EQ(clean.ExitCode, 0) << clean.Screen;
  int stalls = 0;
  for (bool persistent : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(persistent ? "from" : "only") + " write " + std::to_string(n));
      Run run = RunWithFault(Syscall::Write, n, EAGAIN, persistent, 0, log);
      if (!run.Reached) break;
      ExpectHostUnchanged();
      if (!persistent) {
        EXPECT_EQ(run.ExitCode, clean.ExitCode);
        EXPECT_EQ(WithoutTimeField(run.Screen), WithoutTimeField(clean.Screen));
        EXPECT_EQ(run.Log.find("took no byte"), std::string::npos) << run.Log;
        continue;
      }
      ++stalls;
      EXPECT_NE(run.Log.find("the caller's line took no byte for 0.2 s"), std::string::npos)
          << run.Log;
      // A stall in the very last writes comes after the end's exit code was chosen.
      if (run.ExitCode != clean.ExitCode) {
        EXPECT_EQ(run.ExitCode, 255);
        EXPECT_NE(run.Log.find("the caller hung up (standard output stalled)"), std::string::npos)
            << run.Log;
      }
      EXPECT_LT(run.Polls, 1000);
      if (HasFailure()) return;
    }
  }
  fs::remove(log.Log);
  EXPECT_GT(stalls, 0);
  std::printf("Write    blocking      %4d stalls\n", stalls);
}

}  // namespace
