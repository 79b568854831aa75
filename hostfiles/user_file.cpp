#include "hostfiles/user_file.h"

#include <cstring>

#include "hostfiles/config.h"
#include "hostfiles/node_file.h"
#include "hostfiles/state.h"
#include "platform/dos/file_log.h"
#include "platform/log/log.h"
#include "platform/process/process.h"

namespace hostfiles {

uint8_t CurrentUser[UserRecordRoom];

namespace {

constexpr const char* UnknownCallerText =
    "the caller is shown without a name, with access level 0 and the default page length";

}  // namespace

std::string UserName() { return Get(CurrentUser, layout::User::UserName); }
std::string CurrentSubboard() { return Get(CurrentUser, layout::User::CurrentSubboard); }
uint8_t PageLength() { return Get(CurrentUser, layout::User::PageLength); }
uint8_t DisplayMode() { return Get(CurrentUser, layout::User::DisplayMode); }
FlagSet32 AccessFlags() { return Get(CurrentUser, layout::User::AccessFlags); }
int16_t AccessLevel() { return Get(CurrentUser, layout::User::AccessLevel); }
uint8_t SecondLevel() { return Get(CurrentUser, layout::User::SecondLevel); }
int16_t TimeLimit() { return Get(CurrentUser, layout::User::TimeLimit); }

void InitUserFile() {
  std::memset(CurrentUser, 0, sizeof CurrentUser);
  Put(CurrentUser, layout::User::PageLength, 24);
  State.UserFile = ClosedSharedFile;
  platform::AddExitStep(UserFileExitStep);
}

bool OpenUserFile() {
  platform::AssignFile(State.UserFile.File, DataDirectory() + "USER.SL2");
  if (OpenShared(State.UserFile)) return true;
  platform::LogOpenFailure(platform::FileNameOf(State.UserFile.File), State.FileOpenMode,
                           UnknownCallerText);
  return false;
}

// A RecordSize above the buffer's 256 bytes gets its first 256 bytes only.
// A record before the first, or one whose bytes would lie past a 32-bit
// position, is in no file: reported as the short read it is, never read from
// a wrapped position.
void ReadUserRecord(int32_t n, uint8_t* buffer) {
  SharedFile& file = State.UserFile;
  int64_t end = (int64_t(n) - 1) * file.RecordSize + file.DataOffset + file.RecordSize;
  if (n < 1 || end > int64_t(UINT32_MAX) + 1) {
    ReportFileError(file.File, FileErrorKind::Read, platform::DosShortRead);
    return;
  }
  ReadRecord(file, n, buffer, UserRecordRoom);
}

void CloseUserFile() { CloseShared(State.UserFile); }

void UserFileExitStep() {
  if (State.UserFile.IsOpen) CloseUserFile();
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
  State.TimeLimitOn = CallerFromConfig();
}

}  // namespace hostfiles
