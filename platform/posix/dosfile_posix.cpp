#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/posix/syscalls.h"

namespace platform {
namespace {

using posix::SysClose;
using posix::SysFcntl;
using posix::SysFstat;
using posix::SysOpen;
using posix::SysPread;
using posix::SysPwrite;

struct ErrnoToDos {
  int Errno;
  int Code;      // for opens, transfers and everything else
  int LockCode;  // for the lock call
};

// The one table from errno to DOS codes.
constexpr ErrnoToDos ErrnoTable[] = {
    {ENOENT, DosFileNotFound, DosFileNotFound},
    {ENOTDIR, DosPathNotFound, DosPathNotFound},
    {ENAMETOOLONG, DosPathNotFound, DosPathNotFound},
    {ELOOP, DosPathNotFound, DosPathNotFound},
    {EMFILE, DosTooManyOpenFiles, DosTooManyOpenFiles},
    {ENFILE, DosTooManyOpenFiles, DosTooManyOpenFiles},
    {EACCES, DosAccessDenied, DosLockViolation},  // F_OFD_SETLK may answer a conflict with EACCES
    {EPERM, DosAccessDenied, DosAccessDenied},
    {EISDIR, DosAccessDenied, DosAccessDenied},
    {EROFS, DosAccessDenied, DosAccessDenied},
    {ETXTBSY, DosAccessDenied, DosAccessDenied},
    {EBADF, DosInvalidHandle, DosInvalidHandle},
    {EAGAIN, DosLockViolation, DosLockViolation},
    {ENOLCK, DosSharingBufferExceeded, DosSharingBufferExceeded},
    {EINVAL, DosInvalidFunction, DosInvalidFunction},  // locks: no lock support on this file
    {EOPNOTSUPP, DosInvalidFunction, DosInvalidFunction},
    {ENOSYS, DosInvalidFunction, DosInvalidFunction},
    {ENOSPC, DosShortWrite, DosShortWrite},
    {EFBIG, DosShortWrite, DosShortWrite},
    {EDQUOT, DosShortWrite, DosShortWrite},
    {EIO, DosReadFault, DosReadFault},
    {ENOMEM, DosInsufficientMemory, DosInsufficientMemory},
};
// Any errno the table does not name.
constexpr int UnlistedErrnoCode = DosGeneralFailure;

int DosCodeOf(int error, bool forLock = false) {
  posix::NoteSystemError(error);
  for (const ErrnoToDos& e : ErrnoTable)
    if (e.Errno == error) return forLock ? e.LockCode : e.Code;
  return UnlistedErrnoCode;
}

bool ShareChecks = false;

bool Exists(const std::string& path, struct stat& info) { return posix::SysStat(path.c_str(), &info) == 0; }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of `dir` equal to `name` but for case, the smallest such name when
// several differ only in case; empty when there is none.
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  DIR* d = posix::SysOpenDir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string best;
  while (const dirent* e = posix::SysReadDir(d)) {
    std::string_view candidate = e->d_name;
    if (SameNameIgnoringCase(candidate, name) && (best.empty() || candidate < best))
      best = std::string(candidate);
  }
  posix::SysCloseDir(d);
  return best;
}

// Share checks: a transfer over bytes another description holds locked is refused.
int CheckRange(int fd, uint32_t position, uint16_t count) {
  if (!ShareChecks || count == 0) return DosOk;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = off_t(position);
  query.l_len = off_t(count);
  int r;
  do r = SysFcntl(fd, F_OFD_GETLK, &query);
  while (r < 0 && errno == EINTR);
  // A file system that cannot answer the query holds no locks to honour.
  if (r < 0) return DosOk;
  return query.l_type == F_UNLCK ? DosOk : DosLockViolation;
}

void IgnoreFileSizeSignal() {
  // Past a file-size limit a write must fail with EFBIG (WRITE Error 101), not kill the process.
  static bool done = false;
  if (!done) {
    ::signal(SIGXFSZ, SIG_IGN);
    done = true;
  }
}

}  // namespace

int ResolveDosPath(std::string_view dosPath, std::string& nativePath) {
  DosPathParts parts;
  nativePath.clear();
  if (int code = SplitDosPath(dosPath, parts)) return code;
  std::string path = parts.Base == "." ? std::string() : parts.Base;
  for (size_t i = 0; i < parts.Components.size(); ++i) {
    const std::string& name = parts.Components[i];
    bool last = i + 1 == parts.Components.size();
    struct stat info;
    std::string next = Join(path, name);
    if (name != "." && name != ".." && !Exists(next, info)) {
      std::string found = FindIgnoringCase(path, name);
      if (!found.empty()) next = Join(path, found);
    }
    if (!last && !(Exists(next, info) && S_ISDIR(info.st_mode))) return DosPathNotFound;
    path = next;
  }
  nativePath = path.empty() ? std::string(".") : path;
  return DosOk;
}

