/*
 * Checks the console's screen model: which character and attribute each cell holds, and where the
 * cursor stands, after writes, moves, scrolls and clears. Terminal output is captured while a test
 * drives the console, and the cells are read back through ScreenCell. GotoXY, WhereX and WhereY
 * count from the window's corner, while ScreenCell, SetWindow and ExpectCursor use screen
 * positions, all starting at 1. Besides the fixed cases, one test runs random operations against a
 * simple cell-by-cell reference and compares the whole screen after each step.
 */
#include "platform/line/console.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/pty_screen.h"

namespace {

using platform::Cell;
using platform::ScreenCell;

class ConsoleModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capturing comes first so that anything the startup sends is caught as well.
    testsupport::CaptureTerminalOutput();
    // Window, attribute and cursor are shared by the whole process, so each test depends on this
    // to get the full window, attribute 7 and the cursor at home.
    platform::ConsoleStartup();
  }
  void TearDown() override { testsupport::ReleaseTerminalOutput(); }

  // The row's characters from `left` to `right`, screen-absolute.
  static std::string RowText(int row, int left = 1, int right = platform::ScreenColumns) {
    std::string text;
    for (int c = left; c <= right; ++c) text += char(ScreenCell(c, row).Char);
    return text;
  }
  // Every row full of its own letter ('A' on row 1); the bottom-right cell
  // stays blank, since writing there would scroll the screen.
  static void FillScreen() {
    for (int r = 1; r <= 25; ++r) {
      // GotoXY is relative to the window, so this helper needs the full-screen window to be set.
      platform::GotoXY(1, r);
      platform::WriteText(std::string(r < 25 ? 80 : 79, char('A' + r - 1)));
    }
  }
  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(platform::CursorScreenColumn(), column);
    EXPECT_EQ(platform::CursorScreenRow(), row);
  }
};

TEST_F(ConsoleModel, StartsBlankInGreyWithTheCursorHome) {
  EXPECT_EQ(platform::TextAttr(), 7);
  EXPECT_EQ(platform::CurrentOutputPath(), platform::OutputPath::Direct);
  // Startup alone does not take the screen over; ClearScreen does, as a later test shows.
  EXPECT_FALSE(platform::ScreenOwned());
  ExpectCursor(1, 1);
  platform::Window w = platform::CurrentWindow();
  EXPECT_EQ(w.Left, 1);
  EXPECT_EQ(w.Top, 1);
  EXPECT_EQ(w.Right, 80);
  EXPECT_EQ(w.Bottom, 25);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(ScreenCell(c, r).Char, ' ');
      ASSERT_EQ(ScreenCell(c, r).Attr, 7);
    }
}

TEST_F(ConsoleModel, CharacterInTheLastColumnMovesToTheNextRowAtOnce) {
  platform::SetTextAttr(0x1E);
  // There is room for exactly two characters. The cursor must already be on row 4 after the second
  // one, not wait in column 80 for the next character as many terminals do.
  platform::GotoXY(79, 3);
  platform::WriteText("ab");
  EXPECT_EQ(ScreenCell(79, 3).Char, 'a');
  EXPECT_EQ(ScreenCell(80, 3).Char, 'b');
  EXPECT_EQ(ScreenCell(80, 3).Attr, 0x1E);
  ExpectCursor(1, 4);
  // A line break right after the wrap leaves a whole empty row.
  platform::LineBreak();
  ExpectCursor(1, 5);
}

TEST_F(ConsoleModel, NarrowWindowWrapsAtItsRightEdge) {
  platform::SetWindow(11, 5, 20, 8);
  ExpectCursor(11, 5);
  // Ten digits fill columns 11 to 20, and X goes to the start of the next row, which leaves the
  // cursor at column 2, row 2 of the window.
  platform::WriteText("0123456789X");
  EXPECT_EQ(RowText(5, 11, 20), "0123456789");
  EXPECT_EQ(ScreenCell(11, 6).Char, 'X');
  EXPECT_EQ(platform::WhereX(), 2);
  EXPECT_EQ(platform::WhereY(), 2);
  EXPECT_EQ(ScreenCell(21, 5).Char, ' ');
}

