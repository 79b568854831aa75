/*
 * Converts length-prefixed fields to and from strings and applies the host's rules for case,
 * blanks and directory names, leaving the source text unchanged.
 */
#include "hostfiles/records.h"

#include "platform/text/ascii.h"

namespace hostfiles {

std::string GetPString(const uint8_t* field, size_t width) {
  return std::string(PStringView(field, width));
}

// Bytes behind the stored text keep their old contents. With width 9, a text of 12 characters is
// stored as length 8 and its first 8.
void PutPString(uint8_t* field, size_t width, std::string_view text) {
  if (width == 0) return;
  size_t length = text.size() < width - 1 ? text.size() : width - 1;
  if (length > 255) length = 255;
  field[0] = uint8_t(length);
  std::memcpy(field + 1, text.data(), length);
}

std::string UpcaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = platform::UpcaseAsciiChar(c);
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view TrimSpacesView(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  size_t last = text.size();
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

std::string TrimSpaces(std::string_view text) { return std::string(TrimSpacesView(text)); }

std::string AddTrailingBackslash(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != ':' && out.back() != '\\') out += '\\';
  return out;
}

}  // namespace hostfiles
