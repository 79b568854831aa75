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
// control byte never goes out as one.
char Cp437ForTerminal(uint8_t byte);

}  // namespace platform
