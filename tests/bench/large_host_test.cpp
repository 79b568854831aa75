// The generated benchmark hosts, read back through the real program and the
// I/O floor: every subboard listed with its counts, the caller at the
// deepest level of shared member trees, names on disk as the variant wants
// them, and the caller that answers each pause seeing every one.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bench/hosts/large_host.h"
#include "bench/run/caller.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "tools/hostwriter/bytes.h"

namespace {

namespace fs = std::filesystem;
using benchhosts::LargeHostShape;

// Must agree with the 50 in the shape names used below, since the expected counts are worked out
// from it.
constexpr int Subboards = 50;
constexpr int Members = 1000;

// A name that fails to parse is reported but does not stop the test, which goes on with whatever
// the shape holds.
LargeHostShape Shape(const std::string& name) {
  LargeHostShape shape;
  std::string why;
  EXPECT_TRUE(benchhosts::ParseShape(name, shape, &why)) << why;
  return shape;
}

// Text wider than the field comes back whole, not cut. The comparison comes before the subtraction
// because the sizes are unsigned and would wrap.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string RightAligned(const std::string& text, size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

// A caller whose last-read number is beyond the highest message has nothing new, hence the floor
// at 0.
int32_t NewCount(const benchhosts::GeneratedSubboard& s) {
  return std::max(0, s.HighMessage - benchhosts::CallerLastRead(s.MemberFile));
}

// The line the caller should see for subboard `index`: a member of every one.
std::string ExpectedLine(const LargeHostShape& shape, int index) {
  // Columns add up as 2 for the star, 9 for the name, 41 for description, space and dots, 4 for
  // the count, the slash, 4 for the new count and up to 18 for the name at the end: 79 in all,
  // with the slash in column 57. A description must not exceed 40 characters, or the unsigned dot
  // count wraps.
  benchhosts::GeneratedSubboard s = benchhosts::SubboardAt(shape, index);
  std::string dots(40 - s.Description.size(), '.');
  std::string line = "* " + Padded(s.Name, 9) + s.Description + " " + dots +
                     RightAligned(std::to_string(std::min(s.MessageCount, s.HighMessage)), 4) + "/" +
                     Padded(std::to_string(NewCount(s)), 4) + s.SubSysop.substr(0, 18);
  // The screen row is compared with its trailing spaces trimmed, so the padding at the end goes
  // here too.
  return line.substr(0, line.find_last_not_of(' ') + 1);
}

// The environment is pinned so that variables set in the tester's shell cannot change what the
// program prints. KeepOutput is needed because the screen is decoded from run.Output afterwards.
wholerun::CallerOptions ProgramIn(const std::string& dir) {
  wholerun::CallerOptions options;
  options.Command = {testsupport::QuorvexBinary()};
  options.WorkDir = dir;
  options.Set = {{"LC_ALL", "C"}};
  options.Unset = {"RADEZ", "QUORVEX_CHARSET", "QUORVEX_LOG"};
  options.TimeLimit = 60;
  options.KeepOutput = true;
  return options;
}

struct LargeHostTest : ::testing::Test {
  std::string dir;
  void SetUp() override { dir = testsupport::MakeTempDir(); }
  void TearDown() override { testsupport::RemoveTree(dir); }

  // The directory is named after the shape, so one test can write several hosts side by side under
  // its temporary directory.
  std::string Write(const LargeHostShape& shape) {
    std::string host = dir + "/" + benchhosts::ShapeName(shape), error;
    EXPECT_TRUE(benchhosts::WriteLargeHost(host, shape, &error)) << error;
    return host;
  }
};

// The listing of a whole run: every pause answered, the status line's node,
// the totals, and the last subboards above them in name order.
void ExpectWholeListing(const LargeHostShape& shape, const wholerun::CallerResult& run, int node) {
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Keys, benchhosts::PausesFor(Subboards)) << "a pause every 20 lines";
  EXPECT_EQ(run.BlindKeys, 0) << "every pause seen from the kernel's side";

  testsupport::ScreenResult screen = testsupport::DecodeScreen(run.Output, false);
  EXPECT_NE(screen.Row(25).find("Node " + std::to_string(node)), std::string::npos) << screen.Row(25);
  int totalsRow = 0;
  for (int row = 1; row <= 25; ++row)
    if (screen.Row(row).find("Totals:") != std::string::npos) totalsRow = row;
  ASSERT_GT(totalsRow, 4) << screen.ScreenText();

