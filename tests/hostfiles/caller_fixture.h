// A host in a fresh temporary directory (the current directory for the test)
// with its data directory, and the start-up stages the caller set-up relies on.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hostfiles/config.h"
#include "hostfiles/shared_file.h"
#include "hostfiles/user_file.h"
#include "platform/line/console.h"
#include "platform/process/process.h"
#include "platform/testing.h"
#include "tests/support/fork_child.h"
#include "tests/support/paths.h"
#include "tools/hostwriter/config_writer.h"
#include "tools/hostwriter/user_writer.h"

namespace callerfixture {

struct CallerFixture : ::testing::Test {
  std::string root;
  std::string data;  // the data directory, as CONFIG.SL2 names it (trailing "/")
  std::filesystem::path saved;
  hostwriter::ConfigFields config;

  void SetUp() override {
    root = testsupport::MakeTempDir();
    ASSERT_FALSE(root.empty());
    data = root + "/data/";
    // The field holds 45 characters and the writer cuts longer text, so a longer scratch path
    // would name some other directory.
    ASSERT_LE(data.size(), 45u) << "the data directory must fit CONFIG.SL2's field";
    std::filesystem::create_directory(data);
    saved = std::filesystem::current_path();
    std::filesystem::current_path(root);
    // A RADEZ inherited from the shell would otherwise give the search a second directory outside
    // the scratch tree.
    unsetenv("RADEZ");
    config.DataDirectory = data;
    platform::ConsoleStartup();
    platform::ClearExitSteps();
    hostfiles::InitSharedFiles();
    hostfiles::InitConfiguration();
    hostfiles::InitUserFile();
  }
  // The user file and the configuration are closed while their directory still exists, and the
  // test steps out of the tree before it is removed.
  void TearDown() override {
    hostfiles::CloseUserFile();
    hostfiles::CloseConfiguration();
    platform::ClearExitSteps();
    std::filesystem::current_path(saved);
    testsupport::RemoveTree(root);
  }

  // A failed ASSERT leaves only this helper, not the test that called it; the test runs on with
  // the failure recorded.
  void WriteConfig() { ASSERT_TRUE(hostwriter::WriteConfig(root + "/CONFIG.SL2", config)); }
  void WriteNodes(const hostwriter::Bytes& table) {
    ASSERT_TRUE(hostwriter::WriteFile(data + "NODES.SL2", table));
  }
  void WriteUsers(const std::vector<hostwriter::UserFields>& users,
                  const hostwriter::UserFileLayout& layout = {}) {
    ASSERT_TRUE(hostwriter::WriteUsers(data + "USER.SL2", users, layout));
  }
  // EXPECT is used because a fatal ASSERT needs a function returning void; on failure the caller
  // gets whatever was read.
  hostwriter::Bytes ReadBack(const std::string& path) {
    hostwriter::Bytes bytes;
    EXPECT_TRUE(hostwriter::ReadFile(path, bytes)) << path;
    return bytes;
  }
  // Static, so that lambdas without a capture can call it in a child process.
  static bool Load() {
    return hostfiles::LoadConfiguration(hostfiles::SelectConfig | hostfiles::SelectNodes);
  }
};

}  // namespace callerfixture
