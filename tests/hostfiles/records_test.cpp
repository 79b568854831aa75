/*
 * Checks the helpers for text, length-prefixed strings, little-endian numbers and flag sets by
 * giving them small fixed inputs and comparing exact results; the tests share no state.
 */
#include <gtest/gtest.h>

#include "hostfiles/records.h"

namespace {

using namespace hostfiles;

// The characters next to a-z and the byte 0xE4 must stay as they are, and trimming takes spaces
// but not tabs.
TEST(Records, StringRules) {
  struct Case {
    std::string (*rule)(std::string_view);
    std::string in, out;
  } cases[] = {
      {UpcaseAscii, "general{}`@ z\xe4", "GENERAL{}`@ Z\xe4"},
      {TrimSpaces, "  gen  eral  ", "gen  eral"},
      {TrimSpaces, "\tGEN \t ", "\tGEN \t"},
      {TrimSpaces, "    ", ""},
      {AddTrailingBackslash, "", ""},
      {AddTrailingBackslash, "D:", "D:"},
      {AddTrailingBackslash, "C:\\BBS\\", "C:\\BBS\\"},
      {AddTrailingBackslash, "C:\\BBS", "C:\\BBS\\"},
      {AddTrailingBackslash, "/srv/bbs", "/srv/bbs\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rule(c.in), c.out) << c.in;
}

TEST(Records, LengthPrefixedStrings) {
  // One length byte and room for 8 characters.
  uint8_t field[9] = {};
  PutPString(field, sizeof field, "GENERALLY");  // 9 characters into a field of 8
  EXPECT_EQ(field[0], 8);
  EXPECT_EQ(GetPString(field, sizeof field), "GENERALL");
  field[0] = 200;  // a damaged length byte is cut to the field's room
  EXPECT_EQ(GetPString(field, sizeof field).size(), 8u);
  EXPECT_EQ(Truncated("abcdef", 4), "abcd");
}

TEST(Records, LittleEndianAndFlags) {
  uint8_t b[4];
  PutU32(b, 0x80000001u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 0x80);
  EXPECT_EQ(GetI32(b), int32_t(0x80000001u));
  PutU16(b, 0xFFFE);
  EXPECT_EQ(GetI16(b), -2);

  FlagSet32 need, held;
  // Flag 29 is bit 5 of byte 3 (29 = 3 * 8 + 5), hence 0x20 below.
  SetFlag(need, 3);
  SetFlag(need, 29);
  EXPECT_EQ(need.Bytes[0], 0x08);
  EXPECT_EQ(need.Bytes[3], 0x20);
  SetFlag(held, 3);
  EXPECT_FALSE(HoldsAll(need, held));
  SetFlag(held, 29);
  // An extra flag in held does no harm.
  SetFlag(held, 7);
  EXPECT_TRUE(HoldsAll(need, held));
  EXPECT_TRUE(HasFlag(held, 7));
}

}  // namespace
