// Shared record files: the one door through which the program reaches the
// host's data files, which other nodes read and write at the same time.
#pragma once
#include <cstdint>

#include "hostfiles/layouts.h"
#include "platform/dosfile.h"
#include "platform/environment.h"

namespace hostfiles {

struct FileHeader {
  uint8_t Bytes[layout::FileHeader::Size] = {};
};

struct SharedFile {
  platform::DosFile File;
  uint8_t IsOpen = 0;
  int16_t LockCount = 0;
  uint16_t RecordSize = 0;
  uint32_t DataOffset = 0;
  FileHeader Header;
};

extern const SharedFile ClosedSharedFile;

enum class FileErrorKind : uint8_t { Lock = 0, Unlock = 1, Read = 2, Write = 3 };

// Read once at start-up.
extern platform::DosVersionInfo DosVersion;
// 1 on a multinode host (set by the configuration); while 0 no lock call is made.
extern uint8_t MultinodeLocking;
// The process-wide open mode set by the configuration's start-up step.
extern uint8_t FileOpenMode;

void InitSharedFiles();
// Sets MultinodeLocking (and what depends on it in the platform).
void SetMultinodeLocking(bool on);

bool OpenShared(SharedFile& sf);
void CloseShared(SharedFile& sf);
bool LockHeader(SharedFile& sf);
void UnlockHeader(SharedFile& sf);
void ReadFileHeader(SharedFile& sf, FileHeader& buffer);
inline uint32_t RecordPosition(const SharedFile& sf, int32_t n) {
  return (uint32_t(n) - 1u) * sf.RecordSize + sf.DataOffset;
}
// The waits, the catching up with the file's end and the READ error stop of
// a read whose first attempt (answered `code`, moving `moved` bytes) was not whole.
void ReadRetried(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count, int code,
                 uint16_t moved);
// Returns only when all count bytes were read. Nearly every read is whole at
// its first attempt, so that attempt is made here, in line.
inline void ReadBytesAt(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count) {
  uint16_t moved = 0;
  int code = platform::ReadAt(file, position, buffer, count, moved);
  if (code != platform::DosOk || moved != count) ReadRetried(file, buffer, position, count, code, moved);
}
// Reads RecordSize bytes; a buffer smaller than RecordSize gets only what fits
// (bufferSize), so nothing is ever written past it.
inline void ReadRecord(SharedFile& sf, int32_t n, void* buffer, uint32_t bufferSize) {
  uint16_t count = uint16_t(sf.RecordSize < bufferSize ? sf.RecordSize : bufferSize);
  ReadBytesAt(sf.File, buffer, RecordPosition(sf, n), count);
}
void WriteBytesAt(platform::DosFile& file, const void* buffer, uint32_t position, uint16_t count);
void RefreshFileSize(platform::DosFile& file);
int LockRegion(uint8_t mode, int handle, uint32_t offset, uint32_t length);
void ReportFileError(const platform::DosFile& file, FileErrorKind kind, int code);
void ReportShareError(int code);
[[noreturn]] void StopForOldDos();

}  // namespace hostfiles
