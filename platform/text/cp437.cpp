/*
 * Turns code page 437 bytes into the bytes sent on the caller's line. Two tables of code points,
 * with plain ASCII between them, feed a UTF-8 encoder, and GlyphsIn runs all 256 bytes through it,
 * or through the CP437 substitution, to fill one lookup table. That table exists for one charset
 * at a time and is rebuilt whole on a switch. Choosing is separate from switching: ChooseCharset
 * only returns an answer, which takes effect once it is given to SetCharset.
 */
#include "platform/text/cp437.h"

#include <initializer_list>

#include "platform/text/ascii.h"

namespace platform {
namespace {

// Bytes 00h-1Fh, then 7Fh; 20h-7Eh are ASCII.
constexpr char16_t LowGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char16_t DeleteGlyph = 0x2302;

// Indexed by the byte less 80h: C4h is entry 44h, which holds 2500h.
constexpr char16_t HighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr char32_t UnicodeOf(uint8_t byte) {
  if (byte < 0x20) return LowGlyphs[byte];
  if (byte == 0x7F) return DeleteGlyph;
  if (byte < 0x80) return byte;
  return HighGlyphs[byte - 0x80];
}

// The tables hold 16-bit values, so three bytes are the longest form. C4h becomes 2500h and goes
// out as E2 94 80; 82h becomes E9h and goes out as C3 A9. No terminator is written, so the caller
// must use the returned length.
constexpr size_t Utf8Of(uint8_t byte, char* out) {
  char32_t cp = UnicodeOf(byte);
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | (cp >> 6));
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | (cp >> 12));
  out[1] = char(0x80 | ((cp >> 6) & 0x3F));
  out[2] = char(0x80 | (cp & 0x3F));
  return 3;
}

constexpr LineGlyphs GlyphsIn(Charset charset) {
  LineGlyphs glyphs{};
  glyphs.In = charset;
  // An int, because an 8-bit counter would wrap to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    Glyph& g = glyphs.Of[b];
    if (charset == Charset::Utf8) {
      g.Size = uint8_t(Utf8Of(uint8_t(b), g.Bytes));
    } else {
      g.Bytes[0] = Cp437ForTerminal(uint8_t(b));
      g.Size = 1;
    }
  }
  return glyphs;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (UpcaseAsciiChar(*a) != UpcaseAsciiChar(*b)) return false;
  // The loop stops at the first end of either string, so this holds only when both ended together:
  // "utf" does not match "utf8".
  return *a == *b;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t byte) { return UnicodeOf(byte); }
size_t Cp437ToUtf8(uint8_t byte, char* out) { return Utf8Of(byte, out); }

// Made when the program is compiled: output before any start-up (a stop in
// a test's child) still has glyphs.
constinit LineGlyphs Glyphs = GlyphsIn(Charset::Utf8);

void SetCharset(Charset charset) { Glyphs = GlyphsIn(charset); }

// `out` is written only on a match, so it may be read only after true.
bool CharsetNamed(const char* name, Charset& out) {
  if (EqualNoCase(name, "cp437")) {
    out = Charset::Cp437;
    return true;
  }
  if (EqualNoCase(name, "utf8") || EqualNoCase(name, "utf-8")) {
    out = Charset::Utf8;
    return true;
  }
  return false;
}

Charset ChooseCharset(const char* lcAll, const char* lcCtype, const char* lang,
                      const char* override) {
  Charset named;
  // An override that names no known charset is ignored, and the locale decides.
  if (override && CharsetNamed(override, named)) return named;
  const char* locale = nullptr;
  for (const char* v : {lcAll, lcCtype, lang})
    if (v && *v) {
      // The first value that is set decides alone: "C" in lcAll gives CP437 even when lang names
      // UTF-8.
      locale = v;
      break;
    }
  if (!locale) return Charset::Cp437;
  // "utf8" or "utf-8" anywhere in the name, e.g. C.UTF-8 or en_US.utf8.
  for (const char* p = locale; *p; ++p) {
    // The tests stop at the first mismatch, so a name ending in "U" or "UT" is not read past its
    // terminator.
    if (UpcaseAsciiChar(p[0]) != 'U' || UpcaseAsciiChar(p[1]) != 'T' ||
        UpcaseAsciiChar(p[2]) != 'F')
      continue;
    const char* q = p + 3;
    if (*q == '-') ++q;
    if (*q == '8') return Charset::Utf8;
  }
  return Charset::Cp437;
}

}  // namespace platform
