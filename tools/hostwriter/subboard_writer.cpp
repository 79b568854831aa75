/*
 * Builds the subboard directory, base headers and member trees as bytes, and can write one message
 * base to disk. Each record type has a binding table and a schema, which PutFields uses to place
 * the values. Directory and member records are then handed to BalancedTree in key order:
 * SubboardDirectory relies on its caller for that order, while MemberTree normalises and sorts the
 * names itself. HeaderFor carries a subboard's settings over to its base header through the two
 * schemas.
 */
#include "tools/hostwriter/subboard_writer.h"

#include <algorithm>

#include "hostfiles/records.h"

#include "tools/hostwriter/user_writer.h"

namespace hostwriter {

namespace {

namespace layout = hostfiles::layout;

constexpr Binding<SubboardFields> SubboardBindings[] = {
    Bind<&SubboardFields::Name>("Name"),
    Bind<&SubboardFields::Path>("Path"),
    Bind<&SubboardFields::Description>("Description"),
    Bind<&SubboardFields::MinLevel>("MinLevel"),
    Bind<&SubboardFields::RequiredFlags>("RequiredFlags"),
    Bind<&SubboardFields::SubSysop>("SubSysop"),
    Bind<&SubboardFields::Listed>("Listed"),
};
static_assert(BindsSoundly(SubboardBindings, layout::Subboard::Fields));

constexpr Binding<BaseHeaderFields> BaseHeaderBindings[] = {
    Bind<&BaseHeaderFields::MinLevel>("MinLevel"),
    Bind<&BaseHeaderFields::RequiredFlags>("RequiredFlags"),
    Bind<&BaseHeaderFields::Description>("Description"),
    Bind<&BaseHeaderFields::SubSysop>("SubSysop"),
    Bind<&BaseHeaderFields::MessageCount>("MessageCount"),
    Bind<&BaseHeaderFields::HighMessage>("HighMessage"),
    Bind<&BaseHeaderFields::Listed>("Listed"),
};
static_assert(BindsSoundly(BaseHeaderBindings, layout::BaseHeader::Fields));

// The member is called Name but the layout field MemberName; bindings are matched by the string,
// so the two may differ.
constexpr Binding<MemberFields> MemberBindings[] = {
    Bind<&MemberFields::Name>("MemberName"),
    Bind<&MemberFields::LastRead>("LastRead"),
};
static_assert(BindsSoundly(MemberBindings, layout::Member::Fields));

// Fields are laid out in a buffer long enough for all of them, then cut to
// the record size, so a short record keeps what fits.
constexpr size_t SubboardLayoutSize = FieldsEnd(layout::Subboard::Fields);
constexpr size_t MemberLayoutSize = FieldsEnd(layout::Member::Fields);

}  // namespace

// The schemas only view the static tables above and copy nothing. The extern declarations in the
// header give these const objects external linkage.
const RecordSchema<SubboardFields> SubboardSchema{layout::Subboard::Fields, SubboardBindings};
const RecordSchema<BaseHeaderFields> BaseHeaderSchema{layout::BaseHeader::Fields,
                                                      BaseHeaderBindings};
const RecordSchema<MemberFields> MemberSchema{layout::Member::Fields, MemberBindings};

// Flags 0 and 9 give 0x201. A repeated flag changes nothing, and a number outside 0 to 31 is
// skipped, since shifting by it would be undefined.
uint32_t FlagBits(const std::vector<int>& flags) {
  uint32_t bits = 0;
  for (int n : flags)
    if (n >= 0 && n < 32) bits |= uint32_t(1) << n;
  return bits;
}

Bytes SubboardRecordBytes(const SubboardFields& f, uint16_t recordSize) {
  Bytes record(std::max<size_t>(recordSize, SubboardLayoutSize), 0);
  PutFields(record, 0, SubboardSchema, f);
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
  Bytes bytes;
  // Goes by field name, so a field added to both layouts is copied with no edit here. Header
  // fields that the subboard does not supply keep their defaults.
  for (const Field& field : BaseHeaderSchema.Fields) {
    const Field* same = SubboardSchema.FieldNamed(field.Name);
    // The value is encoded by the subboard's field and decoded by the header's, so each side
    // applies its own width. One without a header member lands in More.
    if (same && FieldBytes(SubboardSchema, s, *same, bytes))
      SetField(BaseHeaderSchema, h, field, bytes);
  }
  return h;
}

Bytes HeaderFileBytes(const BaseHeaderFields& f, uint16_t recordSize, uint32_t dataOffset) {
  Bytes file = BuildFileHeader(recordSize, dataOffset);
  // The BaseHeader is placed where the layout says, whatever recordSize and dataOffset are; those
  // two reach only BuildFileHeader. The file is 12 + 128 = 140 bytes long in any case.
  file.resize(layout::BaseHeader::Offset + layout::BaseHeader::Size, 0);
  PutFields(file, layout::BaseHeader::Offset, BaseHeaderSchema, f);
  return file;
}

std::string MemberKey(const std::string& name, bool keepCase) {
  std::string key = name.substr(0, MemberKeyLength);
  return keepCase ? key : hostfiles::UpcaseAscii(key);
}

Bytes MemberRecordBytes(const MemberFields& m, uint16_t recordSize) {
  Bytes record(std::max<size_t>(recordSize, MemberLayoutSize), 0);
  PutFields(record, 0, MemberSchema, m);
  record.resize(recordSize);
  return record;
}

TreeFile MemberTree(std::vector<MemberFields> members, uint16_t recordSize, uint32_t dataOffset,
                    bool keepCase) {
  // Must come before the sort, because changing case can change the order: "Carl" sorts before
  // "bob" as typed, but "BOB" before "CARL" once stored. The vector was passed by value, so the
  // caller's names stay as they were.
  for (MemberFields& m : members) m.Name = MemberKey(m.Name, keepCase);
  // std::string compares as unsigned bytes, shorter first: the member order.
  std::stable_sort(members.begin(), members.end(),
                   [](const MemberFields& a, const MemberFields& b) { return a.Name < b.Name; });
  std::vector<Bytes> records;
  for (const MemberFields& m : members) records.push_back(MemberRecordBytes(m, recordSize));
  return BalancedTree(recordSize, dataOffset, std::move(records));
}

// Stops at the first failure and leaves the files written before it. A file switched off in which
// is not touched, so an existing one stays, unlike in WriteHost. The header gets the default
// record size and data offset.
bool WriteMessageBase(const std::string& stem, const BaseHeaderFields& header,
                      const TreeFile& members, const MessageBaseFiles& which, std::string* error) {
  if (which.WriteHeader && !WriteFile(stem + ".HDR", HeaderFileBytes(header), error)) return false;
  if (which.WriteMembers && !WriteTreeFile(stem + ".MBR", members, error)) return false;
  if (which.WriteMessages && !WriteFile(stem + ".MSG", {}, error)) return false;
  return true;
}

}  // namespace hostwriter
