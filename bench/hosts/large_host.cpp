/*
 * Builds synthetic hosts on disk for the benchmarks, sized and varied by a LargeHostShape.
 * CachedLargeHost returns the stamped host for a shape if one lies under the root; otherwise
 * WriteLargeHost fills a directory aside, which is stamped and then renamed into place. Subboards,
 * members and the caller are pure functions of shape and index, so a name, file stem or last-read
 * number can be worked out again without reading the host back. Paths inside the records start
 * from the directory a node runs in, while files are placed from the host's own directory, so a
 * multinode host's ".." prefix goes into the records and stays out of the disk paths.
 */
#include "bench/hosts/large_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "tools/hostwriter/host_writer.h"

namespace benchhosts {

namespace fs = std::filesystem;
using hostwriter::Bytes;

namespace {

// Bump when the files written change, so that cached hosts are rewritten.
constexpr const char* StampText = "quorvex bench host 2";
// Written only after WriteLargeHost has succeeded, so its presence with the current text means
// that the host beside it is whole.
constexpr const char* StampFile = ".bench-host";

// Three files a base: about a thousand names in each message directory.
constexpr int SubboardsPerDirectory = 333;
// Well below the 65,000 links a file system gives one file.
constexpr int LinksPerMemberFile = 16000;
constexpr int UserCount = 64;
// A record number counted from 1, so it must stay within 1 to UserCount for the named caller to be
// written at all.
constexpr int32_t CallerRecord = 29;
// Above both MinLevel values SubboardAt hands out, 0 and 10, so no level shuts the caller out. It
// also stays below 254, from which the floor's CanAccess returns before looking at any flag.
constexpr int16_t CallerLevel = 20;
// A bit number, below 32 because SubboardAt shifts a 32-bit one by it. Some subboards require this
// bit, and WriteLargeHost gives it to every user.
constexpr int CallerFlag = 3;

// Sorted, and none a prefix of another, so prefix plus a fixed-width number
// sorts in index order.
constexpr const char* NamePrefixes[] = {"ART", "ASK", "AUTO", "BOOK", "CHAT", "CODE",
                                        "DOS", "FILM", "GAME", "GEN",  "HAM",  "HELP",
                                        "MUS", "NEWS", "PC",  "SCI"};
// Must stay sorted like NamePrefixes: CallerMemberIndex takes a member's index as its place in key
// order.
constexpr const char* Surnames[] = {
    "ADAMS", "BAKER",  "BROWN",  "CARTER", "CLARK", "COOPER", "DAVIS",  "EVANS",
    "FISHER", "GARCIA", "GRAY",  "HALL",   "HILL",  "JONES",  "KING",   "LEE",
    "LEWIS", "MARTIN", "MILLER", "MOORE",  "NELSON", "PARKER", "PRICE", "REED",
    "ROSS",  "SCOTT",  "SMITH",  "TAYLOR", "TURNER", "WALKER", "WHITE", "YOUNG"};
constexpr const char* Topics[] = {
    "vintage computers", "amateur radio",  "chess by mail",  "modem tips",
    "local news",        "science fiction", "home brewing",  "tabletop games",
    "programming in C",  "music trackers", "photography",    "gardening",
    "cars and bikes",    "film reviews",   "job offers",     "buy and sell"};
// Each form is used as a printf format with one string argument, so it must hold exactly one %s
// and no other conversion.
constexpr const char* Forms[] = {"Talk about %s", "%s", "All things %s",
                                 "%s: questions and answers", "The %s corner",
                                 "%s for beginners"};
constexpr const char* Sysops[] = {"",    "Ann Smith", "Bob Jones", "Carla Mendez-Ortega",
                                  "D. K. Lee", "Eve", "Francis Xavier Oyelaran-K"};

template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

// Scrambles an index into 64 well-spread bits with no state, so neighbouring indices get unlike
// fields and every run gets the same ones.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Decimal digits of a number that is not negative; 0 counts as one digit, which keeps blocks of a
// single name valid.
int Digits(int n) {
  int d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// A word, then a number zero-padded to `width`, so that names sort in
// number order within the word.
std::string Numbered(const std::string& word, const char* gap, int number, int width) {
  std::string digits = std::to_string(number);
  return word + gap + std::string(size_t(std::max(0, width - int(digits.size()))), '0') + digits;
}

// Division rounded up, so that index / PerBlock stays inside the array of words. 5000 names over
// 16 prefixes give 313 each and 305 for the last; rounded down to 312, index 4992 would ask for a
// seventeenth prefix.
int PerBlock(int total, size_t blocks) { return int((size_t(total) + blocks - 1) / blocks); }

std::string MemberName(const LargeHostShape& shape, int index) {
  // With 65535 members each surname covers 2048 indices, so index 43690 is surname 21 and number
  // 682: "PARKER 0682".
  int per = PerBlock(shape.Members, Count(Surnames));
  return Numbered(Surnames[index / per], " ", index % per, Digits(per - 1));
}

std::string Directory(const LargeHostShape& shape, const char* name) {
  return std::string(name) + (shape.Backslashes ? "\\" : "/");
}

bool Multinode(const LargeHostShape& shape) { return shape.NodeCount > 1; }

// What the records put before a host path: a multinode host's nodes run
// in directories of their own, one below the host's.
std::string FromRunDirectory(const LargeHostShape& shape) {
  return Multinode(shape) ? Directory(shape, "..") : std::string();
}

// Member files of a multinode host are copies, each subboard's its own.
constexpr uint64_t MostMultinodeMemberRecords = (uint64_t(1) << 30) / 128;

// Key-order indices of a BalancedTree of n records, at their depth (1 for the
// root), found by splitting ranges at the same middles it does.
std::vector<int> Depths(int n) {
  std::vector<int> depth(size_t(n), 0);
  struct Range {
    int Low, High, Depth;
  };
  // Ranges take in Low and leave out High. For n = 5 the root is index 2, then come 1 and 4, then
  // 0 and 3, giving depths 3, 2, 1, 3, 2. The order in which ranges leave the list does not
  // matter, since each carries its depth.
  std::vector<Range> todo{{0, n, 1}};
  while (!todo.empty()) {
    Range r = todo.back();
    todo.pop_back();
    if (r.Low >= r.High) continue;
    int middle = r.Low + (r.High - r.Low) / 2;
    depth[size_t(middle)] = r.Depth;
    todo.push_back({r.Low, middle, r.Depth + 1});
    todo.push_back({middle + 1, r.High, r.Depth + 1});
  }
  return depth;
}

// Where a host DOS path lies below the host's directory, as the host writer
// maps it, in lower case on a host that keeps its names so; empty, with
// `why`, for a path it refuses.
std::string OnDisk(bool lower, const std::string& dosPath, std::string* why = nullptr) {
  std::string native, reason;
  if (!hostwriter::HostFilePath({}, dosPath, native, reason)) {
    if (why) *why = reason;
    return {};
  }
  // Lowers directories as well as file names, A to Z only. The records keep their upper-case
  // paths, so such a host has names that differ from the disk in case.
  if (lower)
    for (char& c : native)
      if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
  return native;
}

// Writes the host's files at the native paths its DOS paths name.
struct Disk {
  std::string Dir;
  bool Lower;
  // May be null; Fail then only returns false.
  std::string* Error;
  // Parents already asked for, so that a thousand files in one directory cost one
  // create_directories call.
  std::set<std::string> MadeDirectories;

  bool Fail(const std::string& what) {
    if (Error) *Error = what;
    return false;
  }
  // Besides working out the path, this makes its parent directory, so Write and Link need no
  // set-up of their own.
  bool Native(const std::string& dosPath, std::string& path) {
    std::string why;
    const std::string native = OnDisk(Lower, dosPath, &why);
    if (native.empty()) return Fail(dosPath + ": " + why);
    path = Dir + "/" + native;
    std::string parent = fs::path(path).parent_path().string();
    if (MadeDirectories.insert(parent).second) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return Fail(parent + ": " + ec.message());
    }
    return true;
  }
  bool Write(const std::string& dosPath, const Bytes& bytes) {
    std::string path;
    return Native(dosPath, path) && hostwriter::WriteFile(path, bytes, Error);
  }
  // The file at fromDos must have been written before; only its parent directory is made here.
  bool Link(const std::string& fromDos, const std::string& toDos) {
    std::string from, to;
    if (!Native(fromDos, from) || !Native(toDos, to)) return false;
    // A name already taken is removed and linked anew, so it ends up on the wanted file whatever
    // it held before.
    if (::link(from.c_str(), to.c_str()) == 0 || (errno == EEXIST && Replace(from, to))) return true;
    return Fail(to + ": " + std::strerror(errno));
  }
  static bool Replace(const std::string& from, const std::string& to) {
    return ::unlink(to.c_str()) == 0 && ::link(from.c_str(), to.c_str()) == 0;
  }
};

std::string MemberFileName(int file) { return "MEMBERS" + std::to_string(file) + ".MBR"; }
std::string EmptyFileName(int file) { return "EMPTY" + std::to_string(file) + ".MSG"; }

}  // namespace

// Names the cache directory, so every field that changes the files must show up here, or two
// shapes would share one host. The suffixes come in a fixed order and in the spelling ParseShape
// reads.
std::string ShapeName(const LargeHostShape& shape) {
  std::string name = std::to_string(shape.Subboards) + "x" + std::to_string(shape.Members);
  if (shape.LowerCaseOnDisk) name += "-lower";
  if (shape.Backslashes) name += "-dos";
  if (shape.NodeCount != 1) name += "-nodes" + std::to_string(shape.NodeCount);
  return name;
}

// Reads names such as "5000x65535-lower-nodes4", with the variants in any order. The result is
// gathered in a local shape, so the caller's is untouched on failure.
bool ParseShape(std::string_view name, LargeHostShape& shape, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = std::string(name) + ": " + reason;
    return false;
  };
  LargeHostShape parsed;
  const char* p = name.data();
  const char* end = name.data() + name.size();
  auto [afterSubboards, e1] = std::from_chars(p, end, parsed.Subboards);
  if (e1 != std::errc() || afterSubboards == end || *afterSubboards != 'x')
    return fail("expected SUBBOARDSxMEMBERS, e.g. 5000x65535");
  auto [rest, e2] = std::from_chars(afterSubboards + 1, end, parsed.Members);
  if (e2 != std::errc()) return fail("expected a member count after the x");
  for (std::string_view tail(rest, size_t(end - rest)); !tail.empty();) {
    if (tail.starts_with("-lower")) {
      parsed.LowerCaseOnDisk = true;
      tail.remove_prefix(6);
    } else if (tail.starts_with("-dos")) {
      parsed.Backslashes = true;
      tail.remove_prefix(4);
    } else if (tail.starts_with("-nodes")) {
      auto [after, e] = std::from_chars(tail.data() + 6, tail.data() + tail.size(), parsed.NodeCount);
      // 0 is accepted and, like 1, makes a single-node host, since Multinode asks for more than
      // one.
      if (e != std::errc() || parsed.NodeCount < 0 || parsed.NodeCount > 255)
        return fail("-nodesN takes a node count of 0 to 255");
      tail.remove_prefix(size_t(after - tail.data()));
    } else {
      return fail("unknown variant \"" + std::string(tail) + "\" (-lower, -dos, -nodesN)");
    }
  }
  // Names of at most 8 characters and directories numbered in three digits.
  if (parsed.Subboards < 1 || parsed.Subboards > 160000) return fail("1 to 160000 subboards");
  // 320000 members over 32 surnames are 10000 each, numbered 0000 to 9999. The 160000 subboards
  // likewise leave four digits after a prefix of up to four letters, and 160000 / 333 gives
  // directories up to 480.
  if (parsed.Members < 1 || parsed.Members > 320000) return fail("1 to 320000 members");
  // Multiplied in 64 bits because the largest counts allowed overflow an int. The limit is 8388608
  // records, so 128x65535 passes and 129x65535 does not.
  if (Multinode(parsed) && uint64_t(parsed.Subboards) * uint64_t(parsed.Members) > MostMultinodeMemberRecords)
    return fail("a multinode host's member files are copies: at most " +
                std::to_string(MostMultinodeMemberRecords) + " subboards x members");
  shape = parsed;
  return true;
}

