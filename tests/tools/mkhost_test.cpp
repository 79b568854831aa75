// quorvex-mkhost, the real binary: a description read back by the program's
// own readers, and the messages for bad descriptions.
#include <sys/wait.h>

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
#include "hostfiles/user_file.h"
#include "platform/console.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using subboards::TheMessageBase;

struct MkhostRun {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error
};

MkhostRun Mkhost(const std::string& arguments) {
  MkhostRun run;
  std::string command = testsupport::MkhostBinary() + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[512];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.Output.append(chunk, n);
  int status = pclose(pipe);
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  return run;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MkhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    saved = fs::current_path();
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostfiles::InitUserFile();
    subboards::InitMessageBase();
  }
  void TearDown() override {
    subboards::CloseMessageBase(TheMessageBase);
    subboards::FreeSubboards();
    hostfiles::CloseUserFile();
    hostfiles::CloseConfiguration();
    fs::current_path(saved);
    testsupport::RemoveTree(dir);
  }
  MkhostRun Make(const std::string& json, const std::string& options = "") {
    std::ofstream(dir + "/host.json") << json;
    return Mkhost(options + " " + dir + "/host.json " + dir + "/out");
  }

  std::string dir;
  fs::path saved;
};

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

TEST_F(MkhostTest, DescriptionReadBackByTheProgramsReaders) {
  MkhostRun run = Make(FullDescription);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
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
  EXPECT_EQ(hostfiles::ConfigRecord[2157], 7);
  EXPECT_EQ(hostfiles::ConfigRecord[2156], 12);

  EXPECT_EQ(hostfiles::NodeRecordCount(), 4) << "no record appended";
  hostfiles::NodeRecord node;
  hostfiles::ReadNodeRecord(node, 1);
  EXPECT_EQ(hostfiles::NodeUserNumber(node), 1);
  hostfiles::ReadNodeRecord(node, 0);
  EXPECT_EQ(hostfiles::NodeUserNumber(node), 2);

  ASSERT_TRUE(hostfiles::OpenUserFile());
  EXPECT_EQ(hostfiles::UserFile.RecordSize, 240);
  EXPECT_EQ(hostfiles::UserFile.DataOffset, 30u);
  hostfiles::ReadUserRecord(2, hostfiles::CurrentUser);
  EXPECT_EQ(hostfiles::UserName(), "Ann Smith");
  EXPECT_EQ(hostfiles::CurrentSubboard(), "GENERAL");
  EXPECT_EQ(hostfiles::PageLength(), 20);
  EXPECT_EQ(hostfiles::DisplayMode(), 2);
  EXPECT_EQ(hostfiles::GetU32(hostfiles::AccessFlags().Bytes), (1u << 3) | (1u << 5) | (1u << 31));
  EXPECT_EQ(hostfiles::AccessLevel(), 120);
  EXPECT_EQ(hostfiles::SecondLevel(), 4);
  EXPECT_EQ(hostfiles::TimeLimit(), 45);
  hostfiles::CloseUserFile();

  subboards::LoadSubboards();
  std::vector<std::string> names;
  for (auto* e = subboards::SubboardChain; e; e = e->Next) names.emplace_back(e->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"GENERAL", "HIDDEN", "NOMBR", "TECH"}));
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
  ASSERT_TRUE(subboards::OpenMessageBase("TECH", TheMessageBase));
  EXPECT_EQ(TheMessageBase.MemberFile.RecordSize, 64);
  EXPECT_EQ(tech->Description, "Tech from its header");
  EXPECT_EQ(tech->MinLevel, 50) << "unset header fields copy the directory's";
  EXPECT_EQ(subboards::MessageCount(TheMessageBase.LoadedHeader), 100);
  EXPECT_EQ(subboards::HighMessage(TheMessageBase.LoadedHeader), 120);
  subboards::FindMember(TheMessageBase, "Zed", member, number);
  EXPECT_EQ(subboards::LastRead(member), 3);
  subboards::FindMember(TheMessageBase, "Ann Smith", member, number);
  EXPECT_NE(number, 0);
  EXPECT_EQ(subboards::LastRead(member), 0);

  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  EXPECT_EQ(subboards::SubSysop(TheMessageBase.LoadedHeader), "Cy");
  subboards::FindMember(TheMessageBase, "Ann Smith", member, number);
  EXPECT_EQ(subboards::LastRead(member), 2);
  EXPECT_TRUE(fs::exists("MSGS/GENERAL.MSG"));
  EXPECT_EQ(fs::file_size("MSGS/GENERAL.MSG"), 0u);

  EXPECT_FALSE(subboards::OpenMessageBase("NOMBR", TheMessageBase));
  EXPECT_EQ(TheMessageBase.HeaderFile.IsOpen, 1);
  EXPECT_FALSE(fs::exists("MSGS/NOMBR.MSG"));
  EXPECT_FALSE(subboards::OpenMessageBase("HIDDEN", TheMessageBase));
  EXPECT_FALSE(fs::exists("HIDDEN.HDR"));

  EXPECT_EQ(ReadText("ORDER.TXT"), "GENERAL\r\n# a comment\r\ntech\r\n");
}

