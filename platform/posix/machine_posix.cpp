#include <poll.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/machine_posix.h"

#include "platform/machine.h"
#include "platform/posix/dosfile_posix.h"
#include "platform/posix/syscalls.h"

namespace platform {
namespace {

constexpr int64_t FailedPollNapMicros = 10000;

// Every way a descriptor can say that its other end is gone or broken.
constexpr short HungUpEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

// The local offset from UTC of the last second asked about: a zone changes
// its offset only at a whole second, and a run reads the clock many times a
// second at a pause.
struct OffsetOfSecond {
  time_t Second = -1;
  long Offset = 0;
};

OffsetOfSecond LastOffset;

int64_t PosixLocalMicros() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != LastOffset.Second) {
    struct tm local;
    LastOffset.Offset = ::localtime_r(&now.tv_sec, &local) ? local.tm_gmtoff : 0;
    LastOffset.Second = now.tv_sec;
  }
  return (int64_t(now.tv_sec) + LastOffset.Offset) * 1000000LL + now.tv_nsec / 1000;
}

void NapMicros(int64_t micros) {
  struct timespec span{time_t(micros / 1000000), long(micros % 1000000) * 1000};
  // A signal ends the nap early, so that Ctrl-Break and hang-up are acted on at once.
  ::nanosleep(&span, nullptr);
}

// Rounded up, so that a wait for a clock boundary never wakes just before it.
int PollMillis(int64_t micros) {
  int64_t ms = (micros + 999) / 1000;
  return ms > INT_MAX ? INT_MAX : int(ms);
}

// Standard output is watched with no events: poll still reports a hang-up
// (a closed pty, a pipe nobody reads, a reset socket) there.
WaitOutcome PosixWait(int64_t micros, InputWatch watch) {
  if (micros <= 0) return WaitOutcome::TimedOut;
  // Another program may change a file while this one waits.
  ForgetReadWindows();
  struct pollfd p[2] = {
      {watch == InputWatch::None ? -1 : STDIN_FILENO,
       short(watch == InputWatch::Bytes ? POLLIN | POLLRDHUP : POLLRDHUP), 0},
      {STDOUT_FILENO, 0, 0},
  };
  int r = posix::SysPoll(p, 2, PollMillis(micros));
  if (r < 0) {
    if (errno == EINTR) return WaitOutcome::Interrupted;
    // A poll that fails cannot watch for keys: nap briefly, not for the whole
    // wait (up to a minute at the prompt), so that the next pass looks again.
    NapMicros(micros < FailedPollNapMicros ? micros : FailedPollNapMicros);
    return WaitOutcome::TimedOut;
  }
  if (r == 0) return WaitOutcome::TimedOut;
  // Bytes typed before a hang-up are read first; the end shows in the read.
  if (p[0].revents & POLLIN) return WaitOutcome::InputReady;
  if (p[0].revents & HungUpEvents) return WaitOutcome::InputGone;
  if (p[1].revents & HungUpEvents) return WaitOutcome::OutputGone;
  return WaitOutcome::TimedOut;
}

InputRead PosixReadInput(uint8_t* buffer, int size) {
  struct pollfd p{STDIN_FILENO, POLLIN | POLLRDHUP, 0};
  int r;
  while ((r = posix::SysPoll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  if (r <= 0) return {};
  const bool hungUp = (p.revents & HungUpEvents) != 0;
  if (!(p.revents & POLLIN)) return InputRead{0, hungUp};
  ssize_t n;
  while ((n = posix::SysRead(STDIN_FILENO, buffer, size_t(size))) < 0 && errno == EINTR) {
  }
  // With the other end gone, a read that leaves room took the last bytes.
  if (n > 0) return InputRead{int(n), hungUp && n < size};
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return {};
  // End of file, or a read that fails (EIO once a terminal has hung up).
  return InputRead{0, true};
}

}  // namespace

Machine PosixMachine() { return Machine{PosixLocalMicros, PosixWait, PosixReadInput}; }

void YieldProcessor() { ::sched_yield(); }

}  // namespace platform
