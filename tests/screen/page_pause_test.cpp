// The page pause on the simulated machine: keys typed ahead or scripted
// against the virtual clock, the limits that end the process (in a child),
// the minute refresh of the Time field, and where CountLine pauses.
#include "screen/page_pause.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "multitask/detect.h"
#include "platform/line/keyboard.h"
#include "platform/testing.h"
#include "screen/state.h"
#include "screen/status.h"
#include "tests/screen/screen_fixture.h"
#include "tests/support/fork_child.h"
#include "tests/support/pty_screen.h"

namespace {

using screen::PauseOption;
using screenfixture::ScreenTest;

constexpr uint8_t Slot2 = 0x02;
constexpr uint8_t Slot3 = screenfixture::Slot3;
constexpr uint8_t Slot7 = 0x0C;
constexpr uint8_t Slot10 = 0x0E;
constexpr const char* PromptText = " More... Continue  Stop ";
constexpr int PromptWidth = 24;

// Columns 1 to 24 of each rendering, one attribute per column.
std::vector<uint8_t> Attributes(std::initializer_list<std::pair<int, uint8_t>> runs) {
  std::vector<uint8_t> attrs;
  for (const auto& [count, attr] : runs) attrs.insert(attrs.end(), size_t(count), attr);
  return attrs;
}
const std::vector<uint8_t> ContinueAttrs = Attributes({{8, Slot7}, {10, Slot3}, {2, Slot7}, {4, Slot10}});
const std::vector<uint8_t> StopAttrs = Attributes({{10, Slot7}, {8, Slot10}, {6, Slot3}});

// Which rendering the row shows: 'C', 'S', or '?' for anything else.
char Rendering(int row) {
  if (ScreenTest::Row(row).substr(0, PromptWidth) != PromptText) return '?';
  std::vector<uint8_t> attrs;
  for (int column = 1; column <= PromptWidth; ++column)
    attrs.push_back(platform::ScreenCell(column, row).Attr);
  return attrs == ContinueAttrs ? 'C' : attrs == StopAttrs ? 'S' : '?';
}

// What the simulated machine does at each release of the time slice (one
// per pass of the pause): schedule the scripted keys to arrive at their
// times and note the state the pass before left.
struct TimedKeys {
  int64_t At;  // virtual local micros
  std::string Bytes;
};
struct PassView {
  int64_t Now;
  char Prompt;
  uint8_t Attr;
  int Column, Row;  // screen-absolute cursor
  platform::Window Win;
};

std::vector<TimedKeys> Script;
std::vector<PassView> Passes;
int PromptRow = 0;
// Typed at every release that finds no input waiting (answers each pause).
std::string EveryPass;
int64_t BreakAt = -1;

void OnRelease(int64_t micros) {
  platform::SimMachineState& sim = platform::Sim();
  Passes.push_back({sim.Now, Rendering(PromptRow), platform::TextAttr(),
                    platform::CursorScreenColumn(), platform::CursorScreenRow(),
                    platform::CurrentWindow()});
  for (TimedKeys& keys : Script)
    if (!keys.Bytes.empty()) {
      platform::SimQueueInputAt(keys.At, keys.Bytes);
      keys.Bytes.clear();
    }
  if (!EveryPass.empty() && sim.Input.empty()) platform::SimQueueInput(EveryPass);
  if (BreakAt >= 0) {
    platform::SimSignalAt(BreakAt, SIGINT);
    BreakAt = -1;
  }
  (void)micros;
}

// In a child ending through EndProcess: the prompt row and the virtual time.
void ReportAtEnd() {
  testsupport::ReportFromChild(std::string(1, Rendering(PromptRow)) + " " +
                               std::to_string(platform::Sim().Now));
}

int64_t At(int hour, int minute, int second = 0, int day = 1) {
  return platform::LocalMicrosAt(2024, 3, day, hour, minute, second);
}

struct PauseTest : ScreenTest {
  uint8_t timeLimitOn = 0;

