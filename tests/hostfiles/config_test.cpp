/*
 * Checks where CONFIG.SL2 and its node table are looked for, which values are derived from the
 * record, and what a failed load or a close leaves behind. Each test writes host files into
 * directories below a scratch root, loads them, and compares the accessors and hostfiles::State
 * with what was written. That state is global to the process, so SetUp initialises the console,
 * the shared files and the configuration in turn, and tests that load in a loop initialise the
 * configuration again for each case. Directories beside the current one serve as targets for
 * RADEZ.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostfiles/config.h"
#include "hostfiles/node_file.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "multitask/delay.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/config_writer.h"

namespace {

namespace fs = std::filesystem;
using hostwriter::ConfigFields;

// A scratch directory that is also the current directory for the test.
struct ConfigTest : ::testing::Test {
  std::string root;
  fs::path saved;

  void SetUp() override {
    root = testsupport::MakeTempDir();
    saved = fs::current_path();
    fs::create_directory(root + "/cwd");
    fs::current_path(root + "/cwd");
    unsetenv("RADEZ");
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
  }
  // The environment outlives a test, so both variables are removed here even when a test stopped
  // halfway through.
  void TearDown() override {
    hostfiles::CloseConfiguration();
    fs::current_path(saved);
    unsetenv("RADEZ");
    unsetenv("QUORVEX_DRIVE_D");
    testsupport::RemoveTree(root);
  }
  // A valid CONFIG.SL2 and a node table holding records 0 and 1 in `dir`.
  void WriteHost(const std::string& dir, const ConfigFields& fields = ConfigFields()) {
    fs::create_directories(dir);
    ASSERT_TRUE(hostwriter::WriteConfig(dir + "/CONFIG.SL2", fields));
    ASSERT_TRUE(hostwriter::WriteFile(dir + "/NODES.SL2", hostwriter::Bytes(2 * 128, 0)));
  }
  bool Load() { return hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes); }
};

// An empty BbsDirectory stands for the current directory. Both places hold a valid host, so a
// wrong order would show as the RADEZ path, and the second load shows that a close does not make
// the search move on to RADEZ.
TEST_F(ConfigTest, CurrentDirectoryWinsOverRadezAndIsSearchedAgain) {
  WriteHost(root + "/cwd");
  WriteHost(root + "/other");
  setenv("RADEZ", (root + "/other").c_str(), 1);
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::State.BbsDirectory, "");
  hostfiles::CloseConfiguration();
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::State.BbsDirectory, "");
}

TEST_F(ConfigTest, RadezIsUsedWhenTheCurrentDirectoryHasNone) {
  WriteHost(root + "/bbs");
  setenv("RADEZ", (root + "/bbs").c_str(), 1);
  ASSERT_TRUE(Load());
  // A DOS separator is added to the value of RADEZ, which is why the expected text mixes both
  // kinds of slash.
  EXPECT_EQ(hostfiles::State.BbsDirectory, root + "/bbs\\");
  // The second load searches only where the first one settled, even with RADEZ gone.
  hostfiles::CloseConfiguration();
  unsetenv("RADEZ");
  // This host is a decoy: a search started afresh would find it first and give an empty
  // BbsDirectory.
  WriteHost(root + "/cwd");
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::State.BbsDirectory, root + "/bbs\\");
}

TEST_F(ConfigTest, RadezIsCutToSixtyCharacters) {
  std::string dir = root + "/";
  while (dir.size() < 60) dir += 'd';
  // A scratch root longer than 59 characters leaves no room for the 60-character name, and the
  // test stops here instead of failing for an unrelated reason.
  ASSERT_EQ(dir.size(), 60u);
  WriteHost(dir);
  // The value is 200 characters long, but only its first 60 name a directory that exists, so the
  // load succeeds only if the rest is dropped.
  setenv("RADEZ", (dir + std::string(140, 'x')).c_str(), 1);
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::State.BbsDirectory, dir + "\\");
}

// The load can succeed only if D: is mapped to the scratch directory through QUORVEX_DRIVE_D;
// BbsDirectory keeps the drive form, not the mapped path.
TEST_F(ConfigTest, DriveLetterRadezGetsNoBackslash) {
  WriteHost(root + "/drive-d");
  setenv("QUORVEX_DRIVE_D", (root + "/drive-d").c_str(), 1);
  setenv("RADEZ", "D:", 1);
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::State.BbsDirectory, "D:");
}

TEST_F(ConfigTest, NothingFoundLeavesEverythingClosed) {
  struct Case {
    const char* what;
    void (*prepare)(const std::string& root);
  } cases[] = {
      {"no file, no RADEZ", [](const std::string&) {}},
      {"RADEZ names a directory without it", [](const std::string& r) { setenv("RADEZ", r.c_str(), 1); }},
      {"a directory named CONFIG.SL2", [](const std::string& r) { fs::create_directory(r + "/cwd/CONFIG.SL2"); }},
      {"unmapped drive", [](const std::string&) { setenv("RADEZ", "Q:\\BBS", 1); }},
  };
  // The cases share one tree: the directory named CONFIG.SL2 made by the third is still there for
  // the fourth. RADEZ is removed after each one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hostfiles::InitConfiguration();
    c.prepare(root);
    EXPECT_FALSE(Load());
    EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
    EXPECT_FALSE(hostfiles::State.NodeFileOpen);
    unsetenv("RADEZ");
  }
}

// CONFIG.SL2 itself is valid here, so the failure comes after it was found. It must not stay open,
// and the absent table must not be created.
TEST_F(ConfigTest, MissingNodeTableFailsTheLoad) {
  WriteHost(root + "/cwd");
  fs::remove(root + "/cwd/NODES.SL2");
  EXPECT_FALSE(Load());
  EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
  EXPECT_FALSE(fs::exists(root + "/cwd/NODES.SL2"));
}

// Locking depends on having more than one node: a count of 2 gives 1, while 1, 0 and -3 give 0.
// NodeCount still returns the count as stored, negative or not.
TEST_F(ConfigTest, DerivedValuesFollowTheRecord) {
  struct Case {
    int16_t nodeCount;
    uint8_t locking;
  } cases[] = {{1, 0}, {2, 1}, {0, 0}, {-3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeCount);
    ConfigFields fields;
    fields.NodeCount = c.nodeCount;
    // Record 0 is in the table for each of these counts, so reading this node's record cannot fail
    // the load.
    fields.NodeNumber = 0;
    fields.DelayMethod = 7;
    fields.ConfigVersion = 200;
    WriteHost(root + "/cwd", fields);
    hostfiles::InitConfiguration();
    ASSERT_TRUE(Load());
    EXPECT_EQ(hostfiles::State.MultinodeLocking, c.locking);
    EXPECT_EQ(multitask::State.DelayMethod, 7);
    EXPECT_EQ(hostfiles::NodeCount(), c.nodeCount);
    hostfiles::CloseConfiguration();
    // Locking is process-wide, so the case with two nodes must not hand it on to the next case or
    // test.
    hostfiles::SetMultinodeLocking(false);
  }
}

TEST_F(ConfigTest, FieldsAreReadFromTheirOffsets) {
  ConfigFields f;
  f.NodeNumber = 3;
  f.NodeCount = 0;
  // No table is written for this DOS path; the load relies on the NODES.SL2 beside CONFIG.SL2.
  f.DataDirectory = "C:\\BBS\\DATA\\";
  f.CurrentUserNumber = 77;
  f.LogonHour = 23;
  f.LogonMinute = 50;
  f.StatusFlagA = 1;
  f.StatusFlagS = 2;
  f.PromptIdleLimit = 9;
  f.CallerFromConfig = 1;
  f.OrderFileName = "ORDER.TXT";
  f.StatusFlagI = 1;
  WriteHost(root + "/cwd", f);
  // NodeNumber 3 must exist in the table (it is read when the table opens).
  ASSERT_TRUE(hostwriter::WriteFile(root + "/cwd/NODES.SL2", hostwriter::Bytes(4 * 128, 0)));
  ASSERT_TRUE(Load());
  EXPECT_EQ(hostfiles::NodeNumber(), 3);
  EXPECT_EQ(hostfiles::DataDirectory(), "C:\\BBS\\DATA\\");
  EXPECT_EQ(hostfiles::CurrentUserNumber(), 77);
  EXPECT_EQ(hostfiles::LogonHour(), 23);
  EXPECT_EQ(hostfiles::LogonMinute(), 50);
  EXPECT_EQ(hostfiles::StatusFlagA(), 1);
  EXPECT_EQ(hostfiles::StatusFlagN(), 0);
  EXPECT_EQ(hostfiles::StatusFlagS(), 2);
  EXPECT_EQ(hostfiles::PromptIdleLimit(), 9);
  EXPECT_EQ(hostfiles::CallerFromConfig(), 1);
  EXPECT_EQ(hostfiles::OrderFileName(), "ORDER.TXT");
  EXPECT_EQ(hostfiles::StatusFlagI(), 1);
}

TEST_F(ConfigTest, ColourSlots) {
  struct Case {
    // Slot 3 is background * 16 + foreground, held in a byte and stripped of the blink bit 80h. So
    // 1 * 16 + 15 = 31, 9 * 16 + 14 = 158 becomes 30, and 16 * 16 + 7 = 263 wraps to 7.
    uint8_t fg, bg, slot3;
  } cases[] = {{15, 1, 31}, {14, 9, 30}, {7, 16, 7},
               // A band of exactly 128 loses its blink bit; 127 has none to lose.
               {0, 8, 0}, {15, 7, 127}};
  for (const Case& c : cases) {
    ConfigFields f;
    f.ColourBytes[1] = c.fg;
    f.ColourBytes[2] = c.bg;
    f.ColourBytes[0] = 0x8F;  // slot 2 keeps its blink bit
    WriteHost(root + "/cwd", f);
    hostfiles::InitConfiguration();
    // Slot 1 comes from the text attribute in force when the slots are taken, not from the record,
    // so it is set to a known value first.
    platform::SetTextAttr(0x17);
    ASSERT_TRUE(Load());
    hostfiles::TakeColourSlots();
    EXPECT_EQ(platform::ColourSlots[3], c.slot3) << int(c.fg) << "," << int(c.bg);
    EXPECT_EQ(platform::ColourSlots[1], 0x17);
    EXPECT_EQ(platform::ColourSlots[2], 0x8F);
    // Slots 4 to 6 use the colour byte one below their own number; from slot 7 on the two numbers
    // agree.
    EXPECT_EQ(platform::ColourSlots[6], f.ColourBytes[5]);
    EXPECT_EQ(platform::ColourSlots[7], f.ColourBytes[7]);  // 2153 is skipped
    EXPECT_EQ(platform::ColourSlots[10], f.ColourBytes[10]);
    hostfiles::CloseConfiguration();
  }
}

// Closing twice has to work because TearDown closes once more after tests that already did so
// themselves.
TEST_F(ConfigTest, SecondCloseClosesNothing) {
  WriteHost(root + "/cwd");
  ASSERT_TRUE(Load());
  hostfiles::CloseConfiguration();
  EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
  hostfiles::CloseConfiguration();
  EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
  EXPECT_FALSE(hostfiles::State.NodeFileOpen);
}

}  // namespace
