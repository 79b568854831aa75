// quorvex-mkhost, the real binary: a description read back by the program's
// own readers, drive-letter layouts, the messages for bad descriptions, and a
// file system that runs out of room.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostfiles/config.h"
#include "hostfiles/node_file.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/state.h"
#include "tests/support/command.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
// A reference to the object inside subboards::State, not a copy, so that what a test opens through
// this name is what TearDown closes.
subboards::MessageBase& TheMessageBase = subboards::State.TheMessageBase;

using MkhostRun = testsupport::CommandResult;

// The arguments join the command line as they stand, without quotes, so a path passed here must
// hold no spaces and nothing the shell would act on.
MkhostRun Mkhost(const std::string& arguments) {
  return testsupport::RunCommand(testsupport::MkhostBinary() + " " + arguments);
}

// Gives each test a temporary directory of its own and readers that have just been set up. The
// readers' state and the working directory belong to the whole process, so both are put in order
// around every test. Most tests call Make, move into the output directory and load what was
// written there.
class MkhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    // Kept before the test body runs, since most tests move into the output directory and the
    // readers look up relative paths from there.
    saved = fs::current_path();
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostfiles::InitUserFile();
    subboards::InitMessageBase();
  }
  // The files are closed and the old working directory is restored before the tree goes. A process
  // left inside a removed directory would make fs::current_path() fail in the next SetUp.
  void TearDown() override {
    subboards::CloseMessageBase(TheMessageBase);
    subboards::FreeSubboards();
    hostfiles::CloseUserFile();
    hostfiles::CloseConfiguration();
    fs::current_path(saved);
    testsupport::RemoveTree(dir);
  }
  // Writes the description and runs the program on it. The output directory is the same at each
  // call, so a second Make in one test meets what the first one left; the options, such as
  // --force, go before the two paths.
  MkhostRun Make(const std::string& json, const std::string& options = "") {
    // The stream is a temporary, closed at the end of this statement, so the description is
    // complete on disk before the program starts.
    std::ofstream(dir + "/host.json") << json;
    return Mkhost(options + " " + dir + "/host.json " + dir + "/out");
  }

  std::string dir;
  fs::path saved;
};

// Inside the raw string a double backslash is JSON's escape for one, so "DATA\\" describes the
// path DATA\. Entries are given in an order that differs from the one the readers return, and
// names vary in case ("ann smith", "tech"), so that the test can tell sorting and case-blind
// lookup from plain copying.
const char* FullDescription = R"({
  "comment": "every field set",
  "config": {
    "nodeNumber": 2, "nodeCount": 3, "version": 210, "dataDirectory": "DATA\\",
    "currentUserNumber": 2, "logonHour": 13, "logonMinute": 45,
    "statusFlags": {"A": 1, "N": 0, "C": 1, "S": 0, "I": 1},
    "delayMethod": 1, "promptIdleLimit": 9, "callerFromConfig": 0,
    "colours": [15, 14, 1, 7, 3, 11, 0, 10, 8, 12, 7],
    "orderFileName": "ORDER.TXT"
  },
  "nodes": [{"userNumber": 2}, {"userNumber": 1}, {"userNumber": 0}, {"userNumber": 0}],
  "users": [
    {"name": "Sysop"},
    {"name": "Ann Smith", "currentSubboard": "GENERAL", "pageLength": 20, "displayMode": 2,
     "accessFlags": [3, 5, 31], "accessLevel": 120, "secondLevel": 4, "timeLimit": 45}
  ],
  "userFile": {"recordSize": 240, "dataOffset": 30},
  "subboardFile": {"recordSize": 300, "dataOffset": 48},
  "subboards": [
    {"name": "TECH", "path": "MSGS\\TECH\\", "description": "Technical talk", "minLevel": 50,
     "requiredFlags": [3, 5], "subSysop": "Bob Tech", "listed": 1,
     "base": {"messageCount": 100, "highMessage": 120, "description": "Tech from its header",
              "members": ["Ann Smith", {"name": "Zed", "lastRead": 3}],
              "memberFile": {"recordSize": 64, "dataOffset": 32}}},
    {"name": "GENERAL", "path": "MSGS\\", "description": "General chat", "subSysop": "Cy",
     "base": {"messageCount": 7, "highMessage": 5, "members": [{"name": "ann smith", "lastRead": 2}]}},
    {"name": "HIDDEN", "listed": 0, "base": false},
    {"name": "NOMBR", "path": "MSGS\\", "base": {"missing": ["MBR", "MSG"]}}
  ],
  "orderFile": ["GENERAL", "# a comment", "tech"]
})";

