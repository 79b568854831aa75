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
LogDestination OpenLogDestination();
void WriteLogBytes(int fd, const char* bytes, size_t size);
// The same to standard output.
void WriteLogCopy(const char* bytes, size_t size);
int ProcessId();
// The size of the terminal on standard output; false when it is no terminal.
bool StandardOutputSize(int& columns, int& rows);

}  // namespace platform
