// A log target that takes no bytes: a FIFO whose reader has stopped reading.
#pragma once
#include <cstddef>
#include <string>

namespace testsupport {

// What `fd` has to read, until nothing more comes for 20 ms.
std::string Drain(int fd);

// A FIFO with a reader that has stopped reading, filled by the test.
struct StalledFifo {
  int Reader = -1, Filler = -1;
  size_t Filled = 0;

  // Makes the FIFO at `path` and fills it but for `leaveRoom` bytes.
  bool Make(const std::string& path, size_t leaveRoom);
  // What the log added after the filler.
  std::string LoggedAfterFiller();
  ~StalledFifo();
};

}  // namespace testsupport
