// The key decoder fed timed bursts of bytes on the simulated machine. An
// input is a series of bursts: a pause in units of 10 ms, a length, and that
// many bytes. After each burst every key is read; an extended key's 0 must
// always be followed by its scan code. The input's end is the caller gone,
// and a Ctrl-C (03h) among the bytes is Ctrl-Break: both end with 255.
#include "platform/line/keyboard.h"
#include "platform/multitasker/multitasker.h"
#include "platform/process/process.h"
#include "tests/fuzz/harness.h"
#include "tests/support/sim_machine.h"

namespace {

void ReadEveryKey() {
  while (platform::KeyPressed()) {
    if (platform::ReadKey() == 0) {
      if (!platform::KeyPressed()) fuzz::Fail("an extended key without its scan code");
      if (platform::ReadKey() == 0) fuzz::Fail("a scan code of 0");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int code = fuzz::RunAsProgram(
      [&] {
        for (size_t i = 0; i + 1 < size;) {
          platform::SimAdvance(int64_t(data[i]) * 10000);
          size_t length = data[i + 1];
          i += 2;
          std::string_view burst(reinterpret_cast<const char*>(data + i), std::min(length, size - i));
          platform::SimQueueInput(burst);
          i += burst.size();
          ReadEveryKey();
        }
        // A lone ESC settles into the ESC key once the pause is over.
        platform::SimAdvance(platform::EscapeWaitMicros);
        ReadEveryKey();
        platform::Sim().InputEnded = true;
        ReadEveryKey();
        // The end is noted by the next wait, once every key has been read.
        platform::WaitForCaller(platform::ReleaseSliceMicros);
        platform::CheckSignals();
      },
      nullptr, false);
  if (code != 255) fuzz::Fail("the end of input did not end the run as a hang-up");
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  auto burst = [](uint8_t pause, std::string_view bytes) {
    hostwriter::Bytes b = {pause, uint8_t(bytes.size())};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  };
  auto join = [](std::initializer_list<hostwriter::Bytes> bursts) {
    hostwriter::Bytes all;
    for (const hostwriter::Bytes& b : bursts) all.insert(all.end(), b.begin(), b.end());
    return all;
  };
  return {join({burst(0, "abc\r\n"), burst(1, "\x1b[D\x1b[C"), burst(30, "\x1b")}),
          join({burst(0, "\x1b"), burst(2, "[1;5"), burst(1, "C"), burst(0, "\x1bOP\x1b[[A\x1b[15~")}),
          join({burst(0, std::string("\r\0\0x\x7f", 5)), burst(40, "\x1b[Z\x1b[99;99;99X\x1bx")}),
          join({burst(0, "\x1b[" + std::string(40, '1') + "~ s")})};
}
