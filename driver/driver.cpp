#include "driver/driver.h"

#include <string>

#include "driver/listing.h"
#include "hostfiles/config.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/user_file.h"
#include "multitask/detect.h"
#include "platform/console.h"
#include "platform/file_log.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "screen/status.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/order_file.h"

namespace driver {

ListingTotalsRecord ListingTotals;
uint8_t StartupAttribute = 7;

using hostfiles::UseSlot;

void RunStartupStages() {
  platform::LogStartup();
  platform::ConsoleStartup();
  // Before the keyboard start-up, whose telnet offers may be the first
  // write to a caller already gone: that must end the run, not kill it.
  platform::InstallProcessHandlers();
  platform::KeyboardStartup();
  StartupAttribute = platform::TextAttr() & 0x7F;
  platform::SetTextAttr(StartupAttribute);
  multitask::DetectMultitasker();
  hostfiles::InitSharedFiles();
  hostfiles::InitConfiguration();
  hostfiles::InitUserFile();
  screen::ScreenStartup();
  subboards::InitMessageBase();
}

void PrepareListing() {
  ListingTotals = {};
  platform::SetOutputPath(platform::OutputPath::Bios);
  uint8_t remembered = platform::TextAttr();
  platform::SetTextAttr(7);
  platform::ClearScreen();
  platform::SetTextAttr(remembered);
  if (!hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes))
    hostfiles::ConfigMissingStop();
}

void DrawHeaderLine() {
  std::string current = hostfiles::CurrentSubboard();
  UseSlot(6);
  platform::WriteText(TitleText);
  UseSlot(9);
  // With an empty name the move lands on column 81, outside the window, and is not made.
  platform::GotoXY(81 - int(current.size()), platform::WhereY());
  platform::WriteText(current);
  platform::LineBreak();
  UseSlot(3);
  platform::WriteText(ColumnHeaderText);
  // Column 80 stays unwritten so the cursor does not wrap.
  while (platform::WhereX() < 80) platform::WriteChar(' ');
  UseSlot(1);
  platform::LineBreak();
}

void DrawTotalsLine() {
  UseSlot(5);
  platform::WriteText(BannerText);
  UseSlot(7);
  platform::GotoXY(43, platform::WhereY());
  platform::WriteText("Totals:");
  platform::GotoXY(50, platform::WhereY());
  std::string total = std::to_string(ListingTotals.TotalMessages);
  if (total.size() < 7) platform::WriteText(std::string(7 - total.size(), ' '));
  platform::WriteText(total);
  UseSlot(6);
  platform::WriteText("/");
  UseSlot(7);
  platform::WriteText(std::to_string(ListingTotals.TotalNewJoined));
  platform::LineBreak();
}

void FinishListing(int code) {
  DrawTotalsLine();
  UseSlot(1);
  platform::WriteText(" ");
  platform::LineBreak();
  hostfiles::CloseConfiguration();
  platform::EndProcess(code, code == 0 ? platform::EndReason::Complete : platform::EndReason::Stop);
}

std::string OrderFileToUse() {
  std::string name = hostfiles::Truncated(hostfiles::OrderFileName(), 57);
  return name.empty() ? std::string("MAIN.SUB") : name;
}

constexpr const char* UnusedOrderFileText = "no order file is used: the directory's order stands";

// The order file is used only when it opens read-write and closes cleanly;
// otherwise the directory's order stands and nothing is said on the screen.
void ApplyOrderFileIfUsable() {
  std::string name = OrderFileToUse();
  platform::DosFile probe;
  platform::AssignFile(probe, name);
  if (int code = platform::OpenFile(probe, hostfiles::FileOpenMode)) {
    platform::LogOpenFailure(name, hostfiles::FileOpenMode, UnusedOrderFileText, code);
    return;
  }
  if (int code = platform::CloseFile(probe)) {
    platform::LogFileError(probe, "close", code, {}, UnusedOrderFileText);
    return;
  }
  subboards::ApplyOrderFile(name);
}

void RunProgram() {
  RunStartupStages();
  PrepareListing();
  screen::DrawStatusLine();
  DrawHeaderLine();
  screen::SetUpPage();
  platform::SetTextAttr(StartupAttribute);
  subboards::LoadSubboards();
  ApplyOrderFileIfUsable();
  ListSubboards();
  FinishListing(0);
}

}  // namespace driver
