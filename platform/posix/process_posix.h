// The process's POSIX half: the flags the signal handlers set, and the exit
// itself. Only platform/ includes this.
#pragma once

namespace platform {

bool TakeBreakRequest();         // a Ctrl-Break arrived since the last call
bool HangUpRequested();          // SIGHUP or SIGTERM arrived
const char* HangUpSignalName();  // which of them came first; null when none did
[[noreturn]] void ExitNow(int code);

}  // namespace platform
