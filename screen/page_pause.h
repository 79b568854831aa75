// The page pause under each full page of the listing: the "More..." prompt
// with its Continue and Stop choices, and the time limits that end the
// program while it waits.
#pragma once
#include <cstdint>

namespace screen {

// Set when the caller chooses Stop; the listing tests it after each counted line.
extern bool StopRequested;

enum class PauseOption : uint8_t { Continue, Stop };
// The option drawn highlighted; Continue when the prompt is drawn.
extern PauseOption PauseChoice;
// MinutesSinceMidnight when the prompt was drawn.
extern int16_t PromptStart;

// Counts the line about to be printed; pauses when the page is full.
void CountLine();
// Returns once the caller has chosen; a Stop sets StopRequested. Ends the
// process with exit code 0 when the time limit or the idle limit runs out.
void PagePause();

// Steps of the pause.
void CheckPauseLimits();
// Each writes 24 characters from column 1 of the cursor's row.
void ShowContinueChosen();
void ShowStopChosen();
void ToggleChoice();
void DrainKeyboard();

}  // namespace screen