// Goes through the files in the order a program run needs them: configuration first, then users,
// the subboard directory, and the message bases that the directory names.
TEST_F(MkhostTest, DescriptionReadBackByTheProgramsReaders) {
  MkhostRun run = Make(FullDescription);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // The paths in this description have no drive letters, so the readers find the files from the
  // output directory itself.
  fs::current_path(dir + "/out");

  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
  EXPECT_EQ(hostfiles::NodeNumber(), 2);
  EXPECT_EQ(hostfiles::NodeCount(), 3);
  EXPECT_EQ(hostfiles::ConfigVersion(), 210);
  EXPECT_EQ(hostfiles::DataDirectory(), "DATA\\");
  EXPECT_EQ(hostfiles::CurrentUserNumber(), 2);
  EXPECT_EQ(hostfiles::LogonHour(), 13);
  EXPECT_EQ(hostfiles::LogonMinute(), 45);
  EXPECT_EQ(std::vector<int>({hostfiles::StatusFlagA(), hostfiles::StatusFlagN(),
                              hostfiles::StatusFlagC(), hostfiles::StatusFlagS(),
                              hostfiles::StatusFlagI()}),
            std::vector<int>({1, 0, 1, 0, 1}));
  EXPECT_EQ(hostfiles::ConfigDelayMethod(), 1);
  EXPECT_EQ(hostfiles::PromptIdleLimit(), 9);
  EXPECT_EQ(hostfiles::CallerFromConfig(), 0);
  EXPECT_EQ(hostfiles::OrderFileName(), "ORDER.TXT");
  // This field is read straight from the loaded record. Eleven colours were given, at indexes 0 to
  // 10: the last is 7 and the one before it 12, so the two checks would notice a list that was cut
  // short or shifted by one.
  const uint8_t* colours = Get(hostfiles::ConfigRecord, hostfiles::layout::Config::ColourBytes);
  EXPECT_EQ(colours[10], 7);
  EXPECT_EQ(colours[9], 12);

  // Node records count from 0, so nodeCount 3 goes with four records, 0 to 3, and the description
  // lists four.
  EXPECT_EQ(hostfiles::NodeRecordCount(), 4) << "no record appended";
  hostfiles::NodeRecord node;
  // Record 1 is the second entry of "nodes", with user 1; record 0 is the first, with user 2. The
  // differing values would show a numbering that is off by one.
  hostfiles::ReadNodeRecord(node, 1);
  EXPECT_EQ(hostfiles::NodeUserNumber(node), 1);
  hostfiles::ReadNodeRecord(node, 0);
  EXPECT_EQ(hostfiles::NodeUserNumber(node), 2);

  ASSERT_TRUE(hostfiles::OpenUserFile());
  EXPECT_EQ(hostfiles::State.UserFile.RecordSize, 240);
  EXPECT_EQ(hostfiles::State.UserFile.DataOffset, 30u);
  // User records, unlike node records, count from 1: number 2 is the second entry of "users", Ann
  // Smith.
  hostfiles::ReadUserRecord(2, hostfiles::CurrentUser);
  EXPECT_EQ(hostfiles::UserName(), "Ann Smith");
  EXPECT_EQ(hostfiles::CurrentSubboard(), "GENERAL");
  EXPECT_EQ(hostfiles::PageLength(), 20);
  EXPECT_EQ(hostfiles::DisplayMode(), 2);
  // Flag n is bit n of a 32-bit value, so 3, 5 and 31 give 0x80000028. Flag 31 is the highest one
  // allowed and tests the top bit.
  EXPECT_EQ(hostfiles::GetU32(hostfiles::AccessFlags().Bytes), (1u << 3) | (1u << 5) | (1u << 31));
  EXPECT_EQ(hostfiles::AccessLevel(), 120);
  EXPECT_EQ(hostfiles::SecondLevel(), 4);
  EXPECT_EQ(hostfiles::TimeLimit(), 45);
  hostfiles::CloseUserFile();

  subboards::LoadSubboards();
  std::vector<std::string> names;
  for (auto* e = subboards::SubboardChain; e; e = e->Next) names.emplace_back(e->Name);
  // The description lists TECH, GENERAL, HIDDEN, NOMBR; the chain comes out by name. HIDDEN is in
  // it although its "listed" is 0.
  EXPECT_EQ(names, (std::vector<std::string>{"GENERAL", "HIDDEN", "NOMBR", "TECH"}));
  // The pointer leads into the chain and is used again after the base is opened, so it shows what
  // opening changes in the entry.
  const subboards::SubboardEntry* tech = subboards::FindSubboard("TECH");
  EXPECT_EQ(tech->Path, "MSGS\\TECH\\");
  EXPECT_EQ(tech->Description, "Technical talk");
  EXPECT_EQ(tech->MinLevel, 50);
  EXPECT_EQ(hostfiles::GetU32(tech->RequiredFlags.Bytes), (1u << 3) | (1u << 5));
  EXPECT_EQ(tech->SubSysop, "Bob Tech");
  EXPECT_EQ(tech->Listed, 1);
  EXPECT_EQ(subboards::FindSubboard("HIDDEN")->Listed, 0);

  subboards::MemberRecord member;
  int32_t number = 0;
  // Opening a base brings its header's values into the directory entry: the description read as
  // "Technical talk" above is "Tech from its header" below. The checks of the directory's own
  // values therefore have to come before this call.
  ASSERT_TRUE(subboards::OpenMessageBase("TECH", TheMessageBase));
  EXPECT_EQ(TheMessageBase.MemberFile.RecordSize, 64);
  EXPECT_EQ(tech->Description, "Tech from its header");
  EXPECT_EQ(tech->MinLevel, 50) << "unset header fields copy the directory's";
  EXPECT_EQ(subboards::MessageCount(TheMessageBase.LoadedHeader), 100);
  EXPECT_EQ(subboards::HighMessage(TheMessageBase.LoadedHeader), 120);
  subboards::FindMember(TheMessageBase, "Zed", member, number);
  EXPECT_EQ(subboards::LastRead(member), 3);
  // She was given as a bare name, which means that nothing has been read yet. A last-read value of
  // 0 does not show that she was found, so the member number is checked as well.
  subboards::FindMember(TheMessageBase, "Ann Smith", member, number);
  EXPECT_NE(number, 0);
  EXPECT_EQ(subboards::LastRead(member), 0);

  // The same object is used for the next base. This one sets no subSysop in its "base", so the
  // "Cy" read from the header below comes from the directory entry.
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  EXPECT_EQ(subboards::SubSysop(TheMessageBase.LoadedHeader), "Cy");
  // The member was written as "ann smith", so finding last-read 2 under this spelling shows that
  // case does not matter in the lookup.
  subboards::FindMember(TheMessageBase, "Ann Smith", member, number);
  EXPECT_EQ(subboards::LastRead(member), 2);
  // The MSG file exists but is empty: the messageCount of 7 stands in the header alone, and no
  // message texts are made up to match it.
  EXPECT_TRUE(fs::exists("MSGS/GENERAL.MSG"));
  EXPECT_EQ(fs::file_size("MSGS/GENERAL.MSG"), 0u);

  // "missing" left out MBR and MSG but not HDR, so the open gets as far as the header and then
  // fails. The header file stays open after the failure, and TearDown's close deals with it.
  EXPECT_FALSE(subboards::OpenMessageBase("NOMBR", TheMessageBase));
  EXPECT_EQ(TheMessageBase.HeaderFile.IsOpen, 1);
  EXPECT_FALSE(fs::exists("MSGS/NOMBR.MSG"));
  // With "base": false not even a header is written, though the directory has the entry.
  EXPECT_FALSE(subboards::OpenMessageBase("HIDDEN", TheMessageBase));
  EXPECT_FALSE(fs::exists("HIDDEN.HDR"));

  // Each line keeps its case and order and ends in CR LF, the last one too; the comment line is
  // passed through like a name.
  EXPECT_EQ(testsupport::ReadText("ORDER.TXT"), "GENERAL\r\n# a comment\r\ntech\r\n");
}

