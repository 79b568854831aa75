/*
 * Runs the shared host file layer against a real three-record file in a temporary directory and
 * checks what it returns, prints and logs, how the process exits and how many system calls it
 * makes. Operations that may end the process run in a forked child, whose exit code, output and
 * closing report of counts come back to the parent for checking. Lock holders play the other
 * nodes: they take their lock before the operation starts, and a sleep hook can release it in the
 * middle of a wait. The second fixture builds on the first, turns multinode locking on and
 * compares whole logs. Expected byte ranges, call counts and wait times all derive from the small
 * layout constants below and the layer's retry limits.
 */
#include "hostfiles/shared_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostfiles/state.h"
#include "multitask/delay.h"
#include "multitask/detect.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/system/environment.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"
#include "tests/support/transfer_faults.h"
#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/user_writer.h"

namespace {

using hostfiles::SharedFile;
using platform::Syscall;
using testsupport::ChildResult;
using testsupport::RunInChild;

// With these two values record n starts at 24 + (n - 1) * 128, so the three records fill bytes 24
// to 407 and a fourth would start at 408. The ranges written out in the expected log lines depend
// on both numbers.
constexpr uint16_t RecordSize = 128;
constexpr uint32_t DataOffset = 24;

// Neighbouring records differ at the same index, so a read from the wrong slot shows up. The value
// wraps at 256: record 9 starts with 9 * 31 = 279, stored as 23. Records whose numbers differ by
// 256 have the same contents.
uint8_t RecordByte(int record, int i) { return uint8_t(record * 31 + i); }

// A shorter size gives a prefix of the longer record, which lets a truncated read be compared with
// RecordBytes(2, 128).
std::vector<uint8_t> RecordBytes(int record, uint16_t size = RecordSize) {
  std::vector<uint8_t> bytes(size);
  for (int i = 0; i < size; ++i) bytes[i] = RecordByte(record, i);
  return bytes;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  hostwriter::Bytes bytes;
  hostwriter::ReadFile(path, bytes);
  return bytes;
}

// Appends in place, as another node adding records to the file does.
void AppendBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Append mode keeps the existing bytes and the same file on disk, so a handle opened earlier
  // still refers to the file that grows.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A host file: 12-byte header, filler up to DataOffset, `records` records.
void WriteSharedFile(const std::string& path, int records, uint16_t recordSize = RecordSize) {
  hostwriter::Bytes bytes = hostwriter::BuildFileHeader(recordSize, DataOffset);
  // Pads from the end of the header to byte 24 with a fixed value, so the first record starts
  // exactly where the header says the data begins.
  bytes.resize(DataOffset, 0xEE);
  for (int r = 1; r <= records; ++r) {
    std::vector<uint8_t> record = RecordBytes(r, recordSize);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  // A fatal assertion returns only from this helper; the calling test runs on with the failure
  // recorded.
  ASSERT_TRUE(hostwriter::WriteFile(path, bytes)) << path;
}

// Tests search this text for pieces such as "fcntl=46 ". The space after a number is part of the
// match, since without it "fcntl=4" would also match 46. The order matters too, because some
// searches span several counts; open comes last and has no space after it.
std::string Counts() {
  return "pread=" + std::to_string(platform::SyscallCount(Syscall::Pread)) +
         " pwrite=" + std::to_string(platform::SyscallCount(Syscall::Pwrite)) +
         " fcntl=" + std::to_string(platform::SyscallCount(Syscall::Fcntl)) +
         " sleeps=" + std::to_string(platform::Sim().Sleeps) +
         " open=" + std::to_string(platform::SyscallCount(Syscall::Open));
}

// Reports the counts when the process ends, through the close-on-exit chain.
void ReportCountsStep() { testsupport::ReportFromChild(Counts()); }
// A failed read or write ends the process inside the layer, so code after the call would not run.
// Registering the report as an exit step delivers the counts on that path as well as on a normal
// end.
void ReportCountsAtExit() { platform::AddExitStep(ReportCountsStep); }

// Gives each test its own directory, a fresh file of 24 + 3 * 128 = 408 bytes and a closed sf.
// Multinode locking is not turned on here; tests that need it do so before they open.
class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    path = dir + "/USER.SL2";
    // The simulated machine counts sleeps and offers the OnSleep hook, which is how a test acts
    // between two lock attempts.
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 3, 1, 12, 0, 0));
    multitask::DetectMultitasker();
    // Set before InitSharedFiles, which picks up the reported version; a test that reports another
    // one calls InitSharedFiles again.
    platform::SetReportedDosVersion({7, 10});
    platform::UseReadPages(false);  // the layer's own reads are counted and failed
    platform::ClearSyscallFaults();
    hostfiles::InitSharedFiles();
    WriteSharedFile(path, 3);
    // Comes last so that the calls made while preparing the file are not in the counts. Children
    // forked before a further reset start from these same counters.
    platform::ResetSyscallCounts();
  }
  void TearDown() override {
    // Closing precedes switching locking off, because a header lock still held is given up with a
    // system call only while locking is on. Closing an sf that was not opened makes no call.
    hostfiles::CloseShared(sf);
    hostfiles::SetMultinodeLocking(false);
    platform::ClearSyscallFaults();
    testsupport::RemoveTree(dir);
  }
  // Names the file without opening it. Children that check the result of OpenShared themselves use
  // this instead of Open.
  void Assign() { platform::AssignFile(sf.File, path); }
  void Open() {
    Assign();
    ASSERT_TRUE(hostfiles::OpenShared(sf));
  }
  // Builds the console line for a failed operation: Message("LOCK", 33) gives "LOCK Error 33 on
  // file", the path and a newline.
  std::string Message(const char* word, int code) {
    return std::string(word) + " Error " + std::to_string(code) + " on file " + path + "\n";
  }

  std::string dir, path;
  // A forked child changes its own copy. After a child has opened or locked the file, IsOpen and
  // LockCount here still have the values they had before the fork.
  SharedFile sf;
};

