// The process's POSIX half: the flags the signal handlers set, and the exit
// itself. Only platform/ includes this.
#pragma once

namespace platform {

void InstallSignalActions();     // the handlers and the signals ignored
int SignalWakeDescriptor();      // readable once a handled signal has come; -1 before the handlers
bool TakeWake();                 // empties it: true when a signal had come
bool TakeBreakRequest();         // a Ctrl-Break arrived since the last call
bool HangUpRequested();          // SIGHUP, SIGTERM or another ending signal arrived
const char* HangUpSignalName();  // which came first; null when none did
[[noreturn]] void ExitNow(int code);

}  // namespace platform
