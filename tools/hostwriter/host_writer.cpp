/*
 * Turns a host description into files, mapping each DOS path it names to a native path below one
 * directory. WriteHost sends each file's bytes through an Output, which resolves the path with
 * HostFilePath, makes the parent directories and writes the file, or removes one the description
 * leaves out. The first failure ends the run with the cause in the caller's error string, and
 * files written before it stay. Paths are judged by their text alone, component by component.
 */
#include "tools/hostwriter/host_writer.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "hostfiles/config.h"
#include "platform/text/ascii.h"

namespace hostwriter {

namespace fs = std::filesystem;

std::string OrderFilePath(const ConfigFields& config) {
  return hostfiles::OrderFileToUse(config.OrderFileName);
}

// The last line gets its CR LF too: "A" and "B" give "A\r\nB\r\n", and no lines give an empty
// text.
std::string OrderFileLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

namespace {

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }
// A drive's root is a native path, so a backslash in it is an ordinary character of a name.
bool IsNativeSeparator(char c) { return c == '/'; }

// Appends the components of `path` to `native`, "/"-separated, leaving out
// empty and "." ones; false on "..".
bool AppendComponents(std::string_view path, bool (*separator)(char), std::string& native,
                      std::string& why) {
  std::string component;
  // Runs one step past the end so that the last component, which no separator follows, is handled
  // like the others.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !separator(path[i])) {
      component += path[i];
      continue;
    }
    // Compared as a whole component, so a name such as "A..B" passes.
    if (component == "..") {
      why = "\"..\" would leave the host directory";
      return false;
    }
    // The slash goes in only when something precedes it, which lets HostFilePath append to a
    // drive's root: "c" and "BBS" give "c/BBS".
    if (!component.empty() && component != ".") native += (native.empty() ? "" : "/") + component;
    component.clear();
  }
  return true;
}

}  // namespace

// An empty root or "." leaves `native` empty, which stands for the host directory itself;
// "drive_c/" becomes "drive_c".
bool DriveRootPath(const std::string& root, std::string& native, std::string& why) {
  native.clear();
  if (!root.empty() && root[0] == '/') {
    why = "must be a directory under the host directory, not an absolute path";
    return false;
  }
  return AppendComponents(root, IsNativeSeparator, native, why);
}

bool HostFilePath(const DriveRoots& drives, const std::string& dosPath, std::string& native,
                  std::string& why) {
  std::string_view rest = dosPath;
  native.clear();
  if (rest.size() >= 2 && rest[1] == ':') {
    // The keys of `drives` are upper case, so "c:" must be raised to find C.
    char letter = platform::UpcaseAsciiChar(rest[0]);
    if (letter < 'A' || letter > 'Z') {
      why = std::string("\"") + rest[0] + ":\" is not a drive letter";
      return false;
    }
    auto drive = drives.find(letter);
    if (drive == drives.end()) {
      why = std::string("drive ") + letter + ": is not mapped in \"drives\"";
      return false;
    }
    if (!DriveRootPath(drive->second, native, why)) return false;
    // Only the letter and colon go. A separator after them yields an empty component, which is
    // skipped, so "C:BBS" and "C:\BBS" map alike.
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsDosSeparator(rest[0])) {
    why = "a path from the root needs a drive letter mapped in \"drives\"";
    return false;
  }
  // Kept to tell whether the path adds anything to the drive's root. With C at "c", "C:\BBS\" does
  // grow `native` to "c/BBS", so its ending has to be looked at as well.
  const size_t rootLength = native.size();
  if (!AppendComponents(rest, IsDosSeparator, native, why)) return false;
  // "C:\", "C:\BBS\" and "MSGS\." name directories, which no host file can be.
  const bool endsInDirectory =
      rest.empty() || IsDosSeparator(rest.back()) || rest == "." ||
      (rest.size() >= 2 && rest.back() == '.' && IsDosSeparator(rest[rest.size() - 2]));
  if (native.size() == rootLength || endsInDirectory) {
    why = "names no file";
    return false;
  }
  return true;
}

namespace {

// Borrows the drive map and the error string, which must outlive it; a null Error means the caller
// wants no cause.
struct Output {
  std::string Dir;
  const DriveRoots& Drives;
  std::string* Error;

