// ASCII case without the locale: only a to z change; every other byte,
// code page 437's letters above 127 included, stays as it is. Host names,
// member keys, DOS file names and the keys a caller types all fold this way.
#pragma once
#include <cstdint>

namespace platform {

constexpr uint8_t UpcaseAsciiByte(uint8_t c) {
  return c >= 'a' && c <= 'z' ? uint8_t(c - 0x20) : c;
}
constexpr char UpcaseAsciiChar(char c) { return char(UpcaseAsciiByte(uint8_t(c))); }

}  // namespace platform
