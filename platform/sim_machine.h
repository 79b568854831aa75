// The simulated machine for tests: a virtual clock that advances when the
// program sleeps (and by a small step on every read, so that a loop that
// watches the clock for its next change ends), scripted input bytes, and
// simulated multitaskers that record the calls made to them.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/multitasker.h"

namespace platform {

struct SimMachineState {
  int64_t Now = 0;             // local micros, as Machine::LocalMicros reports them
  int64_t StepPerRead = 100;   // added after every clock read
  int64_t Slept = 0;           // total micros passed to Sleep
  int64_t Sleeps = 0;          // number of Sleep calls
  std::deque<uint8_t> Input;
  bool InputEnded = false;     // once Input is empty, ReadInputByte answers -1
  // Called at the start of every Sleep with the micros asked for (may be null).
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
  // Virtual time each release and each idle call lets pass.
  int64_t ReleaseMicros = ReleaseSliceMicros;
  int64_t IdleMicros = 1000;
};

void InstallSimMultitaskers(const SimMultitaskers& answers);
SimMultitaskers& SimMultitaskerAnswers();
std::vector<MultitaskerCall>& MultitaskerCalls();

}  // namespace platform