  void SetUp() override {
    ScreenTest::SetUp();
    config.LogonHour = 10;  // 0 minutes on line at 10:00:30, as start-up shows
    config.PromptIdleLimit = 5;
    config.ColourBytes[0] = Slot2;
    config.ColourBytes[7] = Slot7;
    config.ColourBytes[10] = Slot10;
    user.DisplayMode = 2;
    user.PageLength = 24;
    user.TimeLimit = 60;
    Script.clear();
    Passes.clear();
    EveryPass.clear();
    BreakAt = -1;
  }
  void TearDown() override {
    testsupport::ReleaseTerminalOutput();
    screen::State = {};
    ScreenTest::TearDown();
  }

  // The screen as the listing leaves it: BIOS output, the region from
  // `top` (its window in force), the cursor on `promptRow`, with the clock
  // at `start` and the simulated release answered.
  void Begin(int top = 3, int promptRow = 23, int64_t start = At(10, 0, 30)) {
    Apply();
    hostfiles::State.TimeLimitOn = timeLimitOn;
    platform::InstallSimMachine(start);
    platform::Sim().OnSleep = OnRelease;
    platform::ResetKeyboard();
    multitask::State = {};
    screen::State = {};
    platform::SetOutputPath(platform::OutputPath::Bios);
    screen::SetFullScreen();
    platform::GotoXY(1, top);
    screen::SetUpPage();
    MoveToScreenRow(promptRow);
    testsupport::CaptureTerminalOutput();
  }
  void MoveToScreenRow(int row) {
    PromptRow = row;
    platform::GotoXY(1, row - platform::CurrentWindow().Top + 1);
  }
  // Everything written so far: the console is still a plain stream, so
  // every character written reaches it in order.
  static std::string Written() {
    platform::FlushConsole();
    return testsupport::CapturedTerminalOutput();
  }
  static void ExpectPromptRowCleared(int row) {
    EXPECT_EQ(ScreenTest::Row(row), std::string(80, ' '));
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(platform::ScreenCell(column, row).Attr, Slot2) << "column " << column;
    EXPECT_EQ(platform::CursorScreenColumn(), 1);
    EXPECT_EQ(platform::CursorScreenRow(), row);
    EXPECT_EQ(platform::TextAttr(), Slot2);
  }
};

TEST_F(PauseTest, EachRenderingWrites24CharactersFromColumn1AndCoversTheOther) {
  struct Case {
    void (*Show)();
    void (*Other)();
    const std::vector<uint8_t>* Attrs;
  };
  const Case cases[] = {{screen::ShowContinueChosen, screen::ShowStopChosen, &ContinueAttrs},
                        {screen::ShowStopChosen, screen::ShowContinueChosen, &StopAttrs}};
  Begin();
  for (const Case& c : cases) {
    for (bool overOther : {false, true}) {
      platform::SetTextAttr(0x70);
      platform::GotoXY(1, 8);
      platform::WriteText(std::string(80, 'x'));
      platform::GotoXY(40, 8);
      if (overOther) c.Other();
      c.Show();
      EXPECT_EQ(Row(10), std::string(PromptText) + std::string(56, 'x'));
      for (int column = 1; column <= 80; ++column) {
        uint8_t expected = column <= PromptWidth ? (*c.Attrs)[size_t(column - 1)] : 0x70;
        ASSERT_EQ(platform::ScreenCell(column, 10).Attr, expected) << "column " << column;
      }
      EXPECT_EQ(platform::WhereX(), 25);
      EXPECT_EQ(platform::WhereY(), 8);
    }
  }
}

TEST_F(PauseTest, KeysTypedAheadAreAllActedOnInTheFirstPass) {
  struct Case {
    std::string Keys;
    bool Stop;
    int Renderings;  // prompts drawn, the first included
    PauseOption Choice;
  };
  const Case cases[] = {
      {"\r", false, 1, PauseOption::Continue},
      {"\n", false, 1, PauseOption::Continue},
      {" \r", true, 2, PauseOption::Stop},
      {"\x1b[D\x1b[D\r", false, 3, PauseOption::Continue},
      {"s", true, 1, PauseOption::Continue},  // at once, the prompt unchanged
      {"S", true, 1, PauseOption::Continue},
      {"CS", true, 2, PauseOption::Continue},
      {"c", false, 2, PauseOption::Continue},
      {" c", false, 3, PauseOption::Stop},      // C redraws Continue but keeps the choice
      {"k\r", true, 2, PauseOption::Stop},
      {"M\r", true, 2, PauseOption::Stop},
      {"\x1b[C\r", true, 2, PauseOption::Stop},
      {"\x1bOD\x1bOC\r", false, 3, PauseOption::Continue},
      {"  \r", false, 3, PauseOption::Continue},
      // Ignored: other letters, digits, F1 (0 then 3Bh), Tab, ESC.
      {"xq0123456789\x1bOP\x1b[11~\t\x1b\r", false, 1, PauseOption::Continue},
      // A scan code reads as its character: Delete is 53h, "S"; Ctrl-Left
      // 73h, "s"; F9 43h, "C".
      {"\x1b[3~", true, 1, PauseOption::Continue},
      {"\x1b[1;5D", true, 1, PauseOption::Continue},
      {"\x1b[20~", false, 2, PauseOption::Continue},
      // Keys after the one that ends the pause are still acted on.
      {"\r ", false, 2, PauseOption::Stop},
      {"\rs", true, 1, PauseOption::Continue},
      {"\r \r", true, 2, PauseOption::Stop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Keys));
    Begin();
    platform::SimQueueInput(c.Keys + "zz");  // the rest is drained at the end
    screen::PagePause();
    EXPECT_EQ(screen::State.StopRequested, c.Stop);
    EXPECT_EQ(screen::State.PauseChoice, c.Choice);
    std::string written = Written();
    std::string expected;
    for (int n = 0; n < c.Renderings; ++n) expected += PromptText;
    EXPECT_EQ(written, expected);
    EXPECT_EQ(platform::Sim().Sleeps, 1) << "one pass";
    ExpectPromptRowCleared(23);
    EXPECT_TRUE(platform::Sim().Input.empty());
    EXPECT_FALSE(platform::KeyPressed());
  }
}

