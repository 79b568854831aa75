// The system calls behind the DOS file services and the machine, routed
// through one table so that tests can count them and inject faults. Only
// platform/ (and the tests and tools that put entries in the table) include this.
#pragma once
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform::posix {

struct SyscallTable {
  int (*Open)(const char* path, int flags, mode_t mode);
  ssize_t (*Pread)(int fd, void* buffer, size_t count, off_t offset);
  ssize_t (*Pwrite)(int fd, const void* buffer, size_t count, off_t offset);
  int (*Fcntl)(int fd, int command, void* argument);
  int (*Fstat)(int fd, struct stat* info);
  int (*Close)(int fd);
  int (*Poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
  int (*Stat)(const char* path, struct stat* info);
  DIR* (*OpenDir)(const char* path);
  struct dirent* (*ReadDir)(DIR* dir);
  int (*CloseDir)(DIR* dir);
  ssize_t (*Read)(int fd, void* buffer, size_t count);
  ssize_t (*Write)(int fd, const void* buffer, size_t count);
  ssize_t (*Send)(int fd, const void* buffer, size_t count, int flags);
  int (*Ioctl)(int fd, unsigned long request, int* value);
  int (*GetSockName)(int fd, struct sockaddr* address, socklen_t* length);
  int (*GetSockOpt)(int fd, int level, int name, void* value, socklen_t* length);
};

// Each counts the call, applies an injected fault (errno set, -1 returned)
// and otherwise calls through the table. None retries on EINTR.
int SysOpen(const char* path, int flags, mode_t mode = 0);
ssize_t SysPread(int fd, void* buffer, size_t count, off_t offset);
ssize_t SysPwrite(int fd, const void* buffer, size_t count, off_t offset);
int SysFcntl(int fd, int command, void* argument);
int SysFstat(int fd, struct stat* info);
int SysClose(int fd);
int SysPoll(struct pollfd* fds, nfds_t count, int timeoutMs);
int SysStat(const char* path, struct stat* info);
// Opening and reading a directory count as one kind, DirScan; closing it is not counted.
DIR* SysOpenDir(const char* path);
struct dirent* SysReadDir(DIR* dir);
int SysCloseDir(DIR* dir);
ssize_t SysRead(int fd, void* buffer, size_t count);
// A send counts as a write: both carry the caller's output.
ssize_t SysWrite(int fd, const void* buffer, size_t count);
ssize_t SysSend(int fd, const void* buffer, size_t count, int flags);
// These count as one kind, Socket: what kind of line the caller is on, and
// what it still holds (the queue sizes an ioctl reports).
int SysGetSockName(int fd, struct sockaddr* address, socklen_t* length);
int SysGetSockOpt(int fd, int level, int name, void* value, socklen_t* length);
int SysIoctl(int fd, unsigned long request, int* value);
// The sysop log's calls: counted and failed as kinds of their own, then made
// to the system directly, past the table, which tools fill for the
// program's own calls.
int SysLogOpen(const char* path, int flags, mode_t mode);
ssize_t SysLogWrite(int fd, const void* buffer, size_t count);
ssize_t SysLogSend(int fd, const void* buffer, size_t count, int flags);

void NoteSystemError(int error);

// How a descriptor's calls are made: through the table, counted like the
// program's own, or straight to the system (the log's, the signal pipe's).
enum class CallPath : bool { Table, Direct };
// Descriptors 0-2 are the caller's line: one of them that an open or pipe
// handed out is moved above 2 (close-on-exec) and closed there. -1, with
// errno set, when no other could be had.
int MoveAboveStandardDescriptors(int fd, CallPath path);
// A second open file description of the pipe or terminal on `fd` (whose
// stat is `line`), write-only, non-blocking and Quorvex's alone, above the
// standard descriptors; -1 when the system gives none.
int OpenOwnDescription(int fd, const struct stat& line, CallPath path);

}  // namespace platform::posix
