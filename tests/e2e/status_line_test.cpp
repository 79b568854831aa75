// The status line, the header rows and where the listing region begins, as
// the caller's terminal shows them.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/e2e/host_fixture.h"

namespace {

using testsupport::ScreenResult;

// Slots from the default colour bytes: 3 is yellow (14) on blue (1).
constexpr uint8_t Slot3 = 0x1E;
constexpr uint8_t Slot6 = 11;
constexpr uint8_t Slot9 = 14;

int16_t LocalMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return int16_t(local.tm_hour * 60 + local.tm_min);
}

struct StatusLineE2e : e2e::HostE2e {
  int16_t logon = 0;

  void SetUp() override {
    HostE2e::SetUp();
    // The caller logged on this minute, so the time on line is 0 (or 1 when
    // the minute turns during the run).
    logon = LocalMinutes();
    host.Config.LogonHour = uint8_t(logon / 60);
    host.Config.LogonMinute = uint8_t(logon % 60);
    host.Config.NodeNumber = 3;
    host.Config.NodeCount = 4;
    host.Config.CurrentUserNumber = 1;
    hostwriter::UserFields caller;
    caller.UserName = "Ann Smith";
    caller.AccessLevel = 300;
    caller.SecondLevel = 7;
    caller.TimeLimit = 60;
    host.Users = {caller};
  }
  ScreenResult Run() {
    ScreenResult screen = WriteHostAndRun();
    EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
    return screen;
  }

  // "Time: " + minutes on line + "/" + limit, for either minute of the run.
  void ExpectTimeField(const ScreenResult& screen, const std::string& limit) {
    std::string field = screen.Row(25).substr(51, 14);
    int16_t after = LocalMinutes();
    std::string now = "Time: " + std::to_string(int16_t(after - logon)) + "/" + limit;
    std::string start = "Time: 0/" + limit;
    now.resize(14, ' ');
    start.resize(14, ' ');
    EXPECT_TRUE(field == start || field == now) << "\"" << field << "\"";
  }
};

std::string Placed(std::initializer_list<std::pair<int, std::string>> fields) {
  std::string row(80, ' ');
  for (const auto& [column, text] : fields) row.replace(size_t(column - 1), text.size(), text);
  return row;
}

TEST_F(StatusLineE2e, Row25ShowsCallerAccessTimeNodeAndFlagsInSlot3) {
  struct Case {
    uint8_t Flags;  // every one of S, A, C, N, I
    const char* Letters;
  };
  for (Case c : {Case{0, "sacnl "}, Case{1, "SACNlI"}}) {
    SCOPED_TRACE(c.Letters);
    host.Config.StatusFlagS = host.Config.StatusFlagA = host.Config.StatusFlagC = c.Flags;
    host.Config.StatusFlagN = host.Config.StatusFlagI = c.Flags;
    ScreenResult screen = Run();
    std::string row = screen.Row(25);
    ASSERT_EQ(row.size(), 80u) << screen.ScreenText();
    EXPECT_EQ(row.substr(0, 51), Placed({{1, " User: Ann Smith"}, {35, "Access: 44/7"}}).substr(0, 51));
    ExpectTimeField(screen, "60");
    EXPECT_EQ(row.substr(65), Placed({{66, "Node 3"}, {74, c.Letters}}).substr(65));
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(screen.Cell(column, 25).Attr, Slot3) << "column " << column;
  }
}

TEST_F(StatusLineE2e, MissingUserFileShowsTheStartupCaller) {
  host.HasUsers = false;
  ScreenResult screen = Run();
  EXPECT_EQ(screen.Row(25).substr(0, 51), Placed({{1, " User: "}, {35, "Access: 0/0"}}).substr(0, 51));
  ExpectTimeField(screen, "0");
}

// A fresh node table is all zeros: with the caller not named by the
// configuration, record 0 names user 0, and the run goes on with nobody.
TEST_F(StatusLineE2e, FreshNodeTableWithoutTheConfiguredCallerRunsOn) {
  host.Config.CallerFromConfig = 0;
  host.Nodes = {};
  host.NodesSize = 0;
  ScreenResult screen = Run();
  EXPECT_EQ(screen.Row(25).substr(0, 51), Placed({{1, " User: "}, {35, "Access: 0/0"}}).substr(0, 51));
  hostwriter::Bytes nodes;
  ASSERT_TRUE(hostwriter::ReadFile(dir + "/NODES.SL2", nodes));
  EXPECT_EQ(nodes, hostwriter::Bytes(5 * 128, 0));
}

TEST_F(StatusLineE2e, HeaderRowsAndTheRegionStartFollowTheCurrentSubboard) {
  const std::string column =
      "  Subboard                * = Joined                Msgs/New  Sub-Sysop";
  struct Case {
    const char* Current;
    int HeaderRow;  // the column header
    int RegionTop;  // where the totals line of an empty listing stands
  };
  for (Case c : {Case{"", 2, 3}, Case{"GENERAL", 3, 4}}) {
    SCOPED_TRACE(c.Current);
    host.Users[0].CurrentSubboard = c.Current;
    // Without the time limit the region keeps below the header.
    host.Config.CallerFromConfig = 0;
    host.Nodes = {{1}};
    ScreenResult screen = Run();
    std::string current = c.Current;
    EXPECT_EQ(screen.Row(1), Placed({{1, "Quorvex v2.0"}, {81 - int(current.size()), current}}));
    if (!current.empty()) {
      EXPECT_EQ(screen.TrimmedRow(2), "");
    }
    EXPECT_EQ(screen.Row(c.HeaderRow), Placed({{1, column}}));
    EXPECT_EQ(screen.Row(c.RegionTop).substr(42, 7), "Totals:") << screen.ScreenText();
    EXPECT_EQ(screen.Cell(1, 1).Attr, Slot6);
    if (!current.empty()) {
      EXPECT_EQ(screen.Cell(80, 1).Attr, Slot9);
    }
    EXPECT_EQ(screen.Cell(3, c.HeaderRow).Attr, Slot3);
    EXPECT_EQ(screen.Row(25).substr(0, 16), " User: Ann Smith");
  }
}

}  // namespace
