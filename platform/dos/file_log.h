// Sysop-log lines about host files. Each names the host path as given, the
// native path it resolved to (or where resolution stopped, and why), the
// operation and the cause in words. All of them do nothing while the log is
// off; the path walks that explain a failure are made only then, and only
// after the failure, so the program's own opens stay as they are.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dosfile.h"

namespace platform {

// An open that failed and that the caller goes on without; `outcome` says
// what the program does instead. `code` is the open's DOS code when the
// caller has it (0: not known).
void LogOpenFailure(std::string_view dosPath, uint8_t mode, std::string_view outcome,
                    int code = 0);
// A find-first for a regular file that matched nothing.
void LogFindFailure(std::string_view dosPath, std::string_view outcome);
// Something about a file, open or not, that is not an error code (a size or
// a version that does not fit).
void LogFileNote(const DosFile& file, std::string_view text);
// A failed operation on a file; `where` is the byte range, if any, and
// `outcome` what the program does then, if it goes on.
void LogFileError(const DosFile& file, std::string_view operation, int code,
                  std::string_view where = {}, std::string_view outcome = {});

// Bytes [Offset, Offset + Length) of a file as a log line names them.
std::string ByteRangeText(uint32_t offset, uint32_t length);

// A retry loop over bytes that other nodes hold: quiet for the first second,
// then logged once, and its end logged when its start was.
struct RetryWait {
  const DosFile* File = nullptr;
  const char* Operation = "";  // "lock", "read", "write"
  uint32_t Offset = 0;
  uint32_t Length = 0;
  int64_t StartMicros = -1;
  bool Reported = false;
};
// Each refused attempt; `code` is why it was refused.
void NoteRefusedAttempt(RetryWait& wait, int code);
// The loop is over with `code` (0: the operation went through).
void NoteRetryEnd(RetryWait& wait, int code);

// A DOS error code in words.
const char* DosErrorText(int code);
// "read-only", "write-only" or "read-write", for a DOS open mode.
const char* OpenModeText(uint8_t mode);

}  // namespace platform
