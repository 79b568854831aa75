// The subboard directory: SUBBOARD.SL2 loaded once into the SubboardChain,
// looked up by name, tested against the caller, refreshed from the bases.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostfiles/layouts.h"
#include "hostfiles/records.h"

namespace subboards {

constexpr uint32_t SubboardRecordSize = hostfiles::layout::Subboard::Size;

// One record of SUBBOARD.SL2; a larger RecordSize is read up to these bytes.
struct SubboardRecord {
  uint8_t Bytes[SubboardRecordSize] = {};
};

namespace layout = hostfiles::layout;

// An entry holds what a record's field holds, but for the path: an entry
// keeps up to 60 characters, more than a record can give it.
constexpr size_t MaxSubboardName = hostfiles::Room(layout::Subboard::Name);
constexpr size_t MaxSubboardPath = 60;
constexpr size_t MaxSubboardDescription = hostfiles::Room(layout::Subboard::Description);
constexpr size_t MaxSubSysop = hostfiles::Room(layout::Subboard::SubSysop);
static_assert(MaxSubboardPath >= hostfiles::Room(layout::Subboard::Path));
// A base header refreshes the entry with fields of the same room.
static_assert(MaxSubboardDescription == hostfiles::Room(layout::BaseHeader::Description) &&
              MaxSubSysop == hostfiles::Room(layout::BaseHeader::SubSysop));

inline constexpr uint8_t NoText[1] = {0};

// Puts `text` in the directory's text store, where it stays for the rest of
// the run, and gives its place (a length byte, then the characters). Text
// equal to `current`, or to the text last stored for a field of at most
// `fieldMax` characters, is not put again.
const uint8_t* StoreText(std::string_view text, const uint8_t* current, size_t fieldMax);

// A text field of an entry, at most Max characters. It refers to text in the
// store, so copying an entry copies no characters, and assigning new text to
// one entry never changes another.
template <size_t Max>
struct EntryText {
  static_assert(Max <= 255, "a length byte counts the characters");
  const uint8_t* Bytes = NoText;

  EntryText& operator=(std::string_view text) {
    Bytes = StoreText(text.substr(0, Max), Bytes, Max);
    return *this;
  }
  operator std::string_view() const { return {reinterpret_cast<const char*>(Bytes + 1), Bytes[0]}; }
  size_t size() const { return Bytes[0]; }
  bool empty() const { return Bytes[0] == 0; }
  // As on a string, for code written against one.
  size_t find(std::string_view part) const { return std::string_view(*this).find(part); }
  bool starts_with(std::string_view part) const { return std::string_view(*this).starts_with(part); }
  friend std::string operator+(std::string_view a, const EntryText& b) {
    return std::string(a).append(std::string_view(b));
  }
  friend bool operator==(const EntryText& a, std::string_view b) { return std::string_view(a) == b; }
  template <class Stream>
  friend Stream& operator<<(Stream& out, const EntryText& text) {
    return out << std::string_view(text);
  }
};

struct SubboardEntry {
  EntryText<MaxSubboardName> Name;
  EntryText<MaxSubboardPath> Path;
  EntryText<MaxSubboardDescription> Description;
  int16_t MinLevel = 0;
  hostfiles::FlagSet32 RequiredFlags;
  uint8_t Listed = 0;
  SubboardEntry* Next = nullptr;
  EntryText<MaxSubSysop> SubSysop;

  // Entries come from blocks of the directory's own: a large directory costs
  // no allocation per entry, and released entries are used again.
  static void* operator new(size_t size);
  static void operator delete(void* entry, size_t size);
};

// A chain built entry by entry at its end, before InstallChain takes it.
struct NewChain {
  SubboardEntry* First = nullptr;
  SubboardEntry* Last = nullptr;
};
inline void Append(NewChain& chain, SubboardEntry* entry) {
  (chain.Last ? chain.Last->Next : chain.First) = entry;
  chain.Last = entry;
}

// The head of the one chain (none when empty). Read-only here: a chain is put
// in place only by LoadSubboards and InstallChain, which keep the name index.
extern SubboardEntry* const& SubboardChain;

// The entry a record describes, fields cut to their maximum lengths.
SubboardEntry EntryFromRecord(const SubboardRecord& record);

void LoadSubboards();
void FreeSubboards();
// Releases the installed chain (unless it is `head` itself) and installs the
// chain starting at `head`, which the directory owns from then on.
void InstallChain(SubboardEntry* head);

// The last entry whose Name equals `name`; failing that the first whose Name
// begins with it, then the first that contains it (an empty name never does).
// Case-sensitive.
SubboardEntry* FindSubboard(std::string_view name);
// The first entry whose Name equals `name` exactly, or none.
SubboardEntry* FindFirstExact(std::string_view name);

bool CanAccessSubboard(const SubboardEntry* entry, const hostfiles::FlagSet32& callerFlags,
                       int16_t callerLevel);

// Refreshes an entry with the values of a base header.
void ApplyBaseHeader(SubboardEntry& entry, std::string_view description, int16_t minLevel,
                     const hostfiles::FlagSet32& requiredFlags, uint8_t listed,
                     std::string_view subSysop);

}  // namespace subboards
