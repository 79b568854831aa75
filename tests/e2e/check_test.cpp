// quorvex --check, the real binary: on the demo host, and on each
// misconfiguration a sysop meets, it prints the log lines a caller's run
// would write, then its summary, ends with the run's exit code, draws no
// screen and changes no host file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_fixture.h"
#include "tests/support/command.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;

// Shared tail of the log lines expected when a file has mode 0444. Reading alone is not enough for
// the program, so such a file counts as one that cannot be opened: exit code 37 for CONFIG.SL2,
// but 0 for USER.SL2, a .HDR or an order file.
constexpr const char* ReadOnly =
    "the file is read-only, and host files are opened read-write, as other nodes do";
// Two rows expect this, a read-only USER.SL2 and a node record with user number 0. Both still exit
// with 0, and their summaries give access level 0 and 0 new messages.
constexpr const char* NoCaller =
    "the caller is shown without a name, with access level 0 and the default page length";
// Summary tail of the rows whose exit code is not 0. It refers the sysop to the log lines, so
// those have to stand before it in the output.
constexpr const char* NoListing =
    "a caller would not get the listing (see the lines above)";

// Every host file's bytes, by path.
std::map<std::string, std::string> Snapshot(const std::string& dir, const std::string& skip) {
  // Comparing two of these maps shows a file added, removed or changed in content. Directories and
  // file modes are not recorded. The path to skip is matched as spelled, so it must begin with the
  // same directory string as the one passed in.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && entry.path() != skip)
      files[entry.path().string()] = testsupport::ReadText(entry.path().string());
  return files;
}

// Accepts both line ends: "a\r\nb\n" gives "a" and "b". A final newline adds no empty entry, so
// back() is the last line written, which the tests rely on to find the summary.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Fixture for a host that --check passes without complaint. A test changes the host in memory
// before WriteHostFiles, or the files on disk after it, then runs Check and compares the output
// with the log.
struct CheckE2e : e2e::LoggedHostE2e {
  void SetUp() override {
    // Must come first: the lines below change the user and the subboards that the base fixture has
    // put into the host.
    LoggedHostE2e::SetUp();
    // Two nodes, so that reads take their locks; a node table that needs no extension.
    host.Config.NodeCount = 2;
    // Records 0 to 2 for a node count of 2. The 1 is the user number, which leads to the first
    // user; with fewer records the program would lengthen the file and the comparison of snapshots
    // would fail.
    host.Nodes = {{1}, {1}, {1}};
    host.Users[0].AccessLevel = 30;
    // With 9 as the caller's mark, each subboard gives 3 new out of 12 messages, hence 24 and 6
    // for both, and 12 and 3 when one header cannot be opened.
    for (hostwriter::HostSubboard& s : host.Subboards) s.Members = {{"Ann Smith", 9}};
  }

  // Takes the options by value and completes them: a working directory set by the test is kept,
  // the arguments are replaced, and the log variable is added behind the test's own variables.
  // logPath is read at the time of the call, so a test can change it beforehand.
  testsupport::PipeResult Check(RunOptions options = {}) {
    options.WorkDir = options.WorkDir.empty() ? dir : options.WorkDir;
    options.Args = {"--check"};
    options.Set.emplace_back("QUORVEX_LOG", logPath);
    testsupport::PipeResult run = testsupport::RunWithPipes(options);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. A run that failed to start is therefore still returned to the test.
    EXPECT_TRUE(run.Started);
    EXPECT_FALSE(run.TimedOut);
    return run;
  }

  // Standard output holds the log's lines, as the log has them, then the summary.
  void ExpectLogThenSummary(const testsupport::PipeResult& run, const std::string& summary) {
    std::vector<std::string> out = Lines(run.Output);
    // back() and pop_back() below need at least one line. A fatal failure here leaves this helper,
    // not the test that called it.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), summary);
    out.pop_back();
    // Whole lines are compared, with whatever prefix the log gives them, so both places must have
    // received the same text and not just the same messages.
    EXPECT_EQ(out, Lines(testsupport::ReadText(logPath)));
    EXPECT_EQ(run.Output.find('\x1b'), std::string::npos) << "no screen is drawn";
    EXPECT_EQ(run.Errors, "");
  }
};

