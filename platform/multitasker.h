// The multitasker services, one table like the machine's: the real one
// answers every presence test as absent and answers the release of the time
// slice by sleeping until input or a few milliseconds; tests install a table
// that reports any combination present and records the calls.
#pragma once
#include <cstdint>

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

// How long the answered release call sleeps at most (it returns early on input).
constexpr int64_t ReleaseSliceMicros = 10000;

MultitaskerServices& CurrentMultitasker();
void InstallMultitasker(const MultitaskerServices& services);
MultitaskerServices PosixMultitasker();

// Gives the processor to other processes for a moment.
void YieldProcessor();

}  // namespace platform
