// Lines drawn from tables: each part a text in its colour slot, at a column
// or where the cursor stands, filled up to a width.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "platform/line/palette.h"

namespace screen {

inline constexpr auto BlankRow = [] {
  std::array<char, 80> row{};
  row.fill(' ');
  return row;
}();
inline constexpr std::string_view Blanks(BlankRow.data(), BlankRow.size());

// The columns a field of a line takes: from Column, Width of them.
struct Span {
  uint8_t Column = 1;
  uint8_t Width = 0;
  // The column after the field.
  constexpr uint8_t End() const { return uint8_t(Column + Width); }
};
// True when each field starts where the one before it ends.
constexpr bool Adjoining(std::initializer_list<Span> spans) {
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans.begin()[i].Column != spans.begin()[i - 1].End()) return false;
  return true;
}

struct LinePart {
  platform::Slot PartSlot;
  std::string_view Text;
  // The cursor moves to this column of its row first; 0 leaves it where it stands.
  uint8_t Column = 0;
  // A shorter text is filled up to this many columns; a longer one is written whole.
  uint8_t Width = 0;
  // At most this many characters of the text are written.
  uint8_t Room = 255;
  // The fill then comes before the text.
  bool RightAligned = false;
  // The fill is the start of this.
  std::string_view Filler = Blanks;
  // The fill's slot. Without one it takes the slot in force where it is
  // drawn: the part's own after the text, the part before's ahead of it.
  std::optional<platform::Slot> FillSlot;
  // The slot's colour with its blink bit turned.
  bool InvertBlink = false;
  // A part not drawn leaves no trace: the next one follows the part before.
  bool Drawn = true;
};

void DrawParts(std::span<const LinePart> parts);

}  // namespace screen
