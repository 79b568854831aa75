// The sysop log's POSIX half: where lines go, how they are written, what
// the log learns from the system. Only platform/ includes this.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

struct LogDestination {
  int Fd = -1;          // standard error or a descriptor above 2; -1 for none
  std::string Refused;  // why QUORVEX_LOG could not be opened, when it could not
};
// Opens without waiting: a FIFO nobody reads is refused, not waited on.
LogDestination OpenLogDestination();
// One line in one call that never waits: true when all of it went out. A
// line the log cannot take at once is not written at all, so no half line
// ever reaches a pipe that other nodes share.
bool WriteLogLine(int fd, const char* bytes, size_t size);
// The same to standard output, the check's sysop's screen: all of it, as
// any output to a terminal goes.
void WriteLogCopy(const char* bytes, size_t size);
int ProcessId();
// The size of the terminal on standard output; false when it is no terminal.
bool StandardOutputSize(int& columns, int& rows);
// What the caller's line (standard input) is, in words: "a tty
// (/dev/pts/3)", "a pipe", "a socket pair", "a TCP connection from
// 192.0.2.7 port 40312", ...
std::string CallerLineKind();

}  // namespace platform
