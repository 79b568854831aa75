// The sysop log as the real binary writes it: the lines a misconfigured host
// gives, how each run ends, and that the caller's screen stays as it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/stalled_fifo.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::ScreenResult;

// The cause clause that the read-only cases expect word for word; each case puts the file's name
// before it and the consequence after it.
constexpr const char* ReadOnly =
    "the file is read-only, and host files are opened read-write, as other nodes do";
// Serves as both user and group id. The expected text in the ownership test spells out "uid 65534
// nobody", so the two must change together.
constexpr int Nobody = 65534;

struct SysopLogE2e : e2e::LoggedHostE2e {
  // The whole log, a start line known by its beginning.
  std::vector<std::string> Logged() { return testsupport::RunLogTexts(logPath); }

  // A run with the log in a file; the log must not reach the screen.
  ScreenResult RunLogged(RunOptions options = {}) {
    // options is this method's own copy, so the log setting does not leak into the caller's
    // options. RunBothWays depends on that: its next run without a log uses the same object.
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
    // At most three pairs are run, and the loop stops at the first that agrees. The expectations
    // after it judge the last pair, so a difference that persists through all three fails the
    // test.
    for (int pair = 0; pair < 3; ++pair) {
      // Both runs of a pair start without a log, so what Logged() reads afterwards comes from the
      // last logged run alone, however many pairs were needed.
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
    std::vector<std::string> lines;  // the case's own; "@" stands for the host directory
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
        "for there because RADEZ is \"C:\\BBS\""}},
      {"a read-only NODES.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/NODES.SL2").c_str(), 0444); },
       37,
       {std::string("cannot open \"DATA\\NODES.SL2\" (native @/DATA/NODES.SL2) read-write: ") +
            ReadOnly + "; trying the home directory",
        "cannot open \"NODES.SL2\" (native @/NODES.SL2) read-write: no such file in @"}},
      {"a read-only USER.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/USER.SL2").c_str(), 0444); },
       0,
       {std::string("cannot open \"DATA\\USER.SL2\" (native @/DATA/USER.SL2) read-write: ") +
            ReadOnly +
            "; the caller is shown without a name, with access level 0 and the default page "
            "length"}},
      {"a read-only SUBBOARD.SL2",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/DATA/SUBBOARD.SL2").c_str(), 0444); },
       0,
       {std::string(
            "cannot open \"DATA\\SUBBOARD.SL2\" (native @/DATA/SUBBOARD.SL2) read-write: ") +
            ReadOnly + "; no subboard is listed"}},
      {"a read-only .HDR",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/MSGS/GENERAL.HDR").c_str(), 0444); },
       0,
       {std::string("cannot open \"MSGS\\GENERAL.HDR\" (native @/MSGS/GENERAL.HDR) read-write: ") +
            ReadOnly + "; subboard GENERAL is listed without its counts"}},
      {"a read-only MAIN.SUB",
       [](SysopLogE2e& t, RunOptions&) { chmod((t.dir + "/MAIN.SUB").c_str(), 0444); },
       0,
       {std::string("cannot open \"MAIN.SUB\" (native @/MAIN.SUB) read-write: ") + ReadOnly +
            "; no order file is used: the directory's order stands"}},
      {"NODES.SL2 in the home directory alone, a layout of its own",
       [](SysopLogE2e& t, RunOptions&) {
         fs::rename(t.dir + "/DATA/NODES.SL2", t.dir + "/NODES.SL2");
       },
       0, {}},
      {"a node record naming no user",
       [](SysopLogE2e& t, RunOptions&) {
         ASSERT_TRUE(hostwriter::WriteNodes(t.dir + "/DATA/NODES.SL2", {{0}}));
       },
       0,
       {"record 0 of NODES.SL2 names user number 0, which is no user: the caller is shown "
        "without a name, with access level 0 and the default page length"}},
      {"a CONFIG.SL2 one byte short",
       [](SysopLogE2e& t, RunOptions&) { fs::resize_file(t.dir + "/CONFIG.SL2", 6857); },
       1,
       {"\"CONFIG.SL2\" (native @/CONFIG.SL2): version mismatch: the file is 6857 bytes, not "
        "6858"}},
      {"a missing .MBR",
       [](SysopLogE2e& t, RunOptions&) { fs::remove(t.dir + "/MSGS/TECH.MBR"); },
       0,
       {"cannot open \"MSGS\\TECH.MBR\" (native @/MSGS/TECH.MBR) read-write: no such file in "
        "@/MSGS; subboard TECH is listed without its counts"}},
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
    std::vector<std::string> own;
    for (const std::string& line : c.lines) own.push_back(WithHostDir(line));
    EXPECT_EQ(Logged(), testsupport::CallerRunLog(own, testsupport::ExitLine(c.exitCode)));
  }
}

