// The host's binary records, each laid out once: its fields in the host's own
// order with their offsets, widths and kinds. The program's accessors read
// through the named fields; the host writer and the description reader walk
// the tables, so a field added here is written and described with no further
// edit, and a field the program reads is one accessor more.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostfiles/records.h"

namespace hostfiles {

enum class FieldKind : uint8_t {
  Byte,    // unsigned byte
  Int16,   // little-endian, like every integer below
  UInt16,
  Int32,
  UInt32,
  Text,    // length byte, then at most Width - 1 characters
  Flags,   // set of 32 flags (FlagSet32)
  Bytes,   // Width bytes taken as they are
};

struct Field {
  std::string_view Name;
  uint32_t Offset;
  uint32_t Width;
  FieldKind Kind;
};

constexpr uint32_t End(const Field& field) { return field.Offset + field.Width; }

// Called only where a field is named wrongly: a call in a constant
// evaluation does not compile, and the compiler's message names the
// function. (Not a throw, so the header serves where exceptions are off.)
void NoFieldOfThatNameInTheRecord();
void TheFieldIsOfAnotherKind();

// A field as the code that reads it names it: its kind is part of its type,
// so reading it as another kind does not compile, and a name that is not in
// the record's table does not either.
template <FieldKind K>
struct FieldOf {
  uint32_t Offset = 0;
  uint32_t Width = 0;

