// What counts as one wait for a lock, for both recorders of them (the soak's
// nodes and the whole-run benchmark's preloaded library): a lock met, that is
// a lock refused or a query that finds one, is waited for when a poll with a
// timeout follows before any other lock call. A share check over a whole read
// page that finds a lock elsewhere in it is followed by one over the bytes
// asked for, not by a wait, and so is no wait.
//
// Header-only, and free of the C++ library: the benchmark's recorder is
// preloaded into the program.
#pragma once
#include <errno.h>
#include <fcntl.h>

namespace lockwait {

// Whether a lock call met a lock: a set (`setting`) or a query, as `result`,
// `error` and its lock record `lock` stand after the call.
template <typename Lock>
bool MetALock(bool setting, int result, int error, const Lock& lock) {
  if (lock.l_type == F_UNLCK) return false;
  return setting ? result < 0 && (error == EAGAIN || error == EACCES) : result == 0;
}

// A poll that waits for the lock met before it.
inline bool IsWait(int timeoutMs) { return timeoutMs != 0; }

}  // namespace lockwait
