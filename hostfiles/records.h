// Helpers for the host's binary records: length-prefixed strings,
// little-endian fields, 32-flag sets, and the string rules of the host.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace hostfiles {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t GetI16(const uint8_t* p) { return int16_t(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A length-prefixed string field of `width` bytes (length byte + width - 1
// characters). A length byte larger than the field's room is cut to the room.
std::string GetPString(const uint8_t* field, size_t width);
// The same characters where they lie in the field.
inline std::string_view PStringView(const uint8_t* field, size_t width) {
  if (width == 0) return {};
  size_t length = field[0] < width - 1 ? field[0] : width - 1;
  return {reinterpret_cast<const char*>(field + 1), length};
}
// Stores the first width - 1 characters of `text` with its length byte.
void PutPString(uint8_t* field, size_t width, std::string_view text);

// Assigning to a string of at most `max` characters keeps its first `max`.
inline std::string Truncated(std::string_view text, size_t max) {
  return std::string(text.substr(0, max));
}

// Set of 32 flags: flag n in bit (n mod 8) of byte (n div 8).
struct FlagSet32 {
  uint8_t Bytes[4] = {0, 0, 0, 0};
};
inline bool HasFlag(const FlagSet32& set, int n) { return (set.Bytes[n / 8] >> (n % 8)) & 1; }
inline void SetFlag(FlagSet32& set, int n) { set.Bytes[n / 8] |= uint8_t(1 << (n % 8)); }
inline FlagSet32 GetFlags(const uint8_t* p) {
  FlagSet32 set;
  std::memcpy(set.Bytes, p, 4);
  return set;
}
// Every flag of `required` is also in `held`.
inline bool HoldsAll(const FlagSet32& required, const FlagSet32& held) {
  for (int i = 0; i < 4; ++i)
    if (required.Bytes[i] & ~held.Bytes[i]) return false;
  return true;
}

// a to z become A to Z; every other byte stays (platform::UpcaseAsciiByte).
std::string UpcaseAscii(std::string_view text);
// Blanks (20h only) off the front, then the end.
std::string_view TrimSpacesView(std::string_view text);
std::string TrimSpaces(std::string_view text);
// Empty stays empty; a string ending in ":" or "\" stays; otherwise "\" is appended.
std::string AddTrailingBackslash(std::string_view text);

}  // namespace hostfiles
