#include "platform/dos/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos/dospath.h"
#include "platform/line/keyboard.h"
#include "platform/machine/machine.h"
#include "platform/multitasker/multitasker.h"
#include "platform/system/environment.h"
#include "platform/system/posix/syscalls_posix.h"
#include "platform/system/syscalls.h"
#include "platform/testing.h"
#include "tests/support/dos_path_parts.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tests/support/sim_machine.h"
#include "tests/support/transfer_faults.h"
#include "tools/hostwriter/bytes.h"

namespace {

using platform::DosFile;
using platform::LockMode;
using platform::Syscall;

// A failed assertion here ends only this helper, not the test that called it.
void WriteFile(const std::string& path, const std::string& text) {
  ASSERT_TRUE(hostwriter::WriteFile(path, hostwriter::Bytes(text.begin(), text.end()))) << path;
}

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(::mkdir((dir + "/Data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir + "/Data/Sub").c_str(), 0755), 0);
    WriteFile(dir + "/Data/Sub/USER.SL2", "0123456789abcdefghij");
    platform::ClearSyscallFaults();
    platform::ResetSyscallCounts();
    platform::EnableShareChecks(false);
    platform::UseReadPages(true);
  }
  void TearDown() override {
    for (DosFile* f : {&a, &b}) platform::CloseFile(*f);
    platform::ClearSyscallFaults();
    platform::EnableShareChecks(false);
    ::unsetenv("QUORVEX_DRIVE_Q");
    ::unsetenv("QUORVEX_DRIVE_r");
    testsupport::RemoveTree(dir);
  }
  int Open(DosFile& f, const std::string& dosPath, uint8_t mode = platform::OpenReadWriteDenyNone) {
    platform::AssignFile(f, dosPath);
    return platform::OpenFile(f, mode);
  }

  std::string dir;
  DosFile a, b;
};

TEST_F(DosFileTest, DosPathsMapToNativePaths) {
  ::setenv("QUORVEX_DRIVE_Q", dir.c_str(), 1);
  ::setenv("QUORVEX_DRIVE_r", (dir + "/Data").c_str(), 1);
  ::unsetenv("QUORVEX_DRIVE_Z");
  ::unsetenv("QUORVEX_DRIVE_z");
  const std::string file = dir + "/Data/Sub/USER.SL2";
  struct Case {
    std::string Dos;
    int Code;
    std::string Native;
  };
  // A name not found in the last place still resolves, spelled as written, since the caller may
  // only want to know where it would be. A directory not found, an unset drive, or a file used as
  // a directory gives DosPathNotFound.
  const Case cases[] = {
      {"Q:\\DATA\\SUB\\USER.SL2", 0, file},
      {"q:/data/sub/user.sl2", 0, file},
      {"Q:\\Data/Sub\\\\User.Sl2", 0, file},
      {"R:SUB\\USER.SL2", 0, file},  // lower-case variable, no root separator
      {dir + "/data/SUB/user.sl2", 0, file},
      {"Z:\\USER.SL2", platform::DosPathNotFound, ""},
      {"Q:\\NOWHERE\\USER.SL2", platform::DosPathNotFound, ""},
      {"Q:\\DATA\\SUB\\USER.SL2\\X", platform::DosPathNotFound, ""},
      {"Q:\\DATA\\SUB\\NEW.SL2", 0, dir + "/Data/Sub/NEW.SL2"},
  };
  for (const Case& c : cases) {
    std::string native;
    EXPECT_EQ(platform::ResolveDosPath(c.Dos, native), c.Code) << c.Dos;
    if (c.Code == 0) {
      EXPECT_EQ(native, c.Native) << c.Dos;
    }
  }
}

TEST_F(DosFileTest, PathsComeApartIntoABaseAndComponents) {
  ::setenv("QUORVEX_DRIVE_Q", "/srv/bbs", 1);
  ::unsetenv("QUORVEX_DRIVE_Z");
  ::unsetenv("QUORVEX_DRIVE_z");
  struct Case {
    std::string Dos;
    int Code;
    std::string Base;
    std::vector<std::string> Components;
  };
  // Splitting works on the text alone: case is kept, "." and ".." stay as components, and repeated
  // or trailing separators add none. /srv/bbs need not exist for this.
  const Case cases[] = {
      {"DATA\\USER.SL2", 0, ".", {"DATA", "USER.SL2"}},
      {"\\DATA//.\\..\\", 0, "/", {"DATA", ".", ".."}},
      {"Q:MSG\\GENERAL.HDR", 0, "/srv/bbs", {"MSG", "GENERAL.HDR"}},
      {"", 0, ".", {}},
      {"Z:\\USER.SL2", platform::DosPathNotFound, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Dos);
    platform::DosPathParts parts;
    ASSERT_EQ(platform::SplitDosPath(c.Dos, parts), c.Code);
    EXPECT_EQ(parts.Base, c.Base);
    EXPECT_EQ(parts.Components, c.Components);
  }
}

// A path written with plain "/" is taken whole; any other is rebuilt a
// character at a time. Both ways must give the components joined by "/" after
// the base, whatever the separators and wherever they stand (the quick check
// reads eight characters at a time, its last block overlapping the one before).
TEST_F(DosFileTest, WrittenPathsBecomeTheirComponentsJoined) {
  // Builds the expected path the plain way. A base of "." is left out in front of names and comes
  // back only when there are none; a base of "/" gets no second slash.
  auto joined = [](const std::string& dos) {
    platform::DosPathParts parts;
    EXPECT_EQ(platform::SplitDosPath(dos, parts), 0) << dos;
    std::string path = parts.Base == "." ? "" : parts.Base;
    for (const std::string& name : parts.Components)
      path += (path.empty() || path.back() == '/' ? "" : "/") + name;
    return path.empty() ? std::string(".") : path;
  };
  const char* separators[] = {"/", "\\", "//", "\\/", "/\\", "///"};
  // Lengths up to 26 cover fewer than eight characters, whole blocks of eight and blocks with a
  // remainder, and the separator is put at each position, both ends included.
  for (size_t length = 1; length <= 26; ++length)
    for (size_t at = 0; at <= length; ++at)
      for (const char* first : separators)
        for (const char* second : {"", "/", "\\"}) {
          std::string dos;
          for (size_t i = 0; i < length; ++i) dos += char('A' + i % 26);
          dos.insert(at, first);
          // The second separator goes five places further on, or at the end if the text is
          // shorter. With length 8, at 3, "\\" and "/", the path is ABC\DEFG/H and must become
          // ABC/DEFG/H.
          dos.insert(std::min(dos.size(), at + 5), second);
          platform::DosPathView view;
          ASSERT_EQ(platform::SplitDosPathView(dos, view), 0) << dos;
          platform::NativePath native;
          ASSERT_TRUE(platform::LiteralPath(view, native)) << dos;
          ASSERT_EQ(std::string(native.Text, native.Length), joined(dos)) << dos;
        }
}

TEST_F(DosFileTest, RelativePathsStartAtTheCurrentDirectory) {
  // The current directory belongs to the process, so it is saved here and put back before the test
  // ends. getcwd allocates the text when given no buffer, hence the free below.
  char* saved = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir((dir + "/Data").c_str()), 0);
  std::string native;
  EXPECT_EQ(platform::ResolveDosPath("sub\\user.sl2", native), 0);
  // The result stays relative and has no "./" in front.
  EXPECT_EQ(native, "Sub/USER.SL2");
  EXPECT_EQ(Open(a, "SUB\\USER.SL2"), platform::DosOk);
  ASSERT_EQ(::chdir(saved), 0);
  std::free(saved);
}

// Opens, compares the first byte and closes again, so that the same DosFile can be used for the
// next question. When a failure is expected there is nothing to read or close.
void ExpectOpens(DosFile& f, const std::string& dosPath, int code, const std::string& content) {
  platform::AssignFile(f, dosPath);
  ASSERT_EQ(platform::OpenFile(f, platform::OpenReadOnly), code);
  if (code != 0) return;
  char byte = 0;
  uint16_t got = 0;
  ASSERT_EQ(platform::ReadAt(f, 0, &byte, 1, got), platform::DosOk);
  EXPECT_EQ(std::string(1, byte), content);
  platform::CloseFile(f);
}

TEST_F(DosFileTest, ExactNameWinsOverOneThatDiffersInCase) {
  const std::string data = dir + "/Data";
  const std::pair<std::string, std::string> files[] = {{"ABC", "u"}, {"abc", "l"}, {"Abc", "m"}};
  for (const auto& [name, content] : files) WriteFile(data + "/" + name, content);
  // Through "DATA" the path is walked, and the last name is looked up in a listing of Data.
  for (const std::string& way : {data, dir + "/DATA"})
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(way + "/" + name);
      std::string native;
      ASSERT_EQ(platform::ResolveDosPath(way + "/" + name, native), 0);
      EXPECT_EQ(native, data + "/" + name);
      ExpectOpens(a, way + "/" + name, 0, content);
    }
  std::string native;
  ASSERT_EQ(platform::ResolveDosPath(data + "/aBC", native), 0);
  EXPECT_EQ(native, data + "/ABC") << "the smallest of the names that match";
}

