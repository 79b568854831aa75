#include "screen/page_pause.h"

#include "hostfiles/config.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "multitask/detect.h"
#include "platform/line/console.h"
#include "platform/line/keyboard.h"
#include "platform/line/palette.h"
#include "platform/multitasker/multitasker.h"
#include "platform/process/process.h"
#include "platform/text/ascii.h"
#include "screen/line_parts.h"
#include "screen/state.h"
#include "screen/status.h"

namespace screen {

using platform::Slot;

namespace {

// Keys one pass or one drain reads at most: far more than anyone types
// ahead, and an endless stream of input cannot hold the pause.
constexpr int KeysPerPass = 1024;

// The chosen option is a band; the other shows its key letter as a label,
// like " More...", and the rest of its word in a slot of its own.
constexpr LinePart ContinueChosen[] = {{.PartSlot = Slot::Label, .Text = " More...", .Column = 1},
                                       {Slot::Band, " Continue "},
                                       {Slot::Label, " S"},
                                       {Slot::OptionRest, "top "}};
constexpr LinePart StopChosen[] = {{.PartSlot = Slot::Label, .Text = " More... C", .Column = 1},
                                   {Slot::OptionRest, "ontinue "},
                                   {Slot::Band, " Stop "}};

// Returns true when the key ends the pause. An extended key comes as a 0,
// which nothing here binds, and then its scan code, read as a character like
// any other: so 'K' and 'M' are also the Left and Right arrows (4Bh, 4Dh),
// and a letter bound here binds the key of that scan code too. 'S' is also
// Delete (53h), 's' (73h, up-cased) Ctrl-Left, 'C' F9 (43h), 'c' Ctrl-F6.
bool ActOnKey(uint8_t key) {
  switch (platform::UpcaseAsciiByte(key)) {
    case 'S':
      State.StopRequested = true;
      return true;
    case 'C':
      ShowContinueChosen();
      return true;
    case 'K':
    case 'M':
    case ' ':
      ToggleChoice();
      return false;
    case platform::EnterKey:
      if (State.PauseChoice == PauseOption::Stop) State.StopRequested = true;
      return true;
    default:
      return false;
  }
}

// The Time field is rewritten through the full screen; the listing's window
// comes back, so the remembered position is the same cell again.
void RefreshTimeField() {
  int column = platform::WhereX();
  int row = platform::WhereY();
  SetFullScreen();
  platform::UseSlot(Slot::Band);
  DrawTimeField();
  platform::SetTextAttr(7);
  SetListingRegion();
  platform::GotoXY(column, row);
}

}  // namespace

void CountLine() {
  ++State.CurrentLine;  // 8 bits: wraps from 255 to 0
  if (State.CurrentLine == State.RegionBottom) {
    if (!State.Unattended) PagePause();
    State.CurrentLine = State.RegionTop;
  }
}

void PagePause() {
  bool done = false;
  ShowContinueChosen();
  State.PromptStart = MinutesSinceMidnight();
  State.PauseChoice = PauseOption::Continue;
  do {
    // Nothing but a key, a hang-up, a signal or the next minute can change
    // what a pass does, so the release sleeps until one of them comes; but
    // not while a minute's Time field is still to be drawn, which the host's
    // loop draws at once (and a slice of sleep there would be a second wake
    // a minute). The wake is fixed before the minute is looked at, so the
    // minute seen is never past the one slept out.
    platform::SetReleaseWake(platform::ReleaseWake::AtNextMinute);
    if (MinutesOnLine() != State.LastMinuteShown)
      platform::SetReleaseWake(platform::ReleaseWake::NoSleep);
    CheckPauseLimits();
    // Keys typed ahead are all acted on in order, also after one has ended the pause.
    for (int n = 0; n < KeysPerPass && platform::KeyPressed(); ++n)
      if (ActOnKey(platform::ReadKey())) done = true;
    if (MinuteChanged()) RefreshTimeField();
  } while (!done);
  platform::SetReleaseWake(platform::ReleaseWake::AfterSlice);
  platform::UseSlot(Slot::Value);
  platform::GotoXY(1, platform::WhereY());
  platform::ClearToEndOfLine();
  DrainKeyboard();
}

void CheckPauseLimits() {
  // Ending here prints nothing and leaves the prompt on the screen.
  if (hostfiles::State.TimeLimitOn && MinutesLeft() < 1)
    platform::EndProcess(0, platform::EndReason::TimeLimit);
  if (int16_t(MinutesSinceMidnight() - State.PromptStart) > hostfiles::PromptIdleLimit())
    platform::EndProcess(0, platform::EndReason::IdleLimit);
  multitask::ReleaseTimeSlice();
}

void ShowContinueChosen() { DrawParts(ContinueChosen); }
void ShowStopChosen() { DrawParts(StopChosen); }

void ToggleChoice() {
  if (State.PauseChoice == PauseOption::Continue) {
    State.PauseChoice = PauseOption::Stop;
    ShowStopChosen();
  } else {
    State.PauseChoice = PauseOption::Continue;
    ShowContinueChosen();
  }
}

void DrainKeyboard() {
  for (int n = 0; n < KeysPerPass && platform::KeyPressed(); ++n) platform::ReadKey();
}

}  // namespace screen
