/*
 * Opens one subboard's header and member files, copies the header's values into the directory
 * entry and looks up a member by name. OpenMessageBase comes first: it finds the entry, builds
 * both file names from one stem, loads the header and then opens the member file. Later steps work
 * on the MessageBase it filled, so RereadHeaderAfterWait can refresh the same entry and FindMember
 * can search the open tree. Headers and member records stay raw bytes, and the small accessors
 * decode a field when it is asked for.
 */
#include "subboards/message_base.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "hostfiles/state.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/file_log.h"
#include "platform/log/log.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/text/ascii.h"
#include "subboards/directory.h"
#include "subboards/state.h"

namespace subboards {

using hostfiles::CompareResult;

SubboardsState State;

namespace {

using HeaderFields = hostfiles::layout::BaseHeader;
using MemberFields = hostfiles::layout::Member;

std::string_view DescriptionOf(const BaseHeader& header) {
  return GetView(header.Bytes, HeaderFields::Description);
}
std::string_view SubSysopOf(const BaseHeader& header) {
  return GetView(header.Bytes, HeaderFields::SubSysop);
}

// A base's files are named path + name + extension ("MSGS\" "GENERAL"
// ".HDR"), cut at 79 characters: the part before the extension is put
// together once for both files.
struct BaseFileName {
  char Text[platform::MaxDosPath];
  size_t StemLength = 0;
};

void StartBaseFileName(BaseFileName& file, std::string_view path, std::string_view name) {
  // The path is cut first, so the subtraction for the name cannot go below zero. "MSGS\" and
  // "GENERAL" give a stem of 5 + 7 = 12, leaving 67 of the 79 characters for the extension.
  const size_t pathLength = std::min(path.size(), platform::MaxDosPath);
  const size_t nameLength = std::min(name.size(), platform::MaxDosPath - pathLength);
  if (pathLength) std::memcpy(file.Text, path.data(), pathLength);
  if (nameLength) std::memcpy(file.Text + pathLength, name.data(), nameLength);
  file.StemLength = pathLength + nameLength;
}

// Writes after the stem without changing StemLength, so a second extension replaces the first. The
// result views file.Text, so the next call changes what an earlier result shows.
std::string_view WithExtension(BaseFileName& file, std::string_view extension) {
  const size_t length = std::min(extension.size(), platform::MaxDosPath - file.StemLength);
  if (length) std::memcpy(file.Text + file.StemLength, extension.data(), length);
  return std::string_view(file.Text, file.StemLength + length);
}

// The header refreshes the entry the name found.
void LoadHeader(SubboardEntry& entry, MessageBase& base) {
  base.LoadedHeader = ReadBaseHeader(base);
  // Taken after the read, so a wait made during the read itself does not cause another one.
  base.WaitsAtHeaderRead = platform::WaitsMade();
  const BaseHeader& h = base.LoadedHeader;
  ApplyBaseHeader(entry, DescriptionOf(h), MinLevel(h), RequiredFlags(h), Listed(h),
                  SubSysopOf(h));
}

bool OpenBaseFile(hostfiles::SharedFile& file, std::string_view dosPath, std::string_view name) {
  platform::AssignFile(file.File, dosPath);
  if (hostfiles::OpenShared(file)) return true;
  // The message text is put together only when logging is on.
  if (platform::LogEnabled())
    platform::LogOpenFailure(platform::FileNameOf(file.File), hostfiles::State.FileOpenMode,
                             "subboard " + std::string(name) + " is listed without its counts");
  return false;
}

}  // namespace

int16_t MinLevel(const BaseHeader& header) { return Get(header.Bytes, HeaderFields::MinLevel); }
hostfiles::FlagSet32 RequiredFlags(const BaseHeader& header) {
  return Get(header.Bytes, HeaderFields::RequiredFlags);
}
// Returns a copy, which stays valid after the header is read again.
std::string Description(const BaseHeader& header) { return std::string(DescriptionOf(header)); }
std::string SubSysop(const BaseHeader& header) { return std::string(SubSysopOf(header)); }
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
  base.Entry = nullptr;
}

