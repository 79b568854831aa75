#include "hostfiles/user_file.h"

#include <cstring>

#include "hostfiles/config.h"
#include "hostfiles/node_file.h"
#include "platform/file_log.h"
#include "platform/log.h"
#include "platform/process.h"

namespace hostfiles {

SharedFile UserFile;
uint8_t CurrentUser[UserRecordRoom];
uint8_t TimeLimitOn = 0;

namespace {

constexpr size_t PageLengthOffset = 199;
constexpr const char* UnknownCallerText =
    "the caller is shown without a name, with access level 0 and the default page length";

}  // namespace

std::string UserName() { return GetPString(CurrentUser + 17, 171); }
std::string CurrentSubboard() { return GetPString(CurrentUser + 188, 11); }
uint8_t PageLength() { return CurrentUser[PageLengthOffset]; }
uint8_t DisplayMode() { return CurrentUser[201]; }
FlagSet32 AccessFlags() { return GetFlags(CurrentUser + 202); }
int16_t AccessLevel() { return GetI16(CurrentUser + 206); }
uint8_t SecondLevel() { return CurrentUser[208]; }
int16_t TimeLimit() { return GetI16(CurrentUser + 218); }

void InitUserFile() {
  std::memset(CurrentUser, 0, sizeof CurrentUser);
  CurrentUser[PageLengthOffset] = 24;
  UserFile = ClosedSharedFile;
  platform::AddExitStep(UserFileExitStep);
}

bool OpenUserFile() {
  platform::AssignFile(UserFile.File, DataDirectory() + "USER.SL2");
  if (OpenShared(UserFile)) return true;
  platform::LogOpenFailure(platform::FileNameOf(UserFile.File), FileOpenMode, UnknownCallerText);
  return false;
}

// A RecordSize above the buffer's 256 bytes gets its first 256 bytes only.
// A record before the first, or one whose bytes would lie past a 32-bit
// position, is in no file: reported as the short read it is, never read from
// a wrapped position.
void ReadUserRecord(int32_t n, uint8_t* buffer) {
  int64_t end = (int64_t(n) - 1) * UserFile.RecordSize + UserFile.DataOffset + UserFile.RecordSize;
  if (n < 1 || end > int64_t(UINT32_MAX) + 1) {
    ReportFileError(UserFile.File, FileErrorKind::Read, platform::DosShortRead);
    return;
  }
  ReadRecord(UserFile, n, buffer, UserRecordRoom);
}

void CloseUserFile() { CloseShared(UserFile); }

void UserFileExitStep() {
  if (UserFile.IsOpen) CloseUserFile();
}

void SetUpCaller() {
  if (!LoadConfiguration(SelectConfig | SelectNodes)) ConfigMissingStop();
  TakeColourSlots();
  if (OpenUserFile()) {
    NodeRecord first;
    ReadNodeRecord(first, 0);
    int32_t number = CallerFromConfig() ? CurrentUserNumber() : NodeUserNumber(first);
    // A number below 1 names no record (a fresh node table is all zeros):
    // the caller stays the start-up one.
    if (number >= 1)
      ReadUserRecord(number, CurrentUser);
    else if (platform::LogEnabled())
      platform::LogLine(std::string(CallerFromConfig() ? "CONFIG.SL2" : "record 0 of NODES.SL2") +
                        " names user number " + std::to_string(number) + ", which is no user: " +
                        UnknownCallerText);
    CloseUserFile();
  }
  CloseConfiguration();
  TimeLimitOn = CallerFromConfig();
}

}  // namespace hostfiles
