#include "driver/listing.h"

#include <string>

#include "driver/driver.h"
#include "driver/state.h"
#include "hostfiles/config.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/line/palette.h"
#include "platform/process/process.h"
#include "platform/text/decimal.h"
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

// Where each field of a line starts and the columns it fills while every
// number has at most 4 characters. A longer number pushes the rest of the
// line to the right, so the parts follow one another rather than move to
// these columns.
constexpr screen::Span MarkSpan{1, 2};
constexpr screen::Span NameSpan{3, 9};
constexpr screen::Span DescriptionSpan{12, 41};
constexpr screen::Span ShownSpan{53, 4};
constexpr screen::Span SlashSpan{57, 1};
constexpr screen::Span NewSpan{58, 4};
constexpr screen::Span SubSysopSpan{62, 18};
// Where a base did not open: blanks over both counts and the "/", and one
// column more, so the sub-sysop starts where the header names it.
constexpr screen::Span NoCountsSpan{53, 10};
static_assert(screen::Adjoining(
    {MarkSpan, NameSpan, DescriptionSpan, ShownSpan, SlashSpan, NewSpan, SubSysopSpan}));
static_assert(NoCountsSpan.Column == ShownSpan.Column);
// Column 80 is left alone where the counts are shown: a character there
// wraps the cursor, and the line break then leaves an empty row.
static_assert(SubSysopSpan.End() == platform::ScreenColumns);

// The column header names the fields where they stand.
constexpr bool HeaderAt(std::string_view word, uint8_t column) {
  return std::string_view(ColumnHeaderText).find(word) == size_t(column - 1);
}
static_assert(HeaderAt("Msgs", ShownSpan.Column) && HeaderAt("/", SlashSpan.Column) &&
              HeaderAt("New", NewSpan.Column) && HeaderAt("Sub-Sysop", NoCountsSpan.End()));

// One blank, then dots: a description of 40 characters gets the blank alone.
constexpr std::string_view DescriptionFiller = " ........................................";
static_assert(DescriptionFiller.size() == DescriptionSpan.Width);

// Host counters are 32-bit and wrap as the host's arithmetic does.
int32_t Wrapped(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

subboards::MemberRecord Member;  // the program's one member record buffer

// The mark and the name, drawn while the base is still open.
void DrawLineStart(const LineCounts& counts, std::string_view name) {
  const LinePart parts[] = {
      {.PartSlot = Slot::Accent, .Text = counts.JoinedMark, .InvertBlink = counts.InvertBlink},
      {.PartSlot = Slot::Value, .Text = name, .Width = NameSpan.Width},
  };
  screen::DrawParts(parts);
}

// The description, the counts and the sub-sysop, after the base is closed.
void DrawLineRest(const LineCounts& counts, std::string_view description,
                  std::string_view subSysop) {
  const platform::Decimal shown = platform::DecimalOf(counts.ShownCount);
  const platform::Decimal fresh = platform::DecimalOf(counts.NewCount);
  const bool withCounts = counts.CountsShown;
  const LinePart parts[] = {
      {.PartSlot = Slot::Text,
       .Text = description,
       .Width = DescriptionSpan.Width,
       .Filler = DescriptionFiller},
      {.PartSlot = Slot::Value,
       .Text = shown,
       .Width = ShownSpan.Width,
       .RightAligned = true,
       .FillSlot = Slot::Text,
       .Drawn = withCounts},
      {.PartSlot = Slot::Accent, .Text = "/", .Drawn = withCounts},
      {.PartSlot = Slot::Value, .Text = fresh, .Width = NewSpan.Width, .Drawn = withCounts},
      {.PartSlot = Slot::Text, .Text = "", .Width = NoCountsSpan.Width, .Drawn = !withCounts},
      {.PartSlot = Slot::Value, .Text = subSysop, .Room = SubSysopSpan.Width},
  };
  screen::DrawParts(parts);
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
    subboards::RereadHeaderAfterWait(base);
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
