// The platform seam: time, keys and the processor release go through one
// table so that tests run on a simulated machine (virtual clock, scripted keys).
#pragma once
#include <cstdint>

namespace platform {

struct Machine {
  // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
  // (the UTC epoch shifted by the local offset), so midnight falls on whole days.
  int64_t (*LocalMicros)();
  // Give up the processor for at most `micros`; returns early when input
  // arrives (the real machine polls standard input). The simulated machine
  // advances its clock by `micros`.
  void (*Sleep)(int64_t micros);
  // Raw bytes from the caller's keyboard: true when a byte can be read now.
  bool (*InputAvailable)();
  // Next input byte, or -1 at end of input (the caller is gone).
  int (*ReadInputByte)();
};

// The machine in force; a POSIX machine by default.
Machine& CurrentMachine();
void InstallMachine(const Machine& machine);
Machine PosixMachine();

}  // namespace platform
