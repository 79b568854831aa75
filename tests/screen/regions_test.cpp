/*
 * Checks which rows of the simulated screen become the listing window below a page header, and
 * what state start-up leaves. The region tests load records with Apply, put the cursor where a
 * header would end and let SetUpPage derive region, window and cursor row from that. The start-up
 * test writes its host data through another fixture and lets ScreenStartup load it.
 */
#include <gtest/gtest.h>

#include "hostfiles/node_file.h"
#include "hostfiles/state.h"
#include "screen/page_pause.h"
#include "screen/state.h"
#include "screen/status.h"
#include "tests/hostfiles/caller_fixture.h"
#include "tests/screen/screen_fixture.h"

namespace {

using screenfixture::ScreenTest;

using ListingRegionTest = ScreenTest;

TEST_F(ListingRegionTest, RegionFollowsPageLengthDisplayModeAndTimeLimit) {
  struct Case {
    uint8_t PageLength, DisplayMode, TimeLimitOn;
    int HeaderEnd;  // the cursor row the header left: 3 or 4
    int Bottom;     // RegionBottom
    int WindowTop, WindowBottom, CursorRow;
  };
  // Bottom is PageLength capped at 24 even when no region opens: 200 gives 24 and 0 stays 0. The
  // window narrows to HeaderEnd..Bottom when Bottom is at least HeaderEnd and either the time
  // limit is off or the mode is 2. TimeLimitOn counts as on for 7 as well as for 1.
  const Case cases[] = {
      {30, 0, 0, 3, 24, 3, 24, 3},   // capped at 24
      {24, 1, 0, 4, 24, 4, 24, 4},
      {20, 2, 1, 4, 20, 4, 20, 4},   // mode 2 keeps the region under the time limit
      {4, 0, 0, 4, 4, 4, 4, 4},      // a one-row region
      {3, 2, 1, 4, 3, 1, 25, 4},     // below RegionTop: the full screen stays
      {0, 0, 0, 3, 0, 1, 25, 3},
      {2, 0, 0, 3, 2, 1, 25, 3},
      {10, 0, 1, 4, 10, 1, 24, 4},   // time limit on: rows 1 to 24, cursor on RegionTop
      {0, 1, 1, 3, 0, 1, 24, 3},
      {200, 0, 7, 3, 24, 1, 24, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "PageLength " << int(c.PageLength) << ", DisplayMode "
                                    << int(c.DisplayMode) << ", TimeLimitOn " << int(c.TimeLimitOn)
                                    << ", header to row " << c.HeaderEnd);
    user.PageLength = c.PageLength;
    user.DisplayMode = c.DisplayMode;
    Apply();
    hostfiles::State.TimeLimitOn = c.TimeLimitOn;
    // Undoes the window of the case before. Without it the one-row window of PageLength 4 would
    // still stand when the next case expects rows 1 to 25.
    screen::SetFullScreen();
    platform::GotoXY(1, c.HeaderEnd);
    screen::SetUpPage();
    EXPECT_EQ(screen::State.RegionTop, c.HeaderEnd);
    EXPECT_EQ(screen::State.RegionBottom, c.Bottom);
    EXPECT_EQ(screen::State.CurrentLine, c.HeaderEnd);
    platform::Window window = platform::CurrentWindow();
    EXPECT_EQ(window.Left, 1);
    EXPECT_EQ(window.Right, 80);
    EXPECT_EQ(window.Top, c.WindowTop);
    EXPECT_EQ(window.Bottom, c.WindowBottom);
    EXPECT_EQ(platform::CursorScreenColumn(), 1);
    EXPECT_EQ(platform::CursorScreenRow(), c.CursorRow);
  }
}

TEST_F(ListingRegionTest, SetListingRegionRestoresTheRegionAfterAFullScreenMoment) {
  user.PageLength = 22;
  Apply();
  hostfiles::State.TimeLimitOn = 0;
  platform::GotoXY(1, 4);
  screen::SetUpPage();
  screen::SetFullScreen();
  platform::GotoXY(52, 25);
  // Takes no rows as arguments, so 4 to 22 must come from what SetUpPage stored. The cursor was
  // left on row 25, outside the region, and has to come back to its top.
  screen::SetListingRegion();
  platform::Window window = platform::CurrentWindow();
  EXPECT_EQ(window.Top, 4);
  EXPECT_EQ(window.Bottom, 22);
  EXPECT_EQ(platform::CursorScreenRow(), 4);
}

using ScreenStartupTest = callerfixture::CallerFixture;

TEST_F(ScreenStartupTest, FullScreenCallerSetUpAndClocksReset) {
  config.CallerFromConfig = 1;
  WriteConfig();
  WriteNodes({});
  hostwriter::UserFields user;
  user.UserName = "Bo";
  WriteUsers({user});
  // The window and the four State fields get values that start-up must replace, so a pass cannot
  // come from their defaults.
  platform::SetWindow(1, 5, 80, 10);
  screen::State.LastMinuteShown = 12;
  screen::State.StopRequested = true;
  screen::State.CurrentLine = 9;
  screen::State.PauseChoice = screen::PauseOption::Stop;
  screen::ScreenStartup();
  platform::Window window = platform::CurrentWindow();
  EXPECT_EQ(window.Top, 1);
  EXPECT_EQ(window.Bottom, 25);
  EXPECT_EQ(hostfiles::UserName(), "Bo");
  EXPECT_EQ(hostfiles::State.TimeLimitOn, 1);
  EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
  EXPECT_FALSE(hostfiles::State.NodeFileOpen);
  EXPECT_EQ(screen::State.LastMinuteShown, 0);
  EXPECT_FALSE(screen::State.StopRequested);
  EXPECT_EQ(screen::State.CurrentLine, 0);
  EXPECT_EQ(screen::State.PauseChoice, screen::PauseOption::Continue);
}

}  // namespace
