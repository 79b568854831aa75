/*
 * Resolves a split DOS path one component at a time, building the native path and leaving in the
 * caller's PathWalk how far it got and why it stopped. Disk sends stats and listings either
 * through the system-call table and read cache or straight to the disk. The stat of each directory
 * is carried into the next step, where it finds that directory's remembered listing. The last
 * component is looked up by name but not statted, so its existence is left to the caller.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos/posix/path_walk_posix.h"

#include "platform/dos/doserror.h"
#include "platform/dos/posix/read_cache_posix.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {
namespace {

struct Disk {
  WalkLook Look;
  int LastError = 0;  // of the latest stat
  DirectoryNames Names;  // a listing read for the log's walk, which keeps none

  bool Program() const { return Look == WalkLook::Program; }

  // False with LastError 0 means the entry is there but is no directory; info is filled then too.
  bool IsDirectory(const char* path, struct stat& info) {
    const int r = Program() ? posix::SysStat(path, &info) : ::stat(path, &info);
    LastError = r == 0 ? 0 : errno;
    return r == 0 && S_ISDIR(info.st_mode);
  }
  const DirectoryNames* Remembered(const struct stat& dir) {
    return Program() ? RememberedNames(dir) : nullptr;
  }
  // The log's walk reuses Names, so a result is good only until the next scan.
  const DirectoryNames* Scan(const char* path, const struct stat& dir) {
    if (Program()) return ScanNames(path, dir);
    bool whole;
    return ReadDirectoryNames(path, posix::CallPath::Direct, Names, whole) ? &Names : nullptr;
  }
};

void Stop(PathWalk& walk, int error) {
  walk.Code = DosPathNotFound;
  walk.Error = error;
}

}  // namespace

// One stat per directory on the way, one more where a name is not as
// written; a way walked before costs one stat.
void WalkDosPath(const DosPathView& parts, WalkLook look, PathWalk& walk) {
  Disk disk{look};
  NativePath& path = walk.Path;
  walk.Code = DosOk;
  struct stat dir;
  bool dirKnown;
  std::string_view rest = parts.Rest;
  const std::string_view way = disk.Program() ? WayPart(rest) : std::string_view();
  const bool tookWay = TakeRememberedWay(parts.Base, way, path, dir);
  if (tookWay) {
    // With DATA\SUB\FILE.DBF the way is DATA\SUB\, so only FILE.DBF is left to walk.
    rest.remove_prefix(way.size());
    dirKnown = true;
  } else {
    if (!StartPath(path, parts.Base)) {
      walk.BaseError = ENAMETOOLONG;
      return Stop(walk, ENAMETOOLONG);
    }
    dirKnown = disk.IsDirectory(PathOrDot(path), dir);
    walk.BaseError = disk.LastError;
    if (walk.BaseError == 0) walk.Base = dir;
  }
  std::string_view name = NextComponent(rest);
  while (!name.empty()) {
    std::string_view next = NextComponent(rest);
    const bool last = next.empty();
    const bool lookUp = dirKnown && name != "." && name != "..";
    const size_t dirLength = path.Length;
    walk.DirLength = dirLength;
    walk.Name = name;
    // Must come before the append below: path and dir still describe the directory here.
    if (last && !tookWay && dirKnown && !way.empty()) RememberWay(parts.Base, way, path, dir);
    const DirectoryNames* names = lookUp ? disk.Remembered(dir) : nullptr;
    // Without a remembered listing a name on the way is tried as written
    // first: its stat is needed anyway, and most names are as written.
    if (lookUp && !names && last) names = disk.Scan(PathOrDot(path), dir);
    std::string_view found = names ? FindName(*names, name) : std::string_view();
    walk.TooLong = !AppendComponent(path, found.empty() ? name : found);
    if (walk.TooLong) return Stop(walk, ENAMETOOLONG);
    if (!last) {
      struct stat sub;
      bool isDir = disk.IsDirectory(path.Text, sub);
      // If the disk holds Data and the path says DATA, the first stat fails, the path is cut back,
      // and the listing supplies Data for a second one.
      if (!isDir && lookUp && !names) {
        CutPath(path, dirLength);
        names = disk.Scan(PathOrDot(path), dir);
        found = names ? FindName(*names, name) : std::string_view();
        walk.TooLong = !AppendComponent(path, found.empty() ? name : found);
        if (walk.TooLong) return Stop(walk, ENAMETOOLONG);
        // With the same spelling, the first stat's result and error still stand.
        if (!found.empty() && found != name) isDir = disk.IsDirectory(path.Text, sub);
      }
      if (!isDir) {
        if (disk.LastError == 0) walk.Entry = sub;
        return Stop(walk, disk.LastError);
      }
      dir = sub;
      dirKnown = true;
    }
    name = next;
  }
  if (path.Length == 0) StartPath(path, ".");
}

}  // namespace platform