TEST_F(ConsoleModel, ScrollingStaysInsideTheWindow) {
  FillScreen();
  platform::SetWindow(1, 4, 80, 6);
  platform::SetTextAttr(0x4F);
  // Row 3 of this window is screen row 6, its bottom row.
  platform::GotoXY(1, 3);
  platform::WriteText("new");
  platform::LineBreak();  // below the window's bottom: scrolls rows 4-6 only

  EXPECT_EQ(RowText(3), std::string(80, 'C'));
  // Rows 5 and 6 have moved up to 4 and 5, and row 6 is new; rows 3 and 7, just outside the
  // window, keep their letters.
  EXPECT_EQ(RowText(4), std::string(80, 'E'));
  EXPECT_EQ(RowText(5), "new" + std::string(77, 'F'));
  EXPECT_EQ(RowText(6), std::string(80, ' '));
  EXPECT_EQ(RowText(7), std::string(80, 'G'));
  // The new row takes the current attribute, while moved cells keep their own: the "n" in row 5
  // has 0x4F and the first F beside the word still has 7.
  for (int c = 1; c <= 80; ++c) ASSERT_EQ(ScreenCell(c, 6).Attr, 0x4F);
  EXPECT_EQ(ScreenCell(1, 5).Attr, 0x4F);
  EXPECT_EQ(ScreenCell(4, 5).Attr, 7);
  ExpectCursor(1, 6);
}

TEST_F(ConsoleModel, NarrowAndOneRowWindowsScrollOnlyTheirOwnCells) {
  struct Case {
    // A narrow window, a full-width single row, a partial bottom row and a single column at the
    // right edge.
    int Left, Top, Right, Bottom;
  } windows[] = {{11, 5, 20, 8}, {1, 7, 80, 7}, {30, 25, 80, 25}, {80, 1, 80, 25}};
  for (const Case& w : windows) {
    // The window and attribute of the previous case are still set, and FillScreen needs the full
    // screen.
    platform::ConsoleStartup();
    FillScreen();
    platform::SetWindow(w.Left, w.Top, w.Right, w.Bottom);
    platform::SetTextAttr(0x4F);
    Cell before[25][80];
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) before[r - 1][c - 1] = ScreenCell(c, r);
    // Turns the bottom screen row into a window row: for rows 5 to 8 this is 4.
    platform::GotoXY(1, w.Bottom - w.Top + 1);
    platform::LineBreak();  // scrolls the window up one row
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        bool inside = c >= w.Left && c <= w.Right && r >= w.Top && r <= w.Bottom;
        // The array counts from 0, so before[r] is screen row r + 1, the row that moves up into r.
        // In a one-row window every inside cell is on the bottom row and simply becomes blank.
        Cell want = !inside ? before[r - 1][c - 1] : r < w.Bottom ? before[r][c - 1] : Cell{' ', 0x4F};
        ASSERT_EQ(ScreenCell(c, r).Char, want.Char) << w.Left << "," << w.Top << " at " << c << "," << r;
        ASSERT_EQ(ScreenCell(c, r).Attr, want.Attr) << w.Left << "," << w.Top << " at " << c << "," << r;
      }
    ExpectCursor(w.Left, w.Bottom);
  }
}

TEST_F(ConsoleModel, WritingIntoTheBottomRightCellScrollsAtOnce) {
  platform::GotoXY(1, 25);
  platform::WriteText("bottom");
  platform::GotoXY(80, 25);
  // The character is stored first and then carried up by the scroll, which is why it is found in
  // row 24.
  platform::WriteChar('z');
  EXPECT_EQ(ScreenCell(80, 24).Char, 'z');
  EXPECT_EQ(RowText(24, 1, 6), "bottom");
  EXPECT_EQ(RowText(25), std::string(80, ' '));
  ExpectCursor(1, 25);
}

TEST_F(ConsoleModel, MovesOutsideTheWindowAreNotCarriedOut) {
  platform::SetWindow(5, 5, 14, 9);  // 10 columns, 5 rows
  platform::GotoXY(3, 2);
  struct Move {
    int Column, Row;
  } moves[] = {{0, 1}, {1, 0}, {11, 1}, {1, 6}, {-1, -1}, {81, 1}, {11, 6}};
  // A refused move changes neither coordinate and is not clamped: {11, 1} has a good row, yet the
  // row stays 2.
  for (Move m : moves) {
    platform::GotoXY(m.Column, m.Row);
    EXPECT_EQ(platform::WhereX(), 3) << m.Column << "," << m.Row;
    EXPECT_EQ(platform::WhereY(), 2) << m.Column << "," << m.Row;
  }
  // The window's last cell is still allowed: 5 + 10 - 1 = 14 and 5 + 5 - 1 = 9.
  platform::GotoXY(10, 5);
  ExpectCursor(14, 9);
}

