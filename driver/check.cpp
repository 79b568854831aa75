/*
 * Runs the ordinary program with its surroundings replaced: screen output is discarded, a machine
 * without a caller is installed and the log is copied to standard output. RunProgram does the work
 * and does not return, so the summary is built in an exit hook from the counts the run left in
 * State.
 */
#include "driver/check.h"

#include <string>

#include "driver/driver.h"
#include "driver/listing.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/user_file.h"
#include "platform/line/terminal.h"
#include "platform/log/log.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/testing.h"

namespace driver {

namespace {

// Standard output carries the log and the summary; the screen goes nowhere.
bool DrawNothing(const char*, size_t) { return true; }

// What a caller would get, from the listing's own counts.
std::string CheckSummary(int code) {
  std::string text = "check: exit code " + std::to_string(code) + ": ";
  if (code == 255) return text + "the check was interrupted";
  // The totals are left out here, since the run may have ended before the listing or partway
  // through it.
  if (code != 0) return text + "a caller would not get the listing (see the lines above)";
  text += "a caller at access level " + std::to_string(hostfiles::AccessLevel()) + " on node " +
          std::to_string(hostfiles::NodeNumber()) + " would get the listing: " +
          std::to_string(State.LinesListed) + (State.LinesListed == 1 ? " subboard" : " subboards");
  // These are already part of LinesListed: 12 listed with 2 unopened reads "12 subboards, 2 of
  // them without counts".
  if (State.LinesWithoutCounts > 0)
    text += ", " + std::to_string(State.LinesWithoutCounts) + " of them without counts";
  return text + "; " + std::to_string(State.ListingTotals.TotalMessages) + " messages, " +
         std::to_string(State.ListingTotals.TotalNewJoined) + " new";
}

void WriteSummary(int code) {
  std::string line = CheckSummary(code) + "\n";
  platform::WriteStandardOutput(line.data(), line.size());
}

}  // namespace

void RunCheck() {
  platform::SetTerminalSink(DrawNothing);
  platform::InstallMachine(platform::MachineWithoutCaller());
  platform::CopyLogToStandardOutput();
  platform::SetExitHook(WriteSummary);
  // Comes after the copy is switched on, so that the start-up lines reach standard output too.
  platform::LogStartup();
  platform::LogLine("quorvex --check: the host is read as for a caller, with nothing drawn and no pause");
  RunProgram(RunKind::Check);
}

}  // namespace driver
