// The platform seam: time, keys, the caller's output and the processor
// release go through one table so that tests run on a simulated machine
// (virtual clock, scripted keys, a line that takes bytes at a set rate).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// What a wait watches on the caller's input besides the clock.
enum class InputWatch : uint8_t {
  Bytes,   // new bytes, and the line's end
  HangUp,  // the line's end only (no room for more bytes)
  None,    // nothing: the input has ended already
};

// What a wait watches on the caller's output: its hang-up always, and room
// for more bytes when a write waits for it.
enum class OutputWatch : uint8_t { HangUp, Room };

// Why a wait returned.
enum class WaitOutcome : uint8_t {
  TimedOut,     // the time asked for passed
  Interrupted,  // a signal arrived
  InputReady,   // bytes (or the end of input) can be read now
  InputGone,    // the caller's input hung up or failed, with nothing left to read
  OutputGone,   // the caller's output hung up or failed
  OutputRoom,   // the caller's output can take more bytes now
  Failed,       // the line cannot be watched any more (the wait itself keeps failing)
};

struct InputRead {
  int Count = 0;       // bytes placed in the buffer
  bool Ended = false;  // once these are taken, nothing more will come
};

struct Machine {
  // Local wall-clock time in microseconds since 1970-01-01 00:00 local time
  // (the UTC epoch shifted by the local offset), so midnight falls on whole days.
  int64_t (*LocalMicros)();
  // Microseconds on a clock that is never set, for spans of time.
  int64_t (*SteadyMicros)();
  // Gives up the processor for at most `micros`, returning early on what
  // `input` and `output` ask for, a hang-up of the caller's output, or a
  // signal. The simulated machine advances its clock instead.
  WaitOutcome (*Wait)(int64_t micros, InputWatch input, OutputWatch output);
  // The caller's input bytes that can be read now, at most `size` of them,
  // in one read; never waits.
  InputRead (*ReadInput)(uint8_t* buffer, int size);
  // Hands bytes to the caller's output without waiting: how many it took
  // now (0: it has no room), or -1 when the output is gone.
  int64_t (*WriteOutput)(const char* bytes, size_t size);
  // At the end of the run: waits at most `micros` until the line has passed
  // on what it took, so that the host does not lose the last screen.
  void (*DrainOutput)(int64_t micros);
  // The caller is on this process's standard input, a terminal the program
  // may put in keyboard mode and a line it may speak telnet on: the real
  // machine's. A simulated one must not touch the terminal the tests run in.
  bool CallerOnStandardInput = false;
};

// The machine in force; a POSIX machine by default (InstallMachine in
// platform/testing.h puts another in).
Machine& CurrentMachine();
Machine PosixMachine();
// The real clock and waits with no caller on the line: standard input is
// never read and no wait watches it, so a check run from a script or with
// its input closed reads the host as a door run would.
Machine MachineWithoutCaller();

// Every wait of the program on its line and the clock: the machine's Wait,
// after which nothing read from a file before it is trusted (another
// program may have changed the file meanwhile). A wait that lets time pass
// first runs the wait step.
WaitOutcome WaitOnLine(int64_t micros, InputWatch input, OutputWatch output);
// How many waits WaitOnLine has made: what was read from a file before the
// count moved may have been changed by another node since.
uint64_t WaitsMade();

// What keeps what it read from a file (the read pages) registers here, when
// the program is loaded, how it forgets it.
using WaitStep = void (*)();
void SetWaitStep(WaitStep step);

}  // namespace platform