  int64_t totalMessages = 0, totalNew = 0;
  for (int i = 0; i < Subboards; ++i) {
    benchhosts::GeneratedSubboard s = benchhosts::SubboardAt(shape, i);
    totalMessages += s.HighMessage;
    totalNew += NewCount(s);
  }
  EXPECT_EQ(screen.Row(totalsRow).substr(42, 31),
            Padded("Totals:" + RightAligned(std::to_string(totalMessages), 7) + "/" +
                       std::to_string(totalNew), 31))
      << screen.ScreenText();
  for (int row = totalsRow - 1, index = Subboards - 1; row >= 4; --row, --index)
    EXPECT_EQ(screen.TrimmedRow(row), ExpectedLine(shape, index)) << "row " << row;
}

// The same lines wherever a run starts: on a multinode host, in each node's
// directory and in the single-node one beside them.
TEST_F(LargeHostTest, ProgramListsEverySubboardAndAnswersEveryPause) {
  for (const char* name : {"50x1000", "50x1000-lower", "50x1000-dos", "50x1000-nodes3", "50x1000-nodes2-lower-dos"}) {
    LargeHostShape shape = Shape(name);
    ASSERT_EQ(shape.Subboards, Subboards);
    const std::string host = Write(shape);
    const std::vector<std::string> runDirs = benchhosts::RunDirectories(shape);
    ASSERT_EQ(runDirs.size(), shape.NodeCount > 1 ? size_t(shape.NodeCount) + 1 : 1u);
    for (size_t i = 0; i < runDirs.size(); ++i) {
      SCOPED_TRACE(std::string(name) + " in " + runDirs[i]);
      const int node = i < size_t(shape.NodeCount) ? int(i) + 1 : 1;
      ExpectWholeListing(shape, wholerun::RunCaller(ProgramIn(host + "/" + runDirs[i])), node);
    }
  }
}

TEST_F(LargeHostTest, FloorReadsTheSameHostAndListsEverySubboard) {
  for (const char* name : {"50x1000", "50x1000-dos"}) {
    SCOPED_TRACE(name);
    std::string host = Write(Shape(name));
    wholerun::CallerOptions options;
    options.Command = {(fs::path(testsupport::QuorvexBinary()).parent_path() / "quorvex-floor").string()};
    options.WorkDir = host;
    // The report goes beside the host directory, not into it, so the host's own contents stay as
    // written.
    options.ErrorsPath = dir + "/floor.report";
    options.AnswerPauses = false;
    options.TimeLimit = 60;
    wholerun::CallerResult run = wholerun::RunCaller(options);
    EXPECT_EQ(run.Status, 0);
    hostwriter::Bytes report;
    ASSERT_TRUE(hostwriter::ReadFile(options.ErrorsPath, report));
    std::string text(report.begin(), report.end());
    EXPECT_NE(text.find("floor: listed 50 subboards;"), std::string::npos) << text;
    // Two opens a subboard, the configuration and node table twice, the
    // user file, the directory and the missing order file (the one failure).
    EXPECT_NE(text.find("(" + std::to_string(2 * Subboards + 7) + " opens, 1 failed,"), std::string::npos) << text;
  }
}

