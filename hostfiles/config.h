// The host's configuration record CONFIG.SL2: where it is found, how it is
// tested and read, and the values the rest of the program takes from it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "hostfiles/layouts.h"
#include "platform/dos/dosfile.h"

namespace hostfiles {

constexpr uint32_t ConfigRecordSize = layout::Config::Size;
constexpr int SelectConfig = 1;
constexpr int SelectNodes = 2;

// The configuration record, kept process-wide like the current user (the
// layer's other state is in hostfiles/state.h).
extern uint8_t ConfigRecord[ConfigRecordSize];

// Fields of the record.
int16_t NodeNumber();
int16_t NodeCount();
int16_t ConfigVersion();
std::string DataDirectory();
int32_t CurrentUserNumber();
uint8_t LogonHour();
uint8_t LogonMinute();
uint8_t StatusFlagA();
uint8_t StatusFlagN();
uint8_t StatusFlagC();
uint8_t StatusFlagS();
uint8_t StatusFlagI();
uint8_t ConfigDelayMethod();
uint8_t PromptIdleLimit();
uint8_t CallerFromConfig();
std::string OrderFileName();
// The file a configured OrderFileName names: its first 57 characters, "MAIN.SUB"
// when empty. The host writer names the order file it writes by this rule too.
std::string OrderFileToUse(std::string_view orderFileName);

void InitConfiguration();
bool LoadConfiguration(int selector);
// Fills the console's palette (platform/line/palette.h) from the record.
void TakeColourSlots();
void CloseConfiguration();
[[noreturn]] void ConfigMissingStop();
[[noreturn]] void VersionMismatchStop();

}  // namespace hostfiles