// A time stamp an hour or more in the past, another at every call, as a
// host's directories have long after they were set up.
time_t OldStamp() {
  // The count takes one more second off at each call, so two calls within the same second give
  // different stamps.
  static time_t calls = 0;
  return ::time(nullptr) - 3600 - calls++;
}

// Sets the access and the modification time. It has to come after the changes in a directory,
// since adding, renaming or removing an entry sets the modification time to now.
void SetDirectoryTime(const std::string& path, time_t stamp) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = stamp;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(DosFileTest, NamesAsWrittenOpenWithoutAnyLookup) {
  ::setenv("QUORVEX_DRIVE_Q", dir.c_str(), 1);
  // Five ways to write the same path, with native, DOS, doubled and mixed separators, but each
  // name in its true case. The name can therefore be opened directly, and one open with no stat or
  // directory read is all that is allowed.
  for (const std::string& path : {dir + "/Data/Sub/USER.SL2", dir + "\\Data\\\\Sub\\USER.SL2",
                                   std::string("Q:Data\\Sub\\USER.SL2"), std::string("Q:\\Data/Sub/USER.SL2"),
                                   std::string("Q:Data/Sub/USER.SL2")}) {
    SCOPED_TRACE(path);
    platform::ResetSyscallCounts();
    ASSERT_EQ(Open(a, path), platform::DosOk);
    EXPECT_EQ(platform::SyscallCount(Syscall::Open), 1u);
    EXPECT_EQ(platform::SyscallCount(Syscall::Stat), 0u);
    EXPECT_EQ(platform::SyscallCount(Syscall::DirScan), 0u);
    platform::CloseFile(a);
  }

  // Mis-cased: a stat for the root and each directory on the way, one more
  // for each name not as written; the listings are read once, and the way
  // to the file's directory is remembered: again, one stat of that directory.
  uint64_t depth = 0;
  // Counts the names in the temporary directory's own path, since each one on the way costs a
  // stat. For a directory /tmp/x the depth is 2, and the first open is expected to make 1 + 2 + 2
  // + 2 = 7 stats, the second 1.
  std::string_view rest = dir;
  while (!platform::NextComponent(rest).empty()) ++depth;
  // SetUp has only just made these directories; they get old stamps before the first open, so both
  // opens meet the same ones.
  for (const std::string& d : {dir, dir + "/Data", dir + "/Data/Sub"}) SetDirectoryTime(d, OldStamp());
  for (bool again : {false, true}) {
    SCOPED_TRACE(again ? "again" : "first");
    platform::ResetSyscallCounts();
    ASSERT_EQ(Open(a, dir + "/DATA/SUB/user.sl2"), platform::DosOk);
    EXPECT_EQ(platform::SyscallCount(Syscall::Stat), again ? 1 : 1 + depth + 2 + 2);
    if (again) {
      EXPECT_EQ(platform::SyscallCount(Syscall::DirScan), 0u);
    }
    platform::CloseFile(a);
  }
}

// Each step changes the directory (or not) and asks for "new.sl2" in it.
struct ListingStep {
  const char* What;
  std::function<void(const std::string& sub)> Change;
  int Code;
  std::string Content;  // the file's first byte, when it opens
};

