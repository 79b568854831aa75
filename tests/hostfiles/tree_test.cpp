/*
 * Builds link-tree files on disk with the host writer, opens them as shared files and runs the two
 * readers, `TreeSearch` and `WalkInOrder`, against them. Most data goes one way: keys become
 * records, records become a tree file, `Open` writes and opens it as `sf`, and the results are
 * compared with the keys and record numbers it was built from. Record numbers count from 1 and 0
 * means no record, while the `Records` vector counts from 0. Beyond plain results, the tests pin
 * down the number of reads, the bytes left untouched around the caller's buffer, and that damaged,
 * very deep or interrupted trees still come to an end.
 */
#include "hostfiles/tree.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostfiles/state.h"
#include "platform/process/process.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/tree_writer.h"

namespace {

using hostfiles::CompareResult;
using hostfiles::SharedFile;
using hostwriter::Bytes;
using hostwriter::TreeFile;

// Size of the caller's buffer, and also the record size of the trees made by `Chain`. The
// position-wrapping test depends on it being 64, because 2^26 records of 64 bytes span exactly
// 2^32 bytes; a new value needs a new link number there.
constexpr uint32_t BufferSize = 64;

// Keys are length-prefixed strings at offset 17, compared as byte strings.
CompareResult CompareKeys(const uint8_t* key, const uint8_t* record) {
  // The first argument is the key sought and the second the stored record, so `Less` means the key
  // belongs to the left of that record. `std::string` compares its characters as unsigned bytes,
  // which gives keys above 0x7F the same order on every platform.
  std::string a = hostfiles::GetPString(key + hostfiles::TreeKeyOffset, 30);
  std::string b = hostfiles::GetPString(record + hostfiles::TreeKeyOffset, 30);
  if (a < b) return CompareResult::Less;
  return a == b ? CompareResult::Equal : CompareResult::Greater;
}

std::string KeyOf(const uint8_t* record) {
  return hostfiles::GetPString(record + hostfiles::TreeKeyOffset, 30);
}

// Keeps the order of `keys`: the record at index i carries `keys[i]`. The chain builders rely on
// this, since there the storage order decides which record hangs below which.
std::vector<Bytes> Records(uint16_t size, const std::vector<std::string>& keys) {
  std::vector<Bytes> records;
  for (const std::string& k : keys) records.push_back(hostwriter::KeyedRecord(size, k));
  return records;
}

enum class Shape { Empty, One, Balanced, RightChain };

// Pairs a tree with the record number of each key, so expectations can be written as keys and stay
// valid however the writer orders the records.
struct TreeUnderTest {
  TreeFile File;
  std::map<std::string, int32_t> Number;  // record number of each key
};

// Ascending, and just enough for three full levels: H on top, D and L below it, then B, F, J and
// N. The skipped letters leave room for keys that fall between two records, such as G.
const std::vector<std::string> SevenKeys = {"B", "D", "F", "H", "J", "L", "N"};

// An empty tree and a one-record tree go through the balanced writer as well; only the right chain
// needs the chain writer.
TreeUnderTest Build(Shape shape, uint16_t recordSize, uint32_t dataOffset) {
  TreeUnderTest t;
  std::vector<std::string> keys;
  switch (shape) {
    case Shape::Empty: break;
    case Shape::One: keys = {"M"}; break;
    case Shape::Balanced: keys = SevenKeys; break;
    case Shape::RightChain: keys = {"B", "D", "F", "H"}; break;
  }
  if (shape == Shape::RightChain) {
    t.File = hostwriter::ChainTree(recordSize, dataOffset, Records(recordSize, keys),
                                   hostwriter::ChainSide::Right);
    // A chain stores its records in the order given, so the number is simply the index plus one: B
    // is 1 and H is 4.
    for (size_t i = 0; i < keys.size(); ++i) t.Number[keys[i]] = int32_t(i + 1);
  } else {
    // The balanced writer does not store records in key order, so it reports through `numbers`
    // where each key ended up.
    std::vector<int32_t> numbers;
    t.File = hostwriter::BalancedTree(recordSize, dataOffset, Records(recordSize, keys), &numbers);
    for (size_t i = 0; i < keys.size(); ++i) t.Number[keys[i]] = numbers[i];
  }
  return t;
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    hostfiles::InitSharedFiles();
    platform::UseReadPages(false);  // the walk's and the search's reads are counted
    platform::ClearSyscallFaults();
  }
  void TearDown() override {
    // The file is closed before its directory is removed.
    hostfiles::CloseShared(sf);
    testsupport::RemoveTree(dir);
  }
  // Can be called repeatedly within one test, as the loops over cases do. The previous file has to
  // be closed first, because the assignment to `sf` below would overwrite its open state. The same
  // path is rewritten each time.
  void Open(const TreeFile& tree) {
    hostfiles::CloseShared(sf);
    const std::string path = dir + "/TREE.SL2";
    ASSERT_TRUE(hostwriter::WriteTreeFile(path, tree));
    sf = hostfiles::ClosedSharedFile;
    platform::AssignFile(sf.File, path);
    ASSERT_TRUE(hostfiles::OpenShared(sf));
  }
  // Keys in visiting order.
  std::vector<std::string> Walk(uint32_t bufferSize = BufferSize) {
    std::vector<std::string> keys;
    std::vector<uint8_t> buffer(bufferSize, 0);
    hostfiles::WalkInOrder(sf, buffer.data(), bufferSize,
                           [&](const uint8_t* record, int32_t) { keys.push_back(KeyOf(record)); });
    return keys;
  }

