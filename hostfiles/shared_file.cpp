#include "hostfiles/shared_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostfiles/layouts.h"
#include "hostfiles/records.h"
#include "hostfiles/state.h"
#include "multitask/delay.h"
#include "platform/dos/file_log.h"
#include "platform/line/console.h"
#include "platform/process/process.h"

namespace hostfiles {

HostFilesState State;
const SharedFile ClosedSharedFile{};

namespace {

constexpr uint32_t HeaderOffset = 0;
constexpr uint32_t HeaderLength = sizeof(FileHeader::Bytes);
using platform::LockMode;
constexpr platform::LockPurpose HeaderLockPurpose = platform::LockPurpose::Read;
constexpr int16_t BusyWaitTicks = 9;
constexpr int LockAttemptsAfterFirst = 45;      // 46 calls in all
constexpr int TransferAttemptsAfterFirst = 120;  // 121 attempts in all
// Tails are copied in pieces a 16-bit count can carry, so a growth of 64 KiB
// or more is caught up with whole.
constexpr uint32_t MaxTailPiece = 65535;
// A piece whose bytes keep changing under the copy is left alone after this.
constexpr int TailCopyRounds = 3;

const char* const FileErrorWords[] = {"LOCK", "UNLOCK", "READ", "WRITE"};

// The bytes of the transfer being reported, for the log line of the report.
std::string FailedRange;

// Steps the operations here share, defined after them.
void ReadFileHeader(SharedFile& sf, FileHeader& buffer);
void RefreshFileSize(platform::DosFile& file);
// Stops the process for the codes that mean no sharing (1, 6, 36); returns for others.
void ReportShareError(int code);
[[noreturn]] void StopForOldDos();

bool IsBusy(int code) { return code == platform::DosAccessDenied || code == platform::DosLockViolation; }

bool DosTooOldForLocking() {
  return State.DosVersion.Major < 3 || (State.DosVersion.Major == 3 && State.DosVersion.Minor < 30);
}

// The common shape of reads and writes, from the outcome of the first
// attempt on: waits while the bytes are locked or refused; a read that came
// back short on its first attempt catches up with the file's end once and
// tries again.
template <typename Buffer, typename Transfer>
void RetryTransfer(platform::DosFile& file, Buffer* buffer, uint32_t position, uint16_t count,
                   FileErrorKind kind, int shortCode, Transfer transfer, int code, uint16_t moved) {
  int attempts = 0;
  platform::RetryWait wait{&file, kind == FileErrorKind::Read ? "read" : "write", position, count};
  for (bool first = true;; first = false) {
    if (code == platform::DosOk && moved < count) code = shortCode;
    bool refreshed = false;
    if (code == platform::DosShortRead && kind == FileErrorKind::Read && first) {
      RefreshFileSize(file);
      refreshed = true;
    }
    if (IsBusy(code)) {
      platform::NoteRefusedAttempt(wait, code);
      multitask::WaitTicks(BusyWaitTicks);
      ++attempts;
    }
    if (!refreshed && !(IsBusy(code) && attempts <= TransferAttemptsAfterFirst)) break;
    code = transfer(file, position, buffer, count, moved);
  }
  platform::NoteRetryEnd(wait, code);
  if (code != platform::DosOk) {
    if (platform::LogEnabled()) FailedRange = platform::ByteRangeText(position, count);
    ReportFileError(file, kind, code);
  }
}

const char* ShareErrorMessage(int code) {
  switch (code) {
    case platform::DosInvalidFunction: return "Share not detected.  Load SHARE.EXE or equivalent.";
    case platform::DosInvalidHandle: return "Invalid file handle";
    case platform::DosSharingBufferExceeded: return "SHARE buffer overflow";
    default: return nullptr;
  }
}

// The lock call and its retries, for a host that locks.
[[gnu::noinline]] int LockFileRegionRetried(const platform::DosFile& file, LockMode mode,
                                            uint32_t offset, uint32_t length,
                                            platform::LockPurpose purpose) {
  const char* operation = mode == LockMode::Lock ? "LOCK" : "UNLOCK";
  if (DosTooOldForLocking()) {
    if (platform::LogEnabled())
      platform::LogFileNote(file, std::string(operation) + " refused: DOS " +
                                      std::to_string(State.DosVersion.Major) + "." +
                                      (State.DosVersion.Minor < 10 ? "0" : "") +
                                      std::to_string(State.DosVersion.Minor) +
                                      " is reported, and multinode locking needs 3.30");
    StopForOldDos();
  }
  platform::RetryWait wait{&file, mode == LockMode::Lock ? "lock" : "unlock", offset, length};
  int attempts = 0;
  int code;
  do {
    code = platform::SetRegionLock(file.Handle, mode, offset, length, purpose);
    if (code != platform::DosOk) {
      if (ShareErrorMessage(code))
        platform::LogFileError(file, operation, code, platform::ByteRangeText(offset, length));
      ReportShareError(code);
      platform::NoteRefusedAttempt(wait, code);
      multitask::WaitTicks(BusyWaitTicks);
      ++attempts;
    }
  } while (code != platform::DosOk && attempts <= LockAttemptsAfterFirst);
  platform::NoteRetryEnd(wait, code);
  return code;
}

// LockRegion with the file at hand, so the log can name it. A single-node
// host locks nothing: that test is all it costs there.
inline int LockFileRegion(const platform::DosFile& file, LockMode mode, uint32_t offset,
                          uint32_t length, platform::LockPurpose purpose) {
  if (State.MultinodeLocking == 0) return platform::DosOk;
  return LockFileRegionRetried(file, mode, offset, length, purpose);
}

// ReadBytesAt with every attempt made on the file as it is now, never
// answered from a page kept from an earlier read: the catch-up compares
// bytes read moments apart to see whether another node changed them.
void ReadBytesNow(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count) {
  uint16_t moved = 0;
  int code = platform::ReadAtNow(file, position, buffer, count, moved);
  if (code != platform::DosOk || moved != count)
    RetryTransfer(file, static_cast<uint8_t*>(buffer), position, count, FileErrorKind::Read,
                  platform::DosShortRead, platform::ReadAtNow, code, moved);
}

// Brings `file` to see the piece [at, at + length) that `second` sees. What
// `file` already sees is left as it is, and nothing is written back unless the
// bytes are still those just read, so no other node's write is replaced.
void CopyTailPiece(platform::DosFile& file, platform::DosFile& second, uint32_t at,
                   uint16_t length) {
  std::vector<uint8_t> fresh(length), seen(length);
  for (int round = 0; round < TailCopyRounds; ++round) {
    ReadBytesNow(second, fresh.data(), at, length);
    uint16_t visible = 0;
    // Busy bytes are left to the caller's retries.
    if (platform::ReadAtNow(file, at, seen.data(), length, visible) != platform::DosOk) return;
    if (visible == length) return;
    uint16_t missing = uint16_t(length - visible);
    uint16_t again = 0;
    if (platform::ReadAtNow(second, at + visible, seen.data(), missing, again) != platform::DosOk)
      return;
    if (again == missing && std::memcmp(seen.data(), fresh.data() + visible, missing) == 0) {
      WriteBytesAt(file, fresh.data() + visible, at + visible, missing);
      return;
    }
  }
}

}  // namespace

void InitSharedFiles() {
  State = {};
  State.DosVersion = platform::GetDosVersion();
  SetMultinodeLocking(false);
}

void SetMultinodeLocking(bool on) {
  State.MultinodeLocking = on ? 1 : 0;
  platform::EnableShareChecks(on);
}

bool OpenShared(SharedFile& sf) {
  sf.IsOpen = 0;
  if (platform::OpenFile(sf.File, State.FileOpenMode) != platform::DosOk) return false;
  sf.IsOpen = 1;
  sf.LockCount = 0;
  ReadFileHeader(sf, sf.Header);
  sf.RecordSize = Get(sf.Header.Bytes, layout::FileHeader::RecordSize);
  sf.DataOffset = Get(sf.Header.Bytes, layout::FileHeader::DataOffset);
  return true;
}

void CloseShared(SharedFile& sf) {
  if (sf.IsOpen == 0) return;
  if (sf.LockCount > 0) {
    // A nested lock is released by one unlock call.
    sf.LockCount = 1;
    UnlockHeader(sf);
  }
  platform::CloseFile(sf.File);
  sf.IsOpen = 0;
}

bool LockHeader(SharedFile& sf) {
  if (sf.LockCount > 0) {
    ++sf.LockCount;
    return true;
  }
  // The header is only read under its lock: other readers may hold it too.
  int code = LockFileRegion(sf.File, LockMode::Lock, HeaderOffset, HeaderLength, HeaderLockPurpose);
  if (code == platform::DosOk) {
    sf.LockCount = 1;
    return true;
  }
  ReportFileError(sf.File, FileErrorKind::Lock, code);
  return false;
}

void UnlockHeader(SharedFile& sf) {
  if (sf.LockCount <= 0) return;
  --sf.LockCount;
  if (sf.LockCount == 0) {
    int code = LockFileRegion(sf.File, LockMode::Unlock, HeaderOffset, HeaderLength, HeaderLockPurpose);
    if (code != platform::DosOk) ReportFileError(sf.File, FileErrorKind::Unlock, code);
  }
}

void ReadRetried(platform::DosFile& file, void* buffer, uint32_t position, uint16_t count, int code,
                 uint16_t moved) {
  RetryTransfer(file, static_cast<uint8_t*>(buffer), position, count, FileErrorKind::Read,
                platform::DosShortRead, platform::ReadAt, code, moved);
}

void WriteBytesAt(platform::DosFile& file, const void* buffer, uint32_t position, uint16_t count) {
  uint16_t moved = 0;
  int code = platform::WriteAt(file, position, buffer, count, moved);
  if (code == platform::DosOk && moved == count) return;
  RetryTransfer(file, static_cast<const uint8_t*>(buffer), position, count, FileErrorKind::Write,
                platform::DosShortWrite, platform::WriteAt, code, moved);
}

int LockRegion(LockMode mode, int handle, uint32_t offset, uint32_t length) {
  // Known by its handle alone: the log finds the file from it.
  platform::DosFile unnamed;
  unnamed.Handle = handle;
  unnamed.IsOpen = handle >= 0;
  return LockFileRegion(unnamed, mode, offset, length, platform::LockPurpose::Write);
}

void ReportFileError(const platform::DosFile& file, FileErrorKind kind, int code) {
  std::string line = FileErrorWords[size_t(kind)];
  line += " Error ";
  line += std::to_string(code);
  line += " on file ";
  line += platform::FileNameOf(file);
  platform::WriteText(line);
  platform::LineBreak();
  std::string where;
  where.swap(FailedRange);
  bool lock = kind == FileErrorKind::Lock || kind == FileErrorKind::Unlock;
  if (lock) where = platform::ByteRangeText(HeaderOffset, HeaderLength);
  platform::LogFileError(file, FileErrorWords[size_t(kind)], code, where);
  if (!lock) platform::EndProcess(2, platform::EndReason::Error);
}

namespace {

// A header lock refused leaves the buffer as it was.
void ReadFileHeader(SharedFile& sf, FileHeader& buffer) {
  if (!LockHeader(sf)) return;
  ReadBytesAt(sf.File, buffer.Bytes, HeaderOffset, HeaderLength);
  UnlockHeader(sf);
}

// Lets `file` see the file's present end, which other nodes may have moved
// on: what a second handle sees there is written back through `file`.
void RefreshFileSize(platform::DosFile& file) {
  uint32_t oldEnd = 0;
  if (int code = platform::FileSize(file, oldEnd))
    platform::IoFailureStop(code, file, "size query");
  platform::DosFile second;
  platform::AssignFile(second, platform::FileNameOf(file));
  if (int code = platform::OpenFile(second, State.FileOpenMode)) {
    platform::LogOpenFailure(platform::FileNameOf(second), State.FileOpenMode,
                             "it was wanted as a second handle to see the file's present end: "
                             "records other nodes added meanwhile stay out of sight",
                             code);
    return;
  }
  uint32_t newEnd = 0;
  if (int code = platform::FileSize(second, newEnd))
    platform::IoFailureStop(code, second, "size query");
  for (uint32_t at = oldEnd; at < newEnd;) {
    uint16_t piece = uint16_t(std::min(newEnd - at, MaxTailPiece));
    CopyTailPiece(file, second, at, piece);
    at += piece;
  }
  if (int code = platform::CloseFile(second)) platform::IoFailureStop(code, second, "close");
}

void ReportShareError(int code) {
  const char* message = ShareErrorMessage(code);
  if (!message) return;
  platform::LineBreak();
  platform::WriteText(message);
  platform::LineBreak();
  platform::EndProcess(2, platform::EndReason::Error);
}

void StopForOldDos() {
  platform::WriteText("DOS 3.3 or higher is required for running multinode systems.");
  platform::LineBreak();
  platform::EndProcess(2, platform::EndReason::Error);
}

}  // namespace

}  // namespace hostfiles
