// Shared record files: the one door through which the program reaches the
// host's data files, which other nodes read and write at the same time.
//
// A read or write that returns has moved every byte asked for; any other
// outcome prints a READ or WRITE error and ends the process with exit code 2,
// so no caller tests a result. Every wait on another node's lock may also end
// the process, when the caller hangs up or breaks in.
#pragma once
#include <cstdint>

#include "hostfiles/layouts.h"
#include "platform/dos/dosfile.h"
#include "platform/system/environment.h"

namespace hostfiles {

struct FileHeader {
  uint8_t Bytes[layout::FileHeader::Size] = {};
};

struct SharedFile {
  platform::DosFile File;   // assigned its path by the caller before OpenShared
  uint8_t IsOpen = 0;       // 1 from an OpenShared that succeeded until CloseShared
  uint16_t RecordSize = 0;  // from the header: callers size their record buffers by it
  uint32_t DataOffset = 0;  // from the header: where record 1 begins
  int16_t LockCount = 0;    // the header lock's nesting
  FileHeader Header;
};
extern const SharedFile ClosedSharedFile;

// ---- What the rest of the program calls

// Opens File and reads its header under the header lock; false, printing nothing, when it does
// not open. May end the process (as a read, an old DOS, no sharing); writes only as a read may.
bool OpenShared(SharedFile& sf);
// Any SharedFile, open or not, any number of times; writes nothing, and ends the process only
// when a header lock still held will not be released (an old DOS, no sharing).
void CloseShared(SharedFile& sf);
// Record n from 1: RecordSize bytes, or the first bufferSize of them; as ReadBytesAt.
inline void ReadRecord(SharedFile& sf, int32_t n, void* buffer, uint32_t bufferSize);
// Any open file; may end the process. A first attempt that comes back short catches up with
// the file's end, writing the bytes other nodes added there back as they are.
inline void ReadBytesAt(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count);
// Any open file; writes, and may end the process.
void WriteBytesAt(platform::DosFile& file, const void* buffer, uint32_t position, uint16_t count);

// Start-up: the DOS version read, region locking off.
void InitSharedFiles();
// Region locking on or off (the configuration turns it on for a multinode
// host), with the platform's share checks that go with it.
void SetMultinodeLocking(bool on);

// ---- The layer's own steps

// The 12 header bytes, nested: only the outermost lock and unlock reach the
// file. The lock is taken to read, so readers on other nodes share it. A lock refused after every retry prints a LOCK error and returns false;
// a refused unlock prints an UNLOCK error. Neither ends the process but for an
// old DOS or missing sharing.
bool LockHeader(SharedFile& sf);
void UnlockHeader(SharedFile& sf);
inline uint32_t RecordPosition(const SharedFile& sf, int32_t n) {
  return (uint32_t(n) - 1u) * sf.RecordSize + sf.DataOffset;
}
// Locks or unlocks a region of the file open on `handle`, retrying while
// another node holds it; returns the last DOS code. Makes no call while region
// locking is off; ends the process for an old DOS or missing sharing.
int LockRegion(platform::LockMode mode, int handle, uint32_t offset, uint32_t length);

enum class FileErrorKind : uint8_t { Lock = 0, Unlock = 1, Read = 2, Write = 3 };
// Prints "<KIND> Error <code> on file <name>"; ends the process (exit code 2)
// for reads and writes, returns for locks and unlocks.
void ReportFileError(const platform::DosFile& file, FileErrorKind kind, int code);

// The waits, the catching up with the file's end and the READ error stop of
// a read whose first attempt (answered `code`, moving `moved` bytes) was not whole.
void ReadRetried(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count, int code,
                 uint16_t moved);

// Nearly every read is whole at its first attempt, so that attempt is made
// here, in line.
inline void ReadBytesAt(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count) {
  uint16_t moved = 0;
  int code = platform::ReadAt(file, position, buffer, count, moved);
  if (code != platform::DosOk || moved != count) ReadRetried(file, buffer, position, count, code, moved);
}

// Nothing is ever written past a buffer smaller than RecordSize.
inline void ReadRecord(SharedFile& sf, int32_t n, void* buffer, uint32_t bufferSize) {
  uint16_t count = uint16_t(sf.RecordSize < bufferSize ? sf.RecordSize : bufferSize);
  ReadBytesAt(sf.File, buffer, RecordPosition(sf, n), count);
}

}  // namespace hostfiles
