/*
 * Checks opening a subboard's header and member files, searching the member tree for a caller, and
 * what becomes of the open files when the process ends midway. The fixture describes a small host
 * of five subboards; a test may alter that description, then writes it to disk and loads the
 * directory. Opening reads the header first and refreshes the directory entry from it, then opens
 * the member file that FindMember searches. The tests share one message base, closed by the test
 * itself, by TearDown or, in the child processes, by an exit step. The closing test needs no files
 * and compares member names in two buffers.
 */
#include "subboards/message_base.h"
#include "subboards/state.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "platform/line/console.h"
#include "platform/process/process.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "subboards/directory.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/host_writer.h"

namespace {

namespace fs = std::filesystem;
using hostwriter::HostSubboard;
using subboards::MemberRecord;
// Refers to the shared object, not a local one, so that the tests open the same base that the exit
// step from InitMessageBase closes.
subboards::MessageBase& TheMessageBase = subboards::State.TheMessageBase;

// Cut to 25 it reads "Alexandria Montgomery-Smi". The "Smythe" variant in the cases therefore
// differs at the 25th character, the last one that counts.
const std::string LongName = "Alexandria Montgomery-Smithson";  // 30 characters

HostSubboard Subboard(const std::string& name, std::vector<hostwriter::MemberFields> members) {
  HostSubboard s;
  s.Directory.Name = name;
  s.Directory.Path = "MSGS\\";
  s.Directory.Description = name + " in the directory";
  // Derived from the directory fields, so it has to follow them. Header and directory agree until
  // a test changes one of the two.
  s.Header = hostwriter::HeaderFor(s.Directory);
  s.Header.MessageCount = 100;
  s.Header.HighMessage = 120;
  s.Members = std::move(members);
  return s;
}

// Descriptors of this process open on a .HDR or .MBR file.
int OpenBaseDescriptors() {
  int count = 0;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.ends_with(".HDR") || target.ends_with(".MBR")) ++count;
  }
  return count;
}

// A host in a scratch directory that is also the current directory, with its
// configuration in memory and its subboards loaded.
class MessageBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    saved = fs::current_path();
    // The paths in the configuration and the directory, "DATA\\" and "MSGS\\", are relative, so
    // they resolve only from inside the scratch directory.
    fs::current_path(dir);
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    subboards::InitMessageBase();
    host.Config.DataDirectory = "DATA\\";
    host.Subboards = {
        Subboard("GENERAL", {{"Smith", 90}, {"Jones", 5}, {LongName, 7}, {"Adams", 130}}),
        Subboard("EMPTY", {}),
        Subboard("NOMBR", {{"Smith", 1}}),
        Subboard("NOHDR", {{"Smith", 1}}),
        Subboard("LOWER", {{"Brown", 3}}),
    };
    // The indexes follow the list above: 2 is NOMBR, 3 is NOHDR and 4 is LOWER. A subboard added
    // before them would shift these settings to the wrong ones.
    host.Subboards[2].Files.WriteMembers = false;
    host.Subboards[3].Files.WriteHeader = false;
    host.Subboards[4].KeepMemberCase = true;
  }
  // Closes the base for tests that leave it open, and leaves the scratch directory before it is
  // removed.
  void TearDown() override {
    subboards::CloseMessageBase(TheMessageBase);
    subboards::FreeSubboards();
    fs::current_path(saved);
    testsupport::RemoveTree(dir);
  }
  // Kept apart from SetUp so that a test can change the host first. Changes made to the
  // description afterwards reach the disk only through another WriteHost.
  void WriteAndLoad() {
    std::string error;
    ASSERT_TRUE(hostwriter::WriteHost(dir, host, &error)) << error;
    hostwriter::Bytes config = hostwriter::BuildConfig(host.Config);
    std::memcpy(hostfiles::ConfigRecord, config.data(), hostfiles::ConfigRecordSize);
    subboards::LoadSubboards();
  }

  std::string dir;
  fs::path saved;
  hostwriter::HostDescription host;
};

