// Host files damaged at random — bytes changed, cut short, junk appended —
// must give one of the program's own outcomes: never a crash, a hang or a
// sanitizer report.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/host_fixture.h"

namespace {

namespace fs = std::filesystem;

struct DamagedHostE2e : e2e::HostE2e {
  void SetUp() override {
    HostE2e::SetUp();
    host.Config.DataDirectory = "DATA\\";
    host.Config.NodeCount = 3;  // locking on: the header lock path runs too
    host.Config.CallerFromConfig = 0;  // the caller from node record 0, no time limit
    host.Nodes = {{1}, {1}};
    hostwriter::UserFields caller;
    caller.UserName = "Ann Smith";
    caller.CurrentSubboard = "B03";
    // One page holds every line, so each base is opened and searched.
    caller.PageLength = 24;
    host.Users = {caller};
    for (int n = 1; n <= 14; ++n) {
      hostwriter::HostSubboard s;
      s.Directory.Name = "B" + std::string(n < 10 ? "0" : "") + std::to_string(n);
      s.Directory.Path = "MSGS\\";
      s.Header.Description = "Board " + std::to_string(n);
      s.Header.MessageCount = s.Header.HighMessage = 10 * n;
      s.Members = {{"Zed", 1}, {"Ann Smith", n}, {"Bob", 2}, {"Cy", 3}};
      host.Subboards.push_back(s);
    }
  }
};

TEST_F(DamagedHostE2e, EveryDamageEndsWithAnOutcomeOfTheProgram) {
  WriteHostFiles();
  const std::string clean = dir + "/clean";
  fs::create_directory(clean);
  std::vector<std::string> targets;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "CONFIG.SL2" && entry.path().parent_path() != clean)
      targets.push_back(fs::relative(entry.path(), dir).string());
  }
  for (const std::string& t : targets) {
    fs::create_directories(fs::path(clean) / fs::path(t).parent_path());
    fs::copy_file(fs::path(dir) / t, fs::path(clean) / t);
  }
  ASSERT_GT(targets.size(), 10u);

  std::mt19937 random(20261222);
  for (int round = 0; round < 60; ++round) {
    for (const std::string& t : targets)
      fs::copy_file(fs::path(clean) / t, fs::path(dir) / t, fs::copy_options::overwrite_existing);
    const std::string target = targets[random() % targets.size()];
    hostwriter::Bytes bytes;
    ASSERT_TRUE(hostwriter::ReadFile(dir + "/" + target, bytes));
    switch (random() % 3) {
      case 0:
        for (int k = 0, n = 1 + int(random() % 8); k < n && !bytes.empty(); ++k)
          bytes[random() % bytes.size()] = uint8_t(random());
        break;
      case 1:
        bytes.resize(random() % (bytes.size() + 1));
        break;
      default:
        for (int k = 0, n = 1 + int(random() % 300); k < n; ++k) bytes.push_back(uint8_t(random()));
    }
    ASSERT_TRUE(hostwriter::WriteFile(dir + "/" + target, bytes));

    SCOPED_TRACE("round " + std::to_string(round) + ", " + target);
    testsupport::RunOptions options;
    options.WorkDir = dir;
    options.TimeoutMs = 20000;
    testsupport::PipeResult run = testsupport::RunWithPipes(options);  // input ends at once
    ASSERT_TRUE(run.Started);
    ASSERT_FALSE(run.TimedOut);
    ASSERT_FALSE(run.Signaled) << "signal " << run.TermSignal;
    EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 2 || run.ExitCode == 255) << run.ExitCode;
    // Standard error is a pipe here, so it carries the sysop log; nothing else.
    std::istringstream lines(run.Errors);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(line.find(" quorvex["), std::string::npos) << line;
  }
}

}  // namespace
