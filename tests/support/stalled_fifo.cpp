/*
 * Fills a FIFO through its own non-blocking write end until just the wanted room is left, so that
 * a later writer on the same path soon finds it full. Draining the read end and dropping the
 * leading '#' bytes then leaves what that writer got in.
 */
#include "tests/support/stalled_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    struct pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) break;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

bool StalledFifo::Make(const std::string& path, size_t leaveRoom) {
  if (::mkfifo(path.c_str(), 0644) != 0) return false;
  Reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  // Opened after the reader: a non-blocking open for writing fails with ENXIO while the FIFO has
  // no reader.
  Filler = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (Reader < 0 || Filler < 0) return false;
  size_t room = size_t(::fcntl(Filler, F_GETPIPE_SZ));
  std::string bytes(room - leaveRoom, '#');
  while (Filled < bytes.size()) {
    ssize_t n = ::write(Filler, bytes.data() + Filled, bytes.size() - Filled);
    if (n <= 0) break;
    Filled += size_t(n);
  }
  return Filled == bytes.size();
}

std::string StalledFifo::LoggedAfterFiller() {
  std::string all = Drain(Reader);
  size_t filler = all.find_first_not_of('#');
  return filler == std::string::npos ? "" : all.substr(filler);
}

StalledFifo::~StalledFifo() {
  if (Reader >= 0) ::close(Reader);
  if (Filler >= 0) ::close(Filler);
}

}  // namespace testsupport
