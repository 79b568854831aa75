#include "hostfiles/records.h"

namespace hostfiles {

std::string GetPString(const uint8_t* field, size_t width) {
  if (width == 0) return {};
  size_t length = field[0];
  if (length > width - 1) length = width - 1;
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void PutPString(uint8_t* field, size_t width, std::string_view text) {
  if (width == 0) return;
  size_t length = text.size() < width - 1 ? text.size() : width - 1;
  if (length > 255) length = 255;
  field[0] = uint8_t(length);
  std::memcpy(field + 1, text.data(), length);
}

std::string UpcaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return out;
}

std::string TrimSpaces(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  size_t last = text.size();
  while (last > first && text[last - 1] == ' ') --last;
  return std::string(text.substr(first, last - first));
}

std::string AddTrailingBackslash(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out.back() != ':' && out.back() != '\\') out += '\\';
  return out;
}

}  // namespace hostfiles
