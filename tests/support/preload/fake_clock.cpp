// A wall clock for the end-to-end tests, preloaded into the program: from
// the first reading on, CLOCK_REALTIME starts at FAKE_CLOCK_START
// ("YYYY-MM-DD HH:MM:SS", local time in the process's TZ) and runs on at
// the real pace. The monotonic clocks are left alone. It is built with the
// program's own time flags, so on a 32-bit system with 64-bit time it takes
// the place of the call that such a program makes.
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ClockCall = int (*)(clockid_t, struct timespec*);

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
constexpr const char* NextName = "__clock_gettime64";
#else
constexpr const char* NextName = "clock_gettime";
#endif

ClockCall Next = nullptr;
bool Shifted = false;
long long ShiftSeconds = 0;

// The shift from the real wall clock to the faked one, fixed at the first reading.
void TakeShift(const struct timespec& real) {
  Shifted = true;
  const char* start = std::getenv("FAKE_CLOCK_START");
  struct tm local{};
  if (!start || std::sscanf(start, "%d-%d-%d %d:%d:%d", &local.tm_year, &local.tm_mon,
                            &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec) != 6)
    return;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  time_t faked = ::mktime(&local);
  if (faked != time_t(-1)) ShiftSeconds = (long long)faked - (long long)real.tv_sec;
}

}  // namespace

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  if (!Next) Next = reinterpret_cast<ClockCall>(::dlsym(RTLD_NEXT, NextName));
  if (!Next) return -1;
  int r = Next(clock, now);
  if (r != 0 || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) return r;
  if (!Shifted) TakeShift(*now);
  now->tv_sec += time_t(ShiftSeconds);
  return r;
}
