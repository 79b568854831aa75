/*
 * Checks how an order file rebuilds the installed chain of subboards. MAIL and BULLETIN, where
 * found, come first; then each line that names an entry exactly adds a copy of it, and entries not
 * named drop out. If nothing is found at all, the chain stays as it was. Each test installs a
 * chain, writes an order file into a scratch directory, applies it and reads the chain back. Read
 * faults and stops end the process, so those run in a child.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "subboards/directory.h"
#include "subboards/order_file.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/bytes.h"

namespace {

using subboards::SubboardEntry;

void InstallNames(const std::vector<std::string>& names) {
  SubboardEntry* head = nullptr;
  SubboardEntry** tail = &head;
  for (const std::string& name : names) {
    auto* e = new SubboardEntry;
    e->Name = name;
    // Derived from the name, so that a copy can be checked for more than its name.
    e->Description = "about " + name;
    e->Listed = 1;
    *tail = e;
    tail = &e->Next;
  }
  subboards::FreeSubboards();
  subboards::InstallChain(head);
}

std::vector<std::string> ChainNames() {
  std::vector<std::string> names;
  for (const SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) names.emplace_back(e->Name);
  return names;
}

struct OrderFileTest : ::testing::Test {
  std::string dir;
  void SetUp() override { dir = testsupport::MakeTempDir(); }
  void TearDown() override {
    subboards::FreeSubboards();
    testsupport::RemoveTree(dir);
  }
  // Each call overwrites the same file. The bytes go out unchanged, so CR, LF and Ctrl-Z reach the
  // reader exactly as given.
  std::string Write(const std::string& text) {
    std::string path = dir + "/MAIN.SUB";
    EXPECT_TRUE(hostwriter::WriteFile(path, hostwriter::Bytes(text.begin(), text.end())));
    return path;
  }
};

using Names = std::vector<std::string>;

// Blanks around a name are dropped, a tab is not. A line ends at CR, with one LF after it skipped,
// so "CHAT\nTECH\n" is a single line that matches nothing. In the length case TECH and 251 blanks
// fill 255 characters, and the X, the 256th, is cut off.
TEST_F(OrderFileTest, ChainFollowsTheFile) {
  const Names full = {"BULLETIN", "CHAT", "GENERAL", "MAIL", "TECH"};
  struct Case {
    const char* what;
    Names directory;
    std::string text;
    Names chain;
  } cases[] = {
      {"named lines after MAIL and BULLETIN", full, "GENERAL\r\nTECH\r\n", {"MAIL", "BULLETIN", "GENERAL", "TECH"}},
      {"MAIL twice", full, "GENERAL\r\nMAIL\r\nTECH\r\n", {"MAIL", "BULLETIN", "GENERAL", "MAIL", "TECH"}},
      {"lower case and blanks", full, "   general  \r\n", {"MAIL", "BULLETIN", "GENERAL"}},
      {"comments, indented or not", full, "#GENERAL\r\n  # GENERAL\r\n#\r\nTECH", {"MAIL", "BULLETIN", "TECH"}},
      {"a comment even when a subboard has that name", {"#X", "CHAT"}, "#X\r\nCHAT\r\n", {"CHAT"}},
      {"a tab before the name", full, "\tGENERAL\r\n", {"MAIL", "BULLETIN"}},
      {"no match, no MAIL or BULLETIN", {"CHAT", "TECH"}, "GENERAL\r\n", {"CHAT", "TECH"}},
      {"no match but MAIL", {"CHAT", "MAIL"}, "NOTHING\r\n", {"MAIL"}},
      {"MAIL found by its substring", {"CHAT", "EMAIL"}, "", {"EMAIL"}},
      {"line feeds only make one line", {"CHAT", "TECH"}, "CHAT\nTECH\n", {"CHAT", "TECH"}},
      {"an empty file", {"CHAT", "TECH"}, "", {"CHAT", "TECH"}},
      {"Ctrl-Z ends the file", {"CHAT", "TECH"}, "TECH\r\n\x1a" "CHAT\r\n", {"TECH"}},
      {"last line without a line end", {"CHAT", "TECH"}, "CHAT\r\nTECH", {"CHAT", "TECH"}},
      {"CR LF LF keeps the second LF in the line", {"CHAT", "TECH"}, "CHAT\r\n\nTECH\r\n", {"CHAT"}},
      {"only the first 255 characters count",
       {"CHAT", "TECH"},
       "TECH" + std::string(251, ' ') + "X\r\nCHAT" + std::string(252, ' ') + "\r\n",
       {"TECH", "CHAT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Installed again for each case, because applying a file replaces the chain.
    InstallNames(c.directory);
    subboards::ApplyOrderFile(Write(c.text));
    EXPECT_EQ(ChainNames(), c.chain);
  }
}

TEST_F(OrderFileTest, CopiesAreWholeAndIndexedAgain) {
  InstallNames({"GENERAL", "TECH"});
  // Naming a subboard twice needs two separate entries: one entry linked in twice would have to
  // follow itself.
  subboards::ApplyOrderFile(Write("TECH\r\nTECH\r\n"));
  ASSERT_EQ(ChainNames(), (Names{"TECH", "TECH"}));
  EXPECT_EQ(subboards::SubboardChain->Description, "about TECH");
  // The installed chain answers lookups: the later of the two exact matches.
  EXPECT_EQ(subboards::FindSubboard("TECH"), subboards::SubboardChain->Next);
  // An entry dropped from the chain must be gone from the index too.
  EXPECT_EQ(subboards::FindSubboard("GENERAL"), nullptr);
}

// A line takes the first entry of exactly its name, unlike the lookup that
// finds MAIL: that one takes the last of a name, or a name it begins or lies in.
TEST_F(OrderFileTest, ALineTakesTheFirstEntryOfExactlyItsName) {
  InstallNames({"MAIL", "MAIL", "TECH", "TECH", "TECHNICAL"});
  int position = 0;
  for (SubboardEntry* e = subboards::SubboardChain; e; e = e->Next) e->Description = std::to_string(++position);
  subboards::ApplyOrderFile(Write("TECH\r\nMAIL\r\nTECHN\r\nNICAL\r\n"));
  Names taken;
  for (const SubboardEntry* e = subboards::SubboardChain; e; e = e->Next)
    taken.push_back(std::string(e->Name) + " " + std::string(e->Description));
  // The numbers are the original positions. The leading MAIL is the last of its name, 2, while the
  // line MAIL takes the first, 1. TECHN begins TECHNICAL and NICAL lies in it, yet neither line
  // adds anything.
  EXPECT_EQ(taken, (Names{"MAIL 2", "TECH 3", "MAIL 1"}));
}

TEST_F(OrderFileTest, MissingFileChangesNothing) {
  InstallNames({"GENERAL", "MAIL"});
  // A missing file is not the same as an empty one, which would have cut this chain down to MAIL.
  subboards::ApplyOrderFile(dir + "/NOSUCH.SUB");
  EXPECT_EQ(ChainNames(), (Names{"GENERAL", "MAIL"}));
}

TEST_F(OrderFileTest, ReadFailureIsAnIoStop) {
  std::string path = Write("GENERAL\r\n");
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    InstallNames({"GENERAL"});
    // Set just before the call, so that the first read to fail is one of the order file's.
    platform::FailSyscall(platform::Syscall::Pread, 1, EIO, false);
    subboards::ApplyOrderFile(path);
  });
  EXPECT_EQ(child.ExitCode, 30) << child.Output;  // EIO is a read fault
  EXPECT_NE(child.Output.find("30"), std::string::npos);
}

void StopAtTheThirdRead(platform::Syscall call, uint64_t count) {
  if (call == platform::Syscall::Pread && count == 3) std::raise(SIGTERM);
}

// Runs as an exit step, so the number is the count of reads when the process ends.
void ReportReads() {
  testsupport::ReportFromChild(std::to_string(platform::SyscallCount(platform::Syscall::Pread)));
}

// However long the file, SIGTERM ends the pass within the piece being read.
TEST_F(OrderFileTest, AStopDuringALongFileEndsTheProcessAtTheNextPiece) {
  std::string text;
  // Makes 200000 * 6 = 1,200,000 bytes; the file must need more than three reads, or the stop
  // would have nothing to cut short.
  for (int n = 0; n < 200000; ++n) text += "TECH\r\n";
  std::string path = Write(text);
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    InstallNames({"GENERAL", "TECH"});
    platform::InstallProcessHandlers();
    platform::AddExitStep(ReportReads);
    // Starts the count afresh, so that the third read is the third of the order file.
    platform::ResetSyscallCounts();
    platform::SetSyscallHook(StopAtTheThirdRead);
    subboards::ApplyOrderFile(path);
    testsupport::ReportFromChild("finished");
  });
  EXPECT_EQ(child.ExitCode, 255);
  // No fourth read was begun after the signal, and "finished" was not reported.
  EXPECT_EQ(child.Report, "3");
}

}  // namespace
