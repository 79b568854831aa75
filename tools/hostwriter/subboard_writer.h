// SUBBOARD.SL2 and each subboard's message base: name.HDR with its
// BaseHeader, name.MBR with the member tree, an empty name.MSG.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/fields.h"
#include "tools/hostwriter/tree_writer.h"

namespace hostwriter {

constexpr uint16_t DefaultSubboardRecordSize = hostfiles::layout::Subboard::Size;
constexpr uint16_t DefaultMemberRecordSize = hostfiles::layout::Member::Size;

// Flag numbers 0-31 as the 4-byte set (flag n in bit n mod 8 of byte n div 8).
uint32_t FlagBits(const std::vector<int>& flags);

struct SubboardFields {
  std::string Name;  // at most 8 characters
  std::string Path;  // a DOS prefix, at most 40 characters
  std::string Description;
  int16_t MinLevel = 0;
  uint32_t RequiredFlags = 0;
  std::string SubSysop;
  uint8_t Listed = 1;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<SubboardFields> SubboardSchema;

Bytes SubboardRecordBytes(const SubboardFields& fields, uint16_t recordSize);
// The subboards, given in key order (by Name), as a balanced tree.
TreeFile SubboardDirectory(const std::vector<SubboardFields>& inKeyOrder,
                           uint16_t recordSize = DefaultSubboardRecordSize,
                           uint32_t dataOffset = 24);

struct BaseHeaderFields {
  int16_t MinLevel = 0;
  uint32_t RequiredFlags = 0;
  std::string Description;
  std::string SubSysop;
  int32_t MessageCount = 0;
  int32_t HighMessage = 0;
  uint8_t Listed = 1;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<BaseHeaderFields> BaseHeaderSchema;
// The copy of a subboard's settings that its base header holds: every field
// of the header that the subboard record has too.
BaseHeaderFields HeaderFor(const SubboardFields& subboard);

// FileHeader (12 bytes, RecordSize and DataOffset as given) and the
// 128-byte BaseHeader.
Bytes HeaderFileBytes(const BaseHeaderFields& fields, uint16_t recordSize = 128,
                      uint32_t dataOffset = 140);

struct MemberFields {
  std::string Name;  // the record's MemberName
  int32_t LastRead = 0;
  MoreFields More;  // fields of the layout without a member above
};

extern const RecordSchema<MemberFields> MemberSchema;

constexpr size_t MemberKeyLength = Room(hostfiles::layout::Member::MemberName);
// The name as the host stores it: its first 25 characters, upper-cased
// unless keepCase.
std::string MemberKey(const std::string& name, bool keepCase = false);
Bytes MemberRecordBytes(const MemberFields& member, uint16_t recordSize);
// Members in any order; names are stored upper-cased (unless keepCase, for a
// host that stored one wrongly) and sorted byte-wise into a balanced tree.
TreeFile MemberTree(std::vector<MemberFields> members,
                    uint16_t recordSize = DefaultMemberRecordSize, uint32_t dataOffset = 24,
                    bool keepCase = false);

// Writes stem + ".HDR", ".MBR" and an empty ".MSG" (stem is a native path
// prefix, e.g. dir + "/GENERAL"); each file can be left out.
struct MessageBaseFiles {
  bool WriteHeader = true;
  bool WriteMembers = true;
  bool WriteMessages = true;
};
bool WriteMessageBase(const std::string& stem, const BaseHeaderFields& header,
                      const TreeFile& members, const MessageBaseFiles& which = {},
                      std::string* error = nullptr);

}  // namespace hostwriter
