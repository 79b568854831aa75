#include "tools/hostwriter/bytes.h"

#include <fcntl.h>
#include <unistd.h>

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
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  int failure = 0;
  for (size_t done = 0; done < bytes.size() && !failure;) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += size_t(n);
    else if (n < 0 && errno != EINTR) failure = errno;
    else if (n == 0) failure = ENOSPC;
  }
  // A full disk may only show when the data reaches it at close.
  if (::close(fd) != 0 && !failure) failure = errno;
  if (!failure) return true;
  // A cut-off host file would be read as a damaged one: none is left behind.
  ::unlink(path.c_str());
  if (error) *error = path + ": " + std::strerror(failure);
  return false;
}

bool ReadFile(const std::string& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace hostwriter
