#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "tests/support/pty_screen.h"

namespace {

std::string& Sent = testsupport::CapturedTerminalOutput();

class Renderer : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::CaptureTerminalOutput();
    platform::ConsoleStartup();
    platform::SetCharset(platform::Charset::Utf8);
    Sent.clear();
  }
  void TearDown() override { testsupport::ReleaseTerminalOutput(); }

  // Everything sent so far, read back by a terminal, must show the model.
  static void ExpectTerminalShowsModel(const std::string& context) {
    testsupport::ScreenResult shown = testsupport::DecodeScreen(Sent);
    for (int r = 1; r <= platform::ScreenRows; ++r)
      for (int c = 1; c <= platform::ScreenColumns; ++c) {
        platform::Cell want = platform::ScreenCell(c, r);
        const testsupport::ScreenCellView& got = shown.Cell(c, r);
        ASSERT_EQ(uint32_t(got.Char), uint32_t(platform::Cp437ToUnicode(want.Char)))
            << context << " at " << c << "," << r;
        // A blank shows no foreground, bold or blink.
        uint8_t mask = (want.Char == ' ' || want.Char == 0) ? 0x70 : 0xFF;
        ASSERT_EQ(got.Attr & mask, want.Attr & mask) << context << " at " << c << "," << r;
      }
    ASSERT_EQ(shown.CursorColumn, platform::CursorScreenColumn()) << context;
    ASSERT_EQ(shown.CursorRow, platform::CursorScreenRow()) << context;
  }
};

TEST_F(Renderer, StreamModeSendsEachLineAsItEnds) {
  platform::WriteText("Could not open CONFIG.SL2!  Halting.");
  EXPECT_EQ(Sent, "");  // the line is not over yet
  platform::LineBreak();
  EXPECT_EQ(Sent, "Could not open CONFIG.SL2!  Halting.\r\n");
  platform::WriteLine("Error code = 37");
  EXPECT_EQ(Sent, "Could not open CONFIG.SL2!  Halting.\r\nError code = 37\r\n");
  platform::WriteText("part");
  platform::FlushConsole();
  EXPECT_EQ(Sent.substr(Sent.size() - 4), "part");
}

TEST_F(Renderer, StreamModeEndsAWrappedLineAndKeepsControlsAsGlyphs) {
  platform::WriteText(std::string(80, 'w'));
  EXPECT_EQ(Sent, std::string(80, 'w') + "\r\n");
  Sent.clear();
  platform::WriteLine(std::string("a\x1b\rb", 4));
  EXPECT_EQ(Sent, "a\u2190\u266Ab\r\n");
}

TEST_F(Renderer, PendingStreamTextGoesOutBeforeTheScreenIsTaken) {
  platform::WriteText("unfinished");
  platform::ClearScreen();
  ASSERT_GE(Sent.size(), 10u);
  EXPECT_EQ(Sent.substr(0, 10), "unfinished");
  platform::FlushConsole();
  EXPECT_NE(Sent.find("\x1b[?7l"), std::string::npos);
}

TEST_F(Renderer, ControlBytesFromDataAreGlyphsOnScreen) {
  platform::ClearScreen();
  platform::WriteText(std::string("\x1b[2J\r\n\x07\x08\x00\x7f", 10));
  platform::FlushConsole();
  testsupport::ScreenResult shown = testsupport::DecodeScreen(Sent);
  EXPECT_EQ(shown.TrimmedRow(1), "\u2190[2J\u266A\u25D9\u2022\u25D8 \u2302");
  ExpectTerminalShowsModel("controls");
}