  std::string dir;
  SharedFile sf;
};

// One search and its expected result. On a match, `Parent` is the record above the one found, or 0
// at the root. Without a match, `Found` and `Parent` both name the last record compared, and
// `Outcome` tells on which side of it the key would go.
struct SearchCase {
  const char* What;
  Shape Tree;
  const char* Key;
  const char* Found;   // key of the found record, "" for 0
  const char* Parent;  // key of the parent record, "" for 0
  CompareResult Outcome;
};

// Searching the balanced tree for G shows the no-match rule: G is below H, so go left to D; above
// D, so go right to F; above F, which has no right link. The result is F for both numbers, with
// `Greater`. Only the empty tree yields 0 for both.
const SearchCase SearchCases[] = {
    {"empty tree", Shape::Empty, "H", "", "", CompareResult::Less},
    {"key at the root", Shape::Balanced, "H", "H", "", CompareResult::Equal},
    {"key at a leaf", Shape::Balanced, "F", "F", "D", CompareResult::Equal},
    {"key inside, left of the root", Shape::Balanced, "D", "D", "H", CompareResult::Equal},
    {"key below every key", Shape::Balanced, "A", "B", "B", CompareResult::Less},
    {"key above every key", Shape::Balanced, "Z", "N", "N", CompareResult::Greater},
    {"key between two leaves", Shape::Balanced, "G", "F", "F", CompareResult::Greater},
    {"one-record tree, equal", Shape::One, "M", "M", "", CompareResult::Equal},
    {"one-record tree, below", Shape::One, "A", "M", "M", CompareResult::Less},
    {"right-only chain, last record", Shape::RightChain, "H", "H", "F", CompareResult::Equal},
    {"right-only chain, above all", Shape::RightChain, "Z", "H", "H", CompareResult::Greater},
    {"right-only chain, below all", Shape::RightChain, "A", "B", "B", CompareResult::Less},
};

// How records lie in the file: the first starts at `DataOffset`, and the following ones are
// `RecordSize` bytes apart.
struct Layout {
  uint16_t RecordSize;
  uint32_t DataOffset;
};
// The buffer's size, a smaller record and a larger one than the caller's buffer.
const Layout Layouts[] = {{BufferSize, 24}, {30, 100}, {300, 24}};

