// One subboard's message base at a time: name.HDR with its BaseHeader and
// name.MBR with the member tree, found through the subboard's Path.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "hostfiles/layouts.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/tree.h"

namespace subboards {

struct SubboardEntry;

constexpr uint32_t BaseHeaderSize = hostfiles::layout::BaseHeader::Size;
constexpr uint32_t BaseHeaderOffset = hostfiles::layout::BaseHeader::Offset;

// The 128 bytes at offset 12 of name.HDR.
struct BaseHeader {
  uint8_t Bytes[BaseHeaderSize] = {};
};
int16_t MinLevel(const BaseHeader& header);
hostfiles::FlagSet32 RequiredFlags(const BaseHeader& header);
std::string Description(const BaseHeader& header);
std::string SubSysop(const BaseHeader& header);
int32_t MessageCount(const BaseHeader& header);
int32_t HighMessage(const BaseHeader& header);
uint8_t Listed(const BaseHeader& header);

constexpr uint32_t MemberRecordSize = hostfiles::layout::Member::Size;
constexpr size_t MaxMemberName = Room(hostfiles::layout::Member::MemberName);

// One record of name.MBR; a larger RecordSize is read up to these bytes.
struct MemberRecord {
  uint8_t Bytes[MemberRecordSize] = {};
};
std::string MemberName(const MemberRecord& record);
int32_t LastRead(const MemberRecord& record);

struct MessageBase {
  hostfiles::SharedFile HeaderFile;
  hostfiles::SharedFile MemberFile;
  BaseHeader LoadedHeader;
  uint64_t WaitsAtHeaderRead = 0;  // platform::WaitsMade() when LoadedHeader was read
  SubboardEntry* Entry = nullptr;  // what OpenMessageBase found: the header refreshes it
};

// Closes both files first. False when name.HDR or name.MBR does not open (or
// no subboard has that name); a header that opened was read and applied.
bool OpenMessageBase(std::string_view name, MessageBase& base);
// Reads and applies the header once more when the program has waited since
// it was read (a pause between the open and the member lookup), so that the
// counts and the member record are of one moment; otherwise reads nothing.
void RereadHeaderAfterWait(MessageBase& base);
void CloseMessageBase(MessageBase& base);
BaseHeader ReadBaseHeader(MessageBase& base);

// `number` becomes the member's record number, or 0 when the name (its first
// 25 characters, upper-cased) is not in the member tree; `record` is read only
// for a member.
void FindMember(MessageBase& base, std::string_view name, MemberRecord& record, int32_t& number);
void ReadMemberRecord(MessageBase& base, MemberRecord& record, int32_t number);
// Byte-wise over MemberName at offset 17 of two 128-byte buffers; a shorter
// name that agrees sorts first. No case folding.
hostfiles::CompareResult CompareMemberName(const uint8_t* key, const uint8_t* record);

// Start-up stage: both files closed, MessageBaseExitStep in the close-on-exit chain.
void InitMessageBase();
void MessageBaseExitStep();

}  // namespace subboards
