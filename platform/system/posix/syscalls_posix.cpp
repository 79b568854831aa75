#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/system/posix/syscalls_posix.h"

#include "platform/system/syscalls.h"
#include "platform/testing.h"

namespace platform {
namespace {

int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealFcntl(int fd, int command, void* argument) { return ::fcntl(fd, command, argument); }
int RealStat(const char* path, struct stat* info) { return ::stat(path, info); }
int RealIoctl(int fd, unsigned long request, int* value) { return ::ioctl(fd, request, value); }

constexpr posix::SyscallTable SystemCalls = {
    RealOpen, ::pread,   ::pwrite,  RealFcntl,  ::fstat, ::close,     ::poll,         RealStat, ::opendir,
    ::readdir, ::closedir, ::read,   ::write,    ::send,  RealIoctl,  ::getsockname, ::getsockopt};
posix::SyscallTable Table = SystemCalls;

struct Fault {
  uint64_t At = 0;  // call number that fails; 0 = none armed
  int Error = 0;
  bool Persistent = false;
};

constexpr size_t CallKinds = size_t(Syscall::Count);
uint64_t Counts[CallKinds] = {};
Fault Faults[CallKinds] = {};
int LastError = 0;
void (*Hook)(Syscall, uint64_t) = nullptr;
// Any fault or hook in place: while there is none, a call costs its count
// and nothing more.
bool Armed = false;

void UpdateArmed() {
  Armed = Hook != nullptr;
  for (const Fault& f : Faults) Armed = Armed || f.At;
}

// True (errno set) when an injected fault answers call number n of its kind.
[[gnu::noinline]] bool InjectedWhenArmed(Syscall call, uint64_t n) {
  if (Hook) Hook(call, n);
  const Fault& f = Faults[size_t(call)];
  if (f.At == 0 || n < f.At || (n > f.At && !f.Persistent)) return false;
  errno = f.Error;
  return true;
}

// Counts the call; true (errno set) when an injected fault answers it.
inline bool Injected(Syscall call) {
  uint64_t n = ++Counts[size_t(call)];
  return Armed && InjectedWhenArmed(call, n);
}

}  // namespace

uint64_t SyscallCount(Syscall call) { return Counts[size_t(call)]; }

void ResetSyscallCounts() {
  for (size_t i = 0; i < CallKinds; ++i) {
    // An armed fault keeps its place relative to the calls still to come.
    if (Faults[i].At) Faults[i].At = Faults[i].At > Counts[i] ? Faults[i].At - Counts[i] : 1;
    Counts[i] = 0;
  }
}

void FailSyscall(Syscall call, uint64_t nth, int error, bool persistent) {
  size_t i = size_t(call);
  Faults[i] = Fault{nth ? Counts[i] + nth : 0, error, persistent};
  UpdateArmed();
}

void SetSyscallHook(void (*hook)(Syscall call, uint64_t count)) {
  Hook = hook;
  UpdateArmed();
}

void ClearSyscallFaults() {
  for (Fault& f : Faults) f = Fault{};
  Hook = nullptr;
  UpdateArmed();
  Table = SystemCalls;
}

int LastSystemError() { return LastError; }

namespace posix {

void NoteSystemError(int error) { LastError = error; }

SyscallTable& ActiveSyscallTable() { return Table; }

int SysOpen(const char* path, int flags, mode_t mode) {
  return Injected(Syscall::Open) ? -1 : Table.Open(path, flags, mode);
}
// The reads of the record files: the one call made thousands of times a run.
ssize_t SysPread(int fd, void* buffer, size_t count, off_t offset) {
  return Injected(Syscall::Pread) ? -1 : Table.Pread(fd, buffer, count, offset);
}
ssize_t SysPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return Injected(Syscall::Pwrite) ? -1 : Table.Pwrite(fd, buffer, count, offset);
}
int SysFcntl(int fd, int command, void* argument) {
  return Injected(Syscall::Fcntl) ? -1 : Table.Fcntl(fd, command, argument);
}
int SysFstat(int fd, struct stat* info) {
  return Injected(Syscall::Fstat) ? -1 : Table.Fstat(fd, info);
}
// An injected close failure still closes the descriptor, as a close that
// reports an error has released it all the same.
int SysClose(int fd) {
  if (!Injected(Syscall::Close)) return Table.Close(fd);
  int error = errno;
  Table.Close(fd);
  errno = error;
  return -1;
}
int SysPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  return Injected(Syscall::Poll) ? -1 : Table.Poll(fds, count, timeoutMs);
}
int SysStat(const char* path, struct stat* info) {
  return Injected(Syscall::Stat) ? -1 : Table.Stat(path, info);
}
DIR* SysOpenDir(const char* path) {
  return Injected(Syscall::DirScan) ? nullptr : Table.OpenDir(path);
}
struct dirent* SysReadDir(DIR* dir) {
  return Injected(Syscall::DirScan) ? nullptr : Table.ReadDir(dir);
}
int SysCloseDir(DIR* dir) { return Table.CloseDir(dir); }
ssize_t SysRead(int fd, void* buffer, size_t count) {
  return Injected(Syscall::Read) ? -1 : Table.Read(fd, buffer, count);
}
ssize_t SysWrite(int fd, const void* buffer, size_t count) {
  return Injected(Syscall::Write) ? -1 : Table.Write(fd, buffer, count);
}
ssize_t SysSend(int fd, const void* buffer, size_t count, int flags) {
  return Injected(Syscall::Write) ? -1 : Table.Send(fd, buffer, count, flags);
}

