// DOS file services on POSIX: DOS paths, open with a sharing mode, transfers
// at a position, size, find-first, region locks. Results are DOS error codes
// (0 for success), mapped from errno in one table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/doserror.h"

namespace platform {

// Read/write access, deny none: the mode of every host data file.
constexpr uint8_t OpenReadWriteDenyNone = 0x42;
// Read-only access: text files.
constexpr uint8_t OpenReadOnly = 0x00;

// Regular files: read-only and archive attributes, no hidden, system or directory.
constexpr uint8_t FindNormalFiles = 0x21;
constexpr uint8_t FindDirectories = 0x10;

constexpr size_t MaxDosPath = 79;

// A file as the program assigns, opens and closes it.
struct DosFile {
  char Name[MaxDosPath] = {};  // the DOS path it was assigned, at most 79 characters
  uint8_t NameLength = 0;
  int Handle = -1;
  bool IsOpen = false;
};

// Keeps the first 79 characters of the path; the file is left closed.
void AssignFile(DosFile& file, std::string_view dosPath);
std::string_view FileNameOf(const DosFile& file);

// Opens an existing file; never creates one.
int OpenFile(DosFile& file, uint8_t mode);
int CloseFile(DosFile& file);

// One transfer at a byte position; `transferred` tells how many bytes moved.
// While share checks are on, a read over bytes that another handle holds
// locked for writing, or a write over bytes another handle holds locked at
// all, answers 33.
int ReadAt(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
           uint16_t& transferred);
int WriteAt(const DosFile& file, uint32_t position, const void* buffer, uint16_t count,
            uint16_t& transferred);
// Small reads are answered from pages of the file where they can be
// (read_cache.h says which and for how long).
// ReadAt as the file is at this moment, never answered from a kept page: for
// a check that bytes did not change since they were read.
int ReadAtNow(const DosFile& file, uint32_t position, void* buffer, uint16_t count,
              uint16_t& transferred);
int FileSize(const DosFile& file, uint32_t& size);

enum class LockMode : uint8_t { Lock = 0, Unlock = 1 };
// Why a region is locked. A lock taken only to read its bytes is shared: it
// keeps every writer out, but other readers may hold it too. One taken to
// write them, the DOS lock as such, keeps everyone out.
enum class LockPurpose : uint8_t { Write = 0, Read = 1 };
// Takes or gives up a lock on a region, held per handle; one call, no
// retries. An unlock gives up whatever the handle holds there.
int SetRegionLock(int handle, LockMode mode, uint32_t offset, uint32_t length,
                  LockPurpose purpose = LockPurpose::Write);

// Share checks on transfers cost a lock query each (none inside the
// handle's own lock); on only while region locking is in use (a multinode host).
void EnableShareChecks(bool on);

struct FindData {
  uint32_t Size = 0;
};
int FindFirst(std::string_view dosPath, uint8_t attributes, FindData& found);

// DOS path to native path: "\" and "/" separate, X: is $QUORVEX_DRIVE_X
// (unmapped: 3), a leading "/" is native absolute, each component is matched
// exactly first, then without regard to case (the smallest of the names that
// differ only in case). Opens and find-first resolve the same way, but try
// the path as written first and walk it only when that names nothing.
int ResolveDosPath(std::string_view dosPath, std::string& nativePath);

}  // namespace platform
