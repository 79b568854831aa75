// The host writer's records against a small layout of their own: a field
// with a member is written from it by the field's kind, a field without one
// travels in More (as a field newly added to a host layout does), and a field
// given nowhere leaves the record's bytes as they were.
#include <gtest/gtest.h>

#include <string>

#include "tools/hostwriter/fields.h"

namespace {

using hostfiles::Field;
using hostfiles::FieldKind;
using hostwriter::Bind;
using hostwriter::Binding;
using hostwriter::Bytes;

struct Sample {
  int16_t Level = 0;
  std::string Title;
  uint8_t Marks[4] = {};
  hostwriter::MoreFields More;
};

constexpr Field SampleLayout[] = {
    {"Level", 2, 2, FieldKind::Int16},
    {"Title", 4, 6, FieldKind::Text},
    {"Marks", 10, 4, FieldKind::Flags},
    {"Extra", 14, 4, FieldKind::Int32},
    {"Spare", 18, 1, FieldKind::Byte},
};

constexpr Binding<Sample> SampleBindings[] = {
    Bind<&Sample::Level>("Level"),
    Bind<&Sample::Title>("Title"),
    Bind<&Sample::Marks>("Marks"),
};
static_assert(hostwriter::BindsSoundly(SampleBindings, SampleLayout));

// A binding to no field, to a field its member cannot hold, or to a field
// already bound does not pass.
constexpr Binding<Sample> NoSuchField[] = {Bind<&Sample::Level>("Levels")};
constexpr Binding<Sample> TextIntoNumber[] = {Bind<&Sample::Title>("Level")};
constexpr Binding<Sample> NumberIntoText[] = {Bind<&Sample::Level>("Title")};
constexpr Binding<Sample> BoundTwice[] = {Bind<&Sample::Level>("Level"),
                                          Bind<&Sample::Level>("Level")};
static_assert(!hostwriter::BindsSoundly(NoSuchField, SampleLayout));
static_assert(!hostwriter::BindsSoundly(TextIntoNumber, SampleLayout));
static_assert(!hostwriter::BindsSoundly(NumberIntoText, SampleLayout));
static_assert(!hostwriter::BindsSoundly(BoundTwice, SampleLayout));

const hostwriter::RecordSchema<Sample> SampleSchema{SampleLayout, SampleBindings};

TEST(RecordFields, MembersAndMoreAreWrittenAtTheirOffsetsAndNothingElse) {
  Sample s;
  s.Level = -2;
  s.Title = "ABC";
  s.Marks[3] = 0x80;
  const Field& extra = SampleLayout[3];
  hostwriter::SetField(SampleSchema, s, extra, hostwriter::EncodeNumber(extra, 0x01020304));
  ASSERT_EQ(s.More.count("Extra"), 1u) << "a field without a member is kept in More";

  Bytes out(20, 0xEE);
  hostwriter::PutFields(out, 1, SampleSchema, s);
  const Bytes expected = {0xEE, 0xEE, 0xEE, 0xFE, 0xFF, 3,    'A',  'B',  'C',  0xEE,
                          0xEE, 0x00, 0x00, 0x00, 0x80, 0x04, 0x03, 0x02, 0x01, 0xEE};
  EXPECT_EQ(out, expected) << "the title's unused byte and Spare keep what was there";
}

TEST(RecordFields, ValuesSetAsFieldBytesComeBackTheSame) {
  struct Case {
    const Field& Of;
    Bytes Given;
  };
  const Case cases[] = {
      {SampleLayout[0], hostwriter::EncodeNumber(SampleLayout[0], -300)},
      {SampleLayout[1], hostwriter::EncodeText(SampleLayout[1], "Hi")},
      {SampleLayout[2], hostwriter::EncodeNumber(SampleLayout[2], 0x80000001)},
      {SampleLayout[3], hostwriter::EncodeNumber(SampleLayout[3], -7)},
      {SampleLayout[4], hostwriter::EncodeNumber(SampleLayout[4], 200)},
  };
  Sample s;
  for (const Case& c : cases) hostwriter::SetField(SampleSchema, s, c.Of, c.Given);
  EXPECT_EQ(s.Level, -300);
  EXPECT_EQ(s.Title, "Hi");
  EXPECT_EQ(s.Marks[0], 0x01);
  EXPECT_EQ(s.Marks[3], 0x80);
  for (const Case& c : cases) {
    Bytes back;
    ASSERT_TRUE(hostwriter::FieldBytes(SampleSchema, s, c.Of, back)) << c.Of.Name;
    EXPECT_EQ(back, c.Given) << c.Of.Name;
  }
  EXPECT_EQ(hostwriter::DecodeNumber(SampleLayout[3], s.More["Extra"]), -7);
  EXPECT_EQ(hostwriter::DecodeNumber(SampleLayout[4], s.More["Spare"]), 200);
}

}  // namespace
