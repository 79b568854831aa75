#include "multitask/delay.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "multitask/detect.h"
#include "platform/log/log.h"
#include "platform/machine/clock.h"
#include "platform/process/process.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"

namespace {

using platform::LocalMicrosAt;
using platform::MultitaskerCall;

constexpr double MicrosPerTick = 1e6 * 65536.0 / 1193182.0;  // 54925.4
// The day's last tick lasts until midnight: 1573042.7 ticks a day, restart at 1573040.
constexpr double LastTickStretch = 2.7;

long ReleasesMade() {
  const auto& calls = platform::MultitaskerCalls();
  return std::count(calls.begin(), calls.end(), MultitaskerCall::ReleaseVmTimeSlice);
}

// In a child ending through EndProcess: the virtual time and the releases made.
void ReportWhereItEnded() {
  testsupport::ReportFromChild(std::to_string(platform::Sim().Now) + " " +
                               std::to_string(ReleasesMade()));
}

class DelayTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(LocalMicrosAt(2024, 5, 1, 10, 0, 0, 3000)); }
  void Start(int64_t at) {
    platform::InstallSimMachine(at);
    multitask::DetectMultitasker();
    platform::MultitaskerCalls().clear();
  }
  // Virtual ticks a wait of n took.
  double TicksTaken(uint8_t method, int16_t n) {
    multitask::UseDelayMethod(method);
    int64_t before = platform::Sim().Now;
    multitask::WaitTicks(n);
    return double(platform::Sim().Now - before) / MicrosPerTick;
  }
  long Releases() { return ReleasesMade(); }
  static constexpr uint8_t Methods[] = {multitask::BiosTickService, multitask::DosClock,
                                        multitask::BiosTickCounter};
};

TEST_F(DelayTest, NineTicksOnEveryClock) {
  for (uint8_t method : Methods) {
    double taken = TicksTaken(method, 9);
    // Up to one step to the first edge, then the nine counted (49 hundredths for the DOS clock).
    EXPECT_GE(taken, 8.9) << int(method);
    EXPECT_LT(taken, 10.5) << int(method);
    EXPECT_GT(Releases(), 40);
  }
}

TEST_F(DelayTest, UnknownMethodDoesNotWait) {
  for (uint8_t method : {3, 4, 200}) {
    // Exactly zero: with no matching clock, not even the wait for a first edge takes place.
    EXPECT_EQ(TicksTaken(method, 9), 0.0);
    EXPECT_TRUE(platform::MultitaskerCalls().empty());
  }
}

TEST_F(DelayTest, ZeroOrNegativeStillWaitsForAnEdgeAndReleasesOnce) {
  for (uint8_t method : Methods) {
    for (int16_t n : {0, -1, -32768}) {
      // One release is expected per wait, so those of the previous pass must go first.
      platform::MultitaskerCalls().clear();
      double taken = TicksTaken(method, n);
      EXPECT_EQ(Releases(), 1) << int(method) << " " << n;
      EXPECT_LT(taken, 1.3);
    }
  }
}

TEST_F(DelayTest, DosClockCountsAcrossTheSecond) {
  // Hundredths going from 99 to 0 count (100 - last) + new.
  Start(LocalMicrosAt(2024, 5, 1, 10, 0, 0, 970000));
  // The wait starts at 97 hundredths. A later reading of 2 counts as (100 - 97) + 2 = 5; a plain
  // difference would give -95.
  double taken = TicksTaken(multitask::DosClock, 9);
  // Nine ticks are 49 hundredths, or 490,000 micros. The lower limit gives one hundredth back,
  // since the start may lie within a step of the clock.
  EXPECT_GE(taken * MicrosPerTick, 490000 - 10000);
  EXPECT_LT(taken * MicrosPerTick, 520000);
}

TEST_F(DelayTest, DosClockCountsLessWhenAPassTakesASecond) {
  // Each release now lasts a whole second, so the hundredths read the same before and after it.
  platform::SimMultitaskerAnswers().ReleaseMicros = 1'000'000;
  double taken = TicksTaken(multitask::DosClock, 9);
  // Every pass of a whole second counts nothing; only the step of the clock reads counts.
  EXPECT_GT(taken, 18.2 * 5);
}

