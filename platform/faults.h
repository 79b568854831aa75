// Fault injection for tests: the system calls behind the DOS file services
// and the machine go through one table, so a test can count them and make
// the Nth call fail with a chosen errno, once or from then on.
#pragma once
#include <cstdint>

namespace platform {

// Stat: the path lookups of resolution and find-first. DirScan: opening and
// reading a directory. Read and Write: the caller's input and output.
// Socket: the queries about the caller's line (whether it is a TCP socket,
// what its queues still hold). LogOpen and LogWrite: the sysop log's own
// calls, kinds of their own so that a fault meant for the program's work
// never silences the log.
enum class Syscall : uint8_t {
  Open, Pread, Pwrite, Fcntl, Fstat, Close, Poll, Stat, DirScan, Read, Write, Socket,
  LogOpen, LogWrite, Count
};

// Calls of `call` made since the last ResetSyscallCounts.
uint64_t SyscallCount(Syscall call);
void ResetSyscallCounts();

// The nth call of `call` from now (1 = the next one) fails with `error`
// without reaching the system; with `persistent` every later call fails too.
void FailSyscall(Syscall call, uint64_t nth, int error, bool persistent);
// Caps every pread and pwrite at `maxBytes` bytes (0: no cap), so that the
// loops over short transfers can be seen at work.
void CapTransfers(uint32_t maxBytes);
// Makes descriptor `handle` see the file as ending at `end`, as a handle
// opened before another node extended the file does on a network drive:
// reads stop there, the size stops there, and a write moves the end on.
void SimulateStaleEnd(int handle, uint32_t end);
// Called before every call through the table, with its kind and its count.
void SetSyscallHook(void (*hook)(Syscall call, uint64_t count));
// Removes every fault, cap, stale end and hook.
void ClearSyscallFaults();

// The raw errno of the last failed file service call, for messages that need it.
int LastSystemError();

}  // namespace platform
