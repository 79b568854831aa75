// Every hook of the platform that tests and tools plug in at, in one place.
// The program's own code never changes for a test: these replace a piece of
// the machine, catch the end of a run, or put a unit back as it was at the
// start. The check without a caller (quorvex --check) uses three of them:
// the terminal sink, the machine and the exit hook.
//
// Only declarations: the types they take are declared where they belong and
// merely named here, so that every unit, whatever its room, may include this.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

enum class Syscall : uint8_t;  // system/syscalls.h
struct Machine;                // machine/machine.h
struct DosVersionInfo;         // system/environment.h
struct MultitaskerServices;    // multitasker/multitasker.h

// ---- The system-call table (system/)

// Calls of `call` made since the last ResetSyscallCounts.
uint64_t SyscallCount(Syscall call);
void ResetSyscallCounts();
// The nth call of `call` from now (1 = the next one) fails with `error`
// without reaching the system; with `persistent` every later call fails too.
void FailSyscall(Syscall call, uint64_t nth, int error, bool persistent);
// Called before every counted call, with its kind and its count.
void SetSyscallHook(void (*hook)(Syscall call, uint64_t count));
// Removes every fault and the hook, and puts the system's own calls back
// in the table (tests/support/transfer_faults.h puts entries of its own there).
void ClearSyscallFaults();

namespace posix {
struct SyscallTable;  // system/posix/syscalls_posix.h
// The table in force. A tool may put its own calls in (each calling the one
// it replaces) to watch or change results: the soak counts the lock
// conflicts met, tests cap transfers.
SyscallTable& ActiveSyscallTable();
}  // namespace posix

// The DOS version GetDosVersion reports from now on.
void SetReportedDosVersion(DosVersionInfo version);

// ---- The files (dos/)

// The read pages (dos/read_cache.h), on by default; tests that count or
// fail a reader's own reads turn them off.
void UseReadPages(bool on);

// ---- The machine (machine/)

// Puts another machine in (the simulated one of tests/support/sim_machine.h,
// the check's MachineWithoutCaller); the clocks and the keyboard start afresh.
void InstallMachine(const Machine& machine);
// Forgets the clock state (midnight flag, private calendar).
void ResetClocks();

// ---- The caller's line (line/)

// Forgets decoded keys and a half-read sequence (a newly installed machine).
void ResetKeyboard();
// The server side of telnet on any line, its commands given to `sink`
// (nullptr: written on the line); StopTelnet forgets it all.
void StartTelnet(void (*sink)(const uint8_t* bytes, size_t size));
void StopTelnet();
// Where the renderer's bytes go instead of standard output (nullptr puts
// standard output back). It returns false when output is gone.
void SetTerminalSink(bool (*sink)(const char* bytes, size_t size));
// Another stall limit for the writes to the line (OutputStallMicros of
// line/output.h puts it back).
void SetOutputStallLimit(int64_t micros);

// ---- The process end (process/)

// The end as a harness sees it: `hook` is called with the exit code once the
// close-on-exit chain has run and the terminal is restored. A harness that
// runs the program many times in one process (the fuzz targets) throws from
// it back to its loop; a hook that returns is followed by the exit. Null:
// no hook.
void SetExitHook(void (*hook)(int code));
// Forgets an end that a hook caught, so the next run starts afresh.
void ResetProcessEnd();
// Empties the close-on-exit chain (a fresh start).
void ClearExitSteps();

// ---- The multitasker (multitasker/)

// Puts another multitasker table in; PosixMultitasker() is the real one.
void InstallMultitasker(const MultitaskerServices& services);

}  // namespace platform
