#include "platform/process.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/text/decimal.h"
#include "platform/file_log.h"
#include "platform/posix/process_posix.h"
#include "platform/terminal.h"

namespace platform {

namespace {

// The program registers two steps; room for a few more in tests.
constexpr int MaxExitSteps = 8;
ExitStep ExitSteps[MaxExitSteps] = {};
int ExitStepCount = 0;

// False from InstallSignalHandlers to InstallProcessHandlers: a signal is
// only noted until the console has started, since Ctrl-Break writes "^C".
bool Acting = true;
bool SignalHandlersInstalled = false;
bool Ending = false;
bool BreakNoted = false;
BreakSource BreakFrom = BreakSource::Signal;
int EndCode = 0;
bool Gone = false;
GoneCause GoneHow = GoneCause::Unknown;

// "SIGHUP, end of input": what told the program that the caller is gone.
void AppendHangUpDetail(char* text, size_t size) {
  const char* signal = HangUpSignalName();
  const char* gone = GoneHow == GoneCause::InputEnded      ? "end of input"
                     : GoneHow == GoneCause::OutputGone    ? "standard output gone"
                     : GoneHow == GoneCause::OutputStalled ? "standard output stalled"
                     : GoneHow == GoneCause::LineFailed    ? "the line cannot be watched"
                                                           : nullptr;
  if (!signal && !gone) return;
  size_t used = std::strlen(text);
  std::snprintf(text + used, size - used, " (%s%s%s)", signal ? signal : "",
                signal && gone ? ", " : "", gone ? gone : "");
}

void AppendBreakDetail(char* text, size_t size) {
  const char* from = BreakFrom == BreakSource::CallerKey         ? "Ctrl-C from the caller"
                     : BreakFrom == BreakSource::TelnetInterrupt ? "telnet interrupt from the caller"
                                                                 : "SIGINT";
  size_t used = std::strlen(text);
  std::snprintf(text + used, size - used, " (%s)", from);
}

// Built without allocating: the memory-exhausted stop ends here too.
void LogEnd(int code, EndReason why) {
  char text[160];
  std::snprintf(text, sizeof text, "exit code %d: %s", code & 0xFF, EndReasonText(why));
  if (why == EndReason::HangUp) AppendHangUpDetail(text, sizeof text);
  if (why == EndReason::CtrlBreak) AppendBreakDetail(text, sizeof text);
  LogLine(text);
}

ExitHook Hook = nullptr;

}  // namespace

bool AddExitStep(ExitStep step) {
  for (int i = 0; i < ExitStepCount; ++i)
    if (ExitSteps[i] == step) return true;
  if (ExitStepCount < MaxExitSteps) {
    ExitSteps[ExitStepCount++] = step;
    return true;
  }
  // A step that cannot run at the end would leave its files open unseen.
  LogLine("internal error: a close-on-exit step was refused: the chain holds " +
          std::to_string(MaxExitSteps) + " steps");
  return false;
}

void ClearExitSteps() { ExitStepCount = 0; }

volatile std::sig_atomic_t SignalsPending = 0;

void NoteCallerGone(GoneCause cause) {
  if (!Gone) GoneHow = cause;
  Gone = true;
  SignalsPending = 1;
}

void RequestBreak(BreakSource source) {
  if (!BreakNoted) BreakFrom = source;
  BreakNoted = true;
  SignalsPending = 1;
}

void SetExitHook(ExitHook hook) { Hook = hook; }

void ResetProcessEnd() {
  Ending = false;
  EndCode = 0;
  Gone = false;
  GoneHow = GoneCause::Unknown;
  BreakNoted = false;
}
bool CallerGone() { return Gone; }

// A stop raised while the process is already ending (a close step that fails,
// a signal) carries on with the same ending and keeps the first exit code:
// the first cause is what the host must see.
void EndProcess(int code, EndReason why) {
  if (!Ending) {
    Ending = true;
    EndCode = code;
    if (LogEnabled()) LogEnd(code, why);
  }
  // Each step is taken off the chain before it runs, so a step that stops
  // the process again cannot run twice.
  while (ExitStepCount > 0) {
    ExitStep step = ExitSteps[--ExitStepCount];
    step();
  }
  TerminalRestore();
  if (Hook) Hook(EndCode & 0xFF);
  ExitNow(EndCode);
}

namespace {

[[noreturn]] void StopWithLine(const char* text, int number, int code) {
  if (!Ending) {
    WriteText(text);
    WriteText(DecimalOf(number).View());
    LineBreak();
  }
  EndProcess(code, EndReason::Error);
}

}  // namespace

void IoFailureStop(int code) { StopWithLine("I/O error ", code, code); }

void IoFailureStop(int code, const DosFile& file, std::string_view operation) {
  if (!Ending) LogFileError(file, operation, code);
  IoFailureStop(code);
}

void MemoryExhaustedStop() {
  static bool reported = false;
  if (reported) EndProcess(203, EndReason::Error);
  reported = true;
  if (!Ending) LogLine("memory exhausted (error 203)");
  if (!Ending) WriteText("Out of memory (error 203)");
  if (!Ending) LineBreak();
  EndProcess(203, EndReason::Error);
}

namespace {

void OnAllocationFailure() { MemoryExhaustedStop(); }

}  // namespace

void InstallSignalHandlers() {
  if (SignalHandlersInstalled) return;
  SignalHandlersInstalled = true;
  Acting = false;
  InstallSignalActions();
}

void InstallProcessHandlers() {
  std::set_new_handler(OnAllocationFailure);
  InstallSignalHandlers();
  Acting = true;
}

void ActOnSignals() {
  if (Ending || !Acting) return;
  // Cleared before the flags are read, so a signal from here on sets it
  // again; a hang-up already seen keeps it set for the checks in the
  // writes of the Ctrl-Break stop.
  SignalsPending = 0;
  if (HangUpRequested() || Gone) SignalsPending = 1;
  const bool signalBreak = TakeBreakRequest();
  if (signalBreak || BreakNoted) {
    if (!BreakNoted) BreakFrom = BreakSource::Signal;
    BreakNoted = false;  // the writes below check signals again
    WriteText("^C");
    LineBreak();
    EndProcess(255, EndReason::CtrlBreak);
  }
  if (HangUpRequested() || Gone) EndProcess(255, EndReason::HangUp);
}

}  // namespace platform
