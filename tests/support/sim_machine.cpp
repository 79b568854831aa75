/*
 * Stands in for the platform's clock, waits, input and multitaskers with a scripted machine whose
 * time is just a number. Tests put events into the shared State; waits move State.Now from one
 * event to the next, and DeliverDue turns whatever is due into input or hang-up flags. The
 * multitasker functions log each call in Calls and reply from Answers. InstallSimMachine has to
 * come before any scripting, since it resets all three.
 */
#include "tests/support/sim_machine.h"

#include <algorithm>
#include <csignal>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/machine.h"

namespace platform {
namespace {

SimMachineState State;
SimMultitaskers Answers;
std::vector<MultitaskerCall> Calls;

// Returns the time before the step: from 1000 with a step of 100, two reads give 1000 and 1100.
// Nothing due is delivered here.
int64_t SimLocalMicros() {
  int64_t now = State.Now;
  State.Now += State.StepPerRead;
  return now;
}

// What has come by now: arrived bytes join the input, a hang-up takes effect.
void DeliverDue() {
  // Stops at the first arrival still to come, so Arrivals must stay sorted by time.
  while (!State.Arrivals.empty() && State.Arrivals.front().At <= State.Now) {
    for (char c : State.Arrivals.front().Bytes) State.Input.push_back(uint8_t(c));
    State.Arrivals.erase(State.Arrivals.begin());
  }
  if (State.InputEndsAt >= 0 && State.InputEndsAt <= State.Now) State.InputEnded = true;
  if (State.OutputGoneAt >= 0 && State.OutputGoneAt <= State.Now) State.OutputGone = true;
}

bool RaiseDueSignal() {
  if (State.SignalAt < 0 || State.SignalAt > State.Now) return false;
  // Disarmed before raising, because the handler runs inside std::raise and may schedule another
  // signal, which must not be wiped.
  State.SignalAt = -1;
  std::raise(State.SignalNumber);
  return true;
}

// A lost output outranks input and ends a wait whatever it watches for. Ended input counts as
// ready under Bytes, so that the reader goes on to find the end.
bool WakesFor(InputWatch watch, WaitOutcome& outcome) {
  if (State.OutputGone) {
    outcome = WaitOutcome::OutputGone;
    return true;
  }
  if (watch == InputWatch::Bytes && (!State.Input.empty() || State.InputEnded)) {
    outcome = WaitOutcome::InputReady;
    return true;
  }
  if (watch == InputWatch::HangUp && State.InputEnded) {
    outcome = WaitOutcome::InputGone;
    return true;
  }
  return false;
}

// Hang-ups already in effect are skipped; their past times would otherwise keep SimWait looping
// without progress. INT64_MAX means nothing is scheduled.
int64_t NextEvent() {
  int64_t next = INT64_MAX;
  if (!State.Arrivals.empty()) next = State.Arrivals.front().At;
  if (State.InputEndsAt >= 0 && !State.InputEnded) next = std::min(next, State.InputEndsAt);
  if (State.OutputGoneAt >= 0 && !State.OutputGone) next = std::min(next, State.OutputGoneAt);
  for (const SimClockStep& step : State.ClockSteps) next = std::min(next, step.At);
  if (State.SignalAt >= 0) next = std::min(next, State.SignalAt);
  return next;
}

// Lets `micros` pass, or less when an event it watches for comes first. A
// clock step moves the wall clock but not the time left to wait.
WaitOutcome SimWait(int64_t micros, InputWatch watch) {
  if (State.OnSleep) State.OnSleep(micros);
  ++State.Sleeps;
  WaitOutcome outcome = WaitOutcome::TimedOut;
  // Runs after OnSleep, so input queued by that hook can end this same wait. A wait of zero or
  // less is only a poll.
  DeliverDue();
  if (WakesFor(watch, outcome)) return outcome;
  if (RaiseDueSignal()) return WaitOutcome::Interrupted;
  if (micros <= 0) return outcome;
  int64_t left = micros;
  for (;;) {
    int64_t event = NextEvent();
    // An arrival exactly at the end of the wait is delivered, yet the result is still TimedOut.
    if (event >= State.Now + left) {
      State.Now += left;
      State.Slept += left;
      DeliverDue();
      return WaitOutcome::TimedOut;
    }
    // An event may already lie in the past, for instance after a forward clock step, and time must
    // not run backwards for it.
    int64_t passed = std::max<int64_t>(0, event - State.Now);
    State.Now += passed;
    State.Slept += passed;
    left -= passed;
    for (size_t i = 0; i < State.ClockSteps.size();) {
      if (State.ClockSteps[i].At <= State.Now) {
        // Only Now jumps. Waiting 1000 from 0 with a step of 5000 at 400 ends at 6000, with 1000
        // counted as slept. The step is erased so that it applies once.
        State.Now += State.ClockSteps[i].By;
        State.ClockSteps.erase(State.ClockSteps.begin() + long(i));
      } else {
        ++i;
      }
    }
    DeliverDue();
    if (WakesFor(watch, outcome)) return outcome;
    if (RaiseDueSignal()) return WaitOutcome::Interrupted;
  }
}

InputRead SimReadInput(uint8_t* buffer, int size) {
  DeliverDue();
  InputRead read;
  while (read.Count < size && !State.Input.empty()) {
    buffer[read.Count++] = State.Input.front();
    State.Input.pop_front();
  }
  // The end may come with the last bytes: with six queued, input ended and room for four, the
  // first read gives four and no end, the second two and the end.
  read.Ended = State.InputEnded && State.Input.empty();
  if (read.Count > 0 || read.Ended) ++State.Reads;
  return read;
}

uint8_t Record(MultitaskerCall call, uint8_t answer) {
  Calls.push_back(call);
  return answer;
}

uint8_t SimDoubleDosStatus() { return Record(MultitaskerCall::DoubleDosStatus, Answers.DoubleDosAl); }
void SimDoubleDosFunctionEA() { Record(MultitaskerCall::DoubleDosFunctionEA, 0); }
uint8_t SimDesqViewPresence() { return Record(MultitaskerCall::DesqViewPresence, Answers.DesqViewAl); }
uint8_t SimWindowsEnhancedMode() {
  return Record(MultitaskerCall::WindowsEnhancedMode, Answers.WindowsEnhancedAl);
}
uint16_t SimWindowsRealOrStandard() {
  // Record returns a single byte and would cut 4680h to 80h, so the 16-bit answer is returned
  // separately.
  Record(MultitaskerCall::WindowsRealOrStandard, 0);
  return Answers.WindowsRealOrStandardAx;
}
uint8_t SimDosMajorVersion() { return Record(MultitaskerCall::DosMajorVersion, Answers.DosMajor); }
void SimDesqViewGiveUpTime() {
  Record(MultitaskerCall::DesqViewGiveUpTime, 0);
  WaitForCaller(Answers.ReleaseMicros);
}
void SimDoubleDosGiveAwayTime() {
  Record(MultitaskerCall::DoubleDosGiveAwayTime, 0);
  WaitForCaller(Answers.ReleaseMicros);
}
// The answered release sleeps as the real one does, the page pause's long
// sleeps included.
uint8_t SimReleaseVmTimeSlice() {
  Record(MultitaskerCall::ReleaseVmTimeSlice, 0);
  // Any other answer lets no time pass.
  if (Answers.ReleaseAl == 0x00) SleepForRelease(Answers.ReleaseMicros);
  return Answers.ReleaseAl;
}
void SimDosIdle() {
  Record(MultitaskerCall::DosIdle, 0);
  WaitForCaller(Answers.IdleMicros);
}
void SimEnableInterrupts() { Record(MultitaskerCall::EnableInterrupts, 0); }

}  // namespace

void InstallSimMachine(int64_t localMicros) {
  State = SimMachineState{};
  State.Now = localMicros;
  InstallMachine(Machine{SimLocalMicros, SimWait, SimReadInput});
  InstallSimMultitaskers(SimMultitaskers{});
}

SimMachineState& Sim() { return State; }

int64_t LocalMicrosAt(int year, int month, int day, int hour, int minute, int second,
                      int64_t micros) {
  int64_t days = DaysFromCivil(year, month, day);
  return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + micros;
}

// Neither this nor SimAdvance counts as sleeping or delivers events; what has come due waits for
// the next wait or read.
void SimSetTime(int64_t localMicros) { State.Now = localMicros; }
void SimAdvance(int64_t micros) { State.Now += micros; }

void SimQueueInput(std::string_view bytes) {
  for (char c : bytes) State.Input.push_back(uint8_t(c));
}

void SimQueueInputAt(int64_t localMicros, std::string_view bytes) {
  // upper_bound puts equal times after those already queued, so "a" and then "b" for the same
  // moment arrive as "ab".
  auto at = std::upper_bound(State.Arrivals.begin(), State.Arrivals.end(), localMicros,
                             [](int64_t t, const SimArrival& a) { return t < a.At; });
  State.Arrivals.insert(at, SimArrival{localMicros, std::string(bytes)});
}

void SimHangUpAt(int64_t localMicros) {
  State.InputEndsAt = localMicros;
  State.OutputGoneAt = localMicros;
}

void SimStepClockAt(int64_t localMicros, int64_t by) {
  // The list needs no order, as SimWait scans all of it. Steps are applied only inside a wait, not
  // by clock reads.
  State.ClockSteps.push_back(SimClockStep{localMicros, by});
}

void SimSignalAt(int64_t localMicros, int signal) {
  State.SignalAt = localMicros;
  State.SignalNumber = signal;
}

void InstallSimMultitaskers(const SimMultitaskers& answers) {
  Answers = answers;
  Calls.clear();
  InstallMultitasker(MultitaskerServices{
      SimDoubleDosStatus, SimDoubleDosFunctionEA, SimDesqViewPresence, SimWindowsEnhancedMode,
      SimWindowsRealOrStandard, SimDosMajorVersion, SimDesqViewGiveUpTime,
      SimDoubleDosGiveAwayTime, SimReleaseVmTimeSlice, SimDosIdle, SimEnableInterrupts});
}

// The reference is live: a changed answer holds from the next call, without installing again.
SimMultitaskers& SimMultitaskerAnswers() { return Answers; }
std::vector<MultitaskerCall>& MultitaskerCalls() { return Calls; }

}  // namespace platform
