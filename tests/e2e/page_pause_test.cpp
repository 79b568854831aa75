// The page pause as the caller's terminal shows it: the "More..." prompt
// under a full page, the keys that answer it, and the exit codes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "tests/e2e/host_fixture.h"

namespace {

using testsupport::KeyStep;
using testsupport::ScreenResult;

// Slots 2 white, 3 yellow on blue, 7 light green, 10 light red.
constexpr uint8_t Slot3 = 0x1E, Slot7 = 0x0A, Slot10 = 0x0C;
// Twenty-four characters: "More..." fills columns 2 to 8, "Continue" 10 to 17 and "Stop" 20 to 23.
// The column limits in ExpectPrompt depend on this layout.
constexpr const char* PromptText = " More... Continue  Stop ";
// Only the start of the prompt, so a step that waits for it may fire before both words are drawn;
// the pause in a signal step leaves time for the rest.
constexpr const char* More = " More...";
// The header takes rows 1 and 2, so the region is rows 3 to 24: 20 lines,
// then the prompt on row 23.
constexpr int PromptRow = 23;
constexpr int LinesBeforePrompt = 20;
// More than one page of 20 lines and less than two, so one prompt appears with SUB21 to SUB25
// still to come.
constexpr int Subboards = 25;

using e2e::BoardName;

struct PagePauseE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    e2e::SetDistinctColours(host.Config);
    // Must follow SetDistinctColours, which sets this byte to 0x07, the same value as byte 3.
    host.Config.ColourBytes[10] = 0x0C;  // slot 10, the unchosen word of the prompt
    e2e::PagedHost(host, Subboards);  // no time limit unless a test wants one
  }
  // Hides the base class's Run. WriteHostAndRun is a base member and still calls the base version,
  // so this does not recurse. The host files are written again on each call, so a test changes
  // `host` before calling.
  ScreenResult Run(std::vector<KeyStep> keys) {
    testsupport::RunOptions options;
    options.Keys = std::move(keys);
    return WriteHostAndRun(std::move(options));
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static void ExpectPrompt(const ScreenResult& screen, bool stopChosen) {
    EXPECT_EQ(screen.Row(PromptRow).substr(0, 24), PromptText) << screen.ScreenText();
    for (int column = 1; column <= 24; ++column) {
      // The chosen word and the blanks around it take slot 3; the other word takes slot 10, but
      // its first letter keeps slot 7. With Stop chosen, column 10 is the C of "Continue" in slot
      // 7, 11 to 18 are slot 10 and 19 to 24 slot 3.
      uint8_t expected = stopChosen ? (column <= 10 ? Slot7 : column <= 18 ? Slot10 : Slot3)
                                    : (column <= 8    ? Slot7
                                       : column <= 18 ? Slot3
                                       : column <= 20 ? Slot7
                                                      : Slot10);
      EXPECT_EQ(screen.Cell(column, PromptRow).Attr, expected) << "column " << column;
    }
  }
};

