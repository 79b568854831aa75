/*
 * Checks the status line on row 25 and the minute arithmetic behind it, on a simulated clock. The
 * tests change fields of the configuration and user records, and Apply must follow each change
 * because the tested code reads the packed copies, not the fields. SetClock then fixes the time,
 * and time on line is the minute of the day minus that of the logon. The drawing tests compare
 * screen cells and console state; the others compare returned values.
 */
#include "screen/status.h"

#include <gtest/gtest.h>

#include "screen/state.h"
#include "tests/screen/screen_fixture.h"

namespace {

using screenfixture::ScreenTest;

using StatusLineTest = ScreenTest;

TEST_F(StatusLineTest, FiveFieldsOnRow25InSlot3) {
  config.NodeNumber = 3;
  config.LogonHour = 10;
  config.StatusFlagS = 1;
  config.StatusFlagI = 9;
  user.UserName = "Ann Smith";
  // The field shows the low byte of the level: 300 is 256 + 44, so the line reads 44.
  user.AccessLevel = 300;
  user.SecondLevel = 7;
  user.TimeLimit = 60;
  Apply();
  SetClock(10, 45);
  // Output path, colour and cursor are set to known values first, to tell what drawing puts back:
  // path and colour return, while the cursor ends at column 1, row 1 instead of 10, 5.
  platform::SetOutputPath(platform::OutputPath::Bios);
  platform::SetTextAttr(0x4E);
  platform::GotoXY(1, 24);
  platform::WriteText("row 24 stays");
  platform::GotoXY(10, 5);

  screen::DrawStatusLine();

  EXPECT_EQ(ScreenTest::Row(25), ScreenTest::Placed({{1, " User: Ann Smith"},
                                                     {35, "Access: 44/7"},
                                                     {52, "Time: 45/60"},
                                                     {66, "Node 3"},
                                                     {74, "SacnlI"}}));
  // The gaps between fields must carry the slot 3 colour too, not the 0x4E that was current before
  // drawing.
  for (int column = 1; column <= 80; ++column)
    ASSERT_EQ(platform::ScreenCell(column, 25).Attr, screenfixture::Slot3) << "column " << column;
  EXPECT_EQ(ScreenTest::Row(24).substr(0, 12), "row 24 stays");
  EXPECT_EQ(platform::WhereX(), 1);
  EXPECT_EQ(platform::WhereY(), 1);
  EXPECT_EQ(platform::CurrentOutputPath(), platform::OutputPath::Bios);
  EXPECT_EQ(platform::TextAttr(), 0x4E);
  // Drawing the line is not a look at the clock.
  EXPECT_EQ(screen::State.LastMinuteShown, 0);
}

TEST_F(StatusLineTest, NamesOfAnyLengthStayOnRow25) {
  struct Case {
    size_t Length;
    std::string Expected;  // columns 1 to 34
  };
  // The label with its blanks takes 7 columns and the access field starts in column 35, which
  // leaves 27 for the name. 25 letters end in column 7 + 25 = 32; of 170 letters, 27 stay visible.
  const Case cases[] = {
      {0, " User:" + std::string(28, ' ')},
      {25, " User: " + std::string(25, 'N') + "  "},  // ends in column 32
      {170, " User: " + std::string(27, 'N')},        // cut by the next field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    platform::ConsoleStartup();
    user.UserName = std::string(c.Length, 'N');
    user.AccessLevel = 255;
    user.SecondLevel = 255;
    // Gives the longest number an int16_t can print. From column 66, "Node -32" fills the 8
    // columns up to 73, and the flags start in column 74.
    config.NodeNumber = -32768;
    Apply();
    platform::GotoXY(1, 1);
    platform::WriteText("row 1 stays");
    screen::DrawStatusLine();
    std::string row = ScreenTest::Row(25);
    EXPECT_EQ(row.substr(0, 34), c.Expected);
    EXPECT_EQ(row.substr(34, 15), "Access: 255/255");
    // The node field runs into the flags, which overwrite it.
    EXPECT_EQ(row.substr(65, 15), "Node -32sacnl  ");
    // Column 80 is never written, so the screen never scrolls.
    EXPECT_EQ(ScreenTest::Row(1).substr(0, 11), "row 1 stays");
  }
}

TEST_F(StatusLineTest, FlagLettersFollowTheFiveConfigurationFlags) {
  struct Case {
    uint8_t S, A, C, N, I;
    const char* Letters;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, "sacnl "}, {1, 1, 1, 1, 1, "SACNlI"}, {255, 0, 0, 0, 0, "Sacnl "},
      {0, 2, 0, 0, 0, "sAcnl "}, {0, 0, 3, 0, 0, "saCnl "}, {0, 0, 0, 4, 0, "sacNl "},
      {0, 0, 0, 0, 5, "sacnlI"},
  };
  for (const Case& c : cases) {
    config.StatusFlagS = c.S;
    config.StatusFlagA = c.A;
    config.StatusFlagC = c.C;
    config.StatusFlagN = c.N;
    config.StatusFlagI = c.I;
    Apply();
    EXPECT_EQ(screen::StatusFlagLetters(), c.Letters);
  }
}