TEST_F(SharedFileTest, OpenTakesTheHeaderAndPlacesRecords) {
  Open();
  EXPECT_EQ(sf.IsOpen, 1);
  EXPECT_EQ(sf.LockCount, 0);
  EXPECT_EQ(sf.RecordSize, RecordSize);
  EXPECT_EQ(sf.DataOffset, DataOffset);
  // Record numbers start at 1: record 3 is at 24 + 2 * 128 = 280. For record 0 the sum is -104,
  // which as a 32-bit unsigned value is 4294967192.
  EXPECT_EQ(hostfiles::RecordPosition(sf, 1), 24u);
  EXPECT_EQ(hostfiles::RecordPosition(sf, 3), 280u);
  // Not rejected, computed with wrap-around.
  EXPECT_EQ(hostfiles::RecordPosition(sf, 0), uint32_t(24 - 128));
  uint8_t buffer[RecordSize];
  hostfiles::ReadRecord(sf, 2, buffer, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(2));
}

TEST_F(SharedFileTest, MissingFileIsNoOpenAndNoMessage) {
  // Runs in a child so that anything printed would appear in child.Output; the exit code is 1 if
  // the open succeeds or leaves IsOpen set.
  ChildResult child = RunInChild([&] {
    platform::AssignFile(sf.File, dir + "/NOSUCH.SL2");
    bool opened = hostfiles::OpenShared(sf);
    platform::EndProcess(opened || sf.IsOpen ? 1 : 0, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, "");
  EXPECT_EQ(::access((dir + "/NOSUCH.SL2").c_str(), F_OK), -1) << "never created";
}

TEST_F(SharedFileTest, WithoutMultinodeLockingNoLockCallIsMade) {
  // A version this old stops an open that locks. The open below succeeds because the version is
  // looked at only when locking is on.
  platform::SetReportedDosVersion({2, 0});  // not even tested
  hostfiles::InitSharedFiles();
  Open();
  uint8_t buffer[RecordSize];
  for (int n = 1; n <= 3; ++n) hostfiles::ReadRecord(sf, n, buffer, sizeof buffer);
  // The nesting count goes up even though locking is off and no system call is made, so lock and
  // unlock calls pair up the same way in both modes.
  EXPECT_TRUE(hostfiles::LockHeader(sf));
  EXPECT_TRUE(hostfiles::LockHeader(sf));
  EXPECT_EQ(sf.LockCount, 2);
  hostfiles::CloseShared(sf);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 0u);
  EXPECT_EQ(platform::SyscallCount(Syscall::Pread), 4u) << "one read per record and the header";
}

// Only the step from 0 to 1 takes the region and only the step from 1 to 0 gives it up; the steps
// between just change LockCount.
TEST_F(SharedFileTest, NestedHeaderLockReachesTheSystemOnlyAtTheEnds) {
  hostfiles::SetMultinodeLocking(true);
  Open();
  // A second handle in the same process can see the lock because the layer's locks belong to the
  // open file. Locks belonging to the process would not conflict here, and the probe would find
  // the header free.
  platform::DosFile other;
  platform::AssignFile(other, path);
  ASSERT_EQ(platform::OpenFile(other, platform::OpenReadWriteDenyNone), platform::DosOk);
  // Probes by taking the 12 header bytes and giving them straight back, so a successful probe
  // leaves no lock behind. Its own fcntl calls are counted too.
  auto headerFree = [&] {
    using platform::LockMode;
    if (platform::SetRegionLock(other.Handle, LockMode::Lock, 0, 12) != platform::DosOk)
      return false;
    platform::SetRegionLock(other.Handle, LockMode::Unlock, 0, 12);
    return true;
  };

  platform::ResetSyscallCounts();
  ASSERT_TRUE(hostfiles::LockHeader(sf));
  ASSERT_TRUE(hostfiles::LockHeader(sf));
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 1u);
  hostfiles::UnlockHeader(sf);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 1u);
  EXPECT_EQ(sf.LockCount, 1);
  EXPECT_FALSE(headerFree()) << "still held after the first unlock";
  // The probe just made an fcntl call, so the counter starts again before the last unlock is
  // measured.
  platform::ResetSyscallCounts();
  hostfiles::UnlockHeader(sf);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 1u);
  EXPECT_EQ(sf.LockCount, 0);
  EXPECT_TRUE(headerFree());

  // Unlocking at count 0 does nothing.
  platform::ResetSyscallCounts();
  hostfiles::UnlockHeader(sf);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 0u);
  EXPECT_EQ(sf.LockCount, 0);
  platform::CloseFile(other);
}

TEST_F(SharedFileTest, LockRegionTakesAndGivesUpTheRegionItNamesWhileLockingIsOn) {
  using platform::LockMode;
  Open();
  platform::DosFile other;
  platform::AssignFile(other, path);
  ASSERT_EQ(platform::OpenFile(other, platform::OpenReadWriteDenyNone), platform::DosOk);
  // Bytes 40 to 47 lie inside record 1, away from the header, so the probe meets only the lock
  // that LockRegion takes.
  auto regionFree = [&] {
    if (platform::SetRegionLock(other.Handle, LockMode::Lock, 40, 8) != platform::DosOk)
      return false;
    platform::SetRegionLock(other.Handle, LockMode::Unlock, 40, 8);
    return true;
  };
  struct Case {
    bool Locking;
    LockMode Mode;
    uint64_t Calls;   // fcntl calls the operation makes
    bool FreeAfter;   // the region, as another handle finds it
  };
  // The rows run in order on one handle: the first changes nothing because locking is off, the
  // second takes the region, and the third gives up what the second took.
  const Case steps[] = {
      {false, LockMode::Lock, 0, true},
      {true, LockMode::Lock, 1, false},
      {true, LockMode::Unlock, 1, true},
  };
  for (const Case& c : steps) {
    hostfiles::SetMultinodeLocking(c.Locking);
    platform::ResetSyscallCounts();
    EXPECT_EQ(hostfiles::LockRegion(c.Mode, sf.File.Handle, 40, 8), platform::DosOk);
    // Checked before regionFree, whose own lock calls would raise the count.
    EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), c.Calls) << int(c.Mode);
    EXPECT_EQ(regionFree(), c.FreeAfter) << int(c.Mode) << " locking " << c.Locking;
  }
  platform::CloseFile(other);
}

