// Which multitasker the program runs under, found once at start-up, and the
// one way of giving the rest of a time slice back to it.
#pragma once
#include <cstdint>

#include "multitask/state.h"

namespace multitask {

// The layer's start-up step: State reset, then the multitasker found.
void DetectMultitasker();
void ReleaseTimeSlice();

}  // namespace multitask