TEST_F(PauseTest, DrainKeyboardDiscardsEveryWaitingKey) {
  Begin();
  platform::SimQueueInput("ab\x1b[A\r s");
  screen::DrainKeyboard();
  EXPECT_TRUE(platform::Sim().Input.empty());
  EXPECT_FALSE(platform::KeyPressed());
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(screen::State.StopRequested);
}

TEST_F(PauseTest, KeysArrivingWhileItWaitsMoveTheHighlight) {
  Begin();
  const int64_t t0 = platform::Sim().Now;
  const char* keys[] = {" ", "\x1b[D", "k", "M", "x", "\x1bOC", "7", "\r"};
  for (int n = 0; n < 8; ++n) Script.push_back({t0 + (n + 1) * 1'000'000, keys[n]});
  screen::PagePause();
  EXPECT_TRUE(screen::State.StopRequested);
  // The prompt as each pass found it, repeats folded.
  std::string seen;
  for (const PassView& pass : Passes)
    if (seen.empty() || seen.back() != pass.Prompt) seen += pass.Prompt;
  EXPECT_EQ(seen, "CSCSCS");
  // The wait woke for each key as it came: one pass per key, at once.
  ASSERT_EQ(Passes.size(), 8u);
  for (int n = 1; n < 8; ++n)
    EXPECT_LT(Passes[n].Now - (t0 + n * 1'000'000), 1000) << "pass after key " << n;
  ExpectPromptRowCleared(23);
}