// However deep the nesting, the system holds one lock on the header. Closing at LockCount 3
// therefore makes one unlock call, not three, and sets the count to 0.
TEST_F(SharedFileTest, CloseReleasesANestedLockWithOneCall) {
  hostfiles::SetMultinodeLocking(true);
  Open();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hostfiles::LockHeader(sf));
  EXPECT_EQ(sf.LockCount, 3);
  platform::ResetSyscallCounts();
  hostfiles::CloseShared(sf);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 1u);
  EXPECT_EQ(platform::SyscallCount(Syscall::Close), 1u);
  EXPECT_EQ(sf.LockCount, 0);
  EXPECT_EQ(sf.IsOpen, 0);

  // A second close, and the close of a file that was never opened, must reach the system with
  // neither an unlock nor a close.
  platform::ResetSyscallCounts();
  hostfiles::CloseShared(sf);
  SharedFile never = hostfiles::ClosedSharedFile;
  hostfiles::CloseShared(never);
  for (Syscall call : {Syscall::Fcntl, Syscall::Close}) EXPECT_EQ(platform::SyscallCount(call), 0u);
}

// Failing to lock the header does not fail the open. OpenShared returns true with IsOpen set, but
// the header is not read, so RecordSize and DataOffset stay 0.
TEST_F(SharedFileTest, HeaderLockHeldThroughoutIsGivenUpAfter46Attempts) {
  hostfiles::SetMultinodeLocking(true);
  testsupport::LockHolder holder = testsupport::HoldLock(path, 0, 12);
  ASSERT_TRUE(holder.Locked);
  ChildResult child = RunInChild([&] {
    // Registered before the open, so the report comes out however the child ends.
    ReportCountsAtExit();
    Assign();
    bool opened = hostfiles::OpenShared(sf);
    bool asStood = sf.RecordSize == 0 && sf.DataOffset == 0 && sf.LockCount == 0;
    platform::EndProcess(opened && sf.IsOpen && asStood ? 0 : 1, platform::EndReason::Complete);
  });
  testsupport::EndHolder(holder);
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, Message("LOCK", 33));
  // 46 lock calls and a 9-tick wait after each one, the last included.
  EXPECT_NE(child.Report.find("fcntl=46 "), std::string::npos) << child.Report;
  EXPECT_NE(child.Report.find("pread=0 "), std::string::npos) << child.Report;
}

// Another Quorvex node reading the header holds its lock shared: the open
// goes through at once, with no wait. A DOS node's or a writer's lock is
// exclusive, whether it belongs to an open file or to a process: the open
// waits and tries again 46 times, then shows LOCK Error 33 and goes on.
TEST_F(SharedFileTest, AHeaderHeldByAReaderIsSharedAndOneHeldByAWriterIsWaitedFor) {
  using testsupport::LockKind;
  hostfiles::SetMultinodeLocking(true);
  struct Case {
    LockKind Held;
    bool Read;  // the header, as the open took it
    std::string Output;
    // A shared holder lets the lock through: one fcntl to lock, one read, one fcntl to unlock. An
    // exclusive holder refuses 46 times, and as no lock was obtained there is no unlock call to
    // add.
    const char* Counts;
  } cases[] = {
      {LockKind::Shared, true, "", "pread=1 pwrite=0 fcntl=2 sleeps=0 "},
      {LockKind::Exclusive, false, Message("LOCK", 33), "pread=0 pwrite=0 fcntl=46 "},
      {LockKind::ClassicExclusive, false, Message("LOCK", 33), "pread=0 pwrite=0 fcntl=46 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Held));
    testsupport::LockHolder holder = testsupport::HoldLock(path, 0, 12, c.Held);
    ASSERT_TRUE(holder.Locked);
    ChildResult child = RunInChild([&] {
      ReportCountsAtExit();
      Assign();
      bool opened = hostfiles::OpenShared(sf);
      // True only when both values came from the header; after a failed lock they are 0, which is
      // what the Read column expects of the exclusive rows.
      bool read = sf.RecordSize == RecordSize && sf.DataOffset == DataOffset;
      platform::EndProcess(opened && sf.LockCount == 0 && read == c.Read ? 0 : 1, platform::EndReason::Complete);
    });
    testsupport::EndHolder(holder);
    EXPECT_EQ(child.ExitCode, 0);
    EXPECT_EQ(child.Output, c.Output);
    EXPECT_NE(child.Report.find(c.Counts), std::string::npos) << child.Report;
  }
}

TEST_F(SharedFileTest, LockReleasedAfterAFewAttemptsIsWaitedOutSilently) {
  hostfiles::SetMultinodeLocking(true);
  // Static so that the sleep hook, a lambda without captures, can refer to it. It is filled before
  // the fork, so the child has a copy that names the same holder.
  static testsupport::LockHolder holder;
  holder = testsupport::HoldLock(path, 0, 12);
  ASSERT_TRUE(holder.Locked);
  ChildResult child = RunInChild([&] {
    ReportCountsAtExit();
    // Three refused lock calls, then the other node lets go.
    platform::Sim().OnSleep = [](int64_t) {
      // The hook runs during the wait after a refusal, so a count of 3 means three attempts have
      // failed and the fourth will find the header free.
      if (platform::SyscallCount(Syscall::Fcntl) == 3) testsupport::ReleaseLock(holder);
    };
    Assign();
    bool opened = hostfiles::OpenShared(sf);
    bool right = opened && sf.RecordSize == RecordSize && sf.DataOffset == DataOffset;
    platform::EndProcess(right ? 0 : 1, platform::EndReason::Complete);
  });
  testsupport::EndHolder(holder);
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, "");
  // Three refused, the lock, the unlock: the header is read inside the
  // handle's own lock, where no other node can hold a conflicting one.
  EXPECT_NE(child.Report.find("pread=1 pwrite=0 fcntl=5 "), std::string::npos) << child.Report;
}