// Levels a search for `key` goes down, and the height of the tree, read
// straight from a member file.
struct TreeDepths {
  // Levels are counted from 1 at the root, so an empty tree has height 0 and a key found at the
  // root has depth 1.
  int Search = 0, Height = 0;
};

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never shifts
// into the sign bit of an int.
int32_t Le32(const hostwriter::Bytes& b, size_t at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

// Reads the record size at offset 2, the data start at 4 and the root's number at 12. Record n,
// counted from 1, starts at (n - 1) * size past the data start; within it the left link is at 1,
// the right link at 5 and the name's length byte at 17.
TreeDepths DepthsIn(const hostwriter::Bytes& file, const std::string& key) {
  uint16_t size = uint16_t(file[2] | file[3] << 8);
  uint32_t dataOffset = uint32_t(Le32(file, 4));
  auto record = [&](int32_t n) { return size_t(n - 1) * size + dataOffset; };
  auto name = [&](int32_t n) {
    size_t at = record(n) + 17;
    return std::string(file.begin() + long(at) + 1, file.begin() + long(at) + 1 + file[at]);
  };
  TreeDepths depths;
  // A match or a zero link ends the descent. For a key that is absent, Search is the number of
  // records visited on the way to the empty link.
  for (int32_t n = Le32(file, 12); n;) {
    ++depths.Search;
    std::string here = name(n);
    n = key == here ? 0 : Le32(file, record(n) + (key < here ? 1 : 5));
  }
  // The height comes from walking the whole tree with an explicit stack; zero links are pushed
  // like others and dropped when popped. The links must form a tree, since a loop among them would
  // keep this going forever.
  std::vector<std::pair<int32_t, int>> todo{{Le32(file, 12), 1}};
  while (!todo.empty()) {
    auto [n, level] = todo.back();
    todo.pop_back();
    if (!n) continue;
    depths.Height = std::max(depths.Height, level);
    todo.push_back({Le32(file, record(n) + 1), level + 1});
    todo.push_back({Le32(file, record(n) + 5), level + 1});
  }
  return depths;
}

TEST_F(LargeHostTest, MemberFilesAreFewSharedTreesWithTheCallerAtTheBottom) {
  LargeHostShape shape = Shape("50x1000");
  std::string host = Write(shape);
  std::string key = benchhosts::CallerName(shape);
  // DepthsIn compares bytes exactly and the tree holds upper-case names, so the caller's name is
  // folded first.
  std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; });

  std::map<ino_t, int> linksSeen;
  for (int i = 0; i < shape.Subboards; ++i) {
    benchhosts::GeneratedSubboard s = benchhosts::SubboardAt(shape, i);
    std::string mbr = host + "/" + s.Path + s.Name + ".MBR";
    struct stat st;
    ASSERT_EQ(::stat(mbr.c_str(), &st), 0) << mbr;
    EXPECT_LT(st.st_nlink, 65000u);
    // Member files shared by several subboards are hard links to one inode, so each distinct tree
    // is measured only at its first name.
    if (linksSeen[st.st_ino]++ == 0) {
      SCOPED_TRACE(mbr);
      hostwriter::Bytes file;
      ASSERT_TRUE(hostwriter::ReadFile(mbr, file));
      TreeDepths depths = DepthsIn(file, key);
      // Nine full levels hold 511 records and ten hold 1,023, so 1,000 members need at least ten.
      EXPECT_EQ(depths.Height, 10) << "1,000 members, balanced";
      EXPECT_EQ(depths.Search, depths.Height) << "the caller at the deepest level";
    }
  }
  EXPECT_EQ(int(linksSeen.size()), benchhosts::MemberFileCount(shape));
}

// Nodes that lock must not meet in a few shared files: on a multinode host
// every member file is a file of its own, with the tree of its single-node twin.
TEST_F(LargeHostTest, MultinodeMemberFilesAreEachTheirOwn) {
  LargeHostShape shape = Shape("50x1000-nodes4");
  std::string host = Write(shape);
  LargeHostShape single = shape;
  single.NodeCount = 1;
  std::string twin = Write(single);
  std::set<ino_t> inodes;
  for (int i = 0; i < shape.Subboards; ++i) {
    ASSERT_TRUE(benchhosts::SubboardAt(shape, i).Path.starts_with("../"));
    std::string mbr = host + "/" + benchhosts::BaseFileStem(shape, i) + ".MBR";
    struct stat st;
    ASSERT_EQ(::stat(mbr.c_str(), &st), 0) << mbr;
    EXPECT_EQ(st.st_nlink, 1u) << mbr;
    inodes.insert(st.st_ino);
    hostwriter::Bytes mine, shared;
    ASSERT_TRUE(hostwriter::ReadFile(mbr, mine));
    ASSERT_TRUE(hostwriter::ReadFile(twin + "/" + benchhosts::BaseFileStem(single, i) + ".MBR", shared));
    EXPECT_EQ(mine, shared) << mbr;
  }
  EXPECT_EQ(int(inodes.size()), shape.Subboards);
  EXPECT_FALSE(fs::exists(host + "/CONFIG.SL2")) << "each node has its own";
}

TEST_F(LargeHostTest, LowerCaseVariantHasNoUpperCaseNameOnDisk) {
  LargeHostShape shape = Shape("50x1000-lower");
  std::string host = Write(shape);
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(host)) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(std::count_if(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), 0) << name;
    // Directories have their names checked as well but add nothing to the count. Hard links count
    // once for each name.
    files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 4 + 3 * Subboards + 2 * benchhosts::MemberFileCount(shape))
      << "configuration, data files, bases, shared files";
}