  template <size_t N>
  consteval FieldOf(const Field (&fields)[N], std::string_view name) {
    // An index, not a pointer: compilers that check pointers for null
    // (UndefinedBehaviorSanitizer) cannot fold a pointer compare here.
    size_t found = N;
    for (size_t i = 0; i < N; ++i)
      if (fields[i].Name == name) found = i;
    if (found == N) {
      NoFieldOfThatNameInTheRecord();
      return;
    }
    if (fields[found].Kind != K) TheFieldIsOfAnotherKind();
    Offset = fields[found].Offset;
    Width = fields[found].Width;
  }
};
using ByteField = FieldOf<FieldKind::Byte>;
using Int16Field = FieldOf<FieldKind::Int16>;
using UInt16Field = FieldOf<FieldKind::UInt16>;
using Int32Field = FieldOf<FieldKind::Int32>;
using UInt32Field = FieldOf<FieldKind::UInt32>;
using TextField = FieldOf<FieldKind::Text>;
using FlagsField = FieldOf<FieldKind::Flags>;
using BytesField = FieldOf<FieldKind::Bytes>;

template <FieldKind K>
constexpr uint32_t End(FieldOf<K> field) { return field.Offset + field.Width; }
// Characters a text field holds.
constexpr size_t Room(TextField field) { return field.Width - 1; }

inline uint8_t Get(const uint8_t* record, ByteField f) { return record[f.Offset]; }
inline int16_t Get(const uint8_t* record, Int16Field f) { return GetI16(record + f.Offset); }
inline uint16_t Get(const uint8_t* record, UInt16Field f) { return GetU16(record + f.Offset); }
inline int32_t Get(const uint8_t* record, Int32Field f) { return GetI32(record + f.Offset); }
inline uint32_t Get(const uint8_t* record, UInt32Field f) { return GetU32(record + f.Offset); }
inline std::string Get(const uint8_t* record, TextField f) {
  return GetPString(record + f.Offset, f.Width);
}
// The same characters where they lie in the record.
inline std::string_view GetView(const uint8_t* record, TextField f) {
  return PStringView(record + f.Offset, f.Width);
}
inline FlagSet32 Get(const uint8_t* record, FlagsField f) { return GetFlags(record + f.Offset); }
inline const uint8_t* Get(const uint8_t* record, BytesField f) { return record + f.Offset; }

inline void Put(uint8_t* record, ByteField f, uint8_t v) { record[f.Offset] = v; }
inline void Put(uint8_t* record, Int16Field f, int16_t v) {
  PutU16(record + f.Offset, uint16_t(v));
}
inline void Put(uint8_t* record, UInt16Field f, uint16_t v) { PutU16(record + f.Offset, v); }
inline void Put(uint8_t* record, Int32Field f, int32_t v) {
  PutU32(record + f.Offset, uint32_t(v));
}
inline void Put(uint8_t* record, UInt32Field f, uint32_t v) { PutU32(record + f.Offset, v); }
inline void Put(uint8_t* record, TextField f, std::string_view v) {
  PutPString(record + f.Offset, f.Width, v);
}

// A table is in offset order, its fields do not overlap, each lies inside
// the record, has the width its kind reads and a name of its own.
template <size_t N>
consteval bool SoundLayout(const Field (&fields)[N], uint32_t size) {
  uint32_t next = 0;
  for (const Field& f : fields) {
    if (f.Offset < next || End(f) > size || f.Width == 0) return false;
    for (const Field* other = fields; other != &f; ++other)
      if (other->Name == f.Name) return false;
    switch (f.Kind) {
      case FieldKind::Byte: if (f.Width != 1) return false; break;
      case FieldKind::Int16:
      case FieldKind::UInt16: if (f.Width != 2) return false; break;
      case FieldKind::Int32:
      case FieldKind::UInt32:
      case FieldKind::Flags: if (f.Width != 4) return false; break;
      case FieldKind::Text: if (f.Width > 256) return false; break;
      case FieldKind::Bytes: break;
    }
    next = End(f);
  }
  return true;
}

// The first byte past a table's last field.
template <size_t N>
constexpr uint32_t FieldsEnd(const Field (&fields)[N]) { return End(fields[N - 1]); }

namespace layout {

using enum FieldKind;

// CONFIG.SL2: one record, exactly Size bytes; the bytes between the fields
// are not read.
struct Config {
  static constexpr uint32_t Size = 6858;
  static constexpr Field Fields[] = {
      {"NodeNumber", 57, 2, Int16},
      {"NodeCount", 59, 2, Int16},
      {"ConfigVersion", 61, 2, Int16},
      {"DataDirectory", 155, 46, Text},
      {"CurrentUserNumber", 616, 4, Int32},
      {"LogonHour", 684, 1, Byte},
      {"LogonMinute", 685, 1, Byte},
      {"StatusFlagA", 698, 1, Byte},
      {"StatusFlagN", 699, 1, Byte},
      {"StatusFlagC", 700, 1, Byte},
      {"StatusFlagS", 701, 1, Byte},
      {"DelayMethod", 816, 1, Byte},
      {"PromptIdleLimit", 1167, 1, Byte},
      {"CallerFromConfig", 1168, 1, Byte},
      {"ColourBytes", 2147, 11, Bytes},
      {"OrderFileName", 5800, 122, Text},
      {"StatusFlagI", 5922, 1, Byte},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr Int16Field NodeNumber{Fields, "NodeNumber"};
  static constexpr Int16Field NodeCount{Fields, "NodeCount"};
  static constexpr Int16Field ConfigVersion{Fields, "ConfigVersion"};
  static constexpr TextField DataDirectory{Fields, "DataDirectory"};
  static constexpr Int32Field CurrentUserNumber{Fields, "CurrentUserNumber"};
  static constexpr ByteField LogonHour{Fields, "LogonHour"};
  static constexpr ByteField LogonMinute{Fields, "LogonMinute"};
  static constexpr ByteField StatusFlagA{Fields, "StatusFlagA"};
  static constexpr ByteField StatusFlagN{Fields, "StatusFlagN"};
  static constexpr ByteField StatusFlagC{Fields, "StatusFlagC"};
  static constexpr ByteField StatusFlagS{Fields, "StatusFlagS"};
  static constexpr ByteField DelayMethod{Fields, "DelayMethod"};
  static constexpr ByteField PromptIdleLimit{Fields, "PromptIdleLimit"};
  static constexpr ByteField CallerFromConfig{Fields, "CallerFromConfig"};
  static constexpr BytesField ColourBytes{Fields, "ColourBytes"};
  static constexpr TextField OrderFileName{Fields, "OrderFileName"};
  static constexpr ByteField StatusFlagI{Fields, "StatusFlagI"};
};

// The 12 bytes at the start of every shared record file.
struct FileHeader {
  static constexpr uint32_t Size = 12;
  static constexpr Field Fields[] = {
      {"RecordSize", 2, 2, UInt16},
      {"DataOffset", 4, 4, UInt32},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr UInt16Field RecordSize{Fields, "RecordSize"};
  static constexpr UInt32Field DataOffset{Fields, "DataOffset"};
};

// One record of NODES.SL2, a plain table from record 0 without a header.
struct Node {
  static constexpr uint32_t Size = 128;
  static constexpr Field Fields[] = {
      {"NodeUserNumber", 4, 4, Int32},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr Int32Field NodeUserNumber{Fields, "NodeUserNumber"};
};

// One record of USER.SL2; Size is the room the program keeps for one (the
// file's RecordSize may be larger or smaller).
struct User {
  static constexpr uint32_t Size = 256;
  static constexpr Field Fields[] = {
      {"UserName", 17, 171, Text},
      {"CurrentSubboard", 188, 11, Text},
      {"PageLength", 199, 1, Byte},
      {"DisplayMode", 201, 1, Byte},
      {"AccessFlags", 202, 4, Flags},
      {"AccessLevel", 206, 2, Int16},
      {"SecondLevel", 208, 1, Byte},
      {"TimeLimit", 218, 2, Int16},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr TextField UserName{Fields, "UserName"};
  static constexpr TextField CurrentSubboard{Fields, "CurrentSubboard"};
  static constexpr ByteField PageLength{Fields, "PageLength"};
  static constexpr ByteField DisplayMode{Fields, "DisplayMode"};
  static constexpr FlagsField AccessFlags{Fields, "AccessFlags"};
  static constexpr Int16Field AccessLevel{Fields, "AccessLevel"};
  static constexpr ByteField SecondLevel{Fields, "SecondLevel"};
  static constexpr Int16Field TimeLimit{Fields, "TimeLimit"};
};

// The 12 bytes behind the FileHeader of a tree-indexed file.
struct TreeHeader {
  static constexpr uint32_t Offset = FileHeader::Size;
  static constexpr uint32_t Size = 12;
  static constexpr Field Fields[] = {
      {"RootRecord", 0, 4, Int32},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr Int32Field RootRecord{Fields, "RootRecord"};
};

// The first bytes of every record of a tree-indexed file: the links to the
// children; the record's own key starts at KeyOffset.
struct TreeNode {
  static constexpr uint32_t KeyOffset = 17;
  static constexpr Field Fields[] = {
      {"LeftLink", 1, 4, Int32},
      {"RightLink", 5, 4, Int32},
  };
  static_assert(SoundLayout(Fields, KeyOffset));
  static constexpr Int32Field LeftLink{Fields, "LeftLink"};
  static constexpr Int32Field RightLink{Fields, "RightLink"};
};

// One record of SUBBOARD.SL2 (tree-indexed by Name); Size is the room the
// program reads of one.
struct Subboard {
  static constexpr uint32_t Size = 312;
  static constexpr Field Fields[] = {
      {"Name", 17, 9, Text},
      {"Path", 26, 41, Text},
      {"Description", 67, 41, Text},
      {"MinLevel", 108, 2, Int16},
      {"RequiredFlags", 110, 4, Flags},
      {"SubSysop", 114, 26, Text},
      {"Listed", 145, 1, Byte},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr TextField Name{Fields, "Name"};
  static constexpr TextField Path{Fields, "Path"};
  static constexpr TextField Description{Fields, "Description"};
  static constexpr Int16Field MinLevel{Fields, "MinLevel"};
  static constexpr FlagsField RequiredFlags{Fields, "RequiredFlags"};
  static constexpr TextField SubSysop{Fields, "SubSysop"};
  static constexpr ByteField Listed{Fields, "Listed"};
  static_assert(Name.Offset == TreeNode::KeyOffset);
};

// The BaseHeader at Offset in name.HDR; offsets are the header's own.
struct BaseHeader {
  static constexpr uint32_t Offset = FileHeader::Size;
  static constexpr uint32_t Size = 128;
  static constexpr Field Fields[] = {
      {"MinLevel", 0, 2, Int16},
      {"RequiredFlags", 2, 4, Flags},
      {"Description", 6, 41, Text},
      {"SubSysop", 47, 26, Text},
      {"MessageCount", 73, 4, Int32},
      {"HighMessage", 95, 4, Int32},
      {"Listed", 112, 1, Byte},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr Int16Field MinLevel{Fields, "MinLevel"};
  static constexpr FlagsField RequiredFlags{Fields, "RequiredFlags"};
  static constexpr TextField Description{Fields, "Description"};
  static constexpr TextField SubSysop{Fields, "SubSysop"};
  static constexpr Int32Field MessageCount{Fields, "MessageCount"};
  static constexpr Int32Field HighMessage{Fields, "HighMessage"};
  static constexpr ByteField Listed{Fields, "Listed"};
};

// One record of name.MBR (tree-indexed by MemberName); Size is the room the
// program reads of one.
struct Member {
  static constexpr uint32_t Size = 128;
  static constexpr Field Fields[] = {
      {"MemberName", 17, 26, Text},
      {"LastRead", 49, 4, Int32},
  };
  static_assert(SoundLayout(Fields, Size));
  static constexpr TextField MemberName{Fields, "MemberName"};
  static constexpr Int32Field LastRead{Fields, "LastRead"};
  static_assert(MemberName.Offset == TreeNode::KeyOffset);
};

}  // namespace layout
}  // namespace hostfiles