TEST_F(MkhostTest, DefaultsMakeAHostTheProgramCanRun) {
  MkhostRun run = Make(R"({"subboards": [{"name": "GENERAL"}]})");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  fs::current_path(dir + "/out");
  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
  EXPECT_EQ(hostfiles::ConfigVersion(), 200);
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
  std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  fs::current_path(dir + "/out");
  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes));
  int logon = hostfiles::LogonHour() * 60 + hostfiles::LogonMinute();
  int onLine = ((local->tm_hour * 60 + local->tm_min - logon) % 1440 + 1440) % 1440;
  // The minute may turn between writing and reading.
  EXPECT_TRUE(onLine == 90 || onLine == 91) << onLine;
}

TEST_F(MkhostTest, TheDemoHostIsValid) {
  MkhostRun run = Mkhost(testsupport::SourceDir() + "/examples/demo/host.json " + dir + "/demo");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(fs::exists(dir + "/demo/CONFIG.SL2"));
}

struct BadCase {
  const char* Json;
  const char* Message;
};

TEST_F(MkhostTest, BadDescriptionsNameTheFieldAndWriteNothing) {
  const BadCase cases[] = {
      {R"({"config": {)", "not valid JSON"},
      {R"([1, 2])", "description: must be an object"},
      {R"({"colour": []})", "colour: unknown field"},
      {R"({"config": {"nodeCount": "two"}})", "config.nodeCount: must be an integer from -32768 to 32767"},
      {R"({"config": {"nodeNumber": 70000}})", "config.nodeNumber: 70000 is not from -32768 to 32767"},
      {R"({"config": {"colours": [1, 2]}})", "config.colours: must be a list of 11 attribute bytes"},
      {R"({"config": {"dataDirectory": "D:\\DATA\\"}})", "config.dataDirectory: \"D:\\DATA\\\": a drive letter"},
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
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.Json);
    MkhostRun run = Make(c.Json);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("host.json"), std::string::npos) << "names the description";
    EXPECT_FALSE(fs::exists(dir + "/out"));
  }
}

TEST_F(MkhostTest, RefusesANonEmptyDirectoryUnlessForcedAndRemovesStaleFiles) {
  const char* withBase = R"({"subboards": [{"name": "GENERAL", "path": "MSGS\\"}]})";
  const char* withoutMembers =
      R"({"subboards": [{"name": "GENERAL", "path": "MSGS\\", "base": {"missing": ["MBR"]}}]})";
  ASSERT_EQ(Make(withBase).ExitCode, 0);
  std::ofstream(dir + "/out/NOTES.TXT") << "kept";
  MkhostRun refused = Make(withoutMembers);
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Output.find("not empty"), std::string::npos) << refused.Output;
  EXPECT_TRUE(fs::exists(dir + "/out/MSGS/GENERAL.MBR"));

  ASSERT_EQ(Make(withoutMembers, "--force").ExitCode, 0);
  EXPECT_FALSE(fs::exists(dir + "/out/MSGS/GENERAL.MBR")) << "a file described as missing is gone";
  EXPECT_TRUE(fs::exists(dir + "/out/MSGS/GENERAL.HDR"));
  EXPECT_EQ(ReadText(dir + "/out/NOTES.TXT"), "kept") << "nothing else is touched";
}

}  // namespace
