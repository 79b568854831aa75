// Lines drawn from tables: each part a text in its colour slot, at a column
// or where the cursor stands, filled up to a width.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/palette.h"

namespace screen {

inline constexpr auto BlankRow = [] {
  std::array<char, 80> row{};
  row.fill(' ');
  return row;
}();
inline constexpr std::string_view Blanks(BlankRow.data(), BlankRow.size());

struct LinePart {
  platform::Slot PartSlot;
  std::string_view Text;
  // The cursor moves to this column of its row first; 0 leaves it where it stands.
  uint8_t Column = 0;
  // A shorter text is filled up to this many columns; a longer one is written whole.
  uint8_t Width = 0;
  // The fill then comes before the text, still in the slot of the part before.
  bool RightAligned = false;
  // The fill is the start of this.
  std::string_view Filler = Blanks;
  // The slot's colour with its blink bit turned.
  bool InvertBlink = false;
};

void DrawParts(std::span<const LinePart> parts);

}  // namespace screen