// Enough files that none gets more than LinksPerMemberFile links, at least four, yet never more
// than there are subboards. 5000 subboards share 4 files, 160000 share 10, and 3 have 3.
int MemberFileCount(const LargeHostShape& shape) {
  return std::min(shape.Subboards, std::max(4, PerBlock(shape.Subboards, LinksPerMemberFile)));
}

// Depends on nothing but shape and index, so it can be called again anywhere for the same answer.
// In a single-node host of 5000, index 1000 is number 61 of the fourth prefix, "BOOK061", in
// directory "003" below MSG, with member file 0.
GeneratedSubboard SubboardAt(const LargeHostShape& shape, int index) {
  GeneratedSubboard s;
  int per = PerBlock(shape.Subboards, Count(NamePrefixes));
  s.Name = Numbered(NamePrefixes[index / per], "", index % per, Digits(per - 1));
  char directory[16];
  std::snprintf(directory, sizeof directory, "%03d", index / SubboardsPerDirectory);
  s.Path = FromRunDirectory(shape) + Directory(shape, "MSG") + Directory(shape, directory);

  // The fields below are cut from different places in this one value; moving a shift changes the
  // contents of every host.
  uint64_t h = Mix(uint64_t(index));
  char description[64];
  std::snprintf(description, sizeof description, Forms[(h >> 8) % Count(Forms)],
                Topics[h % Count(Topics)]);
  s.Description = std::string(description).substr(0, 40);
  s.SubSysop = Sysops[(h >> 16) % Count(Sysops)];
  s.MinLevel = (h >> 20) % 4 == 0 ? 10 : 0;
  s.RequiredFlags = (h >> 24) % 8 == 0 ? uint32_t(1) << CallerFlag : 0;
  // Message numbers of one to four digits, the count sometimes above the highest.
  static const int32_t Scales[] = {10, 100, 1000, 10000};
  // Picks a scale first, then a number below it, so small bases are as common as large ones.
  s.HighMessage = int32_t((h >> 28) % uint64_t(Scales[(h >> 40) % 4]));
  int32_t deleted = int32_t((h >> 48) % uint64_t(s.HighMessage / 10 + 1));
  // Usually up to a tenth of the messages count as deleted: a highest number of 250 gives a count
  // of 225 to 250. About one base in thirteen gets 255 instead, and an empty base then claims 5.
  s.MessageCount = (h >> 44) % 13 == 0 ? s.HighMessage + 5 : s.HighMessage - deleted;
  // Dealt out in turn, which keeps the links per file even.
  s.MemberFile = index % MemberFileCount(shape);
  return s;
}

