// The one walk of a DOS path over the disk: component by component, each
// name taken as the directory holds it as written, else the smallest that
// differs from it only in case, every component but the last a directory.
// The file services resolve paths with it; the log explains with it why a
// path led nowhere. Only platform/ includes this.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/dos/doserror.h"
#include "platform/dos/dospath.h"

namespace platform {

// How a walk looks at the disk. The program's walk makes its calls through
// the system-call table, with the read cache's listings and ways (so a way
// walked before costs one stat); the log's looks at the disk as it stands,
// past both, whatever a test injected into the program's calls.
enum class WalkLook : uint8_t { Program, AsItStands };

struct PathWalk {
  // DosOk: every directory on the way is there, and Path names the last
  // component's entry (which need not exist), or the base when there is
  // none. DosPathNotFound: the walk stopped at the component Name.
  int Code = DosOk;
  NativePath Path;         // where the walk got to: the entry it stopped at, or the last one
  size_t DirLength = 0;    // Path up to the directory that entry was looked for in
  std::string_view Name;   // that component as written; "" when the path has none
  bool TooLong = false;    // the entry did not fit in Path (which ends at its directory)
  int Error = 0;           // the stat of the entry it stopped at failed so; 0: no directory
  struct stat Entry = {};  // that entry, when it is there but no directory
  int BaseError = 0;       // the stat of the base failed so (the log explains a drive with it)
  struct stat Base = {};   // the base, when its stat worked
};

void WalkDosPath(const DosPathView& parts, WalkLook look, PathWalk& walk);

}  // namespace platform