// Limits that end the process: exit code 0, nothing printed, the prompt left.
TEST_F(PauseTest, LimitsEndTheProcessInTheFirstPassThatFindsThemRunOut) {
  struct Case {
    const char* Name;
    uint8_t TimeLimitOn;
    int LogonHour, LogonMinute;
    int16_t Limit;
    uint8_t Idle;
    int64_t Start, End;  // End: the first pass at or after it ends the process
  };
  const Case cases[] = {
      {"time used up when the page fills", 1, 9, 0, 60, 5, At(10, 0, 30), At(10, 0, 30)},
      {"time used up long ago", 1, 0, 0, 60, 5, At(10, 0, 30), At(10, 0, 30)},
      {"one minute left", 1, 9, 1, 60, 5, At(10, 0, 30), At(10, 1)},
      {"time limit not enforced", 0, 9, 0, 60, 1, At(10, 0, 30), At(10, 2)},
      {"idle limit 0", 0, 10, 0, 60, 0, At(10, 0, 30), At(10, 1)},
      {"idle limit 0 at a minute's start", 0, 10, 0, 60, 0, At(10, 0, 0), At(10, 1)},
      {"idle limit 2", 0, 10, 0, 60, 2, At(10, 0, 30), At(10, 3)},
      {"idle limit before midnight", 1, 23, 0, 120, 5, At(23, 50, 30), At(23, 56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    config.LogonHour = uint8_t(c.LogonHour);
    config.LogonMinute = uint8_t(c.LogonMinute);
    user.TimeLimit = c.Limit;
    config.PromptIdleLimit = c.Idle;
    timeLimitOn = c.TimeLimitOn;
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      Begin(3, 23, c.Start);
      platform::SetTerminalSink(nullptr);
      platform::AddExitStep(ReportAtEnd);
      screen::PagePause();
      testsupport::ReportFromChild("returned");
    });
    EXPECT_EQ(child.ExitCode, 0);
    // Nothing but the prompt and the Time field's refreshes.
    EXPECT_TRUE(std::regex_match(child.Output, std::regex(" More\\.\\.\\. Continue  Stop (Time: \\d+/\\d+)*\n")))
        << child.Output;
    ASSERT_EQ(child.Report.substr(0, 2), "C ") << child.Report;
    int64_t end = std::stoll(child.Report.substr(2));
    EXPECT_GE(end, c.End);
    // Within the pass that first sees the limit: one release of 10 ms and clock reads.
    EXPECT_LT(end, c.End + 2 * platform::ReleaseSliceMicros);
  }
}

TEST_F(PauseTest, NeitherLimitFiresAfterMidnight) {
  config.LogonHour = 23;
  config.PromptIdleLimit = 5;
  user.TimeLimit = 120;
  timeLimitOn = 1;
  Begin(3, 23, At(23, 58, 30));
  platform::SimMultitaskerAnswers().ReleaseMicros = 1'000'000;
  Script.push_back({At(0, 10, 0, 2), "\r"});
  screen::PagePause();
  EXPECT_FALSE(screen::State.StopRequested);
  EXPECT_GE(platform::Sim().Now, At(0, 10, 0, 2));
  // At 00:00 the idle difference is -1438 and MinutesLeft has grown to 1500.
  EXPECT_EQ(screen::MinutesSinceMidnight() - screen::State.PromptStart, 10 - (23 * 60 + 58));
  EXPECT_GT(screen::MinutesLeft(), 1400);
}

TEST_F(PauseTest, TheTimeFieldIsRefreshedOnceAMinuteWhileItWaits) {
  struct Case {
    uint8_t DisplayMode;
    int Top, PromptRow;  // the region's window: rows 1-24 or Top-24
  };
  const Case cases[] = {{0, 1, 24}, {2, 3, 23}};
  timeLimitOn = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.DisplayMode));
    user.DisplayMode = c.DisplayMode;
    Passes.clear();
    Begin(3, c.PromptRow);
    platform::Window listing = platform::CurrentWindow();
    EXPECT_EQ(listing.Top, c.Top);
    MoveToScreenRow(c.PromptRow);
    Script.assign({{At(10, 3, 10), "\r"}});
    screen::PagePause();

    std::string written = Written();
    EXPECT_EQ(written, std::string(PromptText) + "Time: 1/60" + "Time: 2/60" + "Time: 3/60");
    EXPECT_EQ(Row(25).substr(51, 10), "Time: 3/60");
    for (int column = 52; column <= 61; ++column)
      EXPECT_EQ(platform::ScreenCell(column, 25).Attr, Slot3) << "column " << column;
    // Every pass found the listing's window and the cursor after the prompt;
    // after a refresh the attribute is 7 until the next write.
    for (const PassView& pass : Passes) {
      ASSERT_EQ(pass.Prompt, 'C');
      ASSERT_EQ(pass.Column, 25);
      ASSERT_EQ(pass.Row, c.PromptRow);
      ASSERT_EQ(pass.Win.Top, listing.Top);
      ASSERT_EQ(pass.Win.Bottom, listing.Bottom);
      if (pass.Now < At(10, 1)) {
        ASSERT_EQ(pass.Attr, Slot10);
      } else if (pass.Now > At(10, 1, 1)) {
        ASSERT_EQ(pass.Attr, 7);
      }
    }
    EXPECT_EQ(platform::CurrentWindow().Top, listing.Top);
    EXPECT_EQ(platform::CurrentOutputPath(), platform::OutputPath::Bios);
    ExpectPromptRowCleared(c.PromptRow);
  }
}