// Describes a single name and leaves the rest to the defaults, which must still give files that
// the readers accept: a configuration, node records, a current user with a name, and a message
// base that opens.
TEST_F(MkhostTest, DefaultsMakeAHostTheProgramCanRun) {
  MkhostRun run = Make(R"({"subboards": [{"name": "GENERAL"}]})");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  fs::current_path(dir + "/out");
  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
  EXPECT_EQ(hostfiles::ConfigVersion(), 200);
  // Tests the relation, not a fixed count: one record for each node and one more for record 0.
  EXPECT_EQ(hostfiles::NodeRecordCount(), hostfiles::NodeCount() + 1);
  ASSERT_TRUE(hostfiles::OpenUserFile());
  hostfiles::ReadUserRecord(hostfiles::CurrentUserNumber(), hostfiles::CurrentUser);
  EXPECT_FALSE(hostfiles::UserName().empty());
  subboards::LoadSubboards();
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  EXPECT_FALSE(fs::exists("MAIN.SUB")) << "no order file unless described";
}

TEST_F(MkhostTest, LogonMinutesAgoIsCountedBackFromTheTimeOfWriting) {
  MkhostRun run = Make(R"({"config": {"logonMinutesAgo": 90}})");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  // Read after the program has ended, so this clock is level with the one it used or ahead of it,
  // and the difference can grow but not shrink.
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  fs::current_path(dir + "/out");
  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
  int logon = hostfiles::LogonHour() * 60 + hostfiles::LogonMinute();
  // Works in minutes of the day, which wrap at 1440. At 00:30 a logon at 23:00 gives 30 - 1380 =
  // -1350; the remainder in C++ keeps the minus sign, so 1440 is added to get 90, and the second
  // remainder brings values that were already positive back into range.
  int onLine = ((local->tm_hour * 60 + local->tm_min - logon) % 1440 + 1440) % 1440;
  // The minute may turn between writing and reading.
  EXPECT_TRUE(onLine == 90 || onLine == 91) << onLine;
}

TEST_F(MkhostTest, TheDemoHostIsValid) {
  // Runs the description from the source tree where it lies, so Make, which writes its own
  // host.json, is not used here.
  MkhostRun run = Mkhost(testsupport::SourceDir() + "/examples/demo/host.json " + dir + "/demo");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(fs::exists(dir + "/demo/CONFIG.SL2"));
}

