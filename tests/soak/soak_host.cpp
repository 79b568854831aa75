/*
 * Builds a host directory for several nodes and runs a forked process that keeps changing its
 * files under byte-range locks, as one more node would. Writer reads its starting state from the
 * files once and then tracks record counts and tree edges in memory, so its appends rely on no
 * other process appending to the same files. Each write is logged in order, and Replay applies
 * that log to an earlier ReadFiles snapshot to get the contents the files should have. StopWriter
 * must come before Replay, since the log is complete only once the writer has ended.
 */
#include "tests/soak/soak_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "tools/hostwriter/host_writer.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using hostwriter::Bytes;

constexpr int Boards = 12;
// Appends lock the first 12 bytes of a file. Header rewrites and user changes lock ranges that
// start at byte 12 or later, so in the user file an append and a change do not block each other.
constexpr uint32_t HeaderLockLength = 12;
constexpr uint32_t BaseHeaderAt = 12, BaseHeaderLength = 128;
constexpr uint32_t MessageCountAt = 85, HighMessageAt = 107;
constexpr uint16_t UserRecordSize = 256;
constexpr uint32_t UserDataOffset = 12;

std::string BoardName(int b) { return "B" + std::string(b < 10 ? "0" : "") + std::to_string(b); }
// Boards opened during the soak sort after every other name, in order.
std::string NewBoardName(size_t index) {
  // Padding to four digits makes text order equal number order: index 12 gives Z0012, which sorts
  // before Z0100. The remainder keeps the padding length from going below zero.
  std::string digits = std::to_string(index % 10000);
  return "Z" + std::string(4 - digits.size(), '0') + digits;
}
std::string CallerName(int n) { return "Caller " + std::to_string(n); }

// Starts a caller at version 0: both bases plus 0 and second level 0. ChangeUser later moves all
// three values by the same step.
hostwriter::UserFields Caller(int n) {
  hostwriter::UserFields u;
  u.UserName = CallerName(n);
  u.CurrentSubboard = "B03";
  u.PageLength = 10;
  u.AccessLevel = LevelBase;
  u.SecondLevel = 0;
  u.TimeLimit = TimeLimitBase;
  return u;
}

