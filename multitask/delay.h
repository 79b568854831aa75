// Waits measured in BIOS clock ticks (about 18.2 per second) by the clock the
// configuration chooses (State.DelayMethod), giving up the time slice on every pass.
#pragma once
#include <cstdint>

#include "multitask/state.h"

namespace multitask {

void WaitTicks(int16_t n);
void AdvanceDate();

}  // namespace multitask