// The steps build on one another and must run in this order. "Larger" and "smaller" speak of the
// names: NEW.SL2 sorts before new.SL2, so while both exist the first is opened and gives "1". No
// step creates new.sl2 exactly as asked for, so a match always goes through the listing.
std::vector<ListingStep> StepsOfAName() {
  return {
      {"not there yet", [](const std::string&) {}, platform::DosFileNotFound, ""},
      {"appears", [](const std::string& sub) { WriteFile(sub + "/New.Sl2", "1"); }, 0, "1"},
      {"asked again", [](const std::string&) {}, 0, "1"},
      {"changes case",
       [](const std::string& sub) { ASSERT_EQ(::rename((sub + "/New.Sl2").c_str(), (sub + "/NEW.SL2").c_str()), 0); },
       0, "1"},
      {"a second one that differs only in case, larger",
       [](const std::string& sub) { WriteFile(sub + "/new.SL2", "2"); }, 0, "1"},
      {"the smaller goes", [](const std::string& sub) { ASSERT_EQ(::unlink((sub + "/NEW.SL2").c_str()), 0); }, 0, "2"},
      {"disappears", [](const std::string& sub) { ASSERT_EQ(::unlink((sub + "/new.SL2").c_str()), 0); },
       platform::DosFileNotFound, ""},
  };
}

TEST_F(DosFileTest, RememberedListingsFollowTheDirectory) {
  const std::string sub = dir + "/Data/Sub";
  for (const ListingStep& step : StepsOfAName()) {
    SCOPED_TRACE(step.What);
    step.Change(sub);
    // Every change leaves the directory another time stamp, as changes do.
    SetDirectoryTime(sub, OldStamp());
    // The first question may read the directory anew; the second must answer from memory, also
    // when the answer is that there is no such file.
    for (const char* ask : {"first", "second"}) {
      SCOPED_TRACE(ask);
      platform::ResetSyscallCounts();
      ExpectOpens(a, dir + "/Data/Sub/new.sl2", step.Code, step.Content);
      if (std::string(ask) == "second") {
        EXPECT_EQ(platform::SyscallCount(Syscall::DirScan), 0u) << "the listing is remembered";
      }
    }
  }
}

// A file system whose time stamps step by two seconds, as stat shows it
// through the table: a name made in the step its directory was read in
// leaves the directory's time stamps as they were.
struct TwoSecondStamps {
  static inline int (*RealStat)(const char*, struct stat*) = nullptr;
  static int Stat(const char* path, struct stat* info) {
    int result = RealStat(path, info);
    for (struct timespec* t : {&info->st_atim, &info->st_mtim, &info->st_ctim}) {
      t->tv_sec &= ~time_t(1);
      t->tv_nsec = 0;
    }
    return result;
  }
  TwoSecondStamps() {
    RealStat = platform::posix::ActiveSyscallTable().Stat;
    platform::posix::ActiveSyscallTable().Stat = Stat;
  }
  ~TwoSecondStamps() { platform::posix::ActiveSyscallTable().Stat = RealStat; }
};

TEST_F(DosFileTest, ListingsOfDirectoriesChangedJustNowAreReadAgain) {
  TwoSecondStamps stamps;
  const std::string sub = dir + "/Data/Sub";
  for (const ListingStep& step : StepsOfAName()) {
    SCOPED_TRACE(step.What);
    step.Change(sub);
    ExpectOpens(a, dir + "/Data/Sub/new.sl2", step.Code, step.Content);
  }
}

// A way remembered is taken only while it leads to the directory it found:
// one put in its place, or none there, is walked to as on the first open.
TEST_F(DosFileTest, RememberedWaysFollowTheDirectory) {
  const std::string data = dir + "/Data";
  // Asks twice, so that both the fresh walk and the remembered one have to give the same answer.
  auto opens = [&](int code, const std::string& content) {
    for (const char* ask : {"first", "second"}) {
      SCOPED_TRACE(ask);
      ExpectOpens(a, dir + "/DATA/SUB/user.sl2", code, content);
    }
  };
  WriteFile(data + "/Sub/USER.SL2", "1");
  opens(0, "1");
  // The directory found before lives on as Old, and another one takes a name that matches SUB just
  // as well. A way that kept the old directory would still give "1" here.
  ASSERT_EQ(::rename((data + "/Sub").c_str(), (data + "/Old").c_str()), 0);
  ASSERT_EQ(::mkdir((data + "/sub").c_str(), 0755), 0);
  WriteFile(data + "/sub/user.SL2", "2");
  opens(0, "2");
  testsupport::RemoveTree(data + "/sub");
  // With no match for SUB left, the answer is a path not found, not a file not found.
  opens(platform::DosPathNotFound, "");
  // The first directory comes back under the name SUB, and its file must be found again after the
  // failed walks.
  ASSERT_EQ(::rename((data + "/Old").c_str(), (data + "/SUB").c_str()), 0);
  opens(0, "1");
}

TEST_F(DosFileTest, AListingCutShortByAReadErrorIsNotTrusted) {
  const std::string sub = dir + "/Data/Sub";
  for (const char* name : {"A.SL2", "B.SL2", "C.SL2"}) WriteFile(sub + "/" + name, "x");
  SetDirectoryTime(sub, OldStamp());
  platform::FailSyscall(Syscall::DirScan, 2, EIO, false);  // the listing's first entry, then nothing
  // The listing breaks off before it is known to hold C.SL2, so this open fails.
  EXPECT_EQ(Open(a, dir + "/Data/Sub/c.sl2", platform::OpenReadOnly), platform::DosFileNotFound);
  // The directory and its stamp are unchanged, yet the file is found: had the broken listing been
  // remembered, this open would fail as well.
  EXPECT_EQ(Open(a, dir + "/Data/Sub/c.sl2", platform::OpenReadOnly), platform::DosOk);
}

TEST_F(DosFileTest, OpenNeverCreates) {
  EXPECT_EQ(Open(a, dir + "/NEW.SL2"), platform::DosFileNotFound);
  EXPECT_FALSE(a.IsOpen);
  EXPECT_EQ(::access((dir + "/NEW.SL2").c_str(), F_OK), -1);
  EXPECT_EQ(Open(a, dir + "/NOPE/NEW.SL2"), platform::DosPathNotFound);
  EXPECT_EQ(Open(a, dir + "/Data"), platform::DosAccessDenied) << "a directory is no file";
  // The system would let a directory be opened for reading, so the refusal has to come from
  // OpenFile itself.
  EXPECT_EQ(Open(a, dir + "/Data", platform::OpenReadOnly), platform::DosAccessDenied);
}

