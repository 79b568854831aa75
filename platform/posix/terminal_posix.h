// The terminal's POSIX half: the locale, the keyboard modes of standard
// input. Only platform/ includes this.
#pragma once

#include "platform/terminal.h"
#include "platform/text/cp437.h"

namespace platform {

Charset CharsetFromEnvironment();
void SaveAndSetKeyboardModes();
void RestoreKeyboardModes();

}  // namespace platform
