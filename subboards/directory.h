// The subboard directory: SUBBOARD.SL2 loaded once into the SubboardChain,
// looked up by name, tested against the caller, refreshed from the bases.
#pragma once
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

constexpr size_t MaxSubboardName = 8;
constexpr size_t MaxSubboardPath = 60;
constexpr size_t MaxSubboardDescription = 40;
constexpr size_t MaxSubSysop = 25;

struct SubboardEntry {
  std::string Name;
  std::string Path;
  std::string Description;
  int16_t MinLevel = 0;
  hostfiles::FlagSet32 RequiredFlags;
  uint8_t Listed = 0;
  SubboardEntry* Next = nullptr;
  std::string SubSysop;
};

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

// Refreshes the entry FindSubboard(name) gives with the values of a base header.
void ApplyBaseHeader(std::string_view name, std::string_view description, int16_t minLevel,
                     const hostfiles::FlagSet32& requiredFlags, uint8_t listed,
                     std::string_view subSysop);

}  // namespace subboards
