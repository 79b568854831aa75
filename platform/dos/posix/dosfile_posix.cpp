#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/dos/dosfile.h"
#include "platform/dos/dospath.h"
#include "platform/dos/posix/path_walk_posix.h"
#include "platform/dos/read_cache.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {
namespace {

using posix::SysClose;
using posix::SysFcntl;
using posix::SysFstat;
using posix::SysOpen;
using posix::SysPread;
using posix::SysPwrite;

// Host files and the bytes locked in them reach 4 GiB - 1: positions and
// sizes need a 64-bit off_t, which a 32-bit system gives only with
// _FILE_OFFSET_BITS=64 (the build sets it).
static_assert(sizeof(off_t) >= 8, "large-file support is needed");

// A file's size as DOS reports it: at most 4 GiB - 1.
uint32_t DosSizeOf(const struct stat& info) {
  return uint64_t(info.st_size) > UINT32_MAX ? UINT32_MAX : uint32_t(info.st_size);
}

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

// ---- Regions this process holds locked

// A transfer inside a region that its own handle holds locked needs no share
// check: a read lock keeps every writer out, a write lock everyone, so no
// other holder can conflict there. What is noted here is never more than
// the system holds: a lock or unlock first drops every noted region of the
// handle that it overlaps (the system splits or converts those), a full
// table notes nothing, and a failed call changes nothing.
struct HeldRegion {
  int Handle = -1;  // -1: free
  uint32_t Start = 0;
  uint64_t End = 0;
  LockPurpose Purpose = LockPurpose::Write;
};
// A base's two files and the user file hold a lock each, at most.
HeldRegion Held[8];

void DropHeldRegions(int handle, uint64_t start, uint64_t end) {
  for (HeldRegion& h : Held)
    if (h.Handle == handle && h.Start < end && start < h.End) h.Handle = -1;
}

void NoteHeldRegion(int handle, uint32_t start, uint64_t end, LockPurpose purpose) {
  for (HeldRegion& h : Held)
    if (h.Handle < 0) {
      h = {handle, start, end, purpose};
      return;
    }
}

bool HoldsRegion(int handle, uint32_t position, uint16_t count, bool forWrite) {
  const uint64_t end = uint64_t(position) + count;
  for (const HeldRegion& h : Held)
    if (h.Handle == handle && h.Start <= position && end <= h.End &&
        (!forWrite || h.Purpose == LockPurpose::Write))
      return true;
  return false;
}

// Runs `attempt` (0 or an errno) on the path as written and, only when that
// names nothing there, on the path the walk finds. `error` is the answer of
// the last attempt.
template <typename Attempt>
int ResolveAndTry(std::string_view dosPath, NativePath& path, int& error, Attempt attempt) {
  error = 0;
  DosPathView parts;
  if (int code = SplitDosPathView(dosPath, parts)) return code;
  if (!LiteralPath(parts, path)) return DosPathNotFound;
  error = attempt(path.Text);
  if (error != ENOENT && error != ENOTDIR) return DosOk;
  PathWalk walk;
  WalkDosPath(parts, WalkLook::Program, walk);
  if (walk.Code != DosOk) return walk.Code;
  const NativePath& walked = walk.Path;
  // The same path again: the answer it had stands.
  if (SamePath(walked, path)) return DosOk;
  std::memcpy(path.Text, walked.Text, walked.Length + 1);
  path.Length = walked.Length;
  error = attempt(path.Text);
  return DosOk;
}

int StatError(const char* path, struct stat& info) {
  return posix::SysStat(path, &info) == 0 ? 0 : errno;
}

// Share checks: a read over bytes another description holds locked for
// writing is refused, and a write over bytes it holds locked at all.
int CheckRange(int fd, uint32_t position, uint16_t count, bool forWrite) {
  struct flock query = {};
  query.l_type = forWrite ? F_WRLCK : F_RDLCK;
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
  nativePath.clear();
  NativePath path;
  int error = 0;
  struct stat info;
  int code = ResolveAndTry(dosPath, path, error,
                           [&](const char* native) { return StatError(native, info); });
  if (code == DosOk) nativePath.assign(path.Text, path.Length);
  return code;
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
  int fd = -1;
  auto open = [&](const char* native) {
    // Non-blocking, so that a FIFO or a device at a host path cannot hold the
    // open; such a file is refused below (O_NONBLOCK means nothing to a regular file).
    do fd = SysOpen(native, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
  };
  NativePath path;
  int error = 0;
  if (int code = ResolveAndTry(FileNameOf(file), path, error, open)) return code;
  if (error) return DosCodeOf(error);
  // A data file never takes the place of the caller's line.
  fd = posix::MoveAboveStandardDescriptors(fd, posix::CallPath::Table);
  if (fd < 0) return DosCodeOf(errno);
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
  // The descriptor's number may name another file next; its locks go with it.
  ForgetPageOf(fd);
  DropHeldRegions(fd, 0, UINT64_MAX);
  // Never retried: the descriptor is gone whatever close answers.
  return SysClose(fd) == 0 ? DosOk : DosCodeOf(errno);
}

namespace {

template <typename Buffer>
using TransferCall = ssize_t (*)(int fd, Buffer* at, size_t count, off_t offset);

// Goes on from a first transfer that was not whole: loops over short
// transfers and EINTR; stops at a transfer of nothing (the end of the file as
// this handle sees it, or a device that takes no more).
template <typename Buffer>
[[gnu::noinline]] int FinishTransfer(const DosFile& file, uint32_t position, Buffer* buffer, uint16_t count,
                   uint16_t& transferred, TransferCall<Buffer> call, ssize_t r) {
  size_t done = 0;
  int code = DosOk;
  for (;; r = call(file.Handle, buffer + done, count - done, off_t(position) + off_t(done))) {
    if (r > 0) {
      done += size_t(r);
      if (done < count) continue;
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0) {
      code = DosCodeOf(errno);
    }
    break;
  }
  transferred = uint16_t(done);
  return code;
}

ssize_t PreadCall(int fd, char* at, size_t count, off_t offset) { return SysPread(fd, at, count, offset); }
ssize_t PwriteCall(int fd, const char* at, size_t count, off_t offset) {
  return SysPwrite(fd, at, count, offset);
}

// Nearly every transfer is whole at its first call: that path is kept short.
template <typename Buffer>
inline int Transfer(const DosFile& file, uint32_t position, Buffer* buffer, uint16_t count,
                    uint16_t& transferred, TransferCall<Buffer> call) {
  transferred = 0;
  if (!file.IsOpen) return DosInvalidHandle;
  if (count == 0) return DosOk;
  constexpr bool forWrite = std::is_const_v<Buffer>;
  if (ShareChecks && !HoldsRegion(file.Handle, position, count, forWrite))
    if (int code = CheckRange(file.Handle, position, count, forWrite)) return code;
  ssize_t r = call(file.Handle, buffer, count, off_t(position));
  if (r != ssize_t(count)) return FinishTransfer(file, position, buffer, count, transferred, call, r);
  transferred = count;
  return DosOk;
}

// A read from the page kept for the file, or one that takes a page.
int ReadThroughPage(const DosFile& file, uint32_t position, char* to, uint16_t count,
                    uint16_t& transferred) {
  Page* page = nullptr;
  switch (LookUpPage(file.Handle, position, count, to, page)) {
    case PageAnswer::Copied:
      transferred = count;
      return DosOk;
    case PageAnswer::ReadAsAsked:
      return Transfer(file, position, to, count, transferred, PreadCall);
    case PageAnswer::TakePage:
      break;
  }
  // Another node holds bytes of the page for writing: only those asked for count.
  if (ShareChecks && CheckRange(file.Handle, position, PageSize, false) != DosOk)
    return Transfer(file, position, to, count, transferred, PreadCall);
  ForgetPage(*page);
  ssize_t r = SysPread(file.Handle, page->Bytes, PageSize, off_t(position));
  if (r >= ssize_t(count)) {
    KeepPage(*page, file.Handle, position, uint32_t(r));
    std::memcpy(to, page->Bytes, count);
    transferred = count;
    return DosOk;
  }
  // Short or failed: this call was the transfer's first attempt, and the
  // transfer goes on from it as from any other.
  if (r > 0) std::memcpy(to, page->Bytes, size_t(r));
  transferred = 0;
  return FinishTransfer(file, position, to, count, transferred, PreadCall, r);
}

}  // namespace

int ReadAt(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
           uint16_t& transferred) {
  char* to = static_cast<char*>(buffer);
  if (!ReadPagesInUse() || !file.IsOpen || count == 0 || count >= PageSize)
    return Transfer(file, position, to, count, transferred, PreadCall);
  return ReadThroughPage(file, position, to, count, transferred);
}

int ReadAtNow(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
              uint16_t& transferred) {
  return Transfer(file, position, static_cast<char*>(buffer), count, transferred, PreadCall);
}

int WriteAt(const DosFile& file, uint32_t position, const void* buffer, uint16_t count,
            uint16_t& transferred) {
  IgnoreFileSizeSignal();
  // Any handle of any file: the next read sees what was written.
  ForgetPages();
  return Transfer(file, position, static_cast<const char*>(buffer), count, transferred, PwriteCall);
}

int FileSize(const DosFile& file, uint32_t& size) {
  size = 0;
  if (!file.IsOpen) return DosInvalidHandle;
  struct stat info;
  if (SysFstat(file.Handle, &info) != 0) return DosCodeOf(errno);
  size = DosSizeOf(info);
  return DosOk;
}

int SetRegionLock(int handle, LockMode mode, uint32_t offset, uint32_t length, LockPurpose purpose) {
  if (mode != LockMode::Lock && mode != LockMode::Unlock) return DosInvalidFunction;
  // POSIX reads a zero length as "to the end of the file"; DOS locks nothing then.
  if (length == 0) return DosOk;
  // Bytes read before a lock are not trusted after it. Those read under it
  // may still be answered after the unlock: they are as they were while it
  // was held, as if read before it.
  if (mode == LockMode::Lock) ForgetPages();
  struct flock lock = {};
  lock.l_type = mode == LockMode::Unlock ? F_UNLCK : purpose == LockPurpose::Read ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t(offset);
  lock.l_len = off_t(length);
  int r;
  do r = SysFcntl(handle, F_OFD_SETLK, &lock);
  while (r < 0 && errno == EINTR);
  if (r != 0) return DosCodeOf(errno, true);
  const uint64_t end = uint64_t(offset) + length;
  DropHeldRegions(handle, offset, end);
  if (mode == LockMode::Lock) NoteHeldRegion(handle, offset, end, purpose);
  return DosOk;
}

void EnableShareChecks(bool on) {
  ShareChecks = on;
  ForgetPages();
}


int FindFirst(std::string_view dosPath, uint8_t attributes, FindData& found) {
  found = FindData{};
  NativePath path;
  int error = 0;
  struct stat info;
  if (int code = ResolveAndTry(dosPath, path, error,
                               [&](const char* native) { return StatError(native, info); }))
    return code;
  if (error) {
    int code = DosCodeOf(error);
    return code == DosPathNotFound ? code : DosFileNotFound;
  }
  if (S_ISREG(info.st_mode)) {
    found.Size = DosSizeOf(info);
    return DosOk;
  }
  if (S_ISDIR(info.st_mode) && (attributes & FindDirectories)) return DosOk;
  return DosFileNotFound;
}

}  // namespace platform
