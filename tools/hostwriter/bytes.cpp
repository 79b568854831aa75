#include "tools/hostwriter/bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hostwriter {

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
