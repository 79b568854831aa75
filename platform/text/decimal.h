// Numbers in decimal, written into a record of their own rather than a
// string: the log and the memory-exhausted stop write numbers too and may
// not allocate, and the renderer's table of row and column numbers is made
// from it when the program is compiled.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

struct Decimal {
  char Digits[21] = {};  // a sign and up to 20 digits
  uint8_t Size = 0;
  constexpr std::string_view View() const { return {Digits, Size}; }
  constexpr operator std::string_view() const { return View(); }
};

// A minus sign first when negative, then at least `minDigits` digits, zeros
// in front when the number has fewer (20 at most).
constexpr Decimal DecimalOf(int64_t value, int minDigits = 1) {
  char reversed[20] = {};
  int n = 0;
  uint64_t v = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
  do {
    reversed[n++] = char('0' + v % 10);
    v /= 10;
  } while (v > 0);
  Decimal out;
  if (value < 0) out.Digits[out.Size++] = '-';
  for (int pad = n; pad < minDigits && pad < 20; ++pad) out.Digits[out.Size++] = '0';
  while (n > 0) out.Digits[out.Size++] = reversed[--n];
  return out;
}

}  // namespace platform