// One faulty description and a part of the message it must bring. The message starts with the path
// of the field, so a case also fails if the right fault is reported at the wrong place.
struct BadCase {
  const char* Json;
  const char* Message;
};

TEST_F(MkhostTest, BadDescriptionsNameTheFieldAndWriteNothing) {
  // Indexes in the messages count from 0. For the names "A", "B", "a" the fault is at subboards[2]
  // and points back to subboards[0], because the file names are compared without case. Files are
  // also compared by where they end up: with C and D both mapped to ".", C:\M\A and d:/m/a are one
  // file. A new case should hold one fault, or the message it gets depends on the order of the
  // checks.
  const BadCase cases[] = {
      {R"({"config": {)", "not valid JSON"},
      {R"([1, 2])", "description: must be an object"},
      {R"({"colour": []})", "colour: unknown field"},
      {R"({"config": {"nodeCount": "two"}})", "config.nodeCount: must be an integer from -32768 to 32767"},
      {R"({"config": {"nodeNumber": 70000}})", "config.nodeNumber: 70000 is not from -32768 to 32767"},
      {R"({"config": {"colours": [1, 2]}})", "config.colours: must be a list of 11 attribute bytes"},
      {R"({"config": {"dataDirectory": "D:\\DATA\\"}})", "config.dataDirectory: \"D:\\DATA\\\": drive D: is not mapped in \"drives\""},
      {R"({"subboards": [{"path": "MSGS\\"}]})", "subboards[0].name: is required"},
      {R"({"subboards": [{"name": "TOOLONGNAME"}]})",
       "subboards[0].name: \"TOOLONGNAME\" is longer than 8 characters"},
      {R"({"subboards": [{"name": "A", "path": "..\\up\\"}]})", "subboards[0].path: \"..\\up\\\": \"..\" would leave"},
      {R"({"subboards": [{"name": "A"}, {"name": "B"}, {"name": "a"}]})",
       "subboards[2]: its message base files \"a\" are those of subboards[0]"},
      {R"({"subboards": [{"name": "A", "base": {"members": [{"name": "X", "lastread": 1}]}}]})",
       "subboards[0].base.members[0].lastread: unknown field"},
      {R"({"subboards": [{"name": "A", "base": {"members": ["Smith", "SMITH"]}}]})",
       "subboards[0].base.members[1]: \"SMITH\" is already subboards[0].base.members[0]"},
      {R"({"subboards": [{"name": "A", "base": {"missing": ["IDX"]}}]})",
       "subboards[0].base.missing[0]: must be \"HDR\", \"MBR\" or \"MSG\""},
      {R"({"subboards": [{"name": "A", "description": "\u0100"}]})",
       "subboards[0].description: characters above U+00FF"},
      {R"({"users": [{"accessFlags": [3, 32]}]})", "users[0].accessFlags[1]: 32 is not from 0 to 31"},
      {R"({"config": {"logonHour": 1, "logonMinutesAgo": 5}})",
       "config.logonMinutesAgo: cannot be given with logonHour or logonMinute"},
      {R"({"users": true})", "users: must be false (no file) or a list of records"},
      {R"({"orderFile": {"lines": ["A"], "text": "B"}})", "orderFile: needs either \"lines\" or \"text\""},
      {R"({"drives": {"CD": "."}})", "drives.CD: must be a drive letter from A to Z"},
      {R"({"drives": {"C": "/srv/bbs"}})", "drives.C: \"/srv/bbs\": must be a directory under the host directory"},
      {R"({"drives": {"C": "c/../.."}})", "drives.C: \"c/../..\": \"..\" would leave"},
      {R"({"drives": {"C": ".", "c": "c"}})", "drives.c: drive C: is given twice"},
      {R"({"drives": {"C": "."}, "subboards": [{"name": "A", "path": "E:\\MSGS\\"}]})",
       "subboards[0].path: \"E:\\MSGS\\\": drive E: is not mapped in \"drives\""},
      {R"({"config": {"dataDirectory": "\\DATA\\"}})",
       "config.dataDirectory: \"\\DATA\\\": a path from the root needs a drive letter"},
      {R"({"homeDirectory": "D:\\BBS\\"})", "homeDirectory: \"D:\\BBS\\\": drive D: is not mapped"},
      {R"({"config": {"orderFileName": "D:\\BBS\\MAIN.SUB"}, "orderFile": ["A"]})",
       "config.orderFileName: \"D:\\BBS\\MAIN.SUB\": drive D: is not mapped"},
      {R"({"drives": {"C": ".", "D": "."},
           "subboards": [{"name": "A", "path": "C:\\M\\"}, {"name": "a", "path": "d:/m/"}]})",
       "subboards[1]: its message base files \"d:/m/a\" are those of subboards[0]"},
      // An order file named by a directory: no file could be opened there.
      {R"({"drives": {"C": "."}, "config": {"orderFileName": "C:\\"}, "orderFile": ["A"]})",
       "config.orderFileName: \"C:\\\": names no file"},
      {R"({"drives": {"C": "."}, "config": {"orderFileName": "C:"}, "orderFile": ["A"]})",
       "config.orderFileName: \"C:\": names no file"},
      {R"({"drives": {"C": "."}, "config": {"orderFileName": "C:\\BBS\\"}, "orderFile": ["A"]})",
       "config.orderFileName: \"C:\\BBS\\\": names no file"},
      {R"({"config": {"orderFileName": "MSGS/."}, "orderFile": ["A"]})",
       "config.orderFileName: \"MSGS/.\": names no file"},
      // Node directories: a node runs in its own, so every host path must be on a drive.
      {R"({"nodeDirectories": {"node": 1}})", "nodeDirectories: must be a list"},
      {R"({"nodeDirectories": [{"node": 1, "path": "NODE1\\"}]})",
       "config.dataDirectory: \"\" has no drive letter: with nodeDirectories each node runs in "
       "its own directory"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "subboards": [{"name": "A", "path": "MSGS\\"}],
           "nodeDirectories": [{"node": 1, "path": "C:\\NODE1\\"}]})",
       "subboards[0].path: \"MSGS\\\" has no drive letter"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"path": "C:\\NODE1\\"}]})",
       "nodeDirectories[0].node: is required"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"node": -1, "path": "C:\\NODE1\\"}]})",
       "nodeDirectories[0].node: -1 is not from 0 to 32767"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"node": 1, "path": "C:\\N\\"}, {"node": 2, "path": "c:/n/"}]})",
       "nodeDirectories[1].path: \"c:/n/\" holds the CONFIG.SL2 of nodeDirectories[0]"},
      {R"({"drives": {"C": "."}, "homeDirectory": "C:\\BBS\\",
           "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"node": 1, "path": "C:\\BBS\\"}]})",
       "nodeDirectories[0].path: \"C:\\BBS\\\" holds the CONFIG.SL2 of homeDirectory"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"node": 1, "path": "C:\\N\\", "config": {"nodeNumber": 2}}]})",
       "nodeDirectories[0].config.nodeNumber: is the entry's \"node\""},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"},
           "nodeDirectories": [{"node": 1, "path": "C:\\N\\", "config": {"dataDirectory": "D\\"}}]})",
       "nodeDirectories[0].config.dataDirectory: \"D\\\" has no drive letter"},
      {R"({"drives": {"C": "."}, "config": {"dataDirectory": "C:\\DATA\\"}, "orderFile": ["A"],
           "nodeDirectories": [{"node": 1, "path": "C:\\N\\", "config": {"orderFileName": "."}}]})",
       "nodeDirectories[0].config.orderFileName: \"C:\\N\\.\": names no file"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.Json);
    MkhostRun run = Make(c.Json);
    // Exit code 1 stands for a bad description; the tests below expect 2 when the output directory
    // is refused or a write fails. EXPECT lets the other cases run after one has failed.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("host.json"), std::string::npos) << "names the description";
    // The faults must be found before anything is created. All cases share this directory, so the
    // check also shows that the next case starts without it.
    EXPECT_FALSE(fs::exists(dir + "/out"));
  }
}