int OpenFile(DosFile& file, uint8_t mode) {
  if (file.IsOpen) CloseFile(file);
  int flags;
  switch (mode & 0x07) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return DosInvalidAccess;
  }
  std::string native;
  if (int code = ResolveDosPath(file.Name, native)) return code;
  int fd;
  // Non-blocking, so that a FIFO or a device at a host path cannot hold the
  // open; such a file is refused below (O_NONBLOCK means nothing to a regular file).
  do fd = SysOpen(native.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosCodeOf(errno);
  if (fd <= 2) {
    // Descriptors 0-2 belong to the caller's terminal; a data file never sits there.
    int high;
    do high = SysFcntl(fd, F_DUPFD_CLOEXEC, reinterpret_cast<void*>(intptr_t(3)));
    while (high < 0 && errno == EINTR);
    int error = errno;
    SysClose(fd);
    if (high < 0) return DosCodeOf(error);
    fd = high;
  }
  struct stat info;
  int code = DosOk;
  if (SysFstat(fd, &info) != 0)
    code = DosCodeOf(errno);
  else if (!S_ISREG(info.st_mode))
    code = DosAccessDenied;
  else if ((flags & O_ACCMODE) != O_RDONLY && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    // No write bit at all is the DOS read-only attribute: refused even for root.
    code = DosAccessDenied;
  if (code != DosOk) {
    SysClose(fd);
    return code;
  }
  file.Handle = fd;
  file.IsOpen = true;
  return DosOk;
}

int CloseFile(DosFile& file) {
  if (!file.IsOpen) return DosInvalidHandle;
  int fd = file.Handle;
  file.Handle = -1;
  file.IsOpen = false;
  // Never retried: the descriptor is gone whatever close answers.
  return SysClose(fd) == 0 ? DosOk : DosCodeOf(errno);
}

// Loops over short transfers and EINTR; stops at a transfer of nothing (the
// end of the file as this handle sees it, or a device that takes no more).
template <typename Buffer, typename Call>
int Transfer(const DosFile& file, uint32_t position, Buffer* buffer, uint16_t count,
             uint16_t& transferred, Call call) {
  transferred = 0;
  if (!file.IsOpen) return DosInvalidHandle;
  if (int code = CheckRange(file.Handle, position, count)) return code;
  size_t done = 0;
  int code = DosOk;
  while (done < count) {
    ssize_t r = call(file.Handle, buffer + done, count - done, off_t(position) + off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) code = DosCodeOf(errno);
    if (r <= 0) break;
    done += size_t(r);
  }
  transferred = uint16_t(done);
  return code;
}

int ReadAt(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
           uint16_t& transferred) {
  return Transfer(file, position, static_cast<char*>(buffer), count, transferred, SysPread);
}

int WriteAt(const DosFile& file, uint32_t position, const void* buffer, uint16_t count,
            uint16_t& transferred) {
  IgnoreFileSizeSignal();
  return Transfer(file, position, static_cast<const char*>(buffer), count, transferred, SysPwrite);
}

int FileSize(const DosFile& file, uint32_t& size) {
  size = 0;
  if (!file.IsOpen) return DosInvalidHandle;
  struct stat info;
  if (SysFstat(file.Handle, &info) != 0) return DosCodeOf(errno);
  size = info.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.st_size);
  return DosOk;
}

int LockRegion(int handle, uint8_t mode, uint32_t offset, uint32_t length) {
  if (mode > 1) return DosInvalidFunction;
  // POSIX reads a zero length as "to the end of the file"; DOS locks nothing then.
  if (length == 0) return DosOk;
  struct flock lock = {};
  lock.l_type = mode == 0 ? F_WRLCK : F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  int r;
  do r = SysFcntl(handle, F_OFD_SETLK, &lock);
  while (r < 0 && errno == EINTR);
  return r == 0 ? DosOk : DosCodeOf(errno, true);
}

void EnableShareChecks(bool on) { ShareChecks = on; }

int FindFirst(std::string_view dosPath, uint8_t attributes, FindData& found) {
  found = FindData{};
  std::string native;
  if (int code = ResolveDosPath(dosPath, native)) return code;
  struct stat info;
  if (posix::SysStat(native.c_str(), &info) != 0) {
    int code = DosCodeOf(errno);
    return code == DosPathNotFound ? code : DosFileNotFound;
  }
  if (S_ISREG(info.st_mode)) {
    found.Size = info.st_size > off_t(UINT32_MAX) ? UINT32_MAX : uint32_t(info.st_size);
    return DosOk;
  }
  if (S_ISDIR(info.st_mode) && (attributes & FindDirectories)) return DosOk;
  return DosFileNotFound;
}

}  // namespace platform