// The path without extension, below the host's directory. The record's path starts from a node's
// directory, so its ".." prefix is cut off before mapping.
std::string BaseFileStem(const LargeHostShape& shape, int index) {
  GeneratedSubboard s = SubboardAt(shape, index);
  return OnDisk(shape.LowerCaseOnDisk, s.Path.substr(FromRunDirectory(shape).size()) + s.Name);
}

// Picks a member whose search has to go down the full depth of the tree. With 5 members the target
// is index 3, which lies at the deepest level, 3, and is taken; on a tie in distance the lower
// index wins.
int CallerMemberIndex(const LargeHostShape& shape) {
  std::vector<int> depth = Depths(shape.Members);
  int deepest = *std::max_element(depth.begin(), depth.end());
  // Of the deepest records, the one nearest two thirds of the way along.
  int target = int(int64_t(shape.Members) * 2 / 3), best = -1;
  for (int i = 0; i < shape.Members; ++i)
    if (depth[size_t(i)] == deepest && (best < 0 || std::abs(i - target) < std::abs(best - target)))
      best = i;
  return best;
}

// Adding 0x20 lowers a letter only if it is upper case, so the surnames must be plain A to Z up to
// the space.
std::string CallerName(const LargeHostShape& shape) {
  std::string name = MemberName(shape, CallerMemberIndex(shape));
  // "SMITH 0042" as "Smith 0042": the search must up-case it.
  for (size_t i = 1; i < name.size() && name[i] != ' '; ++i) name[i] = char(name[i] + 0x20);
  return name;
}

