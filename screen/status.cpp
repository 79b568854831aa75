/*
 * Lays out the screen and keeps its minute clocks. ScreenStartup comes first because it resets the
 * State that paging and timing share; SetUpPage follows once the cursor stands where the listing
 * begins. The clock functions build on one another, from time of day to minutes online to minutes
 * left, and feed both the time field and the page pause.
 */
#include "screen/status.h"

#include "hostfiles/config.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/palette.h"
#include "screen/page_pause.h"
#include "screen/state.h"

namespace screen {

ScreenState State;

namespace {

constexpr int StatusRow = 25;

// A field is cut before column 80: a character there would wrap the cursor
// below row 25 and scroll the whole screen.
void WriteField(int column, const std::string& text) {
  platform::GotoXY(column, StatusRow);
  platform::WriteText(std::string_view(text).substr(0, size_t(platform::ScreenColumns - column)));
}

}  // namespace

void ScreenStartup() {
  State = {};
  SetFullScreen();
  hostfiles::SetUpCaller();
}

void SetFullScreen() { platform::SetWindow(1, 1, platform::ScreenColumns, platform::ScreenRows); }

void DrawStatusLine() {
  uint8_t attribute = platform::TextAttr();
  platform::OutputPath path = platform::CurrentOutputPath();
  platform::SetOutputPath(platform::OutputPath::Direct);
  platform::GotoXY(1, StatusRow);
  platform::UseSlot(platform::Slot::Band);
  platform::ClearToEndOfLine();
  WriteField(1, " User: " + hostfiles::UserName());
  WriteField(35, "Access: " + std::to_string(uint8_t(hostfiles::AccessLevel())) + "/" +
                     std::to_string(hostfiles::SecondLevel()));
  DrawTimeField();
  WriteField(66, "Node " + std::to_string(hostfiles::NodeNumber()));
  WriteField(74, StatusFlagLetters());
  platform::GotoXY(1, 1);
  platform::SetOutputPath(path);
  platform::SetTextAttr(attribute);
}

void DrawTimeField() {
  WriteField(52, "Time: " + std::to_string(MinutesOnLine()) + "/" +
                     std::to_string(hostfiles::TimeLimit()));
}

std::string StatusFlagLetters() {
  std::string letters = "sacnl ";
  if (hostfiles::StatusFlagS()) letters[0] = 'S';
  if (hostfiles::StatusFlagA()) letters[1] = 'A';
  if (hostfiles::StatusFlagC()) letters[2] = 'C';
  if (hostfiles::StatusFlagN()) letters[3] = 'N';
  if (hostfiles::StatusFlagI()) letters[5] = 'I';
  return letters;
}

void SetUpPage() {
  uint8_t length = hostfiles::PageLength();
  // The cap keeps the listing off row 25. With a top of 5 and a bottom of 24, CountLine pauses on
  // its 19th call.
  State.RegionBottom = length > 24 ? 24 : length;
  State.RegionTop = uint8_t(platform::WhereY());
  State.CurrentLine = State.RegionTop;
  SetListingRegion();
}

void SetListingRegion() {
  if (hostfiles::DisplayMode() == 2 || !hostfiles::State.TimeLimitOn) {
    // A region that ends above its top is not applied: the full screen stays.
    platform::SetWindow(1, State.RegionTop, platform::ScreenColumns, State.RegionBottom);
  } else {
    // This window starts at row 1, so the cursor must be moved down to RegionTop; in the other
    // branch the window itself starts there.
    platform::SetWindow(1, 1, platform::ScreenColumns, 24);
    platform::GotoXY(1, State.RegionTop);
  }
}

int16_t MinutesSinceMidnight() {
  platform::DosTime now = platform::GetDosTime();
  return int16_t(now.Hour * 60 + now.Minute);
}

// 16-bit arithmetic as the host keeps it: a limit near 32767 after midnight wraps.
int16_t MinutesOnLine() {
  return int16_t(MinutesSinceMidnight() - (hostfiles::LogonHour() * 60 + hostfiles::LogonMinute()));
}

// With a logon at 20:15 and a limit of 60, at 21:00 this gives 60 - (1260 - 1215) = 15.
int16_t MinutesLeft() { return int16_t(hostfiles::TimeLimit() - MinutesOnLine()); }

// Asking uses up the change: a second call within the same minute returns false, so only one
// caller gets to react. The remembered value starts at 0, so nothing is reported during the logon
// minute.
bool MinuteChanged() {
  int16_t m = MinutesOnLine();
  if (m == State.LastMinuteShown) return false;
  State.LastMinuteShown = m;
  return true;
}

}  // namespace screen
