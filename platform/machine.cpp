#include "platform/machine.h"

#include "platform/clock.h"

namespace platform {

Machine& CurrentMachine() {
  static Machine current = PosixMachine();
  return current;
}

void InstallMachine(const Machine& machine) {
  CurrentMachine() = machine;
  ResetClocks();
}

}  // namespace platform
