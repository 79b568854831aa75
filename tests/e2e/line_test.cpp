// The caller's line as hosts hand it to a door: a TCP socket that speaks
// telnet, a socketpair, a pty; a caller who hangs up while another node
// holds a lock; keys that would quit or suspend the door on a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/fork_child.h"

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

constexpr int Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
constexpr int Echo = 1, Sga = 3, Status = 5, Ttype = 24, Naws = 31, Tspeed = 32, Lflow = 33,
              Linemode = 34, Xdisploc = 35, NewEnviron = 39;

// What a telnet client sends as it connects: its offers and requests, then
// its window size, 83 x 13 ("S" and carriage return among the bytes).
const std::string ClientOpening =
    Bytes({Iac, Do, Sga, Iac, Will, Ttype, Iac, Will, Naws, Iac, Will, Tspeed, Iac, Will, Lflow,
           Iac, Will, Linemode, Iac, Will, NewEnviron, Iac, Do, Status, Iac, Will, Xdisploc,
           Iac, Do, Echo}) +
    Bytes({Iac, Sb, Naws, 0, 83, 0, 13, Iac, Se});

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
    EXPECT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    return run;
  }
  std::string Log() {
    std::ifstream in(dir + "/quorvex.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LineE2e, OnATcpLineTheDoorSpeaksTelnetAndPagesOnTheCallersKeysAlone) {
  testsupport::SocketResult run = RunTelnetClient(SocketLine::Tcp);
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
  // FFh of the description went out doubled.
  EXPECT_NE(run.Output.find("Caf\xff\xff corner"), std::string::npos);
  EXPECT_NE(Log().find("83 x 13"), std::string::npos) << Log();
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
    for (bool socket : {true, false}) {
      SCOPED_TRACE(std::string(lock.What) + (socket ? " on a socket" : " on a pty"));
      testsupport::LockHolder holder = testsupport::HoldLock(lock.File, lock.Offset, lock.Length);
      ASSERT_TRUE(holder.Locked);
      // Long enough for the program to be deep in its lock wait.
      std::vector<KeyStep> keys = {{"", "", 700, 0, true}};
      testsupport::RunOptions options = Options(keys);
      int exitCode, hangUpToExit;
      bool timedOut;
      if (socket) {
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

}  // namespace
