#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "platform/machine/machine.h"
#include "platform/posix/dosfile_posix.h"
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

// ---- The first page of a file, read at once

// The listing reads a few small pieces near the start of every file it opens
// (a header, a record, the top of a tree). The first such read takes a whole
// page, and the pieces that follow inside it come from memory: the same
// bytes, a fraction of the calls.
// While share checks are on, a page is taken only when no other node holds a
// write lock anywhere in it, and it is forgotten at every lock this process
// takes and every wait: a read answered from it answers as it would have at
// the page's own read, which met the other nodes' locks of that moment. Only
// an unlock of this process's may lie between; the reads are then as if
// made before it.
struct ReadWindow {
  int Handle = -1;  // -1: empty
  uint32_t Start = 0;
  uint32_t Size = 0;
  uint64_t LastUse = 0;
  alignas(64) char Bytes[4096];
};

// A base's header and member files are open together; the rest is spare.
// Nothing is kept across a wait (see ForgetReadWindows).
ReadWindow Windows[4];
uint64_t WindowUses = 0;
bool WindowsInUse = true;

void ForgetWindowOf(int handle) {
  for (ReadWindow& w : Windows)
    if (w.Handle == handle) w.Handle = -1;
}

}  // namespace

void ForgetReadWindows() {
  for (ReadWindow& w : Windows) w.Handle = -1;
}