// Reads low byte first. Each byte is widened before its shift, so a high byte of 128 or more
// cannot run into the sign of an int. The caller must make sure that at + 3 is inside the data.
uint32_t U32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
// Gives the lowest width bytes of v, low byte first: 300 in width 2 becomes 0x2C, 0x01.
Bytes Le(uint32_t v, int width) {
  Bytes b;
  for (int i = 0; i < width; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}

// The record on the right edge of a tree file: where a key larger than all is linked.
int32_t Rightmost(const Bytes& file) {
  // Record size, data offset and root number come from the file's own header. Record numbers start
  // at 1 and the right link sits 5 bytes into a record: with offset 24 and size 128, record 3
  // starts at 280 and its link at 285. The tree must hold at least one record, because a root of 0
  // has no place in the file.
  uint16_t size = uint16_t(file[2] | file[3] << 8);
  uint32_t offset = U32(file, 4);
  int32_t n = int32_t(U32(file, 12));
  for (;;) {
    int32_t right = int32_t(U32(file, offset + (uint32_t(n) - 1) * size + 5));
    if (right == 0) return n;
    n = right;
  }
}

std::string Hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}
Bytes Unhex(const std::string& s) {
  Bytes b;
  // Reads two digits per byte, the reverse of Hex; a single digit left over at the end is ignored.
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// The handler just sets this flag and Run tests it between changes, so a change under way is
// finished, unlocked and logged before the process ends.
volatile sig_atomic_t StopFlag = 0;
extern "C" void OnStop(int) { StopFlag = 1; }

// The other node: its own descriptors, the host's locks, a log line per change.
struct Writer {
  std::string Dir;
  int Nodes;
  std::mt19937_64 Random;
  FILE* Log;
  WriterCounts Counts;
  std::map<std::string, int> Fds;
  // Indexed from 0, while board names count from 1. High and Count grow with each new board; the
  // two member vectors stay at the first 12 boards, the only ones AppendMember picks from.
  std::vector<int32_t> High, Count, MemberRecords, MemberRight;
  std::vector<int> Version;  // per caller
  int Users, SubboardRecords;
  int32_t SubboardRight;
  int NextMember = 0, NextBoard = 0;
  std::chrono::steady_clock::time_point LastBoard{}, LastUser{};

  // Opens a path once and keeps the descriptor. These locks belong to the open file description,
  // so locking, writing and unlocking must go through the same one.
  int Fd(const std::string& path) {
    auto it = Fds.find(path);
    if (it != Fds.end()) return it->second;
    int fd = ::open((Dir + "/" + path).c_str(), O_RDWR | O_CLOEXEC);
    // Failures in the writer leave through _exit, which skips the exit handlers inherited from the
    // parent. StopWriter notices the nonzero status.
    if (fd < 0) {
      std::perror(path.c_str());
      ::_exit(3);
    }
    return Fds[path] = fd;
  }
  void Lock(const std::string& path, uint32_t at, uint32_t length, bool on) {
    // Zeroing the structure matters: open file description locks require l_pid to be 0.
    struct flock l = {};
    l.l_type = on ? F_WRLCK : F_UNLCK;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = length;
    bool waited = false;
    // The call does not block, so a range held by another process is tried again every
    // millisecond. Errors other than a conflict or an interrupted call end the writer.
    while (::fcntl(Fd(path), F_OFD_SETLK, &l) != 0) {
      if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        std::perror("lock");
        ::_exit(3);
      }
      waited = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Adds at most 1 per call, however many retries it took.
    Counts.LockWaits += waited;
  }
  void Write(const std::string& path, uint32_t at, const Bytes& bytes) {
    // A short write counts as a failure too. The log line follows the write, so it records bytes
    // that did reach the file.
    if (::pwrite(Fd(path), bytes.data(), bytes.size(), at) != ssize_t(bytes.size())) {
      std::perror("pwrite");
      ::_exit(3);
    }
    std::fprintf(Log, "W %s %u %s\n", path.c_str(), at, Hex(bytes).c_str());
  }
  // Whole and at once, so no node ever opens half a file.
  void Create(const std::string& path, const Bytes& bytes) {
    // The temporary file is in MSGS, beside the targets, so the rename stays within one directory
    // and the name appears with its full contents.
    std::string temporary = Dir + "/MSGS/.new";
    if (!hostwriter::WriteFile(temporary, bytes)) ::_exit(3);
    fs::rename(temporary, Dir + "/" + path);
    std::fprintf(Log, "N %s %s\n", path.c_str(), Hex(bytes).c_str());
  }
  // Sleeps from 200 microseconds to just under most milliseconds more: Pause(3) gives 200 to 3199
  // microseconds.
  void Pause(int most) { std::this_thread::sleep_for(std::chrono::microseconds(200 + Random() % (most * 1000))); }

  void RewriteHeader() {
    size_t b = Random() % High.size();
    // Index 0 is board B01 and index 11 is B12. From 12 on, the index itself goes into the name,
    // as in Z0012, matching AppendSubboard.
    std::string path = "MSGS/" + (b < Boards ? BoardName(int(b) + 1) : NewBoardName(b)) + ".HDR";
    // The high number rises by 1 to 3 and the count is set 0 to 4 below it.
    High[b] += 1 + int32_t(Random() % 3);
    Count[b] = High[b] - int32_t(Random() % 5);
    Lock(path, BaseHeaderAt, BaseHeaderLength, true);
    Write(path, MessageCountAt, Le(uint32_t(Count[b]), 4));
    // Holds the lock while the count is new and the high number still old, so a node reading
    // without the lock can meet a header that does not agree with itself.
    Pause(3);
    Write(path, HighMessageAt, Le(uint32_t(High[b]), 4));
    Lock(path, BaseHeaderAt, BaseHeaderLength, false);
    ++Counts.HeaderRewrites;
  }
  void AppendMember() {
    size_t b = Random() % Boards;
    std::string path = "MSGS/" + BoardName(int(b) + 1) + ".MBR";
    char name[16];
    // The zero-padded numbers rise, so each new name sorts after the one appended before it and
    // can be linked to its right.
    std::snprintf(name, sizeof name, "ZZZ%05d", ++NextMember);
    int32_t n = ++MemberRecords[b];
    Lock(path, 0, HeaderLockLength, true);
    // The record is written before the link that makes it reachable, so a walk down the tree never
    // follows a link to missing data. Record 5 starts at 24 + 4 * 128 = 536.
    Write(path, 24 + uint32_t(n - 1) * 128, hostwriter::MemberRecordBytes({name, int32_t(Random() % 50)}, 128));
    Write(path, 24 + uint32_t(MemberRight[b] - 1) * 128 + 5, Le(uint32_t(n), 4));
    Lock(path, 0, HeaderLockLength, false);
    // The new record is now the right edge, and the next append links from it.
    MemberRight[b] = n;
    ++Counts.MembersAppended;
  }
  // Level and second level in one write, the time limit in another, under
  // the record's lock: a node that read the record torn would show them apart.
  void ChangeUser() {
    int u = 1 + int(Random() % Nodes);
    // The version runs from 0 to 99 and back to 0, so it fits the single byte of the second level.
    // One k goes into level, second level and time limit, and a reader can check that they agree.
    int k = Version[u] = (Version[u] + 1) % 100;
    uint32_t at = UserDataOffset + uint32_t(u - 1) * UserRecordSize;
    Lock("DATA/USER.SL2", at, UserRecordSize, true);
    Bytes level = Le(uint32_t(LevelBase + k), 2);
    level.push_back(uint8_t(k));
    Write("DATA/USER.SL2", at + 206, level);
    // Keeps the record locked with the new level and the old time limit in it, which gives an
    // unlocked reader time to see the mix.
    Pause(5);
    Write("DATA/USER.SL2", at + 218, Le(uint32_t(TimeLimitBase + k), 2));
    Lock("DATA/USER.SL2", at, UserRecordSize, false);
    ++Counts.UserChanges;
  }
  void AppendUser() {
    hostwriter::UserFields other;
    // The user's number is also the record's place in the file. With 4 nodes the file starts with
    // 7 users, so the first newcomer is number 8, at 12 + 7 * 256 = 1804.
    other.UserName = "Newcomer " + std::to_string(++Users);
    Lock("DATA/USER.SL2", 0, HeaderLockLength, true);
    Write("DATA/USER.SL2", UserDataOffset + uint32_t(Users - 1) * UserRecordSize,
          hostwriter::BuildUserRecord(other, UserRecordSize));
    Lock("DATA/USER.SL2", 0, HeaderLockLength, false);
    ++Counts.UsersAppended;
  }
  void AppendSubboard() {
    size_t b = High.size();
    hostwriter::SubboardFields s;
    s.Name = NewBoardName(b);
    s.Path = "C:\\MSGS\\";
    s.Description = "Opened during the soak";
    s.SubSysop = "Writer";
    hostwriter::BaseHeaderFields header = hostwriter::HeaderFor(s);
    header.MessageCount = header.HighMessage = 1;
    High.push_back(1);
    Count.push_back(1);
    // Both files of the board exist before its directory record is linked, so a node that finds
    // the entry can open them.
    Create("MSGS/" + s.Name + ".HDR", hostwriter::HeaderFileBytes(header));
    Create("MSGS/" + s.Name + ".MBR",
           hostwriter::BuildTreeFile(hostwriter::MemberTree({{CallerName(1), 0}})));
    int32_t n = ++SubboardRecords;
    Lock("DATA/SUBBOARD.SL2", 0, HeaderLockLength, true);
    Write("DATA/SUBBOARD.SL2", 24 + uint32_t(n - 1) * 312, hostwriter::SubboardRecordBytes(s, 312));
    Write("DATA/SUBBOARD.SL2", 24 + uint32_t(SubboardRight - 1) * 312 + 5, Le(uint32_t(n), 4));
    Lock("DATA/SUBBOARD.SL2", 0, HeaderLockLength, false);
    SubboardRight = n;
    ++Counts.SubboardsAppended;
  }

  void Run() {
    Files files = ReadFiles(Dir);
    for (int b = 1; b <= Boards; ++b) {
      const Bytes& members = files["MSGS/" + BoardName(b) + ".MBR"];
      // Must match the counts WriteHost puts into the headers, 20 per board number, because they
      // are not read back from the files.
      High.push_back(20 * b);
      Count.push_back(20 * b);
      MemberRecords.push_back(int32_t((members.size() - 24) / 128));
      MemberRight.push_back(Rightmost(members));
    }
    // Callers count from 1, so entry 0 stays unused.
    Version.assign(size_t(Nodes) + 1, 0);
    Users = int((files["DATA/USER.SL2"].size() - UserDataOffset) / UserRecordSize);
    SubboardRecords = int((files["DATA/SUBBOARD.SL2"].size() - 24) / 312);
    SubboardRight = Rightmost(files["DATA/SUBBOARD.SL2"]);
    auto now = std::chrono::steady_clock::now();
    LastBoard = LastUser = now;
    while (!StopFlag) {
      Pause(8);
      now = std::chrono::steady_clock::now();
      unsigned pick = unsigned(Random() % 100);
      // The timed appends come first: a new board when more than 3 seconds have passed since the
      // last, then a new user after more than 1. Other rounds split 45 to 25 to 30 between
      // headers, members and user changes.
      if (now - LastBoard > std::chrono::seconds(3)) {
        AppendSubboard();
        LastBoard = now;
      } else if (now - LastUser > std::chrono::seconds(1)) {
        AppendUser();
        LastUser = now;
      } else if (pick < 45) {
        RewriteHeader();
      } else if (pick < 70) {
        AppendMember();
      } else {
        ChangeUser();
      }
      ++Counts.Changes;
      std::fflush(Log);
    }
    const WriterCounts& c = Counts;
    // StopWriter reads these seven numbers back by position, so the order must be the same in both
    // places.
    std::fprintf(Log, "COUNTS %llu %llu %llu %llu %llu %llu %llu\n", (unsigned long long)c.Changes,
                 (unsigned long long)c.HeaderRewrites, (unsigned long long)c.MembersAppended,
                 (unsigned long long)c.UserChanges, (unsigned long long)c.UsersAppended,
                 (unsigned long long)c.SubboardsAppended, (unsigned long long)c.LockWaits);
    // The process ends with _exit, which does not flush stdio, so closing the log here is what
    // gets the last line into the file.
    std::fclose(Log);
  }
};

}  // namespace

