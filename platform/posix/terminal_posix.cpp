#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/terminal_posix.h"

#include "platform/posix/process_posix.h"
#include "platform/posix/syscalls.h"

namespace platform {
namespace {

struct termios SavedModes;
bool ModesSaved = false;

}  // namespace

bool WriteStandardOutputAsIs(const char* bytes, size_t size) {
  int stalls = 0;
  while (size > 0) {
    // Once the caller has hung up, a write that the line no longer takes must
    // not keep the process from ending (a blocked write returns short or
    // with EINTR when the signal comes).
    if (HangUpRequested()) return false;
    ssize_t n = posix::SysWrite(STDOUT_FILENO, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Standard output shared in non-blocking mode: wait until it drains.
      // A reader that takes nothing for half a minute is taken to be gone.
      struct pollfd p{STDOUT_FILENO, POLLOUT, 0};
      int r = posix::SysPoll(&p, 1, 1000);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
      if (r == 0 && ++stalls < 30) continue;
    }
    return false;
  }
  return true;
}

Charset CharsetFromEnvironment() {
  return ChooseCharset(::getenv("LC_ALL"), ::getenv("LC_CTYPE"), ::getenv("LANG"),
                       ::getenv("QUORVEX_CHARSET"));
}

void SaveAndSetKeyboardModes() {
  if (ModesSaved || !::isatty(STDIN_FILENO)) return;
  struct termios modes;
  if (::tcgetattr(STDIN_FILENO, &modes) != 0) return;
  SavedModes = modes;
  ModesSaved = true;
  // Every byte reaches the key decoder as it was sent: no byte raises a
  // signal (SGA, option 3 of a telnet client's opening, is byte 03h; the
  // decoder makes Ctrl-C Ctrl-Break itself), Ctrl-S and Ctrl-Q cannot stop
  // the output, CR stays CR (a telnet stream's CR NUL), and nothing is echoed.
  modes.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  modes.c_iflag &= ~tcflag_t(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &modes);
}

void RestoreKeyboardModes() {
  if (!ModesSaved) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
  ModesSaved = false;
}

}  // namespace platform
