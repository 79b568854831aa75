#include "screen/page_pause.h"

#include <string_view>

#include "hostfiles/config.h"
#include "hostfiles/user_file.h"
#include "multitask/detect.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/multitasker.h"
#include "platform/process.h"
#include "screen/status.h"

namespace screen {

bool StopRequested = false;
PauseOption PauseChoice = PauseOption::Continue;
int16_t PromptStart = 0;

namespace {

// Keys one pass or one drain reads at most: far more than anyone types
// ahead, and an endless stream of input cannot hold the pause.
constexpr int KeysPerPass = 1024;

struct PromptPart {
  int Slot;
  std::string_view Text;
};

// The chosen option is a band in slot 3; the other shows its key letter in
// slot 7, like " More...", and the rest of its word in slot 10.
constexpr PromptPart ContinueChosen[] = {
    {7, " More..."}, {3, " Continue "}, {7, " S"}, {10, "top "}};
constexpr PromptPart StopChosen[] = {{7, " More... C"}, {10, "ontinue "}, {3, " Stop "}};

template <size_t N>
void ShowPrompt(const PromptPart (&parts)[N]) {
  platform::GotoXY(1, platform::WhereY());
  for (const PromptPart& part : parts) {
    hostfiles::UseSlot(part.Slot);
    platform::WriteText(part.Text);
  }
}

uint8_t Upcased(uint8_t key) { return key >= 'a' && key <= 'z' ? uint8_t(key - 0x20) : key; }

// Returns true when the key ends the pause.
bool ActOnKey(uint8_t key) {
  switch (Upcased(key)) {
    case 'S':
      StopRequested = true;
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
      if (PauseChoice == PauseOption::Stop) StopRequested = true;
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
  hostfiles::UseSlot(3);
  DrawTimeField();
  platform::SetTextAttr(7);
  SetListingRegion();
  platform::GotoXY(column, row);
}

}  // namespace

void CountLine() {
  ++CurrentLine;  // 8 bits: wraps from 255 to 0
  if (CurrentLine == RegionBottom) {
    PagePause();
    CurrentLine = RegionTop;
  }
}

void PagePause() {
  bool done = false;
  ShowContinueChosen();
  PromptStart = MinutesSinceMidnight();
  PauseChoice = PauseOption::Continue;
  // Nothing but a key, a hang-up, a signal or the next minute can change
  // what a pass does, so each release sleeps until one of them comes.
  platform::SetReleaseWake(platform::ReleaseWake::AtNextMinute);
  do {
    CheckPauseLimits();
    // Keys typed ahead are all acted on in order, also after one has ended the pause.
    for (int n = 0; n < KeysPerPass && platform::KeyPressed(); ++n)
      if (ActOnKey(platform::ReadKey())) done = true;
    if (MinuteChanged()) RefreshTimeField();
  } while (!done);
  platform::SetReleaseWake(platform::ReleaseWake::AfterSlice);
  hostfiles::UseSlot(2);
  platform::GotoXY(1, platform::WhereY());
  platform::ClearToEndOfLine();
  DrainKeyboard();
}

void CheckPauseLimits() {
  // Ending here prints nothing and leaves the prompt on the screen.
  if (hostfiles::TimeLimitOn && MinutesLeft() < 1)
    platform::EndProcess(0, platform::EndReason::TimeLimit);
  if (int16_t(MinutesSinceMidnight() - PromptStart) > hostfiles::PromptIdleLimit())
    platform::EndProcess(0, platform::EndReason::IdleLimit);
  multitask::ReleaseTimeSlice();
}

void ShowContinueChosen() { ShowPrompt(ContinueChosen); }
void ShowStopChosen() { ShowPrompt(StopChosen); }

void ToggleChoice() {
  if (PauseChoice == PauseOption::Continue) {
    PauseChoice = PauseOption::Stop;
    ShowStopChosen();
  } else {
    PauseChoice = PauseOption::Continue;
    ShowContinueChosen();
  }
}

void DrainKeyboard() {
  for (int n = 0; n < KeysPerPass && platform::KeyPressed(); ++n) platform::ReadKey();
}

}  // namespace screen
