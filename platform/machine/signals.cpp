/*
 * Collects break and hang-up notes from the program and merges them with the flags the signal
 * handlers set. Each note raises SignalsPending; ActOnSignals then runs the registered action, and
 * TakeDueEnd tells it which end is due.
 */
#include "platform/machine/signals.h"

#include "platform/machine/posix/signals_posix.h"

namespace platform {
namespace {

SignalAction Action = nullptr;
bool BreakNoted = false;
BreakSource BreakFrom = BreakSource::Signal;
bool Gone = false;
GoneCause GoneHow = GoneCause::Unknown;

}  // namespace

volatile std::sig_atomic_t SignalsPending = 0;

void SetSignalAction(SignalAction action) { Action = action; }

void ActOnSignals() {
  if (Action) Action();
}

void RequestBreak(BreakSource source) {
  // A second request before TakeDueEnd keeps the first one's source.
  if (!BreakNoted) BreakFrom = source;
  BreakNoted = true;
  SignalsPending = 1;
}

void NoteCallerGone(GoneCause cause) {
  if (!Gone) GoneHow = cause;
  Gone = true;
  SignalsPending = 1;
}

bool CallerGone() { return Gone; }

DueEnd TakeDueEnd() {
  // Cleared before the flags are read, so a signal from here on sets it
  // again; a hang-up already seen keeps it set.
  SignalsPending = 0;
  if (HangUpRequested() || Gone) SignalsPending = 1;
  const bool signalBreak = TakeBreakRequest();
  if (signalBreak || BreakNoted) {
    // With a noted request and a signal both waiting, one break is reported, under the noted
    // source.
    if (!BreakNoted) BreakFrom = BreakSource::Signal;
    BreakNoted = false;
    return DueEnd::CtrlBreak;
  }
  return HangUpRequested() || Gone ? DueEnd::HangUp : DueEnd::None;
}

BreakSource BreakCameFrom() { return BreakFrom; }
GoneCause HowCallerWentGone() { return GoneHow; }

void ForgetCallerNotes() {
  // SignalsPending and the handlers' own hang-up flag are left as they are.
  Gone = false;
  GoneHow = GoneCause::Unknown;
  BreakNoted = false;
}

}  // namespace platform
