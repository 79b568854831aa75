#include "driver/listing.h"

#include <string>

#include "driver/driver.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/user_file.h"
#include "platform/console.h"
#include "platform/palette.h"
#include "platform/process.h"
#include "screen/line_parts.h"
#include "screen/page_pause.h"
#include "screen/state.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/state.h"

namespace driver {

namespace {

using platform::Slot;
using screen::LinePart;

// Columns while every number has at most 4 characters: mark 1-2, name 3-11,
// description 12-52, shown count 53-56, "/" 57, new count 58-61, sub-sysop 62-79.
constexpr uint8_t NameWidth = 9;
constexpr uint8_t DescriptionWidth = 41;
constexpr uint8_t CountWidth = 4;
// Where a base did not open: the columns of both counts and the "/" after them.
constexpr uint8_t NoCountsWidth = 10;
constexpr size_t SubSysopShown = 18;

// One blank, then dots: a description of 40 characters gets the blank alone.
constexpr std::string_view DescriptionFiller = " ........................................";
static_assert(DescriptionFiller.size() == DescriptionWidth);

// Host counters are 32-bit and wrap as the host's arithmetic does.
int32_t Wrapped(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

subboards::MemberRecord Member;  // the program's one member record buffer

// The mark and the name, drawn while the base is still open.
void DrawLineStart(const LineCounts& counts, std::string_view name) {
  const LinePart parts[] = {
      {.PartSlot = Slot::Accent, .Text = counts.JoinedMark, .InvertBlink = counts.InvertBlink},
      {.PartSlot = Slot::Value, .Text = name, .Width = NameWidth},
  };
  screen::DrawParts(parts);
}

// The description, the counts and the sub-sysop, after the base is closed.
void DrawLineRest(const LineCounts& counts, std::string_view description,
                  std::string_view subSysop) {
  const LinePart descriptionPart{.PartSlot = Slot::Text,
                                 .Text = description,
                                 .Width = DescriptionWidth,
                                 .Filler = DescriptionFiller};
  const LinePart subSysopPart{.PartSlot = Slot::Value, .Text = subSysop.substr(0, SubSysopShown)};
  if (counts.CountsShown) {
    const std::string shown = DecimalText(counts.ShownCount);
    const std::string fresh = DecimalText(counts.NewCount);
    const LinePart parts[] = {
        descriptionPart,
        {.PartSlot = Slot::Value, .Text = shown, .Width = CountWidth, .RightAligned = true},
        {.PartSlot = Slot::Accent, .Text = "/"},
        {.PartSlot = Slot::Value, .Text = fresh, .Width = CountWidth},
        subSysopPart,
    };
    screen::DrawParts(parts);
  } else {
    const LinePart parts[] = {
        descriptionPart,
        {.PartSlot = Slot::Text, .Text = "", .Width = NoCountsWidth},
        subSysopPart,
    };
    screen::DrawParts(parts);
  }
}

}  // namespace

LineCounts CountsOfLine(const LineFacts& facts) {
  LineCounts counts;
  const bool member = facts.MemberNumber != 0;
  counts.JoinedMark = member ? "* " : facts.IsCurrent ? "+ " : "  ";
  counts.InvertBlink = facts.IsCurrent;
  if (!facts.Opened) return counts;
  counts.CountsShown = true;
  counts.ShownCount =
      facts.MessageCount < facts.HighMessage ? facts.MessageCount : facts.HighMessage;
  const int32_t fresh = Wrapped(int64_t(facts.HighMessage) - facts.LastRead);
  counts.NewCount = member && fresh > 0 ? fresh : 0;
  counts.AddedMessages = facts.HighMessage;
  counts.AddedNewJoined = member ? counts.NewCount : 0;
  return counts;
}

std::string DecimalText(int32_t value) { return std::to_string(value); }

void ListSubboards() {
  const std::string current = hostfiles::CurrentSubboard();
  const std::string caller = hostfiles::UserName();
  subboards::MessageBase& base = subboards::State.TheMessageBase;

  for (subboards::SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) {
    // Entries skipped without a word write nothing that would act on a stop.
    platform::CheckSignals();
    if (!subboards::CanAccessSubboard(e, hostfiles::AccessFlags(), hostfiles::AccessLevel()))
      continue;
    if (e->Listed == 0) continue;

    const bool opened = subboards::OpenMessageBase(e->Name, base);
    screen::CountLine();
    // The base stays open: the close-on-exit chain closes it.
    if (screen::State.StopRequested) FinishListing(1);

    LineFacts facts;
    facts.Opened = opened;
    subboards::FindMember(base, caller, Member, facts.MemberNumber);
    // The pause may have let another node change the base since its header
    // was read: the counts are taken with the member record's moment.
    subboards::RereadHeaderAfterWait(e->Name, base);
    facts.MessageCount = subboards::MessageCount(base.LoadedHeader);
    facts.HighMessage = subboards::HighMessage(base.LoadedHeader);
    facts.LastRead = subboards::LastRead(Member);
    facts.IsCurrent = std::string_view(e->Name) == current;
    const LineCounts counts = CountsOfLine(facts);

    DrawLineStart(counts, e->Name);
    subboards::CloseMessageBase(base);
    DrawLineRest(counts, e->Description, e->SubSysop);
    platform::LineBreak();  // in the sub-sysop's slot, which a row scrolled in takes
    ++State.LinesListed;
    if (!counts.CountsShown) ++State.LinesWithoutCounts;

    State.ListingTotals.TotalMessages =
        Wrapped(int64_t(State.ListingTotals.TotalMessages) + counts.AddedMessages);
    State.ListingTotals.TotalNewJoined =
        Wrapped(int64_t(State.ListingTotals.TotalNewJoined) + counts.AddedNewJoined);
  }
}

}  // namespace driver
