#include "multitask/delay.h"

#include "multitask/detect.h"
#include "platform/line/keyboard.h"
#include "platform/machine/clock.h"
#include "platform/process/process.h"

namespace multitask {

namespace {

// The wait for the next clock edge naps this long between reads instead of
// spinning: counting still starts within a millisecond of the edge, and the
// time slice is not given up there. A hang-up or Ctrl-Break still ends it.
constexpr int64_t EdgeNapMicros = 1000;
void NapForEdge() {
  platform::WaitForCaller(EdgeNapMicros);
  platform::CheckSignals();
}

struct TickWord {
  uint16_t Low;
  bool Midnight;
};

TickWord ReadTickWord() {
  platform::BiosTickReading r = platform::ReadBiosTickCount();
  // The flag is ours once read: DOS will not see it, so the date moves on here.
  if (r.Midnight == 1) AdvanceDate();
  return TickWord{uint16_t(r.Ticks & 0xFFFF), r.Midnight == 1};
}

// Remaining counts are kept in 32 bits: a large elapsed count can then never
// wrap a nearly finished wait back into a long one.
void WaitOnTickService(int16_t n) {
  int32_t remaining = n;
  uint16_t start = ReadTickWord().Low;
  uint16_t last;
  while ((last = ReadTickWord().Low) == start) NapForEdge();
  do {
    ReleaseTimeSlice();
    TickWord now = ReadTickWord();
    int32_t elapsed;
    if (now.Low >= last)
      elapsed = now.Low - last;
    else if (now.Midnight)
      elapsed = now.Low;  // the count restarted at midnight: these are the ticks since
    else
      elapsed = int32_t(now.Low) + 65536 - last;  // the low word wrapped past FFFFh
    remaining -= elapsed;
    last = now.Low;
  } while (remaining > 0);
}

uint8_t Hundredths() { return platform::GetDosTime().Hundredths; }

void WaitOnDosClock(int16_t n) {
  // Converted in 32 bits, so that waits beyond 5,957 ticks last as long as asked.
  int32_t remaining = 5 * int32_t(n) + int32_t(n) / 2;
  uint8_t start = Hundredths();
  uint8_t last;
  while ((last = Hundredths()) == start) NapForEdge();
  do {
    ReleaseTimeSlice();
    uint8_t now = Hundredths();
    remaining -= now >= last ? now - last : (100 - last) + now;
    last = now;
  } while (remaining > 0);
}

void WaitOnTickCounter(int16_t n) {
  uint32_t first = platform::BiosTickCounter();
  uint32_t start;
  while ((start = platform::BiosTickCounter()) == first) NapForEdge();
  // The counter restarts at 0 at midnight; counting on from the day's length
  // keeps an end mark set before midnight within reach.
  int64_t end = int64_t(start) + n;
  int64_t dayOffset = 0;
  uint32_t last = start;
  int64_t now;
  do {
    ReleaseTimeSlice();
    uint32_t counter = platform::BiosTickCounter();
    if (counter < last) dayOffset += platform::TicksPerDay;
    last = counter;
    now = int64_t(counter) + dayOffset;
  } while (now < end);
}

}  // namespace

void UseDelayMethod(uint8_t method) { State.DelayMethod = method; }

void WaitTicks(int16_t n) {
  switch (State.DelayMethod) {
    case BiosTickService: WaitOnTickService(n); break;
    case DosClock: WaitOnDosClock(n); break;
    case BiosTickCounter: WaitOnTickCounter(n); break;
    default: break;
  }
}

void AdvanceDate() {
  platform::DosDate date = platform::GetDosDate();
  // The host's own rule, kept as it is: every year divisible by 4 leaps. The
  // process's calendar is Gregorian, as it starts at the real date; on the
  // years a DOS date can hold, 1980 to 2099, the two rules agree (2000 leaps).
  State.MonthLengths[1] = date.Year % 4 == 0 ? 29 : 28;
  int day = date.Day + 1;
  int month = date.Month;
  int year = date.Year;
  if (day > State.MonthLengths[month - 1]) {
    day = 1;
    ++month;
  }
  if (month > 12) {
    month = 1;
    ++year;
  }
  platform::SetDosDate(platform::DosDate{uint16_t(year), uint8_t(month), uint8_t(day)});
}

}  // namespace multitask
