// The read cache's POSIX half: the directory listings and the ways to
// directories (read_cache.h says what is kept and when it is forgotten),
// looked up by the walk with the stats it has made. Only platform/ includes this.
#pragma once
#include <sys/stat.h>

#include <string_view>

#include "platform/dos/dospath.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {

// The remembered names of the directory whose stat is `dir`, while it is
// unchanged since they were read; null otherwise.
const DirectoryNames* RememberedNames(const struct stat& dir);
// Reads the names of directory `path` (whose stat, taken before, is `dir`)
// through the system-call table and remembers them; null when it cannot be opened.
const DirectoryNames* ScanNames(const char* path, const struct stat& dir);
// The names of directory `path`, sorted, into `names`; false (and `names`
// untouched) when it cannot be opened. `whole`: no read of it failed.
bool ReadDirectoryNames(const char* path, posix::CallPath calls, DirectoryNames& names,
                        bool& whole);

// `rest` up to its last component: "MSG\042\" of "MSG\042\GEN.HDR".
std::string_view WayPart(std::string_view rest);
// The way remembered for `way` of a path on `base`, when it still leads to
// its directory: `path` is then that directory and `dir` its stat.
bool TakeRememberedWay(std::string_view base, std::string_view way, NativePath& path,
                       struct stat& dir);
void RememberWay(std::string_view base, std::string_view way, const NativePath& dirPath,
                 const struct stat& dir);

}  // namespace platform