TEST_F(DosFileTest, FileWithoutWriteBitsIsReadOnlyForEveryone) {
  const std::string path = dir + "/Data/Sub/USER.SL2";
  // Root passes the system's own permission check, so the missing write bits have to be looked at
  // separately for the refusal to hold for every user.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(Open(a, path), platform::DosAccessDenied);
  EXPECT_FALSE(a.IsOpen);
  EXPECT_EQ(Open(a, path, platform::OpenReadOnly), platform::DosOk);
  uint8_t byte;
  uint16_t got;
  // The open itself was fine; writing through it is refused as a bad handle, not as access denied.
  EXPECT_EQ(platform::WriteAt(a, 0, "x", 1, got), platform::DosInvalidHandle) << "opened for reading";
  EXPECT_EQ(platform::ReadAt(a, 0, &byte, 1, got), platform::DosOk);
  EXPECT_EQ(byte, '0');
}

// Any one write bit keeps a file writable: the read-only attribute is the
// absence of all three. The owner without its own write bit is refused by
// the system itself unless it is root.
TEST_F(DosFileTest, AnyWriteBitMakesTheFileReadWrite) {
  const std::string path = dir + "/Data/Sub/USER.SL2";
  // The system judges the owner by the owner bits alone: in mode 0466 others may write, but the
  // owner may not. Root passes, so those three rows depend on who runs the test. 0555 and 0000
  // have no write bit and are refused even for root.
  const bool root = ::geteuid() == 0;
  struct Case {
    mode_t Mode;
    bool Opens;
  } cases[] = {{0644, true}, {0466, root}, {0446, root}, {0464, root}, {0555, false}, {0000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.Mode);
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    EXPECT_EQ(Open(a, path), c.Opens ? platform::DosOk : platform::DosAccessDenied);
    EXPECT_EQ(a.IsOpen, c.Opens);
    platform::CloseFile(a);
  }
}

TEST_F(DosFileTest, DataFilesNeverLandOnTheStandardDescriptors) {
  // Runs in a child process, because closing the standard descriptors would take them from the
  // test program itself.
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    ::close(STDIN_FILENO);
    ::close(STDERR_FILENO);
    DosFile f;
    platform::AssignFile(f, dir + "/Data/Sub/USER.SL2");
    int code = platform::OpenFile(f, platform::OpenReadWriteDenyNone);
    // Descriptor 0 is the lowest free number, so a plain open would return it. The file must be
    // above 2 and close on exec, and 0 must still be closed afterwards.
    int flags = ::fcntl(f.Handle, F_GETFD);
    ::_exit(code == 0 && f.Handle > 2 && (flags & FD_CLOEXEC) && ::fcntl(0, F_GETFD) == -1 ? 0 : 1);
  });
  EXPECT_EQ(child.ExitCode, 0);
}

TEST_F(DosFileTest, TransfersLoopOverShortTransfersAndInterruptions) {
  ASSERT_EQ(Open(a, dir + "/Data/Sub/USER.SL2"), platform::DosOk);
  // At most 3 bytes move per call, so 20 bytes take six full pieces and one of 2. The interrupted
  // second call moves nothing and is made again, which gives 8.
  platform::CapTransfers(3);
  platform::FailSyscall(Syscall::Pread, 2, EINTR, false);
  char buffer[20];
  uint16_t got = 0;
  ASSERT_EQ(platform::ReadAt(a, 0, buffer, 20, got), platform::DosOk);
  EXPECT_EQ(got, 20);
  EXPECT_EQ(std::string(buffer, 20), "0123456789abcdefghij");
  EXPECT_EQ(platform::SyscallCount(Syscall::Pread), 8u) << "7 pieces and one interruption";

  // Seven bytes go out as 3, 3 and 1. They start at 18 in a file of 20, so the file grows to 25.
  platform::ResetSyscallCounts();
  ASSERT_EQ(platform::WriteAt(a, 18, "KLMNOPQ", 7, got), platform::DosOk);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(platform::SyscallCount(Syscall::Pwrite), 3u);
  platform::CapTransfers(0);
  uint32_t size = 0;
  ASSERT_EQ(platform::FileSize(a, size), platform::DosOk);
  EXPECT_EQ(size, 25u);

  // At the end of the file a read is short, not failed.
  ASSERT_EQ(platform::ReadAt(a, 20, buffer, 10, got), platform::DosOk);
  EXPECT_EQ(got, 5);
  // Starting beyond the end is no error either: the code is DosOk and the count is 0.
  ASSERT_EQ(platform::ReadAt(a, 400, buffer, 10, got), platform::DosOk);
  EXPECT_EQ(got, 0);
}

TEST_F(DosFileTest, ErrnoMapsToDosCodes) {
  struct Case {
    int Errno;
    int Code;
  };
  const Case opens[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {EACCES, 5}, {EPERM, 5},
                        {EBADF, 6},  {ENOSPC, 101}, {EFBIG, 101}, {EIO, 30}, {EXDEV, 31}};
  for (const Case& c : opens) {
    // The number counts calls from the moment the fault is set, so 1 fails the next open although
    // earlier rounds have already made some. The last argument makes it fail once only.
    platform::FailSyscall(Syscall::Open, 1, c.Errno, false);
    EXPECT_EQ(Open(a, dir + "/Data/Sub/USER.SL2"), c.Code) << c.Errno;
    EXPECT_EQ(platform::LastSystemError(), c.Errno);
  }
  ASSERT_EQ(Open(a, dir + "/Data/Sub/USER.SL2"), platform::DosOk);
  // The same errno can mean something else here: EACCES is 5 for an open, but 33 for a lock, where
  // it tells of a conflict just as EAGAIN does.
  const Case locks[] = {{EAGAIN, 33}, {EACCES, 33}, {ENOLCK, 36}, {EINVAL, 1}, {EBADF, 6}};
  for (const Case& c : locks) {
    platform::FailSyscall(Syscall::Fcntl, 1, c.Errno, false);
    EXPECT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12), c.Code) << c.Errno;
  }
  char buffer[4];
  uint16_t got;
  platform::FailSyscall(Syscall::Pwrite, 1, ENOSPC, false);
  EXPECT_EQ(platform::WriteAt(a, 0, "abcd", 4, got), platform::DosShortWrite);
  // No fault is set for this one; -1 is not a descriptor, and the file below was never opened.
  EXPECT_EQ(platform::SetRegionLock(-1, LockMode::Lock, 0, 12), platform::DosInvalidHandle);
  DosFile closed;
  EXPECT_EQ(platform::ReadAt(closed, 0, buffer, 4, got), platform::DosInvalidHandle);
}

