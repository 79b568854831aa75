// The DOS error codes the services answer with (0 for success); errno is
// mapped to them in one table (posix/dosfile_posix.cpp), and the log names
// each in words (file_log.h).
#pragma once

namespace platform {

enum DosError : int {
  DosOk = 0,
  DosInvalidFunction = 1,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosInsufficientMemory = 8,
  DosInvalidAccess = 12,
  DosNoMoreFiles = 18,
  DosReadFault = 30,
  DosGeneralFailure = 31,
  DosLockViolation = 33,
  DosSharingBufferExceeded = 36,
  DosShortRead = 100,
  DosShortWrite = 101,
};

}  // namespace platform
