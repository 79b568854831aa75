// Waits measured in BIOS clock ticks (about 18.2 per second) by the clock the
// configuration chooses, giving up the time slice on every pass.
#pragma once
#include <cstdint>

#include "multitask/state.h"

namespace multitask {

// The clock of the waits from now on (a DelayMethodKind; any other value
// means no wait): the configuration layer passes its delay-method byte down
// each time it loads CONFIG.SL2. Until then it is BiosTickService.
void UseDelayMethod(uint8_t method);
void WaitTicks(int16_t n);
void AdvanceDate();

}  // namespace multitask
