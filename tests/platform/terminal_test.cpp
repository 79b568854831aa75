#include "platform/line/terminal.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/line/console.h"
#include "platform/text/cp437.h"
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

  // Flushes; the bytes this flush sent (Sent keeps them all for Shown).
  static std::string Flushed() {
    size_t before = Sent.size();
    platform::FlushConsole();
    return Sent.substr(before);
  }

  static testsupport::ScreenResult Shown() {
    return testsupport::DecodeScreen(
        platform::CurrentCharset() == platform::Charset::Cp437 ? testsupport::Cp437OutputAsUtf8(Sent) : Sent);
  }

  // Everything sent so far, read back by a terminal, must show the model:
  // every cell's glyph and its whole attribute, blanks included.
  static void ExpectTerminalShowsModel(const std::string& context) {
    bool cp437 = platform::CurrentCharset() == platform::Charset::Cp437;
    testsupport::ScreenResult shown = Shown();
    for (int r = 1; r <= platform::ScreenRows; ++r)
      for (int c = 1; c <= platform::ScreenColumns; ++c) {
        platform::Cell want = platform::ScreenCell(c, r);
        uint8_t glyph = cp437 ? uint8_t(platform::Cp437ForTerminal(want.Char)) : want.Char;
        const testsupport::ScreenCellView& got = shown.Cell(c, r);
        ASSERT_EQ(uint32_t(got.Char), uint32_t(platform::Cp437ToUnicode(glyph)))
            << context << " at " << c << "," << r;
        ASSERT_EQ(got.Attr, want.Attr) << context << " at " << c << "," << r;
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
  for (platform::Charset glyphs : {platform::Charset::Utf8, platform::Charset::Cp437}) {
    const bool utf8 = glyphs == platform::Charset::Utf8;
    SCOPED_TRACE(utf8 ? "utf-8" : "cp437");
    platform::ConsoleStartup();
    platform::SetCharset(glyphs);
    Sent.clear();
    platform::ClearScreen();
    platform::WriteText(std::string("\x1b[2J\r\n\x07\x08\x00\x7f", 10));
    // DEL as the only byte of its row outside 20h-7Eh.
    platform::GotoXY(1, 2);
    platform::WriteText("DEL \x7f alone");
    platform::FlushConsole();
    EXPECT_EQ(Sent.find('\x7f'), std::string::npos) << "DEL never goes out raw";
    if (utf8) {
      EXPECT_EQ(Shown().TrimmedRow(1), "\u2190[2J\u266A\u25D9\u2022\u25D8 \u2302");
    }
    ExpectTerminalShowsModel("controls");
  }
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
  // DOS blue on red is SGR 34 on 41.
  EXPECT_EQ(Shown().Cell(1 + 0x41, 1).Attr, 0x41);
  std::string sgr = std::regex_replace(Sent, std::regex("\x1b\\[[0-9;]*[HCK]|\x1b\\[\\?7l|\x1b\\[2J|[^\x1b]"), "");
  // Nothing but 0, 1, 5, 30-37 and 40-47.
  std::smatch m;
  for (std::string rest = sgr; std::regex_search(rest, m, std::regex("\x1b\\[([0-9;]*)m")); rest = m.suffix()) {
    std::string params = m[1].str() + ";";
    for (size_t at = 0, semi; (semi = params.find(';', at)) != std::string::npos; at = semi + 1) {
      int p = std::stoi(params.substr(at, semi - at));
      ASSERT_TRUE(p == 0 || p == 1 || p == 5 || (p >= 30 && p <= 37) || (p >= 40 && p <= 47)) << m[0];
    }
  }
}

TEST_F(Renderer, AttributeChangesSendOnlyTheParametersThatChange) {
  struct Case {
    uint8_t From, To;
    const char* Sgr;
  } cases[] = {
      {0x07, 0x07, ""},
      {0x07, 0x0F, "\x1b[1m"},
      {0x0F, 0x0B, "\x1b[36m"},
      {0x07, 0x17, "\x1b[44m"},
      {0x41, 0x14, "\x1b[31;44m"},
      {0x07, 0x9E, "\x1b[1;5;33;44m"},
      {0x0F, 0x8F, "\x1b[5m"},
      // Bold and blink go only by a reset; both colours follow it, since the
      // terminal's own default colours need not be grey on black.
      {0x0F, 0x03, "\x1b[0;36;40m"},
      {0x87, 0x07, "\x1b[0;37;40m"},
      {0x8F, 0x0F, "\x1b[0;1;37;40m"},
      {0x9E, 0x1E, "\x1b[0;1;33;44m"},
      {0x8F, 0x87, "\x1b[0;5;37;40m"},
  };
  platform::ClearScreen();
  int row = 1;
  for (const Case& c : cases) {
    platform::GotoXY(1, row);
    platform::SetTextAttr(c.From);
    platform::WriteChar('a');
    platform::FlushConsole();
    platform::SetTextAttr(c.To);
    platform::WriteChar('b');
    EXPECT_EQ(Flushed(), std::string(c.Sgr) + "b") << std::hex << int(c.From) << " to " << int(c.To);
    ++row;
  }
  ExpectTerminalShowsModel("attribute changes");
}

TEST_F(Renderer, CursorMovesAreTheShortestOfReturnLineFeedForwardAndPosition) {
  struct Case {
    int FromColumn, FromRow, Column, Row;
    const char* Bytes;  // before the glyph
  } cases[] = {
      {5, 3, 15, 3, "\x1b[10C"},
      {5, 3, 5, 3, ""},                 // the cursor is there
      {5, 3, 8, 3, "   "},              // three blanks that show already beat "\x1b[3C"
      {40, 3, 1, 3, "\r"},
      {40, 3, 20, 3, "\r\x1b[19C"},
      {40, 3, 1, 4, "\r\n"},
      {40, 3, 10, 4, "\r\n\x1b[9C"},
      {40, 3, 1, 6, "\r\n\n\n"},
      {40, 3, 1, 9, "\x1b[9;1H"},     // shorter than CR and six line feeds
      {40, 5, 1, 4, "\x1b[4;1H"},     // up: only a full position
      {40, 24, 1, 25, "\r\n"},        // the line feed is sent on row 24
      {70, 25, 1, 25, "\r"},
  };
  for (const Case& c : cases) {
    platform::ConsoleStartup();
    platform::ClearScreen();
    platform::GotoXY(c.FromColumn, c.FromRow);
    platform::FlushConsole();
    platform::GotoXY(c.Column, c.Row);
    platform::WriteChar('x');
    EXPECT_EQ(Flushed(), std::string(c.Bytes) + "x")
        << c.FromColumn << "," << c.FromRow << " to " << c.Column << "," << c.Row;
    ExpectTerminalShowsModel("moves");
  }
}

TEST_F(Renderer, AfterAGlyphInTheLastColumnTheCursorIsPositionedInFull) {
  platform::ClearScreen();
  platform::GotoXY(80, 5);
  platform::FlushConsole();
  platform::WriteText("yz");  // y in column 80, z at the start of row 6
  EXPECT_EQ(Flushed(), "y\x1b[6;1Hz");
  // The bottom-right cell: written, and the screen does not scroll.
  platform::SetWindow(1, 1, 80, 25);
  platform::GotoXY(80, 25);
  platform::SetTextAttr(0x1F);
  platform::WriteChar('!');
  platform::FlushConsole();
  ExpectTerminalShowsModel("bottom-right");
}

// EL erases in the pen's colours only: a blank tail is erased with it only
// when its attribute has neither bold nor blink.
TEST_F(Renderer, BlankTailsAreErasedOnlyWithoutBoldOrBlink) {
  struct Case {
    uint8_t Attr;
    bool Erased;
  } cases[] = {{0x07, true}, {0x17, true}, {0x0F, false}, {0x87, false}, {0x97, false}, {0x8F, false}};
  platform::ClearScreen();
  int row = 1;
  for (const Case& c : cases) {
    platform::GotoXY(1, row);
    platform::WriteText(std::string(80, 'x'));
    platform::FlushConsole();
    platform::GotoXY(10, row);
    platform::SetTextAttr(c.Attr);
    platform::ClearToEndOfLine();
    platform::SetTextAttr(7);
    EXPECT_EQ(Flushed().find("\x1b[K") != std::string::npos, c.Erased) << std::hex << int(c.Attr);
    row += 2;
  }
  ExpectTerminalShowsModel("tails");
  // The pin: a blinking blank keeps its blink.
  EXPECT_EQ(Shown().Cell(50, 7).Attr, 0x87);
}

// A page of lines with a plain part between bold ones: the plain parts go
// first, all of them, so the reset that dropping bold takes is sent once,
// not on every row.
TEST_F(Renderer, PlainPartsOfManyRowsAreDrawnInOnePass) {
  platform::ClearScreen();
  for (int r = 1; r <= 20; ++r) {
    platform::SetTextAttr(0x0F);
    platform::WriteText("NAME" + std::to_string(r));
    platform::SetTextAttr(0x03);
    platform::WriteText(" a plain description ....");
    platform::SetTextAttr(0x0F);
    platform::WriteText(" 1234 Sub-Sysop");
    platform::LineBreak();
  }
  std::string page = Flushed();
  ExpectTerminalShowsModel("page");
  size_t resets = 0;
  for (size_t at = 0; (at = page.find("\x1b[0;", at)) != std::string::npos; ++at) ++resets;
  EXPECT_LE(resets, 1u) << page;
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
    platform::SetTextAttr(c.Attr);
    platform::GotoXY(1, 3);
    platform::WriteText("ab");
    platform::ClearToEndOfLine();
    std::string tail = Flushed();
    EXPECT_EQ(tail.find("\x1b[K") != std::string::npos, c.Erased) << tail;
    // The renderer sends only what changed since the screen was taken, so
    // the terminal reads the whole stream.
    testsupport::ScreenResult shown = Shown();
    for (int column = 1; column <= platform::ScreenColumns; ++column)
      ASSERT_EQ(shown.Cell(column, 3).Attr, c.Attr) << "column " << column;
  }
}

