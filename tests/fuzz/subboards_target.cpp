// SUBBOARD.SL2 through the directory load (tree walk, name index) and the
// lookups of the listing and the order file. An input is SUBBOARD.SL2, then
// names to look up, one a line.
#include <string>

#include "hostfiles/config.h"
#include "hostfiles/records.h"
#include "hostfiles/shared_file.h"
#include "platform/line/console.h"
#include "subboards/directory.h"
#include "tests/fuzz/harness.h"

namespace {

// Works out the expected answer with a plain walk over the chain and compares entry pointers, not
// names, so with duplicate names FindSubboard must also pick the right one.
void CheckLookup(std::string_view name) {
  using subboards::SubboardEntry;
  const SubboardEntry* found = subboards::FindSubboard(name);
  const SubboardEntry* exact = subboards::FindFirstExact(name);
  const SubboardEntry* lastExact = nullptr;
  const SubboardEntry* firstPrefix = nullptr;
  const SubboardEntry* firstContaining = nullptr;
  for (const SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) {
    // Overwritten at each match, so the last of several equal names wins, while the prefix and
    // substring matches keep the first. An empty name is a prefix of everything and so takes the
    // first entry, unless an entry's own name is empty.
    if (e->Name == name) lastExact = e;
    if (!firstPrefix && std::string_view(e->Name).starts_with(name)) firstPrefix = e;
    if (!firstContaining && !name.empty() && e->Name.find(name) != std::string::npos) firstContaining = e;
  }
  // With GENERAL and MAIL loaded, "GEN" falls to the prefix and "AIL" to the substring. With no
  // match at all, FindSubboard must answer null too.
  const SubboardEntry* want = lastExact ? lastExact : firstPrefix ? firstPrefix : firstContaining;
  if (found != want) fuzz::Fail("FindSubboard differs from the two passes over the chain");
  if (exact && exact->Name != name) fuzz::Fail("FindFirstExact found another name");
  // The index may return a different duplicate than the last one, so only presence is compared
  // here, and the name above.
  if (!exact != !lastExact) fuzz::Fail("the name index lost or invented an entry");
  hostfiles::FlagSet32 flags;
  // The result is not checked; the call is made to run the code, also with a null entry. The level
  // grows with the name, 120 for "GEN", and turns negative from 820 characters on.
  subboards::CanAccessSubboard(found, flags, int16_t(name.size() * 40));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz::SplitParts(data, size, 2);
  fuzz::WriteStandardHost();
  fuzz::WriteScratchFile("DATA/SUBBOARD.SL2", parts[0]);
  // The default names try a prefix, a whole name and a substring, and the closing line break adds
  // an empty name.
  std::string_view names = parts.size() > 1 ? parts[1] : std::string_view("GEN\nMAIL\nAIL\n");
  fuzz::RunAsProgram([&] {
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    // Put into the record in memory before LoadSubboards, so that the load looks where
    // SUBBOARD.SL2 was written.
    hostfiles::PutPString(hostfiles::ConfigRecord + 155, 46, "DATA\\");
    hostfiles::SetMultinodeLocking(true);
    subboards::LoadSubboards();
    size_t count = 0;
    for (const subboards::SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) {
      ++count;
      if (e->Name.size() > subboards::MaxSubboardName || e->Path.size() > hostfiles::Room(hostfiles::layout::Subboard::Path) ||
          e->Description.size() > subboards::MaxSubboardDescription ||
          e->SubSysop.size() > subboards::MaxSubSysop)
        fuzz::Fail("an entry field longer than its room");
    }
    // The <= lets a final line break yield one last empty name: for "A\n" start reaches 2, equal
    // to the size, and the piece is empty.
    for (size_t start = 0; start <= names.size();) {
      size_t end = names.find('\n', start);
      if (end == std::string_view::npos) end = names.size();
      CheckLookup(names.substr(start, end - start));
      start = end + 1;
    }
    // Each loaded name is in the chain by definition, so the name index must know it.
    for (const subboards::SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) CheckLookup(e->Name);
    (void)count;
  });
  return 0;
}

std::vector<fuzz::Bytes> fuzz::FuzzSeeds() {
  std::vector<hostwriter::SubboardFields> boards;
  for (const hostwriter::HostSubboard& s : StandardHost().Subboards) boards.push_back(s.Directory);
  hostwriter::TreeFile balanced = hostwriter::SubboardDirectory(boards);
  // Takes BULLETIN and MAIL, the boards this seed's lookups "BULL" and "MAIL" are meant to reach.
  hostwriter::TreeFile small = hostwriter::SubboardDirectory({boards[0], boards[2]}, 150, 40);
  std::vector<hostwriter::Bytes> records;
  for (const hostwriter::SubboardFields& b : boards)
    records.push_back(hostwriter::SubboardRecordBytes(b, 312));
  hostwriter::TreeFile chain = hostwriter::ChainTree(312, 24, records, hostwriter::ChainSide::Right);
  hostwriter::TreeFile cycle = chain;
  // The last record of the chain now links back to records 2 and 1, so a walk that follows links
  // without a limit would not end.
  hostwriter::SetLinks(cycle.Records.back(), 2, 1);
  return {JoinParts({hostwriter::BuildTreeFile(balanced), BytesOf("GEN\nMAIL\nBULLETIN\nL\n\nZ")}),
          JoinParts({hostwriter::BuildTreeFile(small), BytesOf("MAIL\nBULL")}),
          JoinParts({hostwriter::BuildTreeFile(chain), BytesOf("TECH\nSYS")}),
          JoinParts({hostwriter::BuildTreeFile(cycle), BytesOf("ZOO\nO")})};
}