TEST_F(ConsoleModel, BadWindowsAreIgnored) {
  platform::SetWindow(3, 4, 60, 20);
  platform::GotoXY(5, 6);
  struct Bounds {
    int Left, Top, Right, Bottom;
  } bad[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
             {10, 1, 9, 25}, {1, 10, 80, 9}, {-5, -5, -1, -1}};
  // A good window would send the cursor to its corner, so a refused one must also leave the cursor
  // at 3 + 5 - 1 = 7, 4 + 6 - 1 = 9.
  for (Bounds b : bad) {
    platform::SetWindow(b.Left, b.Top, b.Right, b.Bottom);
    platform::Window w = platform::CurrentWindow();
    EXPECT_EQ(w.Left, 3);
    EXPECT_EQ(w.Top, 4);
    EXPECT_EQ(w.Right, 60);
    EXPECT_EQ(w.Bottom, 20);
    ExpectCursor(7, 9);
  }
  // One-cell windows are good ones.
  platform::SetWindow(80, 25, 80, 25);
  ExpectCursor(80, 25);
}

TEST_F(ConsoleModel, ClearScreenFillsTheWindowInTheCurrentAttribute) {
  FillScreen();
  platform::SetWindow(2, 2, 5, 3);
  platform::SetTextAttr(0x71);
  // The cursor is moved off the corner so that the check below proves that clearing brings it
  // back.
  platform::GotoXY(2, 2);
  platform::ClearScreen();
  ExpectCursor(2, 2);
  EXPECT_EQ(RowText(1, 1, 6), "AAAAAA");
  EXPECT_EQ(RowText(2, 1, 6), "B    B");
  EXPECT_EQ(RowText(3, 1, 6), "C    C");
  EXPECT_EQ(RowText(4, 1, 6), "DDDDDD");
  EXPECT_EQ(ScreenCell(3, 3).Attr, 0x71);
  EXPECT_EQ(ScreenCell(1, 3).Attr, 7);
  EXPECT_TRUE(platform::ScreenOwned());
}

TEST_F(ConsoleModel, ClearToEndOfLineStopsAtTheWindowEdgeAndKeepsTheCursor) {
  platform::GotoXY(1, 2);
  // Written before the window is narrowed; afterwards the text would wrap at column 40.
  platform::WriteText(std::string(80, 'y'));
  platform::SetWindow(1, 1, 40, 25);
  platform::SetTextAttr(0x20);
  platform::GotoXY(10, 2);
  platform::ClearToEndOfLine();
  ExpectCursor(10, 2);
  EXPECT_EQ(RowText(2, 1, 9), std::string(9, 'y'));
  // Columns 10 to 40 are 31 cells, the cursor's own cell included.
  EXPECT_EQ(RowText(2, 10, 40), std::string(31, ' '));
  EXPECT_EQ(RowText(2, 41, 80), std::string(40, 'y'));
  EXPECT_EQ(ScreenCell(40, 2).Attr, 0x20);
  EXPECT_EQ(ScreenCell(41, 2).Attr, 7);
}