TEST_F(MkhostTest, RefusesANonEmptyDirectoryUnlessForcedAndRemovesStaleFiles) {
  // The two descriptions differ in one thing, the missing MBR, so the fate of that one file tells
  // whether a run has touched the directory.
  const char* withBase = R"({"subboards": [{"name": "GENERAL", "path": "MSGS\\"}]})";
  const char* withoutMembers =
      R"({"subboards": [{"name": "GENERAL", "path": "MSGS\\", "base": {"missing": ["MBR"]}}]})";
  ASSERT_EQ(Make(withBase).ExitCode, 0);
  // Stands for a file that the program did not write and that is in neither description.
  std::ofstream(dir + "/out/NOTES.TXT") << "kept";
  MkhostRun refused = Make(withoutMembers);
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Output.find("not empty"), std::string::npos) << refused.Output;
  // The member file is one that the second description would remove. It is still there, so the
  // refusal came before any change.
  EXPECT_TRUE(fs::exists(dir + "/out/MSGS/GENERAL.MBR"));

  // The same description as the refused one, so --force alone makes the difference.
  ASSERT_EQ(Make(withoutMembers, "--force").ExitCode, 0);
  EXPECT_FALSE(fs::exists(dir + "/out/MSGS/GENERAL.MBR")) << "a file described as missing is gone";
  EXPECT_TRUE(fs::exists(dir + "/out/MSGS/GENERAL.HDR"));
  EXPECT_EQ(testsupport::ReadText(dir + "/out/NOTES.TXT"), "kept") << "nothing else is touched";
}

