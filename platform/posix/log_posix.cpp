#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/log_posix.h"

namespace platform {
namespace {

// Standard error is the caller's screen when it is a terminal or the same
// open file as standard output.
bool StandardErrorIsTheScreen() {
  if (::isatty(STDERR_FILENO)) return true;
  struct stat err, out;
  if (::fstat(STDERR_FILENO, &err) != 0) return true;
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  return err.st_dev == out.st_dev && err.st_ino == out.st_ino;
}

int AboveStandardDescriptors(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return high;
}

}  // namespace

LogDestination OpenLogDestination() {
  LogDestination destination;
  const char* path = std::getenv("QUORVEX_LOG");
  if (path && *path) {
    int fd;
    do fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) fd = AboveStandardDescriptors(fd);
    int error = errno;
    if (fd >= 0) {
      destination.Fd = fd;
      return destination;
    }
    destination.Refused = std::strerror(error);
  }
  if (!StandardErrorIsTheScreen()) destination.Fd = STDERR_FILENO;
  return destination;
}

// The log bypasses the system-call seam: an injected fault is meant for the
// program's own work, and the log must still tell what happened.
void WriteLogBytes(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= size_t(n);
  }
}

void WriteLogCopy(const char* bytes, size_t size) { WriteLogBytes(STDOUT_FILENO, bytes, size); }

int ProcessId() { return int(::getpid()); }

bool StandardOutputSize(int& columns, int& rows) {
  if (!::isatty(STDOUT_FILENO)) return false;
  struct winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

}  // namespace platform
