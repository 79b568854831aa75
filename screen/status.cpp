/*
 * Divides the screen between the listing region and the status line on row 25, and does the minute
 * arithmetic both the status line and the page pause rely on. ScreenStartup resets the shared
 * state first; SetUpPage later takes the cursor's row as the region's top, so the header must
 * already be printed. The region ends at row 24 at the latest, which is why the pause goes to the
 * full screen to redraw the Time field and then restores the region.
 */
#include "screen/status.h"

#include "hostfiles/config.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "platform/machine/clock.h"
#include "platform/text/decimal.h"
#include "screen/line_parts.h"
#include "screen/page_pause.h"
#include "screen/state.h"

namespace screen {

ScreenState State;

namespace {

constexpr int StatusRow = 25;
// Where each field starts. A field is cut before column 80, where a
// character would wrap the cursor below row 25 and scroll the whole screen;
// one that runs long is overwritten by the next, which moves to its column.
constexpr uint8_t UserColumn = 1;
constexpr uint8_t AccessColumn = 35;
constexpr uint8_t TimeColumn = 52;
constexpr uint8_t NodeColumn = 66;
constexpr uint8_t FlagsColumn = 74;

// Room ends the field at column 79: on 80 columns, a field at 74 gets 6 characters, just enough
// for the flag letters. The part only views `text`, so the string must outlive the drawing.
LinePart StatusField(uint8_t column, std::string_view text) {
  return {.PartSlot = platform::Slot::Band,
          .Text = text,
          .Column = column,
          .Room = uint8_t(platform::ScreenColumns - column)};
}

// Two numbers with a "/" between, after a label.
std::string Pair(std::string_view label, int64_t first, int64_t second) {
  std::string text(label);
  text += platform::DecimalOf(first);
  text += '/';
  text += platform::DecimalOf(second);
  return text;
}

std::string TimeFieldText() { return Pair("Time: ", MinutesOnLine(), hostfiles::TimeLimit()); }

}  // namespace

void ScreenStartup() {
  // This clears Unattended too, so it has to be set after this call.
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
  // Each text is kept in a named string because the parts below hold only views of it.
  const std::string user = " User: " + hostfiles::UserName();
  const std::string access =
      Pair("Access: ", uint8_t(hostfiles::AccessLevel()), hostfiles::SecondLevel());
  const std::string time = TimeFieldText();
  std::string node = "Node ";
  node += platform::DecimalOf(hostfiles::NodeNumber());
  const std::string flags = StatusFlagLetters();
  const LinePart fields[] = {
      StatusField(UserColumn, user), StatusField(AccessColumn, access),
      StatusField(TimeColumn, time), StatusField(NodeColumn, node),
      StatusField(FlagsColumn, flags),
  };
  DrawParts(fields);
  platform::GotoXY(1, 1);
  platform::SetOutputPath(path);
  platform::SetTextAttr(attribute);
}

void DrawTimeField() {
  const std::string time = TimeFieldText();
  const LinePart field[] = {StatusField(TimeColumn, time)};
  // This sets the row; DrawParts moves only to a column of the row the cursor is on.
  platform::GotoXY(TimeColumn, StatusRow);
  DrawParts(field);
}

// A capital marks a flag that is on: with S and N set the result is "SacNl ".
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
  // A PageLength of 50 gives 24, which keeps row 25 for the status line.
  State.RegionBottom = length > 24 ? 24 : length;
  State.RegionTop = uint8_t(platform::WhereY());
  State.CurrentLine = State.RegionTop;
  SetListingRegion();
}

// May move the cursor, so RefreshTimeField puts its saved position back only after this call.
void SetListingRegion() {
  if (hostfiles::DisplayMode() == hostfiles::DisplayModeInRegion || !hostfiles::State.TimeLimitOn) {
    // A region that ends above its top is not applied: the full screen stays.
    platform::SetWindow(1, State.RegionTop, platform::ScreenColumns, State.RegionBottom);
  } else {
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
  // Logon at 22:15 is minute 1335, so at 22:45 (1365) the result is 30; at 00:10 it is -1325.
  return int16_t(MinutesSinceMidnight() - (hostfiles::LogonHour() * 60 + hostfiles::LogonMinute()));
}

// With a limit of 60 this reaches 0 at minute 60, and CheckPauseLimits ends the process below 1.
int16_t MinutesLeft() { return int16_t(hostfiles::TimeLimit() - MinutesOnLine()); }

// Asking uses the change up: a second call in the same minute returns false. PagePause therefore
// compares the values itself before its sleep and leaves this call for the redraw.
bool MinuteChanged() {
  int16_t m = MinutesOnLine();
  if (m == State.LastMinuteShown) return false;
  State.LastMinuteShown = m;
  return true;
}

}  // namespace screen
