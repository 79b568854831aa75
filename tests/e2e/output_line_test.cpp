// The caller's output side as hosts hand it over: a caller who stops
// reading, one who reads at 2400 bps, a FIN or a hang-up while the program
// waits for the line, output gone at the prompt, and the last screen of a
// run that a host passes on through its pty.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/paths.h"

namespace {

using testsupport::KeyStep;
using testsupport::SocketLine;

// Without its leading blank: the renderer sends only the cells that change,
// and the blank may stand there already.
constexpr const char* More = "More...";

// A C every `everyMs`, `count` times.
std::vector<KeyStep> Presses(int count, int everyMs) {
  return std::vector<KeyStep>(size_t(count), KeyStep{"", "C", everyMs});
}

struct OutputLineE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    // Children that end with bytes unread must not end the test by SIGPIPE,
    // whichever of two runs side by side ends first.
    ::signal(SIGPIPE, SIG_IGN);
  }
  testsupport::RunOptions Options(const std::string& log, std::vector<KeyStep> keys) {
    testsupport::RunOptions options;
    options.WorkDir = dir;
    options.Keys = std::move(keys);
    options.Set = {{"QUORVEX_CHARSET", "cp437"}, {"QUORVEX_LOG", dir + "/" + log}};
    return options;
  }
};

// What a run shows of the rule: how it ended, what it logged, and how long
// it went on after the line last took a byte. That moment is not seen from
// outside, but it came after the program read the key before the last one it
// read (it drew that key's page then), so the time from that key to the end
// is the longest the run can have lasted after it.
struct StallSeen {
  int ExitCode = -1;
  bool TimedOut = false;
  std::string Log;
  int AfterLastTakenMs = -1;
};

template <typename Result>
StallSeen Seen(const Result& run, const std::string& log) {
  StallSeen seen;
  seen.ExitCode = run.ExitCode;
  seen.TimedOut = run.TimedOut;
  seen.Log = log;
  size_t read = 0;  // keys typed before the program was last seen with nothing unread
  while (read < run.StepAtMs.size() && run.StepAtMs[read] <= run.InputReadAtMs) ++read;
  seen.AfterLastTakenMs = run.ExitAtMs - (read >= 2 ? run.StepAtMs[read - 2] : 0);
  return seen;
}

