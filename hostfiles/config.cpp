/*
 * Finds CONFIG.SL2, checks its size, reads it whole into ConfigRecord and serves its fields from
 * there. InitConfiguration sets the starting state, then LoadConfiguration searches, opens, reads,
 * tests the version and, when asked, opens the node table. The field functions decode ConfigRecord
 * at each call, so they give zeros and empty strings until a load has succeeded.
 * CloseConfiguration closes the files but leaves the record, so its values stay readable
 * afterwards.
 */
#include "hostfiles/config.h"

#include <cstring>

#include "hostfiles/layouts.h"
#include "hostfiles/node_file.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "multitask/delay.h"
#include "platform/dos/file_log.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "platform/process/process.h"
#include "platform/system/environment.h"

namespace hostfiles {

uint8_t ConfigRecord[ConfigRecordSize];

namespace {

constexpr const char* ConfigFileName = "CONFIG.SL2";
constexpr size_t RadezKept = 60;

// An empty BbsDirectory leaves the bare file name, which searches the current directory.
bool FindConfig(platform::FindData& found) {
  return platform::FindFirst(State.BbsDirectory + ConfigFileName, platform::FindNormalFiles,
                             found) == platform::DosOk;
}

// Clears the record first, so a failed read leaves no fields of an earlier one. A read that
// reports success but brings fewer than 6858 bytes is treated as a failure too.
void ReadConfigRecord() {
  std::memset(ConfigRecord, 0, sizeof ConfigRecord);
  uint16_t got = 0;
  int code = platform::ReadAt(State.ConfigFile, 0, ConfigRecord, ConfigRecordSize, got);
  if (code == platform::DosOk && got != ConfigRecordSize) code = platform::DosShortRead;
  if (code != platform::DosOk) platform::IoFailureStop(code, State.ConfigFile, "read");
}

// Where the search looked, once it has found nothing.
void LogConfigNotFound(bool radezTried) {
  if (!platform::LogEnabled()) return;
  std::string radez = platform::GetEnvironment("RADEZ");
  // Without a RADEZ attempt the directory was set before the search, so only one place was looked
  // in.
  if (!radezTried) {
    platform::LogFindFailure(State.BbsDirectory + ConfigFileName, "");
  } else if (radez.empty()) {
    platform::LogFindFailure(ConfigFileName, "RADEZ is not set, so no other directory is searched");
  } else {
    platform::LogFindFailure(ConfigFileName, "looked for first in the current directory");
    platform::LogFindFailure(State.BbsDirectory + ConfigFileName,
                             "looked for there because RADEZ is \"" + radez + "\"");
  }
}

// Names the file through a DosFile of its own, because a size mismatch is found before
// State.ConfigFile is assigned.
void LogConfigMismatch(const std::string& text) {
  if (!platform::LogEnabled()) return;
  platform::DosFile found;
  platform::AssignFile(found, State.BbsDirectory + ConfigFileName);
  platform::LogFileNote(found, text);
}

}  // namespace

int16_t NodeNumber() { return Get(ConfigRecord, layout::Config::NodeNumber); }
int16_t NodeCount() { return Get(ConfigRecord, layout::Config::NodeCount); }
int16_t ConfigVersion() { return Get(ConfigRecord, layout::Config::ConfigVersion); }
std::string DataDirectory() { return Get(ConfigRecord, layout::Config::DataDirectory); }
int32_t CurrentUserNumber() { return Get(ConfigRecord, layout::Config::CurrentUserNumber); }
uint8_t LogonHour() { return Get(ConfigRecord, layout::Config::LogonHour); }
uint8_t LogonMinute() { return Get(ConfigRecord, layout::Config::LogonMinute); }
uint8_t StatusFlagA() { return Get(ConfigRecord, layout::Config::StatusFlagA); }
uint8_t StatusFlagN() { return Get(ConfigRecord, layout::Config::StatusFlagN); }
uint8_t StatusFlagC() { return Get(ConfigRecord, layout::Config::StatusFlagC); }
uint8_t StatusFlagS() { return Get(ConfigRecord, layout::Config::StatusFlagS); }
uint8_t ConfigDelayMethod() { return Get(ConfigRecord, layout::Config::DelayMethod); }
uint8_t PromptIdleLimit() { return Get(ConfigRecord, layout::Config::PromptIdleLimit); }
uint8_t CallerFromConfig() { return Get(ConfigRecord, layout::Config::CallerFromConfig); }
std::string OrderFileName() { return Get(ConfigRecord, layout::Config::OrderFileName); }
uint8_t StatusFlagI() { return Get(ConfigRecord, layout::Config::StatusFlagI); }

// The record's field can hold 121 characters, so the cut matters. Nothing is trimmed: a name of
// blanks counts as a name.
std::string OrderFileToUse(std::string_view orderFileName) {
  std::string name = Truncated(orderFileName, 57);
  return name.empty() ? std::string("MAIN.SUB") : name;
}

// Only resets the flags and closes nothing, so it belongs before a load or after
// CloseConfiguration.
void InitConfiguration() {
  State.ConfigFileOpen = false;
  State.NodeFileOpen = false;
  State.FileOpenMode = platform::OpenReadWriteDenyNone;
  State.BbsDirectory.clear();
  std::memset(ConfigRecord, 0, sizeof ConfigRecord);
}

// Returns false when the file is not found or a needed file does not open; a wrong size or version
// ends the program instead.
bool LoadConfiguration(int selector) {
  bool ok = true;
  if (selector & SelectConfig) {
    State.BbsDirectory = AddTrailingBackslash(State.BbsDirectory);
    platform::FindData found;
    bool present = FindConfig(found);
    bool radezTried = false;
    // RADEZ is tried only if no directory was set beforehand. If it is unset, the directory stays
    // empty and the current one is searched again.
    if (!present && State.BbsDirectory.empty()) {
      std::string radez = platform::GetEnvironment("RADEZ");
      // Cut before the backslash is added, so the directory can reach 61 characters.
      State.BbsDirectory = AddTrailingBackslash(std::string_view(radez).substr(0, RadezKept));
      present = FindConfig(found);
      radezTried = true;
    }
    if (!present) {
      LogConfigNotFound(radezTried);
      ok = false;
    } else if (found.Size != ConfigRecordSize) {
      LogConfigMismatch("version mismatch: the file is " + std::to_string(found.Size) +
                        " bytes, not " + std::to_string(ConfigRecordSize));
      VersionMismatchStop();
    } else {
      platform::AssignFile(State.ConfigFile, State.BbsDirectory + ConfigFileName);
      if (int code = platform::OpenFile(State.ConfigFile, State.FileOpenMode)) {
        platform::LogOpenFailure(platform::FileNameOf(State.ConfigFile), State.FileOpenMode, "",
                                 code);
        ok = false;
      } else {
        State.ConfigFileOpen = true;
      }
    }
  }
  // Only a record that was opened can be read; the program always selects it.
  if (ok && State.ConfigFileOpen) {
    ReadConfigRecord();
    // These settings come from the fresh record and are in place before the node table is touched.
    // A NodeCount of 1 passes false, 2 passes true.
    platform::SetLogNode(NodeNumber());
    SetMultinodeLocking(NodeCount() > 1);
    multitask::UseDelayMethod(ConfigDelayMethod());
    // Version 199 stops here and 200 passes, before an old record's NodeCount could extend the
    // node table.
    if (ConfigVersion() < 200) {
      LogConfigMismatch("version mismatch: the record is version " +
                        std::to_string(ConfigVersion()) + ", below 200");
      VersionMismatchStop();
    }
  }
  // Must follow the read: OpenNodeTable takes the data directory, node count and node number from
  // the record.
  if (ok && (selector & SelectNodes)) ok = OpenNodeTable();
  if (!ok) CloseConfiguration();
  return ok;
}

void TakeColourSlots() {
  using platform::Slot;
  const uint8_t* b = Get(ConfigRecord, layout::Config::ColourBytes);
  // Takes the attribute in force now, so call this before the program changes colours.
  ColourOf(Slot::Startup) = platform::TextAttr();
  ColourOf(Slot::Value) = b[0];
  // Background times 16 plus foreground, with the blink bit (128) dropped: b[2] = 9 and b[1] = 15
  // give 159, stored as 31.
  uint8_t band = uint8_t(b[2] * 16 + b[1]);
  ColourOf(Slot::Band) = band >= 128 ? uint8_t(band - 128) : band;
  ColourOf(Slot::Unused4) = b[3];
  ColourOf(Slot::Text) = b[4];
  ColourOf(Slot::Accent) = b[5];
  // b[6] belongs to no slot.
  ColourOf(Slot::Label) = b[7];
  ColourOf(Slot::Unused8) = b[8];
  ColourOf(Slot::CurrentName) = b[9];
  ColourOf(Slot::OptionRest) = b[10];
}

// The flags make a second call harmless and let it run after a partly failed load.
void CloseConfiguration() {
  if (State.ConfigFileOpen) {
    platform::CloseFile(State.ConfigFile);
    State.ConfigFileOpen = false;
  }
  if (State.NodeFileOpen) {
    platform::CloseFile(State.NodeFile);
    State.NodeFileOpen = false;
  }
}

// Closes nothing itself; a failed LoadConfiguration has already done so.
void ConfigMissingStop() {
  platform::WriteLine("Could not open CONFIG.SL2!  Halting.");
  platform::WriteLine("Error code = 37");
  platform::EndProcess(37, platform::EndReason::Error);
}

// Does not return, so LoadConfiguration never goes on with a rejected record. The files are closed
// first because EndProcess ends the run.
void VersionMismatchStop() {
  platform::WriteLine("Version mismatch -- Please run CONFIG program");
  CloseConfiguration();
  platform::EndProcess(1, platform::EndReason::Error);
}

}  // namespace hostfiles
