// What the program learns of the system it runs under: the process
// environment's variables and the DOS version reported.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The process environment; empty when the variable is not set.
std::string GetEnvironment(std::string_view name);

struct DosVersionInfo {
  uint8_t Major = 7;
  uint8_t Minor = 10;
};
// 7.10 here; tests may report another version (platform/testing.h).
DosVersionInfo GetDosVersion();

}  // namespace platform
