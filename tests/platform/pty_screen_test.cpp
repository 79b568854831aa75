// The end-to-end harness itself: a shell stands in for the program.
#include "tests/support/pty_screen.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Runs small shell scripts through RunInPty and RunWithPipes and checks what the harness reports:
// decoded screen cells, exit codes, signals, timeouts and separate pipe texts. Each test takes its
// options from Shell, whose five-second limit keeps a hanging script from holding up the run, and
// adjusts them before starting.
testsupport::RunOptions Shell(const std::string& script) {
  testsupport::RunOptions options;
  options.Binary = "/bin/sh";
  options.Args = {"-c", script};
  options.TimeoutMs = 5000;
  return options;
}

TEST(PtyScreen, ReadsTextColoursAndExitCode) {
  auto r = testsupport::RunInPty(
      Shell("printf '\\033[2J\\033[1;1Hplain\\033[3;5H\\033[0;1;5;34;46mX\\033[0mdone'; exit 7"));
  ASSERT_TRUE(r.Started);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_FALSE(r.Signaled);
  EXPECT_EQ(r.ExitCode, 7);
  EXPECT_EQ(r.TrimmedRow(1), "plain");
  // X stands in column 5 and "done" fills 6 to 9, which leaves the cursor in column 10.
  EXPECT_EQ(r.TrimmedRow(3), "    Xdone");
  EXPECT_EQ(r.Row(1).size(), 80u);
  EXPECT_EQ(r.Cell(5, 3).Char, U'X');
  EXPECT_EQ(r.Cell(5, 3).Attr, 0x80 | 0x30 | 0x09);  // blink, cyan background, bright blue
  EXPECT_EQ(r.Cell(6, 3).Attr, 0x07);
  EXPECT_EQ(r.CursorRow, 3);
  EXPECT_EQ(r.CursorColumn, 10);
}

TEST(PtyScreen, EnvironmentWorkDirAndKeys) {
  testsupport::RunOptions options =
      Shell("printf 'ask '; read line; printf '%s|%s|%s|%s' \"$line\" \"${RADEZ-unset}\" \"$LANG\" \"$PWD\"");
  // Sets RADEZ_TEST, not RADEZ, so the script's ${RADEZ-unset} still prints "unset".
  options.Set = {{"RADEZ_TEST", "1"}};
  options.WorkDir = "/tmp";
  options.Keys = {{"ask", "yes\n", 0, 0}};
  auto r = testsupport::RunInPty(options);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_NE(r.ScreenText().find("yes|unset|C.UTF-8|/tmp"), std::string::npos) << r.ScreenText();
}

TEST(PtyScreen, CtrlCIsASignalAndTimeoutsKill) {
  // With exec, sleep takes the shell's place and receives the signal itself.
  testsupport::RunOptions options = Shell("printf ready; exec sleep 10");
  options.Keys = {{"ready", "\x03", 0, 0}};
  auto r = testsupport::RunInPty(options);
  EXPECT_TRUE(r.Signaled);
  EXPECT_EQ(r.TermSignal, SIGINT);

  options.Keys.clear();
  // Without the key, sleep far outlasts these 300 ms.
  options.TimeoutMs = 300;
  r = testsupport::RunInPty(options);
  EXPECT_TRUE(r.TimedOut);
}

TEST(PtyScreen, PipesCarryInputAndOutput) {
  testsupport::RunOptions options = Shell("cat; echo err >&2; exit 3");
  options.Input = "through";
  auto r = testsupport::RunWithPipes(options);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Output, "through");
  EXPECT_EQ(r.Errors, "err\n");
}

}  // namespace
