// The simulated machine for tests: a virtual clock that advances when the
// program waits (and by a small step on every read, so that a loop that
// watches the clock for its next change ends), scripted input bytes that
// are waiting or arrive at set times, a line that hangs up at a set time, and
// simulated multitaskers that record the calls made to them, and an output
// line that takes bytes at once, at a set rate or not at all. A wait ends as
// a real one does: at the first arrival, hang-up, room on the line or end of
// its time.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/multitasker/multitasker.h"

namespace platform {

struct SimArrival {
  int64_t At;  // local micros
  std::string Bytes;
};

struct SimClockStep {
  int64_t At;  // the wall clock jumps when it passes this time...
  int64_t By;  // ...by this much, while the waits go on for as long as asked
};

struct SimMachineState {
  int64_t Now = 0;             // local micros, as Machine::LocalMicros reports them
  int64_t StepPerRead = 100;   // added after every clock read
  int64_t Slept = 0;           // total micros that passed in waits
  int64_t Sleeps = 0;          // number of waits
  std::deque<uint8_t> Input;   // waiting now
  std::vector<SimArrival> Arrivals;  // still to come, earliest first
  bool InputEnded = false;     // once Input is empty, a read finds the end
  int64_t InputEndsAt = -1;    // InputEnded becomes true then (-1: never)
  bool OutputGone = false;
  int64_t OutputGoneAt = -1;
  std::vector<SimClockStep> ClockSteps;
  int64_t SignalAt = -1;       // a signal (SignalNumber) is raised then, ending a wait
  int SignalNumber = 0;
  int64_t Reads = 0;           // ReadInput calls that found bytes or the end
  int64_t SteppedBy = 0;       // what the clock steps added to Now: the steady clock leaves it out
  // The caller's output line: it holds up to OutputRoom bytes not yet passed
  // on and passes them on at OutputBytesPerSecond (-1: at once, 0: never, as
  // for a caller who stopped reading); until OutputStalledUntil it takes
  // nothing. What it takes is kept in Output and, with OutputToStandardOutput,
  // also written to the process's standard output (a test child's output is
  // read there).
  int64_t OutputBytesPerSecond = -1;
  int64_t OutputRoom = 4096;
  int64_t OutputStalledUntil = -1;
  int64_t OutputQueued = 0;   // taken, not yet passed on
  int64_t OutputDrainFrom = 0;  // the queue has been passing bytes on since then...
  int64_t OutputDrained = 0;    // ...this many of them
  std::string Output;
  bool OutputToStandardOutput = true;
  // Called at the start of every wait with the micros asked for (may be null).
  void (*OnSleep)(int64_t micros) = nullptr;
};

// Installs the simulated machine with its clock at `localMicros` and the
// simulated multitaskers all absent with an answered release call.
void InstallSimMachine(int64_t localMicros);
SimMachineState& Sim();
// The local micros of a civil date and time.
int64_t LocalMicrosAt(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                      int64_t micros = 0);
void SimSetTime(int64_t localMicros);
void SimAdvance(int64_t micros);
void SimQueueInput(std::string_view bytes);
// Bytes that arrive at `localMicros`, waking a wait that watches for them.
void SimQueueInputAt(int64_t localMicros, std::string_view bytes);
// The caller's line hangs up at `localMicros`: input ends, output is gone.
void SimHangUpAt(int64_t localMicros);
// The wall clock is stepped by `by` once it passes `localMicros`.
void SimStepClockAt(int64_t localMicros, int64_t by);
// `signal` is raised at `localMicros` (or at the next wait, if that is
// past), and the wait it falls in returns as interrupted.
void SimSignalAt(int64_t localMicros, int signal);

enum class MultitaskerCall : uint8_t {
  DoubleDosStatus,
  DoubleDosFunctionEA,
  DesqViewPresence,
  WindowsEnhancedMode,
  WindowsRealOrStandard,
  DosMajorVersion,
  DesqViewGiveUpTime,
  DoubleDosGiveAwayTime,
  ReleaseVmTimeSlice,
  DosIdle,
  EnableInterrupts,
};

// What each simulated service answers; the defaults are plain DOS 7.10 with
// an answered release call.
struct SimMultitaskers {
  uint8_t DoubleDosAl = 0x00;
  uint8_t DesqViewAl = 0xFF;
  uint8_t WindowsEnhancedAl = 0x00;
  uint16_t WindowsRealOrStandardAx = 0x4680;
  uint8_t DosMajor = 7;
  uint8_t ReleaseAl = 0x00;
  // Virtual time each release (outside the page pause's long sleeps) and
  // each idle call lets pass.
  int64_t ReleaseMicros = ReleaseSliceMicros;
  int64_t IdleMicros = 1000;
};

void InstallSimMultitaskers(const SimMultitaskers& answers);
SimMultitaskers& SimMultitaskerAnswers();
std::vector<MultitaskerCall>& MultitaskerCalls();

}  // namespace platform
