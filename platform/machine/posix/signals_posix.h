// The signals' POSIX half: the handlers, the flags they set and the pipe
// that wakes a wait. Only platform/ includes this.
#pragma once

namespace platform {

int SignalWakeDescriptor();      // readable once a handled signal has come; -1 before the handlers
bool TakeWake();                 // empties it: true when a signal had come
bool TakeBreakRequest();         // a Ctrl-Break arrived since the last call
bool HangUpRequested();          // SIGHUP, SIGTERM or another ending signal arrived

}  // namespace platform