TEST_F(PauseTest, ThePromptSleepsUntilAKeyOrTheNextMinute) {
  config.PromptIdleLimit = 30;
  Begin(3, 23, At(10, 0, 30));
  Script.push_back({At(10, 7, 10), "\r"});
  screen::PagePause();
  EXPECT_EQ(Written(), std::string(PromptText) + "Time: 1/60Time: 2/60Time: 3/60Time: 4/60" +
                           "Time: 5/60Time: 6/60Time: 7/60");
  // One wait to each minute's start, then one that the key ended.
  ASSERT_EQ(Passes.size(), 8u);
  for (int minute = 1; minute <= 7; ++minute) {
    EXPECT_GE(Passes[minute].Now, At(10, minute)) << minute;
    EXPECT_LT(Passes[minute].Now, At(10, minute) + 1000) << minute;
  }
  // The key was answered as it came.
  EXPECT_LT(platform::Sim().Now, At(10, 7, 10) + 1000);
  EXPECT_FALSE(screen::State.StopRequested);
}

TEST_F(PauseTest, AClockSteppedForwardIsSeenAtTheNextMinute) {
  // Ten minutes forward at 10:00:40: the wait that was to end at 10:01:00
  // ends 20 seconds later, at 10:11:00 by the new clock.
  config.PromptIdleLimit = 30;
  Begin(3, 23, At(10, 0, 30));
  platform::SimStepClockAt(At(10, 0, 40), 10 * 60'000'000LL);
  Script.push_back({At(10, 11, 30), "\r"});
  screen::PagePause();
  EXPECT_EQ(Written(), std::string(PromptText) + "Time: 11/60");
  ASSERT_GE(Passes.size(), 2u);
  EXPECT_LT(Passes[1].Now - At(10, 11), 1000);

  // The idle limit fires at that minute too.
  config.PromptIdleLimit = 5;
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    Begin(3, 23, At(10, 0, 30));
    platform::SetTerminalSink(nullptr);
    platform::AddExitStep(ReportAtEnd);
    platform::SimStepClockAt(At(10, 0, 40), 10 * 60'000'000LL);
    screen::PagePause();
  });
  EXPECT_EQ(child.ExitCode, 0);
  ASSERT_EQ(child.Report.substr(0, 2), "C ") << child.Report;
  EXPECT_LT(std::stoll(child.Report.substr(2)), At(10, 11, 1));
}

TEST_F(PauseTest, AHalfReadEscapeSequenceWakesThePauseWhenItSettles) {
  Begin(3, 23, At(10, 0, 30));
  // ESC alone, then "OC" two seconds on: the ESC key, "O" and "C", not Right.
  Script.push_back({At(10, 0, 35), "\x1b"});
  Script.push_back({At(10, 0, 37), "OC"});
  screen::PagePause();
  EXPECT_FALSE(screen::State.StopRequested);
  EXPECT_EQ(screen::State.PauseChoice, PauseOption::Continue);
  const int64_t settled = At(10, 0, 35) + platform::EscapeWaitMicros;
  bool wokeAtSettle = false;
  for (const PassView& pass : Passes) wokeAtSettle |= pass.Now >= settled && pass.Now < settled + 1000;
  EXPECT_TRUE(wokeAtSettle);
  EXPECT_LT(Passes.size(), 6u);
}

TEST_F(PauseTest, TheLineGoneWhileItWaitsEndsTheProcessWithinASecond) {
  using platform::Sim;
  struct Case {
    const char* Name;
    void (*Arrange)();
  };
  const Case cases[] = {
      {"the line hangs up", [] { platform::SimHangUpAt(At(10, 0, 40)); }},
      {"standard output is gone", [] { Sim().OutputGoneAt = At(10, 0, 40); }},
      {"standard input ends", [] { Sim().InputEndsAt = At(10, 0, 40); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      Begin();
      platform::SetTerminalSink(nullptr);
      platform::AddExitStep(ReportAtEnd);
      c.Arrange();
      screen::PagePause();
      testsupport::ReportFromChild("returned");
    });
    EXPECT_EQ(child.ExitCode, 255);
    ASSERT_EQ(child.Report.substr(0, 2), "C ") << child.Report;
    int64_t end = std::stoll(child.Report.substr(2));
    EXPECT_GE(end, At(10, 0, 40));
    EXPECT_LT(end, At(10, 0, 41));
  }
}

