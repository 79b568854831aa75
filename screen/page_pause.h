// The page pause under each full page of the listing: the "More..." prompt
// with its Continue and Stop choices, and the time limits that end the
// program while it waits.
#pragma once

namespace screen {

// Counts the line about to be printed; pauses when the page is full.
void CountLine();
// Returns once the caller has chosen; a Stop sets State.StopRequested. Ends the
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