BaseHeader ReadBaseHeader(MessageBase& base) {
  BaseHeader header;
  hostfiles::ReadBytesAt(base.HeaderFile.File, header.Bytes, BaseHeaderOffset, BaseHeaderSize);
  return header;
}

bool OpenMessageBase(std::string_view name, MessageBase& base) {
  SubboardEntry* entry = FindSubboard(name);
  // An unknown name returns before the close, so `base` keeps whatever it had open.
  if (!entry) return false;
  CloseMessageBase(base);
  base.Entry = entry;
  // FindSubboard may match by prefix; the files are named after the name asked for.
  BaseFileName fileName;
  StartBaseFileName(fileName, entry->Path, name);
  if (!OpenBaseFile(base.HeaderFile, WithExtension(fileName, ".HDR"), name)) return false;
  LoadHeader(*entry, base);
  // If only this open fails, the header stays open and its values stay applied to the entry.
  return OpenBaseFile(base.MemberFile, WithExtension(fileName, ".MBR"), name);
}

void RereadHeaderAfterWait(MessageBase& base) {
  // Entry is set before the header is opened, so an open header has an entry to refresh.
  // LoadHeader stores the new wait count, so a second call with no wait between reads nothing.
  if (!base.HeaderFile.IsOpen || base.WaitsAtHeaderRead == platform::WaitsMade()) return;
  LoadHeader(*base.Entry, base);
}

CompareResult CompareMemberName(const uint8_t* key, const uint8_t* record) {
  const uint8_t* k = key + hostfiles::TreeKeyOffset;
  const uint8_t* r = record + hostfiles::TreeKeyOffset;
  // A stored length byte can be as high as 255; the cut keeps the comparison within the
  // 25-character field.
  size_t kLength = std::min<size_t>(k[0], MaxMemberName);
  size_t rLength = std::min<size_t>(r[0], MaxMemberName);
  const size_t common = std::min(kLength, rLength);
  // Eight bytes at a time, in line: both buffers hold the whole field and
  // more after it, and names mostly differ in their first bytes.
  for (size_t i = 0; i < common; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, k + 1 + i, sizeof a);
    std::memcpy(&b, r + 1 + i, sizeof b);
    if (a == b) continue;
    const uint64_t differ = a ^ b;
    // Finds the first differing byte in memory order. For "ALAN" and "ALEX", A (0x41) and E (0x45)
    // differ by 0x04 in byte 2: little-endian counts 18 trailing zeros, big-endian 21 leading
    // ones, and both divide by 8 to 2.
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                               : std::countl_zero(differ);
    const size_t at = i + size_t(bit / 8);
    // The difference lies past the shorter name, so the lengths decide: "BOB" sorts before
    // "BOBBY".
    if (at >= common) break;
    return k[1 + at] < r[1 + at] ? CompareResult::Less : CompareResult::Greater;
  }
  if (kLength == rLength) return CompareResult::Equal;
  return kLength < rLength ? CompareResult::Less : CompareResult::Greater;
}

void ReadMemberRecord(MessageBase& base, MemberRecord& record, int32_t number) {
  // For 0 or a negative number, `record` is left as it was.
  if (number > 0) hostfiles::ReadRecord(base.MemberFile, number, record.Bytes, MemberRecordSize);
}

void FindMember(MessageBase& base, std::string_view name, MemberRecord& record, int32_t& number) {
  // The key is a whole record because CompareMemberName reads both sides at the same offset.
  MemberRecord key;
  // The name's first 25 characters, a to z as A to Z, as the tree stores names.
  uint8_t* field = key.Bytes + hostfiles::TreeKeyOffset;
  field[0] = uint8_t(std::min(name.size(), MaxMemberName));
  for (size_t i = 0; i < field[0]; ++i) field[1 + i] = platform::UpcaseAsciiByte(uint8_t(name[i]));
  // These starting values mean "not found", which is the result when the member file is not open.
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
  CloseMessageBase(State.TheMessageBase);
}

void InitMessageBase() {
  // Closed before the reset, which overwrites the file objects holding the open files.
  CloseMessageBase(State.TheMessageBase);
  State = {};
  platform::AddExitStep(MessageBaseExitStep);
}

}  // namespace subboards
