// The file log's POSIX half: the walks over the file system that explain a
// failure. Only platform/ (and the tests of this half) include this.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dosfile.h"

namespace platform {

struct PathReport {
  std::string Native;  // the absolute native path, when the path resolved
  std::string Cause;   // in words
};
// Why `dosPath` could not be opened in `mode`: the drive mapping, each
// directory, the file's type, write bits and owner, and the open tried again.
PathReport DiagnoseOpen(std::string_view dosPath, uint8_t mode, int code);
// Why a find-first for a regular file at `dosPath` matched nothing.
PathReport DiagnoseFind(std::string_view dosPath);
// Where an open file is (or, for a closed one, where its path leads), absolute.
std::string NativePathOfFile(const DosFile& file);
// The text of the last system error, when it explains `code`; else empty.
std::string SystemErrorFor(int code);
// The name that a passwd(5) text gives `uid` (its first line for it), or empty.
std::string PasswdName(std::string_view passwd, uint32_t uid);

}  // namespace platform
