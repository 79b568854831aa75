/*
 * Keeps the one machine table in force and swaps it whole, clearing clock and keyboard state with
 * it.
 */
#include "platform/machine.h"

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/posix/dosfile_posix.h"

namespace platform {

namespace {

// Count 0 with Ended false: no bytes, yet no end of input either.
InputRead NoInput(uint8_t*, int) { return {}; }
WaitOutcome WaitWithoutInput(int64_t micros, InputWatch, OutputWatch output) {
  return PosixMachine().Wait(micros, InputWatch::None, output);
}

}  // namespace

Machine& CurrentMachine() {
  static Machine current = PosixMachine();
  return current;
}

void InstallMachine(const Machine& machine) {
  CurrentMachine() = machine;
  // Otherwise a later day on the new clock would count as a passed midnight.
  ResetClocks();
  ResetKeyboard();
}

Machine MachineWithoutCaller() {
  Machine machine = PosixMachine();
  machine.Wait = WaitWithoutInput;
  machine.ReadInput = NoInput;
  return machine;
}

WaitOutcome WaitOnLine(int64_t micros, InputWatch input, OutputWatch output) {
  // A wait of 0 only polls, so it keeps the windows.
  if (micros > 0) ForgetReadWindows();
  return CurrentMachine().Wait(micros, input, output);
}

}  // namespace platform
