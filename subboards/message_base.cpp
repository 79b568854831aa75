#include "subboards/message_base.h"

#include <algorithm>

#include "platform/dosfile.h"
#include "platform/file_log.h"
#include "platform/log.h"
#include "platform/process.h"
#include "subboards/directory.h"

namespace subboards {

using hostfiles::CompareResult;

MessageBase TheMessageBase;

namespace {

using HeaderFields = hostfiles::layout::BaseHeader;
using MemberFields = hostfiles::layout::Member;

bool OpenBaseFile(hostfiles::SharedFile& file, const std::string& path, std::string_view name) {
  platform::AssignFile(file.File, path);
  if (hostfiles::OpenShared(file)) return true;
  if (platform::LogEnabled())
    platform::LogOpenFailure(platform::FileNameOf(file.File), hostfiles::FileOpenMode,
                             "subboard " + std::string(name) + " is listed without its counts");
  return false;
}

}  // namespace

int16_t MinLevel(const BaseHeader& header) { return Get(header.Bytes, HeaderFields::MinLevel); }
hostfiles::FlagSet32 RequiredFlags(const BaseHeader& header) {
  return Get(header.Bytes, HeaderFields::RequiredFlags);
}
std::string Description(const BaseHeader& header) {
  return Get(header.Bytes, HeaderFields::Description);
}
std::string SubSysop(const BaseHeader& header) { return Get(header.Bytes, HeaderFields::SubSysop); }
int32_t MessageCount(const BaseHeader& header) {
  return Get(header.Bytes, HeaderFields::MessageCount);
}
int32_t HighMessage(const BaseHeader& header) { return Get(header.Bytes, HeaderFields::HighMessage); }
uint8_t Listed(const BaseHeader& header) { return Get(header.Bytes, HeaderFields::Listed); }

std::string MemberName(const MemberRecord& record) {
  return Get(record.Bytes, MemberFields::MemberName);
}
int32_t LastRead(const MemberRecord& record) { return Get(record.Bytes, MemberFields::LastRead); }

void CloseMessageBase(MessageBase& base) {
  hostfiles::CloseShared(base.HeaderFile);
  hostfiles::CloseShared(base.MemberFile);
}

BaseHeader ReadBaseHeader(MessageBase& base) {
  BaseHeader header;
  hostfiles::ReadBytesAt(base.HeaderFile.File, header.Bytes, BaseHeaderOffset, BaseHeaderSize);
  return header;
}

bool OpenMessageBase(std::string_view name, MessageBase& base) {
  const SubboardEntry* entry = FindSubboard(name);
  if (!entry) return false;
  // FindSubboard may match by prefix; the files are named after the name asked for.
  std::string stem = entry->Path + std::string(name);
  CloseMessageBase(base);
  if (!OpenBaseFile(base.HeaderFile, stem + ".HDR", name)) return false;
  base.LoadedHeader = ReadBaseHeader(base);
  const BaseHeader& h = base.LoadedHeader;
  ApplyBaseHeader(name, Description(h), MinLevel(h), RequiredFlags(h), Listed(h), SubSysop(h));
  return OpenBaseFile(base.MemberFile, stem + ".MBR", name);
}

CompareResult CompareMemberName(const uint8_t* key, const uint8_t* record) {
  const uint8_t* k = key + hostfiles::TreeKeyOffset;
  const uint8_t* r = record + hostfiles::TreeKeyOffset;
  size_t kLength = std::min<size_t>(k[0], MaxMemberName);
  size_t rLength = std::min<size_t>(r[0], MaxMemberName);
  size_t common = std::min(kLength, rLength);
  for (size_t i = 1; i <= common; ++i)
    if (k[i] != r[i]) return k[i] < r[i] ? CompareResult::Less : CompareResult::Greater;
  if (kLength == rLength) return CompareResult::Equal;
  return kLength < rLength ? CompareResult::Less : CompareResult::Greater;
}

void ReadMemberRecord(MessageBase& base, MemberRecord& record, int32_t number) {
  if (number > 0) hostfiles::ReadRecord(base.MemberFile, number, record.Bytes, MemberRecordSize);
}

void FindMember(MessageBase& base, std::string_view name, MemberRecord& record, int32_t& number) {
  MemberRecord key;
  hostfiles::PutPString(key.Bytes + hostfiles::TreeKeyOffset, MaxMemberName + 1,
                        hostfiles::UpcaseAscii(hostfiles::Truncated(name, MaxMemberName)));
  CompareResult outcome = CompareResult::Greater;
  number = 0;
  if (base.MemberFile.IsOpen) {
    hostfiles::TreeSearchResult found =
        hostfiles::TreeSearch(base.MemberFile, key.Bytes, MemberRecordSize, CompareMemberName);
    number = found.Found;
    outcome = found.Outcome;
  }
  // A damaged link below 1 names no record, whatever its wrapped position
  // held: no member, and no stale record for the listing to show.
  if (outcome == CompareResult::Equal && number > 0)
    ReadMemberRecord(base, record, number);
  else
    number = 0;
}

void MessageBaseExitStep() {
  CloseMessageBase(TheMessageBase);
}

void InitMessageBase() {
  CloseMessageBase(TheMessageBase);
  TheMessageBase.HeaderFile = hostfiles::ClosedSharedFile;
  TheMessageBase.MemberFile = hostfiles::ClosedSharedFile;
  platform::AddExitStep(MessageBaseExitStep);
}

}  // namespace subboards
