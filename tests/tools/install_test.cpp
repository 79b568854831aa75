// What make install puts in place (through cmake --install, as the Makefile
// runs it, into a staging directory), and the manual pages as man shows them.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "driver/driver.h"
#include "tests/support/command.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunCommand;

// ASSERT_FALSE in SetUp keeps the test body from running when no directory was made. With an empty
// `dir` the paths below would begin at "/stage", on the machine itself.
struct InstallTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { testsupport::RemoveTree(dir); }
};

TEST_F(InstallTest, StagesTheProgramsManualPagesAndReadmesUnderDestdirAndPrefix) {
  testsupport::CommandResult install =
      RunCommand("DESTDIR='" + dir + "/stage' '" + testsupport::CMakeCommand() + "' --install '" +
                 testsupport::BuildDir() + "' --prefix /opt/quorvex");
  ASSERT_EQ(install.ExitCode, 0) << install.Output;

  const std::string root = dir + "/stage/opt/quorvex/";
  struct Installed {
    const char* Path;
    bool Executable;
  };
  const Installed expected[] = {
      {"bin/quorvex", true},
      {"bin/quorvex-mkhost", true},
      {"share/man/man1/quorvex.1", false},
      {"share/man/man1/quorvex-mkhost.1", false},
      {"share/doc/quorvex/README.md", false},
      {"share/doc/quorvex/LICENSE", false},
      {"share/doc/quorvex/docs/screenshot.svg", false},
      {"share/doc/quorvex/tools/mkhost/README.md", false},
      {"share/doc/quorvex/examples/door/README.md", false},
      {"share/doc/quorvex/examples/door/quorvex-door", true},
      {"share/doc/quorvex/examples/drives/README.md", false},
      {"share/doc/quorvex/examples/drives/host.json", false},
      {"share/doc/quorvex/examples/demo/host.json", false},
  };
  for (const Installed& file : expected) {
    SCOPED_TRACE(file.Path);
    struct stat info {};
    ASSERT_EQ(::stat((root + file.Path).c_str(), &info), 0) << install.Output;
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ((info.st_mode & S_IXUSR) != 0, file.Executable);
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/stage")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(entry.path().string().starts_with(root)) << entry.path() << " is outside the prefix";
  }

  // The one version everywhere.
  const std::string th = std::string("\"Quorvex ") + driver::ProgramVersion + "\"";
  for (const char* page : {"quorvex.1", "quorvex-mkhost.1"})
    EXPECT_NE(testsupport::ReadText(root + "share/man/man1/" + page).find(th), std::string::npos)
        << page;

  testsupport::CommandResult version = RunCommand("'" + root + "bin/quorvex' --version");
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Output, std::string("quorvex ") + driver::ProgramVersion + "\n");
  testsupport::CommandResult usage = RunCommand("'" + root + "bin/quorvex-mkhost' --help");
  EXPECT_EQ(usage.ExitCode, 0);
  EXPECT_TRUE(usage.Output.starts_with("usage: quorvex-mkhost")) << usage.Output;
  testsupport::CommandResult mkhostVersion =
      RunCommand("'" + root + "bin/quorvex-mkhost' --version");
  EXPECT_EQ(mkhostVersion.ExitCode, 0);
  EXPECT_EQ(mkhostVersion.Output, std::string("quorvex-mkhost ") + driver::ProgramVersion + "\n");

  // What names the installation names this one, not the sources' /usr/local.
  struct Naming {
    const char* File;
    const char* Names;
  };
  const Naming namings[] = {
      {"share/doc/quorvex/examples/door/quorvex-door", ": \"${QUORVEX:=/opt/quorvex/bin/quorvex}\""},
      {"share/man/man1/quorvex.1", "/opt/quorvex/share/doc/quorvex/"},
      {"share/man/man1/quorvex-mkhost.1", "/opt/quorvex/share/doc/quorvex/"},
  };
  for (const Naming& naming : namings) {
    SCOPED_TRACE(naming.File);
    const std::string text = testsupport::ReadText(root + naming.File);
    EXPECT_NE(text.find(naming.Names), std::string::npos);
    EXPECT_EQ(text.find("/usr/local"), std::string::npos);
  }
}

// groff with every warning on, and man-db as a sysop reads the page; both
// must stay silent on standard error (in a locale every Debian machine has,
// so that man has nothing to say about the locale). The sections a sysop
// looks for are there.
TEST_F(InstallTest, ManualPagesRenderWithoutWarnings) {
  struct Page {
    const char* File;
    std::vector<const char*> Shows;
  };
  const Page pages[] = {
      {"quorvex.1",
       {"quorvex --version", "quorvex --check", "ENVIRONMENT", "RADEZ", "QUORVEX_DRIVE_X", "QUORVEX_CHARSET",
        "QUORVEX_LOG", "FILES", "CONFIG.SL2", "EXIT STATUS", "SYSOP LOG", "TROUBLESHOOTING",
        "quorvex-mkhost(1)"}},
      {"quorvex-mkhost.1",
       {"--force", "--version", "drives", "homeDirectory", "nodeDirectories", "EXIT STATUS",
        "quorvex(1)"}},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.File);
    // As installed: the version filled in.
    const std::string path = testsupport::BuildDir() + "/man/" + page.File;
    testsupport::CommandResult groff = RunCommand("groff -man -ww -z '" + path + "'");
    EXPECT_EQ(groff.ExitCode, 0);
    EXPECT_EQ(groff.Output, "") << "groff's warnings";
    testsupport::CommandResult warnings = RunCommand(
        "LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(warnings.ExitCode, 0);
    EXPECT_EQ(warnings.Output, "") << "man's warnings";
    // mandoc's lint and lexgrog read the header and NAME as man-db and
    // catalogues do: a date they cannot parse, or a NAME they cannot take
    // apart, is reported.
    testsupport::CommandResult lint = RunCommand("mandoc -T lint -W warning '" + path + "'");
    EXPECT_EQ(lint.ExitCode, 0);
    EXPECT_EQ(lint.Output, "") << "mandoc's warnings";
    testsupport::CommandResult whatis = RunCommand("lexgrog '" + path + "'");
    EXPECT_EQ(whatis.ExitCode, 0) << whatis.Output;
    testsupport::CommandResult shown =
        RunCommand("MANWIDTH=80 MANPAGER=cat LC_ALL=C man -l '" + path + "' 2>/dev/null");
    for (const char* text : page.Shows)
      EXPECT_NE(shown.Output.find(text), std::string::npos) << text << "\n" << shown.Output;
  }
}

}  // namespace
