// A subboard's name.HDR and name.MBR through the open of its message base,
// the base header, and the member lookup. An input is name.HDR, then
// name.MBR, then the caller's name.
#include <string>

#include "hostfiles/config.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "platform/line/console.h"
#include "subboards/directory.h"
#include "subboards/message_base.h"
#include "subboards/state.h"
#include "tests/fuzz/harness.h"

// Only the pieces a member lookup needs are started, in place of a whole program run. The standard
// host is rewritten each time, so a missing second part means its own GENERAL.MBR is read, not the
// one left by the input before.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz::SplitParts(data, size, 3);
  fuzz::WriteStandardHost();
  fuzz::WriteScratchFile("MSGS/GENERAL.HDR", parts[0]);
  if (parts.size() > 1) fuzz::WriteScratchFile("MSGS/GENERAL.MBR", parts[1]);
  const std::string caller(parts.size() > 2 ? parts[2] : std::string_view("Ann Smith"));
  fuzz::RunAsProgram([&] {
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostfiles::SetMultinodeLocking(true);
    subboards::InitMessageBase();
    // The entry starts with a name and a path alone, so whatever the length check below finds in
    // Description or SubSysop was put there by the calls in between. Once installed it belongs to
    // the chain and is not deleted here.
    auto* entry = new subboards::SubboardEntry;
    entry->Name = "GENERAL";
    entry->Path = "MSGS\\";
    subboards::InstallChain(entry);
    subboards::MessageBase& base = subboards::State.TheMessageBase;
    subboards::OpenMessageBase("GENERAL", base);
    subboards::MemberRecord member;
    // Starts at -1 so that a lookup which leaves the number unset is caught below.
    int32_t number = -1;
    subboards::FindMember(base, caller, member, number);
    if (number < 0) fuzz::Fail("a negative member number");
    // Number 0 means no member was found. Otherwise the record's name must equal the caller's name
    // cut to MaxMemberName and put in capitals, so "bob" has to find BOB. Records shorter than 43
    // bytes are exempt.
    if (number != 0 && subboards::MemberName(member) !=
                           hostfiles::UpcaseAscii(caller.substr(0, subboards::MaxMemberName)) &&
        base.MemberFile.RecordSize >= 43)
      fuzz::Fail("the member found is not the caller");
    const subboards::SubboardEntry* e = subboards::SubboardChain;
    if (e->Description.size() > subboards::MaxSubboardDescription ||
        e->SubSysop.size() > subboards::MaxSubSysop)
      fuzz::Fail("a header field longer than its room");
    subboards::CloseMessageBase(base);
  });
  return 0;
}

// The names vary the lookup key: one as stored, one in other case, and one long enough to be cut.
std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  hostwriter::BaseHeaderFields header = StandardHost().Subboards[1].Header;
  std::vector<hostwriter::MemberFields> members = {{"Zed", 1}, {"Ann Smith", 100}, {"Bob", 7}, {"Cy", 3}};
  hostwriter::Bytes hdr = hostwriter::HeaderFileBytes(header);
  hostwriter::TreeFile tree = hostwriter::MemberTree(members);
  hostwriter::TreeFile small = hostwriter::MemberTree(members, 60, 40);
  hostwriter::TreeFile wrongCase = hostwriter::MemberTree(members, 128, 24, true);
  return {JoinParts({hdr, hostwriter::BuildTreeFile(tree), BytesOf("Ann Smith")}),
          JoinParts({hdr, hostwriter::BuildTreeFile(small), BytesOf("bob")}),
          JoinParts({hdr, hostwriter::BuildTreeFile(wrongCase), BytesOf("Zed")}),
          JoinParts({hdr, hostwriter::BuildTreeFile(tree),
                     BytesOf("A caller whose name runs past twenty-five characters")})};
}