struct MemberCase {
  const char* What;
  const char* Subboard;
  std::string Caller;
  bool Opens;
  int32_t LastRead;  // -1: not a member
};

// The caller's name is put in upper case and cut to 25 characters, while the stored name is
// compared as it is. That is why "smith" finds SMITH, but a stored "Brown" is missed even by
// "Brown": the search is for "BROWN".
TEST_F(MessageBaseTest, FindMemberCases) {
  WriteAndLoad();
  const MemberCase cases[] = {
      {"mixed case finds the upper-case name", "GENERAL", "Smith", true, 90},
      {"upper case", "GENERAL", "SMITH", true, 90},
      {"lower case", "GENERAL", "smith", true, 90},
      {"a prefix of a member is not a member", "GENERAL", "Smit", true, -1},
      {"a member's name is not a prefix of the caller", "GENERAL", "Smithers", true, -1},
      {"the first 25 characters of a long name", "GENERAL", LongName, true, 7},
      {"only the first 25 count", "GENERAL", LongName.substr(0, 25) + "Xyz", true, 7},
      {"a name as long as the user file holds", "GENERAL", LongName.substr(0, 25) + std::string(145, 'x'), true, 7},
      {"a difference within the first 25", "GENERAL", "Alexandria Montgomery-Smythe", true, -1},
      {"a stored lower-case name is never found", "LOWER", "Brown", true, -1},
      {"empty member tree", "EMPTY", "Smith", true, -1},
      {".MBR missing", "NOMBR", "Smith", false, -1},
      {".HDR missing: the member file is not opened", "NOHDR", "Smith", false, -1},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(subboards::OpenMessageBase(c.Subboard, TheMessageBase), c.Opens);
    MemberRecord record;
    // The fill pattern shows whether a miss touches the buffer. The number starts at -1 for the
    // same reason: the 0 expected of a miss must have been written by FindMember.
    std::memset(record.Bytes, 0xAB, sizeof record.Bytes);
    int32_t number = -1;
    // Called even when the open failed: without an open member file it must still answer 0 and
    // leave the record alone.
    subboards::FindMember(TheMessageBase, c.Caller, record, number);
    if (c.LastRead < 0) {
      EXPECT_EQ(number, 0);
      EXPECT_EQ(record.Bytes[0], 0xAB);
      EXPECT_EQ(record.Bytes[127], 0xAB) << "the record is left as it was";
    } else {
      EXPECT_GT(number, 0);
      EXPECT_EQ(subboards::LastRead(record), c.LastRead);
      EXPECT_EQ(subboards::MemberName(record),
                hostfiles::UpcaseAscii(hostfiles::Truncated(c.Caller, 25)));
    }
    // Needed after a failed open too, because NOMBR leaves its header file open.
    subboards::CloseMessageBase(TheMessageBase);
    EXPECT_EQ(TheMessageBase.HeaderFile.IsOpen, 0);
    EXPECT_EQ(TheMessageBase.MemberFile.IsOpen, 0);
    EXPECT_EQ(OpenBaseDescriptors(), 0);
  }
}

// A damaged link below 1 whose wrapped position lands on the caller's record:
// it names no record, so the caller is no member and the buffer keeps what it
// held (the listing would otherwise show another subboard's last read).
TEST_F(MessageBaseTest, AMatchBehindALinkBelowOneIsNoMember) {
  WriteAndLoad();
  // Built by hand, as the damage lies in a link of an otherwise well-formed tree.
  hostwriter::TreeFile members;
  members.RecordSize = 128;
  members.DataOffset = 24;
  members.Root = 1;
  // SMITH sorts before ZED, so the search leaves the root by its first link. With n = 2 - 2^25 the
  // position is (1 - 2^25) * 128 + 24 = 152 - 2^32, which 32 bits keep as 152. Checking only the
  // computed position would therefore let the link pass.
  members.Records = {hostwriter::MemberRecordBytes({"ZED", 1}, 128),
                     hostwriter::MemberRecordBytes({"SMITH", 90}, 128)};
  // (n - 1) * 128 + 24 wraps to record 2's position, 152.
  hostwriter::SetLinks(members.Records[0], 2 - (1 << 25), 0);
  ASSERT_TRUE(hostwriter::WriteTreeFile(dir + "/MSGS/GENERAL.MBR", members));
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  MemberRecord record;
  std::memset(record.Bytes, 0xAB, sizeof record.Bytes);
  int32_t number = -1;
  subboards::FindMember(TheMessageBase, "Smith", record, number);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(record.Bytes[49], 0xAB) << "the record is left as it was";
}

