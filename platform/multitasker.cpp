#include "platform/multitasker.h"

#include "platform/dosfile.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace platform {
namespace {

uint8_t Absent00() { return 0x00; }
uint8_t AbsentFF() { return 0xFF; }
// INT 2Fh AX=4680h without a handler leaves AX as it was.
uint16_t WindowsRealOrStandardAbsent() { return 0x4680; }
uint8_t DosMajor() { return GetDosVersion().Major; }
void Nothing() {}

// The time slice goes back as a real wait: output is flushed first, and
// Ctrl-Break or a hang-up that arrives meanwhile is acted on.
uint8_t ReleaseBySleeping() {
  FlushConsole();
  CheckSignals();
  CurrentMachine().Sleep(ReleaseSliceMicros);
  CheckSignals();
  return 0x00;
}

void IdleByYielding() {
  CheckSignals();
  YieldProcessor();
}

}  // namespace

MultitaskerServices PosixMultitasker() {
  // The entries are positional and must follow the member order of MultitaskerServices; many share
  // a signature, so a swap would still compile.
  return MultitaskerServices{Absent00,  Nothing,           AbsentFF,       Absent00,
                             WindowsRealOrStandardAbsent,  DosMajor,       Nothing,
                             Nothing,   ReleaseBySleeping, IdleByYielding, Nothing};
}

MultitaskerServices& CurrentMultitasker() {
  static MultitaskerServices current = PosixMultitasker();
  return current;
}

void InstallMultitasker(const MultitaskerServices& services) { CurrentMultitasker() = services; }

}  // namespace platform
