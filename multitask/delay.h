// Waits measured in BIOS clock ticks (about 18.2 per second) by the clock the
// configuration chooses, giving up the time slice on every pass.
#pragma once
#include <cstdint>

namespace multitask {

enum DelayMethodKind : uint8_t { BiosTickService = 0, DosClock = 1, BiosTickCounter = 2 };

// 0 from start-up until the configuration is loaded; any value above 2 means no wait.
extern uint8_t DelayMethod;

// Day counts of the months, January first; AdvanceDate rewrites February.
extern uint16_t MonthLengths[12];

void WaitTicks(int16_t n);
void AdvanceDate();

}  // namespace multitask
