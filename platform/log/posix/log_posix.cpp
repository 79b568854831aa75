#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log/posix/log_posix.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {
namespace {

// How a line reaches the log without waiting.
enum class WriteWay : uint8_t {
  AsIs,        // a descriptor of the log's own, non-blocking, or a file that never blocks
  Send,        // a socket: each send says it must not wait
  PollFirst,   // a descriptor shared with others, blocking: written only when poll says it has room
};
WriteWay Way = WriteWay::AsIs;

// Standard error is the caller's screen when it is a terminal or the same
// open file as standard output; else `err` is its stat.
bool StandardErrorIsTheScreen(struct stat& err) {
  if (::isatty(STDERR_FILENO)) return true;
  struct stat out;
  if (::fstat(STDERR_FILENO, &err) != 0) return true;
  if (::fstat(STDOUT_FILENO, &out) != 0) return false;
  return err.st_dev == out.st_dev && err.st_ino == out.st_ino;
}

// Standard error is the host's open file: its blocking mode is not ours to
// change. A pipe is opened again as a description of the log's own, which
// may be non-blocking; what cannot be is written only when poll finds room
// (a line is shorter than the pipe's atomic write, so it then goes at once).
int StandardErrorForTheLog(const struct stat& err) {
  if (S_ISSOCK(err.st_mode)) {
    Way = WriteWay::Send;
    return STDERR_FILENO;
  }
  if (S_ISREG(err.st_mode)) {
    Way = WriteWay::AsIs;
    return STDERR_FILENO;
  }
  if (S_ISFIFO(err.st_mode)) {
    int own = posix::OpenOwnDescription(STDERR_FILENO, err, posix::CallPath::Direct);
    if (own >= 0) {
      Way = WriteWay::AsIs;
      return own;
    }
  }
  Way = WriteWay::PollFirst;
  return STDERR_FILENO;
}

std::string WhyNotOpened(const char* path, int error) {
  struct stat info;
  if (error == ENXIO && ::stat(path, &info) == 0) {
    if (S_ISFIFO(info.st_mode)) return "nobody reads it";
    if (S_ISSOCK(info.st_mode)) return "it is a socket, which cannot be opened as a file";
  }
  return std::strerror(error);
}

bool HasRoom(int fd) {
  struct pollfd p{fd, POLLOUT, 0};
  int r;
  while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  return r == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP | POLLNVAL));
}

}  // namespace

LogDestination OpenLogDestination() {
  LogDestination destination;
  const char* path = std::getenv("QUORVEX_LOG");
  if (path && *path) {
    int fd;
    // Non-blocking: a FIFO without a reader is refused at once, and no
    // later write waits for one that has stopped reading.
    do fd = posix::SysLogOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                              0644);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) fd = posix::MoveAboveStandardDescriptors(fd, posix::CallPath::Direct);
    int error = errno;
    if (fd >= 0) {
      Way = WriteWay::AsIs;
      destination.Fd = fd;
      return destination;
    }
    destination.Refused = WhyNotOpened(path, error);
  }
  struct stat err;
  if (!StandardErrorIsTheScreen(err)) destination.Fd = StandardErrorForTheLog(err);
  return destination;
}

bool WriteLogLine(int fd, const char* bytes, size_t size) {
  if (Way == WriteWay::PollFirst && !HasRoom(fd)) return false;
  ssize_t n;
  // Neither call can wait, so an interrupted one is simply made again.
  do n = Way == WriteWay::Send ? posix::SysLogSend(fd, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : posix::SysLogWrite(fd, bytes, size);
  while (n < 0 && errno == EINTR);
  return n == ssize_t(size);
}

void WriteLogCopy(const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= size_t(n);
  }
}

int ProcessId() { return int(::getpid()); }

bool StandardOutputSize(int& columns, int& rows) {
  if (!::isatty(STDOUT_FILENO)) return false;
  struct winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

std::string CallerLineKind() {
  struct stat info;
  if (::fstat(STDIN_FILENO, &info) != 0) return "no line (standard input is closed)";
  if (::isatty(STDIN_FILENO)) {
    const char* name = ::ttyname(STDIN_FILENO);
    return name ? std::string("a tty (") + name + ")" : "a tty";
  }
  if (S_ISFIFO(info.st_mode)) return "a pipe";
  if (S_ISREG(info.st_mode)) return "a file";
  if (!S_ISSOCK(info.st_mode)) return "a device";
  struct sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(STDIN_FILENO, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0)
    return "a socket";
  if (peer.ss_family == AF_UNIX) return "a socket pair";
  char address[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const struct sockaddr_in&>(peer);
    ::inet_ntop(AF_INET, &v4.sin_addr, address, sizeof address);
    port = ntohs(v4.sin_port);
  } else if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const struct sockaddr_in6&>(peer);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, address, sizeof address);
    port = ntohs(v6.sin6_port);
  } else {
    return "a socket";
  }
  return std::string("a TCP connection from ") + address + " port " + std::to_string(port);
}

}  // namespace platform