// The caller's listing with both subboards: 24 messages, 6 new.
constexpr const char* Complete =
    "check: exit code 0: a caller at access level 30 on node 1 would get the listing: 2 "
    "subboards; 24 messages, 6 new";

// One table drives the test. Each row starts from a fresh good host, spoils one thing, and then
// has four results compared: exit code, log, standard output and the files left on disk.
TEST_F(CheckE2e, EachMisconfigurationGivesTheRunsLinesAndExitCode) {
  struct Case {
    const char* What;
    // A plain function pointer, so the lambdas capture nothing and get the fixture and the options
    // as arguments. It runs after the files are written: what it changes must be changed on disk
    // or in the options.
    void (*Prepare)(CheckE2e& t, RunOptions& options);
    int ExitCode;
    std::vector<std::string> Lines;  // the case's own; "@" is the host
    // Left empty with exit code 0, it stands for the text in Complete, meaning that the fault does
    // not alter the listing.
    std::string Summary;             // after "check: exit code N: "
    size_t StartUpLines = 0;         // of Lines, those the log's start-up writes before the check's
  } cases[] = {
      {"a host without fault", [](CheckE2e&, RunOptions&) {}, 0, {}, ""},
      {"no CONFIG.SL2, RADEZ unset",
       [](CheckE2e& t, RunOptions&) { fs::remove(t.dir + "/CONFIG.SL2"); }, 37,
       {"cannot find \"CONFIG.SL2\" (native @/CONFIG.SL2): no such file in @; RADEZ is not set, "
        "so no other directory is searched"},
       NoListing},
      {"RADEZ on an unmapped drive",
       [](CheckE2e& t, RunOptions& options) {
         // With the file gone from the current directory, the search goes on to RADEZ. Its drive
         // C: has no mapping, so the log gets one line for each place searched.
         fs::remove(t.dir + "/CONFIG.SL2");
         options.Set = {{"RADEZ", "C:\\BBS"}};
       },
       37,
       {"cannot find \"CONFIG.SL2\" (native @/CONFIG.SL2): no such file in @; looked for first in "
        "the current directory",
        "cannot find \"C:\\BBS\\CONFIG.SL2\": drive C: is not mapped: set QUORVEX_DRIVE_C; looked "
        "for there because RADEZ is \"C:\\BBS\""},
       NoListing},
      {"a read-only CONFIG.SL2",
       [](CheckE2e& t, RunOptions&) { chmod((t.dir + "/CONFIG.SL2").c_str(), 0444); }, 37,
       {std::string("cannot open \"CONFIG.SL2\" (native @/CONFIG.SL2) read-write: ") + ReadOnly},
       NoListing},
      {"NODES.SL2 in neither directory",
       [](CheckE2e& t, RunOptions&) { fs::remove(t.dir + "/DATA/NODES.SL2"); }, 37,
       {"cannot open \"DATA\\NODES.SL2\" (native @/DATA/NODES.SL2) read-write: no such file in "
        "@/DATA; trying the home directory",
        "cannot open \"NODES.SL2\" (native @/NODES.SL2) read-write: no such file in @"},
       NoListing},
      {"a relative data directory taken from the node's own directory",
       [](CheckE2e& t, RunOptions& options) {
         // The empty node1 directory is the working directory, and RADEZ leads to the host. The
         // configuration is found there, but DATA is looked for below node1; the second try, in
         // the home directory itself, fails too because NODES.SL2 lies in its DATA directory.
         fs::create_directory(t.dir + "/node1");
         options.WorkDir = t.dir + "/node1";
         options.Set = {{"RADEZ", t.real}};
       },
       37,
       {"cannot open \"DATA\\NODES.SL2\" read-write: no directory \"DATA\" in @/node1; trying the "
        "home directory",
        "cannot open \"@\\NODES.SL2\" (native @/NODES.SL2) read-write: no such file in @"},
       NoListing},
      {"a CONFIG.SL2 one byte short",
       [](CheckE2e& t, RunOptions&) { fs::resize_file(t.dir + "/CONFIG.SL2", 6857); }, 1,
       {"\"CONFIG.SL2\" (native @/CONFIG.SL2): version mismatch: the file is 6857 bytes, not "
        "6858"},
       NoListing},
      {"a CONFIG.SL2 of version 199",
       [](CheckE2e& t, RunOptions&) {
         // A copy, because the later rows write their files from t.host and need its valid version
         // number.
         hostwriter::ConfigFields config = t.host.Config;
         config.ConfigVersion = 199;
         ASSERT_TRUE(hostwriter::WriteConfig(t.dir + "/CONFIG.SL2", config));
       },
       1, {"\"CONFIG.SL2\" (native @/CONFIG.SL2): version mismatch: the record is version 199, "
           "below 200"},
       NoListing},
      {"a read-only USER.SL2",
       [](CheckE2e& t, RunOptions&) { chmod((t.dir + "/DATA/USER.SL2").c_str(), 0444); }, 0,
       {std::string("cannot open \"DATA\\USER.SL2\" (native @/DATA/USER.SL2) read-write: ") +
        ReadOnly + "; " + NoCaller},
       "a caller at access level 0 on node 1 would get the listing: 2 subboards; 24 messages, 0 "
       "new"},
      {"a node record naming no user",
       [](CheckE2e& t, RunOptions&) {
         // Three records again, so that the table needs no extension and the user number 0 is the
         // one thing wrong with it.
         ASSERT_TRUE(hostwriter::WriteNodes(t.dir + "/DATA/NODES.SL2", {{0}, {0}, {0}}));
       },
       0,
       {std::string("record 0 of NODES.SL2 names user number 0, which is no user: ") + NoCaller},
       "a caller at access level 0 on node 1 would get the listing: 2 subboards; 24 messages, 0 "
       "new"},
      {"a user number past the end of USER.SL2",
       [](CheckE2e& t, RunOptions&) {
         // User 2 would occupy 256 bytes, 268 to 523, which lie past the end of the file. Unlike
         // user number 0, which still gets a listing, this read error ends the run with code 2.
         ASSERT_TRUE(hostwriter::WriteNodes(t.dir + "/DATA/NODES.SL2", {{2}, {2}, {2}}));
       },
       2,
       {"READ error 100 on \"DATA\\USER.SL2\" (native @/DATA/USER.SL2), bytes 268-523: the file "
        "ends before these bytes"},
       NoListing},
      {"no SUBBOARD.SL2",
       [](CheckE2e& t, RunOptions&) { fs::remove(t.dir + "/DATA/SUBBOARD.SL2"); }, 0,
       {"cannot open \"DATA\\SUBBOARD.SL2\" (native @/DATA/SUBBOARD.SL2) read-write: no such file "
        "in @/DATA; no subboard is listed"},
       "a caller at access level 30 on node 1 would get the listing: 0 subboards; 0 messages, 0 "
       "new"},
      {"a read-only .HDR",
       [](CheckE2e& t, RunOptions&) { chmod((t.dir + "/MSGS/GENERAL.HDR").c_str(), 0444); }, 0,
       {std::string("cannot open \"MSGS\\GENERAL.HDR\" (native @/MSGS/GENERAL.HDR) read-write: ") +
        ReadOnly + "; subboard GENERAL is listed without its counts"},
       "a caller at access level 30 on node 1 would get the listing: 2 subboards, 1 of them "
       "without counts; 12 messages, 3 new"},
      {"a read-only order file",
       [](CheckE2e& t, RunOptions&) { chmod((t.dir + "/MAIN.SUB").c_str(), 0444); }, 0,
       {std::string("cannot open \"MAIN.SUB\" (native @/MAIN.SUB) read-write: ") + ReadOnly +
        "; no order file is used: the directory's order stands"},
       ""},
      {"a misspelt QUORVEX_CHARSET",
       [](CheckE2e&, RunOptions& options) { options.Set = {{"QUORVEX_CHARSET", "latin1"}}; }, 0,
       {"QUORVEX_CHARSET \"latin1\" is neither cp437 nor utf8: ignored, the locale chooses UTF-8"},
       "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Removed files, changed modes and the node1 directory of one row must not reach the next.
    testsupport::RemoveTree(dir);
    fs::create_directory(dir);
    WriteHostFiles();
    RunOptions options;
    c.Prepare(*this, options);
    // Taken after Prepare, so that the row's own damage belongs to the state the run has to leave
    // alone.
    const auto before = Snapshot(dir, logPath);
    testsupport::PipeResult run = Check(options);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;

    std::vector<std::string> startUp, own;
    // The first StartUpLines entries go to startUp and the rest to own. For the misspelt charset,
    // with 1 line and a count of 1, startUp gets it and own stays empty. WithHostDir puts the
    // host's path in place of "@".
    for (const std::string& line : c.Lines)
      (startUp.size() < c.StartUpLines ? startUp : own).push_back(WithHostDir(line));
    EXPECT_EQ(testsupport::RunLogTexts(logPath),
              testsupport::CheckRunLog(startUp, own, testsupport::ExitLine(c.ExitCode)));
    // Exit code 37 with NoListing gives "check: exit code 37: a caller would not get the listing
    // (see the lines above)"; an empty text with code 0 gives Complete.
    const std::string summary = c.Summary.empty() && c.ExitCode == 0
                                    ? std::string(Complete)
                                    : "check: exit code " + std::to_string(c.ExitCode) + ": " +
                                          c.Summary;
    ExpectLogThenSummary(run, summary);
    EXPECT_EQ(Snapshot(dir, logPath), before) << "no host file is written";
  }
}

// A log that cannot be opened is said on standard output too; the lines
// then go to standard error (a pipe here, not a caller's screen), as a run's.
TEST_F(CheckE2e, ALogThatCannotBeOpenedIsSaidAndTheLinesGoToStandardError) {
  WriteHostFiles();
  // Nothing creates the nolog directory, so opening the log fails with "No such file or directory"
  // while the host itself is in order.
  logPath = dir + "/nolog/sysop.log";
  testsupport::PipeResult run = Check();
  EXPECT_EQ(run.ExitCode, 0);
  std::vector<std::string> out = Lines(run.Output);
  ASSERT_FALSE(out.empty()) << run.Output;
  EXPECT_EQ(out.back(), Complete);
  out.pop_back();
  // ExpectLogThenSummary does not fit here, as it reads the log file and wants standard error
  // empty. Once the summary is taken off, both streams must hold the same lines.
  EXPECT_EQ(out, Lines(run.Errors));
  std::vector<std::string> texts = testsupport::LogTexts(testsupport::ParseLog(run.Errors));
  EXPECT_EQ(texts, testsupport::CheckRunLog(
                       {"cannot open the log QUORVEX_LOG=\"" + logPath +
                        "\": No such file or directory; logging on standard error instead"},
                       {}, testsupport::ExitLine(0)));
}

// The node table is extended as every run extends it; nothing else is written.
TEST_F(CheckE2e, AShortNodeTableIsExtendedAsARunExtendsIt) {
  // One record where a node count of 2 calls for records 0 to 2.
  host.Nodes = {{1}};
  WriteHostFiles();
  testsupport::PipeResult run = Check();
  EXPECT_EQ(run.ExitCode, 0);
  ExpectLogThenSummary(run, Complete);
  // Three records of 128 bytes, 384 in all. The size is tested instead of a snapshot, because this
  // write is expected.
  EXPECT_EQ(fs::file_size(dir + "/DATA/NODES.SL2"), 3u * 128);
}

// Another node's lock stalls the check as it would stall a run, and the
// wait is logged the same way.
TEST_F(CheckE2e, ALockHeldByAnotherNodeIsWaitedForAndLogged) {
  WriteHostFiles();
  // Offset 0 and length 12 are the bytes 0-11 named in the log lines below.
  testsupport::LockHolder holder = testsupport::HoldLock(dir + "/DATA/USER.SL2", 0, 12);
  ASSERT_TRUE(holder.Locked);
  // Check returns when the program has ended, and the program is waiting for the lock. It runs on
  // a second thread so that this one can release the lock meanwhile.
  auto check = std::async(std::launch::async, [&] { return Check(); });
  // Long enough for the program to start, meet the lock and log that it is waiting; released too
  // early, the lock would leave no such line.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  // Must come before get(), which would otherwise wait for a program that is itself waiting for
  // this lock.
  testsupport::ReleaseLock(holder);
  testsupport::PipeResult run = check.get();
  testsupport::EndHolder(holder);
  EXPECT_EQ(run.ExitCode, 0);
  ExpectLogThenSummary(run, Complete);
  std::vector<std::string> logged = testsupport::RunLogTexts(logPath);
  // The time waited differs from run to run, so it is replaced by "#" before the comparison.
  for (std::string& line : logged) line = testsupport::WithoutSeconds(line);
  const std::string subject = "lock of bytes 0-11 of \"DATA\\USER.SL2\" (native " + real +
                              "/DATA/USER.SL2): ";
  EXPECT_EQ(logged,
            testsupport::CheckRunLog(
                {},
                {subject + "refused, another process holds these bytes locked; waiting for # so far",
                 subject + "went through after waiting #"},
                testsupport::ExitLine(0)));
}

// Ctrl-C ends a check as it ends a run, here while it waits for a lock.
TEST_F(CheckE2e, CtrlCEndsTheCheckWithTheRunsCode) {
  WriteHostFiles();
  testsupport::LockHolder holder = testsupport::HoldLock(dir + "/DATA/USER.SL2", 0, 12);
  ASSERT_TRUE(holder.Locked);
  RunOptions options;
  options.WorkDir = dir;
  options.Args = {"--check"};
  // The signal goes out 200 ms after this text appears in the output, which gives the program time
  // to reach the locked bytes.
  options.Keys = {{.WaitFor = "quorvex --check", .DelayMs = 200, .Signal = SIGINT}};
  testsupport::ScreenResult screen = testsupport::RunInPty(options);
  // The lock is held until the run is over, so the signal and not a release has ended the wait.
  // The holder is ended before the assertions, so that a failing one does not leave it behind.
  testsupport::EndHolder(holder);
  ASSERT_FALSE(screen.TimedOut) << screen.Output;
  EXPECT_EQ(screen.ExitCode, 255);
  EXPECT_TRUE(screen.Output.ends_with("node 1: exit code 255: Ctrl-Break (SIGINT)\n"
                                      "check: exit code 255: the check was interrupted\n"))
      << screen.Output;
  EXPECT_EQ(screen.Output.find('\x1b'), std::string::npos) << "no screen is drawn";
}

// The demo host in a terminal, with no log file: the sysop reads the lines
// and the summary as plain text.
TEST_F(CheckE2e, TheDemoHostInATerminalShowsItsLinesAndSummaryAsPlainText) {
  testsupport::CommandResult mkhost = testsupport::RunCommand(
      testsupport::MkhostBinary() + " " + testsupport::SourceDir() + "/examples/demo/host.json " +
      dir + "/demo");
  ASSERT_EQ(mkhost.ExitCode, 0) << mkhost.Output;
  RunOptions options;
  options.WorkDir = dir + "/demo";
  options.Args = {"--check"};
  testsupport::ScreenResult screen = testsupport::RunInPty(options);
  ASSERT_TRUE(screen.Started);
  ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_EQ(screen.Output.find('\x1b'), std::string::npos) << "no screen is drawn";
  std::vector<std::string> lines = Lines(screen.Output);
  ASSERT_FALSE(lines.empty()) << screen.Output;
  // The last "check:" begins the summary, which is no log line and is cut off before parsing.
  std::vector<testsupport::LogEntry> logged =
      testsupport::ParseLog(screen.Output.substr(0, screen.Output.rfind("check:")));
  // The log gives native paths with links resolved, so the expected path is resolved as well.
  const std::string demo = fs::canonical(dir + "/demo").string();
  EXPECT_EQ(testsupport::LogTexts(logged),
            testsupport::CheckRunLog(
                {},
                {"cannot open \"MSGS\\JOBS.MBR\" (native " + demo +
                     "/MSGS/JOBS.MBR) read-write: no such file in " + demo +
                     "/MSGS; subboard JOBS is listed without its counts",
                 "cannot open \"MSGS\\WEATHER.HDR\" (native " + demo +
                     "/MSGS/WEATHER.HDR) read-write: no such file in " + demo +
                     "/MSGS; subboard WEATHER is listed without its counts"},
                testsupport::ExitLine(0)));
  // Starts at 1: the node number of the first entry is not tested.
  for (size_t n = 1; n < logged.size(); ++n) EXPECT_EQ(logged[n].Node, 2) << logged[n].Text;
  // The 2 subboards without counts are JOBS and WEATHER, the two named in the log lines above.
  EXPECT_EQ(lines.back(),
            "check: exit code 0: a caller at access level 50 on node 2 would get the listing: 24 "
            "subboards, 2 of them without counts; 18396 messages, 12143 new");
}

}  // namespace
