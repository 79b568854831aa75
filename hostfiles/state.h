// The host-file layer's state: what the shared files, the configuration, the
// node table and the caller set-up keep between calls. Reset whole by
// InitSharedFiles, the layer's first start-up step. The configuration record
// and the current user are the program's own (config.h, user_file.h).
#pragma once
#include <cstdint>
#include <string>

#include "hostfiles/node_file.h"
#include "hostfiles/shared_file.h"
#include "platform/dos/dosfile.h"

namespace hostfiles {

struct HostFilesState {
  // Read once at start-up.
  platform::DosVersionInfo DosVersion;
  // 1 on a multinode host (set by the configuration); while 0 no lock call is made.
  uint8_t MultinodeLocking = 0;
  // The process-wide open mode of every file opened for records or bytes.
  uint8_t FileOpenMode = platform::OpenReadWriteDenyNone;

  // The directory searched for CONFIG.SL2, "" for the current directory; kept
  // for the whole run so the second load searches where the first one settled.
  std::string BbsDirectory;
  bool ConfigFileOpen = false;
  platform::DosFile ConfigFile;

  bool NodeFileOpen = false;
  platform::DosFile NodeFile;
  NodeRecord NodeScratch;

  SharedFile UserFile;
  // Non-zero while the caller's time limit is enforced.
  uint8_t TimeLimitOn = 0;
};
extern HostFilesState State;

}  // namespace hostfiles
