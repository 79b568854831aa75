// The driver's screen pieces on the console model, and start-up stops that a
// run of the binary cannot reach at will.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "driver/driver.h"
#include "driver/listing.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/records.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "platform/line/terminal.h"
#include "platform/process/process.h"
#include "platform/testing.h"
#include "platform/text/cp437.h"
#include "screen/line_parts.h"
#include "subboards/directory.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/config_writer.h"

namespace {

namespace fs = std::filesystem;
using platform::Slot;

// Holds only under DriverModel, whose palette maps each slot to its own number. Comparing the
// whole byte also demands that the background and blink bits are clear.
uint8_t SlotAttr(Slot slot) { return uint8_t(slot); }

// Columns count from 1 and both ends are included, so the default is a full 80-column row with its
// trailing blanks. A `to` below `from` gives an empty string.
std::string RowText(int row, int from = 1, int to = 80) {
  std::string text;
  for (int column = from; column <= to; ++column) text += char(platform::ScreenCell(column, row).Char);
  return text;
}

// One digit a cell: the slot whose colour it has (slot colours are their numbers).
std::string RowSlots(int row, int from, int to) {
  std::string slots;
  // The mask keeps the foreground colour only, so a blinking cell still reads as its slot; tests
  // that care about the blink bit check the whole attribute.
  for (int column = from; column <= to; ++column)
    slots += "0123456789ABCDEF"[platform::ScreenCell(column, row).Attr & 0x0F];
  return slots;
}

struct DriverModel : ::testing::Test {
  void SetUp() override {
    // The sink drops the bytes, as the tests read the cells of the console model instead of
    // terminal output.
    platform::SetTerminalSink([](const char*, size_t) { return true; });
    platform::ConsoleStartup();
    platform::ClearScreen();
    // Each slot's colour is its number, so an attribute names the slot that drew it.
    for (int slot = 1; slot <= 10; ++slot) platform::ColourSlots[slot] = uint8_t(slot);
    hostfiles::InitUserFile();
    platform::ClearExitSteps();
  }
  // The sink is global state, so it is taken out again before another test runs.
  void TearDown() override { platform::SetTerminalSink(nullptr); }
};

TEST_F(DriverModel, TotalsFieldIsSevenColumnsWideOrLonger) {
  // The message count is right-aligned in columns 50 to 56, which puts the slash at 57: "-42" gets
  // four blanks in front. A longer count is not cut but pushes the slash on: eight digits end at
  // 57, slash at 58; the eleven characters of the lowest int32_t end at 60, slash at 61.
  struct Case {
    int32_t messages, joined;
    const char* from50;  // columns 50 onwards
    int slashColumn;
  } cases[] = {
      {0, 0, "      0/0", 57},
      {1234567, 89, "1234567/89", 57},
      {-42, 0, "    -42/0", 57},
      {12345678, 5, "12345678/5", 58},
      {-2147483647 - 1, 2147483647, "-2147483648/2147483647", 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from50);
    platform::ClearScreen();
    driver::State.ListingTotals = {c.messages, c.joined};
    platform::GotoXY(1, 5);
    driver::DrawTotalsLine();
    EXPECT_EQ(RowText(5, 43, 49), "Totals:");
    std::string expected = c.from50;
    EXPECT_EQ(RowText(5, 50, 49 + int(expected.size())), expected);
    EXPECT_EQ(platform::ScreenCell(c.slashColumn, 5).Attr, SlotAttr(Slot::Accent));
    // The cells on both sides of the slash show that the accent colour covers the slash alone and
    // is switched back for the second number.
    EXPECT_EQ(platform::ScreenCell(c.slashColumn - 1, 5).Attr, SlotAttr(Slot::Label));
    EXPECT_EQ(platform::ScreenCell(c.slashColumn + 1, 5).Attr, SlotAttr(Slot::Label));
    EXPECT_EQ(RowText(5, 1, int(std::string(driver::BannerText).size())), driver::BannerText);
    EXPECT_EQ(platform::ScreenCell(1, 5).Attr, SlotAttr(Slot::Text));
    EXPECT_EQ(platform::WhereY(), 6);
    EXPECT_EQ(platform::WhereX(), 1);
  }
  // At most 41 characters leaves column 42 free between the banner and "Totals:", which starts at
  // 43.
  EXPECT_LT(std::string(driver::BannerText).size(), 42u);
}

// With no current subboard the column header sits on row 2. With one, the name takes the right end
// of row 1, row 2 stays blank and the header moves to row 3.
TEST_F(DriverModel, HeaderRowsFollowTheCurrentSubboard) {
  struct Case {
    const char* current;
    int headerRow;
  } cases[] = {{"", 2}, {"GENERAL", 3}, {"ABCDEFGHIJ", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    Put(hostfiles::CurrentUser, hostfiles::layout::User::CurrentSubboard, c.current);
    platform::ClearScreen();
    driver::DrawHeaderLine();
    EXPECT_EQ(RowText(1, 1, 12), "Quorvex v2.0");
    std::string current = c.current;
    if (!current.empty()) {
      // The name ends at column 80 whatever its length: "GENERAL" has 7 characters and starts at
      // 74.
      EXPECT_EQ(RowText(1, 81 - int(current.size()), 80), current);
      EXPECT_EQ(platform::ScreenCell(80, 1).Attr, SlotAttr(Slot::CurrentName));
      EXPECT_EQ(RowText(2), std::string(80, ' '));
    }
    EXPECT_EQ(RowText(c.headerRow, 1, 71), driver::ColumnHeaderText);
    // The band runs on past the 71 columns of header text and stops at 79, leaving column 80 in
    // another colour.
    EXPECT_EQ(platform::ScreenCell(79, c.headerRow).Attr, SlotAttr(Slot::Band));
    EXPECT_NE(platform::ScreenCell(80, c.headerRow).Attr, SlotAttr(Slot::Band));
    EXPECT_EQ(platform::WhereY(), c.headerRow + 1);
    EXPECT_EQ(platform::WhereX(), 1);
  }
}

// Subboards the caller may not enter are passed over without a word: a stop
// that comes meanwhile must not wait for the end of a long directory.
TEST_F(DriverModel, AStopIsActedOnWhileTheListingPassesOverSubboards) {
  subboards::SubboardEntry* head = nullptr;
  for (int n = 0; n < 1000; ++n) {
    auto* e = new subboards::SubboardEntry;
    e->Name = "S" + std::to_string(n);
    e->MinLevel = 100;  // above the caller's level
    e->Listed = 1;
    // Each entry goes in front of the last, so the chain starts at S999 and ends at S0.
    e->Next = head;
    head = e;
  }
  // Drops whatever chain was installed before, so that the listing walks only these thousand
  // entries.
  subboards::FreeSubboards();
  subboards::InstallChain(head);
  for (bool stopPending : {false, true}) {
    // The stop ends the process, so each round runs in a child; the parent and its chain survive
    // for the next one.
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      platform::InstallProcessHandlers();
      // Raised after the handlers are in place, since the default action of SIGTERM would kill the
      // child outright instead of leaving the stop for the listing to act on.
      if (stopPending) std::raise(SIGTERM);
      driver::ListSubboards();
      // Reached only if the listing returns, so an empty report proves that the stop cut it short.
      testsupport::ReportFromChild("listed");
    });
    EXPECT_EQ(child.ExitCode, stopPending ? 255 : 0);
    EXPECT_EQ(child.Report, stopPending ? "" : "listed");
  }
  subboards::FreeSubboards();
}

