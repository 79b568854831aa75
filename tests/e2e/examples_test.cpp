// The examples a sysop starts from: the host laid out on drive letters with
// a directory per node, run with the environment its README gives, and the
// door wrapper run on it as a host would run it, also two nodes at once.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/cp437.h"
#include "tests/support/command.h"
#include "tests/support/fork_child.h"
#include "tests/support/log_lines.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::ScreenResult;

// Raw code page 437 output as a BBS terminal program shows it: each byte
// from 80h up is its glyph (the escape sequences are plain ASCII).
ScreenResult ShownByACp437Terminal(const std::string& output) {
  std::string utf8;
  for (char c : output) {
    if (uint8_t(c) < 0x80) {
      utf8 += c;
      continue;
    }
    char glyph[4];
    utf8.append(glyph, platform::Cp437ToUtf8(uint8_t(c), glyph));
  }
  return testsupport::DecodeScreen(utf8);
}

struct ExamplesE2e : ::testing::Test {
  std::string dir, driveC;

  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    driveC = dir + "/c";
    testsupport::CommandResult mkhost = testsupport::RunCommand(
        testsupport::MkhostBinary() + " " + testsupport::SourceDir() + "/examples/drives/host.json " +
        driveC);
    ASSERT_EQ(mkhost.ExitCode, 0) << mkhost.Output;
  }
  void TearDown() override { testsupport::RemoveTree(dir); }

  std::string NodeDir(int node) const { return driveC + "/BBS/NODE" + std::to_string(node); }
  std::string Log() const { return testsupport::ReadText(dir + "/quorvex.log"); }

  // The wrapper as a host runs it: the script itself with the node number
  // as its argument, RADEZ, the charset and the node's directory from the
  // script's own defaults.
  RunOptions Door(int node, const std::string& script = {}) const {
    RunOptions options;
    options.Binary = script.empty() ? testsupport::SourceDir() + "/examples/door/quorvex-door" : script;
    options.Args = {std::to_string(node)};
    options.WorkDir = dir;
    options.Set = {{"QUORVEX", testsupport::QuorvexBinary()},
                   {"QUORVEX_DRIVE_C", driveC},
                   {"QUORVEX_LOG", dir + "/quorvex.log"}};
    return options;
  }
};

// The drive-letter host's listing as the README's node sees it: both message
// directories, the order of C:\BBS\MAIN.SUB, the caller from C:\BBS\DATA\.
void ExpectTheMillPondListing(const ScreenResult& screen) {
  EXPECT_EQ(screen.TrimmedRow(1), "Quorvex v2.0" + std::string(80 - 12 - 7, ' ') + "GENERAL");
  const char* names[] = {"* NEWS", "* GENERAL", "  TECH", "* FISHING", "  BIRDS", "  SWAP", "* CREW"};
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(screen.Row(4 + i).substr(0, 9).find(names[i]), 0u) << screen.ScreenText();
  EXPECT_NE(screen.Row(9).find("Zoë Marchetti"), std::string::npos) << screen.ScreenText();
  EXPECT_NE(screen.Row(11).find("Totals:   1388/36"), std::string::npos) << screen.ScreenText();
  EXPECT_EQ(screen.Row(25).find(" User: Robin Ashby"), 0u) << screen.ScreenText();
  EXPECT_NE(screen.Row(25).find("Node 1"), std::string::npos) << screen.ScreenText();
}

TEST_F(ExamplesE2e, TheDriveLetterHostListsWithTheEnvironmentOfItsReadme) {
  RunOptions options;
  options.WorkDir = NodeDir(1);
  options.Set = {{"QUORVEX_DRIVE_C", driveC}, {"RADEZ", "C:\\BBS"},
                 {"QUORVEX_LOG", dir + "/quorvex.log"}};
  ScreenResult screen = testsupport::RunInPty(options);
  ASSERT_TRUE(screen.Started);
  ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  ExpectTheMillPondListing(screen);
  EXPECT_NE(Log().find("node 1: exit code 0"), std::string::npos) << Log();
}