  bool Resolve(const std::string& dosPath, fs::path& path) {
    std::string native, why;
    if (!HostFilePath(Drives, dosPath, native, why)) {
      if (Error) *Error = dosPath + ": " + why;
      return false;
    }
    path = fs::path(Dir) / native;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      if (Error) *Error = path.parent_path().string() + ": " + ec.message();
      return false;
    }
    return true;
  }
  bool Write(const std::string& dosPath, const Bytes& bytes) {
    fs::path path;
    return Resolve(dosPath, path) && WriteFile(path.string(), bytes, Error);
  }
  // A file the host leaves out must not survive from an earlier run.
  bool Remove(const std::string& dosPath) {
    std::string native, why;
    // A path that maps to nothing under the host directory has no file there to remove, so leaving
    // out a file on an unmapped drive succeeds.
    if (!HostFilePath(Drives, dosPath, native, why)) return true;
    std::error_code ec;
    fs::path path = fs::path(Dir) / native;
    fs::remove(path, ec);  // a missing file is no error
    if (ec && Error) *Error = path.string() + ": " + ec.message();
    return !ec;
  }
  bool WriteOrRemove(bool present, const std::string& dosPath, const Bytes& bytes) {
    return present ? Write(dosPath, bytes) : Remove(dosPath);
  }
};

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace

bool WriteHost(const std::string& dir, const HostDescription& host, std::string* error) {
  Output out{dir, host.Drives, error};
  // Joined to the file names as it stands: "C:\BBS\" gives "C:\BBS\NODES.SL2", while "C:\BBS"
  // would give "C:\BBSNODES.SL2".
  const std::string data = host.Config.DataDirectory;
  if (!out.Write(host.HomeDirectory + "CONFIG.SL2", BuildConfig(host.Config, host.ConfigFileSize))) return false;
  if (!out.WriteOrRemove(host.HasNodes, data + "NODES.SL2", BuildNodes(host.Nodes, host.NodesSize)))
    return false;
  if (!out.WriteOrRemove(host.HasUsers, data + "USER.SL2", BuildUsers(host.Users, host.UserLayout)))
    return false;

  std::vector<SubboardFields> directory;
  for (const HostSubboard& s : host.Subboards) directory.push_back(s.Directory);
  // Sorts copies, so the description keeps its own order. Names compare by character code, upper
  // case before lower, and equal names stay in the order given.
  std::stable_sort(directory.begin(), directory.end(),
                   [](const SubboardFields& a, const SubboardFields& b) { return a.Name < b.Name; });
  TreeFile tree = SubboardDirectory(directory, host.SubboardRecordSize, host.SubboardDataOffset);
  if (!out.WriteOrRemove(host.HasSubboardFile, data + "SUBBOARD.SL2", BuildTreeFile(tree)))
    return false;

  for (const HostSubboard& s : host.Subboards) {
    const std::string stem = s.Directory.Path + s.Directory.Name;
    TreeFile members =
        MemberTree(s.Members, s.MemberRecordSize, s.MemberDataOffset, s.KeepMemberCase);
    // Without a base all three files are removed, whatever Files asks for. A message file that is
    // wanted is written with no bytes, so an earlier one is emptied.
    if (!out.WriteOrRemove(s.HasBase && s.Files.WriteHeader, stem + ".HDR",
                           HeaderFileBytes(s.Header, s.HeaderRecordSize, s.HeaderDataOffset)) ||
        !out.WriteOrRemove(s.HasBase && s.Files.WriteMembers, stem + ".MBR",
                           BuildTreeFile(members)) ||
        !out.WriteOrRemove(s.HasBase && s.Files.WriteMessages, stem + ".MSG", {}))
      return false;
  }

  if (!out.WriteOrRemove(host.HasOrderFile, OrderFilePath(host.Config),
                         TextBytes(host.OrderFileText)))
    return false;

  for (const NodeDirectory& node : host.NodeDirectories) {
    if (!out.Write(node.Path + "CONFIG.SL2", BuildConfig(node.Config, node.ConfigFileSize)))
      return false;
    const std::string order = NodeOrderFilePath(node);
    // A node whose order file has the very path already handled above needs no second write.
    // Otherwise its copy follows HasOrderFile, so an old copy goes when the host has none.
    if (order != OrderFilePath(host.Config) &&
        !out.WriteOrRemove(host.HasOrderFile, order, TextBytes(host.OrderFileText)))
      return false;
  }
  return true;
}

std::string NodeOrderFilePath(const NodeDirectory& node) {
  const std::string order = OrderFilePath(node.Config);
  return IsRelativeDosPath(order) ? node.Path + order : order;
}

// "C:BBS" is not relative here, matching HostFilePath, which starts it at the drive's root. An
// empty path counts as relative.
bool IsRelativeDosPath(const std::string& dosPath) {
  return !(dosPath.size() >= 2 && dosPath[1] == ':') && !(!dosPath.empty() && IsDosSeparator(dosPath[0]));
}

}  // namespace hostwriter