TEST_F(DriverModel, LinePartsFillWidthsMoveToColumnsAndPadARightAlignedTextInTheSlotInForce) {
  using screen::LinePart;
  const LinePart parts[] = {
      {.PartSlot = Slot::Accent, .Text = "+ ", .InvertBlink = true},
      {.PartSlot = Slot::Value, .Text = "AB", .Width = 4},
      {.PartSlot = Slot::Text, .Text = "d", .Width = 4, .Filler = " ..."},
      {.PartSlot = Slot::Value, .Text = "12", .Width = 4, .RightAligned = true},
      {.PartSlot = Slot::Value, .Text = "12345", .Width = 4, .RightAligned = true},
      {.PartSlot = Slot::Label, .Text = "L", .Column = 20},
  };
  screen::DrawParts(parts);
  // "AB" is filled to four columns with blanks, and "d" with the start of its filler, " ..". The
  // first "12" gets two blanks in front, while "12345" is wider than its four columns and is drawn
  // whole, ending at 19.
  EXPECT_EQ(RowText(1, 1, 20), "+ AB  d ..  1212345L");
  // Columns 11 and 12 pad the right-aligned "12" but show 5, the slot of the part before it: the
  // padding is drawn before the colour changes.
  EXPECT_EQ(RowSlots(1, 1, 20), "66222255555522222227");
  EXPECT_EQ(platform::ScreenCell(1, 1).Attr, SlotAttr(Slot::Accent) | 0x80);
  // The blink bit set for the first part must not leak into the later ones.
  EXPECT_EQ(platform::TextAttr(), SlotAttr(Slot::Label));
  EXPECT_EQ(platform::WhereX(), 21);
}

