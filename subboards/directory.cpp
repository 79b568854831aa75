#include "subboards/directory.h"

#include <unordered_map>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/tree.h"
#include "platform/dosfile.h"
#include "platform/file_log.h"
#include "platform/process.h"

namespace subboards {

namespace {

SubboardEntry* Head = nullptr;

// Exact names of the installed chain. The listing looks every entry up by its
// own name twice, so a walk per lookup would make it quadratic.
struct ExactMatches {
  SubboardEntry* First = nullptr;
  SubboardEntry* Last = nullptr;
};
std::unordered_map<std::string, ExactMatches> NameIndex;

void BuildIndex() {
  NameIndex.clear();
  for (SubboardEntry* e = Head; e; e = e->Next) {
    // A directory of a million entries must not keep a stop waiting.
    platform::CheckSignals();
    ExactMatches& m = NameIndex[e->Name];
    if (!m.First) m.First = e;
    m.Last = e;
  }
}

const ExactMatches* Exact(std::string_view name) {
  auto it = NameIndex.find(std::string(name));
  return it == NameIndex.end() ? nullptr : &it->second;
}

void ReleaseEntries(SubboardEntry* head) {
  while (head) {
    SubboardEntry* next = head->Next;
    delete head;
    head = next;
  }
}

struct ChainBuilder {
  SubboardRecord Buffer;  // the one record buffer of the whole load
  SubboardEntry* First = nullptr;
  SubboardEntry* Last = nullptr;
};

void AppendRecord(const uint8_t*, int32_t, void* context) {
  auto& chain = *static_cast<ChainBuilder*>(context);
  auto* entry = new SubboardEntry(EntryFromRecord(chain.Buffer));
  (chain.Last ? chain.Last->Next : chain.First) = entry;
  chain.Last = entry;
}

}  // namespace

SubboardEntry* const& SubboardChain = Head;

SubboardEntry EntryFromRecord(const SubboardRecord& record) {
  using Record = hostfiles::layout::Subboard;
  const uint8_t* r = record.Bytes;
  SubboardEntry entry;
  // The record's path field holds 40 characters, fewer than an entry's MaxSubboardPath.
  entry.Name = Get(r, Record::Name);
  entry.Path = Get(r, Record::Path);
  entry.Description = Get(r, Record::Description);
  entry.MinLevel = Get(r, Record::MinLevel);
  entry.RequiredFlags = Get(r, Record::RequiredFlags);
  entry.SubSysop = Get(r, Record::SubSysop);
  entry.Listed = Get(r, Record::Listed);
  return entry;
}

void FreeSubboards() {
  ReleaseEntries(Head);
  Head = nullptr;
  NameIndex.clear();
}

void InstallChain(SubboardEntry* head) {
  if (head != Head) ReleaseEntries(Head);
  Head = head;
  BuildIndex();
}

void LoadSubboards() {
  FreeSubboards();
  hostfiles::SharedFile file = hostfiles::ClosedSharedFile;
  platform::AssignFile(file.File, hostfiles::DataDirectory() + "SUBBOARD.SL2");
  if (!hostfiles::OpenShared(file)) {
    platform::LogOpenFailure(platform::FileNameOf(file.File), hostfiles::FileOpenMode,
                             "no subboard is listed");
    return;
  }
  ChainBuilder chain;
  if (hostfiles::TreeRoot(file) != 0)
    hostfiles::WalkInOrder(file, chain.Buffer.Bytes, SubboardRecordSize, AppendRecord, &chain);
  hostfiles::CloseShared(file);
  InstallChain(chain.First);
}

SubboardEntry* FindSubboard(std::string_view name) {
  if (const ExactMatches* m = Exact(name)) return m->Last;
  for (SubboardEntry* e = Head; e; e = e->Next)
    if (std::string_view(e->Name).starts_with(name)) return e;
  if (name.empty()) return nullptr;
  for (SubboardEntry* e = Head; e; e = e->Next)
    if (e->Name.find(name) != std::string::npos) return e;
  return nullptr;
}

SubboardEntry* FindFirstExact(std::string_view name) {
  const ExactMatches* m = Exact(name);
  return m ? m->First : nullptr;
}

bool CanAccessSubboard(const SubboardEntry* entry, const hostfiles::FlagSet32& callerFlags,
                       int16_t callerLevel) {
  if (!entry) return false;
  if (entry->MinLevel <= callerLevel && hostfiles::HoldsAll(entry->RequiredFlags, callerFlags))
    return true;
  return callerLevel >= 254;
}

void ApplyBaseHeader(std::string_view name, std::string_view description, int16_t minLevel,
                     const hostfiles::FlagSet32& requiredFlags, uint8_t listed,
                     std::string_view subSysop) {
  SubboardEntry* entry = FindSubboard(name);
  if (!entry) return;
  entry->Description = hostfiles::Truncated(description, MaxSubboardDescription);
  entry->MinLevel = minLevel;
  entry->RequiredFlags = requiredFlags;
  entry->Listed = listed;
  entry->SubSysop = hostfiles::Truncated(subSysop, MaxSubSysop);
}

}  // namespace subboards
