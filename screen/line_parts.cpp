/*
 * Draws table-described lines part by part, so each part depends on the cursor and colour the
 * previous one left.
 */
#include "screen/line_parts.h"

#include "platform/console.h"

namespace screen {

void DrawParts(std::span<const LinePart> parts) {
  for (const LinePart& part : parts) {
    if (part.Column != 0) platform::GotoXY(part.Column, platform::WhereY());
    const size_t length = part.Text.size();
    // Testing the length first keeps the unsigned subtraction from wrapping when a text exceeds
    // Width.
    const std::string_view fill =
        part.Filler.substr(0, length < part.Width ? part.Width - length : 0);
    if (part.RightAligned && !fill.empty()) platform::WriteText(fill);
    platform::UseSlot(part.PartSlot);
    if (part.InvertBlink) platform::SetTextAttr(uint8_t(platform::TextAttr() + 128));
    platform::WriteText(part.Text);
    if (!part.RightAligned && !fill.empty()) platform::WriteText(fill);
  }
}

}  // namespace screen
