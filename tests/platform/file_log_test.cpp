// Why a host file could not be opened or found, as the walk of its DOS path
// tells it: drive mapping, each directory, the file's type, bits and owner.
#include "platform/dos/file_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/dos/posix/file_log_posix.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* ReadOnly =
    "the file is read-only, and host files are opened read-write, as other nodes do";
// It serves as both uid and gid. The permission test's texts expect the name "nobody" beside it,
// so the host's /etc/passwd must list 65534 under that name.
constexpr int Nobody = 65534;

// Each test gets a fresh tree with drive Q: mapped to its root. Names on disk are upper case
// except "afile", so that paths typed in another case show whether the walk matches names
// regardless of case and reports the spelling on disk.
struct FileLogTest : ::testing::Test {
  std::string dir;  // as the walk names it: no symbolic links

  void SetUp() override {
    std::string made = testsupport::MakeTempDir();
    ASSERT_FALSE(made.empty());
    // The expected texts are compared letter for letter, so a symbolic link in the temporary path
    // would make every "@" differ from what the walk reports. The directory must already exist
    // here, since canonical fails on a missing path.
    dir = fs::canonical(made).string();
    ::setenv("QUORVEX_DRIVE_Q", dir.c_str(), 1);
    fs::create_directory(dir + "/DATA");
    Write("/DATA/USER.SL2", 0644);
    Write("/DATA/RO.SL2", 0444);
    Write("/afile", 0644);
    ASSERT_EQ(::mkfifo((dir + "/DATA/PIPE").c_str(), 0644), 0);
  }
  void TearDown() override {
    ::unsetenv("QUORVEX_DRIVE_Q");
    testsupport::RemoveTree(dir);
  }
  // The mode is set by chmod after writing, so the umask cannot alter the bits that the tests
  // quote. A failed assertion leaves only this helper; the caller carries on.
  void Write(const std::string& name, mode_t mode) {
    ASSERT_TRUE(hostwriter::WriteFile(dir + name, hostwriter::Bytes(16, 0)));
    ::chmod((dir + name).c_str(), mode);
  }
  // "@" in a case's text stands for the test's directory.
  std::string At(std::string text) const {
    // Each pass replaces the first "@" still left, and the loop ends when none is found, so dir
    // itself must not contain one.
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
    return text;
  }
};

TEST_F(FileLogTest, AFailedOpenIsExplainedByWalkingItsPathAgain) {
  struct Case {
    const char* path;
    const char* drive;  // QUORVEX_DRIVE_Q, "@" the test directory; null: unset
    // 0x42 goes with the read-write refusals. RO.SL2 is refused with 0x42, but with 0x00 the same
    // file opens on the second try.
    uint8_t mode;
    // The error the failed open gave. In these cases 3 goes with a drive or directory that stops
    // the walk, 2 with a missing last name, and 5 with an entry that exists but cannot be opened.
    int code;
    // Empty when the walk stops before the last name; otherwise the host path, even if no file is
    // there, as for NONE.SL2.
    const char* native;
    const char* cause;
  } cases[] = {
      {"Q:\\DATA\\USER.SL2", nullptr, 0x42, 3, "", "drive Q: is not mapped: set QUORVEX_DRIVE_Q"},
      {"Q:\\DATA\\USER.SL2", "@/gone", 0x42, 3, "",
       "drive Q: is mapped by QUORVEX_DRIVE_Q to @/gone: No such file or directory"},
      {"Q:\\DATA\\USER.SL2", "@/afile", 0x42, 3, "",
       "drive Q: is mapped by QUORVEX_DRIVE_Q to @/afile, which is a file, not a directory"},
      {"Q:\\MSGS\\GENERAL.HDR", "@", 0x42, 3, "", "no directory \"MSGS\" in @"},
      {"Q:\\AFILE\\USER.SL2", "@", 0x42, 3, "", "@/afile is a file, not a directory"},
      {"Q:\\DATA\\NONE.SL2", "@", 0x42, 2, "@/DATA/NONE.SL2", "no such file in @/DATA"},
      {"q:\\data\\ro.sl2", "@", 0x42, 5, "@/DATA/RO.SL2", ReadOnly},
      {"Q:\\DATA", "@", 0x42, 5, "@/DATA", "it is a directory, not a file"},
      {"Q:\\DATA\\PIPE", "@", 0x42, 5, "@/DATA/PIPE", "it is a FIFO (named pipe), not a file"},
      {"/dev/null", nullptr, 0x42, 5, "/dev/null", "it is a character device, not a file"},
      {"Q:\\DATA\\RO.SL2", "@", 0x00, 0, "@/DATA/RO.SL2",
       "the open failed but works when tried again: the file changed meanwhile, or the failure "
       "has passed"},
      {"Q:\\DATA\\USER.SL2", "@", 0x42, 4, "@/DATA/USER.SL2",
       "the open failed (too many open files) but works when tried again: the file changed "
       "meanwhile, or the failure has passed"},
  };
  for (const Case& c : cases) {
    // The null check matters: adding a null pointer to a std::string is undefined.
    SCOPED_TRACE(std::string(c.path) + " with the drive at " + (c.drive ? c.drive : "none"));
    // The variable is set or cleared for every case, so neither SetUp's mapping nor the previous
    // case's carries over.
    if (c.drive)
      ::setenv("QUORVEX_DRIVE_Q", At(c.drive).c_str(), 1);
    else
      ::unsetenv("QUORVEX_DRIVE_Q");
    platform::PathReport report = platform::DiagnoseOpen(c.path, c.mode, c.code);
    EXPECT_EQ(report.Native, At(c.native));
    EXPECT_EQ(report.Cause, At(c.cause));
  }
}