// Runs every search against every layout, since the record size decides how much of the key buffer
// a match overwrites.
TEST_F(TreeTest, SearchCases) {
  for (const Layout& layout : Layouts) {
    for (const SearchCase& c : SearchCases) {
      SCOPED_TRACE(std::string(c.What) + ", record size " + std::to_string(layout.RecordSize));
      TreeUnderTest t = Build(c.Tree, layout.RecordSize, layout.DataOffset);
      Open(t.File);
      // An empty string stands for record number 0. A key that is not in the tree makes `at`
      // throw, so a mistyped table entry fails instead of passing as 0.
      auto number = [&](const char* key) { return *key ? t.Number.at(key) : 0; };

      // The key buffer sits inside a larger array whose tail must stay untouched.
      std::vector<uint8_t> memory(BufferSize + 16, 0xEE);
      Bytes key = hostwriter::KeyedRecord(BufferSize, c.Key);
      std::copy(key.begin(), key.end(), memory.begin());
      hostfiles::TreeSearchResult r =
          hostfiles::TreeSearch(sf, memory.data(), BufferSize, CompareKeys);

      EXPECT_EQ(r.Found, number(c.Found));
      EXPECT_EQ(r.Parent, number(c.Parent));
      EXPECT_EQ(r.Outcome, c.Outcome);
      // A match copies the smaller of the two sizes: with 30-byte records, bytes 0 to 29 come from
      // the record and 30 to 63 keep the key's bytes; with 300-byte records, all 64 are replaced.
      size_t copied = std::min<size_t>(layout.RecordSize, BufferSize);
      if (c.Outcome == CompareResult::Equal) {
        const Bytes& record = t.File.Records[size_t(r.Found) - 1];
        EXPECT_TRUE(std::equal(record.begin(), record.begin() + long(copied), memory.begin()))
            << "the matching record replaces the key buffer";
        EXPECT_TRUE(std::equal(key.begin() + long(copied), key.end(), memory.begin() + long(copied)))
            << "bytes beyond the record size stay";
      } else {
        // Without a match the caller still holds the key it searched for.
        EXPECT_TRUE(std::equal(key.begin(), key.end(), memory.begin())) << "key buffer untouched";
      }
      EXPECT_EQ(std::vector<uint8_t>(memory.begin() + BufferSize, memory.end()),
                std::vector<uint8_t>(16, 0xEE))
          << "nothing written past the buffer";
    }
  }
}

struct WalkCase {
  const char* What;
  Shape Tree;
  std::vector<std::string> Order;
  uint64_t Reads;  // preads: the tree header, each record, again each with a left subtree
};

TEST_F(TreeTest, WalkCases) {
  // The balanced tree costs 11 reads: the header, seven records, then H, D and L once more,
  // because reading their left subtrees overwrote the single buffer. The right chain has no left
  // subtree to return from, so it needs 1 + 4.
  const WalkCase cases[] = {
      {"empty tree", Shape::Empty, {}, 1},
      {"one record", Shape::One, {"M"}, 2},
      {"balanced tree stored breadth-first", Shape::Balanced, SevenKeys, 1 + 7 + 3},
      {"right-only chain: each record read once", Shape::RightChain, {"B", "D", "F", "H"}, 1 + 4},
  };
  for (const Layout& layout : Layouts) {
    for (const WalkCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + ", record size " + std::to_string(layout.RecordSize));
      Open(Build(c.Tree, layout.RecordSize, layout.DataOffset).File);
      // Reset after `Open`, so the reads made while opening are left out and the count belongs to
      // the walk alone.
      platform::ResetSyscallCounts();
      EXPECT_EQ(Walk(), c.Order);
      EXPECT_EQ(platform::SyscallCount(platform::Syscall::Pread), c.Reads);
    }
  }
}

// The walk gets only 24 of the 40 bytes and 300-byte records, so each read must be cut to the
// buffer, and the links must still be usable from that part.
TEST_F(TreeTest, WalkHandsOverRecordNumbersAndAllowsABufferSmallerThanTheRecord) {
  TreeUnderTest t = Build(Shape::Balanced, 300, 24);
  Open(t.File);
  std::vector<uint8_t> memory(40, 0xEE);
  std::vector<int32_t> numbers;
  hostfiles::WalkInOrder(sf, memory.data(), 24, [&](const uint8_t* record, int32_t n) {
    EXPECT_EQ(hostfiles::LeftLink(record), hostfiles::LeftLink(t.File.Records[n - 1].data()));
    numbers.push_back(n);
  });
  std::vector<int32_t> expected;
  // Number order differs from key order here, so the expected list is built by looking up each key
  // in ascending order.
  for (const std::string& k : SevenKeys) expected.push_back(t.Number[k]);
  EXPECT_EQ(numbers, expected);
  EXPECT_EQ(std::vector<uint8_t>(memory.begin() + 24, memory.end()), std::vector<uint8_t>(16, 0xEE));
}

// Damaged link layouts: each must end, visiting every reachable record once.
struct DamageCase {
  const char* What;
  // Left empty where only the number of visits is checked and not their order.
  std::vector<std::string> Walked;
  std::function<TreeFile()> Make;
};