TEST_F(PauseTest, EndOfInputWhileItWaitsEndsTheProcessWith255) {
  struct Case {
    std::string Keys;
    char Prompt;  // as the process ended
  };
  const Case cases[] = {{"", 'C'}, {" ", 'S'}, {"  ", 'C'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Keys));
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      Begin();
      platform::SetTerminalSink(nullptr);
      platform::AddExitStep(ReportAtEnd);
      platform::SimQueueInput(c.Keys);
      platform::Sim().InputEnded = true;
      screen::PagePause();
      testsupport::ReportFromChild("returned");
    });
    EXPECT_EQ(child.ExitCode, 255);
    ASSERT_EQ(child.Report.substr(0, 2), std::string(1, c.Prompt) + " ") << child.Report;
    EXPECT_LT(std::stoll(child.Report.substr(2)), At(10, 0, 31)) << "within a second";
  }
}

TEST_F(PauseTest, CtrlBreakWhileItWaitsEndsTheProcessWith255) {
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    Begin();
    platform::SetTerminalSink(nullptr);
    platform::InstallProcessHandlers();
    BreakAt = At(10, 0, 35);
    screen::PagePause();
  });
  EXPECT_EQ(child.ExitCode, 255);
  EXPECT_EQ(child.Output, std::string(PromptText) + "^C\n");
}

TEST_F(PauseTest, AKeyAlreadyDecodedIsAnsweredWithoutASleep) {
  // More than one pass reads: the rest wait decoded for the next pass.
  Begin(3, 23, At(10, 0, 30));
  platform::SimQueueInput(std::string(1100, 'x') + "\r");
  screen::PagePause();
  EXPECT_FALSE(screen::State.StopRequested);
  EXPECT_LT(platform::Sim().Now, At(10, 0, 31)) << "slept on a key that was waiting";
}

// Row 25 from the Time field's column on.
std::string TimeFieldOnward() { return ScreenTest::Row(25).substr(51, 28); }

// The host's pause as a busy loop: pass after pass (the limits, a time
// slice given up, the keys, the minute test), never sleeping longer than a
// slice. What row 25 shows from each moment on, and when the pause ends.
struct HostLoop {
  std::vector<std::pair<int64_t, std::string>> Shown;  // from, row 25 onward
  int64_t End = -1;
};

