#include <termios.h>
#include <unistd.h>

#include "platform/line/posix/keyboard_posix.h"

namespace platform {
namespace {

struct termios SavedModes;
bool ModesSaved = false;

}  // namespace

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
