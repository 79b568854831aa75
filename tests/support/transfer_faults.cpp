#include "tests/support/transfer_faults.h"

#include <algorithm>

#include "platform/system/posix/syscalls_posix.h"
#include "platform/testing.h"

namespace platform {
namespace {

uint32_t Cap = 0;
int StaleHandle = -1;
off_t StaleEnd = 0;
// The entries these replaced, called for the transfers themselves.
posix::SyscallTable Next = {};

size_t Capped(size_t count) { return Cap ? std::min<size_t>(count, Cap) : count; }

ssize_t CappedPread(int fd, void* buffer, size_t count, off_t offset) {
  size_t seen = Capped(count);
  if (fd == StaleHandle) seen = offset >= StaleEnd ? 0 : std::min<size_t>(seen, size_t(StaleEnd - offset));
  return seen || count == 0 ? Next.Pread(fd, buffer, seen, offset) : 0;
}

ssize_t CappedPwrite(int fd, const void* buffer, size_t count, off_t offset) {
  ssize_t r = Next.Pwrite(fd, buffer, Capped(count), offset);
  if (fd == StaleHandle && r > 0) StaleEnd = std::max(StaleEnd, offset + off_t(r));
  return r;
}

int StaleFstat(int fd, struct stat* info) {
  int r = Next.Fstat(fd, info);
  if (r == 0 && fd == StaleHandle) info->st_size = std::min(info->st_size, StaleEnd);
  return r;
}

int ClosingStale(int fd) {
  if (fd == StaleHandle) StaleHandle = -1;
  return Next.Close(fd);
}

// Once per table: a table that ClearSyscallFaults has put back has the
// system's own calls again, and is taken over anew, with no cap and no
// stale end left from before.
void TakeOver() {
  posix::SyscallTable& table = posix::ActiveSyscallTable();
  if (table.Pread == CappedPread) return;
  Cap = 0;
  StaleHandle = -1;
  Next = table;
  table.Pread = CappedPread;
  table.Pwrite = CappedPwrite;
  table.Fstat = StaleFstat;
  table.Close = ClosingStale;
}

}  // namespace

void CapTransfers(uint32_t maxBytes) {
  TakeOver();
  Cap = maxBytes;
}

void SimulateStaleEnd(int handle, uint32_t end) {
  TakeOver();
  StaleHandle = handle;
  StaleEnd = off_t(end);
}

}  // namespace platform
