#include "platform/process/process.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/dos/file_log.h"
#include "platform/line/console.h"
#include "platform/line/terminal.h"
#include "platform/process/posix/process_posix.h"
#include "platform/testing.h"
#include "platform/text/decimal.h"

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
int EndCode = 0;

// "SIGHUP, end of input": what told the program that the caller is gone.
void AppendHangUpDetail(char* text, size_t size) {
  const char* signal = HangUpSignalName();
  const GoneCause how = HowCallerWentGone();
  const char* gone = how == GoneCause::InputEnded      ? "end of input"
                     : how == GoneCause::OutputGone    ? "standard output gone"
                     : how == GoneCause::OutputStalled ? "standard output stalled"
                     : how == GoneCause::LineFailed    ? "the line cannot be watched"
                                                           : nullptr;
  if (!signal && !gone) return;
  size_t used = std::strlen(text);
  std::snprintf(text + used, size - used, " (%s%s%s)", signal ? signal : "",
                signal && gone ? ", " : "", gone ? gone : "");
}

void AppendBreakDetail(char* text, size_t size) {
  const BreakSource source = BreakCameFrom();
  const char* from = source == BreakSource::CallerKey         ? "Ctrl-C from the caller"
                     : source == BreakSource::TelnetInterrupt ? "telnet interrupt from the caller"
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

void (*Hook)(int code) = nullptr;

}  // namespace

bool AddExitStep(ExitStep step) {
  for (int i = 0; i < ExitStepCount; ++i)
    if (ExitSteps[i] == step) return true;
  if (ExitStepCount < MaxExitSteps) {
    ExitSteps[ExitStepCount++] = step;
    return true;
  }
  // A step that cannot run at the end would leave its files open unseen.
  LogLine(std::string("internal error: a close-on-exit step was refused: the chain holds ")
              .append(DecimalOf(MaxExitSteps))
              .append(" steps"));
  return false;
}

void ClearExitSteps() { ExitStepCount = 0; }

void SetExitHook(void (*hook)(int code)) { Hook = hook; }

void ResetProcessEnd() {
  Ending = false;
  EndCode = 0;
  ForgetCallerNotes();
}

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

namespace {

void EndAsSignalsSay() {
  if (Ending || !Acting) return;
  switch (TakeDueEnd()) {
    case DueEnd::CtrlBreak:
      // These writes check signals again: a hang-up noted with the break
      // ends the run as a hang-up.
      WriteText("^C");
      LineBreak();
      EndProcess(255, EndReason::CtrlBreak);
    case DueEnd::HangUp:
      EndProcess(255, EndReason::HangUp);
    case DueEnd::None:
      return;
  }
}

// The process end acts on signals before any start-up, as a run ends on a
// hang-up from its first instruction (and a test that never starts the
// program ends on one too).
const bool ActsOnSignals = (SetSignalAction(EndAsSignalsSay), true);

}  // namespace

}  // namespace platform
