// CONFIG.SL2 with any of the fields the program reads.
#pragma once
#include <cstdint>
#include <string>

#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/fields.h"

namespace hostwriter {

constexpr size_t ConfigSize = hostfiles::layout::Config::Size;

struct ConfigFields {
  int16_t NodeNumber = 1;
  int16_t NodeCount = 1;
  int16_t ConfigVersion = 200;
  std::string DataDirectory;  // a prefix: keep its trailing backslash
  int32_t CurrentUserNumber = 1;
  uint8_t LogonHour = 0;
  uint8_t LogonMinute = 0;
  uint8_t StatusFlagA = 0;
  uint8_t StatusFlagN = 0;
  uint8_t StatusFlagC = 0;
  uint8_t StatusFlagS = 0;
  uint8_t DelayMethod = 2;
  uint8_t PromptIdleLimit = 5;
  uint8_t CallerFromConfig = 1;
  // The one at index 6 is not read by the program.
  uint8_t ColourBytes[hostfiles::layout::Config::ColourBytes.Width] = {15, 14, 1, 7, 3, 11,
                                                                       0,  10, 8, 14, 7};
  std::string OrderFileName;
  uint8_t StatusFlagI = 0;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<ConfigFields> ConfigSchema;

// The record, `size` bytes long (6858 unless a test wants a wrong size).
Bytes BuildConfig(const ConfigFields& fields, size_t size = ConfigSize);
bool WriteConfig(const std::string& path, const ConfigFields& fields, size_t size = ConfigSize,
                 std::string* error = nullptr);

}  // namespace hostwriter