// Whether the program can be started as user `uid` (its directories may be closed to it).
bool CanRunAs(int uid) {
  std::string binary = testsupport::QuorvexBinary();
  pid_t pid = ::fork();
  // The check runs in a child because setuid by root cannot be taken back. It must precede access,
  // which judges by the real user id that setuid changes. _exit keeps the child from running the
  // test program's exit handlers or flushing its copied output buffers.
  if (pid == 0) ::_exit(::setuid(uid_t(uid)) == 0 && ::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  int status = 0;
  // A signal can interrupt the wait before the child has ended; only that case is tried again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a no, just like one that answers 1.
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
  EXPECT_EQ(Logged(),
            testsupport::CallerRunLog(
                {"cannot open \"DATA\\USER.SL2\" (native " + real +
                 "/DATA/USER.SL2) read-write: the file is owned by another user (uid 0 "
                 "root, mode rw-r--r--), and uid 65534 nobody may not open it "
                 "read-write; the caller is shown without a name, with access level 0 "
                 "and the default page length"},
                testsupport::ExitLine(0)));
}

TEST_F(SysopLogE2e, EveryEndingNamesItsCause) {
  host.Users[0].PageLength = 5;  // one pause, before the second line
  struct Case {
    const char* what;
    testsupport::KeyStep step;
    int exitCode;
    std::string why;  // of the exit line
  } cases[] = {
      {"Enter to the end", {"More...", "\r"}, 0, "the listing is complete"},
      {"Stop", {"More...", "s"}, 1, "the caller chose Stop"},
      {"SIGHUP", {"More...", "", 0, SIGHUP}, 255, "the caller hung up (SIGHUP)"},
      {"SIGTERM", {"More...", "", 0, SIGTERM}, 255, "the caller hung up (SIGTERM)"},
      {"Ctrl-C", {"More...", "\x03"}, 255, "Ctrl-Break (Ctrl-C from the caller)"},
      {"SIGINT", {"More...", "", 0, SIGINT}, 255, "Ctrl-Break (SIGINT)"},
      {"SIGUSR1", {"More...", "", 0, SIGUSR1}, 255, "the caller hung up (SIGUSR1)"},
      {"SIGALRM", {"More...", "", 0, SIGALRM}, 255, "the caller hung up (SIGALRM)"},
  };
  WriteHostFiles();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logPath);
    RunOptions options;
    options.Keys = {c.step};
    ScreenResult screen = RunLogged(options);
    EXPECT_EQ(screen.ExitCode, c.exitCode) << screen.ScreenText();
    EXPECT_EQ(Logged(), testsupport::CallerRunLog({}, testsupport::ExitLine(c.exitCode, c.why)));
  }

  // On a pipe that ends, the end of input is what tells.
  fs::remove(logPath);
  RunOptions options;
  options.WorkDir = dir;
  options.Set = {{"QUORVEX_LOG", logPath}};
  testsupport::PipeResult piped = testsupport::RunWithPipes(options);
  EXPECT_EQ(piped.ExitCode, 255);
  EXPECT_EQ(Logged(), testsupport::CallerRunLog(
                          {}, testsupport::ExitLine(255, "the caller hung up (end of input)")));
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
  // Each run: its own lines for the order file and the 150 bases, and those every run writes.
  const size_t lines = testsupport::CallerRunLog(std::vector<std::string>(151), "").size();
  for (const auto& [pid, count] : perRun) EXPECT_EQ(size_t(count), lines) << pid;
}