// A part may name the slot of its fill, cut its text, or be left out.
TEST_F(DriverModel, LinePartsFillInTheirOwnSlotCutTheirTextAndMayBeLeftOut) {
  using screen::LinePart;
  const LinePart parts[] = {
      {.PartSlot = Slot::Text, .Text = "d"},
      {.PartSlot = Slot::Value, .Text = "12", .Width = 4, .RightAligned = true, .FillSlot = Slot::Label},
      {.PartSlot = Slot::Accent, .Text = "x", .Width = 3, .FillSlot = Slot::Band},
      {.PartSlot = Slot::Value, .Text = "never", .Drawn = false},
      {.PartSlot = Slot::Value, .Text = "ABCDEF", .Room = 4},
      {.PartSlot = Slot::Label, .Text = "", .Width = 2, .Drawn = false},
      {.PartSlot = Slot::Text, .Text = "L", .Width = 2, .Room = 0, .Filler = "--"},
  };
  screen::DrawParts(parts);
  // A text cut to nothing is still filled to its width.
  EXPECT_EQ(RowText(1, 1, 15), "d  12x  ABCD-- ");
  // The padding before "12" is in slot 7 and the two blanks after "x" are in slot 3, each from its
  // FillSlot. "--" has no FillSlot and takes its part's own slot, 5.
  EXPECT_EQ(RowSlots(1, 1, 14), "57722633222255");
  // Fourteen columns were drawn, so the two parts that are not drawn take up no room, not even the
  // Width of the second.
  EXPECT_EQ(platform::WhereX(), 15);
  EXPECT_EQ(platform::TextAttr(), SlotAttr(Slot::Text));
}

TEST(DriverStops, ConfigurationGoneBeforeTheSecondLoad) {
  std::string dir = testsupport::MakeTempDir();
  ASSERT_TRUE(hostwriter::WriteConfig(dir + "/CONFIG.SL2", hostwriter::ConfigFields()));
  ASSERT_TRUE(hostwriter::WriteFile(dir + "/NODES.SL2", hostwriter::Bytes(256, 0)));
  // The working directory, the environment and the exit all belong to the child, so the test
  // process is left as it was.
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    fs::current_path(dir);
    unsetenv("RADEZ");
    platform::SetCharset(platform::Charset::Utf8);
    driver::RunStartupStages();
    // The start-up stages have already run with the file present; removing it here makes the load
    // in PrepareListing the one that fails.
    fs::remove(dir + "/CONFIG.SL2");
    driver::PrepareListing();
  });
  EXPECT_EQ(child.ExitCode, 37);
  EXPECT_NE(child.Output.find("Could not open CONFIG.SL2!  Halting."), std::string::npos) << child.Output;
  EXPECT_NE(child.Output.find("Error code = 37"), std::string::npos);
  testsupport::RemoveTree(dir);
}

TEST(DriverStops, OrderFileNameIsCutOrDefaulted) {
  // The record is global, so zeroing it clears what an earlier test left and gives the case
  // without a name, which falls back to the default.
  std::memset(hostfiles::ConfigRecord, 0, sizeof hostfiles::ConfigRecord);
  EXPECT_EQ(driver::OrderFileToUse(), "MAIN.SUB");
  Put(hostfiles::ConfigRecord, hostfiles::layout::Config::OrderFileName, std::string(100, 'N'));
  // Of the 100 characters put in, 57 come back, with nothing read from beyond the name.
  EXPECT_EQ(driver::OrderFileToUse(), std::string(57, 'N'));
}

}  // namespace
