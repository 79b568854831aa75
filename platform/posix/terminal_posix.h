// The terminal's POSIX half: the bytes to standard output, the locale, the
// keyboard modes of standard input. Only platform/ includes this.
#pragma once
#include <cstddef>

#include "platform/terminal.h"

namespace platform {

// The bytes as they are, telnet or not; false: output is gone.
bool WriteStandardOutputAsIs(const char* bytes, size_t size);
Charset CharsetFromEnvironment();
void SaveAndSetKeyboardModes();
void RestoreKeyboardModes();

}  // namespace platform
