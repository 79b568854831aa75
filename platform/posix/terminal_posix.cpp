#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/terminal_posix.h"

namespace platform {
namespace {

struct termios SavedModes;
bool ModesSaved = false;

}  // namespace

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
  // Signals stay on: Ctrl-C at the local terminal is Ctrl-Break. No other
  // key may kill or stop the door: quit and suspend become plain keys.
  modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
  modes.c_cc[VQUIT] = _POSIX_VDISABLE;
  modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  modes.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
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
