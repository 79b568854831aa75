// Process end, stops and signals, each in a forked child whose standard
// output is a pipe the test reads.
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/line/console.h"
#include "platform/line/terminal.h"
#include "platform/machine/machine.h"
#include "platform/testing.h"
#include "platform/text/cp437.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"

namespace {

using testsupport::ChildResult;

char* volatile Kept = nullptr;  // so that the allocation cannot be left out

// Runs `body` in a child set up as the program sets itself up. A body that
// returns ends the child with 99, which no test expects.
ChildResult RunChild(const std::function<void()>& body, bool outputGone = false) {
  testsupport::ChildOptions options;
  options.KeepCarriageReturns = true;
  options.OutputGone = outputGone;
  return testsupport::RunInChild(
      [&] {
        platform::SetTerminalSink(nullptr);
        platform::InstallProcessHandlers();
        platform::ConsoleStartup();
        platform::SetCharset(platform::Charset::Utf8);
        body();
        _exit(99);
      },
      options);
}

// Three close steps registered the way the program's stages register theirs;
// each writes its letter when it runs.
void (*DuringB)() = nullptr;

void StepA() { platform::WriteText("A"); }
void StepB() {
  platform::WriteText("B");
  if (DuringB) DuringB();
}
void StepC() { platform::WriteText("C"); }

void RegisterThreeSteps() {
  platform::AddExitStep(StepA);
  platform::AddExitStep(StepB);
  platform::AddExitStep(StepC);
  // A stage that registers again changes nothing.
  platform::AddExitStep(StepB);
}

TEST(ProcessEnd, CloseStepsRunNewestFirstThenTheCodeIsTheExitStatus) {
  ChildResult end = RunChild([] {
    RegisterThreeSteps();
    platform::EndProcess(5, platform::EndReason::Complete);
  });
  EXPECT_NE(end.ExitCode, -1) << "ended by a signal";
  EXPECT_EQ(end.ExitCode, 5);
  EXPECT_EQ(end.Output, "CBA\r\n");
}

TEST(ProcessEnd, AStopInsideACloseStepFinishesTheSameEnding) {
  ChildResult end = RunChild([] {
    RegisterThreeSteps();
    DuringB = [] { platform::IoFailureStop(9); };
    platform::EndProcess(5, platform::EndReason::Complete);
  });
  EXPECT_EQ(end.ExitCode, 5);  // the first cause is kept
  EXPECT_EQ(end.Output, "CBA\r\n");
}

template <int N>
void DigitStep() {
  platform::WriteText(std::to_string(N));
}

TEST(ProcessEnd, ANinthCloseStepIsRefusedAndLogged) {
  const std::string dir = testsupport::MakeTempDir();
  const std::string log = dir + "/sysop.log";
  ChildResult end = RunChild([&] {
    ::setenv("QUORVEX_LOG", log.c_str(), 1);
    platform::LogStartup();
    const platform::ExitStep steps[] = {DigitStep<1>, DigitStep<2>, DigitStep<3>,
                                        DigitStep<4>, DigitStep<5>, DigitStep<6>,
                                        DigitStep<7>, DigitStep<8>, DigitStep<9>};
    std::string taken;
    for (platform::ExitStep step : steps) taken += platform::AddExitStep(step) ? "+" : "-";
    testsupport::ReportFromChild(taken);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(end.Report, "++++++++-");
  EXPECT_EQ(end.Output, "87654321\r\n") << "the eight still run";
  EXPECT_EQ(testsupport::LogTexts(testsupport::ReadLogFile(log)),
            testsupport::EndedLog(
                {"internal error: a close-on-exit step was refused: the chain holds 8 steps"},
                testsupport::ExitLine(0)));
  testsupport::RemoveTree(dir);
}

TEST(ProcessEnd, StopsWriteTheirLineAndExitWithTheirCode) {
  struct Case {
    void (*Stop)();
    const char* Line;
    int Code;
  } cases[] = {
      {[] { platform::IoFailureStop(5); }, "I/O error 5\r\n", 5},
      {[] { platform::IoFailureStop(152); }, "I/O error 152\r\n", 152},
      {[] { platform::MemoryExhaustedStop(); }, "Out of memory (error 203)\r\n", 203},
      {[] {
         // The new-handler: an allocation that cannot be met, more than any
         // address space holds, 32-bit or 64-bit.
         volatile size_t huge = size_t(PTRDIFF_MAX) + 1;
         Kept = new char[huge];
       },
       "Out of memory (error 203)\r\n", 203},
  };
  for (const Case& c : cases) {
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer's operator new reports an impossible size itself and
    // never reaches the new-handler.
    if (&c == &cases[3]) continue;
#endif
    ChildResult end = RunChild([&] {
      RegisterThreeSteps();
      c.Stop();
    });
    EXPECT_EQ(end.ExitCode, c.Code) << c.Line;
    EXPECT_EQ(end.Output, std::string(c.Line) + "CBA\r\n");
  }
}

TEST(ProcessEnd, CtrlBreakWritesCaretCAndEndsWith255) {
  ChildResult end = RunChild([] {
    RegisterThreeSteps();
    platform::WriteText("busy");
    raise(SIGINT);
    platform::WriteText("never");
  });
  EXPECT_EQ(end.ExitCode, 255);
  EXPECT_EQ(end.Output, "busy^C\r\nCBA\r\n");
}

TEST(ProcessEnd, HangUpEndsWith255WithoutAWord) {
  for (int signal : {SIGHUP, SIGTERM}) {
    ChildResult end = RunChild([&] {
      raise(signal);
      platform::WriteText("never");
    });
    EXPECT_EQ(end.ExitCode, 255) << signal;
    EXPECT_EQ(end.Output, "") << signal;
  }
}

// A signal that comes after the last check of the flags and before a wait
// blocks (here: before the wait is even called) still ends that wait at
// once, not when its minute is up.
TEST(ProcessEnd, ASignalJustBeforeAWaitEndsTheWait) {
  for (int signal : {SIGHUP, SIGINT}) {
    ChildResult end = RunChild([&] {
      raise(signal);
      platform::WaitOutcome outcome = platform::CurrentMachine().Wait(
          20'000'000, platform::InputWatch::None, platform::OutputWatch::HangUp);
      _exit(outcome == platform::WaitOutcome::Interrupted ? 42 : 43);
    });
    EXPECT_EQ(end.ExitCode, 42) << signal;
  }
}

TEST(ProcessEnd, OutputGoneMeansTheCallerIsGone) {
  ChildResult end = RunChild(
      [] {
        RegisterThreeSteps();
        platform::WriteLine("nobody reads this");  // EPIPE, not SIGPIPE
        platform::WriteText("never");
        _exit(97);
      },
      true);
  EXPECT_NE(end.ExitCode, -1) << "ended by a signal";
  EXPECT_EQ(end.ExitCode, 255);
}

TEST(ProcessEnd, ScreenThroughStandardOutputEndsBelowTheLastLine) {
  ChildResult end = RunChild([] {
    platform::WriteLine("early message");
    platform::SetTextAttr(7);
    platform::ClearScreen();
    platform::SetTextAttr(0x1E);
    platform::WriteLine(std::string("data \x1b[31m\r\n", 12));
    platform::GotoXY(1, 25);
    platform::WriteText("bottom");
    platform::GotoXY(1, 3);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(end.ExitCode, 0);
  EXPECT_EQ(end.Output.substr(0, 15), "early message\r\n");
  testsupport::ScreenResult shown = testsupport::DecodeScreen(end.Output);
  EXPECT_EQ(shown.TrimmedRow(1), "data \u2190[31m\u266A\u25D9");
  EXPECT_EQ(shown.Cell(1, 1).Attr, 0x1E);
  EXPECT_EQ(shown.TrimmedRow(25), "bottom");
  EXPECT_EQ(shown.CursorRow, 3);
  EXPECT_EQ(shown.CursorColumn, 1);
  EXPECT_EQ(end.Output.substr(end.Output.size() - 9), "\x1b[0m\x1b[?7h");
}

}  // namespace
