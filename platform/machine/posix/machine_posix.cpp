#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <cerrno>
#include <climits>

#include "platform/machine/posix/machine_posix.h"

#include "platform/machine/machine.h"
#include "platform/machine/posix/signals_posix.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {
namespace {

constexpr int64_t FailedPollNapMicros = 10000;
// A poll that keeps failing this long cannot watch the caller's line at all.
constexpr int64_t FailingPollLimitMicros = 1'000'000;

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

int64_t PosixSteadyMicros() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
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

// When the polls began to fail, on the steady clock; -1 while they work.
int64_t FailingSince = -1;

// Standard output is watched with no events unless a write waits for room:
// poll still reports a hang-up (a closed pty, a pipe nobody reads, a reset
// socket) there.
WaitOutcome PosixWait(int64_t micros, InputWatch input, OutputWatch output) {
  if (micros <= 0) return WaitOutcome::TimedOut;
  struct pollfd p[3] = {
      {input == InputWatch::None ? -1 : STDIN_FILENO,
       short(input == InputWatch::Bytes ? POLLIN | POLLRDHUP : POLLRDHUP), 0},
      {STDOUT_FILENO, short(output == OutputWatch::Room ? POLLOUT : 0), 0},
      {SignalWakeDescriptor(), POLLIN, 0},
  };
  int r = posix::SysPoll(p, 3, PollMillis(micros));
  if (r < 0) {
    if (errno == EINTR) return WaitOutcome::Interrupted;
    int64_t now = PosixSteadyMicros();
    if (FailingSince < 0) FailingSince = now;
    if (now - FailingSince >= FailingPollLimitMicros) return WaitOutcome::Failed;
    // A poll that fails cannot watch for keys: nap briefly, not for the whole
    // wait (up to a minute at the prompt), so that the next pass looks again.
    NapMicros(micros < FailedPollNapMicros ? micros : FailedPollNapMicros);
    return WaitOutcome::TimedOut;
  }
  FailingSince = -1;
  if (r == 0) return WaitOutcome::TimedOut;
  if ((p[2].revents & POLLIN) && TakeWake()) return WaitOutcome::Interrupted;
  // Bytes typed before a hang-up are read first; the end shows in the read.
  if (p[0].revents & POLLIN) return WaitOutcome::InputReady;
  if (p[0].revents & HungUpEvents) return WaitOutcome::InputGone;
  if (p[1].revents & HungUpEvents) return WaitOutcome::OutputGone;
  if (p[1].revents & POLLOUT) return WaitOutcome::OutputRoom;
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

// ---- The caller's output

// How a write reaches standard output without waiting. Standard output's
// open file description is shared with the host (and with a shell, at a
// local terminal), so its O_NONBLOCK flag is not changed for good.
enum class WriteWay : uint8_t {
  Plain,     // write(): a file, or a descriptor of Quorvex's own in non-blocking mode
  Send,      // a socket: send() with MSG_DONTWAIT
  Toggled,   // O_NONBLOCK set on standard output for each write, and taken off again
};

// What is left to wait for at the end: a socket's send queue, a terminal's output.
enum class DrainWay : uint8_t { None, SendQueue, Terminal };

struct OutputLine {
  bool Known = false;
  WriteWay Way = WriteWay::Plain;
  DrainWay Drain = DrainWay::None;
  int Fd = STDOUT_FILENO;
};

OutputLine Line;

void SetUpOutputLine() {
  Line.Known = true;
  struct stat info;
  if (posix::SysFstat(STDOUT_FILENO, &info) != 0) {
    Line.Way = WriteWay::Toggled;
    return;
  }
  if (S_ISSOCK(info.st_mode)) {
    Line.Way = WriteWay::Send;
#ifdef SIOCOUTQ
    Line.Drain = DrainWay::SendQueue;
#endif
    return;
  }
  // Files and disks never wait for a reader.
  if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) return;
  if (::isatty(STDOUT_FILENO)) Line.Drain = DrainWay::Terminal;
  int own = posix::OpenOwnDescription(STDOUT_FILENO, info, posix::CallPath::Table);
  if (own >= 0) {
    Line.Fd = own;
    return;
  }
  Line.Way = WriteWay::Toggled;
}

ssize_t ToggledWrite(const char* bytes, size_t size) {
  int flags = posix::SysFcntl(STDOUT_FILENO, F_GETFL, nullptr);
  bool set = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
             posix::SysFcntl(STDOUT_FILENO, F_SETFL,
                             reinterpret_cast<void*>(intptr_t(flags | O_NONBLOCK))) == 0;
  ssize_t n = posix::SysWrite(STDOUT_FILENO, bytes, size);
  if (set) {
    int error = errno;
    posix::SysFcntl(STDOUT_FILENO, F_SETFL, reinterpret_cast<void*>(intptr_t(flags)));
    errno = error;
  }
  return n;
}

int64_t PosixWriteOutput(const char* bytes, size_t size) {
  if (!Line.Known) SetUpOutputLine();
  for (;;) {
    ssize_t n;
    switch (Line.Way) {
      case WriteWay::Send:
        n = posix::SysSend(STDOUT_FILENO, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case WriteWay::Toggled:
        n = ToggledWrite(bytes, size);
        break;
      default:
        n = posix::SysWrite(Line.Fd, bytes, size);
    }
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// A pty's master, which the host reads, cannot be asked what it has read:
// the host is given this long after the line's own queue is empty to take
// and pass on the last bytes before the door's end reaches it.
constexpr int64_t TerminalLingerMicros = 50'000;
constexpr int64_t DrainPollMicros = 5'000;

// Waits on standard output for a hang-up, at most `micros`; false once it
// has hung up, or when it cannot be watched.
bool OutputStillThere(int64_t micros) {
  struct pollfd p{STDOUT_FILENO, 0, 0};
  int r = posix::SysPoll(&p, 1, PollMillis(micros));
  if (r < 0) return errno == EINTR;
  return !(r > 0 && (p.revents & HungUpEvents));
}

// What the line still holds: a socket's bytes not yet taken by the peer, a
// terminal's not yet sent; -1 when it cannot tell.
int QueuedOutput() {
  unsigned long request = TIOCOUTQ;
#ifdef SIOCOUTQ
  if (Line.Drain == DrainWay::SendQueue) request = SIOCOUTQ;
#endif
  int queued = 0;
  return posix::SysIoctl(STDOUT_FILENO, request, &queued) == 0 ? queued : -1;
}

// tcdrain would wait for good on a line that has stalled, so the queue is
// watched instead, with an end.
void PosixDrainOutput(int64_t micros) {
  if (!Line.Known || Line.Drain == DrainWay::None) return;
  const int64_t end = PosixSteadyMicros() + micros;
  for (;;) {
    if (HangUpRequested()) return;
    int64_t left = end - PosixSteadyMicros();
    if (left <= 0) return;
    int queued = QueuedOutput();
    if (queued < 0) return;
    if (queued == 0) {
      if (Line.Drain == DrainWay::Terminal)
        OutputStillThere(left < TerminalLingerMicros ? left : TerminalLingerMicros);
      return;
    }
    if (!OutputStillThere(left < DrainPollMicros ? left : DrainPollMicros)) return;
  }
}

}  // namespace

Machine PosixMachine() {
  Machine machine{PosixLocalMicros, PosixSteadyMicros, PosixWait,
                  PosixReadInput,   PosixWriteOutput,  PosixDrainOutput};
  machine.CallerOnStandardInput = true;
  return machine;
}

void YieldProcessor() { ::sched_yield(); }

}  // namespace platform
