// The picture of the screen: cells and colours as libvterm read them, drawn
// as SVG, and make screenshot's tool run on the demo.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/command.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "tests/support/screen_svg.h"

namespace {

// The search resumes one character past each hit, so overlapping matches count too. "<text" does
// not match the closing "</text>", so an element counts once.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ScreenSvgTest, EachRunOfCellsKeepsItsColumnsAndColours) {
  // Row 1: yellow on blue "A<B", a grey blank, blinking cyan "C" in column 5.
  // Row 3: blue background only. Row 25, column 80: white "Z".
  testsupport::ScreenResult screen = testsupport::DecodeScreen(
      "\x1b[1;1H\x1b[0;1;33;44mA<B\x1b[0;37;40m \x1b[0;5;36;40mC"
      "\x1b[3;11H\x1b[0;37;44m  \x1b[25;80H\x1b[0;1;37;40mZ");
  std::string svg = testsupport::ScreenSvg(screen);
  // Cell sizes come from the constants here, but the coordinates below are literal pixels for
  // cells 9 wide and 18 high, so a new cell size means editing those as well.
  const std::string cells = std::to_string(80 * testsupport::SvgCellWidth) + "\" height=\"" +
                            std::to_string(25 * testsupport::SvgCellHeight);
  EXPECT_NE(svg.find("width=\"" + cells + "\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("<rect x=\"0\" y=\"0\" width=\"27\" height=\"18\" fill=\"#0000aa\"/>"),
            std::string::npos) << svg;
  // Column 11 of row 3 starts at x = 10 * 9 = 90 and y = 2 * 18 = 36; two blue blanks are 18 wide.
  EXPECT_NE(svg.find("<rect x=\"90\" y=\"36\" width=\"18\" height=\"18\" fill=\"#0000aa\"/>"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find("<text x=\"0\" y=\"14\" textLength=\"27\" lengthAdjust=\"spacingAndGlyphs\" "
                     "fill=\"#ffff55\">A&lt;B</text>"),
            std::string::npos) << svg;
  EXPECT_NE(svg.find("<text x=\"36\" y=\"14\" textLength=\"9\" lengthAdjust=\"spacingAndGlyphs\" "
                     "fill=\"#00aaaa\">C<animate"),
            std::string::npos) << "the blink bit blinks\n" << svg;
  // The last cell: x = 79 * 9 = 711, and the baseline lies 14 below the row's top, 24 * 18 + 14 =
  // 446.
  EXPECT_NE(svg.find("<text x=\"711\" y=\"446\" textLength=\"9\" lengthAdjust=\"spacingAndGlyphs\" "
                     "fill=\"#ffffff\">Z</text>"),
            std::string::npos) << svg;
  EXPECT_EQ(Count(svg, "<text"), 3u) << "blanks draw no glyphs";
  EXPECT_EQ(Count(svg, "<rect"), 3u) << "black is the picture's own background";
}

TEST(ScreenSvgTest, TheScreenshotToolDrawsTheDemoAtItsMorePrompt) {
  const std::string dir = testsupport::MakeTempDir();
  ASSERT_FALSE(dir.empty());
  testsupport::CommandResult run =
      testsupport::RunCommand(testsupport::BuildDir() + "/quorvex-screenshot " + dir + "/shot.svg");
  const std::string svg = testsupport::ReadText(dir + "/shot.svg");
  // Removed before the assertion on the exit code, because a failing ASSERT returns from the test
  // and would leave the directory behind.
  testsupport::RemoveTree(dir);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // With ">" before and "</text>" after, the words must be a whole run of their own and not part
  // of a longer one.
  for (const char* text : {">Quorvex</text>", ">v2.0</text>", ">More...</text>", ">Continue</text>",
                           ">Whitfield</text>", ">GENERAL</text>"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
}

}  // namespace