// The inode number tells reuse from rewriting: an untouched file keeps its inode, while a host
// written anew has a different one.
TEST_F(LargeHostTest, CachedHostIsWrittenOnceAndRewrittenWhenItsStampIsWrong) {
  LargeHostShape shape = Shape("20x100");
  std::string error;
  std::string first = benchhosts::CachedLargeHost(dir, shape, &error);
  ASSERT_FALSE(first.empty()) << error;
  struct stat before, after;
  ASSERT_EQ(::stat((first + "/CONFIG.SL2").c_str(), &before), 0);
  EXPECT_EQ(benchhosts::CachedLargeHost(dir, shape, &error), first);
  ASSERT_EQ(::stat((first + "/CONFIG.SL2").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "reused as it stood";

  ASSERT_TRUE(hostwriter::WriteFile(first + "/.bench-host", {'o', 'l', 'd'}));
  EXPECT_EQ(benchhosts::CachedLargeHost(dir, shape, &error), first);
  ASSERT_EQ(::stat((first + "/CONFIG.SL2").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written again";
  // No partly written directory carrying this process's number may be left beside the finished
  // host.
  EXPECT_FALSE(fs::exists(first + ".part-" + std::to_string(::getpid())));
}

TEST_F(LargeHostTest, CallerLeavesAPauseUnansweredAndTimesTheAnswers) {
  wholerun::CallerOptions options = ProgramIn(Write(Shape("50x1000")));
  options.IdlePause = 1;
  options.IdleSeconds = 0.5;
  options.AnswerDelay = 0.05;
  wholerun::CallerResult run = wholerun::RunCaller(options);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Keys, 2);
  EXPECT_EQ(run.BlindKeys, 0);
  ASSERT_TRUE(run.Idle.Measured);
  EXPECT_GE(run.Idle.Seconds, 0.5);
  // 0.55 seconds is the 0.5 of the idle pause plus the 0.05 delay before the other answer.
  EXPECT_GE(run.Wall, 0.55) << "the key came only after the idle time";
  EXPECT_EQ(run.AnswerTimes.size(), 2u) << "the idle pause and the delayed one";
}

// The benchmark's lock watch, preloaded into the program: a wait for a DOS
// node's lock is noted with the file, the bytes and the holder's process; a
// reader's lock, and a lock in a page beside the bytes read, are no wait.
TEST_F(LargeHostTest, LockWatchNotesEveryWaitAndWhoseLockItWas) {
  using testsupport::LockKind;
  LargeHostShape shape = Shape("50x1000-nodes2");
  const std::string host = Write(shape);
  const std::string members = fs::canonical(host + "/" + benchhosts::BaseFileStem(shape, 0) + ".MBR").string();
  const std::string watch = dir + "/locks";
  wholerun::CallerOptions options = ProgramIn(host + "/" + benchhosts::NodeDirectory(1));
  options.Set.push_back({"LD_PRELOAD", testsupport::BuildDir() + "/libquorvex-lockwatch.so"});
  options.Set.push_back({"LOCKWATCH_FILE", watch});
  // The sanitized program's runtime is loaded after the watch.
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.Set.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"});
  auto noted = [&] { return testsupport::ReadText(watch); };

  // Bytes 3900-3909 lie in the member file's first page, in a record no search for the caller reads.
  testsupport::LockHolder reader = testsupport::HoldLock(members, 0, 12, LockKind::Shared);
  testsupport::LockHolder beside = testsupport::HoldLock(members, 3900, 10, LockKind::ClassicExclusive);
  ASSERT_TRUE(reader.Locked && beside.Locked);
  wholerun::CallerResult run = wholerun::RunCaller(options);
  testsupport::EndHolder(reader);
  testsupport::EndHolder(beside);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(noted(), "");

  // The root record, which every search reads, held by a DOS node until the
  // program has waited for it once.
  testsupport::LockHolder dosNode = testsupport::HoldLock(members, 24, 128, LockKind::ClassicExclusive);
  ASSERT_TRUE(dosNode.Locked);
  std::future<void> letGo = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3000 && noted().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    testsupport::ReleaseLock(dosNode);
  });
  run = wholerun::RunCaller(options);
  letGo.wait();
  EXPECT_EQ(run.Status, 0);
  std::istringstream lines(noted());
  std::string at, path, holder;
  int64_t start = 0, length = 0;
  ASSERT_TRUE(lines >> at >> path >> start >> length >> holder) << noted();
  EXPECT_EQ(path, members);
  EXPECT_EQ(start, 24);
  EXPECT_EQ(length, 128);
  EXPECT_EQ(holder, std::to_string(dosNode.Pid));
  testsupport::EndHolder(dosNode);
}

TEST(LargeHostShapes, NamesParseBackAndBadOnesAreRefused) {
  for (const char* name : {"500x65535", "5000x65535-lower", "50000x1000-dos", "50x1000-lower-dos", "50x1000-nodes4"}) {
    LargeHostShape shape;
    ASSERT_TRUE(benchhosts::ParseShape(name, shape)) << name;
    EXPECT_EQ(benchhosts::ShapeName(shape), name);
  }
  for (const char* name : {"", "5000", "5000x", "x100", "0x100", "5000x0", "5000x100-upper", "200000x100",
                           "50x100-nodes", "50x100-nodes999", "10000x1000-nodes2"}) {
    LargeHostShape shape;
    std::string why;
    EXPECT_FALSE(benchhosts::ParseShape(name, shape, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

}  // namespace
