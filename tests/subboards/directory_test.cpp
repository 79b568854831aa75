/*
 * Exercises the in-memory chain of subboards: looking up a name, deciding whether a caller may see
 * an entry, and building the chain from SUBBOARD.SL2. The lookup tests install hand-made chains
 * and compare positions, not names, so that duplicates can be told apart. The loading tests write
 * a directory file into a scratch tree, point the configuration record at it and compare the
 * resulting entries with the fields written. Lookups and loads share one global chain, so these
 * tests end by emptying it with FreeSubboards.
 */
#include "subboards/directory.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "platform/line/console.h"
#include "platform/process/process.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/config_writer.h"
#include "tools/hostwriter/subboard_writer.h"

namespace {

namespace fs = std::filesystem;
using subboards::SubboardEntry;

// Keeps the address of the link to fill next, so the first entry needs no special case and an
// empty list gives null. The last Next is not assigned here: the chain ends only because a new
// SubboardEntry starts with a null one.
SubboardEntry* ChainOf(const std::vector<std::string>& names) {
  SubboardEntry* head = nullptr;
  SubboardEntry** link = &head;
  for (const std::string& name : names) {
    *link = new SubboardEntry;
    (*link)->Name = name;
    link = &(*link)->Next;
  }
  return head;
}

// Position of an entry in the installed chain, -1 for none.
int IndexOf(const SubboardEntry* found) {
  // A null argument equals no entry and so gives -1, as does a pointer that is not in the
  // installed chain.
  int i = 0;
  for (const SubboardEntry* e = subboards::SubboardChain; e; e = e->Next, ++i)
    if (e == found) return i;
  return -1;
}

struct FindCase {
  const char* What;
  std::vector<std::string> Chain;
  const char* Name;
  int Expected;  // index in the chain, -1 for none
};

// An exact match beats a prefix match, which beats a substring. Among exact matches the last wins,
// among the partial ones the first. The empty name begins every name, so {"A", "B"} gives 0, but
// with {"A", "", "B", ""} the exact match at 3 comes before that.
TEST(FindSubboard, AnswersOfBothPasses) {
  const FindCase cases[] = {
      {"exact match wins over an earlier prefix", {"GENERAL", "GEN"}, "GEN", 1},
      {"first prefix match in chain order", {"GENERAL", "GEN"}, "GE", 0},
      {"prefix match is the first, not the last", {"TECH", "GENERAL", "GENEALOG"}, "GEN", 1},
      {"substring when no name begins with it", {"CHAT", "EMAIL"}, "MAIL", 1},
      {"first substring in chain order", {"AMAILB", "EMAIL"}, "MAIL", 0},
      {"a prefix match beats an earlier substring", {"XGEN", "GENERAL"}, "GEN", 1},
      {"case matters", {"GENERAL", "TECH"}, "general", -1},
      {"two exact matches give the later", {"MAIL", "CHAT", "MAIL"}, "MAIL", 2},
      {"later exact match after a prefix match", {"MAILBAG", "MAIL", "MAILX", "MAIL"}, "MAIL", 3},
      {"longer than every name", {"GEN"}, "GENERAL", -1},
      {"nothing found", {"GENERAL", "TECH"}, "ZZZ", -1},
      {"empty name gives the head", {"A", "B"}, "", 0},
      {"empty name gives the last empty name", {"A", "", "B", ""}, "", 3},
      {"a trailing NUL makes another name", {"A", std::string("A\0", 2), "B"}, "A", 0},
      {"empty chain", {}, "MAIL", -1},
      {"empty name on an empty chain", {}, "", -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.What);
    // IndexOf walks the chain installed here, so an answer left from the previous round's chain
    // would show as -1.
    subboards::InstallChain(ChainOf(c.Chain));
    EXPECT_EQ(IndexOf(subboards::FindSubboard(c.Name)), c.Expected);
  }
  subboards::FreeSubboards();
}

TEST(FindSubboard, FirstExactAndTheIndexFollowsTheInstalledChain) {
  subboards::InstallChain(ChainOf({"MAIL", "CHAT", "MAIL"}));
  EXPECT_EQ(IndexOf(subboards::FindFirstExact("MAIL")), 0);
  // Unlike FindSubboard, this lookup does not fall back to names that merely begin with the text.
  EXPECT_EQ(subboards::FindFirstExact("MAI"), nullptr);
  // MAIL is missing from the second chain, so an index still holding the first chain's names would
  // give itself away with a non-null answer.
  subboards::InstallChain(ChainOf({"TECH", "CHAT"}));
  EXPECT_EQ(IndexOf(subboards::FindSubboard("CHAT")), 1);
  EXPECT_EQ(subboards::FindSubboard("MAIL"), nullptr) << "names of the released chain are gone";
  subboards::FreeSubboards();
  EXPECT_EQ(subboards::SubboardChain, nullptr);
  EXPECT_EQ(subboards::FindSubboard("CHAT"), nullptr);
}

struct AccessCase {
  const char* What;
  int16_t MinLevel;
  std::vector<int> Required;
  int16_t Level;
  std::vector<int> Held;
  bool Expected;
};

// Indexing a directory of a million entries takes a while: a stop that
// comes meanwhile is acted on there.
TEST(FindSubboard, AStopPendingWhileTheIndexIsBuiltEndsTheProcess) {
  std::vector<std::string> names;
  // Built in the parent, so the child's work after the signal starts with making the chain and
  // installing it.
  for (int n = 0; n < 1000; ++n) names.push_back("S" + std::to_string(n));
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    platform::InstallProcessHandlers();
    // The handlers must be in place first, or the signal's default action would kill the child
    // here. With them the raise returns and the stop stays pending until InstallChain.
    std::raise(SIGTERM);
    subboards::InstallChain(ChainOf(names));
    testsupport::ReportFromChild("indexed");
  });
  EXPECT_EQ(child.ExitCode, 255);
  // An empty report shows that InstallChain did not return, since "indexed" would have been sent
  // right after it.
  EXPECT_EQ(child.Report, "");
}