// A log the program cannot write to never holds up the caller: a FIFO whose
// reader has stopped (filled to the brim here) and one nobody reads.
TEST_F(SysopLogE2e, ALogThatTakesNoLinesDelaysNeitherTheListingNorTheHangUp) {
  host.Users[0].PageLength = 5;  // one pause, before the second line
  WriteHostFiles();
  const std::string fifo = dir + "/log.fifo";
  for (bool stalled : {true, false}) {
    SCOPED_TRACE(stalled ? "a reader that has stopped" : "no reader");
    // The stalled run makes the FIFO; the run with no reader finds it left.
    std::optional<testsupport::StalledFifo> log;
    if (stalled) {
      ASSERT_TRUE(log.emplace().Make(fifo, 0));
    }
    RunOptions options;
    options.Set = {{"QUORVEX_LOG", fifo}};
    // At the prompt the reader catches up; then the caller hangs up.
    testsupport::KeyStep catchUp{"More...", ""};
    catchUp.Action = [&] {
      if (log) testsupport::Drain(log->Reader);
    };
    options.Keys = {catchUp, {"", "", 0, 0, true}};
    ScreenResult screen = Run(options);
    EXPECT_EQ(screen.ExitCode, 255) << screen.ScreenText();
    EXPECT_GE(screen.HangUpToExitMs, 0);
    EXPECT_LT(screen.HangUpToExitMs, 1000);
    if (stalled) {
      const std::string drained = log->LoggedAfterFiller();
      std::vector<std::string> lines = testsupport::LogTexts(testsupport::ParseLog(drained));
      ASSERT_FALSE(lines.empty()) << drained;
      // The start line was lost; the first line through says so.
      const std::string lost = testsupport::LostLines(1);
      EXPECT_EQ(lines[0].rfind(lost, 0), 0u) << lines[0];
      lines[0].erase(0, lost.size());
      // What the hang-up is named by depends on what the program noticed first.
      EXPECT_TRUE(lines.back().starts_with("exit code 255: the caller hung up")) << lines.back();
      EXPECT_EQ(lines, testsupport::EndedLog({}, lines.back()));
    }
  }
  // Where the refusal is told: on standard error, when that is no screen.
  RunOptions options;
  options.WorkDir = dir;
  options.Set = {{"QUORVEX_LOG", fifo}};
  testsupport::PipeResult piped = testsupport::RunWithPipes(options);
  EXPECT_EQ(piped.ExitCode, 255);
  EXPECT_NE(piped.Errors.find("cannot open the log QUORVEX_LOG=\"" + fifo +
                              "\": nobody reads it; logging on standard error instead"),
            std::string::npos)
      << piped.Errors;
}

