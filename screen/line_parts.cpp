/*
 * Draws table-driven lines part by part, cutting each text to its room and writing its fill before
 * or after it.
 */
#include "screen/line_parts.h"

#include "platform/line/console.h"

namespace screen {

namespace {

void DrawFill(const LinePart& part, std::string_view fill) {
  if (fill.empty()) return;
  if (part.FillSlot) platform::UseSlot(*part.FillSlot);
  platform::WriteText(fill);
}

}  // namespace

void DrawParts(std::span<const LinePart> parts) {
  for (const LinePart& part : parts) {
    if (!part.Drawn) continue;
    if (part.Column != 0) platform::GotoXY(part.Column, platform::WhereY());
    const std::string_view text = part.Text.substr(0, part.Room);
    const size_t length = text.size();
    // Width 10 with 4 characters of text leaves 6 of fill; the comparison keeps the unsigned
    // subtraction from wrapping for longer texts.
    const std::string_view fill =
        part.Filler.substr(0, length < part.Width ? part.Width - length : 0);
    if (part.RightAligned) DrawFill(part, fill);
    platform::UseSlot(part.PartSlot);
    // In 8 bits, adding 128 flips just the top bit.
    if (part.InvertBlink) platform::SetTextAttr(uint8_t(platform::TextAttr() + 128));
    platform::WriteText(text);
    if (!part.RightAligned) DrawFill(part, fill);
  }
}

}  // namespace screen
