/*
 * Flushes stdio, then exits without running atexit handlers or destructors.
 */
#include <stdio.h>
#include <unistd.h>

#include "platform/process/posix/process_posix.h"

namespace platform {

void ExitNow(int code) {
  ::fflush(nullptr);
  ::_exit(code & 0xFF);
}

}  // namespace platform
