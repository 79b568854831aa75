// The platform seam: time, keys and the processor release go through one
// table so that tests run on a simulated machine (virtual clock, scripted keys).
#pragma once
#include <cstdint>

namespace platform {

// What a wait watches on the caller's input besides the clock.
enum class InputWatch : uint8_t {
  Bytes,   // new bytes, and the line's end
  HangUp,  // the line's end only (no room for more bytes)
  None,    // nothing: the input has ended already
};

// Why a wait returned.
enum class WaitOutcome : uint8_t {
  TimedOut,     // the time asked for passed
  Interrupted,  // a signal arrived
  InputReady,   // bytes (or the end of input) can be read now
  InputGone,    // the caller's input hung up or failed, with nothing left to read
  OutputGone,   // the caller's output hung up or failed
};

struct InputRead {
  int Count = 0;       // bytes placed in the buffer
  bool Ended = false;  // once these are taken, nothing more will come
};

struct Machine {
  // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
  // (the UTC epoch shifted by the local offset), so midnight falls on whole days.
  int64_t (*LocalMicros)();
  // Gives up the processor for at most `micros`, returning early on what
  // `watch` asks for, a hang-up of the caller's output, or a signal. The
  // simulated machine advances its clock instead.
  WaitOutcome (*Wait)(int64_t micros, InputWatch watch);
  // The caller's input bytes that can be read now, at most `size` of them,
  // in one read; never waits.
  InputRead (*ReadInput)(uint8_t* buffer, int size);
};

// The machine in force; a POSIX machine by default.
Machine& CurrentMachine();
void InstallMachine(const Machine& machine);
Machine PosixMachine();
// The real clock and waits with no caller on the line: standard input is
// never read and no wait watches it, so a check run from a script or with
// its input closed reads the host as a door run would.
Machine MachineWithoutCaller();

}  // namespace platform