// Makes n records with one-character keys from A upwards. Record 1 is the root and record n the
// deepest, so a left chain needs its keys reversed: for n = 3 it stores C, B, A, and the walk
// still yields A, B, C.
TreeFile Chain(size_t n, hostwriter::ChainSide side) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(std::string(1, char('A' + i)));
  if (side == hostwriter::ChainSide::Left) std::reverse(keys.begin(), keys.end());
  return hostwriter::ChainTree(BufferSize, 24, Records(BufferSize, keys), side);
}

TEST_F(TreeTest, DamagedLinksEndTheWalkAndTheSearch) {
  const DamageCase cases[] = {
      {"right links back to the root", {"A", "B", "C"},
       [] {
         TreeFile t = Chain(3, hostwriter::ChainSide::Right);
         // The arguments are the left link, then the right one. Index 2 is record 3, the deepest,
         // whose right link now leads back to record 1.
         hostwriter::SetLinks(t.Records[2], 0, 1);
         return t;
       }},
      {"left links back to the root", {"A", "B", "C"},
       [] {
         TreeFile t = Chain(3, hostwriter::ChainSide::Left);
         // Record 3 holds A, the end of the left chain, and its left link now leads back to C in
         // record 1.
         hostwriter::SetLinks(t.Records[2], 1, 0);
         return t;
       }},
      {"root linked to itself on both sides", {"A"},
       [] {
         TreeFile t = Chain(1, hostwriter::ChainSide::Right);
         hostwriter::SetLinks(t.Records[0], 1, 1);
         return t;
       }},
      // Without a memory of visited records this walks 2^40 paths.
      {"every record links twice to the next", {},
       [] {
         TreeFile t = Chain(40, hostwriter::ChainSide::Right);
         for (size_t i = 0; i + 1 < t.Records.size(); ++i)
           hostwriter::SetLinks(t.Records[i], int32_t(i + 2), int32_t(i + 2));
         return t;
       }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.What);
    TreeFile tree = c.Make();
    Open(tree);
    std::vector<std::string> walked = Walk();
    EXPECT_EQ(walked.size(), tree.Records.size()) << "each record once";
    if (!c.Walked.empty()) {
      EXPECT_EQ(walked, c.Walked);
    }
    // Not keys of any of these trees: below, above, between.
    for (const char* probe : {"0", "~", "AB"}) {
      Bytes key = hostwriter::KeyedRecord(BufferSize, probe);
      // In a looped tree the search may come back to a record it has already compared. It must
      // then stop with the last comparison's outcome, and as none of these trees is empty, `Found`
      // is still a real number.
      hostfiles::TreeSearchResult r = hostfiles::TreeSearch(sf, key.data(), BufferSize, CompareKeys);
      EXPECT_NE(r.Outcome, CompareResult::Equal) << probe;
      EXPECT_GT(r.Found, 0);
    }
  }
}

// A link to a record number far past any real tree, whose position wraps
// round the 32-bit offset onto a record met before: such numbers are
// remembered too, so a loop through one ends.
TEST_F(TreeTest, LinksPastMillionsOfRecordsAreRememberedToo) {
  TreeFile tree = Chain(2, hostwriter::ChainSide::Right);  // A, then B on its right
  // (N - 1) * 64 wraps round to the offset of record 2: N reads as B again.
  const int32_t wrapsToRecord2 = 2 + (1 << 26);
  // With N = 67,108,866, (N - 1) * 64 is 2^32 + 64, which leaves 64 in 32 bits: the offset of
  // record 2 within the data.
  hostwriter::SetLinks(tree.Records[1], 0, wrapsToRecord2);
  Open(tree);
  // B appears twice because N is a different number from 2, so it counts as a new record. Its
  // bytes again link to N, which is now remembered, and the walk ends.
  EXPECT_EQ(Walk(), (std::vector<std::string>{"A", "B", "B"}));
}