// A caller who presses C every 0.05 s and never reads, on a TCP line and on a
// pty at once (each waits a minute): the line fills, and the run ends as a
// hang-up a minute after the line took its last byte, not when the keys stop.
TEST_F(OutputLineE2e, ACallerWhoStopsReadingIsLetGoAMinuteAfterTheLineTookItsLastByte) {
  e2e::PagedHost(host, 3000);
  WriteHostFiles();
  auto options = [&](const std::string& log) {
    testsupport::RunOptions o = Options(log, Presses(1800, 50));
    o.ReadBytesPerSecond = testsupport::NeverReads;
    o.WatchInput = true;
    o.TimeoutMs = 100'000;
    return o;
  };
  StallSeen onPty, onTcp;
  std::thread pty([&] {
    testsupport::ScreenResult run = testsupport::RunInPty(options("pty.log"));
    onPty = Seen(run, testsupport::ReadText(dir + "/pty.log"));
  });
  testsupport::RunOptions tcpOptions = options("tcp.log");
  tcpOptions.SmallLineBuffers = true;
  testsupport::SocketResult tcp = testsupport::RunOnSocket(tcpOptions, SocketLine::Tcp);
  onTcp = Seen(tcp, testsupport::ReadText(dir + "/tcp.log"));
  pty.join();

  for (const auto& [line, seen] : {std::pair{"pty", onPty}, std::pair{"tcp", onTcp}}) {
    SCOPED_TRACE(line);
    std::printf("%s: ended at most %.1f s after the line took its last byte\n", line,
                seen.AfterLastTakenMs / 1000.0);
    EXPECT_FALSE(seen.TimedOut);
    EXPECT_EQ(seen.ExitCode, 255);
    EXPECT_GE(seen.AfterLastTakenMs, 60'000);
    // Two seconds of slack: under qemu-user the door's poll and the test's
    // reads each lag by a fraction of a second.
    EXPECT_LE(seen.AfterLastTakenMs, 62'000);
    EXPECT_NE(seen.Log.find("the caller's line took no byte for 60."), std::string::npos) << seen.Log;
    EXPECT_NE(seen.Log.find("exit code 255: the caller hung up (standard output stalled)"),
              std::string::npos)
        << seen.Log;
  }
}

// 240 bytes a second, as through a 2400 bps bridge, the caller pressing C
// now and then: the program waits on the line again and again, and lists
// to the end. (A socket pair: a door that ends with typed keys unread
// resets a TCP connection, and the caller may lose what is still on the way.)
TEST_F(OutputLineE2e, ACallerReadingAt2400BpsListsToTheEnd) {
  const int boards = 400;
  e2e::PagedHost(host, boards);
  WriteHostFiles();
  testsupport::RunOptions options = Options("slow.log", Presses(100, 1000));
  options.ReadBytesPerSecond = 240;
  options.SmallLineBuffers = true;
  options.TimeoutMs = 100'000;
  testsupport::SocketResult run = testsupport::RunOnSocket(options, SocketLine::Pair);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 0);
  std::string screen = testsupport::DecodeScreen(run.Output, false).ScreenText();
  EXPECT_NE(screen.find("Totals:"), std::string::npos) << screen;
  // The listing is in name order: SUB99 comes last.
  EXPECT_NE(screen.find(e2e::BoardName(99) + " "), std::string::npos) << screen;
  // Several times what the line holds: the program waited for it most of the run.
  EXPECT_GT(run.Output.size(), 10'000u);
  std::string log = testsupport::ReadText(dir + "/slow.log");
  EXPECT_EQ(log.find("took no byte"), std::string::npos) << log;
  EXPECT_NE(log.find("exit code 0: the listing is complete"), std::string::npos) << log;
}

// The line is full and the program waits for room: the client's FIN on a
// TCP line, or the pty's hang-up, ends the run at once.
TEST_F(OutputLineE2e, AFinOrAHangUpWhileAWriteWaitsEndsTheRunAtOnce) {
  e2e::PagedHost(host, 3000);
  WriteHostFiles();
  const int keys = 60;
  std::vector<KeyStep> steps = Presses(keys, 50);
  for (bool tcp : {true, false}) {
    SCOPED_TRACE(tcp ? "a FIN on a TCP line" : "a hang-up of the pty");
    std::vector<KeyStep> script = steps;
    KeyStep end{"", "", 1000};
    (tcp ? end.HalfClose : end.HangUp) = true;
    script.push_back(end);
    testsupport::RunOptions options = Options(tcp ? "fin.log" : "hup.log", script);
    options.ReadBytesPerSecond = testsupport::NeverReads;
    options.SmallLineBuffers = true;
    options.WatchInput = true;
    options.TimeoutMs = 30'000;
    // What either line's result tells of the end.
    struct Ended {
      int ExitCode, HangUpToExitMs, InputReadAtMs;
      bool TimedOut;
      std::vector<int> StepAtMs;
    };
    auto ended = [](const auto& run) {
      return Ended{run.ExitCode, run.HangUpToExitMs, run.InputReadAtMs, run.TimedOut, run.StepAtMs};
    };
    const Ended run = tcp ? ended(testsupport::RunOnSocket(options, SocketLine::Tcp))
                          : ended(testsupport::RunInPty(options));
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 255);
    EXPECT_GE(run.HangUpToExitMs, 0);
    EXPECT_LT(run.HangUpToExitMs, 1000);
    // Keys were left unread long before the end: the program was held by the
    // line, not waiting at a prompt.
    ASSERT_EQ(run.StepAtMs.size(), size_t(keys + 1));
    EXPECT_LT(run.InputReadAtMs, run.StepAtMs[keys - 10]);
    std::string log = testsupport::ReadText(dir + (tcp ? "/fin.log" : "/hup.log"));
    EXPECT_NE(log.find(tcp ? "the caller hung up (end of input)" : "the caller hung up"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("took no byte"), std::string::npos) << log;
  }
}

// Standard output gone while the program waits at the prompt, its input
// still open: the wait watches the output too, so the run ends at once,
// not at the next write a minute later.
TEST_F(OutputLineE2e, OutputGoneAtThePromptEndsTheRunWithinASecond) {
  e2e::PagedHost(host, 25);
  WriteHostFiles();
  testsupport::RunOptions options = Options("gone.log", {{More, "", 200, 0, true}});
  testsupport::PipeResult run = testsupport::RunWithPipes(options);
  EXPECT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 255);
  EXPECT_GE(run.HangUpToExitMs, 0);
  EXPECT_LT(run.HangUpToExitMs, 1000);
  std::string log = testsupport::ReadText(dir + "/gone.log");
  EXPECT_NE(log.find("the caller hung up (standard output gone)"), std::string::npos) << log;
}

// A host that runs the door on a pty of its own (socat EXEC:...,pty,setsid,ctty)
// and ends the connection the moment the door ends with a code other than 0:
// every Stop still brings the totals line and the terminal's reset.
TEST_F(OutputLineE2e, EveryStopThroughAHostsPtyBringsTheLastScreen) {
  e2e::PagedHost(host, 25);
  WriteHostFiles();
  const int runs = 1000, workers = 4;
  std::atomic<int> next{0}, complete{0}, failed{0};
  std::string firstFailure;
  std::atomic<bool> noted{false};
  auto work = [&] {
    while (next++ < runs) {
      testsupport::RunOptions options = Options("socat.log", {{More, "S"}});
      options.Binary = "/usr/bin/socat";
      options.Args = {"-", "EXEC:" + testsupport::QuorvexBinary() + ",pty,setsid,ctty"};
      testsupport::PipeResult run = testsupport::RunWithPipes(options);
      const std::string& out = run.Output;
      size_t prompt = out.rfind(More);
      bool whole = run.ExitCode == 1 && prompt != std::string::npos &&
                   out.find("Totals:", prompt) != std::string::npos &&
                   out.find("\x1b[?7h", prompt) != std::string::npos;
      (whole ? complete : failed)++;
      if (!whole && !noted.exchange(true))
        firstFailure = "exit " + std::to_string(run.ExitCode) + ": " + run.Errors + "\n" + out;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  std::printf("%d of %d Stop runs through a host's pty brought the totals line and the reset\n",
              complete.load(), runs);
  EXPECT_EQ(complete.load(), runs) << failed.load() << " runs lost their end; the first:\n"
                                   << firstFailure;
}

}  // namespace