TEST_F(ExamplesE2e, TheDoorWrapperSetsTheNodesEnvironmentAndPassesTheExitCodeOn) {
  ScreenResult screen = testsupport::RunInPty(Door(1));
  ASSERT_TRUE(screen.Started);
  ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
  EXPECT_EQ(screen.ExitCode, 0) << screen.ScreenText();
  EXPECT_NE(Log().find("node 1: exit code 0"), std::string::npos) << Log();
  EXPECT_NE(screen.Output.find("Zo\x89 Marchetti"), std::string::npos) << "raw code page 437";
  ExpectTheMillPondListing(ShownByACp437Terminal(screen.Output));

  fs::remove(dir + "/quorvex.log");
  RunOptions unmapped = Door(1);
  unmapped.Set.push_back({"QUORVEX_DRIVE_C", dir + "/nowhere"});
  unmapped.Set.push_back({"QUORVEX_NODE_DIR", NodeDir(1)});
  screen = testsupport::RunInPty(unmapped);
  EXPECT_EQ(screen.ExitCode, 37) << "Quorvex's own exit code: " << screen.ScreenText();
  EXPECT_NE(Log().find("node 1: exit code 37"), std::string::npos) << Log();
}

// A syslog that the test reads: logger, found first on the PATH, sends its
// message to a datagram socket of the test's instead of the system's.
struct Syslog {
  std::string Dir, Socket;
  int Fd = -1;

