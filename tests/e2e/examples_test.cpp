// The examples a sysop starts from: the host laid out on drive letters, run
// with the environment its README gives, and the door wrapper run on it as a
// host would run it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/cp437.h"
#include "tests/support/command.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::ScreenResult;

// Raw code page 437 output as a BBS terminal program shows it: each byte
// from 80h up is its glyph (the escape sequences are plain ASCII).
ScreenResult ShownByACp437Terminal(const std::string& output) {
  std::string utf8;
  for (char c : output) {
    if (uint8_t(c) < 0x80) {
      utf8 += c;
      continue;
    }
    char glyph[4];
    utf8.append(glyph, platform::Cp437ToUtf8(uint8_t(c), glyph));
  }
  return testsupport::DecodeScreen(utf8);
}

struct ExamplesE2e : ::testing::Test {
  std::string dir, driveC, nodeDir;

  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    driveC = dir + "/c";
    nodeDir = dir + "/node1";
    fs::create_directory(nodeDir);
    testsupport::CommandResult mkhost = testsupport::RunCommand(
        testsupport::MkhostBinary() + " " + testsupport::SourceDir() + "/examples/drives/host.json " +
        driveC);
    ASSERT_EQ(mkhost.ExitCode, 0) << mkhost.Output;
  }
  void TearDown() override { testsupport::RemoveTree(dir); }

  std::string Log() const {
    std::ifstream in(dir + "/quorvex.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// The drive-letter host's listing as the README's node sees it: both message
// directories, the order of C:\BBS\MAIN.SUB, the caller from C:\BBS\DATA\.
void ExpectTheMillPondListing(const ScreenResult& screen) {
  EXPECT_EQ(screen.TrimmedRow(1), "Quorvex v2.0" + std::string(80 - 12 - 7, ' ') + "GENERAL");
  const char* names[] = {"* NEWS", "* GENERAL", "  TECH", "* FISHING", "  BIRDS", "  SWAP", "* CREW"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(screen.Row(4 + i).substr(0, 9).find(names[i]), 0u) << screen.ScreenText();
  EXPECT_NE(screen.Row(9).find("Zoë Marchetti"), std::string::npos) << screen.ScreenText();
  EXPECT_NE(screen.Row(11).find("Totals:   1388/36"), std::string::npos) << screen.ScreenText();
  EXPECT_EQ(screen.Row(25).find(" User: Robin Ashby"), 0u) << screen.ScreenText();
}

TEST_F(ExamplesE2e, TheDriveLetterHostListsWithTheEnvironmentOfItsReadme) {
  RunOptions options;
  options.WorkDir = nodeDir;
  options.Set = {{"QUORVEX_DRIVE_C", driveC}, {"RADEZ", "C:\\BBS"},
                 {"QUORVEX_LOG", dir + "/quorvex.log"}};
  ScreenResult screen = testsupport::RunInPty(options);
  ASSERT_TRUE(screen.Started);
  ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  ExpectTheMillPondListing(screen);
  EXPECT_NE(Log().find("node 1: exit code 0"), std::string::npos) << Log();
}

// The wrapper as a host runs it: the script itself, the node number as its
// argument, RADEZ and the charset from the script's own defaults.
TEST_F(ExamplesE2e, TheDoorWrapperSetsTheNodesEnvironmentAndPassesTheExitCodeOn) {
  struct Case {
    const char* Name;
    std::string DriveC, NodeDir;
    int ExitCode;
    const char* LogSays;
  };
  const Case cases[] = {
      {"a node of the host", driveC, nodeDir, 0, "node 1: exit code 0"},
      {"drive C: mapped to nothing", dir + "/nowhere", nodeDir, 37, "exit code 37"},
      {"no node directory", driveC, dir + "/node9", 2, "quorvex-door["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(dir + "/quorvex.log");
    RunOptions options;
    options.Binary = testsupport::SourceDir() + "/examples/door/quorvex-door";
    options.Args = {"1"};
    options.WorkDir = dir;
    options.Set = {{"QUORVEX", testsupport::QuorvexBinary()},
                   {"QUORVEX_NODE_DIR", c.NodeDir},
                   {"QUORVEX_DRIVE_C", c.DriveC},
                   {"QUORVEX_LOG", dir + "/quorvex.log"}};
    ScreenResult screen = testsupport::RunInPty(options);
    ASSERT_TRUE(screen.Started);
    ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
    EXPECT_EQ(screen.ExitCode, c.ExitCode) << screen.ScreenText();
    EXPECT_NE(Log().find(c.LogSays), std::string::npos) << Log();
    if (c.ExitCode == 0) {
      EXPECT_NE(screen.Output.find("Zo\x89 Marchetti"), std::string::npos) << "raw code page 437";
      ExpectTheMillPondListing(ShownByACp437Terminal(screen.Output));
    }
    if (c.ExitCode == 2) {
      EXPECT_EQ(screen.Output, "") << "nothing on the caller's screen";
    }
  }
}

}  // namespace
