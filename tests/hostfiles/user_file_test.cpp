/*
 * Checks how the current caller's record gets from the user file into the global `CurrentUser`
 * buffer. Each test writes the configuration, node and user files it needs through the fixture,
 * then lets `SetUpCaller` pick a record number and load that record. The result is read back
 * either through the accessor functions or as raw bytes compared with the startup record. Cases
 * that end the process run in a child, where the exit code and the output are the result.
 */
#include "hostfiles/user_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include "hostfiles/node_file.h"
#include "hostfiles/state.h"
#include "tests/hostfiles/caller_fixture.h"

#include "platform/testing.h"

namespace {

using callerfixture::CallerFixture;
using hostwriter::Bytes;
using hostwriter::UserFields;

UserFields Named(const std::string& name, uint8_t filler = 0) {
  UserFields user;
  user.UserName = name;
  user.Filler = filler;
  return user;
}

// Record n is named "USER n" and filled with the byte n, so loading a neighbouring record or a
// shifted position shows up in the name and in the raw bytes. Record numbers start at 1, hence
// `users[n - 1]` elsewhere.
std::vector<UserFields> Numbered(int count) {
  std::vector<UserFields> users;
  for (int n = 1; n <= count; ++n) users.push_back(Named("USER " + std::to_string(n), uint8_t(n)));
  return users;
}

// The buffer as it stands before any record is loaded: all zeros but for a page length of 24.
Bytes StartupUser() {
  Bytes user(hostfiles::UserRecordRoom, 0);
  Put(user.data(), hostfiles::layout::User::PageLength, 24);
  return user;
}

// Returns a copy of the whole buffer, so comparisons also cover bytes that no accessor reads.
Bytes Current() {
  return Bytes(hostfiles::CurrentUser, hostfiles::CurrentUser + hostfiles::UserRecordRoom);
}

using UserFileTest = CallerFixture;

TEST_F(UserFileTest, CallerComesFromTheConfigurationOrFromNodeRecordZero) {
  struct Case {
    uint8_t CallerFromConfig;
    int32_t CurrentUserNumber;
    int32_t RecordZeroUser;
    const char* Expected;
  };
  // A nonzero `CallerFromConfig` takes the number from the configuration, so the 5 in the last
  // case works like a 1, and the 0 in node record 0 is ignored. With 0, the node record's 12 wins
  // over the configuration's 7.
  const Case cases[] = {{1, 7, 12, "USER 7"}, {0, 7, 12, "USER 12"}, {5, 3, 0, "USER 3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "CallerFromConfig " << int(c.CallerFromConfig));
    config.CallerFromConfig = c.CallerFromConfig;
    config.CurrentUserNumber = c.CurrentUserNumber;
    // This node's record (1) names someone else: only record 0 counts.
    config.NodeNumber = 1;
    WriteConfig();
    WriteNodes(hostwriter::BuildNodes({{c.RecordZeroUser}, {9}}));
    WriteUsers(Numbered(12));
    hostfiles::InitUserFile();
    hostfiles::SetUpCaller();
    EXPECT_EQ(hostfiles::UserName(), c.Expected);
    // The setting is carried over as it is, not reduced to 0 or 1: the last case expects 5.
    EXPECT_EQ(hostfiles::State.TimeLimitOn, c.CallerFromConfig);
    EXPECT_FALSE(hostfiles::State.UserFile.IsOpen);
    EXPECT_FALSE(hostfiles::State.ConfigFileOpen);
    EXPECT_FALSE(hostfiles::State.NodeFileOpen);
  }
}

TEST_F(UserFileTest, EveryFieldIsReadFromTheCallersRecord) {
  UserFields user = Named("Ann Smith");
  user.CurrentSubboard = "GENERAL";
  user.PageLength = 30;
  user.DisplayMode = 2;
  // Flags are numbered from the lowest bit of byte 0, so byte 1 holds flags 8 to 15. 0x81 sets its
  // lowest and highest bits, which are 8 and 15.
  user.AccessFlags[1] = 0x81;
  // Does not fit in one byte: reading only the low byte would give 44.
  user.AccessLevel = 300;
  user.SecondLevel = 250;
  user.TimeLimit = -5;
  WriteConfig();
  WriteNodes({});
  WriteUsers({user});
  hostfiles::SetUpCaller();
  EXPECT_EQ(hostfiles::UserName(), "Ann Smith");
  EXPECT_EQ(hostfiles::CurrentSubboard(), "GENERAL");
  EXPECT_EQ(hostfiles::PageLength(), 30);
  EXPECT_EQ(hostfiles::DisplayMode(), 2);
  hostfiles::FlagSet32 flags = hostfiles::AccessFlags();
  EXPECT_TRUE(hostfiles::HasFlag(flags, 8));
  EXPECT_TRUE(hostfiles::HasFlag(flags, 15));
  EXPECT_FALSE(hostfiles::HasFlag(flags, 9));
  EXPECT_EQ(hostfiles::AccessLevel(), 300);
  EXPECT_EQ(hostfiles::SecondLevel(), 250);
  EXPECT_EQ(hostfiles::TimeLimit(), -5);
}

// Unlike a missing configuration, a missing user file does not end the process; the startup record
// simply stays in place.
TEST_F(UserFileTest, MissingUserFileLeavesTheStartupCaller) {
  WriteConfig();
  WriteNodes({});
  hostfiles::SetUpCaller();
  EXPECT_EQ(Current(), StartupUser());
  EXPECT_EQ(hostfiles::UserName(), "");
  EXPECT_EQ(hostfiles::AccessLevel(), 0);
  EXPECT_EQ(hostfiles::SecondLevel(), 0);
  EXPECT_EQ(hostfiles::PageLength(), 24);
  EXPECT_EQ(hostfiles::TimeLimit(), 0);
}

// A fresh node table is all zeros: record number 0 names nobody, and the run goes on.
TEST_F(UserFileTest, RecordNumberBelowOneKeepsTheStartupCaller) {
  for (int32_t number : {0, -3}) {
    SCOPED_TRACE(number);
    config.CallerFromConfig = 0;
    WriteConfig();
    WriteNodes(hostwriter::BuildNodes({{number}}));
    // The user file exists and has records, so the startup caller can only result from the number
    // itself.
    WriteUsers(Numbered(2));
    hostfiles::InitUserFile();
    hostfiles::SetUpCaller();
    EXPECT_EQ(Current(), StartupUser());
    EXPECT_FALSE(hostfiles::State.UserFile.IsOpen);
  }
}

// Record n starts at `DataOffset + (n - 1) * RecordSize`. For the second case, that is 40 + 2 *
// 230 = 500.
TEST_F(UserFileTest, RecordsArePlacedByDataOffsetAndRecordSize) {
  struct Case {
    uint16_t RecordSize;
    uint32_t DataOffset;
    int32_t Number;
  };
  // 128: only the first 128 bytes are replaced, PageLength stays 24.
  // 300: more than the buffer holds; its first 256 bytes are taken.
  const Case cases[] = {{256, 12, 1}, {230, 40, 3}, {128, 12, 1}, {128, 12, 2}, {300, 20, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "RecordSize " << c.RecordSize << ", DataOffset "
                                    << c.DataOffset << ", record " << c.Number);
    config.CurrentUserNumber = c.Number;
    WriteConfig();
    WriteNodes({});
    std::vector<UserFields> users = Numbered(3);
    // Differs from the startup value of 24, so the page length reveals whether the record reached
    // that field.
    for (auto& user : users) user.PageLength = 40;
    WriteUsers(users, {c.RecordSize, c.DataOffset});
    hostfiles::InitUserFile();
    hostfiles::SetUpCaller();
    Bytes expected = StartupUser();
    Bytes record = hostwriter::BuildUserRecord(users[size_t(c.Number - 1)], c.RecordSize);
    // The record is laid over the startup bytes, and whatever it does not cover must remain: with
    // 230-byte records, bytes 230 to 255 keep their startup values.
    std::copy_n(record.begin(), std::min<size_t>(record.size(), 256), expected.begin());
    EXPECT_EQ(Current(), expected);
    EXPECT_EQ(hostfiles::PageLength(),
              c.RecordSize > hostfiles::layout::User::PageLength.Offset ? 40 : 24);
  }
}

TEST_F(UserFileTest, RecordPastTheEndIsAReadErrorWithExitCode2) {
  config.CurrentUserNumber = 4;
  WriteConfig();
  WriteNodes({});
  // Three records are written, so record 4 would begin where the data ends, and there is nothing
  // to read.
  WriteUsers(Numbered(3));
  Bytes before = ReadBack(data + "USER.SL2");
  auto child = testsupport::RunInChild([] { hostfiles::SetUpCaller(); });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_NE(child.Output.find("READ Error 100 on file " + data + "USER.SL2"), std::string::npos)
      << child.Output;
  EXPECT_EQ(ReadBack(data + "USER.SL2"), before);
}

// A number whose position wraps past 32 bits must not land on record 1.
TEST_F(UserFileTest, RecordWhosePositionWouldWrapIsNotRead) {
  config.CurrentUserNumber = 16777217;  // (n - 1) * 256 is exactly 2^32
  WriteConfig();
  WriteNodes({});
  // The file holds the very record that a position cut to 32 bits would hit, so such a cut would
  // load USER 1 instead of ending with a read error.
  WriteUsers(Numbered(1));
  auto child = testsupport::RunInChild([] { hostfiles::SetUpCaller(); });
  EXPECT_EQ(child.ExitCode, 2);
  EXPECT_NE(child.Output.find("READ Error 100"), std::string::npos) << child.Output;
}

TEST_F(UserFileTest, MissingConfigurationStopsWithExitCode37) {
  WriteNodes({});
  auto child = testsupport::RunInChild([] { hostfiles::SetUpCaller(); });
  EXPECT_EQ(child.ExitCode, 37);
  EXPECT_NE(child.Output.find("Could not open CONFIG.SL2!  Halting."), std::string::npos);
  EXPECT_NE(child.Output.find("Error code = 37"), std::string::npos);
}

// Registered before the user file's step, so it runs after it.
void ReportUserFileAtEnd() {
  testsupport::ReportFromChild(hostfiles::State.UserFile.IsOpen ? "open" : "closed");
}

TEST_F(UserFileTest, ExitStepClosesTheUserFileBeforeEarlierSteps) {
  WriteConfig();
  WriteUsers(Numbered(1));
  // Loaded before the child starts, which inherits the settings that `OpenUserFile` needs.
  ASSERT_TRUE(hostfiles::LoadConfiguration(hostfiles::SelectConfig));
  testsupport::ChildResult child = testsupport::RunInChild([] {
    // Drops inherited steps, leaving the reporting step and the one `InitUserFile` adds. Steps run
    // in reverse order of registration, so the report sees the state after the user file's step.
    platform::ClearExitSteps();
    platform::AddExitStep(ReportUserFileAtEnd);
    hostfiles::InitUserFile();
    // `_exit` leaves at once without running the exit steps, and 98 keeps a failed setup apart
    // from the expected code 4.
    if (!hostfiles::OpenUserFile() || hostfiles::State.UserFile.RecordSize != 256) _exit(98);
    platform::EndProcess(4, platform::EndReason::Complete);
  });
  EXPECT_EQ(child.ExitCode, 4);
  EXPECT_EQ(child.Report, "closed");
  // Closed already: running it again closes nothing.
  hostfiles::UserFileExitStep();
  EXPECT_FALSE(hostfiles::State.UserFile.IsOpen);
}

}  // namespace
