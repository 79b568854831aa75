// ReadRecord on a warm file, with the system calls per record counted
// through the platform's syscall table; and what a real 9-tick wait costs
// in processor time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "hostfiles/shared_file.h"
#include "multitask/delay.h"
#include "multitask/detect.h"
#include "platform/machine/machine.h"
#include "platform/multitasker/multitasker.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/user_writer.h"

namespace {

constexpr uint16_t RecordSize = 256;
constexpr int Records = 1000;

struct WarmFile {
  std::string Dir;
  hostfiles::SharedFile File;

  explicit WarmFile(bool locking) {
    Dir = testsupport::MakeTempDir();
    std::string path = Dir + "/USER.SL2";
    hostwriter::Bytes bytes = hostwriter::BuildFileHeader(RecordSize, hostwriter::FileHeaderSize);
    bytes.resize(hostwriter::FileHeaderSize + size_t(Records) * RecordSize, 0x41);
    hostwriter::WriteFile(path, bytes);
    hostfiles::InitSharedFiles();
    hostfiles::SetMultinodeLocking(locking);
    platform::AssignFile(File.File, path);
    hostfiles::OpenShared(File);
  }
  ~WarmFile() {
    hostfiles::CloseShared(File);
    hostfiles::SetMultinodeLocking(false);
    testsupport::RemoveTree(Dir);
  }
};

uint64_t TotalCalls() {
  uint64_t total = 0;
  for (int c = 0; c < int(platform::Syscall::Count); ++c)
    total += platform::SyscallCount(platform::Syscall(c));
  return total;
}

void BM_ReadRecordWarm(benchmark::State& state) {
  bool locking = state.range(0) != 0;
  WarmFile warm(locking);
  uint8_t buffer[RecordSize];
  int32_t n = 1;
  for (int i = 1; i <= Records; ++i) hostfiles::ReadRecord(warm.File, i, buffer, sizeof buffer);
  platform::ResetSyscallCounts();
  for (auto _ : state) {
    hostfiles::ReadRecord(warm.File, n, buffer, sizeof buffer);
    benchmark::DoNotOptimize(buffer);
    n = n == Records ? 1 : n + 1;
  }
  double reads = double(state.iterations());
  state.counters["syscalls/record"] = double(TotalCalls()) / reads;
  state.counters["pread/record"] = double(platform::SyscallCount(platform::Syscall::Pread)) / reads;
  state.counters["fcntl/record"] = double(platform::SyscallCount(platform::Syscall::Fcntl)) / reads;
  state.SetLabel(locking ? "MultinodeLocking 1" : "MultinodeLocking 0");
}
BENCHMARK(BM_ReadRecordWarm)->Arg(0)->Arg(1);

// A real wait on the real machine: the CPU time column shows what waiting costs.
void BM_WaitNineTicksReal(benchmark::State& state) {
  // Waits watch the caller's line: standard input must stay open meanwhile
  // (a benchmark run from a script may have it at its end), or the wait
  // would take the caller for gone and end the process.
  int line[2];
  if (::pipe(line) != 0) {
    state.SkipWithError("no pipe for standard input");
    return;
  }
  int savedInput = ::dup(STDIN_FILENO);
  ::dup2(line[0], STDIN_FILENO);
  platform::InstallMachine(platform::PosixMachine());
  platform::InstallMultitasker(platform::PosixMultitasker());
  multitask::DetectMultitasker();
  multitask::UseDelayMethod(uint8_t(state.range(0)));
  for (auto _ : state) multitask::WaitTicks(9);
  multitask::UseDelayMethod(multitask::BiosTickService);
  ::dup2(savedInput, STDIN_FILENO);
  ::close(savedInput);
  ::close(line[0]);
  ::close(line[1]);
}
BENCHMARK(BM_WaitNineTicksReal)
    ->Arg(multitask::BiosTickService)
    ->Arg(multitask::DosClock)
    ->Arg(multitask::BiosTickCounter)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
