#include "driver/driver.h"

#include <string>

#include "driver/listing.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "multitask/detect.h"
#include "platform/dos/file_log.h"
#include "platform/line/console.h"
#include "platform/line/keyboard.h"
#include "platform/line/palette.h"
#include "platform/process/process.h"
#include "platform/text/decimal.h"
#include "screen/line_parts.h"
#include "screen/state.h"
#include "screen/status.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/order_file.h"

namespace driver {

DriverState State;

using platform::Slot;
using platform::UseSlot;
using screen::LinePart;

void RunStartupStages() {
  State = {};
  platform::InstallSignalHandlers();
  // Before anything else reads the line: a byte the caller sends from here on
  // reaches the key decoder as it is, none raises a signal.
  platform::KeyboardModeStartup();
  platform::StartRunLog();
  platform::ConsoleStartup();
  // Before the keyboard start-up, whose telnet offers may be the first
  // write to a caller already gone: that must end the run, not kill it. A
  // signal that came before this ends the run here, with its log line.
  platform::InstallProcessHandlers();
  platform::CheckSignals();
  platform::KeyboardStartup();
  State.StartupAttribute = platform::TextAttr() & 0x7F;
  platform::SetTextAttr(State.StartupAttribute);
  multitask::DetectMultitasker();
  hostfiles::InitSharedFiles();
  hostfiles::InitConfiguration();
  hostfiles::InitUserFile();
  screen::ScreenStartup();
  platform::LogRunStart(hostfiles::UserName());
  subboards::InitMessageBase();
}

void PrepareListing() {
  State.ListingTotals = {};
  platform::SetOutputPath(platform::OutputPath::Bios);
  uint8_t remembered = platform::TextAttr();
  platform::SetTextAttr(7);
  platform::ClearScreen();
  platform::SetTextAttr(remembered);
  if (!hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes))
    hostfiles::ConfigMissingStop();
}

namespace {

// The current subboard's name ends in the title row's last column.
constexpr uint8_t TitleEnd = platform::ScreenColumns;
// The column header's band fills the row but for column 80, so the cursor does not wrap.
constexpr screen::Span ColumnHeaderSpan{1, platform::ScreenColumns - 1};
static_assert(std::string_view(ColumnHeaderText).size() <= ColumnHeaderSpan.Width);

// The totals line: the banner from column 1, "Totals:" at column 43, the
// message total right-aligned in columns 50 to 56 (a longer one written
// whole from column 50), then "/" and the new messages in joined subboards.
constexpr std::string_view TotalsLabel = "Totals:";
constexpr screen::Span TotalsLabelSpan{43, uint8_t(TotalsLabel.size())};
constexpr screen::Span TotalMessagesSpan{50, 7};
static_assert(screen::Adjoining({TotalsLabelSpan, TotalMessagesSpan}));
static_assert(std::string_view(BannerText).size() < TotalsLabelSpan.Column);

}  // namespace

void DrawHeaderLine() {
  const std::string current = hostfiles::CurrentSubboard();
  // With an empty name the move lands on column 81, outside the window, and is not made.
  const LinePart titleRow[] = {
      {.PartSlot = Slot::Accent, .Text = TitleText},
      {.PartSlot = Slot::CurrentName,
       .Text = current,
       .Column = uint8_t(TitleEnd + 1 - current.size())},
  };
  screen::DrawParts(titleRow);
  platform::LineBreak();
  const LinePart columnHeader[] = {{.PartSlot = Slot::Band,
                                    .Text = ColumnHeaderText,
                                    .Column = ColumnHeaderSpan.Column,
                                    .Width = ColumnHeaderSpan.Width}};
  screen::DrawParts(columnHeader);
  UseSlot(Slot::Startup);
  platform::LineBreak();
}

void DrawTotalsLine() {
  const platform::Decimal messages = platform::DecimalOf(State.ListingTotals.TotalMessages);
  const platform::Decimal joined = platform::DecimalOf(State.ListingTotals.TotalNewJoined);
  const LinePart parts[] = {
      {.PartSlot = Slot::Text, .Text = BannerText},
      {.PartSlot = Slot::Label, .Text = TotalsLabel, .Column = TotalsLabelSpan.Column},
      {.PartSlot = Slot::Label,
       .Text = messages,
       .Column = TotalMessagesSpan.Column,
       .Width = TotalMessagesSpan.Width,
       .RightAligned = true},
      {.PartSlot = Slot::Accent, .Text = "/"},
      {.PartSlot = Slot::Label, .Text = joined},
  };
  screen::DrawParts(parts);
  platform::LineBreak();
}

void FinishListing(int code) {
  DrawTotalsLine();
  UseSlot(Slot::Startup);
  platform::WriteText(" ");
  platform::LineBreak();
  hostfiles::CloseConfiguration();
  platform::EndProcess(code, code == 0 ? platform::EndReason::Complete : platform::EndReason::Stop);
}

std::string OrderFileToUse() { return hostfiles::OrderFileToUse(hostfiles::OrderFileName()); }

constexpr const char* UnusedOrderFileText = "no order file is used: the directory's order stands";

// The order file is used only when it opens read-write and closes cleanly;
// otherwise the directory's order stands and nothing is said on the screen.
void ApplyOrderFileIfUsable() {
  std::string name = OrderFileToUse();
  platform::DosFile probe;
  platform::AssignFile(probe, name);
  if (int code = platform::OpenFile(probe, hostfiles::State.FileOpenMode)) {
    platform::LogOpenFailure(name, hostfiles::State.FileOpenMode, UnusedOrderFileText, code);
    return;
  }
  if (int code = platform::CloseFile(probe)) {
    platform::LogFileError(probe, "close", code, {}, UnusedOrderFileText);
    return;
  }
  subboards::ApplyOrderFile(name);
}

void RunProgram(RunKind kind) {
  RunStartupStages();
  screen::State.Unattended = kind == RunKind::Check;
  PrepareListing();
  screen::DrawStatusLine();
  DrawHeaderLine();
  screen::SetUpPage();
  platform::SetTextAttr(State.StartupAttribute);
  subboards::LoadSubboards();
  ApplyOrderFileIfUsable();
  ListSubboards();
  FinishListing(0);
}

}  // namespace driver
