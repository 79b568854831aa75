// Transfers as some file systems make them, put into the platform's
// system-call table for a test: preads and pwrites cut short, and a handle
// that still sees a file's old end. ClearSyscallFaults takes them out again.
#pragma once
#include <cstdint>

namespace platform {

// Caps every pread and pwrite at `maxBytes` bytes (0: no cap), so that the
// loops over short transfers can be seen at work.
void CapTransfers(uint32_t maxBytes);
// Makes descriptor `handle` see the file as ending at `end`, as a handle
// opened before another node extended the file does on a network drive:
// reads stop there, the size stops there, and a write moves the end on.
// Closing the descriptor ends it.
void SimulateStaleEnd(int handle, uint32_t end);

}  // namespace platform
