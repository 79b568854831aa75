#include "platform/machine.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/posix/dosfile_posix.h"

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

WaitOutcome WaitOnLine(int64_t micros, InputWatch input, OutputWatch output) {
  if (micros > 0) ForgetReadWindows();
  return CurrentMachine().Wait(micros, input, output);
}

}  // namespace platform
