/*
 * Holds the one machine in force; installing another also resets the clocks and drops keys already
 * decoded.
 */
#include "platform/machine.h"

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace platform {

Machine& CurrentMachine() {
  static Machine current = PosixMachine();
  return current;
}

void InstallMachine(const Machine& machine) {
  CurrentMachine() = machine;
  ResetClocks();
  ResetKeyboard();
}

}  // namespace platform
