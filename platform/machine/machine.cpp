#include "platform/machine/machine.h"

namespace platform {

namespace {

uint64_t WaitCount = 0;  // never reset: only compared with an earlier count

InputRead NoInput(uint8_t*, int) { return {}; }
WaitOutcome WaitWithoutInput(int64_t micros, InputWatch, OutputWatch output) {
  return PosixMachine().Wait(micros, InputWatch::None, output);
}

constexpr int MaxWaitSteps = 4;
WaitStep WaitSteps[MaxWaitSteps] = {};
int WaitStepCount = 0;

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

bool AddWaitStep(WaitStep step) {
  for (int i = 0; i < WaitStepCount; ++i)
    if (WaitSteps[i] == step) return true;
  if (WaitStepCount == MaxWaitSteps) return false;
  WaitSteps[WaitStepCount++] = step;
  return true;
}

WaitOutcome WaitOnLine(int64_t micros, InputWatch input, OutputWatch output) {
  ++WaitCount;
  if (micros > 0)
    for (int i = 0; i < WaitStepCount; ++i) WaitSteps[i]();
  return CurrentMachine().Wait(micros, input, output);
}

uint64_t WaitsMade() { return WaitCount; }

}  // namespace platform
