// Start-up outcomes of the program and its first screen, as a caller's
// terminal shows them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/host_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "driver/driver.h"
#include "tools/hostwriter/config_writer.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::ScreenResult;

// Every file below a directory with its bytes, to see that a run wrote nothing.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // Directories and files that cannot be read are entered with a marker instead of bytes. A
  // directory that appears, or a file that becomes readable, therefore changes the map too.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    hostwriter::Bytes bytes;
    if (entry.is_regular_file() && hostwriter::ReadFile(entry.path().string(), bytes))
      files[entry.path().string()] = std::string(bytes.begin(), bytes.end());
    else
      files[entry.path().string()] = "<not a readable file>";
  }
  return files;
}

// The driver's files are written by hand, some in other directories.
struct DriverE2e : e2e::HostE2e {
  // Used by WriteHost in place of the base fixture's host. A test changes it before the call,
  // since the file is written from its values at that moment.
  hostwriter::ConfigFields config;

  // CONFIG.SL2 of `size` bytes and a node table with records 0 to 1.
  void WriteHost(const std::string& where, size_t size = hostwriter::ConfigSize) {
    // A size other than the default makes a file of the wrong length for the size test. NODES.SL2
    // goes beside CONFIG.SL2, and its 256 zero bytes are two records of 128.
    fs::create_directories(where);
    ASSERT_TRUE(hostwriter::WriteConfig(where + "/CONFIG.SL2", config, size));
    ASSERT_TRUE(hostwriter::WriteFile(where + "/NODES.SL2", hostwriter::Bytes(256, 0)));
  }
  // Hides the base fixture's Run, hence the qualified call inside. It writes no host files:
  // without WriteHost before it, the program finds an empty directory.
  ScreenResult Run(std::vector<std::pair<std::string, std::string>> set = {}) {
    RunOptions options;
    options.Set = std::move(set);
    return HostE2e::Run(std::move(options));
  }
};

// The first two lines go together with exit code 37, the third stands alone with exit code 1.
// NODES.SL2 missing from both directories gives the first two as well, although they name
// CONFIG.SL2.
constexpr const char* MissingLine1 = "Could not open CONFIG.SL2!  Halting.";
constexpr const char* MissingLine2 = "Error code = 37";
constexpr const char* MismatchLine = "Version mismatch -- Please run CONFIG program";

TEST_F(DriverE2e, NoConfigurationAnywhereStopsWith37) {
  ScreenResult screen = Run();
  EXPECT_EQ(screen.ExitCode, 37);
  EXPECT_EQ(screen.TrimmedRow(1), MissingLine1) << screen.ScreenText();
  EXPECT_EQ(screen.TrimmedRow(2), MissingLine2);
  EXPECT_EQ(screen.TrimmedRow(3), "");
  // A plain stream: the lines read like any command-line error, nothing else.
  EXPECT_EQ(screen.Output, std::string(MissingLine1) + "\r\n" + MissingLine2 + "\r\n");
}

TEST_F(DriverE2e, MissingConfigurationOnAPipeIsTwoPlainLines) {
  RunOptions options;
  // Set by hand because this run does not go through the fixture's Run. Without it the program
  // would not start in the empty test directory.
  options.WorkDir = dir;
  testsupport::PipeResult run = testsupport::RunWithPipes(options);
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 37);
  EXPECT_EQ(run.Output, std::string(MissingLine1) + "\r\n" + MissingLine2 + "\r\n");
}