TEST_F(DelayTest, TickServiceCountsTheLowWordWrappingPastFFFF) {
  // Tick 65530 lies just before 01:00 (tick 65536 at 3599.86 s).
  Start(LocalMicrosAt(2024, 5, 1, 0, 0, 0) + int64_t(65530.5 * MicrosPerTick));
  // Starting half way through tick 65530 leaves 5.5 ticks to the wrap, so nine ticks must pass it.
  double taken = TicksTaken(multitask::BiosTickService, 9);
  EXPECT_GE(taken, 8.9);
  EXPECT_LT(taken, 10.5);
  EXPECT_GT(platform::BiosTickCounter(), 65536u);
}

TEST_F(DelayTest, TickServiceAcrossMidnightEndsAndMovesTheDateOnOnce) {
  Start(LocalMicrosAt(2024, 2, 28, 23, 59, 59, 800000));
  ASSERT_EQ(platform::GetDosDate().Day, 28);
  // Midnight is 0.2 seconds away, about 3.6 ticks, so it falls inside the wait.
  double taken = TicksTaken(multitask::BiosTickService, 9);
  EXPECT_GE(taken, 8.9);
  EXPECT_LT(taken, 10.5 + LastTickStretch);
  platform::DosDate d = platform::GetDosDate();
  // 2024 is a leap year, so 28 February is followed by the 29th and not by 1 March.
  EXPECT_EQ(d.Month, 2);
  EXPECT_EQ(d.Day, 29);
  EXPECT_EQ(multitask::State.MonthLengths[1], 29);
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 0) << "the wait took the flag";
}

TEST_F(DelayTest, TickCounterAcrossMidnightEndsAfterAboutNTicks) {
  // The day's last tick, and a few ticks before it: counting starts after
  // midnight, and before it.
  for (int64_t micros : {900000, 600000}) {
    SCOPED_TRACE(micros);
    Start(LocalMicrosAt(2024, 5, 1, 23, 59, 59, micros));
    // A wait that misses the restart would run for a day: it is cut short.
    platform::Sim().OnSleep = [](int64_t) {
      if (platform::Sim().Now > LocalMicrosAt(2024, 5, 2, 0, 0, 10))
        throw std::runtime_error("still waiting 10 seconds after midnight");
    };
    double taken = TicksTaken(multitask::BiosTickCounter, 9);
    EXPECT_GE(taken, 8.9);
    EXPECT_LT(taken, 10.5 + LastTickStretch);
    EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 1) << "this clock leaves the flag alone";
  }
}

// The log stamps its lines with a clock reading that takes no midnight flag:
// a line logged in the middle of a wait (a telnet client's window size, too
// small, arriving just after midnight) cannot shorten it.
TEST_F(DelayTest, ATickWaitAcrossMidnightIsTheSameWithTheLogOnAndOff) {
  const std::string dir = testsupport::MakeTempDir();
  double taken[2] = {};
  int day[2] = {};
  for (bool logOn : {false, true}) {
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      if (logOn) {
        ::setenv("QUORVEX_LOG", (dir + "/sysop.log").c_str(), 1);
        platform::LogStartup();
      }
      // Counting starts four ticks before midnight (the last lasts until
      // then), nine to count.
      Start(LocalMicrosAt(2024, 2, 28, 23, 59, 59, 400000));
      const char naws60x20[] = {'\xff', '\xfa', 31, 0, 60, 0, 20, '\xff', '\xf0'};
      platform::SimQueueInputAt(LocalMicrosAt(2024, 2, 29),
                                std::string_view(naws60x20, sizeof naws60x20));
      std::ostringstream report;
      report << TicksTaken(multitask::BiosTickService, 9) << " " << int(platform::GetDosDate().Day);
      testsupport::ReportFromChild(report.str());
    });
    std::istringstream(child.Report) >> taken[logOn] >> day[logOn];
  }
  EXPECT_GE(taken[0], 8.9);
  EXPECT_LT(taken[0], 10.5 + LastTickStretch);
  EXPECT_EQ(day[0], 29);
  // The log's own clock reads move the simulated clock a little.
  EXPECT_NEAR(taken[1], taken[0], 0.5) << "with the log on";
  EXPECT_EQ(day[1], 29);
  std::ifstream log(dir + "/sysop.log");
  std::string line;
  std::getline(log, line);
  EXPECT_NE(line.find("60 x 20"), std::string::npos) << "logged: " << line;
  testsupport::RemoveTree(dir);
}

