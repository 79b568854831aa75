// The host's configuration record CONFIG.SL2: where it is found, how it is
// tested and read, and the values the rest of the program takes from it.
#pragma once
#include <cstdint>
#include <string>

#include "hostfiles/layouts.h"
#include "platform/dosfile.h"

namespace hostfiles {

constexpr uint32_t ConfigRecordSize = layout::Config::Size;
constexpr int SelectConfig = 1;
constexpr int SelectNodes = 2;

// The directory searched for CONFIG.SL2, "" for the current directory; kept
// for the whole run so the second load searches where the first one settled.
extern std::string BbsDirectory;
extern uint8_t ConfigRecord[ConfigRecordSize];
extern bool ConfigFileOpen;
extern platform::DosFile ConfigFile;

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

void InitConfiguration();
bool LoadConfiguration(int selector);
// Fills the console's palette (platform/palette.h) from the record.
void TakeColourSlots();
void CloseConfiguration();
[[noreturn]] void ConfigMissingStop();
[[noreturn]] void VersionMismatchStop();

}  // namespace hostfiles
