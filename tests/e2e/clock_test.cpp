// The clocks as the real binary reads them, its wall clock faked
// (tests/support/preload/fake_clock.cpp) to the moments that matter: midnight at the prompt, a night the zone
// changes its offset, zones east and west of UTC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/e2e/host_fixture.h"

namespace {

using testsupport::RunOptions;
using testsupport::ScreenResult;

struct ClockE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    e2e::PagedHost(host, 25);  // a prompt after 20 lines
    host.Users[0].TimeLimit = 60;
    host.Config.PromptIdleLimit = 255;
  }
  void LogOnAt(int hour, int minute) {
    host.Config.LogonHour = uint8_t(hour);
    host.Config.LogonMinute = uint8_t(minute);
  }
  // The run with its clock starting at `localStart` ("2026-03-29 01:59:57")
  // in the zone `tz`.
  ScreenResult RunFrom(const std::string& tz, const std::string& localStart,
                       std::vector<testsupport::KeyStep> keys) {
    RunOptions options;
    options.Set = {{"TZ", tz}, {"LD_PRELOAD", QUORVEX_FAKE_CLOCK}, {"FAKE_CLOCK_START", localStart}};
    // The preloaded clock comes before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.Set.emplace_back("ASAN_OPTIONS",
                             std::string(asan ? asan : "") + ":verify_asan_link_order=0");
    options.Keys = std::move(keys);
    return WriteHostAndRun(options);
  }
  static std::string TimeField(const ScreenResult& screen) { return screen.Row(25).substr(51, 14); }
};

// Logged on at 00:00, the prompt drawn two seconds before midnight: at
// midnight the field becomes 0, written over "1439/60" as the host does.
TEST_F(ClockE2e, AtMidnightThePromptsTimeFieldTurnsToZero) {
  LogOnAt(0, 0);
  ScreenResult screen =
      RunFrom("UTC", "2026-06-01 23:59:58", {{"More...", ""}, {"Time: 0/60/60", "\r"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(TimeField(screen), "Time: 0/60/60 ") << screen.ScreenText();
}

// The night the clocks go forward: three seconds after 01:59:57 it is 03:00,
// two hours after the logon at 01:00.
TEST_F(ClockE2e, ADaylightSavingChangeAtThePromptShowsTheNewLocalMinutes) {
  LogOnAt(1, 0);
  ScreenResult screen = RunFrom("Europe/Berlin", "2026-03-29 01:59:57",
                                {{"More...", ""}, {"Time: 120/60", "\r"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(TimeField(screen), "Time: 120/60  ") << screen.ScreenText();
}

// East and west of UTC the local time is the zone's: 30 minutes on line,
// and a caller whose 30 minutes are used up is ended at the prompt.
TEST_F(ClockE2e, ZonesEastAndWestOfUtcGiveTheLocalMinutes) {
  LogOnAt(11, 30);
  for (const char* tz : {"EAST-5", "WEST+7", "Asia/Kolkata", "America/St_Johns"}) {
    SCOPED_TRACE(tz);
    host.Config.CallerFromConfig = 0;
    ScreenResult listed = RunFrom(tz, "2026-01-15 12:00:10", {{"More...", "\r"}});
    EXPECT_EQ(listed.ExitCode, 0) << listed.ScreenText();
    EXPECT_EQ(TimeField(listed), "Time: 30/60   ") << listed.ScreenText();

    host.Config.CallerFromConfig = 1;  // the time limit on
    host.Users[0].TimeLimit = 30;
    ScreenResult limited = RunFrom(tz, "2026-01-15 12:00:10", {});
    host.Users[0].TimeLimit = 60;
    EXPECT_EQ(limited.ExitCode, 0) << limited.ScreenText();
    EXPECT_EQ(limited.ScreenText().find("Totals:"), std::string::npos)
        << "not ended at the prompt\n" << limited.ScreenText();
  }
}

}  // namespace