// Takes the number of a member file, not of a subboard: files 0 to 3 give 0, 2477, 4954 and 1431.
int32_t CallerLastRead(int file) { return int32_t((file * 2477) % 6000); }

std::string NodeDirectory(int node) { return "NODE" + std::to_string(node); }

// A single-node host runs in its own directory, given as the empty string. A multinode one yields
// a directory per node and, last, the one with the single-node configuration.
std::vector<std::string> RunDirectories(const LargeHostShape& shape) {
  if (!Multinode(shape)) return {""};
  std::vector<std::string> dirs;
  for (int n = 1; n <= shape.NodeCount; ++n) dirs.push_back(OnDisk(shape.LowerCaseOnDisk, NodeDirectory(n)));
  dirs.push_back(OnDisk(shape.LowerCaseOnDisk, SingleNodeDirectory));
  return dirs;
}

// Stops at the first failure and leaves what was written so far; CachedLargeHost clears it away.
// The shape is taken to be within the limits ParseShape checks.
bool WriteLargeHost(const std::string& dir, const LargeHostShape& shape, std::string* error) {
  Disk disk{dir, shape.LowerCaseOnDisk, error, {}};
  const std::string data = Directory(shape, "DATA");
  const std::string links = Directory(shape, "LINKS");
  const std::string up = FromRunDirectory(shape);

  hostwriter::ConfigFields config;
  config.NodeNumber = 1;
  config.NodeCount = int16_t(shape.NodeCount);
  // The records get the path as seen from a node's directory, while the writes below use data
  // without the prefix.
  config.DataDirectory = up + data;
  config.CurrentUserNumber = CallerRecord;
  config.CallerFromConfig = 0;  // the caller from the node table: no time limit
  config.PromptIdleLimit = 255;
  if (!Multinode(shape)) {
    if (!disk.Write("CONFIG.SL2", hostwriter::BuildConfig(config))) return false;
  } else {
    for (int n = 1; n <= shape.NodeCount; ++n) {
      config.NodeNumber = int16_t(n);
      if (!disk.Write(Directory(shape, NodeDirectory(n).c_str()) + "CONFIG.SL2", hostwriter::BuildConfig(config)))
        return false;
    }
    // One more directory over the same data, with a configuration for a lone node. The floor needs
    // it, as it stops on a NodeCount above 1.
    config.NodeNumber = 1;
    config.NodeCount = 1;
    if (!disk.Write(Directory(shape, SingleNodeDirectory) + "CONFIG.SL2", hostwriter::BuildConfig(config)))
      return false;
  }
  // A record for every node already there, so the program never extends the table.
  std::vector<hostwriter::NodeFields> nodes(size_t(std::max(shape.NodeCount, 1) + 1), {CallerRecord});
  // Record 0 is included, hence NodeCount + 1 records, and each names the caller. With
  // CallerFromConfig at 0, the floor takes its user number from record 0.
  if (!disk.Write(data + "NODES.SL2", hostwriter::BuildNodes(nodes))) return false;

  std::vector<hostwriter::UserFields> users(UserCount);
  for (int n = 1; n <= UserCount; ++n) {
    hostwriter::UserFields& u = users[size_t(n - 1)];
    u.UserName = n == CallerRecord ? CallerName(shape) : "User " + std::to_string(n);
    u.CurrentSubboard = SubboardAt(shape, 0).Name;
    u.PageLength = 24;
    u.AccessLevel = CallerLevel;
    u.SecondLevel = 5;
    // Bit 3 falls in byte 0 as the value 8.
    u.AccessFlags[CallerFlag / 8] = uint8_t(1u << (CallerFlag % 8));
    u.TimeLimit = 60;
  }
  if (!disk.Write(data + "USER.SL2", hostwriter::BuildUsers(users))) return false;

  std::vector<GeneratedSubboard> subboards;
  subboards.reserve(size_t(shape.Subboards));
  std::vector<hostwriter::SubboardFields> directory;
  directory.reserve(size_t(shape.Subboards));
  for (int i = 0; i < shape.Subboards; ++i) {
    GeneratedSubboard s = SubboardAt(shape, i);
    hostwriter::SubboardFields f;
    f.Name = s.Name;
    f.Path = s.Path;
    f.Description = s.Description;
    f.MinLevel = s.MinLevel;
    f.RequiredFlags = s.RequiredFlags;
    f.SubSysop = s.SubSysop;
    directory.push_back(std::move(f));
    subboards.push_back(std::move(s));
  }
  if (!disk.Write(data + "SUBBOARD.SL2",
                  hostwriter::BuildTreeFile(hostwriter::SubboardDirectory(directory))))
    return false;

  // Kept in memory after writing, because a multinode host writes them out again for each
  // subboard.
  std::vector<Bytes> memberFiles;
  for (int file = 0; file < MemberFileCount(shape); ++file) {
    std::vector<hostwriter::MemberFields> members(size_t(shape.Members));
    for (int i = 0; i < shape.Members; ++i) {
      members[size_t(i)].Name = MemberName(shape, i);
      members[size_t(i)].LastRead = int32_t(Mix(uint64_t(i) << 8 | uint64_t(file)) % 5000);
    }
    // Replaces the scrambled value, so that the caller's last-read number can be foretold from the
    // file number alone.
    members[size_t(CallerMemberIndex(shape))].LastRead = CallerLastRead(file);
    memberFiles.push_back(hostwriter::BuildTreeFile(hostwriter::MemberTree(std::move(members))));
    if (!disk.Write(links + MemberFileName(file), memberFiles.back()) || !disk.Write(links + EmptyFileName(file), {}))
      return false;
  }

  // Runs after the files in LINKS exist, since the links need them. Headers are always a
  // subboard's own; message files are links to an empty one, so the counts in a header have no
  // messages behind them.
  for (size_t i = 0; i < subboards.size(); ++i) {
    const GeneratedSubboard& s = subboards[i];
    hostwriter::BaseHeaderFields header = hostwriter::HeaderFor(directory[i]);
    header.MessageCount = s.MessageCount;
    header.HighMessage = s.HighMessage;
    const std::string stem = s.Path.substr(up.size()) + s.Name;
    // Nodes that lock the member files must not meet in a few shared ones.
    const bool members = Multinode(shape) ? disk.Write(stem + ".MBR", memberFiles[size_t(s.MemberFile)])
                                          : disk.Link(links + MemberFileName(s.MemberFile), stem + ".MBR");
    if (!members || !disk.Write(stem + ".HDR", hostwriter::HeaderFileBytes(header)) ||
        !disk.Link(links + EmptyFileName(s.MemberFile), stem + ".MSG"))
      return false;
  }
  return true;
}

