// The system calls of the platform by kind. Every call behind the DOS file
// services, the machine and the log is made through one table
// (posix/syscalls_posix.h) and counted by its kind there, so that a test can
// count them and make the Nth one fail (platform/testing.h).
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

// The raw errno of the last failed file service call, for messages that need it.
int LastSystemError();

}  // namespace platform
