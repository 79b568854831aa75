// Every host record against bytes placed by hand at the offsets the host's
// tables give, so that the shared layout is checked on its own: the host
// writer must produce exactly these bytes, and the program's accessors must
// read every value back from them. Values fill their fields' widths and texts
// are longer than their fields' room, so a wrong width shows as well as a
// wrong offset.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "hostfiles/config.h"
#include "hostfiles/node_file.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/tree.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/config_writer.h"
#include "tools/hostwriter/subboard_writer.h"
#include "tools/hostwriter/tree_writer.h"
#include "tools/hostwriter/user_writer.h"

namespace {

using hostwriter::Bytes;

// The record is not grown, so offset plus the number of bytes must stay within its size.
void At(Bytes& record, size_t offset, std::initializer_list<uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), record.begin() + long(offset));
}

// A length byte, then the characters.
void TextAt(Bytes& record, size_t offset, std::string_view text) {
  // The length is one byte, so a text may have at most 255 characters; the longest used here has
  // 170. Bytes behind the text keep what the record held before.
  record[offset] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), record.begin() + long(offset) + 1);
}

std::string Chars(char c, size_t n) { return std::string(n, c); }

// The same hand-placed bytes are used in both directions: first as what the writer must build,
// then as what the accessors read. Numbers are stored low byte first, so 0102h at offset 57 is 02
// 01 and -2 at offset 59 is FE FF. Most multi-byte values have differing bytes, so that a swapped
// order shows.
TEST(RecordLayouts, ConfigRecord) {
  hostwriter::ConfigFields f;
  f.NodeNumber = 0x0102;
  f.NodeCount = -2;
  f.ConfigVersion = 0x0203;
  f.DataDirectory = Chars('d', 50);
  f.CurrentUserNumber = 0x0A0B0C0D;
  f.LogonHour = 23;
  f.LogonMinute = 59;
  f.StatusFlagA = 1;
  f.StatusFlagN = 2;
  f.StatusFlagC = 3;
  f.StatusFlagS = 4;
  f.DelayMethod = 5;
  f.PromptIdleLimit = 6;
  f.CallerFromConfig = 7;
  // Eleven different values, 11h to 1Bh, so that each colour slot reveals which byte it was taken
  // from.
  for (uint8_t i = 0; i < 11; ++i) f.ColourBytes[i] = uint8_t(0x11 + i);
  f.OrderFileName = Chars('o', 130);
  f.StatusFlagI = 8;

  Bytes expected(6858, 0);
  At(expected, 57, {0x02, 0x01});
  At(expected, 59, {0xFE, 0xFF});
  At(expected, 61, {0x03, 0x02});
  // The 50 characters given are cut to 45, and the length byte gives the cut length.
  TextAt(expected, 155, Chars('d', 45));
  At(expected, 616, {0x0D, 0x0C, 0x0B, 0x0A});
  At(expected, 684, {23, 59});
  At(expected, 698, {1, 2, 3, 4});
  At(expected, 816, {5});
  At(expected, 1167, {6, 7});
  At(expected, 2147, {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B});
  // The length byte and 121 characters fill offsets 5800 to 5921, right up to the flag at 5922; a
  // cut one character too late would run into it.
  TextAt(expected, 5800, Chars('o', 121));
  At(expected, 5922, {8});
  EXPECT_EQ(hostwriter::BuildConfig(f), expected);

  // The global record is filled directly, so the accessors are tested without a file or a search.
  std::memcpy(hostfiles::ConfigRecord, expected.data(), expected.size());
  EXPECT_EQ(hostfiles::NodeNumber(), 0x0102);
  EXPECT_EQ(hostfiles::NodeCount(), -2);
  EXPECT_EQ(hostfiles::ConfigVersion(), 0x0203);
  EXPECT_EQ(hostfiles::DataDirectory(), Chars('d', 45));
  EXPECT_EQ(hostfiles::CurrentUserNumber(), 0x0A0B0C0D);
  EXPECT_EQ(hostfiles::LogonHour(), 23);
  EXPECT_EQ(hostfiles::LogonMinute(), 59);
  EXPECT_EQ(hostfiles::StatusFlagA(), 1);
  EXPECT_EQ(hostfiles::StatusFlagN(), 2);
  EXPECT_EQ(hostfiles::StatusFlagC(), 3);
  EXPECT_EQ(hostfiles::StatusFlagS(), 4);
  EXPECT_EQ(hostfiles::ConfigDelayMethod(), 5);
  EXPECT_EQ(hostfiles::PromptIdleLimit(), 6);
  EXPECT_EQ(hostfiles::CallerFromConfig(), 7);
  EXPECT_EQ(hostfiles::OrderFileName(), Chars('o', 121));
  EXPECT_EQ(hostfiles::StatusFlagI(), 8);
  platform::ConsoleStartup();
  hostfiles::TakeColourSlots();
  // Slot 3 is background 2149 (13h) over foreground 2148 (12h); 2153 is no slot's.
  const int slots[] = {0x11, 0x42, 0x14, 0x15, 0x16, 0x18, 0x19, 0x1A, 0x1B};
  // The table starts at slot 2, hence n - 2. Slot 3 is 13h * 16 + 12h = 142h, of which a byte
  // keeps 42h. Slot 1 is left out because it follows the console's text attribute.
  for (int n = 2; n <= 10; ++n) EXPECT_EQ(platform::ColourSlots[n], slots[n - 2]) << "slot " << n;
  // The record is global; it is zeroed so that these values do not reach a later test.
  std::memset(hostfiles::ConfigRecord, 0, sizeof hostfiles::ConfigRecord);
}

