#include "platform/machine/machine.h"

namespace platform {

namespace {

InputRead NoInput(uint8_t*, int) { return {}; }
WaitOutcome WaitWithoutInput(int64_t micros, InputWatch, OutputWatch output) {
  return PosixMachine().Wait(micros, InputWatch::None, output);
}

WaitStep Step = nullptr;

}  // namespace

Machine& CurrentMachine() {
  static Machine current = PosixMachine();
  return current;
}

Machine MachineWithoutCaller() {
  Machine machine = PosixMachine();
  machine.Wait = WaitWithoutInput;
  machine.ReadInput = NoInput;
  machine.CallerOnStandardInput = false;
  return machine;
}

void SetWaitStep(WaitStep step) { Step = step; }

WaitOutcome WaitOnLine(int64_t micros, InputWatch input, OutputWatch output) {
  if (micros > 0 && Step) Step();
  return CurrentMachine().Wait(micros, input, output);
}

}  // namespace platform
