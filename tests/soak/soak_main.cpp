// make soak: SOAK_NODES Quorvex processes (default 16) on nodes 1..N list
// one generated host in a loop for SOAK_SECONDS (default 120), each in a
// pseudo-terminal whose pauses are answered, while another node rewrites the
// host under its locks. Each node runs the program's own entry in a forked
// process, so that it can count the lock conflicts it met and waited out.
//
// Passes when every run ends with exit code 0 and no error line, no
// sanitizer reports, every status line shows a whole user record, every
// listed total lies between the node's totals before and after the soak, and
// every host file equals the original with the writer's logged changes
// (NODES.SL2 may only have grown by whole zero records).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/process/process.h"
#include "platform/system/posix/syscalls_posix.h"
#include "platform/testing.h"
#include "tests/soak/soak_host.h"
#include "tests/support/lock_wait.h"
#include "tests/support/paths.h"
#include "tests/support/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An unset or empty variable gives the fallback. Text that is not a number becomes 0 through atoi,
// and main raises both of its settings to at least 1.
int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// In a node's process: the waits for a lock met (tests/support/lock_wait.h).
uint64_t Conflicts = 0;
// Links the two wrappers: CountingFcntl records how the latest lock attempt went, and CountingPoll
// uses that to tell a wait for a lock from any other poll.
bool LockMet = false;
int (*RealFcntl)(int, int, void*) = nullptr;
int (*RealPoll)(struct pollfd*, nfds_t, int) = nullptr;

// Other fcntl commands leave LockMet as it was, so a call between the refused lock and the wait
// does not hide the conflict.
int CountingFcntl(int fd, int command, void* argument) {
  int r = RealFcntl(fd, command, argument);
  int error = errno;
  if (command == F_OFD_SETLK || command == F_OFD_GETLK)
    LockMet = lockwait::MetALock(command == F_OFD_SETLK, r, error, *static_cast<struct flock*>(argument));
  // The caller must see the errno of the real call, whatever the check above did to it.
  errno = error;
  return r;
}

// Clearing LockMet makes each refused attempt count once: a second wait with no new lock attempt
// between adds nothing.
int CountingPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  if (lockwait::IsWait(timeoutMs) && LockMet) {
    ++Conflicts;
    LockMet = false;
  }
  return RealPoll(fds, count, timeoutMs);
}

// The first descriptor after the standard three. StartRun puts the pipe's write end here in the
// child and closes everything from 4 up.
constexpr int ReportFd = 3;

// Runs in the child as its exit hook and sends the count as one decimal line, which FinishRun
// reads from the other end of the pipe.
void ReportConflicts(int) {
  std::string line = std::to_string(Conflicts) + "\n";
  (void)!::write(ReportFd, line.data(), line.size());
}

struct Totals {
  long Messages = 0, NewJoined = 0;
};

// One node over the whole soak. StartRun resets the fields of a single run, while Seen keeps
// growing across the runs before, during and after the writer's work.
struct Node {
  int Number = 0;
  pid_t Pid = -1;
  int Master = -1, Report = -1;
  std::string Output;
  // The size of Output when the screen was last decoded, so that AnswerPause does not decode the
  // same output twice.
  size_t Checked = 0;
  bool Answered = false;  // a key went out and no output has come since
  Clock::time_point Start, LastByte;
  bool Done = false;
  std::vector<Totals> Seen;
};

struct Soak {
  std::string Dir, Logs;
  int Nodes = 16;
  uint64_t Runs = 0, Errors = 0, LockWaits = 0;
  std::vector<double> RunMs;