// The model writes runs of text and scrolls whole rows at once; a console
// that goes cell by cell, as the rules are written, must end up the same
// through random windows, moves, writes, line breaks and clears.
TEST_F(ConsoleModel, RunsAndRowScrollsFollowTheCellByCellRules) {
  // Column and Row are screen positions here, not window positions, and the defaults match the
  // state after ConsoleStartup.
  struct Reference {
    Cell Cells[25][80];
    int Left = 1, Top = 1, Right = 80, Bottom = 25, Column = 1, Row = 1;
    uint8_t Attr = 7;
    Cell& At(int c, int r) { return Cells[r - 1][c - 1]; }
    void NextRow() {
      Column = Left;
      if (Row < Bottom) {
        ++Row;
        return;
      }
      // Rows are copied from the top down, so each one is read before it is overwritten.
      for (int r = Top; r < Bottom; ++r)
        for (int c = Left; c <= Right; ++c) At(c, r) = At(c, r + 1);
      for (int c = Left; c <= Right; ++c) At(c, Bottom) = Cell{' ', Attr};
    }
    void Put(uint8_t ch) {
      At(Column, Row) = Cell{ch, Attr};
      if (Column < Right)
        ++Column;
      else
        NextRow();
    }
  } ref;
  // A fixed seed makes a failing step come back at the same number on the next run.
  std::mt19937 random(80);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  platform::ClearScreen();
  for (int step = 0; step < 4000; ++step) {
    // Two of the nine picks set a window and two (7 and 8) write text; each other operation has
    // one.
    switch (pick(0, 8)) {
      case 0:
      case 6: {
        // Full-width windows, as the program uses, half of the time.
        int l = pick(1, 80), t = pick(1, 25), r = pick(l, 80), b = pick(t, 25);
        if (pick(0, 1)) l = 1, r = 80;
        platform::SetWindow(l, t, r, b);
        // A new window also puts the cursor in its top left corner.
        ref.Left = ref.Column = l, ref.Top = ref.Row = t, ref.Right = r, ref.Bottom = b;
        break;
      }
      case 1: {
        // Only moves inside the window are drawn, since the reference has no rule for refusing
        // one.
        int c = pick(1, ref.Right - ref.Left + 1), r = pick(1, ref.Bottom - ref.Top + 1);
        platform::GotoXY(c, r);
        ref.Column = ref.Left + c - 1, ref.Row = ref.Top + r - 1;
        break;
      }
      case 2:
        ref.Attr = uint8_t(pick(0, 255));
        platform::SetTextAttr(ref.Attr);
        break;
      case 3:
        platform::LineBreak();
        ref.NextRow();
        break;
      case 4:
        platform::ClearToEndOfLine();
        for (int c = ref.Column; c <= ref.Right; ++c) ref.At(c, ref.Row) = Cell{' ', ref.Attr};
        break;
      case 5:
        // Ten times out of eleven nothing is cleared, so that text builds up for the scrolls to
        // move.
        if (pick(0, 10) > 0) break;
        platform::ClearScreen();
        for (int r = ref.Top; r <= ref.Bottom; ++r)
          for (int c = ref.Left; c <= ref.Right; ++c) ref.At(c, r) = Cell{' ', ref.Attr};
        ref.Column = ref.Left, ref.Row = ref.Top;
        break;
      default: {
        // Short pieces as often as long ones: the cells are filled in blocks
        // of eight, four and two, the last one overlapping the one before.
        std::string text;
        // Any byte value may occur, and the text may be empty. A piece of up to 300 characters
        // spans several rows even at full width.
        for (int n = pick(0, 1) ? pick(0, 300) : pick(0, 17); n > 0; --n) text += char(pick(0, 255));
        // Single characters go through WriteChar, so both ways of writing are held to the same
        // rules.
        if (text.size() == 1) {
          platform::WriteChar(uint8_t(text[0]));
        } else {
          platform::WriteText(text);
        }
        for (char ch : text) ref.Put(uint8_t(ch));
      }
    }
    // The whole screen is compared after every step, so a failure names the first step that went
    // wrong and also catches cells changed outside the window.
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) {
        ASSERT_EQ(ScreenCell(c, r).Char, ref.At(c, r).Char) << "step " << step << " at " << c << "," << r;
        ASSERT_EQ(ScreenCell(c, r).Attr, ref.At(c, r).Attr) << "step " << step << " at " << c << "," << r;
      }
    ASSERT_EQ(platform::CursorScreenColumn(), ref.Column) << "step " << step;
    ASSERT_EQ(platform::CursorScreenRow(), ref.Row) << "step " << step;
  }
}

TEST_F(ConsoleModel, EveryByteIsACellNoneIsAControl) {
  // The length is given because the text holds a zero byte, where a plain C string would end after
  // five characters.
  platform::WriteText(std::string("\r\n\x1b\x07\x08\0\x7f", 7));
  const uint8_t expected[] = {'\r', '\n', 0x1B, 0x07, 0x08, 0x00, 0x7F};
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(ScreenCell(c, 1).Char, expected[c - 1]);
  // Seven bytes moved the cursor seven columns; none of them acted as a line break or a backspace.
  ExpectCursor(8, 1);
}

TEST_F(ConsoleModel, OutputPathIsRemembered) {
  platform::SetOutputPath(platform::OutputPath::Bios);
  EXPECT_EQ(platform::CurrentOutputPath(), platform::OutputPath::Bios);
  // The model must be updated on the Bios path just as on the direct one.
  platform::WriteText("a");
  EXPECT_EQ(ScreenCell(1, 1).Char, 'a');
}

}  // namespace
