// Other nodes of a multinode host at work while the real binary lists: a
// node that only reads the same files (another Quorvex) never holds a run
// up; one updating a record under its lock (a DOS node) is waited for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"

namespace {

using testsupport::LockKind;
using testsupport::ScreenResult;

constexpr int Subboards = 3;

struct NodesE2e : e2e::HostE2e {
  std::string logPath;

  void SetUp() override {
    HostE2e::SetUp();
    e2e::PagedHost(host, Subboards);
    host.Config.NodeCount = 2;
    host.Nodes = {{1}, {1}, {1}};
    for (hostwriter::HostSubboard& s : host.Subboards) s.Members = {{"Ann Smith", 1}, {"Zoe", 2}};
    logPath = dir + "/quorvex.log";
    WriteHostFiles();
  }
  ScreenResult RunLogged() {
    testsupport::RunOptions options;
    options.Set = {{"QUORVEX_LOG", logPath}};
    return Run(options);
  }
  std::vector<std::string> Logged() { return testsupport::LogTexts(testsupport::ReadLogFile(logPath)); }
  // The rows of the listing (the status line's clock may move on between runs).
  static std::string Listing(const ScreenResult& screen) {
    std::string rows;
    for (int row = 1; row <= 24; ++row) rows += screen.TrimmedRow(row) + "\n";
    return rows;
  }
};

TEST_F(NodesE2e, ReadersOnOtherNodesNeverHoldARunUp) {
  const ScreenResult alone = RunLogged();
  ASSERT_EQ(alone.ExitCode, 0) << alone.ScreenText();
  ASSERT_NE(alone.ScreenText().find("Totals:"), std::string::npos) << alone.ScreenText();
  std::remove(logPath.c_str());

  // Another node in the middle of reading every header this run locks, and
  // the member records it reads.
  std::vector<std::string> headers = {"USER.SL2", "SUBBOARD.SL2"};
  for (int n = 1; n <= Subboards; ++n)
    for (const char* extension : {".HDR", ".MBR"}) headers.push_back(e2e::BoardName(n) + extension);
  std::vector<testsupport::LockHolder> readers;
  for (const std::string& file : headers) {
    readers.push_back(testsupport::HoldLock(dir + "/" + file, 0, 12, LockKind::Shared));
    if (file.ends_with(".MBR"))
      readers.push_back(testsupport::HoldLock(dir + "/" + file, 24, 256, LockKind::Shared));
  }
  for (const testsupport::LockHolder& r : readers) ASSERT_TRUE(r.Locked);
  const ScreenResult beside = RunLogged();
  for (testsupport::LockHolder& r : readers) testsupport::EndHolder(r);

  EXPECT_EQ(beside.ExitCode, 0);
  EXPECT_EQ(Listing(beside), Listing(alone));
  for (const std::string& line : Logged()) {
    EXPECT_EQ(line.find("refused"), std::string::npos) << "no wait: " << line;
    EXPECT_EQ(line.find("LOCK"), std::string::npos) << line;
  }
}

// A DOS node under an emulator holds a member record in its classic POSIX
// lock; it lets go once the run has waited long enough to say so in the log.
TEST_F(NodesE2e, ARecordADosNodeHoldsIsWaitedForAndThenRead) {
  const ScreenResult alone = RunLogged();
  ASSERT_EQ(alone.ExitCode, 0) << alone.ScreenText();
  std::remove(logPath.c_str());

  const std::string members = dir + "/" + e2e::BoardName(1) + ".MBR";
  testsupport::LockHolder dosNode = testsupport::HoldLock(members, 24, 128, LockKind::ClassicExclusive);
  ASSERT_TRUE(dosNode.Locked);
  std::future<void> letGo = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000; ++i) {
      for (const std::string& line : Logged())
        if (line.find("refused") != std::string::npos) return testsupport::ReleaseLock(dosNode);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    testsupport::ReleaseLock(dosNode);
  });
  const ScreenResult waited = RunLogged();
  letGo.wait();
  testsupport::EndHolder(dosNode);

  EXPECT_EQ(waited.ExitCode, 0);
  EXPECT_EQ(Listing(waited), Listing(alone));
  std::vector<std::string> waits;
  for (const std::string& line : Logged())
    if (line.starts_with("read of bytes")) waits.push_back(line);
  const std::string bytes = "read of bytes 24-151 of \"" + e2e::BoardName(1) + ".MBR\"";
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_TRUE(waits[0].starts_with(bytes)) << waits[0];
  EXPECT_NE(waits[0].find(": refused, another process holds these bytes locked; waiting for"),
            std::string::npos) << waits[0];
  EXPECT_TRUE(waits[1].starts_with(bytes)) << waits[1];
  EXPECT_NE(waits[1].find(": went through after waiting"), std::string::npos) << waits[1];
}

}  // namespace