  // Gives the node a new pseudo-terminal and a report pipe, then forks. The child becomes the
  // program; the parent keeps the master and the pipe's read end for ReadOutput, AnswerPause and
  // FinishRun.
  void StartRun(Node& node) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      std::perror("pty");
      std::exit(2);
    }
    // 25 rows by 80 columns, set before the fork so that the program finds the size in place;
    // FinishRun looks for the status line in row 25.
    struct winsize size{25, 80, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);
    std::string slave = ::ptsname(master);
    int report[2];
    if (::pipe(report) != 0) std::exit(2);
    // Text still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      // Opened after setsid, because only a session leader can take a terminal as its controlling
      // one.
      int s = ::open(slave.c_str(), O_RDWR);
      ::ioctl(s, TIOCSCTTY, 0);
      ::dup2(s, STDIN_FILENO);
      ::dup2(s, STDOUT_FILENO);
      // Opened for appending, so the error output of all the node's runs collects in one file,
      // which main searches for sanitizer reports at the end.
      int err = ::open((Logs + "/node" + std::to_string(node.Number) + ".err").c_str(),
                       O_WRONLY | O_APPEND | O_CREAT, 0644);
      ::dup2(err, STDERR_FILENO);
      ::dup2(report[1], ReportFd);
      // Drops the inherited masters and pipe ends, this run's and the other nodes', once dup2 has
      // made the copies the child needs.
      for (int fd = ReportFd + 1; fd < 1024; ++fd) ::close(fd);
      fs::current_path(Dir + "/NODE" + std::to_string(node.Number));
      // LC_ALL and LC_CTYPE would take precedence over the LANG set below, so they must go first.
      for (const char* name : {"RADEZ", "LC_ALL", "LC_CTYPE", "QUORVEX_CHARSET"}) ::unsetenv(name);
      ::setenv("LANG", "C.UTF-8", 1);
      ::setenv("TERM", "xterm", 1);
      ::setenv("QUORVEX_DRIVE_C", Dir.c_str(), 1);
      ::setenv("QUORVEX_LOG", (Logs + "/node" + std::to_string(node.Number) + ".log").c_str(), 1);
      // The table is changed after the fork, so only the child's copy is affected. Each real
      // function is saved before its wrapper goes in, since the wrapper calls through the saved
      // pointer.
      platform::posix::SyscallTable& table = platform::posix::ActiveSyscallTable();
      RealFcntl = table.Fcntl;
      table.Fcntl = CountingFcntl;
      RealPoll = table.Poll;
      table.Poll = CountingPoll;
      platform::SetExitHook(ReportConflicts);
      driver::RunProgram();
    }
    ::close(report[1]);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    node.Pid = pid;
    node.Master = master;
    node.Report = report[0];
    node.Output.clear();
    node.Checked = 0;
    node.Answered = false;
    node.Start = node.LastByte = Clock::now();
  }

  // Takes whatever the non-blocking master holds now and stops at the first read that returns
  // nothing or fails, so it does not wait for the program.
  bool ReadOutput(Node& node) {
    char chunk[8192];
    bool any = false;
    for (;;) {
      ssize_t r = ::read(node.Master, chunk, sizeof chunk);
      if (r <= 0) break;
      node.Output.append(chunk, size_t(r));
      any = true;
    }
    if (any) {
      node.LastByte = Clock::now();
      node.Answered = false;
    }
    return any;
  }

  // A pause waits with the cursor after the 24 characters of the prompt.
  void AnswerPause(Node& node) {
    if (node.Answered || node.Output.size() == node.Checked) return;
    // Output must have been quiet for 15 ms before the screen is judged, so that a half-drawn
    // screen is less likely to be decoded. Checked is not yet updated here, so a later pass tries
    // again.
    if (Clock::now() - node.LastByte < std::chrono::milliseconds(15)) return;
    node.Checked = node.Output.size();
    testsupport::ScreenResult screen = testsupport::DecodeScreen(node.Output);
    if (screen.CursorColumn == 25 && screen.Row(screen.CursorRow).starts_with(" More... ")) {
      (void)!::write(node.Master, "\r", 1);
      node.Answered = true;
    }
  }

  // Every error counts towards the result, but only the first five are printed.
  void Error(const Node& node, const std::string& what, const std::string& screen) {
    ++Errors;
    if (Errors <= 5)
      std::fprintf(stderr, "node %d: %s\n%s\n", node.Number, what.c_str(), screen.c_str());
  }

  // Called once the process has been reaped. The first failed check ends the checking, so a run
  // adds at most one error, and only a run that passes them all adds its totals to Seen.
  void FinishRun(Node& node, int status) {
    ReadOutput(node);
    char counts[64] = {};
    // The parent closed its write end in StartRun, so a child that ended without reporting gives
    // end of file here instead of a blocked read, and adds no waits.
    ssize_t got = ::read(node.Report, counts, sizeof counts - 1);
    if (got > 0) LockWaits += std::strtoull(counts, nullptr, 10);
    ::close(node.Report);
    ::close(node.Master);
    // Marks the node as idle; RunNodes then neither polls nor reaps it until StartRun sets a new
    // process.
    node.Pid = -1;
    ++Runs;
    RunMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - node.Start).count());

    testsupport::ScreenResult screen = testsupport::DecodeScreen(node.Output);
    std::string text = screen.ScreenText();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Error(node, WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                           : "ended by signal " + std::to_string(WTERMSIG(status)),
                   text);
    for (const char* word : {"Error", "error", "Could not", "mismatch", "SHARE", "Share", "DOS 3.3", "handle"})
      if (text.find(word) != std::string::npos) return Error(node, "an error line", text);
    // The first number after Time may be negative and is not captured, so the third group is the
    // limit: "Access: 17/7 Time: 30/907" gives 17, 7 and 907.
    static const std::regex statusLine("Access: ([0-9]+)/([0-9]+) +Time: -?[0-9]+/(-?[0-9]+)");
    static const std::regex totals("Totals: *(-?[0-9]+)/(-?[0-9]+)");
    std::smatch m;
    // Kept in a variable because the match results point into the searched string.
    std::string row25 = screen.Row(25);
    if (!std::regex_search(row25, m, statusLine)) return Error(node, "no status line", text);
    int level = std::stoi(m[1]), second = std::stoi(m[2]), limit = std::stoi(m[3]);
    // Level and limit both move with the second access number: 17 - 10 and 907 - 900 are both 7. A
    // record with the new level but the old limit, such as 17/7 with 906, breaks the rule.
    if (level - soak::LevelBase != second || limit - soak::TimeLimitBase != second)
      return Error(node, "a user record read half changed", row25);
    if (!std::regex_search(text, m, totals)) return Error(node, "no totals line", text);
    node.Seen.push_back({std::stol(m[1]), std::stol(m[2])});
  }

  // Runs every node until `until`; each at least once.
  void RunNodes(std::vector<Node>& nodes, Clock::time_point until) {
    // The deadline is looked at only when a run ends, so runs under way are finished after it, and
    // a deadline already reached gives exactly one run for each node.
    for (Node& node : nodes) {
      node.Done = false;
      StartRun(node);
    }
    for (;;) {
      // Built anew on each pass, because a restarted node has a new master and a finished one has
      // none.
      std::vector<pollfd> fds;
      for (Node& node : nodes)
        if (node.Pid > 0) fds.push_back({node.Master, POLLIN, 0});
      if (fds.empty()) return;
      ::poll(fds.data(), fds.size(), 5);
      // Visits all running nodes, not just those with output: a pause is recognised by silence and
      // an end by waitpid, which is also why the poll above waits only 5 ms.
      for (Node& node : nodes) {
        if (node.Pid < 0) continue;
        ReadOutput(node);
        AnswerPause(node);
        int status = 0;
        pid_t ended = ::waitpid(node.Pid, &status, WNOHANG);
        // A run that hangs for more than 120 seconds is killed, and FinishRun then records it as
        // an error.
        if (ended == 0 && Clock::now() - node.Start > std::chrono::seconds(120)) {
          ::kill(node.Pid, SIGKILL);
          continue;  // reaped on the next pass, as a signal
        }
        if (ended != node.Pid) continue;
        FinishRun(node, status);
        if (Clock::now() < until) StartRun(node);
      }
    }
  }
};

