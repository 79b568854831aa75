// Code page 437 and the charset the caller's line takes it in: every byte
// is a glyph, the bytes below 32 and 127 included, and goes out as the
// glyph's UTF-8 or as a raw CP437 byte.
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

enum class Charset : uint8_t { Utf8, Cp437 };

// UTF-8 when the first of LC_ALL, LC_CTYPE, LANG that is set and not empty
// names UTF-8; QUORVEX_CHARSET (cp437 or utf8) overrides. Null means unset.
Charset ChooseCharset(const char* lcAll, const char* lcCtype, const char* lang,
                      const char* override);
// The charset a QUORVEX_CHARSET value names into `out`; false for any other value.
bool CharsetNamed(const char* name, Charset& out);

// The bytes a glyph goes out as.
struct Glyph {
  uint8_t Size;
  char Bytes[4];
};

// The caller's line's charset and every byte's glyph in it: UTF-8 until
// SetCharset says otherwise (the renderer's start-up does, from the
// locale), so that output before any start-up still has glyphs.
struct LineGlyphs {
  Charset In = Charset::Utf8;
  Glyph Of[256];
};
extern LineGlyphs Glyphs;

void SetCharset(Charset charset);
inline Charset CurrentCharset() { return Glyphs.In; }

}  // namespace platform
