#include "platform/line/terminal.h"

#include "platform/line/console.h"
#include "platform/line/flush.h"
#include "platform/line/keyboard.h"
#include "platform/line/posix/keyboard_posix.h"
#include "platform/machine/machine.h"
#include "platform/machine/signals.h"
#include "platform/system/environment.h"
#include "platform/text/cp437.h"

namespace platform {
namespace {

using namespace renderer;

// From the first clear screen to the end the renderer owns the screen;
// before, the console's output is a plain stream.
bool Owned = false;

// The console's start: the plain stream again (taking the screen starts its
// picture afresh), the charset chosen.
void TerminalStartup() {
  WriteOut();
  Owned = false;
  SetCharset(ChooseCharset(GetEnvironment("LC_ALL").c_str(), GetEnvironment("LC_CTYPE").c_str(),
                           GetEnvironment("LANG").c_str(),
                           GetEnvironment("QUORVEX_CHARSET").c_str()));
}

void TerminalStreamText(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const Glyph& g = Glyphs.Of[bytes[i]];
    Emit(g.Bytes, g.Size);
  }
}

void TerminalStreamLineBreak() {
  Emit(Esc.NewLine);
  WriteOut();
}

void TerminalTakeScreen() {
  // A partial line of the stream goes out before the screen is taken.
  WriteOut();
  Owned = true;
  StartScreen();
}

}  // namespace

void FlushConsole() {
  if (Owned) DrawScreen();
  WriteOut();
}

void TerminalRestore() {
  if (Owned) {
    EndScreen();
    Owned = false;
  } else if (CursorScreenColumn() != 1) {
    // A stream that ends inside a line still leaves the next prompt on a line of its own.
    Emit(Esc.NewLine);
  }
  WriteOut();
  RestoreKeyboardModes();
  // A host may end the connection as soon as the door has ended, dropping
  // what it has not passed on yet: the last screen and the reset with it.
  if (!Out.Sink && !Out.Gone && !CallerGone()) CurrentMachine().DrainOutput(OutputDrainMicros);
}

namespace {

// The units below the renderer that hand it their work: the console its
// stream and its first clear screen, the keyboard the flush before a wait.
const bool Registered = (SetConsoleRenderer(ConsoleRenderer{TerminalStartup, TerminalStreamText,
                                                            TerminalStreamLineBreak,
                                                            TerminalTakeScreen}),
                         SetBeforeKeyWait(FlushConsole), true);

}  // namespace

}  // namespace platform
