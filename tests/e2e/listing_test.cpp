// The listing's lines: joined mark, name, description, counts and sub-sysop
// at their columns and in their slots, and the totals they add up to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/host_fixture.h"

namespace {

using testsupport::ScreenResult;

// Distinct slots: 2 white, 3 yellow on blue, 5 cyan, 6 light cyan, 7 light green.
constexpr uint8_t Slot2 = 0x0F, Slot5 = 0x03, Slot6 = 0x0B, Slot7 = 0x0A;

hostwriter::HostSubboard Board(const std::string& name, int32_t messageCount, int32_t highMessage,
                               const std::string& subSysop = "Sam Sysop") {
  hostwriter::HostSubboard s;
  s.Directory.Name = name;
  s.Directory.Description = "old " + name;  // the base header's copy is what shows
  s.Directory.SubSysop = "old";
  s.Header.Description = "About " + name;
  s.Header.SubSysop = subSysop;
  s.Header.MessageCount = messageCount;
  s.Header.HighMessage = highMessage;
  return s;
}

struct ListingE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    e2e::SetDistinctColours(host.Config);
    host.Config.CallerFromConfig = 0;  // no time limit: the region stays below the header
    host.Nodes = {{1}};
    hostwriter::UserFields caller;
    caller.UserName = "Ann Smith";
    caller.CurrentSubboard = "CHAT";
    caller.AccessLevel = 50;
    host.Users = {caller};
  }
};

TEST_F(ListingE2e, LinesShowMarksCountsAndTotals) {
  auto alpha = Board("ALPHA", 100, 120);  // not a member: new count 0
  alpha.Directory.Listed = 2;                // any byte but 0 lists a subboard
  auto bignew = Board("BIGNEW", 500, 12345);
  bignew.Members = {{"ann smith", 0}};
  auto bigshown = Board("BIGSHOWN", 12345, 12345);
  bigshown.Directory.Listed = 0xFF;
  auto chat = Board("CHAT", 10, 10);  // the current subboard, not joined
  auto desc40 = Board("DESC40", 5, 7);
  desc40.Header.Description = std::string(40, 'D');
  auto hidden = Board("HIDDEN", 1, 1);
  hidden.Directory.Listed = 0;
  auto locked = Board("LOCKED", 1, 1);
  locked.Directory.MinLevel = 51;
  auto nobase = Board("NOBASE", 0, 0);
  nobase.HasBase = false;
  nobase.Directory.Description = "No base yet";
  nobase.Directory.SubSysop = "Eighteen Chars Sub";
  auto reader = Board("READER", 160, 150);
  reader.Members = {{"ANN SMITH", 200}};  // read past the high message: 0 new
  auto tech = Board("TECH", 100, 120, "A sub-sysop name of 25 ch");
  tech.Members = {{"Zed", 1}, {"Ann Smith", 90}, {"Bob", 3}};
  host.Subboards = {tech, reader, nobase, locked, hidden, desc40, chat, bigshown, bignew, alpha};

  ScreenResult screen = WriteHostAndRun();
  ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(screen.Row(3).substr(0, 10), "  Subboard");
  const std::string expected[] = {
      "  ALPHA    About ALPHA ............................. 100/0   Sam Sysop",
      "* BIGNEW   About BIGNEW ............................ 500/12345Sam Sysop",
      "  BIGSHOWN About BIGSHOWN ..........................12345/0   Sam Sysop",
      "+ CHAT     About CHAT ..............................  10/0   Sam Sysop",
      "  DESC40   " + std::string(40, 'D') + "    5/0   Sam Sysop",
      "  NOBASE   No base yet .............................          Eighteen Chars Sub",
      "",
      "* READER   About READER ............................ 150/0   Sam Sysop",
      "* TECH     About TECH .............................. 100/30  A sub-sysop name o",
  };
  for (int i = 0; i < 9; ++i) EXPECT_EQ(screen.TrimmedRow(4 + i), expected[i]) << "row " << 4 + i;

  // ALPHA, row 4: the slots of each field.
  EXPECT_EQ(screen.Cell(1, 4).Attr, Slot6);
  EXPECT_EQ(screen.Cell(3, 4).Attr, Slot2);
  EXPECT_EQ(screen.Cell(12, 4).Attr, Slot5);
  EXPECT_EQ(screen.Cell(53, 4).Attr, Slot5);  // blanks before the count
  EXPECT_EQ(screen.Cell(54, 4).Attr, Slot2);
  EXPECT_EQ(screen.Cell(57, 4).Attr, Slot6);
  EXPECT_EQ(screen.Cell(58, 4).Attr, Slot2);
  EXPECT_EQ(screen.Cell(62, 4).Attr, Slot2);
  // The current subboard's mark blinks; its name does not.
  EXPECT_EQ(screen.Cell(1, 7).Attr, Slot6 | 0x80);
  EXPECT_EQ(screen.Cell(3, 7).Attr, Slot2);
  EXPECT_EQ(screen.Cell(1, 12).Attr, Slot6);
  // No base: ten blanks in slot 5, the sub-sysop from column 63 to 80.
  EXPECT_EQ(screen.Cell(53, 9).Attr, Slot5);
  EXPECT_EQ(screen.Cell(62, 9).Attr, Slot5);
  EXPECT_EQ(screen.Cell(80, 9).Attr, Slot2);
  // Totals: HighMessage of every opened base; new counts of the joined ones.
  EXPECT_EQ(screen.Row(13).substr(42, 21), "Totals:  25097/12375 ") << screen.ScreenText();
  EXPECT_EQ(screen.Cell(57, 13).Attr, Slot6);
  EXPECT_EQ(screen.Cell(50, 13).Attr, Slot7);
}

