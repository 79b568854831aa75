#include "driver/listing.h"

#include <charconv>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "hostfiles/config.h"
#include "hostfiles/user_file.h"
#include "platform/console.h"
#include "screen/page_pause.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"

namespace driver {

namespace {

using hostfiles::UseSlot;

constexpr size_t NameField = 9;
constexpr size_t DescriptionField = 40;
constexpr size_t CountField = 4;
constexpr size_t SubSysopShown = 18;

// Host counters are 32-bit and wrap as the host's arithmetic does.
int32_t Wrapped(int64_t value) { return int32_t(uint32_t(uint64_t(value))); }

constexpr std::string_view Blanks = "                                        ";
constexpr std::string_view Dots = "........................................";

// `count` characters of a run of one character.
void WriteRun(std::string_view run, size_t count) {
  for (; count > run.size(); count -= run.size()) platform::WriteText(run);
  platform::WriteText(run.substr(0, count));
}
void WriteBlanks(size_t count) { WriteRun(Blanks, count); }

// Decimal text of a number, in the caller's buffer.
std::string_view Decimal(int32_t value, char (&text)[12]) {
  return {text, size_t(std::to_chars(text, text + sizeof text, value).ptr - text)};
}

subboards::MemberRecord Member;  // the program's one member record buffer

}  // namespace

void ListSubboards() {
  const std::string current = hostfiles::CurrentSubboard();
  const std::string caller = hostfiles::UserName();
  subboards::MessageBase& base = subboards::TheMessageBase;

  for (subboards::SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) {
    if (!subboards::CanAccessSubboard(e, hostfiles::AccessFlags(), hostfiles::AccessLevel())) continue;
    if (e->Listed == 0) continue;

    bool opened = subboards::OpenMessageBase(e->Name, base);
    screen::CountLine();
    // The base stays open: the close-on-exit chain closes it.
    if (screen::StopRequested) FinishListing(1);

    int32_t memberNumber = 0;
    subboards::FindMember(base, caller, Member, memberNumber);

    const bool isCurrent = e->Name == current;
    UseSlot(6);
    if (isCurrent) platform::SetTextAttr(uint8_t(platform::TextAttr() + 128));
    platform::WriteText(memberNumber != 0 ? "* " : isCurrent ? "+ " : "  ");

    UseSlot(2);
    platform::WriteText(e->Name);
    WriteBlanks(e->Name.size() < NameField ? NameField - e->Name.size() : 1);

    const int32_t highMessage = subboards::HighMessage(base.LoadedHeader);
    const int32_t messageCount = subboards::MessageCount(base.LoadedHeader);
    int32_t newCount = Wrapped(int64_t(highMessage) - subboards::LastRead(Member));
    subboards::CloseMessageBase(base);

    UseSlot(5);
    platform::WriteText(e->Description);
    platform::WriteText(" ");
    if (e->Description.size() < DescriptionField) WriteRun(Dots, DescriptionField - e->Description.size());

    if (opened) {
      int32_t shown = messageCount < highMessage ? messageCount : highMessage;
      char shownDigits[12], newDigits[12];
      std::string_view shownText = Decimal(shown, shownDigits);
      if (shownText.size() < CountField) WriteBlanks(CountField - shownText.size());
      UseSlot(2);
      platform::WriteText(shownText);
      UseSlot(6);
      platform::WriteText("/");
      UseSlot(2);
      if (memberNumber == 0 || newCount < 0) newCount = 0;
      std::string_view newText = Decimal(newCount, newDigits);
      platform::WriteText(newText);
      if (newText.size() < CountField) WriteBlanks(CountField - newText.size());
      if (memberNumber != 0)
        ListingTotals.TotalNewJoined = Wrapped(int64_t(ListingTotals.TotalNewJoined) + newCount);
      ListingTotals.TotalMessages = Wrapped(int64_t(ListingTotals.TotalMessages) + highMessage);
    } else {
      WriteBlanks(10);
    }

    UseSlot(2);
    platform::WriteText(std::string_view(e->SubSysop).substr(0, SubSysopShown));
    platform::LineBreak();
  }
}

}  // namespace driver
