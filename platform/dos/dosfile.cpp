/*
 * Puts a path into a DosFile, left closed, and reads it back by NameLength, since a 79-character
 * name has no terminating NUL.
 */
#include "platform/dos/dosfile.h"

#include <algorithm>
#include <cstring>

namespace platform {

void AssignFile(DosFile& file, std::string_view dosPath) {
  file.NameLength = uint8_t(std::min(dosPath.size(), MaxDosPath));
  if (file.NameLength) std::memcpy(file.Name, dosPath.data(), file.NameLength);
  file.Handle = -1;
  file.IsOpen = false;
}

std::string_view FileNameOf(const DosFile& file) {
  return std::string_view(file.Name, file.NameLength);
}

}  // namespace platform