// In a directory without a host: a run of the door would stop with 37, so an
// answer with exit code 0 and nothing else shows no start-up stage ran.
TEST_F(DriverE2e, ALoneVersionOrHelpIsAnsweredAndAnyOtherCommandLineIgnored) {
  struct Case {
    std::vector<std::string> Args;
    std::string Starts;  // empty: the door runs as without arguments
  };
  // An option counts when it is the sole argument and spelled in full. A second argument, as in
  // "--check 2", or a missing dash, as in "version", leads to the normal run.
  const Case cases[] = {
      {{"--version"}, std::string("quorvex ") + driver::ProgramVersion + "\n"},
      {{"--help"}, "usage: quorvex [--version | --help | --check]\n"},
      {{"--check", "2"}, ""},
      {{"--version", "--help"}, ""},
      {{"--help", "7"}, ""},
      {{"-v"}, ""},
      {{"version"}, ""},
      {{"7", "/dev/ttyS0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    RunOptions options;
    options.WorkDir = dir;
    options.Args = c.Args;
    testsupport::PipeResult run = testsupport::RunWithPipes(options);
    ASSERT_TRUE(run.Started);
    // The door has no host here, so exit code 37 and its two lines prove that the command line was
    // ignored and the normal start took place.
    if (c.Starts.empty()) {
      EXPECT_EQ(run.ExitCode, 37);
      EXPECT_EQ(run.Output, std::string(MissingLine1) + "\r\n" + MissingLine2 + "\r\n");
      continue;
    }
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Errors, "") << "not even the log's end line";
    EXPECT_TRUE(run.Output.starts_with(c.Starts)) << run.Output;
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos) << "plain text, no screen";
  }
  // The table compares just the beginning of the help text; the pointer to the manual may stand
  // anywhere after it, so it is searched for in a run of its own.
  RunOptions help;
  help.WorkDir = dir;
  help.Args = {"--help"};
  EXPECT_NE(testsupport::RunWithPipes(help).Output.find("man quorvex"), std::string::npos)
      << "points to the manual page";
}

TEST_F(DriverE2e, RadezNamesTheHomeDirectory) {
  // The working directory itself holds no configuration, so exit code 0 can come only from the one
  // that RADEZ names.
  WriteHost(dir + "/bbs");
  ScreenResult screen = Run({{"RADEZ", dir + "/bbs"}});
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(screen.Row(1).substr(0, 12), "Quorvex v2.0");
}

