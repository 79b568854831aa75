#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/posix/read_cache_posix.h"

#include "platform/dos/read_cache.h"

namespace platform {
namespace {

uint64_t UseCount = 0;

// A new slot while there is room, else the one used longest ago.
template <typename Slot>
Slot& FreeOrOldest(std::vector<Slot>& slots, size_t most) {
  if (slots.size() < most) return slots.emplace_back();
  return *std::min_element(slots.begin(), slots.end(),
                           [](const Slot& a, const Slot& b) { return a.LastUse < b.LastUse; });
}

// ---- Listings of directories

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
// Where a scan reads into; it changes places with the slot it fills, so
// that both keep their room.
DirectoryNames Scanned;

RememberedDirectory* RememberedFor(const struct stat& dir) {
  for (RememberedDirectory& d : Remembered)
    if (d.Device == dir.st_dev && d.Inode == dir.st_ino) return &d;
  return nullptr;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// ---- Ways to directories

// Where the walk last found the directory of a path's last component, for
// the directory part as written: a base's header and member files, and every
// base in one directory, share it.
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

RememberedWay* WayFor(std::string_view base, std::string_view written) {
  for (RememberedWay& w : Ways)
    if (w.Written == written && w.Base == base) return &w;
  return nullptr;
}

}  // namespace

const DirectoryNames* RememberedNames(const struct stat& dir) {
  RememberedDirectory* d = RememberedFor(dir);
  if (!d || !d->Settled || !SameTime(d->Modified, dir.st_mtim) || !SameTime(d->Changed, dir.st_ctim))
    return nullptr;
  d->LastUse = ++UseCount;
  return &d->Names;
}

bool ReadDirectoryNames(const char* path, posix::CallPath calls, DirectoryNames& names,
                        bool& whole) {
  const bool table = calls == posix::CallPath::Table;
  DIR* d = table ? posix::SysOpenDir(path) : ::opendir(path);
  if (!d) return false;
  ClearNames(names);
  whole = true;
  for (;;) {
    errno = 0;
    const dirent* e = table ? posix::SysReadDir(d) : ::readdir(d);
    if (!e) {
      whole = errno == 0;
      break;
    }
    AddName(names, e->d_name);
  }
  if (table)
    posix::SysCloseDir(d);
  else
    ::closedir(d);
  SortNames(names);
  return true;
}

const DirectoryNames* ScanNames(const char* path, const struct stat& dir) {
  bool whole = true;
  if (!ReadDirectoryNames(path, posix::CallPath::Table, Scanned, whole)) return nullptr;
  RememberedDirectory* slot = RememberedFor(dir);
  if (!slot) slot = &FreeOrOldest(Remembered, MaxRememberedDirectories);
  std::swap(slot->Names, Scanned);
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

std::string_view WayPart(std::string_view rest) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  size_t end = rest.size();
  while (end > 0 && separator(rest[end - 1])) --end;
  size_t start = end;
  while (start > 0 && !separator(rest[start - 1])) --start;
  return rest.substr(0, start);
}

void RememberWay(std::string_view base, std::string_view way, const NativePath& dirPath,
                 const struct stat& dir) {
  RememberedWay* slot = WayFor(base, way);
  if (!slot) slot = &FreeOrOldest(Ways, MaxRememberedWays);
  slot->Base.assign(base);
  slot->Written.assign(way);
  slot->Native.assign(dirPath.Text, dirPath.Length);
  slot->Device = dir.st_dev;
  slot->Inode = dir.st_ino;
  slot->LastUse = ++UseCount;
}

bool TakeRememberedWay(std::string_view base, std::string_view way, NativePath& path,
                       struct stat& dir) {
  RememberedWay* w = way.empty() ? nullptr : WayFor(base, way);
  if (!w) return false;
  const char* native = w->Native.empty() ? "." : w->Native.c_str();
  if (posix::SysStat(native, &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_dev != w->Device ||
      dir.st_ino != w->Inode)
    return false;
  if (!StartPath(path, w->Native)) return false;
  w->LastUse = ++UseCount;
  return true;
}

}  // namespace platform