TEST_F(ListingE2e, HeaderFileWithoutMemberFileShowsNoCounts) {
  auto lost = Board("LOST", 40, 50, "Keeper");
  lost.Members = {{"Ann Smith", 10}};
  lost.Files.WriteMembers = false;
  host.Subboards = {lost};
  ScreenResult screen = WriteHostAndRun();
  ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  // The header still refreshed the description, but nothing is counted.
  EXPECT_EQ(screen.TrimmedRow(4), "  LOST     About LOST ..............................          Keeper");
  EXPECT_EQ(screen.Row(5).substr(42, 16), "Totals:      0/0");
}

TEST_F(ListingE2e, OrderFileChoosesTheSubboardsUnlessItCannotBeOpenedReadWrite) {
  host.Users[0].CurrentSubboard = "";
  for (const char* name : {"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH"})
    host.Subboards.push_back(Board(name, 1, 1));
  host.HasOrderFile = true;
  host.OrderFileText = "# listed after MAIL and BULLETIN\r\n  tech\r\nGENERAL\r\n";
  struct Case {
    const char* what;
    mode_t mode;
    std::vector<std::string> names;
  } cases[] = {
      {"readable and writable", 0644, {"MAIL", "BULLETIN", "TECH", "GENERAL"}},
      {"read-only: as if absent", 0444, {"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(WriteHostFiles());
    chmod((dir + "/MAIN.SUB").c_str(), c.mode);
    ScreenResult screen = Run();
    ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
    for (size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(screen.Row(3 + int(i)).substr(2, 9), (c.names[i] + "         ").substr(0, 9));
    EXPECT_EQ(screen.Row(3 + int(c.names.size())).substr(42, 7), "Totals:") << screen.ScreenText();
  }
}

TEST_F(ListingE2e, OrderFileThatIsAFifoIsTreatedAsAbsent) {
  host.Users[0].CurrentSubboard = "";
  for (const char* name : {"CHAT", "MAIL"}) host.Subboards.push_back(Board(name, 1, 1));
  ASSERT_NO_FATAL_FAILURE(WriteHostFiles());
  ASSERT_EQ(mkfifo((dir + "/MAIN.SUB").c_str(), 0644), 0);
  testsupport::RunOptions options;
  options.TimeoutMs = 5000;
  ScreenResult screen = Run(options);
  ASSERT_FALSE(screen.TimedOut);
  ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(screen.Row(3).substr(2, 4), "CHAT");
  EXPECT_EQ(screen.Row(4).substr(2, 4), "MAIL");
}

// Another node posts to a base and its caller reads while the prompt waits
// before that base's line: the line shows the base as it is after the
// pause, header and member record alike.
TEST_F(ListingE2e, ABaseChangedDuringAPauseIsShownAsItIsAfterThePause) {
  host.Users[0].CurrentSubboard = "";
  host.Users[0].PageLength = 24;  // the pause comes before the 21st line
  for (int n = 1; n <= 20; ++n) host.Subboards.push_back(Board("A" + std::to_string(100 + n), 1, 1));
  auto beta = Board("BETA", 1000, 1000);
  beta.Members = {{"Ann Smith", 0}};
  host.Subboards.push_back(beta);
  testsupport::KeyStep answer{"More...", "\r"};
  answer.Action = [&] {
    beta.Header.MessageCount = beta.Header.HighMessage = 1500;
    beta.Members = {{"Ann Smith", 1400}};
    std::string error;
    ASSERT_TRUE(hostwriter::WriteMessageBase(dir + "/BETA", beta.Header,
                                             hostwriter::MemberTree(beta.Members), {}, &error))
        << error;
  };
  testsupport::RunOptions options;
  options.Keys = {answer};
  ScreenResult screen = WriteHostAndRun(options);
  ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  const std::string text = screen.ScreenText();
  EXPECT_NE(text.find("* BETA     About BETA ..............................1500/100 Sam Sysop\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Totals:   1520/100\n"), std::string::npos) << text;
}

}  // namespace