// A file of `size` bytes, byte i being i * 7 + seed (mod 256).
std::string Pattern(size_t size, int seed = 0) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = char((i * 7 + size_t(seed)) & 0xFF);
  return text;
}

// The text is cut to the bytes that really came, so a short read gives a shorter string. The DOS
// code comes back through `code`.
std::string ReadPiece(DosFile& f, uint32_t at, uint16_t count, int& code) {
  std::string piece(count, '\0');
  uint16_t got = 0;
  code = platform::ReadAt(f, at, piece.data(), count, got);
  piece.resize(got);
  return piece;
}

// The same answers as reads made one call each, in fewer calls: every piece
// inside the first page, and a file read piece after piece a page at a time.
TEST_F(DosFileTest, ReadsNearTheStartOfAFileShareOneCall) {
  const std::string text = Pattern(10000);
  WriteFile(dir + "/BIG.SL2", text);
  // The calls are a running total, so the order of the rows matters. The page from 0 covers 0 to
  // 4095, and 3968 + 128 ends exactly there. The read at 4050 would end at 4150, so a new page
  // runs from 4050 to 8145, and the read at 8146 follows on directly. 2000 is neither inside that
  // window nor next to it.
  struct Piece {
    uint32_t At;
    uint16_t Count;
    uint64_t Calls;  // preads made so far
  } pieces[] = {
      {0, 12, 1},      // the page from 0 is read
      {12, 128, 1},    // inside it
      {3968, 128, 1},  // its last bytes
      {4050, 100, 2},  // runs past its end: a page from here
      {4150, 300, 2},  // inside that one
      {8146, 12, 3},   // just where it ends: the rest of the file
      {9000, 50, 3},
      {2000, 50, 4},   // elsewhere: as asked, each time
      {2000, 50, 5},
      {0, 12, 6},      // the first page again
      {9990, 40, 8},   // past the end: short, in the plain read's two calls
  };
  ASSERT_EQ(Open(a, dir + "/BIG.SL2"), platform::DosOk);
  for (const Piece& p : pieces) {
    SCOPED_TRACE(std::to_string(p.At) + "+" + std::to_string(p.Count));
    int code = -1;
    std::string piece = ReadPiece(a, p.At, p.Count, code);
    EXPECT_EQ(code, platform::DosOk);
    // substr stops at the end of the text too, so at 9990 both sides have 10 bytes.
    EXPECT_EQ(piece, text.substr(p.At, p.Count));
    EXPECT_EQ(platform::SyscallCount(Syscall::Pread), p.Calls);
  }
}

// What the program writes through any handle, what another program wrote
// before a wait, and a file closed and another opened on the same descriptor
// are read as they are, never from an old page.
TEST_F(DosFileTest, ReadWindowsNeverOutliveAWriteOrTheirFile) {
  WriteFile(dir + "/ONE.SL2", Pattern(6000, 1));
  WriteFile(dir + "/TWO.SL2", Pattern(6000, 2));
  int code = -1;
  ASSERT_EQ(Open(a, dir + "/ONE.SL2"), platform::DosOk);
  ASSERT_EQ(Open(b, dir + "/ONE.SL2"), platform::DosOk);
  EXPECT_EQ(ReadPiece(a, 0, 16, code), Pattern(6000, 1).substr(0, 16));
  uint16_t moved = 0;
  ASSERT_EQ(platform::WriteAt(b, 4, "WXYZ", 4, moved), platform::DosOk);
  EXPECT_EQ(ReadPiece(a, 0, 8, code), Pattern(6000, 1).substr(0, 4) + "WXYZ");

  // Another program writes; after a wait the file is read as it is now.
  int other = ::open((dir + "/ONE.SL2").c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(other, "abcd", 4, 0), 4);
  ::close(other);
  platform::WaitOnLine(1000, platform::InputWatch::None, platform::OutputWatch::HangUp);
  EXPECT_EQ(ReadPiece(a, 0, 8, code), "abcdWXYZ");

  int handle = a.Handle;
  platform::CloseFile(a);
  platform::CloseFile(b);
  ASSERT_EQ(Open(a, dir + "/TWO.SL2"), platform::DosOk);
  ASSERT_EQ(a.Handle, handle) << "the test needs the descriptor used again";
  EXPECT_EQ(ReadPiece(a, 4, 8, code), Pattern(6000, 2).substr(4, 8));
}

// The same on the simulated machine, whose waits only move its clock: a byte
// another program changes while the program waits is read as it is after.
std::string ChangedDuringTheWait;

TEST_F(DosFileTest, AByteChangedByAnotherProgramDuringASimulatedWaitIsReadFresh) {
  ChangedDuringTheWait = dir + "/ONE.SL2";
  WriteFile(ChangedDuringTheWait, Pattern(6000, 1));
  int code = -1;
  ASSERT_EQ(Open(a, ChangedDuringTheWait), platform::DosOk);
  EXPECT_EQ(ReadPiece(a, 0, 8, code), Pattern(6000, 1).substr(0, 8));
  platform::InstallSimMachine(platform::LocalMicrosAt(2024, 5, 1, 12));
  platform::Sim().OnSleep = [](int64_t) {
    testsupport::RunInChild([] {
      int fd = ::open(ChangedDuringTheWait.c_str(), O_WRONLY);
      if (fd >= 0 && ::pwrite(fd, "#", 1, 3) == 1) ::close(fd);
    });
  };
  platform::WaitForCaller(platform::ReleaseSliceMicros);
  platform::InstallMachine(platform::PosixMachine());
  EXPECT_EQ(ReadPiece(a, 0, 8, code), Pattern(6000, 1).substr(0, 3) + "#" + Pattern(6000, 1).substr(4, 4));
}

