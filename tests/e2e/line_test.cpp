// The caller's line as hosts hand it to a door: a TCP socket that speaks
// telnet, a socketpair, a pty; a caller who hangs up while another node
// holds a lock; keys that would quit or suspend the door on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"

namespace {

using testsupport::KeyStep;
using testsupport::SocketLine;

constexpr const char* More = " More...";
constexpr int Subboards = 25;
// Well below the 23 seconds a lock wait lasts before it gives up.
constexpr int PromptEndMs = 5000;

using e2e::BoardName;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += char(v);
  return s;
}

constexpr int Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Ip = 244,
              Se = 240;
constexpr int Echo = 1, Sga = 3, Status = 5, Ttype = 24, Naws = 31, Tspeed = 32, Lflow = 33,
              Linemode = 34, Xdisploc = 35, NewEnviron = 39;

// What a telnet client sends as it connects: its offers and requests, then
// its window size, 83 x 13 ("S" and carriage return among the bytes).
const std::string ClientOpening =
    Bytes({Iac, Do, Sga, Iac, Will, Ttype, Iac, Will, Naws, Iac, Will, Tspeed, Iac, Will, Lflow,
           Iac, Will, Linemode, Iac, Will, NewEnviron, Iac, Do, Status, Iac, Will, Xdisploc,
           Iac, Do, Echo}) +
    Bytes({Iac, Sb, Naws, 0, 83, 0, 13, Iac, Se});

// PuTTY's opening, as it connects: WILL NAWS, TSPEED, TTYPE, NEW-ENVIRON,
// DO ECHO, WILL SGA, DO SGA. SGA is option 3: byte 03h, Ctrl-C.
const std::string PuttyOpening = Bytes({Iac, Will, Naws, Iac, Will, Tspeed, Iac, Will, Ttype,
                                        Iac, Will, NewEnviron, Iac, Do, Echo, Iac, Will, Sga,
                                        Iac, Do, Sga});

// The output as the client's telnet layer passes it on (IAC IAC is FFh,
// CR NUL is CR), and the commands taken out of it, three bytes each.
struct TelnetView {
  std::string Data;
  std::vector<std::string> Commands;
};

TelnetView UndoTelnet(const std::string& raw) {
  TelnetView view;
  for (size_t i = 0; i < raw.size(); ++i) {
    uint8_t b = uint8_t(raw[i]);
    if (b == Iac && i + 1 < raw.size()) {
      uint8_t next = uint8_t(raw[i + 1]);
      if (next == Iac) {
        view.Data += char(Iac);
        ++i;
      } else if (next >= Will && i + 2 < raw.size()) {
        view.Commands.push_back(raw.substr(i, 3));
        i += 2;
      } else {
        view.Commands.push_back(raw.substr(i, 2));
        ++i;
      }
    } else if (b == '\r' && i + 1 < raw.size() && raw[i + 1] == '\0') {
      view.Data += '\r';
      ++i;
    } else {
      view.Data += char(b);
    }
  }
  return view;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct LineE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    e2e::PagedHost(host, Subboards);
    for (hostwriter::HostSubboard& s : host.Subboards) s.Members = {{"Ann Smith", 0}};
    // A description with FFh (a no-break space in CP437) on the first page.
    host.Subboards[2].Header.Description = "Caf\xff corner";
  }
  testsupport::RunOptions Options(std::vector<KeyStep> keys) {
    testsupport::RunOptions options;
    options.WorkDir = dir;
    options.Keys = std::move(keys);
    options.Set = {{"QUORVEX_CHARSET", "cp437"}, {"QUORVEX_LOG", dir + "/quorvex.log"}};
    return options;
  }
  // A telnet client's opening on `line`, then Enter at the one prompt.
  testsupport::SocketResult RunTelnetClient(SocketLine line) {
    WriteHostFiles();
    testsupport::RunOptions options = Options({{More, "\r"}});
    options.Input = ClientOpening;
    testsupport::SocketResult run = testsupport::RunOnSocket(options, line);
    if (!run.Started) return run;
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    return run;
  }
  // One run on a line of each kind: its exit code and every byte it sent.
  enum class Line { Pty, Pipe, Pair, Tcp };
  struct LineRun {
    bool TimedOut = false, Signaled = false;
    int ExitCode = -1;
    std::string Output;
  };
  LineRun RunOn(Line line, testsupport::RunOptions options) {
    LineRun r;
    if (line == Line::Pty) {
      testsupport::ScreenResult run = testsupport::RunInPty(options);
      r = {run.TimedOut, run.Signaled, run.ExitCode, run.Output};
    } else if (line == Line::Pipe) {
      testsupport::PipeResult run = testsupport::RunWithPipes(options);
      r = {run.TimedOut, run.Signaled, run.ExitCode, run.Output};
    } else {
      testsupport::SocketResult run =
          testsupport::RunOnSocket(options, line == Line::Tcp ? SocketLine::Tcp : SocketLine::Pair);
      r = {run.TimedOut, run.Signaled, run.ExitCode, run.Output};
    }
    return r;
  }
  std::string Log() { return testsupport::ReadText(dir + "/quorvex.log"); }
};