// Drive roots under OUTDIR; the paths start at the drive's root however they
// are written ("C:\", "d:", "/" separators), as the program reads them.
TEST_F(MkhostTest, DriveLetterPathsAreWrittenUnderTheirDrivesAndReadBackThroughTheMapping) {
  // C lies in a directory of its own and D is the output directory itself. "d:msgs/" has no
  // separator after the colon, yet it leads to msgs directly under the output directory, just as
  // "d:/msgs/" would.
  MkhostRun run = Make(R"({
    "drives": {"C": "drive_c", "d": "."},
    "homeDirectory": "C:\\BBS\\",
    "config": {"dataDirectory": "C:\\BBS\\DATA\\", "orderFileName": "C:\\BBS\\MAIN.SUB"},
    "users": [{"name": "Ann Smith"}],
    "subboards": [
      {"name": "GENERAL", "path": "C:\\BBS\\MSGS\\", "base": {"messageCount": 4, "highMessage": 9}},
      {"name": "LOCAL", "path": "d:msgs/", "base": {"messageCount": 2, "highMessage": 2}}],
    "orderFile": ["LOCAL", "GENERAL"]
  })");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string out = dir + "/out";
  for (const char* file : {"drive_c/BBS/CONFIG.SL2", "drive_c/BBS/DATA/NODES.SL2",
                           "drive_c/BBS/DATA/USER.SL2", "drive_c/BBS/DATA/SUBBOARD.SL2",
                           "drive_c/BBS/MSGS/GENERAL.HDR", "drive_c/BBS/MSGS/GENERAL.MBR",
                           "msgs/LOCAL.HDR", "msgs/LOCAL.MBR"})
    EXPECT_TRUE(fs::exists(out + "/" + file)) << file;
  // The configuration follows homeDirectory to drive_c/BBS and must not be at the top as well.
  EXPECT_FALSE(fs::exists(out + "/CONFIG.SL2"));
  EXPECT_EQ(testsupport::ReadText(out + "/drive_c/BBS/MAIN.SUB"), "LOCAL\r\nGENERAL\r\n");

  // The program's own readers, from a directory without CONFIG.SL2, with the
  // environment a node would have.
  ::setenv("QUORVEX_DRIVE_C", (out + "/drive_c").c_str(), 1);
  ::setenv("QUORVEX_DRIVE_D", out.c_str(), 1);
  ::setenv("RADEZ", "C:\\BBS", 1);
  // One level above the output directory, so no relative path can reach the files by chance; they
  // have to be found through the variables set above.
  fs::current_path(dir);
  // The results are collected in variables and checked after the environment is restored. A failed
  // ASSERT returns from the test at once, and here it would leave the variables set for the tests
  // that follow. Each step runs just when the ones it depends on have succeeded.
  bool loaded = hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes);
  bool usersOpen = loaded && hostfiles::OpenUserFile();
  if (usersOpen) hostfiles::ReadUserRecord(1, hostfiles::CurrentUser);
  if (loaded) subboards::LoadSubboards();
  bool general = loaded && subboards::OpenMessageBase("GENERAL", TheMessageBase);
  // Taken before LOCAL is opened, because both bases use the same object and the next open
  // replaces the header. -1 stands for a base that did not open, so it cannot pass for the
  // expected 9.
  int32_t generalHigh = general ? subboards::HighMessage(TheMessageBase.LoadedHeader) : -1;
  bool local = loaded && subboards::OpenMessageBase("LOCAL", TheMessageBase);
  ::unsetenv("QUORVEX_DRIVE_C");
  ::unsetenv("QUORVEX_DRIVE_D");
  ::unsetenv("RADEZ");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(hostfiles::DataDirectory(), "C:\\BBS\\DATA\\");
  EXPECT_EQ(hostfiles::OrderFileName(), "C:\\BBS\\MAIN.SUB");
  ASSERT_TRUE(usersOpen);
  EXPECT_EQ(hostfiles::UserName(), "Ann Smith");
  EXPECT_TRUE(general);
  EXPECT_EQ(generalHigh, 9);
  EXPECT_TRUE(local);
}

