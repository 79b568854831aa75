// USER.SL2 and the current caller: the caller set-up finds the caller's
// record, reads it once into CurrentUser and decides whether the time limit
// is enforced.
#pragma once
#include <cstdint>
#include <string>

#include "hostfiles/layouts.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"

namespace hostfiles {

constexpr uint32_t UserRecordRoom = layout::User::Size;

// The caller's UserRecord; zeros with PageLength 24 at start-up.
extern uint8_t CurrentUser[UserRecordRoom];

// Fields of CurrentUser.
std::string UserName();
std::string CurrentSubboard();
uint8_t PageLength();
uint8_t DisplayMode();
// The DisplayMode that keeps the listing in its region below the header even
// while the caller's time limit is on.
constexpr uint8_t DisplayModeInRegion = 2;
FlagSet32 AccessFlags();
int16_t AccessLevel();
uint8_t SecondLevel();
int16_t TimeLimit();

// Start-up defaults; registers UserFileExitStep in the close-on-exit chain.
void InitUserFile();
bool OpenUserFile();
// Record n from 1 into a buffer of UserRecordRoom bytes.
void ReadUserRecord(int32_t n, uint8_t* buffer);
void CloseUserFile();
void UserFileExitStep();
// Loads the configuration and node table (exit 37 when it cannot), takes the
// colour slots, reads the caller's record, closes the configuration again.
void SetUpCaller();

}  // namespace hostfiles