TEST_F(LineE2e, OnATcpLineTheDoorSpeaksTelnetAndPagesOnTheCallersKeysAlone) {
  for (SocketLine line : {SocketLine::Tcp, SocketLine::Tcp6}) {
  SCOPED_TRACE(line == SocketLine::Tcp ? "IPv4" : "IPv6");
  std::remove((dir + "/quorvex.log").c_str());
  testsupport::SocketResult run = RunTelnetClient(line);
  if (!run.Started && line == SocketLine::Tcp6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_TRUE(run.Started);
  // Offers first, then one answer to each request, and nothing twice: the
  // client's WILL NAWS answers the door's DO.
  EXPECT_EQ(run.Output.substr(0, 9), Bytes({Iac, Will, Echo, Iac, Will, Sga, Iac, Do, Naws}));
  TelnetView view = UndoTelnet(run.Output);
  std::vector<std::string> expected = {
      Bytes({Iac, Will, Echo}),       Bytes({Iac, Will, Sga}),      Bytes({Iac, Do, Naws}),
      Bytes({Iac, Dont, Ttype}),      Bytes({Iac, Dont, Tspeed}),   Bytes({Iac, Dont, Lflow}),
      Bytes({Iac, Dont, Linemode}),   Bytes({Iac, Dont, NewEnviron}), Bytes({Iac, Wont, Status}),
      Bytes({Iac, Dont, Xdisploc}),
  };
  EXPECT_EQ(view.Commands, expected);

  // The window size's "S" and carriage return were no keys: one Enter
  // answered the one prompt, and the listing ran to its totals.
  testsupport::ScreenResult screen = testsupport::DecodeScreen(view.Data, false);
  EXPECT_EQ(Count(view.Data, More), 1) << screen.ScreenText();
  EXPECT_NE(screen.ScreenText().find("Totals:"), std::string::npos) << screen.ScreenText();
  EXPECT_NE(screen.ScreenText().find(BoardName(Subboards)), std::string::npos);
  // FFh of the description went out doubled, and no CR alone.
  EXPECT_NE(run.Output.find("Caf\xff\xff corner"), std::string::npos);
  for (size_t at = run.Output.find('\r'); at != std::string::npos; at = run.Output.find('\r', at + 1))
    ASSERT_TRUE(at + 1 < run.Output.size() && (run.Output[at + 1] == '\0' || run.Output[at + 1] == '\n'))
        << "a bare CR at byte " << at;
  EXPECT_NE(Log().find("83 x 13"), std::string::npos) << Log();
  }
}

TEST_F(LineE2e, OnASocketpairNothingIsNegotiatedAndTelnetBytesAreStillNoKeys) {
  testsupport::SocketResult run = RunTelnetClient(SocketLine::Pair);
  EXPECT_EQ(run.Output.find(char(Iac) + std::string(1, char(Will))), std::string::npos);
  EXPECT_EQ(run.Output.find(char(Iac) + std::string(1, char(Do))), std::string::npos);
  EXPECT_EQ(run.Output.find(char(Iac) + std::string(1, char(Dont))), std::string::npos);
  EXPECT_NE(run.Output.find("Caf\xff corner"), std::string::npos);
  testsupport::ScreenResult screen = testsupport::DecodeScreen(run.Output, false);
  EXPECT_EQ(Count(run.Output, More), 1);
  EXPECT_NE(screen.ScreenText().find("Totals:"), std::string::npos) << screen.ScreenText();
}

// Another node holds a lock the listing needs; the caller hangs up while the
// program waits for it. The end comes at once, not at the lock's give-up.
TEST_F(LineE2e, AHangUpWhileAnotherNodeHoldsALockEndsTheRunAtOnce) {
  host.Config.NodeCount = 2;
  host.Nodes = {{1}, {2}};
  WriteHostFiles();
  struct Lock {
    const char* What;
    std::string File;
    uint32_t Offset, Length;
  };
  const Lock locks[] = {
      {"USER.SL2 header", dir + "/USER.SL2", 0, 12},
      {"SUBBOARD.SL2 header", dir + "/SUBBOARD.SL2", 0, 12},
      {"member record of the first subboard", dir + "/" + BoardName(1) + ".MBR", 24, 128},
  };
  for (const Lock& lock : locks) {
    for (const char* line : {"socket", "pty", "pipe"}) {
      const bool socket = line[1] == 'o', pipe = line[1] == 'i';
      SCOPED_TRACE(std::string(lock.What) + " on a " + line);
      testsupport::LockHolder holder = testsupport::HoldLock(lock.File, lock.Offset, lock.Length);
      ASSERT_TRUE(holder.Locked);
      // Long enough for the program to be deep in its lock wait.
      std::vector<KeyStep> keys = {{"", "", 700, 0, true}};
      testsupport::RunOptions options = Options(keys);
      int exitCode, hangUpToExit;
      bool timedOut;
      if (pipe) {
        // Standard input a pipe whose writer has closed: the first lock wait
        // sees the end.
        auto start = std::chrono::steady_clock::now();
        testsupport::PipeResult run = testsupport::RunWithPipes(options);
        exitCode = run.ExitCode, timedOut = run.TimedOut;
        hangUpToExit = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
      } else if (socket) {
        testsupport::SocketResult run = testsupport::RunOnSocket(options, SocketLine::Tcp);
        exitCode = run.ExitCode, hangUpToExit = run.HangUpToExitMs, timedOut = run.TimedOut;
      } else {
        testsupport::ScreenResult run = testsupport::RunInPty(options);
        exitCode = run.ExitCode, hangUpToExit = run.HangUpToExitMs, timedOut = run.TimedOut;
      }
      testsupport::EndHolder(holder);
      EXPECT_FALSE(timedOut);
      EXPECT_EQ(exitCode, 255);
      EXPECT_GE(hangUpToExit, 0);
      EXPECT_LT(hangUpToExit, PromptEndMs);
      EXPECT_NE(Log().find("hung up"), std::string::npos) << Log();
      std::remove((dir + "/quorvex.log").c_str());
    }
  }
}

// Telnet's offers are the first bytes a door on a TCP line writes: to a
// caller who is already gone they must end the run, not kill it (SIGPIPE).
TEST_F(LineE2e, ACallerGoneBeforeTheDoorStartsEndsTheRunWith255) {
  WriteHostFiles();
  testsupport::RunOptions options = Options({});
  options.CallerGoneAtStart = true;
  testsupport::SocketResult run = testsupport::RunOnSocket(options, SocketLine::Tcp);
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_FALSE(run.Signaled) << "killed by signal " << run.TermSignal;
  EXPECT_EQ(run.ExitCode, 255);
  EXPECT_NE(Log().find("hung up"), std::string::npos) << Log();
}

TEST_F(LineE2e, QuitAndSuspendKeysAtThePromptAreIgnored) {
  WriteHostFiles();
  testsupport::RunOptions options = Options({{More, "\x1c", 100}, {"", "\x1a", 100}, {"", "\r", 200}});
  options.QuitAndSuspendKeys = true;
  options.Set.push_back({"QUORVEX_CHARSET", "utf8"});
  testsupport::ScreenResult screen = testsupport::RunInPty(options);
  ASSERT_TRUE(screen.Started);
  EXPECT_FALSE(screen.TimedOut) << "stopped by Ctrl-Z?";
  EXPECT_FALSE(screen.Signaled) << "killed by signal " << screen.TermSignal;
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_NE(screen.ScreenText().find("Totals:"), std::string::npos) << screen.ScreenText();
  // The terminal's own characters are back once the door has ended.
  EXPECT_EQ(screen.QuitCharAtEnd, 0x1C);
  EXPECT_EQ(screen.SuspendCharAtEnd, 0x1A);
}

// Ctrl-C means one thing on every line: the decoder finds the 03h byte (or a
// telnet client's interrupt) and the run ends as Ctrl-Break, "^C" on the
// screen. The pty keeps the modes a terminal has until the door takes it.
TEST_F(LineE2e, ACtrlCOrATelnetInterruptIsCtrlBreakOnEveryKindOfLine) {
  WriteHostFiles();
  struct Case {
    const char* Bytes;
    const char* Logged;
  };
  const std::string ip = Bytes({Iac, Ip});
  const Case cases[] = {
      {"\x03", "exit code 255: Ctrl-Break (Ctrl-C from the caller)"},
      {ip.c_str(), "exit code 255: Ctrl-Break (telnet interrupt from the caller)"},
  };
  for (Line line : {Line::Pty, Line::Pipe, Line::Pair, Line::Tcp}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(int(line)) + " " + testing::PrintToString(std::string(c.Bytes)));
      std::remove((dir + "/quorvex.log").c_str());
      // Keys typed before it are no echo on the screen either.
      testsupport::RunOptions options = Options({{More, std::string("xyz") + c.Bytes}});
      if (line == Line::Pipe) options.Input = options.Keys[0].Bytes;  // read at the prompt
      options.TerminalDefaults = true;
      LineRun run = RunOn(line, options);
      EXPECT_FALSE(run.TimedOut);
      EXPECT_FALSE(run.Signaled);
      EXPECT_EQ(run.ExitCode, 255);
      EXPECT_NE(run.Output.find("^C"), std::string::npos) << run.Output;
      EXPECT_EQ(run.Output.find("xyz"), std::string::npos) << "echoed";
      EXPECT_NE(Log().find(c.Logged), std::string::npos) << Log();
    }
  }
}