// Random windows, moves, writes, scrolls and clears, flushed at random
// points: after every flush the terminal must show exactly the model. Any
// attribute at all, and a listing's few (plain, bold, blinking), in both
// charsets.
TEST_F(Renderer, TerminalFollowsTheModelThroughRandomWork) {
  const std::vector<uint8_t> anyAttribute;
  const std::vector<uint8_t> fewAttributes = {0x0F, 0x0B, 0x03, 0x1E, 0x8B, 0x07};
  struct Case {
    platform::Charset Glyphs;
    const std::vector<uint8_t>& Palette;
  } cases[] = {{platform::Charset::Utf8, anyAttribute},
               {platform::Charset::Cp437, anyAttribute},
               {platform::Charset::Utf8, fewAttributes},
               {platform::Charset::Cp437, fewAttributes}};
  for (const Case& c : cases) {
    SCOPED_TRACE((c.Glyphs == platform::Charset::Utf8 ? "utf-8, " : "cp437, ") +
                 std::to_string(c.Palette.size()) + " attributes");
    platform::ConsoleStartup();
    platform::SetCharset(c.Glyphs);
    Sent.clear();
    std::mt19937 random(437);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    platform::ClearScreen();
    for (int step = 0; step < 3000; ++step) {
      switch (pick(0, 10)) {
        case 0: {
          int l = pick(1, 80), t = pick(1, 25);
          platform::SetWindow(l, t, pick(l, 80), pick(t, 25));
          break;
        }
        case 1: platform::SetWindow(1, 1, 80, 25); break;
        case 7: platform::SetWindow(1, pick(1, 4), 80, pick(20, 24)); break;  // a listing region
        case 2: platform::GotoXY(pick(1, 80), pick(1, 25)); break;
        case 3:
          platform::SetTextAttr(c.Palette.empty() ? uint8_t(pick(0, 255))
                                                  : c.Palette[pick(0, int(c.Palette.size()) - 1)]);
          break;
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
