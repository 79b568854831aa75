// The soak's host and the other node that writes to it: a generated host
// with multinode locking on, a writer process that changes it under the
// host's locks and logs every change, and the replay of that log that says
// what every file must hold afterwards.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "tools/hostwriter/bytes.h"

namespace soak {

// The host's files by path relative to the host directory.
using Files = std::map<std::string, hostwriter::Bytes>;

constexpr int16_t TimeLimitBase = 900;
constexpr int16_t LevelBase = 10;

// Node n runs in NODEn (its CONFIG.SL2), as the caller of user record n;
// the data files are in DATA, the bases in MSGS, all reached through drive
// C:, which QUORVEX_DRIVE_C maps to `dir`. The writer is node nodes + 1.
void WriteHost(const std::string& dir, int nodes);
Files ReadFiles(const std::string& dir);

struct WriterCounts {
  uint64_t Changes = 0, HeaderRewrites = 0, MembersAppended = 0, UserChanges = 0,
           UsersAppended = 0, SubboardsAppended = 0, LockWaits = 0;
};

// Forks the writer: it changes the host until SIGTERM, then writes its counts
// and ends. Each pwrite and each new file is a line of `logPath`.
pid_t StartWriter(const std::string& dir, int nodes, const std::string& logPath, uint64_t seed);
// Stops it and reads its counts back.
WriterCounts StopWriter(pid_t writer, const std::string& logPath);

// `original` with every change of the log applied.
Files Replay(const Files& original, const std::string& logPath);

}  // namespace soak