// One CONFIG.SL2 per node, with its node number and what the entry changes;
// a node's order file with a name of its own directory is there too.
TEST_F(MkhostTest, NodeDirectoriesHoldEachNodesConfigurationAndOrderFile) {
  // Node 1 changes nothing and node 3 changes two fields, so the first shows what is inherited and
  // the second what an entry can override. Node 2 is left out although nodeCount is 3.
  MkhostRun run = Make(R"({
    "drives": {"C": "."},
    "homeDirectory": "C:\\BBS\\",
    "config": {"nodeCount": 3, "dataDirectory": "C:\\BBS\\DATA\\", "currentUserNumber": 1},
    "users": [{"name": "Ann Smith"}, {"name": "Bo Lind"}],
    "subboards": [{"name": "GENERAL", "path": "C:\\BBS\\MSGS\\"}],
    "orderFile": ["GENERAL"],
    "nodeDirectories": [
      {"node": 1, "path": "C:\\BBS\\NODE1\\"},
      {"node": 3, "path": "C:\\BBS\\NODE3\\", "config": {"currentUserNumber": 2, "logonHour": 7}}
    ]
  })");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  const std::string out = dir + "/out";
  // A directory is made for the listed nodes, not for each number up to nodeCount.
  EXPECT_FALSE(fs::exists(out + "/BBS/NODE2"));
  // The description names no order file, so the default MAIN.SUB applies. That name has no
  // directory, so it is looked for where the node runs, and each node needs a copy.
  for (const char* node : {"NODE1", "NODE3"})
    EXPECT_EQ(testsupport::ReadText(out + "/BBS/" + node + "/MAIN.SUB"), "GENERAL\r\n") << node;

  // What each node must read back: NODE1 has the shared user 1 and the default hour 0, NODE3 its
  // own user 2 and hour 7.
  struct Node {
    const char* Directory;
    int16_t Number;
    int32_t User;
    uint8_t LogonHour;
  };
  ::setenv("QUORVEX_DRIVE_C", out.c_str(), 1);
  for (const Node& node : {Node{"NODE1", 1, 1, 0}, Node{"NODE3", 3, 2, 7}}) {
    SCOPED_TRACE(node.Directory);
    // The node's directory is the working directory, as it would be when the node runs, and the
    // CONFIG.SL2 there is the one to be loaded.
    fs::current_path(out + "/BBS/" + node.Directory);
    // The pass before ended by closing the configuration, so it is set up again for this node.
    hostfiles::InitConfiguration();
    ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
    EXPECT_EQ(hostfiles::NodeNumber(), node.Number);
    EXPECT_EQ(hostfiles::NodeCount(), 3);
    EXPECT_EQ(hostfiles::CurrentUserNumber(), node.User);
    EXPECT_EQ(hostfiles::LogonHour(), node.LogonHour);
    // Shared by both nodes: the configurations differ, but the data files are the same ones.
    EXPECT_EQ(hostfiles::DataDirectory(), "C:\\BBS\\DATA\\");
    hostfiles::CloseConfiguration();
  }
  ::unsetenv("QUORVEX_DRIVE_C");
}

// A host big enough that a small file system fills up part way.
std::string LargeDescription() {
  // The list is built once and put into each of the 40 bases, which makes 1200 member records in
  // all.
  std::string members;
  for (int m = 0; m < 30; ++m) members += (m ? ", " : "") + std::string("\"Member ") + std::to_string(m) + "\"";
  std::string subboards;
  // BOARD0 to BOARD39 have at most 7 characters. Names may have 8, so this pattern holds up to
  // BOARD999.
  for (int i = 0; i < 40; ++i)
    subboards += std::string(i ? ",\n" : "") + "{\"name\": \"BOARD" + std::to_string(i) +
                 "\", \"path\": \"C:\\\\BBS\\\\MSGS\\\\\", \"base\": {\"members\": [" + members + "]}}";
  // In this raw string two backslashes are already JSON's escape for one. The ordinary literals in
  // the loop above need four for the same result.
  return R"({"drives": {"C": "."}, "config": {"nodeCount": 2, "dataDirectory": "C:\\BBS\\DATA\\"},
             "subboards": [)" + subboards + "]}";
}

// One way of running out of room. TmpfsOptions decides: if it is set, a tmpfs is mounted with it
// and FileSizeLimit is not used; if it is null, the limit applies.
struct FullDiskCase {
  const char* Name;
  const char* TmpfsOptions;  // a tmpfs this small, in a private mount namespace
  rlim_t FileSizeLimit;      // else a file-size limit the kernel enforces (EFBIG)
  // The system's text for the expected error: ENOSPC's on a full tmpfs, EFBIG's at the size limit.
  const char* Cause;
};

// quorvex-mkhost writing into `outdir` once room runs out, in a child that
// arranges the limit and then compares every file left with `reference`.
// The report: "unavailable" (the limit cannot be arranged here), or the exit
// code, the output, and a line "file PATH SIZE same|differs" per file left.
std::string RunOutOfRoom(const FullDiskCase& c, const std::string& description,
                         const std::string& mountPoint, const std::string& reference) {
  // The mount namespace and the limit last as long as the process that sets them, so they are set
  // in a child and the test process keeps its own. The child's memory is separate too, so the
  // report is what comes back.
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    if (c.TmpfsOptions) {
      // The order matters. A new namespace comes first, then its mounts are made private so that
      // nothing spreads back to the namespace outside, and then the tmpfs is mounted. Evaluation
      // stops at the first failure, so errno belongs to that call. Without the privilege to do
      // this, the case is reported as unavailable.
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, c.TmpfsOptions) != 0) {
        testsupport::ReportFromChild(std::string("unavailable: ") + std::strerror(errno));
        return;
      }
    } else {
      // The limit passes on to the programs this child starts. It holds for each file by itself,
      // not for their sum, so a file that stays within 8192 bytes is still written whole. Going
      // past it also raises SIGXFSZ, which by default ends a process, so an ordinary exit code
      // shows that the signal did not.
      struct rlimit limit = {c.FileSizeLimit, c.FileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        testsupport::ReportFromChild(std::string("unavailable: ") + std::strerror(errno));
        return;
      }
    }
    // A directory that does not exist yet, below the mount point, so the program has to create it
    // in the limited space.
    const std::string outdir = mountPoint + "/host";
    MkhostRun run = Mkhost(description + " " + outdir);
    std::string report = "exit " + std::to_string(run.ExitCode) + "\n" + run.Output;
    if (!report.ends_with("\n")) report += "\n";
    std::error_code ec;
    // If the directory was not created, the error code takes the failure and the iterator equals
    // the end at once: the report then lists no files.
    for (auto it = fs::recursive_directory_iterator(outdir, ec);
         it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      std::string relative = fs::relative(it->path(), outdir).string();
      // Compared here because the files on the tmpfs can be seen just inside this child's
      // namespace. Both runs use the same description, so a file that was written whole equals its
      // counterpart and one that was cut off does not.
      bool same = testsupport::ReadText(it->path().string()) == testsupport::ReadText(reference + "/" + relative);
      report += "\nfile " + relative + " " + std::to_string(fs::file_size(it->path())) +
                (same ? " same" : " differs");
    }
    testsupport::ReportFromChild(report);
  });
  return child.Report;
}