TEST_F(FileLogTest, AFindThatMatchedNothingIsExplained) {
  struct Case {
    const char* path;
    const char* native;
    const char* cause;
  } cases[] = {
      {"Q:\\DATA\\NONE.SL2", "@/DATA/NONE.SL2", "no such file in @/DATA"},
      {"Q:\\DATA", "@/DATA", "it is a directory, and only a file is looked for"},
      {"R:\\CONFIG.SL2", "", "drive R: is not mapped: set QUORVEX_DRIVE_R"},
  };
  // Q: keeps the mapping from SetUp here, while the last case needs QUORVEX_DRIVE_R to be absent
  // from the environment.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    platform::PathReport report = platform::DiagnoseFind(c.path);
    EXPECT_EQ(report.Native, At(c.native));
    EXPECT_EQ(report.Cause, At(c.cause));
  }
}

TEST_F(FileLogTest, ARelativePathIsNamedFromTheCurrentDirectory) {
  // The working directory belongs to the whole process, so it is changed in a child and the other
  // tests keep theirs.
  testsupport::ChildResult child = testsupport::RunInChild([&] {
    if (::chdir(dir.c_str()) != 0) ::_exit(9);
    platform::PathReport report = platform::DiagnoseOpen("data\\NONE.SL2", 0x42, 2);
    testsupport::ReportFromChild(report.Native + "|" + report.Cause);
  });
  EXPECT_EQ(child.Report, At("@/DATA/NONE.SL2|no such file in @/DATA"));
}

TEST_F(FileLogTest, PermissionsAreExplainedWithTheOwnerAndTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another user";
  // Mode 0700 with root as owner shuts out uid 65534, while dir itself is opened to 0755 below, so
  // the walk stops at SECRET and not earlier. USER.SL2 need not exist inside it.
  fs::create_directory(dir + "/SECRET");
  ::chmod((dir + "/SECRET").c_str(), 0700);
  // 0464 gives the owner r--, the group rw- and others r--. Only the owner's bits count for the
  // owner, so uid 65534 is refused writing although its group would be allowed it.
  Write("/DATA/MINE.SL2", 0464);
  ASSERT_EQ(::chown((dir + "/DATA/MINE.SL2").c_str(), Nobody, Nobody), 0);
  ::chmod(dir.c_str(), 0755);
  struct Case {
    const char* path;
    const char* cause;
  } cases[] = {
      {"Q:\\DATA\\USER.SL2",
       "the file is owned by another user (uid 0 root, mode rw-r--r--), and uid 65534 nobody "
       "may not open it read-write"},
      {"Q:\\SECRET\\USER.SL2",
       "the directory @/SECRET (owned by uid 0 root, mode rwx------) cannot be searched by uid "
       "65534 nobody"},
      {"Q:\\DATA\\MINE.SL2",
       "its mode r--rw-r-- does not let its owner, uid 65534 nobody, open it read-write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      // The group goes first: once the uid is no longer root, setgid to a new group would be
      // refused. Root must be given up because it passes the permission checks being explained.
      if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0) ::_exit(9);
      testsupport::ReportFromChild(platform::DiagnoseOpen(c.path, 0x42, 5).Cause);
    });
    // A child that could not change user exits with 9, which tells that failure apart from a wrong
    // explanation.
    EXPECT_EQ(child.ExitCode, 0);
    EXPECT_EQ(child.Report, At(c.cause));
  }
}

// Owners are named from /etc/passwd as the file is written, without the C
// library's name service (which a static build cannot load).
TEST(PasswdNames, TheFirstWellFormedLineForTheUidNamesIt) {
  const std::string passwd =
      "# local users\n"
      "+nisuser:x:1000:1000::/:/bin/sh\n"
      ":x:1000:1000::/:/bin/sh\n"
      "broken:x:1000\n"
      "short:x\n"
      "big:x:99999999999:1::/:\n"
      "root:x:0:0:root:/root:/bin/bash\n"
      "alice:x:1000:1000:Alice:/home/alice:/bin/sh\n"
      "alias:x:1000:1000::/:/bin/sh\n"
      "bbs:*:4294967294:1:::";  // last line without its line end
  // Uid 1000 must pass over the "+" entry, the empty name and the line with too few fields, then
  // take alice before alias. 4294967294 needs an unsigned 32-bit value and the unterminated last
  // line. Uid 1 occurs only as a group number, so it finds no name.
  struct Case {
    uint32_t Uid;
    const char* Name;
  } cases[] = {{0, "root"}, {1000, "alice"}, {4294967294u, "bbs"}, {1, ""}, {1410065407u, ""}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::PasswdName(passwd, c.Uid), c.Name) << c.Uid;
  EXPECT_EQ(platform::PasswdName("", 0), "");
}

}  // namespace
