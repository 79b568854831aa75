// Byte buffers and the files they are written to; the fields in them are
// written with the program's own helpers (hostfiles/records.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace hostwriter {

using Bytes = std::vector<uint8_t>;

// Writes (creating or replacing) a file; false with `error` naming the file
// and the cause when any write or the close fails, and then no file is left.
bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error = nullptr);
bool ReadFile(const std::string& path, Bytes& bytes);

}  // namespace hostwriter