void WriteHost(const std::string& dir, int nodes) {
  hostwriter::HostDescription host;
  host.Config.DataDirectory = "DATA\\";
  host.Config.NodeCount = int16_t(nodes + 1);
  host.Config.CallerFromConfig = 1;
  host.Config.DelayMethod = 2;
  host.Config.PromptIdleLimit = 5;
  // Logging on at the current local time makes minutes on line start near 0 for the nodes.
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  host.Config.LogonHour = uint8_t(local.tm_hour);
  host.Config.LogonMinute = uint8_t(local.tm_min);
  host.Nodes = {{1}};  // short: the first runs extend it side by side
  // These users come first so that Caller n is record n. The CurrentUserNumber set below and the
  // offsets in ChangeUser depend on it.
  for (int n = 1; n <= nodes; ++n) host.Users.push_back(Caller(n));
  for (int n = 1; n <= 3; ++n) host.Users.push_back(hostwriter::UserFields{"Other " + std::to_string(n)});
  host.UserLayout = {UserRecordSize, UserDataOffset};
  for (int b = 1; b <= Boards; ++b) {
    hostwriter::HostSubboard s;
    s.Directory.Name = BoardName(b);
    s.Directory.Path = "MSGS\\";
    s.Directory.Description = "Board number " + std::to_string(b);
    s.Directory.SubSysop = "Sub " + std::to_string(b);
    s.Header = hostwriter::HeaderFor(s.Directory);
    s.Header.MessageCount = s.Header.HighMessage = 20 * b;
    // Leaves a caller out where n + b is divisible by 3: board 1 lacks callers 2, 5 and 8.
    // Membership therefore differs from board to board.
    for (int n = 1; n <= nodes; ++n)
      if ((n + b) % 3 != 0) s.Members.push_back({CallerName(n), 2 * b + n % 7});
    // Keeps the member tree from being empty: with one node, board 2 has no caller as a member,
    // and Rightmost needs a record to start from.
    s.Members.push_back({"Zelda", 1});
    host.Subboards.push_back(s);
  }
  std::string error;
  if (!hostwriter::WriteHost(dir, host, &error)) {
    std::fprintf(stderr, "soak host: %s\n", error.c_str());
    std::exit(2);
  }
  fs::remove(dir + "/CONFIG.SL2");
  // Each node runs in a directory of its own, so every host path goes through C:.
  std::vector<hostwriter::SubboardFields> directory;
  for (hostwriter::HostSubboard& s : host.Subboards) {
    s.Directory.Path = "C:\\MSGS\\";
    directory.push_back(s.Directory);
  }
  // Replaces the directory that WriteHost wrote above with the same boards under their C: paths.
  hostwriter::WriteTreeFile(dir + "/DATA/SUBBOARD.SL2", hostwriter::SubboardDirectory(directory));
  for (int n = 1; n <= nodes; ++n) {
    hostwriter::ConfigFields config = host.Config;
    config.DataDirectory = "C:\\DATA\\";
    config.NodeNumber = int16_t(n);
    // Node n runs as Caller n, so no two nodes share a user record.
    config.CurrentUserNumber = n;
    fs::create_directories(dir + "/NODE" + std::to_string(n));
    hostwriter::WriteConfig(dir + "/NODE" + std::to_string(n) + "/CONFIG.SL2", config);
  }
}

