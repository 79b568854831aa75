/*
 * Turns a decoded screen into the text of an SVG picture. ScreenSvg paints everything black, then
 * goes row by row, laying down background rectangles first and glyphs after them, because SVG
 * paints later elements on top. Neighbouring cells that look alike share one element, and cell
 * positions become pixels through SvgCellWidth and SvgCellHeight.
 */
#include "tests/support/screen_svg.h"

namespace testsupport {
namespace {

constexpr const char* Palette[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

// Without this a cell showing < or & would break the markup. Quotes may stay, since the text
// stands between tags and not in an attribute.
void AppendEscaped(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
}

std::string Number(int value) { return std::to_string(value); }

}  // namespace

// The mask keeps the index inside Palette: 17 gives colour 1.
const char* SvgColour(int dosColour) { return Palette[dosColour & 15]; }

std::string ScreenSvg(const ScreenResult& screen) {
  const int width = screen.Columns * SvgCellWidth, height = screen.Rows * SvgCellHeight;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) +
                    "\" height=\"" + Number(height) + "\" viewBox=\"0 0 " + Number(width) + " " +
                    Number(height) + "\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"" + std::string(SvgColour(0)) + "\"/>\n";
  svg += "<g font-family=\"DejaVu Sans Mono, Consolas, Menlo, monospace\" font-size=\"15\">\n";
  for (int row = 1; row <= screen.Rows; ++row) {
    const int top = (row - 1) * SvgCellHeight;
    // Backgrounds: one rectangle per run of cells with the same colour.
    for (int column = 1; column <= screen.Columns;) {
      // Bit 7 is left out because it means blinking below: attribute 9Fh has background 1.
      int background = (screen.Cell(column, row).Attr >> 4) & 7;
      int end = column;
      while (end <= screen.Columns && ((screen.Cell(end, row).Attr >> 4) & 7) == background) ++end;
      if (background != 0)
        svg += "<rect x=\"" + Number((column - 1) * SvgCellWidth) + "\" y=\"" + Number(top) +
               "\" width=\"" + Number((end - column) * SvgCellWidth) + "\" height=\"" +
               Number(SvgCellHeight) + "\" fill=\"" + SvgColour(background) + "\"/>\n";
      column = end;
    }
    // Glyphs: one text per run of non-blank cells with the same attribute,
    // stretched to its cells so that every font keeps the columns.
    for (int column = 1; column <= screen.Columns;) {
      const ScreenCellView& first = screen.Cell(column, row);
      if (first.Char == U' ') {
        ++column;
        continue;
      }
      std::string text;
      int end = column;
      // The column is checked first, as Cell(81, row) would read the next row's first cell.
      while (end <= screen.Columns && screen.Cell(end, row).Char != U' ' &&
             screen.Cell(end, row).Attr == first.Attr)
        text += screen.Cell(end++, row).Text;
      // A run over columns 3 to 5 leaves end at 6, so x is 18 and textLength 27. The width counts
      // cells because one glyph may take several bytes.
      svg += "<text x=\"" + Number((column - 1) * SvgCellWidth) + "\" y=\"" +
             Number(top + SvgCellHeight - 4) + "\" textLength=\"" +
             Number((end - column) * SvgCellWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
             SvgColour(first.Attr & 15) + "\">";
      AppendEscaped(svg, text);
      if (first.Attr & 0x80)
        svg += "<animate attributeName=\"opacity\" values=\"1;0\" dur=\"1s\" calcMode=\"discrete\" "
               "repeatCount=\"indefinite\"/>";
      svg += "</text>\n";
      column = end;
    }
  }
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace testsupport
