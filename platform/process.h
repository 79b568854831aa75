// Process end: every stop of the program goes through EndProcess, which runs
// the close-on-exit chain (newest step first), restores the terminal and exits.
#pragma once
#include <csignal>
#include <cstdint>
#include <string_view>

#include "platform/dosfile.h"
#include "platform/log.h"

namespace platform {

using ExitStep = void (*)();

// The close-on-exit chain: a start-up stage registers its close step once;
// at process end the steps run newest first, each at most once. Registering
// a step that is already in the chain changes nothing. The chain holds 8
// steps: a ninth is refused with a log line, and false.
bool AddExitStep(ExitStep step);
// Empties the chain (a fresh start in tests).
void ClearExitSteps();

// Logs the exit code and why the run ended, then ends it.
[[noreturn]] void EndProcess(int code, EndReason why);

// The end as a harness sees it: the hook is called with the exit code once
// the close-on-exit chain has run and the terminal is restored. A harness
// that runs the program many times in one process (the fuzz targets) throws
// from it back to its loop; a hook that returns is followed by the exit.
// Null: no hook.
using ExitHook = void (*)(int code);
void SetExitHook(ExitHook hook);
// Forgets an end that a hook caught, so the next run starts afresh.
void ResetProcessEnd();

// An I/O operation whose result the program does not test itself failed:
// a line naming the error number, exit code = that number.
[[noreturn]] void IoFailureStop(int code);
// The same, for an operation on a host file: the log names the file.
[[noreturn]] void IoFailureStop(int code, const DosFile& file, std::string_view operation);

// Allocation failure: a line naming 203, exit code 203.
[[noreturn]] void MemoryExhaustedStop();

// The handlers of Ctrl-Break (SIGINT) and of every signal that would end the
// process by default (a hang-up), and the signals ignored; the first thing
// main does, so that no signal in the first milliseconds kills the door.
// Until InstallProcessHandlers, a signal is only noted.
void InstallSignalHandlers();
// The new-handler and the signal handlers; from here on, signals are acted on.
void InstallProcessHandlers();

// Signal handlers only set flags; console writes and waits call this to act
// on them (Ctrl-Break: "^C", line break, exit 255; hang-up: exit 255). It
// runs on every console write and every step of the long loops, so the test
// for nothing to do is one load.
extern volatile std::sig_atomic_t SignalsPending;  // set by the handlers and NoteCallerGone
void ActOnSignals();
inline void CheckSignals() {
  if (SignalsPending) ActOnSignals();
}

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

}  // namespace platform