// Short files, empty files and failing calls answer as plain reads do; with
// share checks on every read is its own call.
TEST_F(DosFileTest, ReadWindowsAnswerAsPlainReadsDo) {
  struct Case {
    size_t Size;
    uint32_t At;
    uint16_t Count;
  } cases[] = {{0, 0, 12}, {5, 0, 12}, {140, 0, 140}, {140, 12, 128}, {4095, 4000, 200},
               {4096, 4096, 10}, {4097, 4090, 20}, {8192, 4096, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + " bytes, " + std::to_string(c.At) + "+" +
                 std::to_string(c.Count));
    WriteFile(dir + "/CASE.SL2", Pattern(c.Size));
    std::string answers[2];
    int codes[2];
    for (bool windows : {false, true}) {
      platform::UseReadPages(windows);
      ASSERT_EQ(Open(a, dir + "/CASE.SL2"), platform::DosOk);
      int ignored;
      if (c.At != 0) ReadPiece(a, 0, 12, ignored);  // a window from 0 first
      answers[windows] = ReadPiece(a, c.At, c.Count, codes[windows]);
      platform::CloseFile(a);
    }
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(codes[1], codes[0]);
  }

  WriteFile(dir + "/CASE.SL2", Pattern(200));
  ASSERT_EQ(Open(a, dir + "/CASE.SL2"), platform::DosOk);
  int code = -1;
  platform::FailSyscall(Syscall::Pread, 1, EIO, false);
  EXPECT_EQ(ReadPiece(a, 0, 12, code), "");
  EXPECT_EQ(code, platform::DosReadFault) << "the page's call is the read's own";
  EXPECT_EQ(ReadPiece(a, 12, 12, code), Pattern(200).substr(12, 12));
  EXPECT_EQ(code, platform::DosOk);

  // With share checks on, the page is taken after one query over all of it.
  platform::ClearSyscallFaults();
  platform::EnableShareChecks(true);
  platform::ResetSyscallCounts();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadPiece(a, 0, 12, code), Pattern(200).substr(0, 12));
  EXPECT_EQ(platform::SyscallCount(Syscall::Pread), 1u);
  EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), 1u);
}

// With share checks on, a page is taken only where no other handle holds a
// write lock in it; the pieces read from it answer as of its read. It never
// outlives a lock this process takes, nor a wait: a read after either meets
// the other nodes' locks of then.
TEST_F(DosFileTest, PagesUnderShareChecksMeetTheLocksOfTheirMoment) {
  using testsupport::LockKind;
  const std::string path = dir + "/BIG.SL2", text = Pattern(10000);
  WriteFile(path, text);
  ASSERT_EQ(Open(a, path), platform::DosOk);
  platform::EnableShareChecks(true);
  int code = -1;
  auto calls = [] {
    return std::to_string(platform::SyscallCount(Syscall::Pread)) + " preads, " +
           std::to_string(platform::SyscallCount(Syscall::Fcntl)) + " queries";
  };
  auto wait = [] { platform::WaitOnLine(1000, platform::InputWatch::None, platform::OutputWatch::HangUp); };

  platform::ResetSyscallCounts();
  EXPECT_EQ(ReadPiece(a, 0, 12, code), text.substr(0, 12));
  EXPECT_EQ(ReadPiece(a, 12, 128, code), text.substr(12, 128));
  EXPECT_EQ(calls(), "1 preads, 1 queries") << "one page, one query for it";

  // Another node locks bytes of the page once it is read: a piece read from
  // the page is as it stood then, with no call.
  testsupport::LockHolder writer = testsupport::HoldLock(path, 100, 10, LockKind::Exclusive);
  ASSERT_TRUE(writer.Locked);
  EXPECT_EQ(ReadPiece(a, 100, 4, code), text.substr(100, 4));
  EXPECT_EQ(calls(), "1 preads, 1 queries");
  // After a lock of this process's, or a wait, the read meets the lock.
  for (int after = 0; after < 2; ++after) {
    SCOPED_TRACE(after ? "after a wait" : "after a lock");
    if (after) {
      wait();
    } else {
      ASSERT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12, platform::LockPurpose::Read),
                platform::DosOk);
      ASSERT_EQ(platform::SetRegionLock(a.Handle, LockMode::Unlock, 0, 12), platform::DosOk);
    }
    EXPECT_EQ(ReadPiece(a, 100, 4, code), "");
    EXPECT_EQ(code, platform::DosLockViolation);
    // Bytes of the page beside the lock are read as asked, not as a page.
    platform::ResetSyscallCounts();
    EXPECT_EQ(ReadPiece(a, 0, 12, code), text.substr(0, 12));
    EXPECT_EQ(ReadPiece(a, 12, 12, code), text.substr(12, 12));
    EXPECT_EQ(calls(), "2 preads, 4 queries") << "the page's query, then the piece's, each time";
  }
  testsupport::EndHolder(writer);

  // Another reader's lock in the page keeps no page out.
  testsupport::LockHolder reader = testsupport::HoldLock(path, 0, 12, LockKind::Shared);
  ASSERT_TRUE(reader.Locked);
  wait();
  platform::ResetSyscallCounts();
  EXPECT_EQ(ReadPiece(a, 0, 12, code), text.substr(0, 12));
  EXPECT_EQ(ReadPiece(a, 12, 128, code), text.substr(12, 128));
  EXPECT_EQ(calls(), "1 preads, 1 queries");
  testsupport::EndHolder(reader);
}

TEST_F(DosFileTest, FaultsCanLastFromTheirCallOn) {
  platform::UseReadPages(false);  // every read below is a call
  ASSERT_EQ(Open(a, dir + "/Data/Sub/USER.SL2"), platform::DosOk);
  platform::FailSyscall(Syscall::Pread, 2, EIO, true);
  char buffer[4];
  uint16_t got;
  EXPECT_EQ(platform::ReadAt(a, 0, buffer, 4, got), platform::DosOk);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::ReadAt(a, 0, buffer, 4, got), platform::DosReadFault);
  platform::ClearSyscallFaults();
  EXPECT_EQ(platform::ReadAt(a, 0, buffer, 4, got), platform::DosOk);
}