  explicit Syslog(const std::string& dir) : Dir(dir + "/bin"), Socket(dir + "/syslog") {
    fs::create_directory(Dir);
    std::ofstream(Dir + "/logger") << "#!/bin/sh\nexec /usr/bin/logger --socket '" << Socket
                                   << "' \"$@\"\n";
    fs::permissions(Dir + "/logger", fs::perms::owner_all);
    Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Socket.c_str());
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Syslog() { ::close(Fd); }
  std::string Path() const { return Dir + ":" + std::getenv("PATH"); }
  // Every message received so far.
  std::string Messages() const {
    std::string all;
    char buffer[2048];
    for (ssize_t n; (n = ::recv(Fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, size_t(n)) += '\n';
    return all;
  }
};

// Whatever is wrong, the wrapper says nothing on the caller's line: each
// failure is a line in the log, or in syslog when the log is what is wrong,
// and an exit code of its own that Quorvex never ends with.
TEST_F(ExamplesE2e, TheDoorWrapperChecksWhatItNeedsAndTellsOnlyTheLog) {
  Syslog syslog(dir);
  fs::create_directory(dir + "/closed");
  struct Case {
    const char* What;
    std::vector<std::pair<std::string, std::string>> Set;
    std::string Node;
    int ExitCode;
    const char* Says;
    bool InSyslog;
  };
  const Case cases[] = {
      {"a program path from another prefix", {{"QUORVEX", "/usr/local/bin/quorvex-nowhere"}}, "1",
       69, "QUORVEX=/usr/local/bin/quorvex-nowhere is not a Quorvex program that can be run", false},
      {"a program path naming a directory", {{"QUORVEX", dir}}, "1", 69,
       "QUORVEX=@ is not a Quorvex program that can be run", false},
      {"no node directory", {}, "9", 66,
       "the node's directory QUORVEX_NODE_DIR=@/c/BBS/NODE9 does not exist", false},
      {"a node number that is not one", {}, "two", 64, "the node number \"two\" is not a number",
       false},
      {"no log directory", {{"QUORVEX_LOG", dir + "/nolog/quorvex.log"}}, "1", 73,
       "cannot write the log QUORVEX_LOG=@/nolog/quorvex.log: no directory @/nolog", true},
      {"a log that is a directory", {{"QUORVEX_LOG", dir + "/closed"}}, "1", 73,
       "cannot write the log QUORVEX_LOG=@/closed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove(dir + "/quorvex.log");
    RunOptions options = Door(1);
    options.Args = {c.Node};
    options.Set.push_back({"PATH", syslog.Path()});
    for (const auto& set : c.Set) options.Set.push_back(set);
    ScreenResult screen = testsupport::RunInPty(options);
    ASSERT_TRUE(screen.Started);
    ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
    EXPECT_EQ(screen.ExitCode, c.ExitCode);
    EXPECT_EQ(screen.Output, "") << "nothing on the caller's line";
    std::string says = c.Says;
    for (size_t at; (at = says.find('@')) != std::string::npos;) says.replace(at, 1, dir);
    const std::string where = c.InSyslog ? syslog.Messages() : Log();
    EXPECT_NE(where.find("quorvex-door["), std::string::npos) << where;
    EXPECT_NE(where.find("node " + c.Node + ": " + says), std::string::npos) << where;
    if (!c.InSyslog) {
      EXPECT_EQ(syslog.Messages(), "") << "the log was written";
    }
  }
}

// A second drive added as the wrapper's comment says reaches Quorvex: here
// RADEZ names the home directory on D:, from a node directory without its
// own CONFIG.SL2.
TEST_F(ExamplesE2e, EveryDriveTheWrapperSetsIsExported) {
  std::string script = testsupport::ReadText(testsupport::SourceDir() + "/examples/door/quorvex-door");
  const std::string driveLine = ": \"${QUORVEX_DRIVE_C:=/srv/bbs/c}\"\n";
  ASSERT_NE(script.find(driveLine), std::string::npos);
  script.replace(script.find(driveLine), driveLine.size(),
                 driveLine + ": \"${QUORVEX_DRIVE_D:=" + driveC + "}\"\n");
  const std::string copy = dir + "/quorvex-door";
  std::ofstream(copy) << script;
  fs::permissions(copy, fs::perms::owner_all);
  fs::create_directory(dir + "/node4");

  RunOptions options = Door(4, copy);
  options.Set.push_back({"QUORVEX_NODE_DIR", dir + "/node4"});
  options.Set.push_back({"RADEZ", "D:\\BBS"});
  ScreenResult screen = testsupport::RunInPty(options);
  ASSERT_FALSE(screen.TimedOut) << screen.ScreenText();
  EXPECT_EQ(screen.ExitCode, 0) << Log();
  EXPECT_NE(Log().find("node 1: exit code 0"), std::string::npos) << Log();
}

// Two callers at once on two nodes of the example host, each started by the
// wrapper in its node's directory: both wait for the same lock of another
// node (so both are running), then each shows and logs its own node.
TEST_F(ExamplesE2e, TwoNodesAtOnceShowAndLogTheirOwnNodeNumbers) {
  testsupport::LockHolder holder = testsupport::HoldLock(driveC + "/BBS/DATA/USER.SL2", 0, 12);
  ASSERT_TRUE(holder.Locked);
  auto node1 = std::async(std::launch::async, [&] { return testsupport::RunInPty(Door(1)); });
  auto node2 = std::async(std::launch::async, [&] { return testsupport::RunInPty(Door(2)); });
  // Each logs its wait once it has waited a second.
  std::vector<testsupport::LogEntry> waits;
  for (int tries = 0; tries < 800 && waits.size() < 2; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waits.clear();
    for (const testsupport::LogEntry& e : testsupport::ParseLog(Log()))
      if (e.Text.find("refused") != std::string::npos) waits.push_back(e);
  }
  testsupport::ReleaseLock(holder);
  ScreenResult one = node1.get(), two = node2.get();
  testsupport::EndHolder(holder);
  ASSERT_EQ(waits.size(), 2u) << Log();
  EXPECT_NE(waits[0].Pid, waits[1].Pid);

  ASSERT_FALSE(one.TimedOut);
  ASSERT_FALSE(two.TimedOut);
  EXPECT_EQ(one.ExitCode, 0);
  EXPECT_EQ(two.ExitCode, 0);
  ScreenResult shownOne = ShownByACp437Terminal(one.Output);
  ScreenResult shownTwo = ShownByACp437Terminal(two.Output);
  EXPECT_EQ(shownOne.Row(25).find(" User: Robin Ashby"), 0u) << shownOne.ScreenText();
  EXPECT_NE(shownOne.Row(25).find("Node 1"), std::string::npos) << shownOne.ScreenText();
  EXPECT_EQ(shownTwo.Row(25).find(" User: Pat Sysop"), 0u) << shownTwo.ScreenText();
  EXPECT_NE(shownTwo.Row(25).find("Node 2"), std::string::npos) << shownTwo.ScreenText();

  // Every line of a process names the node that process runs on.
  std::map<int, std::set<int>> nodesOf;
  for (const testsupport::LogEntry& e : testsupport::ParseLog(Log()))
    if (e.Node >= 0) nodesOf[e.Pid].insert(e.Node);
  ASSERT_EQ(nodesOf.size(), 2u) << Log();
  std::set<int> seen;
  for (const auto& [pid, nodes] : nodesOf) {
    EXPECT_EQ(nodes.size(), 1u) << Log();
    seen.insert(*nodes.begin());
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2})) << Log();
}

}  // namespace