// Host bytes, paths and environment values reach the log as escapes: no
// byte of it but the line ends is a control.
TEST_F(SysopLogE2e, HostileNamesPathsAndEnvironmentValuesAreLoggedAsEscapes) {
  hostwriter::HostSubboard named, pathed;
  named.Directory.Name = "\x1b[31mX";
  named.Directory.Path = "MSGS\\";
  named.HasBase = false;
  pathed.Directory.Name = "PATHED";
  pathed.Directory.Path = "MS\aGS\\";
  pathed.HasBase = false;
  host.Subboards.push_back(named);
  host.Subboards.push_back(pathed);
  host.Users[0].UserName = "Ann\x1b[2J\x9b";
  host.HasOrderFile = false;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    bool configHere;
    std::vector<std::string> logged;  // parts some line holds
  } cases[] = {
      {"names and the charset",
       {{"QUORVEX_CHARSET", "\x1b]0;owned\a"}},
       true,
       {"start: caller \"Ann\\x1b[2J\\x9b\"",
        "QUORVEX_CHARSET \"\\x1b]0;owned\\x07\" is neither cp437 nor utf8",
        "cannot open \"MSGS\\\\x1b[31mX.HDR\"", "subboard \\x1b[31mX is listed",
        "cannot open \"MS\\x07GS\\PATHED.HDR\""}},
      {"RADEZ", {{"RADEZ", "C:\\\x1b[5mBBS\\xy"}}, false,
       {"RADEZ is \"C:\\\\x1b[5mBBS\\x5cxy\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::RemoveTree(dir);
    fs::create_directory(dir);
    WriteHostFiles();
    if (!c.configHere) fs::remove(dir + "/CONFIG.SL2");
    RunOptions options;
    options.Set = c.env;
    fs::remove(logPath);
    RunLogged(options);
    const std::string text = testsupport::ReadText(logPath);
    for (char byte : text)
      ASSERT_TRUE(byte == '\n' || (uint8_t(byte) >= 0x20 && byte != 0x7F))
          << "control byte " << int(uint8_t(byte)) << " in\n" << text;
    for (const std::string& part : c.logged)
      EXPECT_NE(text.find(part), std::string::npos) << part << "\nnot in\n" << text;
  }
}

// Each run's first line tells it apart: the caller, the kind of line, the
// charset and the terminal's size.
TEST_F(SysopLogE2e, EachRunStartsWithALineNamingCallerLineCharsetAndSize) {
  host.Config.NodeNumber = 0;  // node 0 is named like any other
  host.Nodes = {{1}};
  WriteHostFiles();
  struct Case {
    const char* what;
    int kind;  // 0 pty, 1 pipes, 2 socket pair, 3 TCP
    std::vector<std::pair<std::string, std::string>> env;
    std::string start;  // a regular expression
  } cases[] = {
      {"a pty", 0, {}, "start: caller \"Ann Smith\" on a tty \\(/dev/pts/\\d+\\), charset UTF-8, terminal 80 x 25"},
      {"a pty, raw CP437", 0, {{"QUORVEX_CHARSET", "cp437"}},
       "start: caller \"Ann Smith\" on a tty \\(/dev/pts/\\d+\\), charset raw CP437, terminal 80 x 25"},
      {"pipes", 1, {}, "start: caller \"Ann Smith\" on a pipe, charset UTF-8, terminal size not reported"},
      {"a socket pair", 2, {},
       "start: caller \"Ann Smith\" on a socket pair, charset UTF-8, terminal size not reported"},
      {"a TCP connection", 3, {},
       "start: caller \"Ann Smith\" on a TCP connection from 127\\.0\\.0\\.1 port \\d+, charset UTF-8, "
       "terminal (size not reported|\\d+ x \\d+)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(logPath);
    RunOptions options;
    options.WorkDir = dir;
    options.Set = c.env;
    options.Set.emplace_back("QUORVEX_LOG", logPath);
    if (c.kind == 0) {
      options.Keys = {{"Totals:", ""}};
      EXPECT_EQ(Run(options).ExitCode, 0);
    } else if (c.kind == 1) {
      testsupport::RunWithPipes(options);
    } else {
      options.Keys = {{"Totals:", "", 0, 0, true}};
      testsupport::RunOnSocket(options, c.kind == 2 ? testsupport::SocketLine::Pair
                                                    : testsupport::SocketLine::Tcp);
    }
    std::vector<testsupport::LogEntry> entries = testsupport::ReadLogFile(logPath);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(std::regex_match(entries[0].Text, std::regex(c.start))) << entries[0].Text;
    for (const testsupport::LogEntry& e : entries) EXPECT_EQ(e.Node, 0) << e.Text;
  }

  // A run that ends before it knows its caller still starts with the line.
  fs::remove(dir + "/CONFIG.SL2");
  fs::remove(logPath);
  RunLogged();
  EXPECT_EQ(Logged(), testsupport::CallerRunLog({"cannot find \"CONFIG.SL2\" (native " + real +
                                                 "/CONFIG.SL2): no such file in " + real +
                                                 "; RADEZ is not set, so no other directory is "
                                                 "searched"},
                                                testsupport::ExitLine(37)));
  std::vector<testsupport::LogEntry> entries = testsupport::ReadLogFile(logPath);
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(std::regex_match(entries[0].Text,
                               std::regex("start: no caller yet, on a tty \\(/dev/pts/\\d+\\), "
                                          "charset UTF-8, terminal 80 x 25")))
      << entries[0].Text;
  EXPECT_EQ(entries[0].Node, -1) << "before CONFIG.SL2 is read";
}

}  // namespace
