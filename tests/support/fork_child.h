// Second processes for tests: a child that runs a piece of the program and
// ends (its exit code and console output are read back), and a child that
// holds a byte-range lock until told to let it go.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace testsupport {

struct ChildResult {
  int ExitCode = -1;    // -1 when the child did not exit normally
  std::string Output;   // its standard output, carriage returns removed
  std::string Report;   // what it wrote with ReportFromChild
};

struct ChildOptions {
  bool KeepCarriageReturns = false;  // Output exactly as the child wrote it
  bool OutputGone = false;           // nobody reads the pipe: the child's writes fail
  // Typed on the child's standard input, a pipe that stays open (no end of
  // input) until the child has ended. Without it the child keeps the test's.
  std::string Input;
};

// Runs `body` in a forked child with standard output on a pipe. A body that
// returns ends the child with exit code 0 without flushing anything.
ChildResult RunInChild(const std::function<void()>& body, const ChildOptions& options = {});
// In a child of RunInChild: a note for the parent, kept apart from the output.
void ReportFromChild(const std::string& text);

struct LockHolder {
  pid_t Pid = -1;
  int Command = -1;  // parent to child
  int Reply = -1;    // child to parent
  bool Locked = false;
};

// How the child locks: exclusively, as a DOS node or a writer does (an
// open-file-description lock, or a classic POSIX one as emulators take), or
// shared, as another Quorvex node reading the bytes does.
enum class LockKind : uint8_t { Exclusive, ClassicExclusive, Shared };

// A child opens `nativePath` itself (its own open file description) and
// locks [offset, offset + length); Locked tells whether it got it.
LockHolder HoldLock(const std::string& nativePath, uint32_t offset, uint32_t length,
                    LockKind kind = LockKind::Exclusive);
// The child unlocks and says so before this returns; it stays alive.
void ReleaseLock(LockHolder& holder);
// Ends the child (releasing what it holds) and waits for it.
void EndHolder(LockHolder& holder);

}  // namespace testsupport
