// Little helpers for writing the host's binary layouts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostwriter {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint16_t v);
void Put32(Bytes& b, size_t at, uint32_t v);
// Length byte plus characters, cut to the field's room (width - 1).
void PutString(Bytes& b, size_t at, size_t width, std::string_view text);
// Writes (creating or replacing) a file; false with `error` naming the file
// and the cause when any write or the close fails, and then no file is left.
bool WriteFile(const std::string& path, const Bytes& bytes, std::string* error = nullptr);
bool ReadFile(const std::string& path, Bytes& bytes);

}  // namespace hostwriter
