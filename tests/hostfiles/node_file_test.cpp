/*
 * Checks what loading the configuration does to NODES.SL2: it is looked for in the data directory
 * and then beside CONFIG.SL2, extended with zero records up to NodeCount + 1, and read for this
 * node's record. Tests write both files through the fixture, load, close, and compare the bytes
 * left on disk. Loads expected to end the process or wait for a lock run in a child process, whose
 * exit code and output the parent then checks. System call counts and faults are set up just
 * before the call they are meant for.
 */
#include "hostfiles/node_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "hostfiles/state.h"
#include "multitask/detect.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/hostfiles/caller_fixture.h"
#include "tests/support/sim_machine.h"

namespace {

using callerfixture::CallerFixture;
using hostwriter::Bytes;

// Existing bytes that no extension may touch: never zero, never a record's
// own position, so a shifted or overwritten byte shows.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  // The values run from 1 to 251, and 251 is no multiple of the record size, so neighbouring
  // records differ: byte 0 is 1, byte 128 is 129 and byte 256 is 6.
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i % 251 + 1);
  return bytes;
}

struct NodeFileTest : CallerFixture {
  void TearDown() override {
    // Faults are cleared before the fixture closes its files, so that one left armed cannot strike
    // the clean-up.
    platform::ClearSyscallFaults();
    CallerFixture::TearDown();
  }
};

TEST_F(NodeFileTest, ExtendsWithZeroRecordsAndKeepsEveryWholeRecord) {
  struct Case {
    size_t Before;
    int16_t NodeCount;
    size_t After;
    size_t Kept;      // leading bytes that must stay as they were
    uint64_t Writes;  // one write per missing record
  };
  // The table needs (NodeCount + 1) * 128 bytes. With 200 bytes and a count of 2 it needs 384:
  // only the first 128 are a whole record, so the other 72 are overwritten and two records are
  // written. A count of -1 needs nothing, and a table that is already longer, such as 1280 bytes
  // for a count of 4, is not cut.
  const Case cases[] = {
      {0, 4, 640, 0, 5},      {640, 4, 640, 640, 0}, {512, 4, 640, 512, 1},
      {200, 2, 384, 128, 2},  {0, 0, 128, 0, 1},     {256, -1, 256, 256, 0},
      {1280, 4, 1280, 1280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Before << " bytes, NodeCount " << c.NodeCount);
    config.NodeCount = c.NodeCount;
    config.NodeNumber = 0;
    WriteConfig();
    Bytes before = Pattern(c.Before);
    WriteNodes(before);
    // Counting starts after the test has written its own files, so only the writes of the load are
    // counted.
    platform::ResetSyscallCounts();
    ASSERT_TRUE(Load());
    EXPECT_EQ(platform::SyscallCount(platform::Syscall::Pwrite), c.Writes);
    hostfiles::CloseConfiguration();
    Bytes after = ReadBack(data + "NODES.SL2");
    ASSERT_EQ(after.size(), c.After);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + long(c.Kept), after.begin()));
    for (size_t i = c.Kept; i < c.After; ++i) ASSERT_EQ(after[i], 0) << "byte " << i;
  }
}

// The zero records are written like any write of a multinode host: while
// another node holds the bytes locked, even only to read them, the append
// waits for it, and goes through once it is gone.
testsupport::LockHolder Reader;

TEST_F(NodeFileTest, AnAppendWaitsForAReadersLockOverItsBytes) {
  // Three nodes turn locking on and call for four records, 512 bytes, while the table has two.
  config.NodeCount = 3;
  config.NodeNumber = 1;
  WriteConfig();
  WriteNodes(Pattern(256));
  // The lock covers bytes 256 to 383, the first record to be appended. They lie past the end of
  // the file, which a lock may do.
  Reader = testsupport::HoldLock(data + "NODES.SL2", 256, 128, testsupport::LockKind::Shared);
  ASSERT_TRUE(Reader.Locked);
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 3, 1, 12, 0, 0));
    multitask::DetectMultitasker();
    // The lock is released only from within a simulated sleep, so the append can go through only
    // after the load has waited at least once.
    platform::Sim().OnSleep = [](int64_t) { testsupport::ReleaseLock(Reader); };
    bool loaded = Load();
    // The report travels apart from the child's output, which can therefore still be checked to be
    // empty.
    testsupport::ReportFromChild(std::to_string(platform::Sim().Sleeps > 0));
    platform::EndProcess(loaded ? 0 : 1, platform::EndReason::Complete);
  });
  testsupport::EndHolder(Reader);
  EXPECT_EQ(child.ExitCode, 0);
  EXPECT_EQ(child.Output, "");
  EXPECT_EQ(child.Report, "1") << "it waited";
  Bytes after = ReadBack(data + "NODES.SL2");
  ASSERT_EQ(after.size(), 512u);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 256, Pattern(256).begin()));
  for (size_t i = 256; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << "byte " << i;
}

TEST_F(NodeFileTest, ReadsThisNodesRecordIntoTheScratchBuffer) {
  config.NodeNumber = 2;
  config.NodeCount = 3;
  WriteConfig();
  // Records count from 0, so node 2 owns the third one, with 33. Four records are just what a
  // NodeCount of 3 needs, and nothing is appended.
  WriteNodes(hostwriter::BuildNodes({{11}, {22}, {33}, {44}}));
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::NodeUserNumber(hostfiles::State.NodeScratch), 33);
  EXPECT_TRUE(hostfiles::State.NodeFileOpen);
  EXPECT_EQ(hostfiles::NodeRecordCount(), 4);
}