// A chain far deeper than any real tree: 300,000 levels of left links (the
// walk's deepest stack) and of right links.
TEST_F(TreeTest, DeepChainsAreWalkedAndSearchedWithoutRecursion) {
  constexpr size_t depth = 300000;
  for (hostwriter::ChainSide side : {hostwriter::ChainSide::Left, hostwriter::ChainSide::Right}) {
    std::vector<std::string> keys(depth);
    for (size_t i = 0; i < depth; ++i) {
      char key[16];
      // The zero padding makes byte order equal number order, for up to a million keys. With its
      // length byte, such a key ends at byte 25, inside the 28-byte records used here.
      std::snprintf(key, sizeof key, "K%06zu", i);
      keys[i] = key;
    }
    std::vector<std::string> stored = keys;
    // `keys` stays ascending as the expected visiting order, while `stored` is the order from root
    // to deepest record.
    if (side == hostwriter::ChainSide::Left) std::reverse(stored.begin(), stored.end());
    Open(hostwriter::ChainTree(28, 24, Records(28, stored), side));

    size_t visits = 0;
    bool inOrder = true;
    std::vector<uint8_t> buffer(BufferSize, 0);
    hostfiles::WalkInOrder(sf, buffer.data(), BufferSize, [&](const uint8_t* record, int32_t) {
      // One flag replaces 300,000 separate expectations, and the bound keeps a walk with too many
      // visits from indexing past `keys`.
      if (visits < depth && KeyOf(record) != keys[visits]) inOrder = false;
      ++visits;
    });
    EXPECT_EQ(visits, depth);
    EXPECT_TRUE(inOrder);

    // The last stored record is the deepest on either side, so its number is `depth` and its
    // parent's is `depth - 1`.
    const std::string& deepest = stored.back();
    Bytes key = hostwriter::KeyedRecord(BufferSize, deepest);
    hostfiles::TreeSearchResult r = hostfiles::TreeSearch(sf, key.data(), BufferSize, CompareKeys);
    EXPECT_EQ(r.Outcome, CompareResult::Equal);
    EXPECT_EQ(r.Found, int32_t(depth));
    EXPECT_EQ(r.Parent, int32_t(depth - 1));
  }
}

constexpr uint64_t ReadsBeforeStop = 1000;

// Tests for equality, not for at least, so the signal is raised once. `std::raise` delivers it
// synchronously, which fixes the point of interruption and needs no timing.
void StopAtTheThousandthRead(platform::Syscall call, uint64_t count) {
  if (call == platform::Syscall::Pread && count == ReadsBeforeStop) std::raise(SIGTERM);
}

// Runs as an exit step in the child, where it is the only way to learn how far the reading got
// before the process ended.
void ReportReads() {
  testsupport::ReportFromChild(std::to_string(platform::SyscallCount(platform::Syscall::Pread)));
}

// SIGTERM arrives deep inside a tree of 50,000 levels: the process ends at
// the next record, not at the end of the walk or search.
TEST_F(TreeTest, AStopDuringALongWalkOrSearchEndsTheProcessAtTheNextRecord) {
  constexpr size_t depth = 50000;
  struct Case {
    const char* Name;
    hostwriter::ChainSide Side;
    bool Search;
  };
  const Case cases[] = {
      {"walk down a left chain", hostwriter::ChainSide::Left, false},
      {"walk along a right chain", hostwriter::ChainSide::Right, false},
      {"search for the deepest record", hostwriter::ChainSide::Right, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> keys(depth);
    for (size_t i = 0; i < depth; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "K%06zu", i);
      keys[i] = key;
    }
    if (c.Side == hostwriter::ChainSide::Left) std::reverse(keys.begin(), keys.end());
    Open(hostwriter::ChainTree(28, 24, Records(28, keys), c.Side));
    // The signal handlers, exit step and hook are installed in a child process, so neither they
    // nor the ending reach the test runner.
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      platform::InstallProcessHandlers();
      platform::AddExitStep(ReportReads);
      // Counting starts over right before the hook is set, so the thousandth read falls inside the
      // walk or search and not in the opening of the file.
      platform::ResetSyscallCounts();
      platform::SetSyscallHook(StopAtTheThousandthRead);
      std::vector<uint8_t> buffer(BufferSize, 0);
      if (c.Search) {
        Bytes key = hostwriter::KeyedRecord(BufferSize, keys.back());
        hostfiles::TreeSearch(sf, key.data(), BufferSize, CompareKeys);
      } else {
        hostfiles::WalkInOrder(sf, buffer.data(), BufferSize, [](const uint8_t*, int32_t) {});
      }
      // Reached only if the walk or search returns. The text is not a number, so the digit check
      // below then fails and prints it.
      testsupport::ReportFromChild("finished");
    });
    EXPECT_EQ(child.ExitCode, 255);
    ASSERT_EQ(child.Report.find_first_not_of("0123456789"), std::string::npos) << child.Report;
    // One read more is allowed for the record at which the stop is noticed; finishing the chain
    // would take about 50,000.
    EXPECT_LE(std::stoull(child.Report), ReadsBeforeStop + 1);
  }
}

}  // namespace
