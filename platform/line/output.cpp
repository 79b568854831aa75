#include "platform/line/output.h"

#include <algorithm>
#include <cstdio>

#include "platform/line/keyboard.h"
#include "platform/line/telnet.h"
#include "platform/log/log.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/testing.h"

namespace platform {

namespace renderer {

void WriteOut() {
  if (Out.PendingSize == 0) return;
  size_t size = Out.PendingSize;
  Out.PendingSize = 0;
  if (Out.Gone) return;
  bool ok = Out.Sink ? Out.Sink(Out.Pending, size) : WriteStandardOutput(Out.Pending, size);
  if (!ok) {
    Out.Gone = true;
    NoteCallerGone(GoneCause::OutputGone);
  }
}

void Emit(const char* bytes, size_t size) {
  while (size > 0) {
    if (Out.PendingSize == sizeof Out.Pending) WriteOut();
    size_t room = sizeof Out.Pending - Out.PendingSize;
    size_t n = size < room ? size : room;
    std::memcpy(Out.Pending + Out.PendingSize, bytes, n);
    Out.PendingSize += n;
    bytes += n;
    size -= n;
  }
}

}  // namespace renderer

using renderer::Out;

void SetTerminalSink(TerminalSink sink) {
  renderer::WriteOut();
  Out.Sink = sink;
  Out.Gone = false;
}

bool WriteStandardOutput(const char* bytes, size_t size) {
  return TelnetActive() ? WriteTelnetData(bytes, size) : WriteStandardOutputAsIs(bytes, size);
}

namespace {

int64_t StallLimit = OutputStallMicros;
// A line that reports room and then takes nothing is asked again only after
// this nap, so that the wait cannot spin.
constexpr int64_t RoomNapMicros = 10'000;

void LogStall(int64_t micros, size_t waiting) {
  if (!LogEnabled()) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "the caller's line took no byte for %.1f s, with %zu bytes waiting: the caller "
                "is taken to be gone",
                double(micros) / 1e6, waiting);
  LogLine(text);
}

// The rest of a write that the line did not take at once (`taken` of it; -1:
// the line is gone), as room comes.
bool WriteAsRoomComes(const char* bytes, size_t size, int64_t taken) {
  Machine& machine = CurrentMachine();
  int64_t lastTaken = machine.SteadyMicros();
  bool nap = false;
  for (;;) {
    if (taken < 0) return false;
    bytes += taken;
    size -= size_t(taken);
    if (size == 0) return true;
    int64_t now = machine.SteadyMicros();
    if (taken > 0) lastTaken = now;
    if (now - lastTaken >= StallLimit) {
      LogStall(now - lastTaken, size);
      NoteCallerGone(GoneCause::OutputStalled);
      return false;
    }
    // Nothing else ends a wait for a line that takes nothing: a hang-up or a
    // signal ends the run at once.
    if (SignalsPending) return false;
    int64_t left = lastTaken + StallLimit - now;
    WaitOutcome outcome = WaitForWrite(nap ? std::min(left, RoomNapMicros) : left, !nap);
    if (outcome == WaitOutcome::InputGone) NoteCallerGone(GoneCause::InputEnded);
    if (outcome == WaitOutcome::Failed) NoteCallerGone(GoneCause::LineFailed);
    if (outcome == WaitOutcome::InputGone || outcome == WaitOutcome::OutputGone ||
        outcome == WaitOutcome::Failed)
      return false;
    // Without room reported (a wait that ran out or a signal), the line is
    // not asked again: the limit is looked at first.
    taken = outcome == WaitOutcome::OutputRoom || nap ? machine.WriteOutput(bytes, size) : 0;
    nap = outcome == WaitOutcome::OutputRoom && taken == 0;
  }
}

}  // namespace

bool WriteStandardOutputAsIs(const char* bytes, size_t size) {
  int64_t taken = CurrentMachine().WriteOutput(bytes, size);
  return taken == int64_t(size) || WriteAsRoomComes(bytes, size, taken);
}

void SetOutputStallLimit(int64_t micros) { StallLimit = micros; }

namespace {

// Telnet's commands and data go out on the line as they are.
const bool WritesForTelnet = (SetTelnetLineWriter(WriteStandardOutputAsIs), true);

}  // namespace

}  // namespace platform