TEST(RecordLayouts, UserRecord) {
  hostwriter::UserFields f;
  f.UserName = Chars('u', 200);
  f.CurrentSubboard = "ABCDEFGHIJKL";
  f.PageLength = 21;
  f.DisplayMode = 2;
  uint8_t flags[4] = {0x01, 0x80, 0x00, 0x40};
  std::copy(std::begin(flags), std::end(flags), f.AccessFlags);
  f.AccessLevel = -300;
  f.SecondLevel = 9;
  f.TimeLimit = 0x0102;
  f.Filler = 0xA5;

  // The writer puts Filler into the bytes no field covers, so starting from A5h also shows a write
  // outside the known fields.
  Bytes expected(256, 0xA5);
  // The name's length byte and 170 characters end at 187, and the subboard's length byte and 10
  // characters end at 198, so each field touches the next and an overlong text would damage its
  // neighbour.
  TextAt(expected, 17, Chars('u', 170));
  TextAt(expected, 188, "ABCDEFGHIJ");
  At(expected, 199, {21});
  // Seven fields' worth of single bytes would hide the widths: 201 is the display mode, 202 to 205
  // are the flags, 206 and 207 hold -300 as FED4h, and 208 is the second level.
  At(expected, 201, {2, 0x01, 0x80, 0x00, 0x40, 0xD4, 0xFE, 9});
  At(expected, 218, {0x02, 0x01});
  EXPECT_EQ(hostwriter::BuildUserRecord(f, 256), expected);

  std::memcpy(hostfiles::CurrentUser, expected.data(), expected.size());
  EXPECT_EQ(hostfiles::UserName(), Chars('u', 170));
  EXPECT_EQ(hostfiles::CurrentSubboard(), "ABCDEFGHIJ");
  EXPECT_EQ(hostfiles::PageLength(), 21);
  EXPECT_EQ(hostfiles::DisplayMode(), 2);
  hostfiles::FlagSet32 held = hostfiles::AccessFlags();
  // A flag's number is its byte * 8 + its bit: 01h in byte 0 is flag 0, 80h in byte 1 is flag 15
  // and 40h in byte 3 is flag 30. The numbers on the next line would be set if bits or bytes were
  // counted in the other direction or one off.
  for (int n : {0, 15, 30}) EXPECT_TRUE(HasFlag(held, n)) << n;
  for (int n : {1, 8, 16, 31}) EXPECT_FALSE(HasFlag(held, n)) << n;
  EXPECT_EQ(hostfiles::AccessLevel(), -300);
  EXPECT_EQ(hostfiles::SecondLevel(), 9);
  EXPECT_EQ(hostfiles::TimeLimit(), 0x0102);
}