int SysGetSockName(int fd, struct sockaddr* address, socklen_t* length) {
  return Injected(Syscall::Socket) ? -1 : Table.GetSockName(fd, address, length);
}
int SysGetSockOpt(int fd, int level, int name, void* value, socklen_t* length) {
  return Injected(Syscall::Socket) ? -1 : Table.GetSockOpt(fd, level, name, value, length);
}
int SysIoctl(int fd, unsigned long request, int* value) {
  return Injected(Syscall::Socket) ? -1 : Table.Ioctl(fd, request, value);
}

int SysLogOpen(const char* path, int flags, mode_t mode) {
  return Injected(Syscall::LogOpen) ? -1 : ::open(path, flags, mode);
}
ssize_t SysLogWrite(int fd, const void* buffer, size_t count) {
  return Injected(Syscall::LogWrite) ? -1 : ::write(fd, buffer, count);
}
ssize_t SysLogSend(int fd, const void* buffer, size_t count, int flags) {
  return Injected(Syscall::LogWrite) ? -1 : ::send(fd, buffer, count, flags);
}

int MoveAboveStandardDescriptors(int fd, CallPath path) {
  if (fd < 0 || fd > 2) return fd;
  const bool table = path == CallPath::Table;
  int high;
  do high = table ? SysFcntl(fd, F_DUPFD_CLOEXEC, reinterpret_cast<void*>(intptr_t(3)))
                  : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  while (high < 0 && errno == EINTR);
  const int error = errno;
  if (table)
    SysClose(fd);
  else
    ::close(fd);
  errno = error;
  return high;
}

namespace {

int OpenToWrite(const char* name, CallPath path) {
  constexpr int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do fd = path == CallPath::Table ? SysOpen(name, flags) : ::open(name, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int OpenOwnDescription(int fd, const struct stat& line, CallPath path) {
  const bool table = path == CallPath::Table;
  int own = -1;
#ifdef __linux__
  // On Linux this opens the pipe or terminal itself, not a copy of the descriptor.
  own = OpenToWrite(("/proc/self/fd/" + std::to_string(fd)).c_str(), path);
#endif
  // Failing that, a terminal is opened by its name (ttyname_r names nothing else).
  char name[256];
  if (own < 0 && ::ttyname_r(fd, name, sizeof name) == 0) own = OpenToWrite(name, path);
  if (own < 0) return -1;
  struct stat info;
  if ((table ? SysFstat(own, &info) : ::fstat(own, &info)) != 0 || info.st_dev != line.st_dev ||
      info.st_ino != line.st_ino || info.st_rdev != line.st_rdev) {
    if (table)
      SysClose(own);
    else
      ::close(own);
    return -1;
  }
  // A closed standard descriptor: this one does not take its place.
  return MoveAboveStandardDescriptors(own, path);
}

}  // namespace posix
}  // namespace platform
