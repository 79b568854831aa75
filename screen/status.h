// The screen's geometry: the status line on row 25, the listing region, the
// full-screen window, and the minute clocks the status line and the page
// pause share. What they keep is in screen/state.h.
#pragma once
#include <cstdint>
#include <string>

namespace screen {

// State reset, full screen, caller set-up (may end the process with 37).
void ScreenStartup();
void SetFullScreen();

// Row 25 in slot 3 through direct output; leaves the cursor at column 1, row 1
// with the output path and attribute as they were.
void DrawStatusLine();
// "Time: " on line "/" limit at column 52 of row 25, through the path in force.
void DrawTimeField();
// Six characters: S A C N from the configuration, a fixed "l", I or a blank.
std::string StatusFlagLetters();

// Region from the cursor row to PageLength (at most 24), then SetListingRegion.
void SetUpPage();
void SetListingRegion();

// All in 16-bit signed minutes; no correction across midnight.
int16_t MinutesSinceMidnight();
int16_t MinutesOnLine();
int16_t MinutesLeft();
// True when MinutesOnLine differs from LastMinuteShown, which then takes it.
bool MinuteChanged();

}  // namespace screen
