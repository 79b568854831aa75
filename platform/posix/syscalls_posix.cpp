/*
 * Wraps the system calls so that, directory closing aside, each is counted by kind and can be made
 * to fail. A wrapper adds to its count, asks whether a fault answers the call and, if none does,
 * calls the function in a shared, replaceable table; the log's wrappers call the system directly.
 * Positioned reads and writes can also be cut short, and one handle can be shown an earlier end of
 * file. The fault setters change file-wide state, then recompute the one flag that lets an unarmed
 * call skip the checks.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/faults.h"
#include "platform/posix/syscalls.h"

namespace platform {
namespace {

// open, fcntl and ioctl are variadic; these wrappers give them the fixed parameters a table
// pointer needs.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealFcntl(int fd, int command, void* argument) { return ::fcntl(fd, command, argument); }
int RealStat(const char* path, struct stat* info) { return ::stat(path, info); }
int RealIoctl(int fd, unsigned long request, int* value) { return ::ioctl(fd, request, value); }

// Filled by position: the order must follow the fields of SyscallTable.
posix::SyscallTable Table = {RealOpen,  ::pread,    ::pwrite,    RealFcntl, ::fstat, ::close, ::poll,
                             RealStat,  ::opendir,  ::readdir,   ::closedir, ::read,  ::write,
                             ::send,    RealIoctl,  ::getsockname, ::getsockopt};

struct Fault {
  uint64_t At = 0;  // call number that fails; 0 = none armed
  int Error = 0;
  bool Persistent = false;
};

constexpr size_t CallKinds = size_t(Syscall::Count);
uint64_t Counts[CallKinds] = {};
Fault Faults[CallKinds] = {};
uint32_t TransferCap = 0;
int LastError = 0;
int StaleHandle = -1;
off_t StaleEnd = 0;
void (*Hook)(Syscall, uint64_t) = nullptr;
// Any fault, cap, stale end or hook in place: while there is none, a call
// costs its count and nothing more.
bool Armed = false;

// A one-shot fault that has fired keeps this true until it is cleared or disarmed.
void UpdateArmed() {
  Armed = Hook || TransferCap || StaleHandle >= 0;
  for (const Fault& f : Faults) Armed = Armed || f.At;
}

// True (errno set) when an injected fault answers call number n of its kind.
[[gnu::noinline]] bool InjectedWhenArmed(Syscall call, uint64_t n) {
  // Runs before the fault is looked up, so a hook that clears the faults lets this very call
  // through.
  if (Hook) Hook(call, n);
  const Fault& f = Faults[size_t(call)];
  // With At 7, call 6 passes, call 7 fails, and call 8 fails only if the fault is persistent.
  if (f.At == 0 || n < f.At || (n > f.At && !f.Persistent)) return false;
  errno = f.Error;
  return true;
}

// Counts the call; true (errno set) when an injected fault answers it.
inline bool Injected(Syscall call) {
  uint64_t n = ++Counts[size_t(call)];
  return Armed && InjectedWhenArmed(call, n);
}

size_t Capped(size_t count) { return TransferCap ? std::min<size_t>(count, TransferCap) : count; }

// With the stale end at 100, a read of 20 bytes at offset 90 sees 10, and one at 100 sees none.
size_t SeenCount(int fd, size_t count, off_t offset) {
  if (fd != StaleHandle) return count;
  if (offset >= StaleEnd) return 0;
  return std::min<size_t>(count, size_t(StaleEnd - offset));
}

[[gnu::noinline]] ssize_t ArmedPread(int fd, void* buffer, size_t count, off_t offset) {
  // SysPread has already counted this call; Injected would count it twice.
  if (InjectedWhenArmed(Syscall::Pread, Counts[size_t(Syscall::Pread)])) return -1;
  size_t seen = SeenCount(fd, Capped(count), offset);
  // A read wholly past the stale end answers 0, as at end of file, without reaching the table.
  return seen || count == 0 ? Table.Pread(fd, buffer, seen, offset) : 0;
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
  // After 5 calls, nth 2 sets At to 7; nth 0 disarms. A kind holds one fault, so a new one
  // replaces the old.
  Faults[i] = Fault{nth ? Counts[i] + nth : 0, error, persistent};
  UpdateArmed();
}

void CapTransfers(uint32_t maxBytes) {
  TransferCap = maxBytes;
  UpdateArmed();
}

void SimulateStaleEnd(int handle, uint32_t end) {
  StaleHandle = handle;
  StaleEnd = off_t(end);
  UpdateArmed();
}

void SetSyscallHook(void (*hook)(Syscall call, uint64_t count)) {
  Hook = hook;
  UpdateArmed();
}

// The call counts and LastError are left as they were.
void ClearSyscallFaults() {
  for (Fault& f : Faults) f = Fault{};
  TransferCap = 0;
  StaleHandle = -1;
  Hook = nullptr;
  UpdateArmed();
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
  ++Counts[size_t(Syscall::Pread)];
  if (Armed) return ArmedPread(fd, buffer, count, offset);
  return Table.Pread(fd, buffer, count, offset);
}
ssize_t SysPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (Injected(Syscall::Pwrite)) return -1;
  ssize_t r = Table.Pwrite(fd, buffer, Capped(count), offset);
  // Bytes written through this handle become visible: with the stale end at 100, 20 bytes written
  // at 90 move it to 110.
  if (fd == StaleHandle && r > 0) StaleEnd = std::max(StaleEnd, offset + off_t(r));
  return r;
}
int SysFcntl(int fd, int command, void* argument) {
  return Injected(Syscall::Fcntl) ? -1 : Table.Fcntl(fd, command, argument);
}
int SysFstat(int fd, struct stat* info) {
  if (Injected(Syscall::Fstat)) return -1;
  int r = Table.Fstat(fd, info);
  // Keeps the reported size in step with what SysPread shows.
  if (r == 0 && fd == StaleHandle) info->st_size = std::min(info->st_size, StaleEnd);
  return r;
}
// An injected close failure still closes the descriptor, as a close that
// reports an error has released it all the same.
int SysClose(int fd) {
  // The system may give this number to the next file opened, which must not inherit the stale end.
  if (fd == StaleHandle) {
    StaleHandle = -1;
    UpdateArmed();
  }
  if (!Injected(Syscall::Close)) return Table.Close(fd);
  // The real close can overwrite errno, so the injected error is put back after it.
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
// Shares its count with SysOpenDir. Null also means the end of the directory, so only errno marks
// a failure.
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
// Counted together with SysWrite: a fault set for the second Write may land on either.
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

// The log has its own kinds, so logging does not shift the call numbers that other faults wait
// for.
int SysLogOpen(const char* path, int flags, mode_t mode) {
  return Injected(Syscall::LogOpen) ? -1 : ::open(path, flags, mode);
}
ssize_t SysLogWrite(int fd, const void* buffer, size_t count) {
  return Injected(Syscall::LogWrite) ? -1 : ::write(fd, buffer, count);
}
ssize_t SysLogSend(int fd, const void* buffer, size_t count, int flags) {
  return Injected(Syscall::LogWrite) ? -1 : ::send(fd, buffer, count, flags);
}

}  // namespace posix
}  // namespace platform