TEST_F(MkhostTest, AFullFileSystemEndsWithExitTwoNamingTheFileAndLeavesNoCutOffFile) {
  const std::string description = dir + "/large.json";
  // Closed at the end of the statement, so that both the reference run and the limited runs read a
  // complete description.
  std::ofstream(description) << LargeDescription();
  const std::string reference = dir + "/reference";
  // The same host written with no limit: it proves the description valid, and it is the measure
  // for the files that the limited runs leave.
  ASSERT_EQ(Mkhost(description + " " + reference).ExitCode, 0);
  size_t referenceFiles = 0;
  for (auto& entry : fs::recursive_directory_iterator(reference))
    referenceFiles += entry.is_regular_file();

  // The two tmpfs sizes fill up at different points of the writing. The third case needs no mount,
  // so it can still run where the first two are not permitted.
  const FullDiskCase cases[] = {
      {"tmpfs of 16 KiB", "size=16k", 0, "No space left on device"},
      {"tmpfs of 64 KiB", "size=64k", 0, "No space left on device"},
      {"files up to 8 KiB", nullptr, 8192, "File too large"},
  };
  int ran = 0;
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string mountPoint = dir + "/full";
    // Leftovers of the case before would make the program refuse the directory as not empty. What
    // was written to a tmpfs is not seen from here, but the size-limit case writes into the real
    // directory.
    fs::remove_all(mountPoint);
    fs::create_directory(mountPoint);
    std::string report = RunOutOfRoom(c, description, mountPoint, reference);
    if (report.starts_with("unavailable")) {
      std::printf("[ note ] %s: %s\n", c.Name, report.c_str());
      continue;
    }
    ++ran;
    EXPECT_TRUE(report.starts_with("exit 2\n")) << report;
    // "quorvex-mkhost: <file>: <cause>": the file is named and was removed.
    const std::string prefix = "quorvex-mkhost: " + mountPoint + "/host/";
    size_t at = report.find(prefix);
    ASSERT_NE(at, std::string::npos) << report;
    // The search starts behind the prefix, which has a ": " of its own. From "quorvex-mkhost:
    // .../full/host/BBS/MSGS/BOARD7.MBR: No space left on device" the name cut out is
    // BBS/MSGS/BOARD7.MBR, relative to the output directory like the names in the report's file
    // lines.
    size_t end = report.find(": ", at + prefix.size());
    ASSERT_NE(end, std::string::npos) << report;
    const std::string failed = report.substr(at + prefix.size(), end - at - prefix.size());
    EXPECT_EQ(report.substr(end + 2, std::strlen(c.Cause)), c.Cause) << report;
    // The space at the end closes the name, so a longer name that begins the same way does not
    // match.
    EXPECT_EQ(report.find("\nfile " + failed + " "), std::string::npos)
        << "the cut-off file is gone\n" << report;
    size_t left = 0;
    for (size_t line = report.find("\nfile "); line != std::string::npos;
         line = report.find("\nfile ", line + 1)) {
      ++left;
      // The last line has no newline after it. The search then gives npos, the length becomes very
      // large, and substr stops at the end of the report.
      std::string entry = report.substr(line + 1, report.find('\n', line + 1) - line - 1);
      EXPECT_TRUE(entry.ends_with(" same")) << "every file left is whole: " << entry;
    }
    // If as many files were left as in the reference, the limit would have stopped nothing and the
    // checks above would prove little. None left at all is accepted.
    EXPECT_LT(left, referenceFiles) << report;
  }
  // The test is skipped when no case could be arranged; one that ran is enough for it to count.
  if (ran == 0) GTEST_SKIP() << "neither a small tmpfs nor a file-size limit can be arranged here";
}

}  // namespace
