/*
 * Simulates the clock, the caller's line and the multitasker services that the platform reaches
 * through its Machine and MultitaskerServices tables, all in virtual time. The functions share
 * State, in which tests schedule events and which waits, reads, writes and drains bring up to
 * date. DeliverDue turns due times into input or a hang-up and DrainLine moves the output queue on
 * to Now, so they run before input or room is judged. SimWait jumps Now from one event to the
 * next. InstallSimMachine has to come first, since it wipes whatever was scheduled.
 */
#include "tests/support/sim_machine.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>

#include "platform/line/keyboard.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"
#include "platform/testing.h"

namespace platform {
namespace {

SimMachineState State;
SimMultitaskers Answers;
std::vector<MultitaskerCall> Calls;

// The step is added after the value is taken, so the first read gives exactly the time that was
// set.
int64_t SimLocalMicros() {
  int64_t now = State.Now;
  State.Now += State.StepPerRead;
  return now;
}

// Shares Now with the wall clock, so reading either one moves both; subtracting SteppedBy hides
// the scheduled clock steps.
int64_t SimSteadyMicros() {
  int64_t now = State.Now - State.SteppedBy;
  State.Now += State.StepPerRead;
  return now;
}

constexpr int64_t MicrosPerSecond = 1'000'000;

// What the output line has passed on by now leaves its queue. The bytes
// passed on are counted from the start of a stretch of draining, so that no
// fraction of a byte is lost between two looks.
void DrainLine() {
  const int64_t rate = State.OutputBytesPerSecond;
  if (rate < 0) {
    State.OutputQueued = 0;
    return;
  }
  // Nothing passes on during a stall; once it is over, counting restarts at its end, so the
  // stalled time earns no bytes.
  if (State.Now < State.OutputStalledUntil) return;
  if (State.OutputStalledUntil > State.OutputDrainFrom) {
    State.OutputDrainFrom = State.OutputStalledUntil;
    State.OutputDrained = 0;
  }
  if (rate == 0 && State.OutputQueued > 0) return;
  // At 300 bytes a second, 5000 micros give 1 byte (1.5 cut down) and 10000 give 3, so the second
  // look removes 2; rounding each look by itself would remove only 1.
  const int64_t total = (State.Now - State.OutputDrainFrom) * rate / MicrosPerSecond;
  // An empty queue restarts the stretch at Now. Otherwise idle time would count as draining time,
  // and bytes taken later would leave at once.
  if (State.OutputQueued == 0 || total - State.OutputDrained >= State.OutputQueued) {
    State.OutputQueued = 0;
    State.OutputDrainFrom = State.Now;
    State.OutputDrained = 0;
    return;
  }
  State.OutputQueued -= total - State.OutputDrained;
  State.OutputDrained = total;
}

bool LineStalled() { return State.OutputStalledUntil > State.Now; }

int64_t LineRoom() {
  // Tested before the rate, so a stall also blocks a line that otherwise takes everything at once.
  if (LineStalled()) return 0;
  if (State.OutputBytesPerSecond < 0) return INT64_MAX;
  return std::max<int64_t>(0, State.OutputRoom - State.OutputQueued);
}

// When the queue, as it stands, has passed on `bytes` more (INT64_MAX: never).
int64_t PassedOnAt(int64_t bytes) {
  const int64_t rate = State.OutputBytesPerSecond;
  if (rate == 0) return INT64_MAX;
  int64_t from = State.OutputDrainFrom, drained = State.OutputDrained;
  if (State.OutputStalledUntil > from) from = State.OutputStalledUntil, drained = 0;
  // Rounded up, so that DrainLine, which rounds down, finds the bytes gone at that time. For 1
  // byte at 300 a second this gives 3334 micros; at 3333 the total would still be 0.
  return from + ((drained + bytes) * MicrosPerSecond + rate - 1) / rate;
}

// When the line next has room for a byte (INT64_MAX: never).
int64_t NextRoomAt() {
  const int64_t resume = std::max(State.Now, State.OutputStalledUntil);
  if (State.OutputBytesPerSecond < 0 || State.OutputQueued < State.OutputRoom) return resume;
  // A full queue must shrink to one below OutputRoom: with 4096 queued and room for 4096, one byte
  // has to leave.
  return std::max(resume, PassedOnAt(State.OutputQueued - State.OutputRoom + 1));
}

// What has come by now: arrived bytes join the input, a hang-up takes effect.
void DeliverDue() {
  // Looking at the front alone is enough because SimQueueInputAt keeps the arrivals sorted by
  // time.
  while (!State.Arrivals.empty() && State.Arrivals.front().At <= State.Now) {
    for (char c : State.Arrivals.front().Bytes) State.Input.push_back(uint8_t(c));
    State.Arrivals.erase(State.Arrivals.begin());
  }
  if (State.InputEndsAt >= 0 && State.InputEndsAt <= State.Now) State.InputEnded = true;
  if (State.OutputGoneAt >= 0 && State.OutputGoneAt <= State.Now) State.OutputGone = true;
}

bool RaiseDueSignal() {
  if (State.SignalAt < 0 || State.SignalAt > State.Now) return false;
  // Disarmed before the raise, so the signal is sent once even if its handler waits again.
  State.SignalAt = -1;
  std::raise(State.SignalNumber);
  return true;
}

bool WakesFor(InputWatch watch, OutputWatch output, WaitOutcome& outcome) {
  // The order of the tests decides which outcome is reported when several hold: after SimHangUpAt
  // both ends are gone, and the wait says OutputGone.
  if (State.OutputGone) {
    outcome = WaitOutcome::OutputGone;
    return true;
  }
  // The end of input counts as ready too, so that the program goes on to read and finds the end.
  if (watch == InputWatch::Bytes && (!State.Input.empty() || State.InputEnded)) {
    outcome = WaitOutcome::InputReady;
    return true;
  }
  if (watch == InputWatch::HangUp && State.InputEnded) {
    outcome = WaitOutcome::InputGone;
    return true;
  }
  DrainLine();
  if (output == OutputWatch::Room && LineRoom() > 0) {
    outcome = WaitOutcome::OutputRoom;
    return true;
  }
  return false;
}

int64_t NextEvent(OutputWatch output) {
  int64_t next = INT64_MAX;
  if (output == OutputWatch::Room) next = NextRoomAt();
  if (!State.Arrivals.empty()) next = State.Arrivals.front().At;
  // An end that has taken effect no longer counts. Its past time would otherwise keep coming back
  // as the next event, and a wait not watching the input would never move on.
  if (State.InputEndsAt >= 0 && !State.InputEnded) next = std::min(next, State.InputEndsAt);
  if (State.OutputGoneAt >= 0 && !State.OutputGone) next = std::min(next, State.OutputGoneAt);
  for (const SimClockStep& step : State.ClockSteps) next = std::min(next, step.At);
  if (State.SignalAt >= 0) next = std::min(next, State.SignalAt);
  return next;
}

// Lets `micros` pass, or less when an event it watches for comes first. A
// clock step moves the wall clock but not the time left to wait.
WaitOutcome SimWait(int64_t micros, InputWatch watch, OutputWatch output) {
  // Runs before anything is delivered, so input the hook queues can already end this wait.
  if (State.OnSleep) State.OnSleep(micros);
  ++State.Sleeps;
  WaitOutcome outcome = WaitOutcome::TimedOut;
  DeliverDue();
  if (WakesFor(watch, output, outcome)) return outcome;
  if (RaiseDueSignal()) return WaitOutcome::Interrupted;
  // A wait of zero is a poll: it reports what is already due and lets no time pass.
  if (micros <= 0) return outcome;
  int64_t left = micros;
  for (;;) {
    int64_t event = NextEvent(output);
    // An event exactly at the deadline does not wake the wait. With Now 1000, 500 left and bytes
    // due at 1500, the result is TimedOut, though the bytes are in Input by then.
    if (event >= State.Now + left) {
      State.Now += left;
      State.Slept += left;
      DeliverDue();
      return WaitOutcome::TimedOut;
    }
    // An event can lie in the past, as clock reads move Now too; it then takes effect without
    // turning time back.
    int64_t passed = std::max<int64_t>(0, event - State.Now);
    State.Now += passed;
    State.Slept += passed;
    left -= passed;
    for (size_t i = 0; i < State.ClockSteps.size();) {
      if (State.ClockSteps[i].At <= State.Now) {
        // Only Now and SteppedBy change, not `left`. In a wait of 500 with a step after 200, 300
        // remain whatever the jump, but events set by wall time come nearer or move away.
        State.Now += State.ClockSteps[i].By;
        State.SteppedBy += State.ClockSteps[i].By;
        State.ClockSteps.erase(State.ClockSteps.begin() + long(i));
      } else {
        ++i;
      }
    }
    DeliverDue();
    if (WakesFor(watch, output, outcome)) return outcome;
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
  // Ended can come with the last bytes, but not while some are still queued, so a hang-up loses no
  // delivered input.
  read.Ended = State.InputEnded && State.Input.empty();
  if (read.Count > 0 || read.Ended) ++State.Reads;
  return read;
}

int64_t SimWriteOutput(const char* bytes, size_t size) {
  DeliverDue();
  if (State.OutputGone) return -1;
  DrainLine();
  // May be less than `size`, or 0 when the line is full or stalled; the caller has to offer the
  // rest again.
  const size_t taken = size_t(std::min<int64_t>(int64_t(size), LineRoom()));
  State.Output.append(bytes, taken);
  if (State.OutputBytesPerSecond >= 0) State.OutputQueued += int64_t(taken);
  for (size_t done = 0; State.OutputToStandardOutput && done < taken;) {
    ssize_t n = ::write(STDOUT_FILENO, bytes + done, taken - done);
    // A failed copy to standard output ends only the copying; the simulated line has still taken
    // the bytes.
    if (n <= 0) break;
    done += size_t(n);
  }
  return int64_t(taken);
}

// The line passes its queue on as it would; the wait ends when the queue is
// empty, the line is gone, or `micros` have passed.
void SimDrainOutput(int64_t micros) {
  const int64_t end = State.Now + micros;
  for (;;) {
    DeliverDue();
    DrainLine();
    if (State.OutputGone || State.OutputQueued == 0 || State.Now >= end) return;
    int64_t emptyAt = PassedOnAt(State.OutputQueued);
    if (State.OutputGoneAt >= 0) emptyAt = std::min(emptyAt, State.OutputGoneAt);
    // Moves at least one micro, so the loop always gets on. This time is not added to Slept, and
    // clock steps and signals stay pending for the next SimWait.
    State.Now = std::max(State.Now + 1, std::min(emptyAt, end));
  }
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
  Record(MultitaskerCall::WindowsRealOrStandard, 0);
  // Returned apart from Record, whose 8-bit answer would cut off the upper half.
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
  // Any other answer returns with no time passed.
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
  // Assigning in place keeps references from Sim() valid, but drops the hook, pending events and
  // captured output.
  State = SimMachineState{};
  State.Now = localMicros;
  InstallMachine(Machine{SimLocalMicros, SimSteadyMicros, SimWait, SimReadInput, SimWriteOutput,
                         SimDrainOutput});
  InstallSimMultitaskers(SimMultitaskers{});
}

SimMachineState& Sim() { return State; }

int64_t LocalMicrosAt(int year, int month, int day, int hour, int minute, int second,
                      int64_t micros) {
  int64_t days = DaysFromCivil(year, month, day);
  // `days` is 64 bits wide, which keeps the products from overflowing an int. Day 1 at 02:03:04 is
  // 1563 minutes and 4 seconds, or 93,784,000,000 micros.
  return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + micros;
}

// Unlike a scheduled step, this moves the steady clock as well, and events now due wait for the
// next call that delivers them.
void SimSetTime(int64_t localMicros) { State.Now = localMicros; }
void SimAdvance(int64_t micros) { State.Now += micros; }

void SimQueueInput(std::string_view bytes) {
  for (char c : bytes) State.Input.push_back(uint8_t(c));
}

void SimQueueInputAt(int64_t localMicros, std::string_view bytes) {
  // Inserts after arrivals of the same time, so their bytes are read in the order they were
  // queued.
  auto at = std::upper_bound(State.Arrivals.begin(), State.Arrivals.end(), localMicros,
                             [](int64_t t, const SimArrival& a) { return t < a.At; });
  State.Arrivals.insert(at, SimArrival{localMicros, std::string(bytes)});
}

void SimHangUpAt(int64_t localMicros) {
  State.InputEndsAt = localMicros;
  State.OutputGoneAt = localMicros;
}

void SimStepClockAt(int64_t localMicros, int64_t by) {
  State.ClockSteps.push_back(SimClockStep{localMicros, by});
}

void SimSignalAt(int64_t localMicros, int signal) {
  // There is one slot: a second call replaces a signal still pending.
  State.SignalAt = localMicros;
  State.SignalNumber = signal;
}

void InstallSimMultitaskers(const SimMultitaskers& answers) {
  Answers = answers;
  // Calls recorded under the earlier answers are dropped, so a test sees only those made since.
  Calls.clear();
  InstallMultitasker(MultitaskerServices{
      SimDoubleDosStatus, SimDoubleDosFunctionEA, SimDesqViewPresence, SimWindowsEnhancedMode,
      SimWindowsRealOrStandard, SimDosMajorVersion, SimDesqViewGiveUpTime,
      SimDoubleDosGiveAwayTime, SimReleaseVmTimeSlice, SimDosIdle, SimEnableInterrupts});
}

// The live answers: a change made here applies from the next simulated call, without installing
// again.
SimMultitaskers& SimMultitaskerAnswers() { return Answers; }
std::vector<MultitaskerCall>& MultitaskerCalls() { return Calls; }

}  // namespace platform
