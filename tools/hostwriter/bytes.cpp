#include "tools/hostwriter/bytes.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hostwriter {

void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void PutString(Bytes& b, size_t at, size_t width, std::string_view text) {
  size_t n = text.size();
  if (n > width - 1) n = width - 1;
  if (n > 255) n = 255;
  b[at] = uint8_t(n);
  for (size_t i = 0; i < n; ++i) b[at + 1 + i] = uint8_t(text[i]);
}

bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace hostwriter