// A client that speaks telnet to a line that does not: the door on a pty
// that a host opened and passed on as it was (socat without rawer), and a
// TCP line, where the door answers. The opening's 03h raises nothing, Ctrl-S
// freezes nothing, typed keys are not echoed; the keys page and S stops.
TEST_F(LineE2e, PuttysOpeningThroughAPlainPtyHostAndOnATcpLineThenItsKeysPageAndStop) {
  host.Users[0].PageLength = 12;  // a prompt every few lines: three of them
  WriteHostFiles();
  struct Case {
    const char* Name;
    std::string Binary;
    std::vector<std::string> Args;
    bool OpeningFirst;  // sent as the client connects
  };
  std::vector<Case> cases = {{"TCP line", "", {}, true}};
  if (std::system("command -v socat >/dev/null 2>&1") == 0) {
    // On a pty that still has the system's modes, bytes that come before the
    // door runs meet the terminal's line editing and signal keys, which no
    // program can undo: the client speaks once the door has shown a page.
    cases.push_back({"pty hosted by socat", "socat",
                     {"STDIO", "EXEC:" + testsupport::QuorvexBinary() + ",pty,setsid,ctty"}, false});
  } else {
    ADD_FAILURE() << "socat is missing: scripts/install-deps.sh installs it";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::remove((dir + "/quorvex.log").c_str());
    std::vector<KeyStep> keys = {{More, c.OpeningFirst ? "\x13xyz" : PuttyOpening + "\x13xyz"},
                                 {"", "\r", 300},
                                 {"", "S", 300}};
    testsupport::RunOptions options = Options(keys);
    options.Binary = c.Binary.empty() ? "" : "/usr/bin/env";
    if (!c.Binary.empty()) {
      options.Args = {c.Binary};
      options.Args.insert(options.Args.end(), c.Args.begin(), c.Args.end());
    }
    if (c.OpeningFirst) options.Input = PuttyOpening;
    testsupport::SocketResult run = testsupport::RunOnSocket(options, SocketLine::Tcp);
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut) << run.Output;
    TelnetView view = UndoTelnet(run.Output);
    EXPECT_GE(Count(view.Data, More), 2) << "the second page came";
    EXPECT_NE(view.Data.find("Totals:"), std::string::npos);
    EXPECT_EQ(view.Data.find("xyz"), std::string::npos) << "echoed";
    EXPECT_EQ(view.Data.find("^C"), std::string::npos);
    EXPECT_NE(Log().find("exit code 1: the caller chose Stop"), std::string::npos) << Log();
  }
}

