#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine.h"
#include "platform/multitasker.h"
#include "platform/posix/syscalls.h"

namespace platform {
namespace {

int64_t PosixLocalMicros() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm local;
  long offset = ::localtime_r(&now.tv_sec, &local) ? local.tm_gmtoff : 0;
  return (int64_t(now.tv_sec) + offset) * 1000000LL + now.tv_nsec / 1000;
}

void NapMicros(int64_t micros) {
  struct timespec span{time_t(micros / 1000000), long(micros % 1000000) * 1000};
  // A signal ends the nap early, so that Ctrl-Break and hang-up are acted on at once.
  ::nanosleep(&span, nullptr);
}

bool StdinReady(int timeoutMs) {
  struct pollfd p{STDIN_FILENO, POLLIN, 0};
  int r = posix::SysPoll(&p, 1, timeoutMs);
  return r > 0;
}

void PosixSleep(int64_t micros) {
  if (micros <= 0) return;
  // Input that is already waiting (or an input at its end, always "ready") is
  // not new: polling for it would return at once and spin, so just nap.
  if (StdinReady(0)) {
    NapMicros(micros);
    return;
  }
  int ms = int((micros + 999) / 1000);
  struct pollfd p{STDIN_FILENO, POLLIN, 0};
  if (posix::SysPoll(&p, 1, ms) < 0 && errno != EINTR) NapMicros(micros);
}

bool PosixInputAvailable() { return StdinReady(0); }

int PosixReadInputByte() {
  unsigned char byte;
  for (;;) {
    ssize_t r = posix::SysRead(STDIN_FILENO, &byte, 1);
    if (r == 1) return byte;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

Machine PosixMachine() {
  return Machine{PosixLocalMicros, PosixSleep, PosixInputAvailable, PosixReadInputByte};
}

void YieldProcessor() { ::sched_yield(); }

}  // namespace platform