TEST_F(MessageBaseTest, MemberRecordsLargerThanTheBufferAreReadAsFarAsTheyFit) {
  // With 200-byte records from byte 64, record 2 lies at 264, so positions must use the sizes the
  // file gives. No more than the 128 bytes of a MemberRecord may be stored, whatever the record
  // size.
  host.Subboards[0].MemberRecordSize = 200;
  host.Subboards[0].MemberDataOffset = 64;
  WriteAndLoad();
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  for (auto [name, lastRead] : {std::pair{"Smith", 90}, {"Adams", 130}, {"Jones", 5}}) {
    MemberRecord record;
    int32_t number = 0;
    subboards::FindMember(TheMessageBase, name, record, number);
    EXPECT_GT(number, 0) << name;
    EXPECT_EQ(subboards::LastRead(record), lastRead) << name;
  }
}

TEST_F(MessageBaseTest, OpeningTheHeaderRefreshesTheEntry) {
  // From the description on, only the header is changed, so new values in the entry can have come
  // from nowhere else.
  HostSubboard& general = host.Subboards[0];
  general.Directory.Path = "MSGS\\GENERAL\\";
  general.Header.Description = "Fresh from the header";
  general.Header.MinLevel = 77;
  general.Header.RequiredFlags = hostwriter::FlagBits({2, 30});
  general.Header.Listed = 0;
  general.Header.SubSysop = "Header Sysop";
  host.Subboards[2].Header.HighMessage = 55;  // NOMBR: header read although the open fails
  WriteAndLoad();

  // The pointer is kept across the open: the entry is refreshed in place, and whoever holds it
  // sees the new values.
  const subboards::SubboardEntry* entry = subboards::FindSubboard("GENERAL");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Description, "GENERAL in the directory");
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  EXPECT_EQ(entry->Description, "Fresh from the header");
  EXPECT_EQ(entry->MinLevel, 77);
  EXPECT_EQ(hostfiles::GetU32(entry->RequiredFlags.Bytes), hostwriter::FlagBits({2, 30}));
  EXPECT_EQ(entry->Listed, 0);
  EXPECT_EQ(entry->SubSysop, "Header Sysop");
  // Name and Path keep the directory's values; they are what led to the header in the first place.
  EXPECT_EQ(entry->Name, "GENERAL");
  EXPECT_EQ(entry->Path, "MSGS\\GENERAL\\");
  EXPECT_EQ(subboards::MessageCount(TheMessageBase.LoadedHeader), 100);
  EXPECT_EQ(subboards::HighMessage(TheMessageBase.LoadedHeader), 120);

  // The missing member file makes the open fail only after the header has been opened and read. A
  // caller must therefore close the base after a false answer as well.
  EXPECT_FALSE(subboards::OpenMessageBase("NOMBR", TheMessageBase));
  EXPECT_EQ(TheMessageBase.HeaderFile.IsOpen, 1) << "open until CloseMessageBase";
  EXPECT_EQ(subboards::HighMessage(TheMessageBase.LoadedHeader), 55);
  subboards::CloseMessageBase(TheMessageBase);

  // A header that does not open leaves the entry and the loaded header alone.
  const subboards::SubboardEntry* nohdr = subboards::FindSubboard("NOHDR");
  EXPECT_FALSE(subboards::OpenMessageBase("NOHDR", TheMessageBase));
  EXPECT_EQ(nohdr->Description, "NOHDR in the directory");
  // Still NOMBR's number. After a failed open, LoadedHeader may belong to the subboard opened
  // before.
  EXPECT_EQ(subboards::HighMessage(TheMessageBase.LoadedHeader), 55);
  EXPECT_EQ(TheMessageBase.MemberFile.IsOpen, 0);

  EXPECT_FALSE(subboards::OpenMessageBase("NOSUCH", TheMessageBase)) << "no entry, no file";
}

