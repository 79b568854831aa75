// The screen's state: the listing region, the page pause's line counter and
// choice, and the minute clocks the status line and the pause share. Reset
// whole by ScreenStartup.
#pragma once
#include <cstdint>

namespace screen {

enum class PauseOption : uint8_t { Continue, Stop };

struct ScreenState {
  // Screen row on which the listing region begins: the cursor row after the header.
  uint8_t RegionTop = 0;
  // The caller's PageLength, capped at 24.
  uint8_t RegionBottom = 0;
  // The page pause's line counter; starts at RegionTop.
  uint8_t CurrentLine = 0;
  // The MinutesOnLine value MinuteChanged saw last; 0 at start-up.
  int16_t LastMinuteShown = 0;
  // Set when the caller chooses Stop; the listing tests it after each counted line.
  bool StopRequested = false;
  // The option drawn highlighted; Continue when the prompt is drawn.
  PauseOption PauseChoice = PauseOption::Continue;
  // MinutesSinceMidnight when the prompt was drawn.
  int16_t PromptStart = 0;
  // No caller is there to answer (quorvex --check): a full page goes on
  // without a pause.
  bool Unattended = false;
};
extern ScreenState State;

}  // namespace screen
