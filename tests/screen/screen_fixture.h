// The screen's inputs set straight from fixture records: the configuration
// record, the caller's record and the colour slots, on the simulated clock.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "platform/line/terminal.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/testing.h"
#include "screen/state.h"
#include "screen/status.h"
#include "tests/support/sim_machine.h"
#include "tools/hostwriter/config_writer.h"
#include "tools/hostwriter/user_writer.h"

namespace screenfixture {

constexpr uint8_t Slot3 = 0x1F;  // white on blue from the default colour bytes

struct ScreenTest : ::testing::Test {
  hostwriter::ConfigFields config;
  hostwriter::UserFields user;

  void SetUp() override {
    // The model is what is checked; the terminal stream is dropped.
    platform::SetTerminalSink([](const char*, size_t) { return true; });
    platform::ConsoleStartup();
    platform::ClearExitSteps();
    screen::State = {};
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostfiles::InitUserFile();
    SetClock(10, 0);
    config.ColourBytes[1] = 15;  // slot 3 foreground
    config.ColourBytes[2] = 1;   // slot 3 background
  }
  void TearDown() override {
    platform::SetTerminalSink(nullptr);
    platform::ClearExitSteps();
    platform::InstallMachine(platform::PosixMachine());
  }

  static void SetClock(int hour, int minute) {
    platform::InstallSimMachine(platform::LocalMicrosAt(2024, 3, 1, hour, minute, 30));
  }
  // The records as the caller set-up would have left them.
  void Apply() {
    hostwriter::Bytes record = hostwriter::BuildConfig(config);
    std::memcpy(hostfiles::ConfigRecord, record.data(), hostfiles::ConfigRecordSize);
    hostwriter::Bytes caller = hostwriter::BuildUserRecord(user);
    std::memcpy(hostfiles::CurrentUser, caller.data(), hostfiles::UserRecordRoom);
    hostfiles::TakeColourSlots();
    ASSERT_EQ(platform::ColourSlots[3], Slot3);
  }

  static std::string Row(int row) {
    std::string text;
    for (int column = 1; column <= platform::ScreenColumns; ++column)
      text += char(platform::ScreenCell(column, row).Char);
    return text;
  }
  // A blank row with each text placed from its column.
  static std::string Placed(std::initializer_list<std::pair<int, std::string>> fields) {
    std::string row(platform::ScreenColumns, ' ');
    for (const auto& [column, text] : fields) row.replace(size_t(column - 1), text.size(), text);
    return row;
  }
};

}  // namespace screenfixture