TEST_F(MessageBaseTest, TwoEntriesOfOneNameRefreshTheLater) {
  WriteAndLoad();
  auto* first = new subboards::SubboardEntry(*subboards::FindSubboard("GENERAL"));
  auto* second = new subboards::SubboardEntry(*first);
  // The copies carry the Next of the entry they were made from. Both links are set anew, or the
  // new chain would run on into the old one.
  first->Next = second;
  second->Next = nullptr;
  subboards::InstallChain(first);
  // Written after loading, so the entries keep the old text until the open reads the header. The
  // later one is refreshed because a lookup gives the last of two exact matches.
  host.Subboards[0].Header.Description = "Changed";
  ASSERT_TRUE(hostwriter::WriteHost(dir, host));
  ASSERT_TRUE(subboards::OpenMessageBase("GENERAL", TheMessageBase));
  EXPECT_EQ(first->Description, "GENERAL in the directory");
  EXPECT_EQ(second->Description, "Changed");
}

// The process ends inside the member search (a link to a record beyond the
// end of name.MBR: READ Error 100, exit 2). A close step registered before
// the message base's, so run after it, counts the base files still open.
void ProbeStep() {
  testsupport::ReportFromChild(std::to_string(OpenBaseDescriptors()));
}

TEST_F(MessageBaseTest, ExitStepClosesTheBaseWhenTheProcessEndsDuringTheSearch) {
  WriteAndLoad();
  hostwriter::TreeFile members = hostwriter::MemberTree({{"Smith", 1}});
  // The tree has a single record, yet its second link names record 9. "Zorro" sorts after SMITH,
  // so the search follows that link past the end of the file.
  hostwriter::SetLinks(members.Records[0], 0, 9);
  ASSERT_TRUE(hostwriter::WriteTreeFile(dir + "/MSGS/GENERAL.MBR", members));

  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "with the exit step" : "without it, the probe sees both files");
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      // Drops the step inherited from the fixture's InitMessageBase, which would close the files
      // even in the run meant to go without it.
      platform::ClearExitSteps();
      platform::AddExitStep(ProbeStep);
      if (registered) subboards::InitMessageBase();
      subboards::OpenMessageBase("GENERAL", TheMessageBase);
      MemberRecord record;
      int32_t number = 0;
      subboards::FindMember(TheMessageBase, "Zorro", record, number);
      // Reached only if the search returns; the exit code would then be 0 and fail the check for
      // 2.
      platform::EndProcess(0, platform::EndReason::Complete);
    });
    EXPECT_EQ(child.ExitCode, 2);
    EXPECT_NE(child.Output.find("READ Error 100 on file MSGS\\GENERAL.MBR"), std::string::npos)
        << child.Output;
    // The run without the step tests the probe itself: if it reported 0 there too, the 0 of the
    // first run would prove nothing.
    EXPECT_EQ(child.Report, registered ? "0" : "2");
  }
}