// A door started by a shell with job control sits in a process group whose
// parent is in the same session: there a stop signal would stop it (on a pty
// of its own the system drops them), and the caller would wait for nothing.
TEST_F(LineE2e, SIGTSTPDoesNotStopTheDoor) {
  WriteHostFiles();
  testsupport::RunOptions options = Options({{More, "", 100, SIGTSTP}, {"", "\r", 300}});
  options.OwnProcessGroup = true;
  options.TimeoutMs = 5000;
  testsupport::SocketResult run = testsupport::RunOnSocket(options, SocketLine::Pair);
  ASSERT_TRUE(run.Started);
  EXPECT_FALSE(run.TimedOut) << "stopped";
  EXPECT_EQ(run.ExitCode, 0);
}

// Keys the caller sent before closing the line are all acted on, in order;
// the end of the line then ends the run only when the door waits for it.
TEST_F(LineE2e, KeysSentBeforeTheLineClosesAreActedOn) {
  WriteHostFiles();
  struct Case {
    const char* Keys;
    int ExitCode;
  } cases[] = {
      {"S", 1},
      {" \r", 1},  // Space moves to Stop, Enter takes it
      {" ", 255},  // the highlight moved, nobody answers
      {"\r", 0},   // the second page needs no key
  };
  for (SocketLine line : {SocketLine::Tcp, SocketLine::Pair}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(line == SocketLine::Tcp ? "TCP " : "socket pair ") +
                   testing::PrintToString(std::string(c.Keys)));
      testsupport::SocketResult run =
          testsupport::RunOnSocket(Options({{More, c.Keys, 0, 0, true}}), line);
      ASSERT_TRUE(run.Started);
      EXPECT_FALSE(run.TimedOut);
      EXPECT_EQ(run.ExitCode, c.ExitCode);
    }
  }
}