TEST_F(DosFileTest, RegionLocksAreHeldPerOpenFile) {
  const std::string path = dir + "/Data/Sub/USER.SL2";
  ASSERT_EQ(Open(a, path), platform::DosOk);
  ASSERT_EQ(Open(b, path), platform::DosOk);
  // `a` holds bytes 4 to 11. A lock on 10 to 13 shares two of them and is refused, while 12 to 15
  // only touches the region's end.
  ASSERT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 4, 8), platform::DosOk);
  EXPECT_EQ(platform::SetRegionLock(b.Handle, LockMode::Lock, 10, 4), platform::DosLockViolation);
  EXPECT_EQ(platform::SetRegionLock(b.Handle, LockMode::Lock, 12, 4), platform::DosOk)
      << "beyond the region";
  // Closing another handle of the same file keeps a's lock.
  DosFile c;
  ASSERT_EQ(Open(c, path), platform::DosOk);
  // Ordinary POSIX record locks belong to the process: two handles would not conflict, and closing
  // any of them would drop them all. The locks must belong to the open file for this to hold.
  platform::CloseFile(c);
  EXPECT_EQ(platform::SetRegionLock(b.Handle, LockMode::Lock, 4, 1), platform::DosLockViolation);

  // Transfers over bytes that another handle holds are refused only with share checks on.
  char buffer[4];
  uint16_t got;
  EXPECT_EQ(platform::ReadAt(b, 2, buffer, 4, got), platform::DosOk);
  platform::EnableShareChecks(true);
  // Bytes 2 to 5 reach into the locked 4 and 5; the write at 11 meets the last locked byte, and
  // the read of 0 to 3 stays clear of the region.
  EXPECT_EQ(platform::ReadAt(b, 2, buffer, 4, got), platform::DosLockViolation);
  EXPECT_EQ(platform::WriteAt(b, 11, "z", 1, got), platform::DosLockViolation);
  EXPECT_EQ(platform::ReadAt(b, 0, buffer, 4, got), platform::DosOk);
  EXPECT_EQ(platform::ReadAt(a, 4, buffer, 4, got), platform::DosOk) << "its own lock";

  ASSERT_EQ(platform::SetRegionLock(a.Handle, LockMode::Unlock, 4, 8), platform::DosOk);
  EXPECT_EQ(platform::ReadAt(b, 2, buffer, 4, got), platform::DosOk);
  // Shows that unlocking freed the region for others, not just for transfers.
  EXPECT_EQ(platform::SetRegionLock(b.Handle, LockMode::Lock, 4, 8), platform::DosOk);
}

// A lock taken to read is shared: other readers may hold it too, but no
// writer, whichever way it locks (as an open file description or as a
// process, as emulators lock for DOS nodes). A write meets every lock.
TEST_F(DosFileTest, LocksTakenToReadKeepOutWritersButNotReaders) {
  using platform::LockPurpose;
  using testsupport::LockKind;
  const std::string path = dir + "/Data/Sub/USER.SL2";
  ASSERT_EQ(Open(a, path), platform::DosOk);
  platform::EnableShareChecks(true);
  struct Case {
    LockKind Held;  // by another process, over bytes 4-11
    int LockToRead, LockToWrite, Read, Write;
  } cases[] = {
      {LockKind::Shared, platform::DosOk, 33, platform::DosOk, 33},
      {LockKind::Exclusive, 33, 33, 33, 33},
      {LockKind::ClassicExclusive, 33, 33, 33, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("held as " + std::to_string(int(c.Held)));
    testsupport::LockHolder holder = testsupport::HoldLock(path, 4, 8, c.Held);
    ASSERT_TRUE(holder.Locked);
    auto lockFor = [&](LockPurpose purpose) {
      int code = platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12, purpose);
      if (code == platform::DosOk) platform::SetRegionLock(a.Handle, LockMode::Unlock, 0, 12);
      return code;
    };
    EXPECT_EQ(lockFor(LockPurpose::Read), c.LockToRead);
    EXPECT_EQ(lockFor(LockPurpose::Write), c.LockToWrite);
    char buffer[4];
    uint16_t got;
    EXPECT_EQ(platform::ReadAt(a, 6, buffer, 4, got), c.Read);
    EXPECT_EQ(platform::WriteAt(a, 11, "z", 1, got), c.Write);
    testsupport::EndHolder(holder);
  }

  // This handle's lock to read, seen from another process: a DOS node's
  // exclusive lock is refused in either form, another reader's is not.
  ASSERT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12, LockPurpose::Read), platform::DosOk);
  for (LockKind kind : {LockKind::Exclusive, LockKind::ClassicExclusive, LockKind::Shared}) {
    testsupport::LockHolder other = testsupport::HoldLock(path, 4, 4, kind);
    EXPECT_EQ(other.Locked, kind == LockKind::Shared) << int(kind);
    testsupport::EndHolder(other);
  }
  EXPECT_EQ(testsupport::ReadText(path), "0123456789abcdefghij") << "no refused write went through";
}

// A transfer inside its handle's own lock makes no query: no other holder can
// conflict there. Anywhere else, through another handle, after the unlock or
// after the handle is closed, it does; what the handle holds is known as the
// system holds it, a lock over part of another changing that part alone.
TEST_F(DosFileTest, TransfersInsideTheirHandlesOwnLockMakeNoShareCheck) {
  using platform::LockPurpose;
  platform::UseReadPages(false);  // every read below is a transfer of its own
  const std::string path = dir + "/Data/Sub/USER.SL2";
  ASSERT_EQ(Open(a, path), platform::DosOk);
  ASSERT_EQ(Open(b, path), platform::DosOk);
  platform::EnableShareChecks(true);
  auto lock = [&](LockMode mode, uint32_t at, uint32_t length, LockPurpose purpose) {
    ASSERT_EQ(platform::SetRegionLock(a.Handle, mode, at, length, purpose), platform::DosOk);
  };
  struct Case {
    const char* What;
    DosFile* File;
    bool Write;
    uint32_t At;
    uint16_t Count;
    uint64_t Queries;
  };
  auto transfers = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      char buffer[8] = "zzzzzzz";
      uint16_t got = 0;
      platform::ResetSyscallCounts();
      int code = c.Write ? platform::WriteAt(*c.File, c.At, buffer, c.Count, got)
                         : platform::ReadAt(*c.File, c.At, buffer, c.Count, got);
      EXPECT_EQ(code, platform::DosOk) << c.What;
      EXPECT_EQ(platform::SyscallCount(Syscall::Fcntl), c.Queries) << c.What;
    }
  };
  lock(LockMode::Lock, 0, 12, LockPurpose::Read);
  transfers({{"a read inside a's lock to read", &a, false, 2, 8, 0},
             {"one that runs past its end", &a, false, 8, 8, 1},
             {"a write inside it: other readers may hold it too", &a, true, 2, 1, 1},
             {"a read through the other handle", &b, false, 2, 4, 1}});
  lock(LockMode::Lock, 12, 4, LockPurpose::Write);
  transfers({{"a write inside a's lock to write", &a, true, 12, 4, 0},
             {"a read inside it", &a, false, 13, 2, 0}});
  // Part of the lock to read turned into one to write, and back.
  lock(LockMode::Lock, 4, 4, LockPurpose::Write);
  transfers({{"a write inside the part to write", &a, true, 4, 4, 0}});
  lock(LockMode::Lock, 4, 4, LockPurpose::Read);
  testsupport::LockHolder reader = testsupport::HoldLock(path, 4, 4, testsupport::LockKind::Shared);
  ASSERT_TRUE(reader.Locked) << "the part is held to read again";
  uint16_t got = 0;
  EXPECT_EQ(platform::WriteAt(a, 4, "z", 1, got), platform::DosLockViolation)
      << "a write there meets the other reader";
  testsupport::EndHolder(reader);
  lock(LockMode::Unlock, 0, 12, LockPurpose::Read);
  transfers({{"a read after the unlock", &a, false, 2, 8, 1},
             {"a read of the part still held to write", &a, false, 12, 4, 0}});
  // A descriptor closed and opened again holds nothing.
  const int handle = a.Handle;
  platform::CloseFile(a);
  ASSERT_EQ(Open(a, path), platform::DosOk);
  ASSERT_EQ(a.Handle, handle) << "the test needs the descriptor used again";
  transfers({{"a read through the new open", &a, false, 12, 4, 1}});
}