TEST_F(Renderer, Cp437OutputCarriesNoControlByteFromData) {
  platform::SetCharset(platform::Charset::Cp437);
  platform::ClearScreen();
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  platform::WriteText(all);
  platform::FlushConsole();
  // Take out the renderer's own sequences; what stays is glyphs only.
  std::string glyphs = std::regex_replace(Sent, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
  for (unsigned char b : glyphs) ASSERT_TRUE(b >= 0x20 && b != 0x7F) << int(b);
  EXPECT_NE(glyphs.find("\xB0\xB1\xB2"), std::string::npos);  // shade blocks go out raw
}

TEST_F(Renderer, EveryAttributeComesBackFromTheTerminal) {
  platform::ClearScreen();
  for (int a = 0; a < 256; ++a) {
    platform::SetTextAttr(uint8_t(a));
    platform::WriteChar('#');
  }
  platform::FlushConsole();
  ExpectTerminalShowsModel("attributes");
  testsupport::ScreenResult shown = testsupport::DecodeScreen(Sent);
  // DOS blue on red is SGR 34 on 41; DOS brown is 33, bright cyan bold 36.
  EXPECT_EQ(shown.Cell(1 + 0x41, 1).Attr, 0x41);
  EXPECT_NE(Sent.find("\x1b[0;34;41m#"), std::string::npos);
  EXPECT_NE(Sent.find("\x1b[0;1;36;40m#"), std::string::npos);
  EXPECT_NE(Sent.find("\x1b[0;5;33;40m#"), std::string::npos);
}

TEST_F(Renderer, OnlyWhatChangedIsSent) {
  platform::ClearScreen();
  platform::WriteLine("a line of text that stays");
  platform::FlushConsole();
  Sent.clear();
  platform::FlushConsole();
  EXPECT_EQ(Sent, "");
  platform::GotoXY(3, 1);
  platform::WriteChar('X');
  platform::FlushConsole();
  EXPECT_EQ(Sent, "\x1b[1;3HX");
  // A short gap of cells that already show right is written over, not jumped.
  Sent.clear();
  platform::GotoXY(1, 5);
  platform::WriteText("ab");
  platform::GotoXY(5, 5);
  platform::WriteText("c");
  platform::FlushConsole();
  EXPECT_EQ(Sent, "\x1b[5;1Hab  c");
  // The same attribute twice in a row is not sent again.
  Sent.clear();
  platform::SetTextAttr(0x1F);
  platform::GotoXY(1, 6);
  platform::WriteText("ab");
  platform::GotoXY(10, 6);
  platform::WriteText("cd");
  platform::FlushConsole();
  EXPECT_EQ(Sent, "\x1b[6;1H\x1b[0;1;37;44mab\x1b[6;10Hcd");
}

// An erase to the end of the line gives the cells only the pen's colours, so
// a blank tail in bold or blink must be written out to keep them.
TEST_F(Renderer, BlankRowTailsKeepTheirWholeAttribute) {
  struct Case {
    uint8_t Attr;
    bool Erased;  // sent as one erase to the end of the line
  } cases[] = {{0x17, true}, {0x87, false}, {0x0F, false}, {0x8E, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int(c.Attr));
    platform::ClearScreen();
    platform::FlushConsole();
    Sent.clear();
    platform::SetTextAttr(c.Attr);
    platform::GotoXY(1, 3);
    platform::WriteText("ab");
    platform::ClearToEndOfLine();
    platform::FlushConsole();
    EXPECT_EQ(Sent.find("\x1b[K") != std::string::npos, c.Erased) << Sent;
    testsupport::ScreenResult shown = testsupport::DecodeScreen(Sent);
    for (int column = 1; column <= platform::ScreenColumns; ++column)
      ASSERT_EQ(shown.Cell(column, 3).Attr, c.Attr) << "column " << column;
  }
}

// Random windows, moves, writes, scrolls and clears, flushed at random
// points: after every flush the terminal must show exactly the model.
TEST_F(Renderer, TerminalFollowsTheModelThroughRandomWork) {
  std::mt19937 random(437);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  platform::ClearScreen();
  for (int step = 0; step < 3000; ++step) {
    switch (pick(0, 9)) {
      case 0: {
        int l = pick(1, 80), t = pick(1, 25);
        platform::SetWindow(l, t, pick(l, 80), pick(t, 25));
        break;
      }
      case 1: platform::SetWindow(1, 1, 80, 25); break;
      case 2: platform::GotoXY(pick(1, 80), pick(1, 25)); break;
      case 3: platform::SetTextAttr(uint8_t(pick(0, 255))); break;
      case 4: platform::LineBreak(); break;
      case 5: if (pick(0, 20) == 0) platform::ClearScreen(); break;
      case 6: platform::ClearToEndOfLine(); break;
      default: {
        std::string text;
        for (int n = pick(1, 120); n > 0; --n) text += char(pick(0, 255));
        platform::WriteText(text);
      }
    }
    if (pick(0, 15) == 0) {
      platform::FlushConsole();
      ExpectTerminalShowsModel("step " + std::to_string(step));
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(Renderer, EndLeavesTheScreenWithTheCursorBelowTheLastLine) {
  platform::ClearScreen();
  platform::SetTextAttr(0x1E);
  platform::WriteLine("first");
  platform::WriteText("second, unfinished");
  platform::TerminalRestore();
  EXPECT_NE(Sent.find("\x1b[0m\x1b[?7h\r\n"), std::string::npos);
  testsupport::ScreenResult shown = testsupport::DecodeScreen(Sent);
  EXPECT_EQ(shown.TrimmedRow(1), "first");
  EXPECT_EQ(shown.TrimmedRow(2), "second, unfinished");
  EXPECT_EQ(shown.CursorRow, 3);
  EXPECT_EQ(shown.CursorColumn, 1);

  Sent.clear();
  platform::ConsoleStartup();
  platform::ClearScreen();
  platform::WriteLine("done");
  platform::TerminalRestore();
  shown = testsupport::DecodeScreen(Sent);
  EXPECT_EQ(shown.CursorRow, 2);
  EXPECT_EQ(Sent.substr(Sent.size() - 9), "\x1b[0m\x1b[?7h");
}

TEST(Charset, LocaleAndOverride) {
  using platform::Charset;
  struct Case {
    const char *All, *Ctype, *Lang, *Override;
    Charset Want;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, Charset::Cp437},
      {nullptr, nullptr, "C.UTF-8", nullptr, Charset::Utf8},
      {nullptr, nullptr, "en_US.utf8", nullptr, Charset::Utf8},
      {nullptr, nullptr, "de_DE.Utf-8@euro", nullptr, Charset::Utf8},
      {nullptr, nullptr, "C", nullptr, Charset::Cp437},
      {"C", nullptr, "C.UTF-8", nullptr, Charset::Cp437},   // LC_ALL first
      {nullptr, "POSIX", "C.UTF-8", nullptr, Charset::Cp437},
      {"", "", "C.UTF-8", nullptr, Charset::Utf8},           // empty counts as unset
      {nullptr, "en_GB.UTF-8", "C", nullptr, Charset::Utf8},
      {nullptr, nullptr, "C.UTF-8", "cp437", Charset::Cp437},
      {nullptr, nullptr, "C", "UTF8", Charset::Utf8},
      {nullptr, nullptr, "C.UTF-8", "other", Charset::Utf8},  // unknown override: the locale decides
      {nullptr, nullptr, "en_US.UTF", nullptr, Charset::Cp437},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::ChooseCharset(c.All, c.Ctype, c.Lang, c.Override), c.Want)
        << (c.All ? c.All : "-") << " " << (c.Ctype ? c.Ctype : "-") << " "
        << (c.Lang ? c.Lang : "-") << " " << (c.Override ? c.Override : "-");
}

TEST(Cp437, GlyphsOfControlAndHighBytes) {
  struct Case {
    uint8_t Byte;
    char32_t Glyph;
  } cases[] = {{0x00, U' '},      {0x01, U'\u263A'}, {0x0D, U'\u266A'}, {0x1B, U'\u2190'},
               {0x7F, U'\u2302'}, {0x41, U'A'},      {0x80, U'\u00C7'}, {0xB3, U'\u2502'},
               {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'}};
  for (const Case& c : cases) EXPECT_EQ(uint32_t(platform::Cp437ToUnicode(c.Byte)), uint32_t(c.Glyph));
  char out[4];
  ASSERT_EQ(platform::Cp437ToUtf8(0xC9, out), 3u);
  EXPECT_EQ(std::string(out, 3), "\u2554");
  EXPECT_EQ(platform::Cp437ForTerminal(0x1B), char(0xFE));
  EXPECT_EQ(platform::Cp437ForTerminal(0x00), ' ');
  EXPECT_EQ(platform::Cp437ForTerminal(0xC9), char(0xC9));
}

}  // namespace
