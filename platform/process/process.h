// Process end: every stop of the program goes through EndProcess, which runs
// the close-on-exit chain (newest step first), restores the terminal and exits.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/dos/dosfile.h"
#include "platform/log/log.h"
#include "platform/machine/signals.h"

namespace platform {

using ExitStep = void (*)();

// The close-on-exit chain: a start-up stage registers its close step once;
// at process end the steps run newest first, each at most once. Registering
// a step that is already in the chain changes nothing. The chain holds 8
// steps: a ninth is refused with a log line, and false.
bool AddExitStep(ExitStep step);

// Logs the exit code and why the run ended, then ends it.
[[noreturn]] void EndProcess(int code, EndReason why);

// The end as a harness sees it: an exit hook (SetExitHook,
// platform/testing.h) is called with the exit code once the chain has run
// and the terminal is restored.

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

// The notes of signals.h are acted on from the program's first instruction
// on (Ctrl-Break: "^C", line break, exit 255; hang-up: exit 255), but for
// the time from InstallSignalHandlers to InstallProcessHandlers.

}  // namespace platform
