// The keyboard's POSIX half: the modes of standard input. Only platform/
// includes this.
#pragma once

namespace platform {

// Standard input in non-canonical mode without echo, and without the quit
// and suspend characters, when it is a terminal; RestoreKeyboardModes puts
// the previous modes back (the renderer does at process end).
void SaveAndSetKeyboardModes();
void RestoreKeyboardModes();

}  // namespace platform
