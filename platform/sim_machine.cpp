/*
 * Simulates the clock, keyboard and multitasking services in memory, so that a run depends on set
 * values and not on the host. Reads and sleeps advance one shared clock, input comes from a queue,
 * and each multitasker service logs its call before it answers or sleeps. InstallSimMachine must
 * come before a test's own settings, because it discards the earlier state, answers and call log.
 */
#include "platform/sim_machine.h"

#include "platform/clock.h"
#include "platform/machine.h"

namespace platform {
namespace {

SimMachineState State;
SimMultitaskers Answers;
std::vector<MultitaskerCall> Calls;

int64_t SimLocalMicros() {
  int64_t now = State.Now;
  // The step is added after the value is taken: at 1000 with a step of 10, reads give 1000, then
  // 1010. A nonzero step lets a loop that only watches the clock finish.
  State.Now += State.StepPerRead;
  return now;
}

void SimSleep(int64_t micros) {
  // The callback runs before the clock moves, so it sees the time at which the sleep began. A
  // sleep of zero is still counted.
  if (State.OnSleep) State.OnSleep(micros);
  ++State.Sleeps;
  if (micros > 0) {
    State.Slept += micros;
    State.Now += micros;
  }
}

// Ended input counts as available even when the queue is empty; the read that follows then returns
// -1.
bool SimInputAvailable() { return !State.Input.empty() || State.InputEnded; }

int SimReadInputByte() {
  if (State.Input.empty()) return -1;
  int byte = State.Input.front();
  State.Input.pop_front();
  return byte;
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
  return Answers.WindowsRealOrStandardAx;
}
uint8_t SimDosMajorVersion() { return Record(MultitaskerCall::DosMajorVersion, Answers.DosMajor); }
void SimDesqViewGiveUpTime() {
  Record(MultitaskerCall::DesqViewGiveUpTime, 0);
  SimSleep(Answers.ReleaseMicros);
}
void SimDoubleDosGiveAwayTime() {
  Record(MultitaskerCall::DoubleDosGiveAwayTime, 0);
  SimSleep(Answers.ReleaseMicros);
}
uint8_t SimReleaseVmTimeSlice() {
  Record(MultitaskerCall::ReleaseVmTimeSlice, 0);
  // Time passes only when the answer is 0x00; with another answer the call is logged and returns
  // at once.
  if (Answers.ReleaseAl == 0x00) SimSleep(Answers.ReleaseMicros);
  return Answers.ReleaseAl;
}
void SimDosIdle() {
  Record(MultitaskerCall::DosIdle, 0);
  SimSleep(Answers.IdleMicros);
}
void SimEnableInterrupts() { Record(MultitaskerCall::EnableInterrupts, 0); }

}  // namespace

void InstallSimMachine(int64_t localMicros) {
  State = SimMachineState{};
  State.Now = localMicros;
  InstallMachine(Machine{SimLocalMicros, SimSleep, SimInputAvailable, SimReadInputByte});
  InstallSimMultitaskers(SimMultitaskers{});
}

SimMachineState& Sim() { return State; }

int64_t LocalMicrosAt(int year, int month, int day, int hour, int minute, int second,
                      int64_t micros) {
  int64_t days = DaysFromCivil(year, month, day);
  // The time of day adds up in minutes first: 01:02:03 is 62 minutes and 3 seconds, or
  // 3,723,000,000 microseconds past midnight.
  return ((days * 24 + hour) * 60 + minute) * 60'000'000LL + second * 1'000'000LL + micros;
}

// Moves the clock without counting a sleep or running the callback.
void SimSetTime(int64_t localMicros) { State.Now = localMicros; }
void SimAdvance(int64_t micros) { State.Now += micros; }

void SimQueueInput(std::string_view bytes) {
  for (char c : bytes) State.Input.push_back(uint8_t(c));
}

void InstallSimMultitaskers(const SimMultitaskers& answers) {
  Answers = answers;
  Calls.clear();
  InstallMultitasker(MultitaskerServices{
      SimDoubleDosStatus, SimDoubleDosFunctionEA, SimDesqViewPresence, SimWindowsEnhancedMode,
      SimWindowsRealOrStandard, SimDosMajorVersion, SimDesqViewGiveUpTime,
      SimDoubleDosGiveAwayTime, SimReleaseVmTimeSlice, SimDosIdle, SimEnableInterrupts});
}

SimMultitaskers& SimMultitaskerAnswers() { return Answers; }
std::vector<MultitaskerCall>& MultitaskerCalls() { return Calls; }

}  // namespace platform
