// The DOS and BIOS clocks, all read from the machine's one local time source
// (machine.h), so that the simulated machine drives every one of them.
#pragma once
#include <cstdint>

namespace platform {

// BIOS timer: 1193182 / 65536 ticks per second, restarted at local midnight.
constexpr int64_t PitHertz = 1193182;
constexpr int64_t PitDivisor = 65536;
constexpr uint32_t TicksPerDay = 1573040;  // the count at which the BIOS restarts (1800B0h)

struct DosTime {
  uint8_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};
// INT 21h function 2Ch: local time of day.
DosTime GetDosTime();

struct BiosTickReading {
  uint32_t Ticks = 0;      // since local midnight
  uint8_t Midnight = 0;    // 1 once after the count restarts, then 0 until the next midnight
};
// INT 1Ah function 00h: reading the midnight flag clears it.
BiosTickReading ReadBiosTickCount();

// The tick counter at 0040:006Ch: the same count, read without touching the flag.
uint32_t BiosTickCounter();

struct DosDate {
  uint16_t Year = 1980;
  uint8_t Month = 1, Day = 1;
};
// INT 21h functions 2Ah, 2Bh: a calendar private to the process. It starts at
// today's local date and, like DOS, moves on at midnight only when DOS sees
// the midnight flag, i.e. when no BIOS tick read has taken it first.
DosDate GetDosDate();
// False for a date DOS refuses (before 1980, after 2099, no such day).
bool SetDosDate(DosDate date);

// The machine's local date and time as they are, read without a side
// effect: neither the midnight flag nor the private calendar is touched, so
// a stamp taken at any moment leaves every other clock reading as it was.
struct LocalStamp {
  DosDate Date;
  DosTime Time;
};
LocalStamp ReadLocalStamp();

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int year, int month, int day);
DosDate CivilFromDays(int64_t days);

}  // namespace platform
