#include "platform/testing.h"

#include "platform/line/keyboard.h"
#include "platform/machine/clock.h"
#include "platform/machine/machine.h"

namespace platform {

// The clocks and the keyboard hold what the machine before told them.
void InstallMachine(const Machine& machine) {
  CurrentMachine() = machine;
  ResetClocks();
  ResetKeyboard();
}

}  // namespace platform