// Access needs a level of at least MinLevel and every required flag; from level 254 up neither
// counts. The comparison must be signed: a caller's -1 read as unsigned would be 65535 and pass a
// MinLevel of 0.
TEST(CanAccessSubboard, LevelFlagsAndTheSysopLevel) {
  const AccessCase cases[] = {
      {"level equal to MinLevel", 100, {}, 100, {}, true},
      {"level one below", 101, {}, 100, {}, false},
      {"flags 3 and 5, holding 3 only", 10, {3, 5}, 100, {3}, false},
      {"flags 3 and 5, holding 3, 5 and 7", 10, {3, 5}, 100, {3, 5, 7}, true},
      {"flag in the last byte", 10, {31}, 100, {31}, true},
      {"level 253 lacking flags", 10, {3}, 253, {}, false},
      {"level 254 sees a higher level and lacks flags", 300, {3, 5}, 254, {}, true},
      {"level 255 too", 32767, {0}, 255, {}, true},
      {"signed levels: a negative MinLevel", -5, {}, -5, {}, true},
      {"signed levels: a negative caller", 0, {}, -1, {}, false},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Entry and held set are made anew for each case, so that no flag set for one carries over to
    // the next.
    SubboardEntry entry;
    entry.MinLevel = c.MinLevel;
    for (int n : c.Required) hostfiles::SetFlag(entry.RequiredFlags, n);
    hostfiles::FlagSet32 held;
    for (int n : c.Held) hostfiles::SetFlag(held, n);
    EXPECT_EQ(subboards::CanAccessSubboard(&entry, held, c.Level), c.Expected);
  }
  // The missing entry has to be refused before the sysop level is considered, as 255 would
  // otherwise be let in.
  EXPECT_FALSE(subboards::CanAccessSubboard(nullptr, hostfiles::FlagSet32{}, 255));
}

// SUBBOARD.SL2 in a data directory named by the configuration.
class LoadSubboardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    // Stops before paths are built on an empty name, which would make "/DATA/" at the root of the
    // file system.
    ASSERT_FALSE(dir.empty());
    platform::ConsoleStartup();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostwriter::ConfigFields fields;
    fields.DataDirectory = dir + "/DATA/";
    hostwriter::Bytes config = hostwriter::BuildConfig(fields);
    // Fills the record in memory instead of reading a configuration file. It follows
    // InitConfiguration so that nothing that call sets up replaces these fields.
    std::memcpy(hostfiles::ConfigRecord, config.data(), hostfiles::ConfigRecordSize);
    fs::create_directory(dir + "/DATA");
  }
  void TearDown() override {
    subboards::FreeSubboards();
    testsupport::RemoveTree(dir);
  }
  void Write(const std::vector<hostwriter::SubboardFields>& inKeyOrder, uint16_t recordSize = 312) {
    // The first record starts at byte 40, which the test of long fields relies on to reach into
    // it.
    ASSERT_TRUE(hostwriter::WriteTreeFile(dir + "/DATA/SUBBOARD.SL2",
                                          hostwriter::SubboardDirectory(inKeyOrder, recordSize, 40)));
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) names.emplace_back(e->Name);
    return names;
  }
  std::string dir;
};