// Fail the Nth read of one subboard's open-and-search, N = 1, 2, ... until a
// run completes: every fault ends with exit code 2 and no base file open.
TEST_F(MessageBaseTest, EveryFailedReadEndsWithTheBaseClosed) {
  WriteAndLoad();
  int faulted = 0;
  // The bound only keeps the loop finite; normally it ends at the first n beyond the number of
  // reads made.
  for (uint64_t n = 1; n < 50; ++n) {
    SCOPED_TRACE("read " + std::to_string(n) + " fails");
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      platform::ClearExitSteps();
      platform::AddExitStep(ProbeStep);
      subboards::InitMessageBase();
      platform::UseReadPages(false);  // each of the lookup's reads fails in turn
      platform::FailSyscall(platform::Syscall::Pread, n, EIO, false);
      subboards::OpenMessageBase("GENERAL", TheMessageBase);
      MemberRecord record;
      int32_t number = 0;
      subboards::FindMember(TheMessageBase, "Jones", record, number);
      // A finished run with the wrong answer exits with 9, so it is mistaken neither for success
      // nor for a read fault.
      platform::EndProcess(number > 0 && subboards::LastRead(record) == 5 ? 0 : 9,
                           platform::EndReason::Complete);
    });
    // Checked before leaving the loop, so the run that completes must have closed its files as
    // well.
    EXPECT_EQ(child.Report, "0");
    if (child.ExitCode == 0) break;
    EXPECT_EQ(child.ExitCode, 2);
    EXPECT_NE(child.Output.find("READ Error"), std::string::npos) << child.Output;
    ++faulted;
  }
  // Without this the test would pass even if no fault took effect, since the first run would exit
  // with 0 and end the loop.
  EXPECT_GE(faulted, 4) << "the header, the tree header, a tree level and the member record";
}

}  // namespace

// The order the member trees are kept in, on two 128-byte buffers whose
// bytes past each name are left as garbage that must not count.
TEST(CompareMemberName, ByteOrderOverTheFirst25CharactersThenLength) {
  // Want is the place of Key relative to Record: ADAMS against SMITH is Less. When one name begins
  // the other, the shorter is Less, as with SMIT against SMITH.
  struct Case {
    std::string Key, Record;
    hostfiles::CompareResult Want;
  } cases[] = {
      {"SMITH", "SMITH", hostfiles::CompareResult::Equal},
      {"ADAMS", "SMITH", hostfiles::CompareResult::Less},
      {"SMITH", "ADAMS", hostfiles::CompareResult::Greater},
      {"SMIT", "SMITH", hostfiles::CompareResult::Less},
      {"SMITHERS", "SMITH", hostfiles::CompareResult::Greater},
      {"", "A", hostfiles::CompareResult::Less},
      {"", "", hostfiles::CompareResult::Equal},
      {"ABCDEFGH", "ABCDEFGI", hostfiles::CompareResult::Less},       // the eighth byte
      {"ABCDEFGHI", "ABCDEFGHA", hostfiles::CompareResult::Greater},  // the ninth
      {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPA", hostfiles::CompareResult::Greater},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", "ABCDEFGHIJKLMNOPQRSTUVWXZ", hostfiles::CompareResult::Less},
      // Bytes are unsigned: 0xE9 sorts after 'z'.
      {"CAF\xE9", "CAFz", hostfiles::CompareResult::Greater},
      // Only the first 25 characters of a longer name count.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYa", "ABCDEFGHIJKLMNOPQRSTUVWXYb", hostfiles::CompareResult::Equal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key + " against " + c.Record);
    for (uint8_t garbage : {uint8_t(0x00), uint8_t(0x5A), uint8_t(0xFF)}) {
      MemberRecord key, record;
      std::memset(key.Bytes, garbage, sizeof key.Bytes);
      // The complement makes the two buffers differ in every byte past the names, so a comparison
      // that runs too far cannot come out Equal. Over the rounds the garbage lies both ways: 0x00
      // against 0xFF, then 0xFF against 0x00.
      std::memset(record.Bytes, uint8_t(~garbage), sizeof record.Bytes);
      for (auto [buffer, name] : {std::pair{&key, &c.Key}, std::pair{&record, &c.Record}}) {
        uint8_t* field = buffer->Bytes + hostfiles::TreeKeyOffset;
        // The length byte keeps the full size while at most 25 characters are copied. For the
        // 26-character names it says 26 and what follows the 25th is garbage, so the comparison
        // has to limit the length itself.
        field[0] = uint8_t(name->size());
        std::memcpy(field + 1, name->data(), std::min<size_t>(name->size(), 25));
      }
      EXPECT_EQ(subboards::CompareMemberName(key.Bytes, record.Bytes), c.Want) << int(garbage);
    }
  }
}
