#include "platform/machine/clock.h"

#include "platform/machine/machine.h"
#include "platform/testing.h"

namespace platform {
namespace {

constexpr int64_t MicrosPerDay = 86400LL * 1000000LL;

struct ClockState {
  bool Started = false;
  int64_t FlagDay = 0;  // the local day on which the midnight flag was last taken
  int64_t DosDay = 0;   // the private calendar's day
};
ClockState State;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Moment {
  int64_t Day;
  int64_t MicrosOfDay;
};

Moment MomentOf(int64_t micros) {
  Moment m{FloorDiv(micros, MicrosPerDay), 0};
  m.MicrosOfDay = micros - m.Day * MicrosPerDay;
  return m;
}

DosTime TimeOf(const Moment& m) {
  int64_t centis = m.MicrosOfDay / 10000;
  DosTime t;
  t.Hundredths = uint8_t(centis % 100);
  t.Second = uint8_t(centis / 100 % 60);
  t.Minute = uint8_t(centis / 6000 % 60);
  t.Hour = uint8_t(centis / 360000);
  return t;
}

Moment Now() {
  Moment m = MomentOf(CurrentMachine().LocalMicros());
  if (!State.Started) {
    State = ClockState{true, m.Day, m.Day};
  }
  return m;
}

// At this rate a day holds 1573042.7 ticks, but the BIOS restarts the count
// at 1800B0h: the day's last tick lasts until midnight (about 0.15 s).
uint32_t TicksOf(const Moment& m) {
  uint32_t ticks = uint32_t(m.MicrosOfDay * PitHertz / (PitDivisor * 1000000LL));
  return ticks < TicksPerDay ? ticks : TicksPerDay - 1;
}

// 1 when a midnight passed since the flag was last taken; takes it. A clock
// set back (only the simulated machine does that) just moves the mark.
uint8_t TakeMidnightFlag(const Moment& m) {
  int64_t passed = m.Day - State.FlagDay;
  State.FlagDay = m.Day;
  return passed > 0 ? uint8_t(1) : uint8_t(0);
}

// DOS reads the BIOS clock for its time and date and moves its calendar on by
// the days that passed, when the flag is still there for it to see.
void DosSeesClock(const Moment& m) {
  int64_t passed = m.Day - State.FlagDay;
  if (passed > 0) State.DosDay += passed;
  State.FlagDay = m.Day;
}

// Gregorian, since the calendar starts at the real date; the tick wait's
// own "divisible by 4" agrees with it on every year a DOS date can hold.
int MonthDays(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
  int64_t y = int64_t(year) - (month <= 2);
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t mp = (month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DosDate CivilFromDays(int64_t days) {
  days += 719468;
  int64_t era = FloorDiv(days, 146097);
  int64_t doe = days - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  return DosDate{uint16_t(year), uint8_t(month), uint8_t(day)};
}

DosTime GetDosTime() {
  Moment m = Now();
  DosSeesClock(m);
  return TimeOf(m);
}

LocalStamp ReadLocalStamp() {
  Moment m = MomentOf(CurrentMachine().LocalMicros());
  return LocalStamp{CivilFromDays(m.Day), TimeOf(m)};
}

BiosTickReading ReadBiosTickCount() {
  Moment m = Now();
  BiosTickReading r;
  r.Ticks = TicksOf(m);
  r.Midnight = TakeMidnightFlag(m);
  return r;
}

uint32_t BiosTickCounter() { return TicksOf(Now()); }

DosDate GetDosDate() {
  DosSeesClock(Now());
  return CivilFromDays(State.DosDay);
}

bool SetDosDate(DosDate date) {
  if (date.Year < 1980 || date.Year > 2099 || date.Month < 1 || date.Month > 12 || date.Day < 1 ||
      date.Day > MonthDays(date.Year, date.Month))
    return false;
  Now();
  State.DosDay = DaysFromCivil(date.Year, date.Month, date.Day);
  return true;
}

void ResetClocks() { State = ClockState{}; }

}  // namespace platform
