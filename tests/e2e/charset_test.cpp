// The same listing in both charsets: raw CP437 for BBS terminals and UTF-8
// for the rest must leave the caller with the same screen, cell for cell.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/host_fixture.h"

namespace {

using testsupport::ScreenResult;

std::string BoardName(int n) { return "B" + std::string(n < 10 ? "00" : "0") + std::to_string(n); }

struct CharsetE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    e2e::SetDistinctColours(host.Config);
    host.Config.CallerFromConfig = 0;
    host.Nodes = {{1}};
    hostwriter::UserFields caller;
    caller.UserName = "Ann Smith";
    caller.CurrentSubboard = BoardName(7);
    host.Users = {caller};
    // Descriptions of many lengths with box lines, blocks and accents, so
    // that rows differ from the page before in glyphs of every width.
    const std::string pieces[] = {"Caf\x82 ", "\xB3 box \xB3", "\xC4\xC4\xC4", "\xDB\xB2\xB1\xB0",
                                  "na\x8Bve ", "\xE1\xE0ta ", "plain words ", "\xC9\xCD\xBB"};
    for (int n = 1; n <= 50; ++n) {
      hostwriter::HostSubboard s;
      s.Directory.Name = BoardName(n);
      std::string description;
      for (int k = 0; k < n % 7 + 1; ++k) description += pieces[(n + k) % 8];
      s.Header.Description = description.substr(0, 40);
      s.Header.SubSysop = std::string(n % 19, char('a' + n % 26));
      s.Header.MessageCount = n * 37 % 2000;
      s.Header.HighMessage = s.Header.MessageCount + n % 9;
      if (n % 3 != 0) s.Members = {{"ann smith", s.Header.HighMessage - n % 5}};
      s.HasBase = n % 11 != 0;
      host.Subboards.push_back(s);
    }
  }

  // Two pauses, each answered once the page it shows has been drawn.
  ScreenResult RunIn(const char* charset) {
    testsupport::RunOptions options;
    options.Set = {{"QUORVEX_CHARSET", charset}};
    options.Keys = {{" More...", "\r"}, {BoardName(30), "\r"}};
    return Run(std::move(options));
  }
};

TEST_F(CharsetE2e, RawCp437AndUtf8LeaveTheSameScreen) {
  WriteHostFiles();
  ScreenResult utf8 = RunIn("utf8");
  ScreenResult cp437 = RunIn("cp437");
  ASSERT_EQ(utf8.ExitCode, 0) << utf8.ScreenText();
  ASSERT_EQ(cp437.ExitCode, 0) << cp437.ScreenText();
  EXPECT_NE(cp437.Output.find("\xB3 box \xB3"), std::string::npos) << "CP437 goes out raw";
  EXPECT_NE(utf8.Output.find("\u2502 box \u2502"), std::string::npos);
  ScreenResult shown = testsupport::DecodeScreen(testsupport::Cp437OutputAsUtf8(cp437.Output));
  ASSERT_NE(utf8.ScreenText().find("Totals:"), std::string::npos) << utf8.ScreenText();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(uint32_t(shown.Cell(c, r).Char), uint32_t(utf8.Cell(c, r).Char))
          << c << "," << r << "\n" << utf8.ScreenText() << "\n---\n" << shown.ScreenText();
      ASSERT_EQ(shown.Cell(c, r).Attr, utf8.Cell(c, r).Attr) << c << "," << r;
    }
  EXPECT_EQ(shown.CursorColumn, utf8.CursorColumn);
  EXPECT_EQ(shown.CursorRow, utf8.CursorRow);
}

}  // namespace
