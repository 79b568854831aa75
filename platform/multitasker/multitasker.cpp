/*
 * Supplies the table of multitasker calls and the sleep behind its time-slice release.
 * SetReleaseWake picks a mode that stays in force for every later release; SleepForRelease turns
 * it into a wait on the caller's line or a bare yield. Signals are checked on both sides of that
 * pause.
 */
#include "platform/multitasker/multitasker.h"

#include "platform/line/keyboard.h"
#include "platform/line/terminal.h"
#include "platform/machine/machine.h"
#include "platform/machine/posix/machine_posix.h"
#include "platform/machine/signals.h"
#include "platform/system/environment.h"
#include "platform/testing.h"

namespace platform {
namespace {

uint8_t Absent00() { return 0x00; }
uint8_t AbsentFF() { return 0xFF; }
// INT 2Fh AX=4680h without a handler leaves AX as it was.
uint16_t WindowsRealOrStandardAbsent() { return 0x4680; }
uint8_t DosMajor() { return GetDosVersion().Major; }
void Nothing() {}

ReleaseWake Wake = ReleaseWake::AfterSlice;
int64_t WakeAt = 0;  // local micros: the minute boundary AtNextMinute sleeps to

constexpr int64_t MicrosPerMinute = 60'000'000;

int64_t NextMinuteBoundary() {
  int64_t now = CurrentMachine().LocalMicros();
  int64_t intoMinute = now % MicrosPerMinute;
  // The remainder is negative before 1970: at -10 s it is -10 s, corrected to 50 s, which gives
  // the boundary 0.
  if (intoMinute < 0) intoMinute += MicrosPerMinute;
  return now - intoMinute + MicrosPerMinute;
}

int64_t UntilWake() {
  int64_t left = WakeAt - CurrentMachine().LocalMicros();
  if (left <= 0) return 0;
  // If the wall clock is set back so that three minutes remain, this still returns one minute, and
  // the next release measures again.
  return left < MinuteSleepCapMicros ? left : MinuteSleepCapMicros;
}

uint8_t ReleaseBySleeping() {
  SleepForRelease(ReleaseSliceMicros);
  return 0x00;
}

void IdleByYielding() {
  CheckSignals();
  YieldProcessor();
}

}  // namespace

void SetReleaseWake(ReleaseWake wake) {
  Wake = wake;
  if (wake == ReleaseWake::AtNextMinute) WakeAt = NextMinuteBoundary();
}

void SleepForRelease(int64_t sliceMicros) {
  FlushConsole();
  CheckSignals();
  int64_t micros = sliceMicros;
  // A key already decoded is what the long sleep waits for: it is not slept on.
  if (Wake == ReleaseWake::AtNextMinute) micros = KeysWaiting() ? 0 : UntilWake();
  if (Wake == ReleaseWake::NoSleep) micros = 0;
  // Zero comes from a waiting key, a minute already reached or NoSleep; the processor is still
  // yielded, so a polling loop does not hog it.
  if (micros > 0)
    WaitForCaller(micros);
  else
    YieldProcessor();
  CheckSignals();
}

MultitaskerServices PosixMultitasker() {
  // Filled by position: several members share a signature, so a swapped pair would still compile.
  return MultitaskerServices{Absent00,  Nothing,           AbsentFF,       Absent00,
                             WindowsRealOrStandardAbsent,  DosMajor,       Nothing,
                             Nothing,   ReleaseBySleeping, IdleByYielding, Nothing};
}

MultitaskerServices& CurrentMultitasker() {
  static MultitaskerServices current = PosixMultitasker();
  return current;
}

void InstallMultitasker(const MultitaskerServices& services) { CurrentMultitasker() = services; }

}  // namespace platform
