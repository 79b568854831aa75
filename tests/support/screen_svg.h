// A screen as libvterm read it back, drawn as an SVG picture: every cell's
// glyph and colours (DOS attributes, the 16-colour palette of a PC screen).
#pragma once
#include <string>

#include "tests/support/pty_screen.h"

namespace testsupport {

constexpr int SvgCellWidth = 9;
constexpr int SvgCellHeight = 18;

// The palette as "#rrggbb", by DOS colour number 0 to 15.
const char* SvgColour(int dosColour);

std::string ScreenSvg(const ScreenResult& screen);

}  // namespace testsupport