// The logon is minute 1430 of the day and the clock shows minute 10, so the field reads 10 - 1430
// = -1420. Its 14 characters fill columns 52 to 65, which leaves the cursor in column 66.
TEST_F(StatusLineTest, TimeFieldShowsANegativeTimeAfterMidnight) {
  config.LogonHour = 23;
  config.LogonMinute = 50;
  user.TimeLimit = 60;
  Apply();
  SetClock(0, 10);
  platform::SetTextAttr(screenfixture::Slot3);
  screen::DrawTimeField();
  EXPECT_EQ(ScreenTest::Row(25).substr(51, 15), "Time: -1420/60 ");
  EXPECT_EQ(platform::WhereX(), 66);
}

using MinuteClockTest = ScreenTest;

TEST_F(MinuteClockTest, MinutesOnLineAndLeftWithoutMidnightCorrection) {
  struct Case {
    int LogonHour, LogonMinute, Hour, Minute;
    int16_t Limit, OnLine, Left;
  };
  // OnLine is clock minus logon and Left is Limit minus OnLine. Across midnight OnLine turns
  // negative and so adds to the time left: 60 - (-1420) = 1480.
  const Case cases[] = {
      {23, 50, 0, 10, 60, -1420, 1480},
      {10, 0, 10, 45, 60, 45, 15},
      {0, 0, 23, 59, 30, 1439, -1409},
      {12, 0, 12, 0, 0, 0, 0},
      // 16-bit arithmetic: a limit near the top wraps once the clock passes midnight.
      {0, 1, 0, 0, 32767, -1, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.LogonHour << ":" << c.LogonMinute << " to " << c.Hour
                                    << ":" << c.Minute);
    config.LogonHour = uint8_t(c.LogonHour);
    config.LogonMinute = uint8_t(c.LogonMinute);
    user.TimeLimit = c.Limit;
    Apply();
    SetClock(c.Hour, c.Minute);
    // The fixture's clock stands at 30 seconds past the minute, and those seconds must not count.
    EXPECT_EQ(screen::MinutesSinceMidnight(), c.Hour * 60 + c.Minute);
    EXPECT_EQ(screen::MinutesOnLine(), c.OnLine);
    EXPECT_EQ(screen::MinutesLeft(), c.Left);
  }
}

TEST_F(MinuteClockTest, MinuteChangedReportsEachNewMinuteOnce) {
  config.LogonHour = 10;
  Apply();
  screen::State.LastMinuteShown = 0;
  SetClock(10, 0);
  EXPECT_FALSE(screen::MinuteChanged()) << "0 minutes on line is what start-up shows";
  // Three minutes pass in one step but give a single report, because the call stores the 3 it
  // found and the next call compares against it.
  SetClock(10, 3);
  EXPECT_TRUE(screen::MinuteChanged()) << "the first test after start-up";
  EXPECT_EQ(screen::State.LastMinuteShown, 3);
  EXPECT_FALSE(screen::MinuteChanged());
  // One minute in microseconds. It moves the clock from 10:03:30 to 10:04:30, so the minute
  // changes exactly once.
  platform::SimAdvance(60'000'000);
  EXPECT_TRUE(screen::MinuteChanged());
  EXPECT_EQ(screen::State.LastMinuteShown, 4);
}

}  // namespace