namespace {

// ---- Listings of directories, remembered between opens

// A directory's names as last read, and the state of the directory then. A
// name that appears, changes case or goes changes the directory's times, so
// a listing is read again exactly when the directory changed since.
struct RememberedDirectory {
  dev_t Device = 0;
  ino_t Inode = 0;
  struct timespec Modified = {};
  struct timespec Changed = {};  // a directory put in the place of another has another
  // Read whole while its last change was old enough that any later change
  // carries another time stamp; otherwise it is read again at every use.
  bool Settled = false;
  uint64_t LastUse = 0;
  DirectoryNames Names;
};

constexpr size_t MaxRememberedDirectories = 64;
// Time stamps of some file systems step by two seconds.
constexpr time_t SettleSeconds = 2;

std::vector<RememberedDirectory> Remembered;
uint64_t UseCount = 0;

RememberedDirectory* RememberedFor(const struct stat& dir) {
  for (RememberedDirectory& d : Remembered)
    if (d.Device == dir.st_dev && d.Inode == dir.st_ino) return &d;
  return nullptr;
}

// A new slot while there is room, else the one used longest ago.
template <typename Slot>
Slot& FreeOrOldest(std::vector<Slot>& slots, size_t most) {
  if (slots.size() < most) return slots.emplace_back();
  return *std::min_element(slots.begin(), slots.end(),
                           [](const Slot& a, const Slot& b) { return a.LastUse < b.LastUse; });
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The remembered names of the directory whose stat is `dir`, while it is unchanged since.
const DirectoryNames* RememberedNames(const struct stat& dir) {
  RememberedDirectory* d = RememberedFor(dir);
  if (!d || !d->Settled || !SameTime(d->Modified, dir.st_mtim) || !SameTime(d->Changed, dir.st_ctim))
    return nullptr;
  d->LastUse = ++UseCount;
  return &d->Names;
}

// Reads the names of directory `path` (whose stat, taken before, is `dir`)
// and remembers them; null when it cannot be opened.
const DirectoryNames* ScanNames(const char* path, const struct stat& dir) {
  DIR* d = posix::SysOpenDir(path);
  if (!d) return nullptr;
  RememberedDirectory* slot = RememberedFor(dir);
  if (!slot) slot = &FreeOrOldest(Remembered, MaxRememberedDirectories);
  ClearNames(slot->Names);
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* e = posix::SysReadDir(d);
    if (!e) {
      whole = errno == 0;
      break;
    }
    AddName(slot->Names, e->d_name);
  }
  posix::SysCloseDir(d);
  SortNames(slot->Names);
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  slot->Device = dir.st_dev;
  slot->Inode = dir.st_ino;
  slot->Modified = dir.st_mtim;
  slot->Changed = dir.st_ctim;
  slot->Settled = whole && now.tv_sec - dir.st_mtim.tv_sec > SettleSeconds;
  slot->LastUse = ++UseCount;
  return &slot->Names;
}

bool IsDirectory(const char* path, struct stat& info) {
  return posix::SysStat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// ---- Ways to directories, remembered between opens

// Where the walk last found the directory of a path's last component, for
// the directory part as written: a base's header and member files, and every
// base in one directory, share it. Taken again while a stat of the directory
// it leads to finds the same directory there; one made beside a directory on
// the way, differing from it only in case, is not looked for meanwhile.
struct RememberedWay {
  std::string Base;
  std::string Written;  // the components before the last, with their separators
  std::string Native;   // "" for the current directory
  dev_t Device = 0;
  ino_t Inode = 0;
  uint64_t LastUse = 0;
};

constexpr size_t MaxRememberedWays = 64;
std::vector<RememberedWay> Ways;

// `rest` up to its last component: "MSG\042\" of "MSG\042\GEN.HDR".
std::string_view WayPart(std::string_view rest) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  size_t end = rest.size();
  while (end > 0 && separator(rest[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !separator(rest[start - 1])) --start;
  return rest.substr(0, start);
}

RememberedWay* WayFor(std::string_view base, std::string_view written) {
  for (RememberedWay& w : Ways)
    if (w.Written == written && w.Base == base) return &w;
  return nullptr;
}

void RememberWay(std::string_view base, std::string_view written, const NativePath& dirPath,
                 const struct stat& dir) {
  RememberedWay* slot = WayFor(base, written);
  if (!slot) slot = &FreeOrOldest(Ways, MaxRememberedWays);
  slot->Base.assign(base);
  slot->Written.assign(written);
  slot->Native.assign(dirPath.Text, dirPath.Length);
  slot->Device = dir.st_dev;
  slot->Inode = dir.st_ino;
  slot->LastUse = ++UseCount;
}

// The way remembered for `parts`, when it still leads to its directory:
// `path` is then that directory and `dir` its stat.
bool TakeRememberedWay(const DosPathView& parts, std::string_view way, NativePath& path, struct stat& dir) {
  RememberedWay* w = way.empty() ? nullptr : WayFor(parts.Base, way);
  if (!w) return false;
  const char* native = w->Native.empty() ? "." : w->Native.c_str();
  if (!IsDirectory(native, dir) || dir.st_dev != w->Device || dir.st_ino != w->Inode) return false;
  if (!StartPath(path, w->Native)) return false;
  w->LastUse = ++UseCount;
  return true;
}

// Resolves the components of `parts` one directory at a time: a name the
// directory holds as written is taken as it is, else the smallest that
// differs from it only in case. One stat per directory on the way, one more
// where a name is not as written; a way walked before costs one stat.
int WalkPath(const DosPathView& parts, NativePath& path) {
  struct stat dir;
  bool dirKnown;
  std::string_view rest = parts.Rest;
  const std::string_view way = WayPart(rest);
  const bool tookWay = TakeRememberedWay(parts, way, path, dir);
  if (tookWay) {
    rest.remove_prefix(way.size());
    dirKnown = true;
  } else {
    if (!StartPath(path, parts.Base)) return DosPathNotFound;
    dirKnown = IsDirectory(PathOrDot(path), dir);
  }
  std::string_view name = NextComponent(rest);
  while (!name.empty()) {
    std::string_view next = NextComponent(rest);
    const bool last = next.empty();
    const bool lookUp = dirKnown && name != "." && name != "..";
    const size_t dirLength = path.Length;
    if (last && !tookWay && dirKnown && !way.empty()) RememberWay(parts.Base, way, path, dir);
    const DirectoryNames* names = lookUp ? RememberedNames(dir) : nullptr;
    // Without a remembered listing a name on the way is tried as written
    // first: its stat is needed anyway, and most names are as written.
    if (lookUp && !names && last) names = ScanNames(PathOrDot(path), dir);
    std::string_view found = names ? FindName(*names, name) : std::string_view();
    if (!AppendComponent(path, found.empty() ? name : found)) return DosPathNotFound;
    if (!last) {
      struct stat sub;
      bool isDir = IsDirectory(path.Text, sub);
      if (!isDir && lookUp && !names) {
        CutPath(path, dirLength);
        names = ScanNames(PathOrDot(path), dir);
        found = names ? FindName(*names, name) : std::string_view();
        if (!AppendComponent(path, found.empty() ? name : found)) return DosPathNotFound;
        if (!found.empty() && found != name) isDir = IsDirectory(path.Text, sub);
      }
      if (!isDir) return DosPathNotFound;
      dir = sub;
      dirKnown = true;
    }
    name = next;
  }
  if (path.Length == 0) StartPath(path, ".");
  return DosOk;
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
  NativePath walked;
  if (int code = WalkPath(parts, walked)) return code;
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
  ForgetWindowOf(fd);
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
int ReadThroughWindow(const DosFile& file, uint32_t position, char* to, uint16_t count,
                      uint16_t& transferred) {
  ReadWindow* own = nullptr;
  ReadWindow* oldest = &Windows[0];
  for (ReadWindow& w : Windows) {
    if (w.Handle == file.Handle) {
      own = &w;
      break;
    }
    if (w.Handle < 0 || (oldest->Handle >= 0 && w.LastUse < oldest->LastUse)) oldest = &w;
  }
  if (own && position >= own->Start && uint64_t(position) + count <= uint64_t(own->Start) + own->Size) {
    own->LastUse = ++WindowUses;
    std::memcpy(to, own->Bytes + (position - own->Start), count);
    transferred = count;
    return DosOk;
  }
  // The first read of a file (or the first since a wait), or one that goes
  // on past its page (a file read record after record), is worth a page; a
  // read elsewhere is made as it is asked.
  if (own && !(position >= own->Start && position <= own->Start + own->Size))
    return Transfer(file, position, to, count, transferred, PreadCall);
  // Another node holds bytes of the page for writing: only those asked for count.
  if (ShareChecks && CheckRange(file.Handle, position, sizeof Windows[0].Bytes, false) != DosOk)
    return Transfer(file, position, to, count, transferred, PreadCall);
  ReadWindow& w = own ? *own : *oldest;
  w.Handle = -1;
  ssize_t r = SysPread(file.Handle, w.Bytes, sizeof w.Bytes, off_t(position));
  if (r >= ssize_t(count)) {
    // Kept only until the program waits.
    static const bool forgottenAtWaits = AddWaitStep(ForgetReadWindows);
    (void)forgottenAtWaits;
    w.Handle = file.Handle;
    w.Start = position;
    w.Size = uint32_t(r);
    w.LastUse = ++WindowUses;
    std::memcpy(to, w.Bytes, count);
    transferred = count;
    return DosOk;
  }
  // Short or failed: this call was the transfer's first attempt, and the
  // transfer goes on from it as from any other.
  if (r > 0) std::memcpy(to, w.Bytes, size_t(r));
  transferred = 0;
  return FinishTransfer(file, position, to, count, transferred, PreadCall, r);
}

}  // namespace

int ReadAt(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
           uint16_t& transferred) {
  char* to = static_cast<char*>(buffer);
  if (!WindowsInUse || !file.IsOpen || count == 0 || count >= sizeof Windows[0].Bytes)
    return Transfer(file, position, to, count, transferred, PreadCall);
  return ReadThroughWindow(file, position, to, count, transferred);
}

int ReadAtNow(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
              uint16_t& transferred) {
  return Transfer(file, position, static_cast<char*>(buffer), count, transferred, PreadCall);
}

int WriteAt(const DosFile& file, uint32_t position, const void* buffer, uint16_t count,
            uint16_t& transferred) {
  IgnoreFileSizeSignal();
  // Any handle of any file: the next read sees what was written.
  ForgetReadWindows();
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
  if (mode == LockMode::Lock) ForgetReadWindows();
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
  ForgetReadWindows();
}

void UseReadWindows(bool on) {
  WindowsInUse = on;
  ForgetReadWindows();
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