Files ReadFiles(const std::string& dir) {
  Files files;
  // Keys are paths relative to dir, such as MSGS/B01.HDR, the same form the writer logs, so Replay
  // finds its files by them.
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) hostwriter::ReadFile(e.path().string(), files[fs::relative(e.path(), dir).string()]);
  return files;
}

pid_t StartWriter(const std::string& dir, int nodes, const std::string& logPath, uint64_t seed) {
  // Empties the stdio buffers first, so the child does not inherit a copy of output still waiting
  // in the parent.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The parent returns here, with -1 if the fork failed. The child goes on below and never returns
  // to the caller.
  if (pid != 0) return pid;
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  // The seed fixes the random numbers but not the whole run, because the timed appends depend on
  // the real clock.
  Writer writer{dir, nodes, std::mt19937_64(seed), std::fopen(logPath.c_str(), "w"), {}, {}};
  if (!writer.Log) ::_exit(3);
  writer.Run();
  ::_exit(0);
}

WriterCounts StopWriter(pid_t writer, const std::string& logPath) {
  ::kill(writer, SIGTERM);
  int status = 0;
  // A signal can interrupt the wait, which is then repeated. The log is read only after the writer
  // has ended, since its COUNTS line comes last.
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  WriterCounts c;
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) {
    if (!line.starts_with("COUNTS ")) continue;
    std::istringstream in(line.substr(7));
    in >> c.Changes >> c.HeaderRewrites >> c.MembersAppended >> c.UserChanges >> c.UsersAppended >>
        c.SubboardsAppended >> c.LockWaits;
  }
  // A failed writer is only reported on stderr; the counts are still returned and keep their
  // initial values if no COUNTS line was found.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "soak: the writer failed\n");
  return c;
}

Files Replay(const Files& original, const std::string& logPath) {
  // Works on a copy, so the caller's snapshot stays as it was.
  Files files = original;
  std::ifstream log(logPath);
  for (std::string line; std::getline(log, line);) {
    std::istringstream in(line);
    std::string kind, path, hex;
    in >> kind >> path;
    // An N line replaces the whole file and a W line patches bytes at an offset; the COUNTS line
    // matches neither and is passed over.
    if (kind == "N") {
      in >> hex;
      files[path] = Unhex(hex);
    } else if (kind == "W") {
      uint32_t at = 0;
      in >> at >> hex;
      Bytes bytes = Unhex(hex);
      Bytes& file = files[path];
      // A write past the end grows the file, with zeros in any gap, as pwrite does on disk.
      // Appending a sixth 128-byte member takes a file from 664 to 792 bytes.
      if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), 0);
      std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    }
  }
  return files;
}

}  // namespace soak