TEST_F(DelayTest, ClockSetBackDuringAWaitStillEnds) {
  multitask::UseDelayMethod(multitask::BiosTickCounter);
  platform::Sim().OnSleep = [](int64_t) {
    if (platform::Sim().Sleeps == 3) platform::SimSetTime(LocalMicrosAt(2024, 5, 1, 3));
  };
  multitask::WaitTicks(9);
  platform::Sim().OnSleep = nullptr;
  multitask::UseDelayMethod(multitask::BiosTickService);
  platform::SimSetTime(LocalMicrosAt(2024, 5, 1, 10));
  platform::Sim().OnSleep = [](int64_t) {
    if (platform::Sim().Sleeps == 3) platform::SimSetTime(LocalMicrosAt(2024, 5, 1, 9, 30));
  };
  multitask::WaitTicks(9);
  platform::Sim().OnSleep = nullptr;
  SUCCEED() << "both waits ended";
}

TEST_F(DelayTest, LongPassNeverWrapsTheCountBackIntoALongWait) {
  // One pass of 40,000 ticks: a 16-bit remaining count would wrap to a positive value.
  platform::SimMultitaskerAnswers().ReleaseMicros = int64_t(40000 * MicrosPerTick);
  double taken = TicksTaken(multitask::BiosTickService, 9);
  EXPECT_LT(taken, 40002);
  EXPECT_EQ(Releases(), 1);
}

// A hang-up, in the counting loop or in the wait for the first clock edge,
// ends the process within a second whatever is left to wait.
TEST_F(DelayTest, AHangUpEndsTheWaitWithinASecond) {
  struct Case {
    uint8_t Method;
    int64_t HangUpAfter;  // micros from the start
    bool InEdgeWait;
  };
  const Case cases[] = {
      {multitask::BiosTickService, 300'000, false}, {multitask::DosClock, 300'000, false},
      {multitask::BiosTickCounter, 300'000, false}, {multitask::BiosTickService, 0, true},
      {multitask::DosClock, 0, true},               {multitask::BiosTickCounter, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Method) << (c.InEdgeWait ? " edge" : " counting"));
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      int64_t start = platform::Sim().Now;
      platform::SimHangUpAt(start + c.HangUpAfter);
      multitask::UseDelayMethod(c.Method);
      platform::AddExitStep(ReportWhereItEnded);
      multitask::WaitTicks(1000);  // about 55 seconds
      testsupport::ReportFromChild("returned");
    });
    EXPECT_EQ(child.ExitCode, 255);
    std::istringstream report(child.Report);
    int64_t ended = -1;
    long releases = -1;
    report >> ended >> releases;
    EXPECT_LT(ended - LocalMicrosAt(2024, 5, 1, 10, 0, 0, 3000), c.HangUpAfter + 1'000'000)
        << child.Report;
    if (c.InEdgeWait) {
      EXPECT_EQ(releases, 0) << "ended before counting began";
    }
  }
}

TEST_F(DelayTest, AdvanceDateRollsDaysMonthsAndYears) {
  struct Case {
    platform::DosDate From, To;
    // Length of February for the year of From: after 31 December 2023 it is 28, although the new
    // date lies in 2024.
    uint16_t February;
  };
  const Case cases[] = {
      {{2024, 2, 28}, {2024, 2, 29}, 29}, {{2023, 2, 28}, {2023, 3, 1}, 28},
      {{2024, 2, 29}, {2024, 3, 1}, 29},  {{2023, 12, 31}, {2024, 1, 1}, 28},
      {{2024, 4, 30}, {2024, 5, 1}, 29},  {{2024, 1, 15}, {2024, 1, 16}, 29},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::SetDosDate(c.From));
    multitask::AdvanceDate();
    platform::DosDate d = platform::GetDosDate();
    EXPECT_EQ(d.Year, c.To.Year);
    EXPECT_EQ(d.Month, c.To.Month);
    EXPECT_EQ(d.Day, c.To.Day);
    EXPECT_EQ(multitask::State.MonthLengths[1], c.February);
  }
}

}  // namespace
