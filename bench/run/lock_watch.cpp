// libquorvex-lockwatch.so: preloaded into the program by the whole-run
// benchmark (LD_PRELOAD), it notes every wait the program makes for a lock
// it met (tests/support/lock_wait.h). One line each wait, appended to the
// file LOCKWATCH_FILE names:
//
//   <CLOCK_MONOTONIC seconds> <path> <start> <length> <holder>
//
// where the holder is the process id of a classic POSIX lock's owner (as an
// emulator takes them for DOS nodes), -1 for an open-file-description lock
// (Quorvex's own, and some emulators'), or 0 when it was gone before it
// could be asked about. The program's calls and their results pass through
// as they are; only a refused lock costs one more call, the query.
// Both entry points are defined here as the C library has them, each with
// its own lock record, so its large-file renaming of fcntl must not apply.
#undef _TIME_BITS
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/lock_wait.h"

namespace {

using FcntlCall = int (*)(int, int, ...);
constexpr int HolderGone = 0;

FcntlCall Next(const char* name) { return reinterpret_cast<FcntlCall>(dlsym(RTLD_NEXT, name)); }

// The lock met last, until a wait follows (noted) or another lock call (dropped).
char Pending[1200];
int PendingLength = 0;

template <typename Lock>
void Met(int fd, const Lock& met, int holder) {
  char link[64], path[1024];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int length = snprintf(Pending, sizeof Pending, "%lld.%09ld %s %lld %lld %d\n", (long long)now.tv_sec,
                        now.tv_nsec, path, (long long)met.l_start, (long long)met.l_len, holder);
  PendingLength = length < 0 ? 0 : length < int(sizeof Pending) ? length : int(sizeof Pending) - 1;
}

void NoteWait() {
  const char* file = getenv("LOCKWATCH_FILE");
  if (PendingLength == 0 || !file || !*file) return;
  int out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // One write a line: the lines of several programs never mix.
  if (out >= 0) {
    (void)!write(out, Pending, size_t(PendingLength));
    close(out);
  }
  PendingLength = 0;
}

// `Lock` is the record of the entry point (struct flock, or struct flock64
// for fcntl64); `setClassic` and `getClassic` its classic lock commands.
template <typename Lock>
int Watched(FcntlCall real, int fd, int command, void* argument, int setClassic, int getClassic) {
  const int r = real(fd, command, argument);
  const int error = errno;
  auto* lock = static_cast<Lock*>(argument);
  const bool setting = command == F_OFD_SETLK || command == setClassic;
  const bool asking = command == F_OFD_GETLK || command == getClassic;
  if (setting || asking) {
    if (!lockwait::MetALock(setting, r, error, *lock)) {
      PendingLength = 0;
    } else if (setting) {
      // Refused: whose lock it met, if it is still there.
      Lock query = *lock;
      const int asked = real(fd, command == setClassic ? getClassic : F_OFD_GETLK, &query);
      Met(fd, *lock, asked == 0 && query.l_type != F_UNLCK ? query.l_pid : HolderGone);
    } else {
      Met(fd, *lock, lock->l_pid);
    }
  }
  errno = error;
  return r;
}

}  // namespace

extern "C" {

int fcntl(int fd, int command, ...) {
  static FcntlCall real = Next("fcntl");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Watched<struct flock>(real, fd, command, argument, F_SETLK, F_GETLK);
}

int fcntl64(int fd, int command, ...) {
  static FcntlCall real = Next("fcntl64");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return Watched<struct flock64>(real, fd, command, argument, F_SETLK64, F_GETLK64);
}

// Where time_t is 64 bits on a 32-bit system, the C library's fcntl is this one.
int __fcntl_time64(int fd, int command, ...) {
  static FcntlCall real = Next("__fcntl_time64");
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return Watched<struct flock64>(real, fd, command, argument, F_SETLK64, F_GETLK64);
}

int poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  static auto real = reinterpret_cast<int (*)(struct pollfd*, nfds_t, int)>(dlsym(RTLD_NEXT, "poll"));
  if (lockwait::IsWait(timeoutMs)) NoteWait();
  return real(fds, count, timeoutMs);
}

}  // extern "C"
