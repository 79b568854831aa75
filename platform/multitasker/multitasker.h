// The multitasker services, one table like the machine's: the real one
// answers every presence test as absent and answers the release of the time
// slice by sleeping on the caller's line (SleepForRelease); tests install a table
// that reports any combination present and records the calls.
#pragma once
#include <cstdint>

#include "platform/line/keyboard.h"

namespace platform {

struct MultitaskerServices {
  uint8_t (*DoubleDosStatus)();          // INT 21h AH=E4h: AL, 0 = absent
  void (*DoubleDosFunctionEA)();         // INT 21h AH=EAh
  uint8_t (*DesqViewPresence)();         // INT 21h AX=2B01h CX=4445h DX=5351h: AL, FFh = absent
  uint8_t (*WindowsEnhancedMode)();      // INT 2Fh AX=1600h: AL, 00h or 80h = absent
  uint16_t (*WindowsRealOrStandard)();   // INT 2Fh AX=4680h: AX, 0000h = present
  uint8_t (*DosMajorVersion)();          // INT 21h AH=30h: AL, 20 = OS/2
  void (*DesqViewGiveUpTime)();          // INT 15h AX=1000h
  void (*DoubleDosGiveAwayTime)();       // INT 21h AX=EE01h
  uint8_t (*ReleaseVmTimeSlice)();       // INT 2Fh AX=1680h: AL, 00h = answered
  void (*DosIdle)();                     // INT 28h
  void (*EnableInterrupts)();            // STI
};

// The answered release call sleeps at most ReleaseSliceMicros (keyboard.h),
// and returns early on input.

// How long a release sleeps: a slice (the retry waits of the shared files),
// or, inside the page pause, until something needs the program: a key, a
// hang-up, a signal, the settle time of a half-read escape sequence, or the
// clock's next minute. AtNextMinute fixes that minute as the clock reads
// when it is set: a release after the minute has turned does not sleep.
// NoSleep gives the processor back without waiting, for a pass that has
// work waiting already (a Time field to draw).
enum class ReleaseWake : uint8_t { AfterSlice, AtNextMinute, NoSleep };
void SetReleaseWake(ReleaseWake wake);
// The longest sleep of AtNextMinute. The sleep is measured on the wall clock
// but slept on a steady one, so a wall clock stepped forward meanwhile is
// seen at the next wake, within a minute.
constexpr int64_t MinuteSleepCapMicros = 60'000'000;

// The release as a real wait: output is flushed, the program sleeps as
// SetReleaseWake says (`sliceMicros` for a slice), and Ctrl-Break or a
// hang-up that came meanwhile is acted on.
void SleepForRelease(int64_t sliceMicros);

// The table in force (tests put another in: InstallMultitasker,
// platform/testing.h), and the real one.
MultitaskerServices& CurrentMultitasker();
MultitaskerServices PosixMultitasker();

}  // namespace platform