// QUORVEX_TELNET: on speaks the server side on any line, off on none; an
// unknown value is logged and means auto. A client asked for its size that
// reports 80 x 24 is logged as too small (a report is taken on any line).
TEST_F(LineE2e, TheTelnetSettingChoosesWhereTheDoorSpeaksTelnet) {
  WriteHostFiles();
  struct Case {
    SocketLine Line;
    const char* Setting;
    bool Spoken;
    const char* Logged;
  } cases[] = {
      {SocketLine::Pair, "on", true, "80 x 24"},
      {SocketLine::Tcp, "off", false, nullptr},
      {SocketLine::Tcp, "Auto", true, "80 x 24"},
      {SocketLine::Pair, "sometimes", false,
       "QUORVEX_TELNET \"sometimes\" is neither auto, on nor off: ignored"},
      {SocketLine::Tcp, "sometimes", true, "80 x 24"},
  };
  const std::string sizeReport = Bytes({Iac, Will, Naws, Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Setting);
    std::remove((dir + "/quorvex.log").c_str());
    testsupport::RunOptions options = Options({{More, "\r"}});
    options.Set.push_back({"QUORVEX_TELNET", c.Setting});
    options.Input = sizeReport;
    testsupport::SocketResult run = testsupport::RunOnSocket(options, c.Line);
    ASSERT_TRUE(run.Started);
    EXPECT_EQ(run.ExitCode, 0);
    const std::string offers = Bytes({Iac, Will, Echo, Iac, Will, Sga, Iac, Do, Naws});
    EXPECT_EQ(run.Output.substr(0, offers.size()) == offers, c.Spoken);
    EXPECT_EQ(Count(run.Output, Bytes({Iac, Do, Naws})), c.Spoken ? 1 : 0);
    EXPECT_EQ(Count(run.Output, Bytes({Iac})), c.Spoken ? 5 : 1) << "FFh doubled, and the offers";
    if (c.Logged) {
      EXPECT_NE(Log().find(c.Logged), std::string::npos) << Log();
    }
  }
}

// How one run of the start-up test ended.
enum class StartEnd { Code255, OtherCode, Signaled, Hung };

