#include "subboards/directory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/state.h"
#include "hostfiles/tree.h"
#include "platform/dos/dosfile.h"
#include "platform/dos/file_log.h"
#include "platform/process/process.h"

namespace subboards {

namespace {

SubboardEntry* Head = nullptr;

// The installed chain's entries by name, chain order among equal names: the
// listing looks every entry up by its own name twice, so a walk per lookup
// would make it quadratic. A name's first eight bytes, packed into one
// number, order the index, so that a search compares numbers.
struct IndexedName {
  uint64_t Key;
  SubboardEntry* Entry;
};
std::vector<IndexedName> NameIndex;

uint64_t NameKey(std::string_view name) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = key << 8 | (i < name.size() ? uint8_t(name[i]) : 0);
  return key;
}

bool IndexBefore(const IndexedName& a, const IndexedName& b) {
  if (a.Key != b.Key) return a.Key < b.Key;
  return std::string_view(a.Entry->Name) < std::string_view(b.Entry->Name);
}

void BuildIndex() {
  NameIndex.clear();
  size_t count = 0;
  for (SubboardEntry* e = Head; e; e = e->Next) ++count;
  NameIndex.reserve(count);
  for (SubboardEntry* e = Head; e; e = e->Next) {
    // A directory of a million entries must not keep a stop waiting.
    platform::CheckSignals();
    NameIndex.push_back({NameKey(e->Name), e});
  }
  // A directory comes in key order already.
  if (!std::is_sorted(NameIndex.begin(), NameIndex.end(), IndexBefore))
    std::stable_sort(NameIndex.begin(), NameIndex.end(), IndexBefore);
}

struct ExactMatches {
  SubboardEntry* First = nullptr;
  SubboardEntry* Last = nullptr;
};

ExactMatches Exact(std::string_view name) {
  const uint64_t key = NameKey(name);
  auto at = std::lower_bound(NameIndex.begin(), NameIndex.end(), key,
                             [](const IndexedName& n, uint64_t k) { return n.Key < k; });
  // Names of one key differ only past their eighth byte or in trailing NULs.
  ExactMatches found;
  for (; at != NameIndex.end() && at->Key == key; ++at) {
    if (std::string_view(at->Entry->Name) != name) continue;
    if (!found.First) found.First = at->Entry;
    found.Last = at->Entry;
  }
  return found;
}

// ---- The text store

constexpr size_t TextBlockSize = 16384;
std::vector<std::unique_ptr<uint8_t[]>> TextBlocks;
size_t TextBlockUsed = TextBlockSize;
// The text each field stored last, by the field's maximum length.
const uint8_t* LastStored[256] = {};

// ---- Blocks of entries

constexpr size_t EntriesPerBlock = 256;
std::vector<std::unique_ptr<std::byte[]>> EntryBlocks;
size_t EntryBlockUsed = EntriesPerBlock;
std::vector<void*> ReleasedEntries;

void ReleaseEntries(SubboardEntry* head) {
  while (head) {
    SubboardEntry* next = head->Next;
    delete head;
    head = next;
  }
}

struct DirectoryLoad {
  SubboardRecord Buffer;  // the one record buffer of the whole load
  NewChain Chain;
};

void AppendRecord(const uint8_t*, int32_t, void* context) {
  auto& load = *static_cast<DirectoryLoad*>(context);
  Append(load.Chain, new SubboardEntry(EntryFromRecord(load.Buffer)));
}

}  // namespace

SubboardEntry* const& SubboardChain = Head;

const uint8_t* StoreText(std::string_view text, const uint8_t* current, size_t fieldMax) {
  auto same = [&](const uint8_t* stored) {
    return stored[0] == text.size() && std::memcmp(stored + 1, text.data(), text.size()) == 0;
  };
  if (same(current)) return current;
  const uint8_t*& last = LastStored[fieldMax];
  if (last && same(last)) return last;
  if (text.empty()) return NoText;
  if (TextBlockUsed + 1 + text.size() > TextBlockSize) {
    TextBlocks.emplace_back(new uint8_t[TextBlockSize]);
    TextBlockUsed = 0;
  }
  uint8_t* stored = TextBlocks.back().get() + TextBlockUsed;
  stored[0] = uint8_t(text.size());
  std::memcpy(stored + 1, text.data(), text.size());
  TextBlockUsed += 1 + text.size();
  last = stored;
  return stored;
}