TEST_F(PagePauseE2e, EnterContinuesTheListingOnThePromptRow) {
  ScreenResult screen = Run({{More, "\r"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  // The listing goes on over the prompt's own row, so no trace of the prompt may remain.
  EXPECT_EQ(Count(screen.ScreenText(), "More..."), 0);
  // Every subboard was listed: the last ones and the totals are on screen.
  EXPECT_NE(screen.ScreenText().find(BoardName(Subboards) + "    Board 25"), std::string::npos)
      << screen.ScreenText();
  EXPECT_NE(screen.ScreenText().find("Totals:"), std::string::npos);
}

TEST_F(PagePauseE2e, StopEndsWithTheTotalsAndExitCode1) {
  struct Case {
    const char* Name;
    std::vector<KeyStep> Keys;
  };
  // Space and right arrow only move the choice to Stop and need Enter to confirm it; "s" answers
  // at once.
  const Case cases[] = {
      {"space then Enter", {{More, " "}, {"", "\r", 200}}},
      {"s", {{More, "s"}}},
      {"right arrow then Enter", {{More, "\x1b[C"}, {"", "\r", 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenResult screen = Run(c.Keys);
    EXPECT_EQ(screen.ExitCode, 1) << screen.ScreenText();
    std::string text = screen.ScreenText();
    EXPECT_EQ(Count(text, "More..."), 0);
    // The line that would have come after the prompt never came.
    EXPECT_NE(text.find(BoardName(LinesBeforePrompt)), std::string::npos) << text;
    EXPECT_EQ(text.find(BoardName(LinesBeforePrompt + 1)), std::string::npos) << text;
    EXPECT_NE(text.find("Totals:"), std::string::npos) << text;
  }
}

TEST_F(PagePauseE2e, BothRenderingsAsTheTerminalShowsThem) {
  struct Case {
    const char* Name;
    std::vector<KeyStep> Keys;
    bool StopChosen;
  };
  // The caller hangs up with the prompt on the screen, which stays.
  const Case cases[] = {
      {"as drawn", {{More, "", 200, SIGHUP}}, false},
      {"after a blank", {{More, " "}, {"", "", 300, SIGHUP}}, true},
      {"after x, digits and F1", {{More, "x42\x1bOP"}, {"", "", 300, SIGHUP}}, false},
      {"after left arrow twice", {{More, "\x1b[D"}, {"", "\x1b[D", 200}, {"", "", 300, SIGHUP}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenResult screen = Run(c.Keys);
    EXPECT_EQ(screen.ExitCode, 255) << screen.ScreenText();
    ExpectPrompt(screen, c.StopChosen);
    // Lines start on row 3, so the twentieth, SUB20, stands on row 22; the offset 2 skips the mark
    // and a blank.
    EXPECT_EQ(screen.Row(PromptRow - 1).substr(2, 5), BoardName(LinesBeforePrompt));
    EXPECT_EQ(screen.Row(PromptRow).substr(24), std::string(56, ' ')) << "nothing after the prompt";
  }
}

TEST_F(PagePauseE2e, TimeUsedUpEndsAtThePromptWithExitCode0) {
  // Replaces the 0 from PagedHost, which means no time limit. A limit of 0 is used up from the
  // start, yet the first page is still listed and the run ends at the prompt without a key.
  host.Config.CallerFromConfig = 1;
  host.Users[0].TimeLimit = 0;
  ScreenResult screen = Run({});
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  ExpectPrompt(screen, false);
  std::string text = screen.ScreenText();
  // Stop differs here: it prints the totals and exits with 1.
  EXPECT_EQ(text.find("Totals:"), std::string::npos) << text;
  EXPECT_EQ(text.find(BoardName(LinesBeforePrompt + 1)), std::string::npos) << text;
}

// Every key that came before the end of input is acted on, in order; the end
// then ends the run when the program next waits for the caller.
TEST_F(PagePauseE2e, KeysBeforeTheEndOfInputAreActedOnThenTheEndEndsWith255) {
  WriteHostFiles();
  struct Case {
    const char* Input;
    int ExitCode;
    bool Totals;
  } cases[] = {
      {"", 255, false},
      {"S", 1, true},
      {" \r", 1, true},   // Space moves to Stop, Enter takes it
      {"K K\r", 1, true},
      {" ", 255, false},  // the highlight moves, then nobody answers
      {"\r", 0, true},    // the second page needs no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.Input)));
    testsupport::RunOptions options;
    options.WorkDir = dir;
    options.Input = c.Input;
    testsupport::PipeResult run = testsupport::RunWithPipes(options);
    ASSERT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_NE(run.Output.find(More), std::string::npos);
    EXPECT_EQ(run.Output.find("Totals:") != std::string::npos, c.Totals);
  }
}

TEST_F(PagePauseE2e, CtrlBreakAndHangUpAtThePrompt) {
  struct Case {
    const char* what;
    KeyStep step;
    bool caret;
  } cases[] = {
      {"Ctrl-C at the keyboard", {More, "\x03", 100}, true},
      {"SIGTERM from the host", {More, "", 100, SIGTERM}, false},
      {"SIGHUP from the host", {More, "", 100, SIGHUP}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenResult screen = Run({c.step});
    EXPECT_EQ(screen.ExitCode, 255) << screen.ScreenText();
    // The program has to end by itself with 255, not be killed by the signal.
    EXPECT_FALSE(screen.Signaled);
    std::string text = screen.ScreenText();
    EXPECT_EQ(text.find("Totals:"), std::string::npos) << text;
    // Compares two truth values: "^C" must show after the typed key and must be absent after
    // either signal.
    EXPECT_EQ(text.find("^C") != std::string::npos, c.caret) << text;
  }
}

}  // namespace