TEST_F(DriverE2e, SizeAndVersionAreTested) {
  struct Case {
    size_t size;
    int16_t version;
    int exitCode;
  } cases[] = {{6857, 200, 1}, {6859, 200, 1}, {6858, 199, 1}, {6858, -1, 1}, {6858, 200, 0}, {6858, 350, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, version " + std::to_string(c.version));
    config.ConfigVersion = c.version;
    WriteHost(dir, c.size);
    ScreenResult screen = Run();
    EXPECT_EQ(screen.ExitCode, c.exitCode) << screen.ScreenText();
    if (c.exitCode == 1) {
      EXPECT_EQ(screen.TrimmedRow(1), MismatchLine) << screen.ScreenText();
      // A mismatch prints one line, without the "Error code" line that follows a missing file.
      EXPECT_EQ(screen.TrimmedRow(2), "");
    }
  }
}

TEST_F(DriverE2e, BadInputGetsAClearOutcomeAndWritesNothing) {
  struct Case {
    const char* what;
    void (*prepare)(DriverE2e& t);
    std::vector<std::pair<std::string, std::string>> env;
    int exitCode;
  } cases[] = {
      {"a directory named CONFIG.SL2", [](DriverE2e& t) { fs::create_directory(t.dir + "/CONFIG.SL2"); }, {}, 37},
      {"CONFIG.SL2 without permissions",
       [](DriverE2e& t) {
         // The file is complete before its permissions are taken away, so the mode is the sole
         // reason for the failure.
         t.WriteHost(t.dir);
         chmod((t.dir + "/CONFIG.SL2").c_str(), 0);
       },
       {},
       37},
      {"RADEZ of 200 characters", [](DriverE2e&) {}, {{"RADEZ", "/" + std::string(199, 'r')}}, 37},
      {"an unmapped drive letter", [](DriverE2e&) {}, {{"RADEZ", "Q:\\BBS"}}, 37},
      {"NODES.SL2 in neither directory",
       [](DriverE2e& t) {
         t.WriteHost(t.dir);
         fs::remove(t.dir + "/NODES.SL2");
       },
       {},
       37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A row can block the next one: the directory named CONFIG.SL2 from the first would keep the
    // second from writing a file of that name.
    testsupport::RemoveTree(dir);
    fs::create_directory(dir);
    c.prepare(*this);
    // Taken after prepare, so that the row's own changes are not counted as writes by the program.
    auto before = Snapshot(dir);
    ScreenResult screen = Run(c.env);
    EXPECT_EQ(screen.ExitCode, c.exitCode) << screen.ScreenText();
    EXPECT_EQ(screen.TrimmedRow(1), MissingLine1) << screen.ScreenText();
    EXPECT_EQ(screen.TrimmedRow(2), MissingLine2);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(DriverE2e, FirstScreenWithHeaderAndZeroTotals) {
  // Gives the colour slots different attributes, so that the attribute of a cell tells which slot
  // it was drawn in.
  e2e::SetDistinctColours(config);
  WriteHost(dir);
  ScreenResult screen = Run();
  ASSERT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  const uint8_t slot3 = 0x1E, slot5 = 0x03, slot6 = 0x0B, slot7 = 0x0A;

  EXPECT_EQ(screen.TrimmedRow(1), "Quorvex v2.0");
  EXPECT_EQ(screen.Cell(1, 1).Attr, slot6);
  EXPECT_EQ(screen.Cell(12, 1).Attr, slot6);
  // Empty current subboard: the column header is on row 2, blanks in slot 3 to column 79.
  EXPECT_EQ(screen.TrimmedRow(2), "  Subboard                * = Joined                Msgs/New  Sub-Sysop");
  // Row() is a string counted from 0, Cell() counts columns from 1: offset 2 here is column 3 on
  // the screen.
  EXPECT_EQ(screen.Row(2).substr(2, 8), "Subboard");
  EXPECT_EQ(screen.Row(2).substr(26, 1), "*");
  EXPECT_EQ(screen.Row(2).substr(52, 9), "Msgs/New ");
  EXPECT_EQ(screen.Row(2).substr(62, 9), "Sub-Sysop");
  EXPECT_EQ(screen.Cell(1, 2).Attr, slot3);
  EXPECT_EQ(screen.Cell(79, 2).Attr, slot3);
  EXPECT_EQ(screen.Cell(80, 2).Attr, 0x07) << "column 80 is not written";

  // The totals line follows directly on row 3.
  const std::string& totals = screen.Row(3);
  EXPECT_EQ(totals.substr(42, 7), "Totals:") << screen.ScreenText();
  // These nine characters fill columns 50 to 58, which puts the digits in columns 56 and 58 and
  // the slash in column 57. The cells below show the digits in slot 7 and the slash in slot 6.
  EXPECT_EQ(totals.substr(49, 9), "      0/0");
  EXPECT_EQ(screen.Cell(43, 3).Attr, slot7);
  EXPECT_EQ(screen.Cell(56, 3).Attr, slot7);
  EXPECT_EQ(screen.Cell(57, 3).Attr, slot6);
  EXPECT_EQ(screen.Cell(58, 3).Attr, slot7);
  EXPECT_EQ(screen.Cell(1, 3).Attr, slot5);
  EXPECT_LT(screen.TrimmedRow(3).find("Totals:"), 43u);
  // Then one blank in slot 1 on the next row, and the cursor below it.
  EXPECT_EQ(screen.TrimmedRow(4), "");
  EXPECT_EQ(screen.Cell(1, 4).Attr, 0x07);
  // The blank is on row 4 and a line end follows it, so the cursor rests at the start of row 5.
  EXPECT_EQ(screen.CursorRow, 5);
  EXPECT_EQ(screen.CursorColumn, 1);
}

}  // namespace
