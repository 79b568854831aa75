/*
 * Builds the log lines about host files and hands each to LogLine. The open and find reports take
 * the native path and the cause from a diagnosis of the path, while the others start from a
 * DosFile and ask for its native path. A retry loop keeps one RetryWait for its whole length: it
 * passes it to NoteRefusedAttempt after each refusal and to NoteRetryEnd when the loop is over.
 */
#include "platform/dos/file_log.h"

#include "platform/dos/posix/file_log_posix.h"
#include "platform/log/log.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

constexpr int64_t QuietMicros = 1000000;

struct DosErrorWords {
  int Code;
  const char* Text;
};

// Codes with no row here, DosOk and DosNoMoreFiles among them, come out of DosErrorText as
// "unknown error".
constexpr DosErrorWords DosErrorTable[] = {
    {DosInvalidFunction, "not supported here (for a lock: the file system takes no locks)"},
    {DosFileNotFound, "file not found"},
    {DosPathNotFound, "path not found"},
    {DosTooManyOpenFiles, "too many open files"},
    {DosAccessDenied, "access denied"},
    {DosInvalidHandle, "invalid handle"},
    {DosInsufficientMemory, "not enough memory"},
    {DosInvalidAccess, "invalid access mode"},
    {DosReadFault, "read fault (the device reported an I/O error)"},
    {DosGeneralFailure, "general failure"},
    {DosLockViolation, "another process holds these bytes locked"},
    {DosSharingBufferExceeded, "the lock table is full"},
    {DosShortRead, "the file ends before these bytes"},
    {DosShortWrite, "the disk is full, or the file is at its size limit"},
};

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// `"host path" (native /abs/path)`, or the host path alone when it leads nowhere.
std::string FileLabel(std::string_view dosPath, const std::string& native) {
  std::string label = Quoted(dosPath);
  if (!native.empty()) label += " (native " + native + ")";
  return label;
}

std::string CauseOf(int code) {
  std::string cause = DosErrorText(code);
  std::string system = SystemErrorFor(code);
  if (!system.empty()) cause += " (" + system + ")";
  return cause;
}

// Tenths are cut off, not rounded: 1,270,000 microseconds give 12 tenths, so "1.2 s". A negative
// span, as when the clock is set back during a wait, shows as "0.0 s".
std::string Seconds(int64_t micros) {
  if (micros < 0) micros = 0;
  int64_t tenths = micros / 100000;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

int64_t Now() { return CurrentMachine().LocalMicros(); }

std::string WaitSubject(const RetryWait& wait) {
  return std::string(wait.Operation) + " of " + ByteRangeText(wait.Offset, wait.Length) + " of " +
         FileLabel(FileNameOf(*wait.File), NativePathOfFile(*wait.File));
}

}  // namespace

const char* OpenModeText(uint8_t mode) {
  // The low three bits hold the access: OpenReadWriteDenyNone, 0x42, gives 2 and so "read-write",
  // as do 3 to 7.
  switch (mode & 0x07) {
    case 0: return "read-only";
    case 1: return "write-only";
    default: return "read-write";
  }
}

const char* DosErrorText(int code) {
  for (const DosErrorWords& e : DosErrorTable)
    if (e.Code == code) return e.Text;
  return "unknown error";
}

std::string ByteRangeText(uint32_t offset, uint32_t length) {
  if (length == 0) return "no bytes at " + std::to_string(offset);
  // The last byte is worked out in 64 bits, so a range past 4 GiB does not wrap: offset 4294967290
  // with length 10 ends at 4294967299. Zero length is answered above because its end would fall
  // before its start.
  return "bytes " + std::to_string(offset) + "-" + std::to_string(uint64_t(offset) + length - 1);
}

void LogOpenFailure(std::string_view dosPath, uint8_t mode, std::string_view outcome, int code) {
  if (!LogEnabled()) return;
  PathReport report = DiagnoseOpen(dosPath, mode, code);
  std::string line = "cannot open " + FileLabel(dosPath, report.Native) + " " + OpenModeText(mode) +
                     ": " + report.Cause;
  if (!outcome.empty()) line += "; " + std::string(outcome);
  LogLine(line);
}

void LogFindFailure(std::string_view dosPath, std::string_view outcome) {
  if (!LogEnabled()) return;
  PathReport report = DiagnoseFind(dosPath);
  std::string line = "cannot find " + FileLabel(dosPath, report.Native) + ": " + report.Cause;
  if (!outcome.empty()) line += "; " + std::string(outcome);
  LogLine(line);
}

void LogFileNote(const DosFile& file, std::string_view text) {
  if (!LogEnabled()) return;
  LogLine(FileLabel(FileNameOf(file), NativePathOfFile(file)) + ": " + std::string(text));
}

void LogFileError(const DosFile& file, std::string_view operation, int code,
                  std::string_view where, std::string_view outcome) {
  if (!LogEnabled()) return;
  std::string line = std::string(operation) + " error " + std::to_string(code) + " on " +
                     FileLabel(FileNameOf(file), NativePathOfFile(file));
  if (!where.empty()) line += ", " + std::string(where);
  line += ": " + CauseOf(code);
  if (!outcome.empty()) line += "; " + std::string(outcome);
  LogLine(line);
}

void NoteRefusedAttempt(RetryWait& wait, int code) {
  if (!LogEnabled() || wait.Reported || !wait.File) return;
  int64_t now = Now();
  // The first refusal only starts the clock, so a wait that ends at the next attempt logs nothing.
  if (wait.StartMicros < 0) {
    wait.StartMicros = now;
    return;
  }
  if (now - wait.StartMicros < QuietMicros) return;
  wait.Reported = true;
  LogLine(WaitSubject(wait) + ": refused, " + DosErrorText(code) + "; waiting for " +
          Seconds(now - wait.StartMicros) + " so far");
}

void NoteRetryEnd(RetryWait& wait, int code) {
  // NoteRefusedAttempt sets Reported only after finding File non-null, so WaitSubject can follow
  // the pointer below.
  if (!wait.Reported || !LogEnabled()) return;
  std::string waited = Seconds(Now() - wait.StartMicros);
  // For DosOk this text says "unknown error", but the line for a wait that went through leaves it
  // out.
  std::string error = "error " + std::to_string(code) + ": " + DosErrorText(code);
  // Access denied and lock violation mean the bytes were still refused when the loop stopped; any
  // other error is worded as what ended the wait.
  if (code == DosOk)
    LogLine(WaitSubject(wait) + ": went through after waiting " + waited);
  else if (code == DosAccessDenied || code == DosLockViolation)
    LogLine(WaitSubject(wait) + ": given up after waiting " + waited + " (" + error + ")");
  else
    LogLine(WaitSubject(wait) + ": ended after waiting " + waited + " with " + error);
}

}  // namespace platform
