// Code page 437: every byte is a glyph, the bytes below 32 and 127 included.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The Unicode code point of the byte's glyph (0 shows as a blank).
char32_t Cp437ToUnicode(uint8_t byte);

// The byte's glyph in UTF-8 into `out` (room for 4); returns the length.
size_t Cp437ToUtf8(uint8_t byte, char* out);

// The byte as sent to a CP437 terminal: the byte itself, except that a
// control byte never goes out as one. A CP437 terminal has no glyphs for its
// control bytes: 0 is a blank and every other control shows as the small
// square. Inline, so that a row's bytes convert many at a time.
constexpr char Cp437ForTerminal(uint8_t byte) {
  return byte == 0 ? ' ' : (byte < 0x20 || byte == 0x7F) ? char(0xFE) : char(byte);
}

}  // namespace platform