// Starts the door on a pipe that stays open (it waits at its first prompt),
// sends `signal` `delayMicros` after the exec has taken place and waits for
// the end. The three signals are blocked across the exec, as a host's
// spawning thread may leave them: a signal that comes while the system is
// still loading the program, before any of its code runs, then waits for the
// door's handlers instead of killing it there, where no program can help.
StartEnd RunSignalledAtStart(const std::vector<char*>& argv, const std::vector<char*>& envp,
                             const std::string& workDir, int signal, int delayMicros) {
  int input[2], gate[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return StartEnd::Hung;
  if (::pipe2(gate, O_CLOEXEC) != 0) return StartEnd::Hung;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    int none = ::open("/dev/null", O_WRONLY);
    ::dup2(none, STDOUT_FILENO);
    ::dup2(none, STDERR_FILENO);
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGHUP, SIGTERM, SIGINT}) {
      ::signal(s, SIG_DFL);
      sigaddset(&blocked, s);
    }
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(gate[1]);
  char byte;
  while (::read(gate[0], &byte, 1) > 0) {
  }
  ::close(gate[0]);  // closed by the exec
  if (delayMicros > 0) ::usleep(useconds_t(delayMicros));
  ::kill(pid, signal);
  int status = 0;
  StartEnd end = StartEnd::Hung;
  for (int waited = 0; waited < 10000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      end = WIFSIGNALED(status)                               ? StartEnd::Signaled
            : WIFEXITED(status) && WEXITSTATUS(status) == 255 ? StartEnd::Code255
                                                              : StartEnd::OtherCode;
      break;
    }
    ::usleep(1000);
  }
  if (end == StartEnd::Hung) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(input[1]);
  return end;
}

// A hang-up or Ctrl-Break at any moment of the start-up, from the door's
// first instruction to its first prompt: 300 runs of each, spread over a few
// at a time, every one ending with 255 and its log line, none by the signal.
TEST_F(LineE2e, SignalsInTheFirstMillisecondsEndTheRunWithItsCode) {
  WriteHostFiles();
  const std::string log = dir + "/quorvex.log";
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("QUORVEX_", 0) != 0 && entry.rfind("RADEZ=", 0) != 0) envStore.push_back(entry);
  }
  envStore.push_back("QUORVEX_LOG=" + log);
  std::string binary = testsupport::QuorvexBinary();
  std::vector<char*> argv = {binary.data(), nullptr}, envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  constexpr int RunsPerSignal = 300, Workers = 6;
  const int signals[] = {SIGHUP, SIGTERM, SIGINT};
  std::atomic<int> next{0};
  auto worker = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::map<std::pair<int, StartEnd>, int> ends;
    for (int run; (run = next++) < 3 * RunsPerSignal;) {
      int signal = signals[run % 3];
      int delay = std::uniform_int_distribution<int>(0, 20000)(random);
      ++ends[std::make_pair(signal, RunSignalledAtStart(argv, envp, dir, signal, delay))];
    }
    return ends;
  };
  std::vector<std::future<std::map<std::pair<int, StartEnd>, int>>> workers;
  for (int w = 0; w < Workers; ++w) workers.push_back(std::async(std::launch::async, worker, 7 + w));
  std::map<std::pair<int, StartEnd>, int> ends;
  for (auto& w : workers)
    for (const auto& [key, count] : w.get()) ends[key] += count;
  for (int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    auto runs = [&](StartEnd end) { return ends[std::make_pair(signal, end)]; };
    EXPECT_EQ(runs(StartEnd::Code255), RunsPerSignal);
    EXPECT_EQ(runs(StartEnd::Signaled), 0);
    EXPECT_EQ(runs(StartEnd::Hung), 0);
  }
  // Each exit line names its signal first (a flush the signal broke off
  // may add "standard output gone").
  const char* const named[] = {"exit code 255: the caller hung up (SIGHUP",
                               "exit code 255: the caller hung up (SIGTERM",
                               "exit code 255: Ctrl-Break (SIGINT)"};
  const std::string text = Log();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find("exit code") != std::string::npos &&
        std::none_of(std::begin(named), std::end(named),
                     [&](const char* n) { return line.find(n) != std::string::npos; }))
      ADD_FAILURE() << line;
  for (const char* n : named) EXPECT_EQ(Count(text, n), RunsPerSignal) << n;
}

}  // namespace