// The names are in ascending order because Write expects key order. MinLevel runs 0, 10, 20, 30,
// 40, so that entries mixed up with each other are noticed.
std::vector<hostwriter::SubboardFields> Directory() {
  std::vector<hostwriter::SubboardFields> d(5);
  const char* names[] = {"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH"};
  for (int i = 0; i < 5; ++i) {
    d[i].Name = names[i];
    d[i].Path = std::string("MSGS\\") + names[i] + "\\";
    d[i].Description = std::string("About ") + names[i];
    d[i].MinLevel = int16_t(10 * i);
    d[i].SubSysop = "Sub " + std::to_string(i);
  }
  d[1].Listed = 0;
  d[3].RequiredFlags = hostwriter::FlagBits({3, 5, 31});
  return d;
}

TEST_F(LoadSubboardsTest, EveryRecordBecomesAnEntryInKeyOrder) {
  // The record size has to come from the file: shorter and longer records than the usual 312 must
  // give the same entries.
  for (uint16_t recordSize : {uint16_t(312), uint16_t(146), uint16_t(400)}) {
    SCOPED_TRACE("record size " + std::to_string(recordSize));
    std::vector<hostwriter::SubboardFields> d = Directory();
    Write(d, recordSize);
    subboards::LoadSubboards();
    ASSERT_EQ(Names(), (std::vector<std::string>{"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH"}));
    // The assertion on the names has shown exactly five entries, so stepping along with the five
    // fields below does not meet a null.
    const SubboardEntry* e = subboards::SubboardChain;
    for (const hostwriter::SubboardFields& f : d) {
      EXPECT_EQ(e->Path, f.Path);
      EXPECT_EQ(e->Description, f.Description);
      EXPECT_EQ(e->MinLevel, f.MinLevel);
      EXPECT_EQ(hostfiles::GetU32(e->RequiredFlags.Bytes), f.RequiredFlags);
      EXPECT_EQ(e->SubSysop, f.SubSysop);
      EXPECT_EQ(e->Listed, f.Listed) << "Listed 0 is still an entry";
      e = e->Next;
    }
    EXPECT_EQ(subboards::FindSubboard("MAIL")->Name, "MAIL") << "the loaded chain is indexed";
  }
}

TEST_F(LoadSubboardsTest, LongFieldsAreCutToTheEntrysRoom) {
  hostwriter::SubboardFields f;
  f.Name = "ABCDEFGHIJ";
  f.Description = std::string(50, 'd');
  f.SubSysop = std::string(30, 's');
  Write({f});
  // The writer cuts to the record's room; a record claiming more is cut on reading.
  hostwriter::Bytes file;
  ASSERT_TRUE(hostwriter::ReadFile(dir + "/DATA/SUBBOARD.SL2", file));
  // Overwrites the length byte in front of the first record's name. The loader must limit the
  // claimed 200 to the 8 characters an entry holds.
  file[40 + hostfiles::layout::Subboard::Name.Offset] = 200;
  ASSERT_TRUE(hostwriter::WriteFile(dir + "/DATA/SUBBOARD.SL2", file));
  subboards::LoadSubboards();
  ASSERT_NE(subboards::SubboardChain, nullptr);
  EXPECT_EQ(subboards::SubboardChain->Name.size(), 8u);
  EXPECT_EQ(subboards::SubboardChain->Description, std::string(40, 'd'));
  EXPECT_EQ(subboards::SubboardChain->SubSysop, std::string(25, 's'));
}

TEST_F(LoadSubboardsTest, AbsentFileOrEmptyTreeGivesAnEmptyChainSilently) {
  // Starts from a filled chain, so that the null expected below proves a release and not merely
  // that nothing was there.
  subboards::InstallChain(ChainOf({"OLD"}));
  // The cursor position serves as the measure of silence, since text written to the console would
  // move it.
  int column = platform::WhereX(), row = platform::WhereY();
  subboards::LoadSubboards();
  EXPECT_EQ(subboards::SubboardChain, nullptr) << "the old chain is released";
  EXPECT_EQ(platform::WhereX(), column) << "nothing written";
  EXPECT_EQ(platform::WhereY(), row);
  EXPECT_FALSE(fs::exists(dir + "/DATA/SUBBOARD.SL2")) << "never created";

  // Now the file exists but its tree holds no record, a different path to the same empty chain.
  Write({});
  subboards::LoadSubboards();
  EXPECT_EQ(subboards::SubboardChain, nullptr);
}

}  // namespace
