#include "platform/machine.h"

#include "platform/clock.h"
#include "platform/keyboard.h"

namespace platform {

namespace {

InputRead NoInput(uint8_t*, int) { return {}; }
WaitOutcome WaitWithoutInput(int64_t micros, InputWatch) {
  return PosixMachine().Wait(micros, InputWatch::None);
}

}  // namespace

Machine& CurrentMachine() {
  static Machine current = PosixMachine();
  return current;
}

void InstallMachine(const Machine& machine) {
  CurrentMachine() = machine;
  ResetClocks();
  ResetKeyboard();
}

Machine MachineWithoutCaller() {
  Machine machine = PosixMachine();
  machine.Wait = WaitWithoutInput;
  machine.ReadInput = NoInput;
  return machine;
}

}  // namespace platform
