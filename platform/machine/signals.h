// What ends a run from outside it, noted as it comes: a signal (Ctrl-Break,
// a hang-up) by its handler, the caller's Ctrl-C or the end of the line by
// the keyboard and the output. Nothing is acted on where it is noted; every
// console write, wait and step of the long loops calls CheckSignals, and
// the process end, which installs itself as the action when the program is
// loaded, ends the run there.
#pragma once
#include <csignal>
#include <cstdint>

namespace platform {

// Set by the handlers, RequestBreak and NoteCallerGone: something is to be
// acted on. The test for nothing to do is one load.
extern volatile std::sig_atomic_t SignalsPending;

// What acting on the notes means: ending the run, which only the process
// end knows how to do. Without an action nothing is done.
using SignalAction = void (*)();
void SetSignalAction(SignalAction action);
void ActOnSignals();
inline void CheckSignals() {
  if (SignalsPending) ActOnSignals();
}

// The handlers of Ctrl-Break (SIGINT) and of every signal that would end
// the process by default (a hang-up), and the signals ignored.
void InstallSignalActions();

// Where a Ctrl-Break came from, for the log.
enum class BreakSource : uint8_t { Signal, CallerKey, TelnetInterrupt };
// The keyboard found Ctrl-C (03h) or telnet's interrupt in the caller's
// input: acted on as SIGINT is, at the next CheckSignals.
void RequestBreak(BreakSource source);

// How the caller was found gone, for the log; the first one noted is kept.
// OutputStalled: the line took no byte for the stall limit; LineFailed: the
// line cannot be watched (its waits keep failing).
enum class GoneCause : uint8_t { Unknown, InputEnded, OutputGone, OutputStalled, LineFailed };
// Set when standard input ended or standard output failed: the caller is gone.
void NoteCallerGone(GoneCause cause = GoneCause::Unknown);
// NoteCallerGone was called.
bool CallerGone();

// For the action: the end the notes call for, a Ctrl-Break before a
// hang-up. A Ctrl-Break is taken; a hang-up stays noted (and pending), so
// that the writes of the Ctrl-Break's own end still see it.
enum class DueEnd : uint8_t { None, CtrlBreak, HangUp };
DueEnd TakeDueEnd();
BreakSource BreakCameFrom();
GoneCause HowCallerWentGone();
// Which hang-up signal came first; null when none did.
const char* HangUpSignalName();
// Forgets the caller's notes (a run caught by the exit hook, before the next).
void ForgetCallerNotes();

}  // namespace platform