TEST(RecordLayouts, NodeRecords) {
  Bytes expected(2 * 128, 0);
  At(expected, 4, {0x04, 0x03, 0x02, 0x01});
  // Record 1 starts at 128, and its user number lies 4 bytes in. The value -1 shows that the
  // number is read back as signed.
  At(expected, 128 + 4, {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(hostwriter::BuildNodes({{0x01020304}, {-1}}), expected);

  hostfiles::NodeRecord record;
  std::memcpy(record.Bytes, expected.data() + 128, 128);
  EXPECT_EQ(hostfiles::NodeUserNumber(record), -1);
  std::memcpy(record.Bytes, expected.data(), 128);
  EXPECT_EQ(hostfiles::NodeUserNumber(record), 0x01020304);
}

// A scratch file read back through the program's shared-file layer.
struct OnDisk {
  std::string Dir = testsupport::MakeTempDir();
  hostfiles::SharedFile File = hostfiles::ClosedSharedFile;

  // The name has to be assigned before the shared open. A false result covers both a failed write
  // and a failed open, so callers assert on it before reading.
  bool Open(const Bytes& bytes) {
    if (!hostwriter::WriteFile(Dir + "/FILE", bytes)) return false;
    platform::AssignFile(File.File, Dir + "/FILE");
    return hostfiles::OpenShared(File);
  }
  // File starts out as ClosedSharedFile, so this also runs when Open was not called or gave up
  // early. The file is closed before its directory goes.
  ~OnDisk() {
    hostfiles::CloseShared(File);
    testsupport::RemoveTree(Dir);
  }
};

// The file header, the tree header and the links of a three-record tree:
// the middle key at the root, one child on each side.
TEST(RecordLayouts, FileHeaderTreeHeaderAndLinks) {
  // The record size takes two bytes at offset 2 and the data offset four bytes at offset 4, both
  // low byte first, in a header of 12 bytes.
  EXPECT_EQ(hostwriter::BuildFileHeader(0xABCD, 0x12345678),
            (Bytes{0, 0, 0xCD, 0xAB, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}));

  hostwriter::TreeFile tree = hostwriter::BalancedTree(
      20, 30,
      {hostwriter::KeyedRecord(20, "A"), hostwriter::KeyedRecord(20, "B"),
       hostwriter::KeyedRecord(20, "C")});
  // Records count from 1, and record n starts at 30 + (n - 1) * 20. The root B is therefore at 30,
  // A at 50 and C at 70.
  Bytes expected(30 + 3 * 20, 0);
  At(expected, 2, {20, 0, 30, 0, 0, 0});
  At(expected, 12, {1, 0, 0, 0});
  // Byte 1 of a record starts the left link and byte 5 the right link, four bytes each. B points
  // to records 2 and 3; the links of A and C stay 0 because they have no children.
  At(expected, 30 + 1, {2, 0, 0, 0, 3, 0, 0, 0});
  TextAt(expected, 30 + 17, "B");
  TextAt(expected, 50 + 17, "A");
  TextAt(expected, 70 + 17, "C");
  ASSERT_EQ(hostwriter::BuildTreeFile(tree), expected);

  OnDisk disk;
  ASSERT_TRUE(disk.Open(expected));
  // The test does not set these two; opening the file takes them from its header.
  EXPECT_EQ(disk.File.RecordSize, 20);
  EXPECT_EQ(disk.File.DataOffset, 30u);
  EXPECT_EQ(hostfiles::TreeRoot(disk.File), 1);
  EXPECT_EQ(hostfiles::LeftLink(expected.data() + 30), 2);
  EXPECT_EQ(hostfiles::RightLink(expected.data() + 30), 3);
}

TEST(RecordLayouts, SubboardRecord) {
  hostwriter::SubboardFields f;
  f.Name = "ABCDEFGHIJ";
  f.Path = Chars('p', 45);
  f.Description = Chars('d', 45);
  f.MinLevel = -2;
  f.RequiredFlags = 0x80402001;
  f.SubSysop = Chars('s', 30);
  f.Listed = 7;

  Bytes expected(312, 0);
  // The first three texts stand back to back: 17 + 1 + 8 = 26, 26 + 1 + 40 = 67 and 67 + 1 + 40 =
  // 108. A text cut too late would overwrite the next length byte or the level at 108.
  TextAt(expected, 17, "ABCDEFGH");
  TextAt(expected, 26, Chars('p', 40));
  TextAt(expected, 67, Chars('d', 40));
  At(expected, 108, {0xFE, 0xFF, 0x01, 0x20, 0x40, 0x80});
  TextAt(expected, 114, Chars('s', 25));
  At(expected, 145, {7});
  EXPECT_EQ(hostwriter::SubboardRecordBytes(f, 312), expected);

  subboards::SubboardRecord record;
  std::memcpy(record.Bytes, expected.data(), expected.size());
  subboards::SubboardEntry entry = subboards::EntryFromRecord(record);
  EXPECT_EQ(entry.Name, "ABCDEFGH");
  EXPECT_EQ(entry.Path, Chars('p', 40));
  EXPECT_EQ(entry.Description, Chars('d', 40));
  EXPECT_EQ(entry.MinLevel, -2);
  EXPECT_EQ(hostfiles::GetU32(entry.RequiredFlags.Bytes), 0x80402001u);
  EXPECT_EQ(entry.SubSysop, Chars('s', 25));
  EXPECT_EQ(entry.Listed, 7);
}

TEST(RecordLayouts, BaseHeaderInItsFile) {
  hostwriter::BaseHeaderFields f;
  f.MinLevel = -3;
  f.RequiredFlags = 0x01020304;
  f.Description = Chars('x', 45);
  f.SubSysop = Chars('y', 30);
  f.MessageCount = 0x11223344;
  f.HighMessage = -5;
  f.Listed = 9;

  Bytes expected(140, 0);
  // The record size and data offset are arbitrary and do not describe this 140-byte file. The base
  // header is still read correctly, as it follows the 12-byte file header at a fixed place.
  At(expected, 2, {0x02, 0x01, 0x06, 0x05, 0x04, 0x03});
  At(expected, 12, {0xFD, 0xFF, 0x04, 0x03, 0x02, 0x01});
  TextAt(expected, 18, Chars('x', 40));
  TextAt(expected, 59, Chars('y', 25));
  At(expected, 85, {0x44, 0x33, 0x22, 0x11});
  At(expected, 107, {0xFB, 0xFF, 0xFF, 0xFF});
  At(expected, 124, {9});
  EXPECT_EQ(hostwriter::HeaderFileBytes(f, 0x0102, 0x03040506), expected);

  OnDisk disk;
  ASSERT_TRUE(disk.Open(expected));
  subboards::MessageBase base;
  // The message base uses the file that disk opened, so disk has to stay alive until the header is
  // read.
  base.HeaderFile = disk.File;
  subboards::BaseHeader h = subboards::ReadBaseHeader(base);
  EXPECT_EQ(subboards::MinLevel(h), -3);
  EXPECT_EQ(hostfiles::GetU32(subboards::RequiredFlags(h).Bytes), 0x01020304u);
  EXPECT_EQ(subboards::Description(h), Chars('x', 40));
  EXPECT_EQ(subboards::SubSysop(h), Chars('y', 25));
  EXPECT_EQ(subboards::MessageCount(h), 0x11223344);
  EXPECT_EQ(subboards::HighMessage(h), -5);
  EXPECT_EQ(subboards::Listed(h), 9);
}

TEST(RecordLayouts, MemberRecord) {
  const std::string name = "A NAME OF MORE THAN TWENTY-FIVE";
  Bytes expected(128, 0);
  // The name has 31 characters and its field 25, so the record holds it cut, with 25 as the
  // length.
  TextAt(expected, 17, name.substr(0, 25));
  At(expected, 49, {0x01, 0x00, 0x00, 0x7F});
  EXPECT_EQ(hostwriter::MemberRecordBytes({name, 0x7F000001}, 128), expected);

  subboards::MemberRecord record;
  std::memcpy(record.Bytes, expected.data(), expected.size());
  EXPECT_EQ(subboards::MemberName(record), name.substr(0, 25));
  EXPECT_EQ(subboards::LastRead(record), 0x7F000001);
}

}  // namespace
