/*
 * Keeps the one machine table in force and funnels waits through it: WaitOnLine counts the wait,
 * runs the registered step, then calls the table's Wait.
 */
#include "platform/machine/machine.h"

namespace platform {

namespace {

uint64_t WaitCount = 0;  // never reset: only compared with an earlier count

InputRead NoInput(uint8_t*, int) { return {}; }
// The requested input watch is replaced by None, so a closed standard input cannot end the wait
// early.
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
  ++WaitCount;
  if (micros > 0 && Step) Step();
  return CurrentMachine().Wait(micros, input, output);
}

uint64_t WaitsMade() { return WaitCount; }

}  // namespace platform
