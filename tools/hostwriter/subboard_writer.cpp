#include "tools/hostwriter/subboard_writer.h"

#include <algorithm>

namespace hostwriter {

namespace {

// Fields are laid out in a buffer long enough for all of them, then cut to
// the record size, so a short record keeps what fits.
constexpr size_t SubboardLayoutSize = 146;
constexpr size_t MemberLayoutSize = 53;

}  // namespace

uint32_t FlagBits(const std::vector<int>& flags) {
  uint32_t bits = 0;
  for (int n : flags)
    if (n >= 0 && n < 32) bits |= uint32_t(1) << n;
  return bits;
}

Bytes SubboardRecordBytes(const SubboardFields& f, uint16_t recordSize) {
  Bytes record(std::max<size_t>(recordSize, SubboardLayoutSize), 0);
  PutString(record, 17, 9, f.Name);
  PutString(record, 26, 41, f.Path);
  PutString(record, 67, 41, f.Description);
  Put16(record, 108, uint16_t(f.MinLevel));
  Put32(record, 110, f.RequiredFlags);
  PutString(record, 114, 26, f.SubSysop);
  record[145] = f.Listed;
  record.resize(recordSize);
  return record;
}

TreeFile SubboardDirectory(const std::vector<SubboardFields>& inKeyOrder, uint16_t recordSize,
                           uint32_t dataOffset) {
  std::vector<Bytes> records;
  for (const SubboardFields& f : inKeyOrder) records.push_back(SubboardRecordBytes(f, recordSize));
  return BalancedTree(recordSize, dataOffset, std::move(records));
}

BaseHeaderFields HeaderFor(const SubboardFields& s) {
  BaseHeaderFields h;
  h.MinLevel = s.MinLevel;
  h.RequiredFlags = s.RequiredFlags;
  h.Description = s.Description;
  h.SubSysop = s.SubSysop;
  h.Listed = s.Listed;
  return h;
}

Bytes HeaderFileBytes(const BaseHeaderFields& f, uint16_t recordSize, uint32_t dataOffset) {
  Bytes file(12 + 128, 0);
  Put16(file, 2, recordSize);
  Put32(file, 4, dataOffset);
  const size_t h = 12;
  Put16(file, h + 0, uint16_t(f.MinLevel));
  Put32(file, h + 2, f.RequiredFlags);
  PutString(file, h + 6, 41, f.Description);
  PutString(file, h + 47, 26, f.SubSysop);
  Put32(file, h + 73, uint32_t(f.MessageCount));
  Put32(file, h + 95, uint32_t(f.HighMessage));
  file[h + 112] = f.Listed;
  return file;
}

std::string MemberKey(const std::string& name, bool keepCase) {
  std::string key = name.substr(0, MemberKeyLength);
  if (!keepCase)
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return key;
}

Bytes MemberRecordBytes(const MemberFields& m, uint16_t recordSize) {
  Bytes record(std::max<size_t>(recordSize, MemberLayoutSize), 0);
  PutString(record, TreeKeyAt, 26, m.Name);
  Put32(record, 49, uint32_t(m.LastRead));
  record.resize(recordSize);
  return record;
}

TreeFile MemberTree(std::vector<MemberFields> members, uint16_t recordSize, uint32_t dataOffset,
                    bool keepCase) {
  for (MemberFields& m : members) m.Name = MemberKey(m.Name, keepCase);
  // std::string compares as unsigned bytes, shorter first: the member order.
  std::stable_sort(members.begin(), members.end(),
                   [](const MemberFields& a, const MemberFields& b) { return a.Name < b.Name; });
  std::vector<Bytes> records;
  for (const MemberFields& m : members) records.push_back(MemberRecordBytes(m, recordSize));
  return BalancedTree(recordSize, dataOffset, std::move(records));
}

bool WriteMessageBase(const std::string& stem, const BaseHeaderFields& header,
                      const TreeFile& members, const MessageBaseFiles& which, std::string* error) {
  if (which.WriteHeader && !WriteFile(stem + ".HDR", HeaderFileBytes(header), error)) return false;
  if (which.WriteMembers && !WriteTreeFile(stem + ".MBR", members, error)) return false;
  if (which.WriteMessages && !WriteFile(stem + ".MSG", {}, error)) return false;
  return true;
}

}  // namespace hostwriter
