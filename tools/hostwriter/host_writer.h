// A whole host in one description: CONFIG.SL2, NODES.SL2, USER.SL2,
// SUBBOARD.SL2, every subboard's message base and the order file, written
// under one directory at the DOS paths the configuration and records name.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/hostwriter/config_writer.h"
#include "tools/hostwriter/subboard_writer.h"
#include "tools/hostwriter/user_writer.h"

namespace hostwriter {

struct HostSubboard {
  SubboardFields Directory;
  // Without a base none of name.HDR, name.MBR, name.MSG exists.
  bool HasBase = true;
  MessageBaseFiles Files;
  BaseHeaderFields Header;
  uint16_t HeaderRecordSize = 128;
  uint32_t HeaderDataOffset = 140;
  std::vector<MemberFields> Members;
  bool KeepMemberCase = false;
  uint16_t MemberRecordSize = DefaultMemberRecordSize;
  uint32_t MemberDataOffset = 24;
};

// Drive letters (upper case) and the directory, relative to the host
// directory, that stands for each drive's root.
using DriveRoots = std::map<char, std::string>;

// A node's own directory: the current directory of its runs, with the
// node's CONFIG.SL2 and, when the order file's name has no directory, its
// copy of the order file.
struct NodeDirectory {
  std::string Path;  // DOS prefix
  ConfigFields Config;
  size_t ConfigFileSize = ConfigSize;
};

struct HostDescription {
  DriveRoots Drives;
  // DOS prefix of CONFIG.SL2; empty: the host directory itself.
  std::string HomeDirectory;
  ConfigFields Config;
  size_t ConfigFileSize = ConfigSize;

  bool HasNodes = true;
  std::vector<NodeFields> Nodes;
  size_t NodesSize = SIZE_MAX;

  bool HasUsers = true;
  std::vector<UserFields> Users;
  UserFileLayout UserLayout;

  bool HasSubboardFile = true;
  uint16_t SubboardRecordSize = DefaultSubboardRecordSize;
  uint32_t SubboardDataOffset = 24;
  // Any order: SUBBOARD.SL2 holds them sorted by name.
  std::vector<HostSubboard> Subboards;

  bool HasOrderFile = false;
  std::string OrderFileText;  // exact bytes

  std::vector<NodeDirectory> NodeDirectories;
};

// Where a node's runs find the order file: in the node's directory when
// its name has no directory of its own.
std::string NodeOrderFilePath(const NodeDirectory& node);
// A DOS path with neither a drive letter nor a leading separator, which a
// node takes from its current directory.
bool IsRelativeDosPath(const std::string& dosPath);

// The name the program opens (hostfiles::OrderFileToUse).
std::string OrderFilePath(const ConfigFields& config);
// Lines joined and ended by CR LF.
std::string OrderFileLines(const std::vector<std::string>& lines);

// A DOS path of the host as a native path relative to the host directory:
// "MSGS\GENERAL.HDR" is "MSGS/GENERAL.HDR", and with C at "c",
// "C:\BBS\USER.SL2" is "c/BBS/USER.SL2" ("C:BBS" starts at the root too, as
// the program reads it). False, with `why`, for a drive not in `drives`, a
// path from the root without a drive letter, or a ".." component: such a
// file could not be written under the host directory.
bool HostFilePath(const DriveRoots& drives, const std::string& dosPath, std::string& native,
                  std::string& why);
// A drive's root as given ("." or "drive_c/"), normalised; false, with
// `why`, for a root that is not under the host directory.
bool DriveRootPath(const std::string& root, std::string& native, std::string& why);

// Writes every file under `dir` (which must exist), creating the directories
// that the DOS paths need. A file the description leaves out is removed if an
// earlier run left one there, and nothing else is touched.
bool WriteHost(const std::string& dir, const HostDescription& host, std::string* error = nullptr);

}  // namespace hostwriter