int16_t MinutesAt(int64_t localMicros) {
  return int16_t(localMicros % (86'400'000'000LL) / 60'000'000);
}

HostLoop RunHostLoop(std::string shown, int64_t start, int logon, int16_t limit, bool timeLimitOn,
                     int idle, int64_t keyAt) {
  constexpr int64_t Slice = platform::ReleaseSliceMicros;
  HostLoop loop;
  loop.Shown.push_back({start, shown});
  int16_t last = 0;
  const int16_t promptStart = MinutesAt(start);
  for (int64_t t = start;;) {
    const int16_t onLine = int16_t(MinutesAt(t) - logon);
    if ((timeLimitOn && int16_t(limit - onLine) < 1) ||
        int16_t(MinutesAt(t) - promptStart) > idle) {
      loop.End = t;
      return loop;
    }
    t += Slice;
    const bool keyed = keyAt >= 0 && keyAt <= t;
    const int16_t now = int16_t(MinutesAt(t) - logon);
    if (now != last) {
      last = now;
      std::string field = "Time: " + std::to_string(now) + "/" + std::to_string(limit);
      shown.replace(0, std::min(field.size(), shown.size()), field.substr(0, shown.size()));
      loop.Shown.push_back({t, shown});
    }
    if (keyed) {
      loop.End = t;
      return loop;
    }
  }
}

std::string ShownAt(const std::vector<std::pair<int64_t, std::string>>& shown, int64_t t) {
  std::string text;
  for (const auto& [from, row] : shown)
    if (from <= t) text = row;
  return text;
}

// Row 25 as each wait began, where it changed, and at the end.
std::string PauseRecord, LastRecorded;

void RecordTimeField(bool always) {
  const std::string shown = TimeFieldOnward();
  if (!always && shown == LastRecorded) return;
  LastRecorded = shown;
  PauseRecord += std::to_string(platform::Sim().Now) + " " + shown + "\n";
}
void ReportPauseRecord() {
  RecordTimeField(true);
  testsupport::ReportFromChild(PauseRecord);
}

// Whatever the pause sleeps, row 25 shows at every moment what the host's
// loop would show then, around midnight and the minutes' edges.
TEST_F(PauseTest, TheTimeFieldShowsAtEveryMomentWhatTheHostsLoopWould) {
  struct Case {
    const char* Name;
    int64_t StatusAt, Start;  // the status line drawn, the prompt drawn
    int Logon;                // minutes since midnight
    int16_t Limit;
    uint8_t TimeLimitOn, Idle;
    int64_t KeyAt;  // Enter; -1: a limit ends the pause
  };
  const Case cases[] = {
      {"logon 00:00, prompt at 23:59:58", At(23, 59, 58), At(23, 59, 58), 0, 60, 0, 5,
       At(0, 1, 30, 2)},
      {"the same with the time limit on", At(23, 59, 58), At(23, 59, 58), 0, 60, 1, 5, -1},
      {"a minute before logon: on line becomes 0", At(11, 59, 58), At(11, 59, 58), 12 * 60, 60, 0,
       5, At(12, 1, 30)},
      {"0 minutes on line from the start", At(10, 0, 30), At(10, 0, 30), 10 * 60, 60, 0, 5,
       At(10, 1, 30)},
      {"the minute turns between the status line and the prompt",
       At(10, 0, 59) + 900'000, At(10, 1, 0) + 100'000, 10 * 60, 60, 0, 5, At(10, 1, 30)},
      {"the status line before midnight, the prompt after", At(23, 59, 59), At(0, 0, 1, 2), 0, 60,
       0, 5, At(0, 1, 30, 2)},
      {"the prompt at a minute's last moment", At(10, 0, 59) + 999'000, At(10, 0, 59) + 999'000,
       10 * 60, 60, 0, 5, At(10, 1, 30)},
      {"the prompt at a minute's first moment", At(10, 1), At(10, 1), 10 * 60, 60, 0, 5,
       At(10, 1, 30)},
      {"the time runs out as a minute turns", At(10, 1, 58), At(10, 1, 58), 10 * 60, 2, 1, 5, -1},
      {"idle limit 0 across midnight", At(23, 59, 58), At(23, 59, 58), 23 * 60, 60, 0, 0,
       At(0, 2, 10, 2)},
      {"idle limit 0", At(10, 0, 30), At(10, 0, 30), 10 * 60, 60, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    config.LogonHour = uint8_t(c.Logon / 60);
    config.LogonMinute = uint8_t(c.Logon % 60);
    config.PromptIdleLimit = c.Idle;
    user.TimeLimit = c.Limit;
    timeLimitOn = c.TimeLimitOn;
    std::string statusShown;
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      Begin(3, 23, c.StatusAt);
      platform::SetTerminalSink(nullptr);
      screen::SetFullScreen();
      screen::DrawStatusLine();
      screen::SetListingRegion();
      MoveToScreenRow(23);
      platform::SimSetTime(c.Start);
      if (c.KeyAt >= 0) Script.push_back({c.KeyAt, "\r"});
      PauseRecord.clear();
      RecordTimeField(true);
      platform::Sim().OnSleep = [](int64_t micros) {
        RecordTimeField(false);
        OnRelease(micros);
      };
      platform::AddExitStep(ReportPauseRecord);
      screen::PagePause();
      ReportPauseRecord();
    });
    std::vector<std::pair<int64_t, std::string>> program;
    std::istringstream lines(child.Report);
    for (std::string line; std::getline(lines, line);) {
      size_t space = line.find(' ');
      program.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    ASSERT_GE(program.size(), 2u) << child.Report;
    EXPECT_EQ(child.ExitCode, 0);
    const HostLoop host = RunHostLoop(program.front().second, c.Start, c.Logon, c.Limit,
                                      c.TimeLimitOn, c.Idle, c.KeyAt);
    const int64_t end = program.back().first;
    EXPECT_NEAR(double(end), double(host.End), 2.0 * platform::ReleaseSliceMicros);
    EXPECT_EQ(program.back().second, host.Shown.back().second) << "as the pause ended";
    // Sampled off the moments either may draw at (a minute's start, the
    // prompt's, a key's): a slice apart at most.
    for (int64_t t = c.Start + 250'000; t < std::min(end, host.End) - 250'000; t += 500'000) {
      if (ShownAt(program, t) == ShownAt(host.Shown, t)) continue;
      EXPECT_EQ(ShownAt(program, t), ShownAt(host.Shown, t))
          << "at " << double(t % 86'400'000'000LL) / 1e6 << " s of the day; row 25 as the "
          << "waits began:\n" << child.Report;
      break;
    }
  }
}

struct CountLineTest : PauseTest {
  int linesPrinted = 0;
  std::vector<int> pausedBefore;  // the line about to be printed at each pause
  std::vector<int> promptRows;

  // Prints `lines` lines through CountLine as the listing does; each pause
  // is answered in its first pass by `EveryPass`.
  void List(int lines) {
    for (int i = 0; i < lines; ++i) {
      const int n = linesPrinted + 1;
      size_t before = Passes.size();
      screen::CountLine();
      if (Passes.size() > before) {
        pausedBefore.push_back(n);
        promptRows.push_back(Passes[before].Row);
      }
      if (screen::State.StopRequested) return;
      platform::WriteText("line " + std::to_string(n));
      platform::LineBreak();
      ++linesPrinted;
    }
  }
};

TEST_F(CountLineTest, PausesComeEveryRegionHeightWithTheCounterWrappingAt256) {
  struct Case {
    int Top;
    uint8_t PageLength;
    int Lines;
    std::vector<int> PausedBefore;
  };
  const Case cases[] = {
      {3, 24, 70, {21, 42, 63}},
      {4, 24, 45, {20, 40}},
      {3, 30, 45, {21, 42}},
      {3, 3, 600, {256, 512}},   // RegionBottom = RegionTop: k = 256
      {10, 5, 600, {251, 502}},  // a region below its top: k = (5 - 10) mod 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Top << " to " << int(c.PageLength));
    user.PageLength = c.PageLength;
    Passes.clear();
    pausedBefore.clear();
    linesPrinted = 0;
    Begin(c.Top, c.Top);
    EveryPass = "\r";
    List(c.Lines);
    EXPECT_EQ(pausedBefore, c.PausedBefore);
    EXPECT_EQ(linesPrinted, c.Lines);
    EXPECT_FALSE(screen::State.StopRequested);
  }
}

TEST_F(CountLineTest, TheFirstPromptStandsAboveTheBottomAndItsRowIsReused) {
  Begin(3, 3);
  EveryPass = "\r";
  List(21);
  ASSERT_EQ(pausedBefore, std::vector<int>{21});
  EXPECT_EQ(promptRows, std::vector<int>{23});
  EXPECT_EQ(Row(22).substr(0, 8), "line 20 ");
  EXPECT_EQ(Row(23).substr(0, 8), "line 21 ");
  EXPECT_EQ(Row(24), std::string(80, ' '));
  List(42);
  EXPECT_EQ(pausedBefore, (std::vector<int>{21, 42, 63}));
  EXPECT_EQ(promptRows, (std::vector<int>{23, 24, 24}));
}

TEST_F(CountLineTest, KeysTypedDuringTheListingAnswerTheNextPrompt) {
  Begin(3, 3);
  List(5);
  platform::SimQueueInput("\r");  // answers the first prompt at once: Continue
  List(20);
  EXPECT_EQ(pausedBefore, std::vector<int>{21});
  EXPECT_EQ(Passes.size(), 1u);
  EXPECT_FALSE(screen::State.StopRequested);
  platform::SimQueueInput(" ");  // toggles the second prompt to Stop
  PromptRow = 24;
  Script.push_back({platform::Sim().Now + 5'000'000, "\r"});
  List(40);
  EXPECT_EQ(pausedBefore, (std::vector<int>{21, 42}));
  EXPECT_TRUE(screen::State.StopRequested);
  EXPECT_EQ(linesPrinted, 41);
  // Each pass notes the prompt as the pass before left it.
  EXPECT_EQ(Passes[1].Prompt, 'C');
  EXPECT_EQ(Passes[2].Prompt, 'S') << "the blank was acted on in the first pass";
}

}  // namespace