// Sorts its own copy and takes the value at p times the count, capped at the last: with four
// values, 0.5 gives the third and 1.0 the largest.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main() {
  Soak soak;
  soak.Nodes = std::max(1, EnvNumber("SOAK_NODES", 16));
  const int seconds = std::max(1, EnvNumber("SOAK_SECONDS", 120));
  soak.Dir = testsupport::MakeTempDir();
  soak.Logs = soak.Dir + "-logs";
  fs::create_directories(soak.Logs);
  soak::WriteHost(soak.Dir, soak.Nodes);
  // Read before any node starts, so that a byte changed by a node in any of the three rounds shows
  // up in the comparison.
  const soak::Files original = soak::ReadFiles(soak.Dir);

  std::vector<Node> nodes(size_t(soak.Nodes));
  for (int n = 1; n <= soak.Nodes; ++n) nodes[size_t(n - 1)].Number = n;
  soak.RunNodes(nodes, Clock::now());  // the totals before
  const std::string writerLog = soak.Logs + "/writer.log";
  pid_t writer = soak::StartWriter(soak.Dir, soak.Nodes, writerLog, 20261224);
  const auto begun = Clock::now();
  soak.RunNodes(nodes, begun + std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
  // The writer must have stopped before the last round, so that its totals are final and the log
  // is complete for the replay.
  soak::WriterCounts written = soak::StopWriter(writer, writerLog);
  soak.RunNodes(nodes, Clock::now());  // the totals after

  // Totals only grow while the writer works: each lies between the first and last.
  uint64_t outOfRange = 0;
  for (const Node& node : nodes) {
    const Totals& first = node.Seen.front();
    const Totals& last = node.Seen.back();
    for (const Totals& t : node.Seen)
      outOfRange += t.Messages < first.Messages || t.Messages > last.Messages ||
                    t.NewJoined < first.NewJoined || t.NewJoined > last.NewJoined;
  }

  // Every byte as the writer's log says; NODES.SL2 may only grow by zero records.
  soak::Files expected = soak::Replay(original, writerLog);
  soak::Files actual = soak::ReadFiles(soak.Dir);
  uint64_t changed = 0, nodeRecordsAdded = 0;
  for (const auto& [path, bytes] : actual) {
    // A file that the replay does not know counts with its whole size; the loop further down does
    // the same for files that have disappeared.
    auto it = expected.find(path);
    if (it == expected.end()) {
      changed += bytes.size();
      continue;
    }
    const hostwriter::Bytes& want = it->second;
    size_t common = std::min(want.size(), bytes.size());
    for (size_t i = 0; i < common; ++i) changed += want[i] != bytes[i];
    // The shared part has already been compared, so only the tail is excused here: growth from
    // 2048 to 2304 bytes, all zero, is two records of 128. Any other difference in length counts
    // byte by byte.
    if (fs::path(path).filename() == "NODES.SL2" && bytes.size() >= want.size() &&
        (bytes.size() - want.size()) % 128 == 0 &&
        std::all_of(bytes.begin() + long(want.size()), bytes.end(), [](uint8_t b) { return b == 0; })) {
      nodeRecordsAdded = (bytes.size() - want.size()) / 128;
    } else {
      changed += std::max(want.size(), bytes.size()) - common;
    }
  }
  for (const auto& [path, bytes] : expected)
    if (!actual.count(path)) changed += bytes.size();

  uint64_t sanitizerReports = 0;
  for (const auto& e : fs::directory_iterator(soak.Logs)) {
    // Only the nodes' error output is searched; the program logs and the writer's log share the
    // directory.
    if (e.path().extension() != ".err") continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);)
      sanitizerReports += line.find("Sanitizer") != std::string::npos || line.find("runtime error") != std::string::npos;
  }

  std::printf(
      "soak: %d nodes, %.0f s: %llu runs, %llu lock waits, run time p50 %.0f ms, p99 %.0f ms, "
      "max %.0f ms, errors %llu, bytes changed by Quorvex %llu\n",
      soak.Nodes, elapsed, (unsigned long long)soak.Runs, (unsigned long long)soak.LockWaits,
      Percentile(soak.RunMs, 0.5), Percentile(soak.RunMs, 0.99), Percentile(soak.RunMs, 1.0),
      (unsigned long long)soak.Errors, (unsigned long long)changed);
  std::printf(
      "writer: %llu changes (%llu header rewrites, %llu members, %llu user records in two writes, "
      "%llu users and %llu subboards added), %llu waits for a node's lock; NODES.SL2 grew by %llu "
      "zero records; totals out of range %llu; sanitizer reports %llu\n",
      (unsigned long long)written.Changes, (unsigned long long)written.HeaderRewrites,
      (unsigned long long)written.MembersAppended, (unsigned long long)written.UserChanges,
      (unsigned long long)written.UsersAppended, (unsigned long long)written.SubboardsAppended,
      (unsigned long long)written.LockWaits, (unsigned long long)nodeRecordsAdded,
      (unsigned long long)outOfRange, (unsigned long long)sanitizerReports);
  // A soak in which the writer changed nothing proves nothing, so it fails. Lock waits are printed
  // but do not decide the result.
  bool passed = soak.Errors == 0 && changed == 0 && outOfRange == 0 && sanitizerReports == 0 &&
                written.Changes > 0;
  if (passed) {
    testsupport::RemoveTree(soak.Dir);
    testsupport::RemoveTree(soak.Logs);
  } else {
    std::printf("soak FAILED; the host and the logs are kept in %s and %s\n", soak.Dir.c_str(),
                soak.Logs.c_str());
  }
  return passed ? 0 : 1;
}
