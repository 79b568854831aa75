// What the end-to-end fixtures share: a fresh directory, host files written
// into it from a description, and a run of the program there on a pty.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"
#include "tools/hostwriter/host_writer.h"

namespace e2e {

// Distinct slot colours, so each attribute tells which slot drew it.
inline void SetDistinctColours(hostwriter::ConfigFields& config) {
  const uint8_t colours[11] = {0x0F, 0x0E, 0x01, 0x07, 0x03, 0x0B, 0x00, 0x0A, 0x08, 0x0D, 0x07};
  std::copy(std::begin(colours), std::end(colours), config.ColourBytes);
}

// "SUB01", "SUB02", ...
inline std::string BoardName(int n) {
  return "SUB" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

// A host that pages: `count` subboards SUB01... described "Board n" with n
// messages each, and the caller Ann Smith on node 1 without a time limit.
inline void PagedHost(hostwriter::HostDescription& host, int count) {
  host.Config.CallerFromConfig = 0;
  host.Nodes = {{1}};
  hostwriter::UserFields caller;
  caller.UserName = "Ann Smith";
  host.Users = {caller};
  for (int n = 1; n <= count; ++n) {
    hostwriter::HostSubboard s;
    s.Directory.Name = BoardName(n);
    s.Header.Description = "Board " + std::to_string(n);
    s.Header.MessageCount = s.Header.HighMessage = n;
    host.Subboards.push_back(s);
  }
}

// The host a sysop's misconfigurations are tried on: DATA\ with the caller
// Ann Smith as node 1's record 0, subboards GENERAL and TECH in MSGS\ with
// 12 messages each, and MAIN.SUB naming TECH before GENERAL.
inline void DataAndMessagesHost(hostwriter::HostDescription& host) {
  host.Config.DataDirectory = "DATA\\";
  host.Config.CallerFromConfig = 0;
  host.Nodes = {{1}};
  hostwriter::UserFields caller;
  caller.UserName = "Ann Smith";
  host.Users = {caller};
  for (const char* name : {"GENERAL", "TECH"}) {
    hostwriter::HostSubboard s;
    s.Directory.Name = name;
    s.Directory.Path = "MSGS\\";
    s.Header.Description = std::string("About ") + name;
    s.Header.MessageCount = s.Header.HighMessage = 12;
    host.Subboards.push_back(s);
  }
  host.HasOrderFile = true;
  host.OrderFileText = hostwriter::OrderFileLines({"TECH", "GENERAL"});
}

struct HostE2e : ::testing::Test {
  std::string dir;
  hostwriter::HostDescription host;

  void SetUp() override {
    dir = testsupport::MakeTempDir();
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { testsupport::RemoveTree(dir); }

  void WriteHostFiles() {
    std::string error;
    ASSERT_TRUE(hostwriter::WriteHost(dir, host, &error)) << error;
  }
  // Runs the program in `dir` as the files stand; it must start and end in time.
  testsupport::ScreenResult Run(testsupport::RunOptions options = {}) {
    options.WorkDir = dir;
    testsupport::ScreenResult screen = testsupport::RunInPty(options);
    EXPECT_TRUE(screen.Started);
    EXPECT_FALSE(screen.TimedOut) << screen.ScreenText();
    return screen;
  }
  testsupport::ScreenResult WriteHostAndRun(testsupport::RunOptions options = {}) {
    WriteHostFiles();
    return Run(std::move(options));
  }
};

// The misconfiguration host, with the sysop log in a file beside it.
struct LoggedHostE2e : HostE2e {
  std::string real;  // dir as the program names it
  std::string logPath;

  void SetUp() override {
    HostE2e::SetUp();
    real = std::filesystem::canonical(dir).string();
    logPath = dir + "/sysop.log";
    DataAndMessagesHost(host);
  }
  // A case's expected line with each "@" as the host directory, as the program names it.
  std::string WithHostDir(std::string line) const {
    for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, real);
    return line;
  }
};

}  // namespace e2e