TEST_F(NodeFileTest, FallsBackToTheBbsHomeDirectoryAndNeverCreatesTheTable) {
  WriteConfig();
  ASSERT_TRUE(hostwriter::WriteNodes(root + "/NODES.SL2", {{5}}));
  ASSERT_TRUE(Load());
  // The bare name shows that the table beside CONFIG.SL2 was opened, with the current directory as
  // an empty prefix; one from the data directory would carry its path.
  EXPECT_EQ(platform::FileNameOf(hostfiles::State.NodeFile), "NODES.SL2");
  hostfiles::CloseConfiguration();
  EXPECT_FALSE(std::filesystem::exists(data + "NODES.SL2"));
  // The fallback table is extended in place, from one record to two.
  EXPECT_EQ(ReadBack(root + "/NODES.SL2").size(), 256u);

  std::filesystem::remove(root + "/NODES.SL2");
  EXPECT_FALSE(Load());
  EXPECT_FALSE(hostfiles::State.NodeFileOpen);
  EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
  EXPECT_FALSE(std::filesystem::exists(root + "/NODES.SL2"));
  EXPECT_FALSE(std::filesystem::exists(data + "NODES.SL2"));
}

// Nodes above 255 are supported: their records lie past byte 32768.
TEST_F(NodeFileTest, SupportsTablesPastRecord255) {
  // Record 300 starts at byte 300 * 128 = 38400 and is among the 45 that are missing, so the load
  // can read it only once the extension is done.
  config.NodeCount = 300;
  config.NodeNumber = 300;
  WriteConfig();
  WriteNodes(Pattern(256 * 128));
  ASSERT_TRUE(Load());
  hostfiles::CloseConfiguration();
  Bytes after = ReadBack(data + "NODES.SL2");
  ASSERT_EQ(after.size(), 301u * 128);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + 256 * 128, Pattern(256 * 128).begin()));
  for (size_t i = 256 * 128; i < after.size(); ++i) ASSERT_EQ(after[i], 0) << "byte " << i;
}

// A count that wrapped at 65,536 records would make a huge table look short
// and the extension would write zeros over live node records.
TEST_F(NodeFileTest, HugeTablesCountAsFullAndAreNeverWrittenOver) {
  const size_t records[] = {65535, 65536, 65537, 70000};
  for (size_t count : records) {
    SCOPED_TRACE(testing::Message() << count << " records");
    config.NodeCount = 200;
    config.NodeNumber = 2;
    WriteConfig();
    // Sparse but for the live records at the front.
    const Bytes live = Pattern(201 * 128);
    WriteNodes(live);
    // Growing the file this way adds a hole that reads as zeros, so even 70000 records cost little
    // disk space.
    std::filesystem::resize_file(data + "NODES.SL2", count * 128);
    platform::ResetSyscallCounts();
    ASSERT_TRUE(Load());
    // The count stops at 65535. Kept in 16 bits, 65537 records would count as 1, far below the 201
    // needed here.
    EXPECT_EQ(hostfiles::NodeRecordCount(), count > 65535 ? 65535 : count);
    EXPECT_EQ(platform::SyscallCount(platform::Syscall::Pwrite), 0u);
    hostfiles::CloseConfiguration();
    EXPECT_EQ(std::filesystem::file_size(data + "NODES.SL2"), count * 128);
    Bytes after = ReadBack(data + "NODES.SL2");
    EXPECT_TRUE(std::equal(live.begin(), live.end(), after.begin()));
  }
}

TEST_F(NodeFileTest, NodeWithoutARecordIsAReadErrorWithExitCode2) {
  struct Case {
    int16_t NodeCount, NodeNumber;
  };
  // With a count of 3 the table gets records 0 to 3, so neither 5 nor -1 is in it. With a count of
  // -1 nothing is appended, and the empty table lacks even record 0.
  for (Case c : {Case{3, 5}, Case{3, -1}, Case{-1, 0}}) {
    SCOPED_TRACE(testing::Message() << "NodeCount " << c.NodeCount << ", NodeNumber " << c.NodeNumber);
    config.NodeCount = c.NodeCount;
    config.NodeNumber = c.NodeNumber;
    WriteConfig();
    WriteNodes({});
    // The read error ends the process, so the load runs in a child.
    auto child = testsupport::RunInChild([] { Load(); });
    EXPECT_EQ(child.ExitCode, 2);
    EXPECT_NE(child.Output.find("READ Error 100 on file " + data + "NODES.SL2"), std::string::npos)
        << child.Output;
    // The extension still happened first (a negative count writes nothing).
    EXPECT_EQ(ReadBack(data + "NODES.SL2").size(), c.NodeCount < 0 ? 0u : 128u * (c.NodeCount + 1));
  }
}

TEST_F(NodeFileTest, FailedSizeQueryEndsThroughTheIoFailureStop) {
  config.NodeCount = 0;
  config.NodeNumber = 0;
  WriteConfig();
  WriteNodes(Pattern(128));
  auto child = testsupport::RunInChild([] {
    if (!Load()) return;
    // The fault is armed after the load, so that it meets the size query of NodeRecordCount and
    // not one made while opening.
    platform::FailSyscall(platform::Syscall::Fstat, 1, EIO, true);
    hostfiles::NodeRecordCount();
  });
  EXPECT_EQ(child.ExitCode, platform::DosReadFault);
  EXPECT_NE(child.Output.find("30"), std::string::npos) << child.Output;
  EXPECT_EQ(ReadBack(data + "NODES.SL2"), Pattern(128));
}

}  // namespace