TEST_F(DosFileTest, LockHeldByAnotherProcessConflicts) {
  const std::string path = dir + "/Data/Sub/USER.SL2";
  // The lock is taken by a separate process before this one opens the file. Opening is not
  // hindered by it; locking the region is, and so is reading it with share checks on.
  testsupport::LockHolder holder = testsupport::HoldLock(path, 0, 12);
  ASSERT_TRUE(holder.Locked);
  ASSERT_EQ(Open(a, path), platform::DosOk);
  EXPECT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12), platform::DosLockViolation);
  platform::EnableShareChecks(true);
  char buffer[12];
  uint16_t got;
  EXPECT_EQ(platform::ReadAt(a, 0, buffer, 12, got), platform::DosLockViolation);
  testsupport::ReleaseLock(holder);
  // Only the lock is released and the other process still runs, so it is the release that lets
  // this read through.
  EXPECT_EQ(platform::ReadAt(a, 0, buffer, 12, got), platform::DosOk);
  EXPECT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, 0, 12), platform::DosOk);
  testsupport::EndHolder(holder);
}

// Sparse files past 2 GiB and 4 GiB, where a 32-bit file offset would
// overflow: sizes, transfers and locks near the top of DOS's 32-bit range.
TEST_F(DosFileTest, FilesPastTwoGiBKeepTheirSizesPositionsAndLocks) {
  const std::string path = dir + "/Data/BIG.HDR";
  struct Case {
    int64_t Length;
    uint32_t Size;  // as DOS reports it
  };
  const Case cases[] = {
      {(int64_t(1) << 31) + 5, 0x80000005u},
      {(int64_t(1) << 32) - 1, 0xFFFFFFFFu},
      {(int64_t(1) << 32) + 100, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(c.Length)), 0);
    ::close(fd);

    ASSERT_EQ(Open(a, path), platform::DosOk);
    uint32_t size = 0;
    ASSERT_EQ(platform::FileSize(a, size), platform::DosOk);
    EXPECT_EQ(size, c.Size);
    platform::FindData found;
    ASSERT_EQ(platform::FindFirst(path, platform::FindNormalFiles, found), platform::DosOk);
    EXPECT_EQ(found.Size, c.Size);

    const uint32_t last = 0xFFFFFFF0u;
    uint16_t got = 0;
    ASSERT_EQ(platform::WriteAt(a, last, "Q", 1, got), platform::DosOk);
    EXPECT_EQ(got, 1);
    char byte = 0;
    ASSERT_EQ(platform::ReadAt(a, last, &byte, 1, got), platform::DosOk);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(byte, 'Q');
    // Seen from outside at the same 64-bit position: nothing was cut to 31 bits.
    fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char outside = 0;
    EXPECT_EQ(::pread(fd, &outside, 1, off_t(last)), 1);
    EXPECT_EQ(outside, 'Q');
    ::close(fd);

    testsupport::LockHolder holder = testsupport::HoldLock(path, last, 12);
    ASSERT_TRUE(holder.Locked);
    EXPECT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, last + 4, 4),
              platform::DosLockViolation);
    EXPECT_EQ(platform::SetRegionLock(a.Handle, LockMode::Lock, last - 8, 8), platform::DosOk);
    testsupport::EndHolder(holder);
    platform::CloseFile(a);
  }
}

TEST_F(DosFileTest, FindFirstMatchesRegularFilesOnly) {
  // A directory whose name matches exactly must be passed over and reported as a file not found.
  ASSERT_EQ(::mkdir((dir + "/CONFIG.SL2").c_str(), 0755), 0);
  platform::FindData found;
  EXPECT_EQ(platform::FindFirst(dir + "/CONFIG.SL2", platform::FindNormalFiles, found),
            platform::DosFileNotFound);
  EXPECT_EQ(platform::FindFirst(dir + "\\data\\sub\\user.sl2", platform::FindNormalFiles, found),
            platform::DosOk);
  EXPECT_EQ(found.Size, 20u);
  EXPECT_EQ(platform::FindFirst(dir + "/Data/MISSING", platform::FindNormalFiles, found),
            platform::DosFileNotFound);
  // A directory not found on the way gives another code than a name not found in an existing
  // directory.
  EXPECT_EQ(platform::FindFirst(dir + "/NONE/MISSING", platform::FindNormalFiles, found),
            platform::DosPathNotFound);
}

TEST_F(DosFileTest, AssignKeeps79CharactersAndTheVersionIsReported) {
  DosFile f;
  platform::AssignFile(f, std::string(100, 'A'));
  // The name is cut at 79 characters without an error, and assigning alone opens nothing.
  EXPECT_EQ(platform::FileNameOf(f), std::string(79, 'A'));
  EXPECT_FALSE(f.IsOpen);
  platform::DosVersionInfo v = platform::GetDosVersion();
  EXPECT_EQ(v.Major, 7);
  EXPECT_EQ(v.Minor, 10);
  platform::SetReportedDosVersion({3, 20});
  EXPECT_EQ(platform::GetDosVersion().Minor, 20);
  // The reported version is shared by the process, so 7.10 is put back for the tests that follow.
  platform::SetReportedDosVersion({7, 10});
  ::setenv("QUORVEX_TEST_VALUE", "C:\\BBS", 1);
  EXPECT_EQ(platform::GetEnvironment("QUORVEX_TEST_VALUE"), "C:\\BBS");
  ::unsetenv("QUORVEX_TEST_VALUE");
  EXPECT_EQ(platform::GetEnvironment("QUORVEX_TEST_VALUE"), "");
}

}  // namespace