// Returns the host's directory, or an empty string with the reason in error if that is not null.
std::string CachedLargeHost(const std::string& root, const LargeHostShape& shape,
                            std::string* error) {
  const std::string name = ShapeName(shape);
  const std::string final = root + "/" + name;
  const Bytes stamp(StampText, StampText + std::strlen(StampText));
  auto stamped = [&](const std::string& dir) {
    Bytes seen;
    return hostwriter::ReadFile(dir + "/" + StampFile, seen) && seen == stamp;
  };
  // The stamp must match in full, so a host written under another StampText is built anew.
  if (stamped(final)) return final;

  // Written aside and moved into place whole, so that a run stopped halfway
  // or a second run at the same time never leaves a host that looks done.
  const std::string aside = final + ".part-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove_all(aside, ec);
  fs::create_directories(aside, ec);
  if (ec) {
    if (error) *error = aside + ": " + ec.message();
    return {};
  }
  // The stamp comes last, after every file of the host.
  if (!WriteLargeHost(aside, shape, error) ||
      !hostwriter::WriteFile(aside + "/" + StampFile, stamp, error)) {
    fs::remove_all(aside, ec);
    return {};
  }
  fs::remove_all(final, ec);
  // Renaming onto a directory that is not empty fails, which is how a run that got there first
  // since the remove_all shows up.
  fs::rename(aside, final, ec);
  if (ec) {
    fs::remove_all(aside, ec);
    if (stamped(final)) return final;  // another run finished first
    if (error) *error = final + ": cannot move the new host into place";
    return {};
  }
  return final;
}

}  // namespace benchhosts
