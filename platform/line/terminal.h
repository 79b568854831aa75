// The terminal renderer: the only part that speaks to the terminal. Before
// the first clear screen the console's output is a plain stream of lines;
// from then on the renderer owns the screen, keeps a copy of what the
// terminal shows, and on a flush sends only what differs from the model
// (flush.h); its bytes go out through output.h.
#pragma once

#include "platform/line/output.h"

namespace platform {

// Sends what the terminal does not show yet. Called before every wait for
// input or time and at process end.
void FlushConsole();

// Process end: flush, leave the final screen with the cursor below the last
// line written, reset attributes and autowrap, restore the terminal modes.
void TerminalRestore();

}  // namespace platform