void* SubboardEntry::operator new(size_t size) {
  if (size != sizeof(SubboardEntry)) return ::operator new(size);
  if (!ReleasedEntries.empty()) {
    void* entry = ReleasedEntries.back();
    ReleasedEntries.pop_back();
    return entry;
  }
  if (EntryBlockUsed == EntriesPerBlock) {
    // Raw room: each entry is constructed where it is handed out.
    EntryBlocks.emplace_back(new std::byte[sizeof(SubboardEntry) * EntriesPerBlock]);
    EntryBlockUsed = 0;
  }
  return EntryBlocks.back().get() + sizeof(SubboardEntry) * EntryBlockUsed++;
}

void SubboardEntry::operator delete(void* entry, size_t size) {
  if (size != sizeof(SubboardEntry)) return ::operator delete(entry);
  if (entry) ReleasedEntries.push_back(entry);
}

SubboardEntry EntryFromRecord(const SubboardRecord& record) {
  using Record = hostfiles::layout::Subboard;
  const uint8_t* r = record.Bytes;
  SubboardEntry entry;
  // The record's path field holds 40 characters, fewer than an entry's MaxSubboardPath.
  entry.Name = GetView(r, Record::Name);
  entry.Path = GetView(r, Record::Path);
  entry.Description = GetView(r, Record::Description);
  entry.MinLevel = Get(r, Record::MinLevel);
  entry.RequiredFlags = Get(r, Record::RequiredFlags);
  entry.SubSysop = GetView(r, Record::SubSysop);
  entry.Listed = Get(r, Record::Listed);
  return entry;
}

void FreeSubboards() {
  ReleaseEntries(Head);
  Head = nullptr;
  NameIndex.clear();
  NameIndex.shrink_to_fit();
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
    platform::LogOpenFailure(platform::FileNameOf(file.File), hostfiles::State.FileOpenMode,
                             "no subboard is listed");
    return;
  }
  DirectoryLoad load;
  if (hostfiles::TreeRoot(file) != 0)
    hostfiles::WalkInOrder(file, load.Buffer.Bytes, SubboardRecordSize, AppendRecord, &load);
  hostfiles::CloseShared(file);
  InstallChain(load.Chain.First);
}

SubboardEntry* FindSubboard(std::string_view name) {
  if (SubboardEntry* last = Exact(name).Last) return last;
  for (SubboardEntry* e = Head; e; e = e->Next)
    if (std::string_view(e->Name).starts_with(name)) return e;
  if (name.empty()) return nullptr;
  for (SubboardEntry* e = Head; e; e = e->Next)
    if (std::string_view(e->Name).find(name) != std::string_view::npos) return e;
  return nullptr;
}

SubboardEntry* FindFirstExact(std::string_view name) { return Exact(name).First; }

bool CanAccessSubboard(const SubboardEntry* entry, const hostfiles::FlagSet32& callerFlags,
                       int16_t callerLevel) {
  if (!entry) return false;
  if (entry->MinLevel <= callerLevel && hostfiles::HoldsAll(entry->RequiredFlags, callerFlags))
    return true;
  return callerLevel >= 254;
}

void ApplyBaseHeader(SubboardEntry& entry, std::string_view description, int16_t minLevel,
                     const hostfiles::FlagSet32& requiredFlags, uint8_t listed,
                     std::string_view subSysop) {
  entry.Description = description;
  entry.MinLevel = minLevel;
  entry.RequiredFlags = requiredFlags;
  entry.Listed = listed;
  entry.SubSysop = subSysop;
}

}  // namespace subboards