TEST_F(SharedFileTest, BytesHeldLockedStopAReadAfter121Attempts) {
  hostfiles::SetMultinodeLocking(true);
  Open();
  // Covers record 2, bytes 152 to 279. The file was opened first, so the header lock of the open
  // is over before this holder appears.
  testsupport::LockHolder holder = testsupport::HoldLock(path, DataOffset + RecordSize, RecordSize);
  ASSERT_TRUE(holder.Locked);
  ChildResult child = RunInChild([&] {
    // The child inherits the counters of the parent, which has already opened the file; without
    // the reset its header read and lock calls would be in the report.
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    uint8_t buffer[RecordSize];
    hostfiles::ReadRecord(sf, 2, buffer, sizeof buffer);
    // Reached only if the read returns. Exit code 2 in the parent's check therefore shows that
    // ReadRecord ended the process itself.
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  testsupport::EndHolder(holder);
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("READ", 33));
  // Each attempt is one refused share check; no byte is read.
  EXPECT_NE(child.Report.find("pread=0 pwrite=0 fcntl=121 "), std::string::npos) << child.Report;
}

TEST_F(SharedFileTest, BytesHeldLockedStopAWriteAfter121Attempts) {
  hostfiles::SetMultinodeLocking(true);
  Open();
  // Bytes 24 to 151, all of record 1. Writes are addressed by byte offset rather than by record
  // number, so the same range is passed to WriteBytesAt below.
  testsupport::LockHolder holder = testsupport::HoldLock(path, DataOffset, RecordSize);
  ASSERT_TRUE(holder.Locked);
  ChildResult child = RunInChild([&] {
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    // Record 9 starts with 23 and record 1 with 31, so the first data byte alone tells whether the
    // refused write reached the file.
    std::vector<uint8_t> record = RecordBytes(9);
    hostfiles::WriteBytesAt(sf.File, record.data(), DataOffset, RecordSize);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  testsupport::EndHolder(holder);
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("WRITE", 33));
  EXPECT_NE(child.Report.find("pread=0 pwrite=0 fcntl=121 "), std::string::npos) << child.Report;
  EXPECT_EQ(ReadWholeFile(path).at(DataOffset), RecordByte(1, 0)) << "nothing written";
}

TEST_F(SharedFileTest, RecordAppendedByAnotherProcessIsRead) {
  Open();
  ChildResult appender = RunInChild([&] { AppendBytes(path, RecordBytes(4)); });
  ASSERT_EQ(appender.ExitCode, 0);
  // Taken after the append and before the read, so the comparison at the end shows whether reading
  // changed the file.
  std::vector<uint8_t> before = ReadWholeFile(path);
  uint8_t buffer[RecordSize];
  hostfiles::ReadRecord(sf, 4, buffer, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(4));
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(SharedFileTest, HandleWithAnOldEndCatchesUpByCopyingTheTail) {
  Open();
  uint32_t oldEnd = DataOffset + 3 * RecordSize;
  // Makes the open handle behave as if the file still ended at byte 408. Record 4 starts exactly
  // there, so the first read comes back short and sets off the catch-up.
  platform::SimulateStaleEnd(sf.File.Handle, oldEnd);
  ChildResult appender = RunInChild([&] { AppendBytes(path, RecordBytes(4)); });
  ASSERT_EQ(appender.ExitCode, 0);
  std::vector<uint8_t> before = ReadWholeFile(path);
  platform::ResetSyscallCounts();
  uint8_t buffer[RecordSize];
  hostfiles::ReadRecord(sf, 4, buffer, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(4));
  EXPECT_EQ(ReadWholeFile(path), before) << "the write-back leaves the contents as they are";
  // The tail is one record, bytes 408 to 535, and fits in a single write.
  EXPECT_EQ(platform::SyscallCount(Syscall::Pwrite), 1u);
}

// The catch-up writes the tail back like any write of a multinode host:
// while another node holds those bytes locked, even only to read them, it
// waits; once they are free it goes on, and the contents stay as they are.
testsupport::LockHolder TailReader;

TEST_F(SharedFileTest, CatchUpWaitsForAReadersLockOverTheTail) {
  hostfiles::SetMultinodeLocking(true);
  Open();
  const uint32_t oldEnd = DataOffset + 3 * RecordSize;
  platform::SimulateStaleEnd(sf.File.Handle, oldEnd);
  AppendBytes(path, RecordBytes(4));
  const std::vector<uint8_t> before = ReadWholeFile(path);
  // A shared lock lets other readers in but keeps writers out, so the wait seen below comes from
  // writing the tail back and not from reading record 4.
  TailReader = testsupport::HoldLock(path, oldEnd, RecordSize, testsupport::LockKind::Shared);
  ASSERT_TRUE(TailReader.Locked);
  ChildResult child = RunInChild([&] {
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    // Lets go at the first sleep. TailReader is at namespace scope because this lambda captures
    // nothing.
    platform::Sim().OnSleep = [](int64_t) { testsupport::ReleaseLock(TailReader); };
    uint8_t buffer[RecordSize];
    hostfiles::ReadRecord(sf, 4, buffer, sizeof buffer);
    bool right = std::vector<uint8_t>(buffer, buffer + RecordSize) == RecordBytes(4);
    platform::EndProcess(right ? 0 : 1, platform::EndReason::Complete);
  });
  testsupport::EndHolder(TailReader);
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, "");
  // Refused while the reader held the tail, written after.
  EXPECT_NE(child.Report.find("pwrite=1 "), std::string::npos) << child.Report;
  // The sleep count must not be zero: a write-back that ignored the reader's lock would give the
  // same contents and the same single pwrite, and only the missing wait would show it.
  EXPECT_EQ(child.Report.find("sleeps=0 "), std::string::npos) << child.Report;
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(SharedFileTest, GrowthOf64KiBOrMoreIsCopiedInPieces) {
  Open();
  uint32_t oldEnd = DataOffset + 3 * RecordSize;
  platform::SimulateStaleEnd(sf.File.Handle, oldEnd);
  // The old end is 408 and the new one 408 + 71,680 = 72,088. The first piece of 65,535 bytes
  // stops one byte short of the end of record 515, so the second piece of 6,145 bytes starts in
  // the middle of a record and a slip at the seam would change the contents.
  constexpr int Added = 560;  // 71,680 bytes
  std::vector<uint8_t> tail;
  for (int r = 4; r < 4 + Added; ++r) {
    std::vector<uint8_t> record = RecordBytes(r);
    tail.insert(tail.end(), record.begin(), record.end());
  }
  AppendBytes(path, tail);
  std::vector<uint8_t> before = ReadWholeFile(path);
  platform::ResetSyscallCounts();
  uint8_t buffer[RecordSize];
  // Record 563 is the last one and lies wholly in the second piece, so it reads correctly only
  // after both pieces are done.
  hostfiles::ReadRecord(sf, 3 + Added, buffer, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(3 + Added));
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(platform::SyscallCount(Syscall::Pwrite), 2u) << "65,535 bytes, then the rest";
}

// Another node rewrites the new record between the copy's read and its
// check (before the third read: the first read's, the copy's, then the look
// through the old handle).
int RacingFd = -1;
// Replaces record 4, at byte 408, with the contents of record 77. The write goes through RacingFd,
// a descriptor apart from the handle under test, as a write from another node would.
void RewriteDuringTheCheck(Syscall call, uint64_t count) {
  if (call != Syscall::Pread || count != 3) return;
  std::vector<uint8_t> newer = RecordBytes(77);
  ASSERT_EQ(::pwrite(RacingFd, newer.data(), newer.size(), DataOffset + 3 * RecordSize),
            ssize_t(newer.size()));
}

// The same with read pages and share checks on, as on a multinode host: the
// check looks at the file as it is, not at a page of the copy's read.
TEST_F(SharedFileTest, WriteBackNeverReplacesWhatAnotherNodeWrote) {
  for (bool multinode : {false, true}) {
    SCOPED_TRACE(multinode ? "multinode" : "single-node");
    // The previous round left a fourth record in the file; writing it anew brings the end back to
    // byte 408.
    WriteSharedFile(path, 3);
    platform::UseReadPages(multinode);
    hostfiles::SetMultinodeLocking(multinode);
    Open();
    platform::SimulateStaleEnd(sf.File.Handle, DataOffset + 3 * RecordSize);
    AppendBytes(path, RecordBytes(4));
    RacingFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(RacingFd, 0);
    // The hook acts on the third pread, so counting has to start here, after the header read of
    // the open.
    platform::ResetSyscallCounts();
    platform::SetSyscallHook(RewriteDuringTheCheck);
    uint8_t buffer[RecordSize];
    hostfiles::ReadRecord(sf, 4, buffer, sizeof buffer);
    platform::SetSyscallHook(nullptr);
    ::close(RacingFd);
    // Both the caller's buffer and the file must hold the newer record. A stale copy written back
    // would lose the other node's data, and a stale buffer would hand out a record that no longer
    // exists.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(77));
    std::vector<uint8_t> after = ReadWholeFile(path);
    EXPECT_EQ(std::vector<uint8_t>(after.end() - RecordSize, after.end()), RecordBytes(77));
    // Closed inside the loop because the next round opens the same sf again, with the other
    // locking mode.
    hostfiles::CloseShared(sf);
    platform::ClearSyscallFaults();
  }
}

TEST_F(SharedFileTest, RecordBeyondTheEndStopsWithReadError100) {
  Open();
  ChildResult child = RunInChild([&] {
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    uint8_t buffer[RecordSize];
    // Record 5 would start at byte 536, past the end at 408. One refresh is tried in case the file
    // has grown; when the read is short again the error is final.
    hostfiles::ReadRecord(sf, 5, buffer, sizeof buffer);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("READ", 100));
  // The short read, the refresh (its check of the tail copies nothing), the second short read.
  EXPECT_NE(child.Report.find("pread=2 pwrite=0"), std::string::npos) << child.Report;
  EXPECT_NE(child.Report.find("open=1"), std::string::npos) << child.Report;
}

TEST_F(SharedFileTest, ShortReadAfterAWaitIsReportedWithoutARefresh) {
  // The refresh belongs to a short read on the first attempt. Here the first attempt is a refusal,
  // so the short read that follows goes straight to error 100 and the file is not opened again.
  Open();
  ChildResult child = RunInChild([&] {
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    // The first attempt is refused; the second comes back short.
    platform::FailSyscall(Syscall::Pread, 1, EAGAIN, false);
    uint8_t buffer[RecordSize];
    hostfiles::ReadRecord(sf, 5, buffer, sizeof buffer);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("READ", 100));
  EXPECT_NE(child.Report.find("pread=2 "), std::string::npos) << child.Report;
  EXPECT_NE(child.Report.find("open=0"), std::string::npos) << "no refresh: " << child.Report;
}

TEST_F(SharedFileTest, WriteTheFileSystemCannotTakeStopsWithoutRetries) {
  Open();
  uint32_t end = DataOffset + 3 * RecordSize;
  ChildResult child = RunInChild([&] {
    // The limit is 418 with the write starting at 408: the first pwrite stores 10 of the 128
    // bytes, the second finds no room and fails. It is set in the child so that the test process
    // keeps its own limit.
    struct rlimit limit = {end + 10, end + 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    platform::ResetSyscallCounts();
    ReportCountsAtExit();
    std::vector<uint8_t> record = RecordBytes(4);
    hostfiles::WriteBytesAt(sf.File, record.data(), end, RecordSize);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("WRITE", 101));
  EXPECT_NE(child.Report.find("pwrite=2 fcntl=0 sleeps=0"), std::string::npos) << child.Report;
}

TEST_F(SharedFileTest, OtherFailuresStopAtOnceWithTheirCode) {
  Open();
  ChildResult child = RunInChild([&] {
    // The fault strikes once, so a second attempt would succeed and the child would exit with 0.
    // Exit code 2 shows that this kind of error is not retried.
    platform::FailSyscall(Syscall::Pread, 1, EIO, false);
    uint8_t buffer[RecordSize];
    hostfiles::ReadRecord(sf, 1, buffer, sizeof buffer);
    platform::EndProcess(0, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_EQ(child.Output, Message("READ", platform::DosReadFault));
}

TEST_F(SharedFileTest, AccessDeniedIsWaitedOutLikeALock) {
  Open();
  // Counted from this call: the header read made by Open does not use it up, and the next pread is
  // the one refused. The retry succeeds, so no child process is needed.
  platform::FailSyscall(Syscall::Pread, 1, EACCES, false);
  uint8_t buffer[RecordSize];
  hostfiles::ReadRecord(sf, 3, buffer, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + RecordSize), RecordBytes(3));
  EXPECT_GT(platform::Sim().Sleeps, 0);
}

TEST_F(SharedFileTest, LargerRecordThanTheBufferGetsOnlyWhatFits) {
  WriteSharedFile(path, 2, 256);
  Open();
  ASSERT_EQ(sf.RecordSize, 256);
  // Byte arrays have no padding between them, so Guard starts right after Record and catches a
  // write past the buffer. Byte 128 of record 2 would put 62 + 128 = 190 there in place of 0xA5.
  struct {
    uint8_t Record[128];
    uint8_t Guard[64];
  } buffer;
  std::memset(&buffer, 0xA5, sizeof buffer);
  hostfiles::ReadRecord(sf, 2, buffer.Record, sizeof buffer.Record);
  EXPECT_EQ(std::vector<uint8_t>(buffer.Record, buffer.Record + 128), RecordBytes(2, 128));
  for (uint8_t b : buffer.Guard) ASSERT_EQ(b, 0xA5);
}

TEST_F(SharedFileTest, OldDosStopsTheFirstLockingOpen) {
  hostfiles::SetMultinodeLocking(true);
  // These are versions 3.0, 3.10 and 3.20, all below the 3.30 that locking needs.
  for (uint8_t minor : {0, 10, 20}) {
    ChildResult child = RunInChild([&] {
      platform::SetReportedDosVersion({3, minor});
      hostfiles::InitSharedFiles();
      hostfiles::SetMultinodeLocking(true);
      Open();
      platform::EndProcess(0, platform::EndReason::Complete);
    });
    EXPECT_EQ(child.ExitCode, 2) << "3." << int(minor);
    EXPECT_EQ(child.Output, "DOS 3.3 or higher is required for running multinode systems.\n");
  }
  // The major number decides first: 4.0 passes although its minor number is less than 30.
  for (platform::DosVersionInfo v : {platform::DosVersionInfo{3, 30}, {4, 0}, {7, 10}}) {
    // The version check reads this stored value, so setting it directly is enough and
    // InitSharedFiles need not run again.
    hostfiles::State.DosVersion = v;
    SharedFile other;
    platform::AssignFile(other.File, path);
    EXPECT_TRUE(hostfiles::OpenShared(other));
    EXPECT_EQ(other.RecordSize, RecordSize);
    hostfiles::CloseShared(other);
  }
}

TEST_F(SharedFileTest, ShareErrorsStopWithTheirMessages) {
  struct Case {
    int Errno;
    const char* Text;
  };
  const Case cases[] = {
      {EINVAL, "Share not detected.  Load SHARE.EXE or equivalent."},
      {EBADF, "Invalid file handle"},
      {ENOLCK, "SHARE buffer overflow"},
  };
  hostfiles::SetMultinodeLocking(true);
  for (const Case& c : cases) {
    ChildResult child = RunInChild([&] {
      // The first fcntl of the open is the header lock. These errors are not refusals by another
      // holder, so the layer stops at once with a text of its own that names no file.
      platform::FailSyscall(Syscall::Fcntl, 1, c.Errno, false);
      Open();
      platform::EndProcess(0, platform::EndReason::Complete);
    });
    EXPECT_EQ(child.ExitCode, 2) << c.Text;
    EXPECT_EQ(child.Output, std::string("\n") + c.Text + "\n");
  }
}

TEST_F(SharedFileTest, MultinodeLockingTurnsShareChecksOnAndOff) {
  Open();
  testsupport::LockHolder holder = testsupport::HoldLock(path, DataOffset, RecordSize);
  ASSERT_TRUE(holder.Locked);
  uint8_t buffer[RecordSize];
  uint16_t got = 0;
  // Calls the platform's read directly: the lock on record 1 is ignored while locking is off and
  // refuses the read once it is on. The setting thus takes effect on a file that is already open.
  EXPECT_EQ(platform::ReadAt(sf.File, DataOffset, buffer, RecordSize, got), platform::DosOk);
  hostfiles::SetMultinodeLocking(true);
  EXPECT_EQ(hostfiles::State.MultinodeLocking, 1);
  EXPECT_EQ(platform::ReadAt(sf.File, DataOffset, buffer, RecordSize, got),
            platform::DosLockViolation);
  hostfiles::SetMultinodeLocking(false);
  EXPECT_EQ(platform::ReadAt(sf.File, DataOffset, buffer, RecordSize, got), platform::DosOk);
  testsupport::EndHolder(holder);
}

TEST_F(SharedFileTest, UnlockRefusedThroughoutIsReportedAndTheProgramGoesOn) {
  hostfiles::SetMultinodeLocking(true);
  ChildResult child = RunInChild([&] {
    // The lock passes; every unlock call is refused.
    platform::FailSyscall(Syscall::Fcntl, 2, EAGAIN, true);
    ReportCountsAtExit();
    Assign();
    bool opened = hostfiles::OpenShared(sf);
    // The 47 calls in the report are one lock and 46 refused unlocks. LockCount is 0 even so, and
    // the header values are in place because they were read before the unlock.
    platform::EndProcess(opened && sf.LockCount == 0 && sf.RecordSize == RecordSize ? 0 : 1, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, Message("UNLOCK", 33));
  EXPECT_NE(child.Report.find("fcntl=47 "), std::string::npos) << child.Report;
}

// Each file operation in turn fails once; the run either completes, or ends
// the way its failure calls for, and never changes the file.
TEST_F(SharedFileTest, FaultLoopOverOpenAndReads) {
  const std::vector<uint8_t> original = ReadWholeFile(path);
  for (Syscall call : {Syscall::Open, Syscall::Fstat, Syscall::Pread, Syscall::Close}) {
    // Moves the fault one call further each round until a child exits with 10, meaning it made
    // fewer than nth such calls. The open and three reads make 4 preads, so nth 5 ends that
    // series; the bound of 20 stops a series that does not end by itself.
    for (uint64_t nth = 1;; ++nth) {
      ChildResult child = RunInChild([&] {
        platform::ResetSyscallCounts();
        platform::FailSyscall(call, nth, EIO, false);
        Assign();
        if (!hostfiles::OpenShared(sf)) platform::EndProcess(3, platform::EndReason::Complete);
        uint8_t buffer[RecordSize];
        for (int n = 1; n <= 3; ++n) hostfiles::ReadRecord(sf, n, buffer, sizeof buffer);
        hostfiles::CloseShared(sf);
        // The fault was never reached: the loop is done.
        platform::EndProcess(platform::SyscallCount(call) < nth ? 10 : 0, platform::EndReason::Complete);
      });
      std::string what = "call " + std::to_string(int(call)) + " nth " + std::to_string(nth);
      if (call == Syscall::Pread) {
        // A failed read has to stop the process, whether it is the header's or a record's. Exit
        // code 0 is not accepted, as it would mean the fault struck and was passed over.
        if (child.ExitCode == 2) EXPECT_EQ(child.Output, Message("READ", 30)) << what;
        else EXPECT_EQ(child.ExitCode, 10) << what;
      } else if (call == Syscall::Close) {
        EXPECT_TRUE(child.ExitCode == 0 || child.ExitCode == 10) << what << " closing is not checked";
        EXPECT_EQ(child.Output, "") << what;
      } else {
        EXPECT_TRUE(child.ExitCode == 3 || child.ExitCode == 10) << what << " " << child.ExitCode;
        EXPECT_EQ(child.Output, "") << what << ": a failed open shows nothing";
      }
      EXPECT_EQ(ReadWholeFile(path), original) << what;
      if (child.ExitCode == 10 || nth > 20) break;
    }
  }
}

constexpr const char* Locked = "another process holds these bytes locked";

// The same file, with the log of a child going to a file of its own.
class SharedFileLogTest : public SharedFileTest {
 protected:
  void SetUp() override {
    // The base comes first: it creates dir and the file, and canonical needs an existing path to
    // resolve.
    SharedFileTest::SetUp();
    logPath = dir + "/sysop.log";
    label = "\"" + path + "\" (native " + std::filesystem::canonical(path).string() + ")";
    hostfiles::SetMultinodeLocking(true);
  }
  // In a child: the log goes to logPath.
  void StartLog() {
    ::setenv("QUORVEX_LOG", logPath.c_str(), 1);
    // The variable has to be set before this call for the log to go to logPath. Tests that open
    // the file before StartLog keep the lines of the open out of the log.
    platform::LogStartup();
  }
  // Returns the result instead of asserting, so a child can turn it into an exit code.
  bool TryOpen() {
    Assign();
    return hostfiles::OpenShared(sf);
  }
  std::vector<std::string> Logged() {
    return testsupport::LogTexts(testsupport::ReadLogFile(logPath));
  }
  // "@" in a case's line stands for the file as a log line names it.
  std::string At(std::string text) const {
    // Each search starts again at the front, so this ends only if the label itself contains no
    // "@".
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, label);
    return text;
  }

  std::string logPath, label;
};

// Takes the first number with one decimal before " s", so "after waiting 25.3 s" gives 25.3. A
// line without one gives -1, which callers use to skip it.
double SecondsIn(const std::string& line) {
  std::smatch m;
  static const std::regex seconds(R"((\d+\.\d) s)");
  return std::regex_search(line, m, seconds) ? std::stod(m[1]) : -1;
}

// At namespace scope, like the count below, so that the sleep hook can use them without captures.
// Both are set before the fork and copied into the child.
testsupport::LockHolder Holder;
// At 0 the holder stays: the hook runs only after a refused lock call, when the count is at least
// 1.
int ReleaseAfterRefusals = 0;

TEST_F(SharedFileLogTest, AHeaderLockWaitIsLoggedOnceItHasLastedASecond) {
  // The "#" stands where WithoutSeconds has taken the measured time out of a line, so the rest can
  // be compared exactly.
  const std::string waiting =
      "lock of bytes 0-11 of @: refused, " + std::string(Locked) + "; waiting for # so far";
  struct Case {
    int refusals;  // before the other node lets go; 0: it never does
    std::vector<std::string> lines;  // before the end's
  } cases[] = {
      {2, {}},  // about half a second
      {4, {waiting, "lock of bytes 0-11 of @: went through after waiting #"}},
      {0,
       {waiting,
        "lock of bytes 0-11 of @: given up after waiting # (error 33: " + std::string(Locked) +
            ")",
        "LOCK error 33 on @, bytes 0-11: " + std::string(Locked)}},
  };
  // Each case starts without a log file, so the lines compared are those of its own child.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refusals) + " refusals");
    ::unlink(logPath.c_str());
    Holder = testsupport::HoldLock(path, 0, 12);
    ASSERT_TRUE(Holder.Locked);
    ReleaseAfterRefusals = c.refusals;
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      StartLog();
      platform::Sim().OnSleep = [](int64_t) {
        if (int64_t(platform::SyscallCount(Syscall::Fcntl)) == ReleaseAfterRefusals)
          testsupport::ReleaseLock(Holder);
      };
      TryOpen();
      platform::EndProcess(0, platform::EndReason::Complete);
    });
    testsupport::EndHolder(Holder);
    std::vector<std::string> lines = Logged(), own;
    for (const std::string& line : c.lines) own.push_back(At(line));
    for (std::string& line : lines) {
      double seconds = SecondsIn(line);
      if (seconds >= 0) {
        EXPECT_GE(seconds, 1.0) << line;
      }
      // 46 attempts with a wait of 9 ticks and the next tick's edge after each.
      if (line.find("given up") != std::string::npos) {
        // Ten ticks for each of 46 attempts make 460, and at about 18.2 ticks a second that is
        // about 25.3 seconds.
        EXPECT_NEAR(seconds, 25, 2) << line;
      }
      line = testsupport::WithoutSeconds(line);
    }
    EXPECT_EQ(lines, testsupport::EndedLog(own, testsupport::ExitLine(0)));
  }
}

TEST_F(SharedFileLogTest, ATransferWaitAndItsErrorNameTheBytes) {
  Open();
  testsupport::LockHolder holder = testsupport::HoldLock(path, DataOffset + RecordSize, RecordSize);
  ASSERT_TRUE(holder.Locked);
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    StartLog();
    uint8_t buffer[RecordSize];
    // No EndProcess follows, because the read is expected to end the child with exit code 2.
    hostfiles::ReadRecord(sf, 2, buffer, sizeof buffer);
  });
  testsupport::EndHolder(holder);
  EXPECT_EQ(child.ExitCode, 2);
  std::vector<std::string> lines = Logged();
  // Fatal because the next check uses lines[1], the line that reports giving up.
  ASSERT_GE(lines.size(), 2u);
  // 121 attempts with a wait of 9 ticks and the next tick's edge after each.
  EXPECT_NEAR(SecondsIn(lines[1]), 66, 4) << lines[1];
  for (std::string& line : lines) line = testsupport::WithoutSeconds(line);
  EXPECT_EQ(lines, testsupport::EndedLog(
                       {At("read of bytes 152-279 of @: refused, " + std::string(Locked) +
                           "; waiting for # so far"),
                        At("read of bytes 152-279 of @: given up after waiting # (error 33: " +
                           std::string(Locked) + ")"),
                        At("READ error 33 on @, bytes 152-279: " + std::string(Locked))},
                       testsupport::ExitLine(2)));
}

TEST_F(SharedFileLogTest, EveryStoppingErrorNamesTheFileAndTheCause) {
  struct Case {
    const char* what;
    // A plain function pointer, so the cases cannot capture and get the file as a parameter. Each
    // runs in a child with the log already started.
    void (*fault)(hostfiles::SharedFile& sf);  // after the file is open, unless it opens it
    int exitCode;
    std::string line;
  } cases[] = {
      {"a read the device fails",
       [](hostfiles::SharedFile& sf) {
         platform::FailSyscall(Syscall::Pread, 1, EIO, false);
         uint8_t buffer[RecordSize];
         hostfiles::ReadRecord(sf, 1, buffer, sizeof buffer);
       },
       2,
       "READ error 30 on @, bytes 24-151: read fault (the device reported an I/O error) "
       "(Input/output error)"},
      {"a write on a full disk",
       [](hostfiles::SharedFile& sf) {
         platform::FailSyscall(Syscall::Pwrite, 1, ENOSPC, false);
         uint8_t record[RecordSize] = {};
         hostfiles::WriteBytesAt(sf.File, record, DataOffset, RecordSize);
       },
       2,
       "WRITE error 101 on @, bytes 24-151: the disk is full, or the file is at its size limit "
       "(No space left on device)"},
      {"a record past the end",
       [](hostfiles::SharedFile& sf) {
         uint8_t buffer[RecordSize];
         // Record 6 would start at 24 + 5 * 128 = 664 and end at 791, the range the expected line
         // names.
         hostfiles::ReadRecord(sf, 6, buffer, sizeof buffer);
       },
       2, "READ error 100 on @, bytes 664-791: the file ends before these bytes"},
      {"the size query of the catch-up",
       [](hostfiles::SharedFile& sf) {
         // The file is open already, so the next fstat is the one the catch-up makes, and reading
         // past the end is what leads there. This failure ends with exit code 30 where the others
         // end with 2.
         platform::FailSyscall(Syscall::Fstat, 1, EIO, false);
         uint8_t buffer[RecordSize];
         hostfiles::ReadRecord(sf, 6, buffer, sizeof buffer);
       },
       30,
       "size query error 30 on @: read fault (the device reported an I/O error) (Input/output "
       "error)"},
      {"no lock room",
       [](hostfiles::SharedFile& sf) {
         platform::FailSyscall(Syscall::Fcntl, 1, ENOLCK, false);
         hostfiles::LockHeader(sf);
       },
       2, "LOCK error 36 on @, bytes 0-11: the lock table is full (No locks available)"},
      {"DOS too old for locking",
       [](hostfiles::SharedFile& sf) {
         // Changed after the open has passed its own check, which shows that LockHeader tests the
         // version as well.
         hostfiles::State.DosVersion = {3, 20};
         hostfiles::LockHeader(sf);
       },
       2, "@: LOCK refused: DOS 3.20 is reported, and multinode locking needs 3.30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(logPath.c_str());
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      // Leaves at once, without the exit steps, with a code that none of the cases expects, so a
      // failed open cannot pass for the fault being tried.
      if (!TryOpen()) ::_exit(99);
      StartLog();
      c.fault(sf);
    });
    EXPECT_EQ(child.ExitCode, c.exitCode);
    // The whole log is compared: the one error line and then the exit line, so an extra line fails
    // the case as well as a missing one.
    EXPECT_EQ(Logged(), testsupport::EndedLog({At(c.line)}, testsupport::ExitLine(c.exitCode)));
  }
}

}  // namespace
