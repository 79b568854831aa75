/*
 * Checks the DOS and BIOS views of time that are built on one machine clock: time of day, tick
 * counter, midnight flag and a calendar private to the process. The tests move the simulated clock
 * with SimSetTime and read the results back. Reading the tick count through the BIOS call and
 * reading the DOS date both use up the same midnight flag, so the order of those reads decides
 * which of them sees a new day.
 */
#include "platform/machine/clock.h"

#include <gtest/gtest.h>

#include "tests/support/sim_machine.h"

namespace {

using platform::LocalMicrosAt;
using platform::SimSetTime;

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallSimMachine(LocalMicrosAt(2023, 12, 31, 13, 45, 30, 670000));
    // Time must stand still between SimSetTime calls, or the exact tick comparisons would drift.
    platform::Sim().StepPerRead = 0;
  }
};

TEST_F(ClockTest, DosTimeOfDayIsLocalTime) {
  platform::DosTime t = platform::GetDosTime();
  EXPECT_EQ(t.Hour, 13);
  EXPECT_EQ(t.Minute, 45);
  EXPECT_EQ(t.Second, 30);
  // 670000 microseconds are 67 hundredths.
  EXPECT_EQ(t.Hundredths, 67);
}

TEST_F(ClockTest, TicksCountFromMidnightAtTheTimerRate) {
  struct Case {
    int Hour, Minute, Second;
    int64_t Micros;
    uint32_t Ticks;
  };
  // Ticks are rounded down. The last row is lower than the rate alone gives: a full day at 1193182
  // / 65536 ticks per second comes to 1573042.68, but the count must not pass 1573039.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 0, 54925, 0},       // just short of the first tick (54925.4 us)
      {0, 0, 0, 54926, 1},
      {1, 0, 0, 0, 65543},       // 3600 * 1193182 / 65536 = 65543.05
      {23, 59, 59, 999999, 1573039},
  };
  for (const Case& c : cases) {
    SimSetTime(LocalMicrosAt(2024, 1, 1, c.Hour, c.Minute, c.Second, c.Micros));
    EXPECT_EQ(platform::BiosTickCounter(), c.Ticks) << c.Hour << ":" << c.Minute;
    EXPECT_EQ(platform::ReadBiosTickCount().Ticks, c.Ticks);
  }
}

TEST_F(ClockTest, MidnightFlagIsReportedOnceAfterTheRestart) {
  SimSetTime(LocalMicrosAt(2024, 1, 1, 23, 59, 59));
  // The clock has moved on from 31 December since SetUp, yet the first read reports no midnight;
  // later reads are measured from here.
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 0);
  SimSetTime(LocalMicrosAt(2024, 1, 2, 0, 0, 1));
  // The counter at 0040:006Ch leaves the flag alone.
  EXPECT_LT(platform::BiosTickCounter(), 30u);
  platform::BiosTickReading r = platform::ReadBiosTickCount();
  EXPECT_EQ(r.Midnight, 1);
  // One second after midnight is about 18 ticks.
  EXPECT_LT(r.Ticks, 30u);
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 0);
  // Several days at once still raise it once.
  SimSetTime(LocalMicrosAt(2024, 1, 5, 8, 0, 0));
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 1);
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 0);
}

TEST_F(ClockTest, PrivateDateStartsTodayAndMovesWhenDosSeesMidnight) {
  platform::DosDate d = platform::GetDosDate();
  EXPECT_EQ(d.Year, 2023);
  EXPECT_EQ(d.Month, 12);
  EXPECT_EQ(d.Day, 31);
  SimSetTime(LocalMicrosAt(2024, 1, 1, 0, 0, 5));
  d = platform::GetDosDate();
  EXPECT_EQ(d.Year, 2024);
  EXPECT_EQ(d.Month, 1);
  EXPECT_EQ(d.Day, 1);

  // A BIOS read that takes the flag first keeps DOS from seeing that midnight.
  SimSetTime(LocalMicrosAt(2024, 1, 2, 0, 0, 5));
  EXPECT_EQ(platform::ReadBiosTickCount().Midnight, 1);
  EXPECT_EQ(platform::GetDosDate().Day, 1);
}

TEST_F(ClockTest, SettingTheDateChangesOnlyTheProcessCalendar) {
  ASSERT_TRUE(platform::SetDosDate({2030, 6, 15}));
  platform::DosDate d = platform::GetDosDate();
  EXPECT_EQ(d.Year, 2030);
  EXPECT_EQ(d.Month, 6);
  EXPECT_EQ(d.Day, 15);
  EXPECT_EQ(platform::GetDosTime().Hour, 13) << "the time of day is untouched";
  SimSetTime(LocalMicrosAt(2024, 1, 1, 0, 0, 1));
  // The midnight moves the date that was set, 15 to 16 June, and does not bring back the machine's
  // January.
  EXPECT_EQ(platform::GetDosDate().Day, 16);
  // The years 1979 and 2100 lie just outside the accepted range; the others are a 29 February in a
  // common year, a month 13, a 31 April and a day 0.
  for (platform::DosDate bad : {platform::DosDate{1979, 12, 31}, {2100, 1, 1}, {2023, 2, 29},
                                {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}})
    EXPECT_FALSE(platform::SetDosDate(bad)) << bad.Year << "-" << int(bad.Month) << "-" << int(bad.Day);
  EXPECT_TRUE(platform::SetDosDate({2024, 2, 29}));
}

TEST(CivilDays, RoundTrip) {
  EXPECT_EQ(platform::DaysFromCivil(1970, 1, 1), 0);
  // 30 years of 365 days, 7 leap days, then 31 + 29 days: 10950 + 7 + 60 = 11017.
  EXPECT_EQ(platform::DaysFromCivil(2000, 3, 1), 11017);
  // The range runs from 1967 to 2189, so it covers days before 1970 and the year 2100, which has
  // no leap day.
  for (int64_t day = -1000; day < 80000; day += 37) {
    platform::DosDate d = platform::CivilFromDays(day);
    EXPECT_EQ(platform::DaysFromCivil(d.Year, d.Month, d.Day), day);
  }
}

}  // namespace
