/*
 * Runs the program from several node directories of one host at once and reports run times, locks
 * met and system calls for each node count. ManyNodes prepares the host and goes through the node
 * counts twice, first without and then with a forked writer that locks small regions of the same
 * files. RunRounds repeats RunTogether, which forks one worker per node, and gathers walls and
 * noted locks in a Rows. The writer has to be stopped before the locks can be sorted by holder,
 * because its log is read only after it has ended. SingleRunRatio closes with one node timed
 * against a single-node configuration.
 */
#include "bench/run/nodes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "bench/hosts/large_host.h"
#include "bench/run/caller.h"
#include "bench/run/report.h"
#include "hostfiles/layouts.h"
#include "tools/hostwriter/bytes.h"
#include "tools/hostwriter/subboard_writer.h"

namespace wholerun {
namespace {

namespace fs = std::filesystem;
namespace layout = hostfiles::layout;
using benchhosts::LargeHostShape;

// Timed runs of each side of the single-run ratio.
constexpr int SingleRuns = 7;

// Sleeps the whole time even when signals arrive: nanosleep puts what is left back into t and the
// loop goes on with it. The writer therefore sees a stop request only after its current nap.
void Nap(double seconds) {
  // Whole seconds and the remainder in nanoseconds: 0.008 gives 0 s and about 8,000,000 ns.
  struct timespec t{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// ---- the locks a run met, as the preloaded library notes them ---------------

constexpr int HolderGone = 0, HolderOpenFile = -1;

// One lock that stood in a run's way. Holder is a process id, HolderGone when the lock was already
// released at the query, or HolderOpenFile for a lock that belongs to an open file and so has no
// process id.
struct LockMet {
  double At = 0;
  std::string Path;
  int64_t Start = 0, Length = 0;
  int Holder = HolderGone;
};

// Reads lines of the form time, path, start, length, holder. A file that does not exist gives an
// empty list, which counts as a run that met no lock.
std::vector<LockMet> ReadLocksMet(const std::string& file) {
  std::vector<LockMet> met;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // The path may hold blanks: the numbers are taken from both ends.
    size_t first = line.find(' '), third = line.rfind(' ');
    // In "12.5 /h/a b.HDR 0 512 77" the blanks found are first 4, third 21, second 17 and path 15,
    // so the ten characters from 5 on are the path, its own blank included.
    size_t second = third == std::string::npos ? third : line.rfind(' ', third - 1);
    size_t path = second == std::string::npos ? second : line.rfind(' ', second - 1);
    // A search that fails hands npos on to the next one, so testing path also covers a missing
    // second or third.
    if (first == std::string::npos || path == std::string::npos || path < first) continue;
    LockMet m;
    m.At = std::atof(line.c_str());
    m.Path = line.substr(first + 1, path - first - 1);
    // atoll and atoi stop at the blank after the number, so the fields need not be cut out.
    m.Start = std::atoll(line.c_str() + path + 1);
    m.Length = std::atoll(line.c_str() + second + 1);
    m.Holder = std::atoi(line.c_str() + third + 1);
    met.push_back(m);
  }
  return met;
}

// ---- the writer node ------------------------------------------------------------

// A region the writer updates: a base's file header, its base header, the
// caller's member record, the member file's header.
struct Region {
  // At and Length are in bytes and serve both as the range of the lock and as the range read and
  // written back.
  std::string Path;
  uint32_t At, Length;
};

// When the writer held a region locked.
struct Held {
  // Start and Length are the locked bytes; From and To must be on the same clock as LockMet::At,
  // since HeldByWriter compares them.
  std::string Path;
  int64_t Start, Length;
  double From, To;
};

// One update takes about 10 ms, 8 of pause and 2 of holding, so the writer has some region locked
// for roughly a fifth of the time.
constexpr double WriterGap = 0.008, WriterHold = 0.002;
// A lock met is noted after the query that found its holder gone: a little
// after the writer let go.
constexpr double HoldSlack = 0.005;

// The caller's record in a member file, found as the program finds it.
uint32_t CallerRecordAt(const hostwriter::Bytes& file, const std::string& name) {
  // Zero means no record, here for a file too short to hold the tree header and at the end for a
  // name not found. WriterRegions relies on that.
  if (file.size() < layout::TreeHeader::Offset + layout::TreeHeader::Size) return 0;
  const std::string key = hostwriter::MemberKey(name);
  const uint32_t size = Get(file.data(), layout::FileHeader::RecordSize);
  const uint32_t offset = Get(file.data(), layout::FileHeader::DataOffset);
  // Record numbers start at 1, so a link of 0 or less ends the descent.
  for (int32_t n = Get(file.data() + layout::TreeHeader::Offset, layout::TreeHeader::RootRecord); n > 0;) {
    // With a data offset of 1000 and records of 200 bytes, record 3 begins at 1000 + 2 * 200 =
    // 1400.
    const size_t at = offset + size_t(n - 1) * size;
    // A link that leads past the end of the file ends the search as not found, before anything is
    // read there.
    if (at + size > file.size()) break;
    const uint8_t* record = file.data() + at;
    const std::string recordKey = Get(record, layout::Member::MemberName);
    if (key == recordKey) return uint32_t(at);
    // Smaller keys lie to the left, so the comparison must order names just as the tree was built.
    n = Get(record, key < recordKey ? layout::TreeNode::LeftLink : layout::TreeNode::RightLink);
  }
  return 0;
}

std::vector<Region> WriterRegions(const LargeHostShape& shape, const std::string& host) {
  // Every member file of a bench host holds the same names, so its tree has
  // the same shape and the caller's record the same place in each.
  hostwriter::Bytes members;
  // One member file is enough to find the place; reading all of them would repeat the same search
  // for each subboard.
  hostwriter::ReadFile(host + "/" + benchhosts::BaseFileStem(shape, 0) + ".MBR", members);
  const uint32_t callerAt = CallerRecordAt(members, benchhosts::CallerName(shape));
  std::vector<Region> regions;
  for (int i = 0; i < shape.Subboards; ++i) {
    const std::string stem = host + "/" + benchhosts::BaseFileStem(shape, i);
    regions.push_back({stem + ".HDR", 0, layout::FileHeader::Size});
    regions.push_back({stem + ".HDR", layout::BaseHeader::Offset, layout::BaseHeader::Size});
    regions.push_back({stem + ".MBR", 0, layout::FileHeader::Size});
    // Without a caller's record each subboard gives three regions instead of four: 500 subboards
    // make 1500 rather than 2000.
    if (callerAt) regions.push_back({stem + ".MBR", callerAt, layout::Member::Size});
  }
  return regions;
}

// The handler only sets this flag, and a volatile sig_atomic_t is the type that may be written
// there; the writer's loops look at it between steps.
volatile sig_atomic_t WriterStop = 0;
extern "C" void OnWriterStop(int) { WriterStop = 1; }

// Takes `lock` on `fd` as a DOS node would, trying again every millisecond;
// false when the system refuses it outright.
bool TakeLock(int fd, struct flock& lock, long& waits) {
  // Counts a wait once per lock, however many tries it takes: five failed tries before success add
  // 1 to waits.
  bool waited = false;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    // EAGAIN and EACCES are the two answers POSIX allows for a range that another process has
    // locked; other errors would not go away with time.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    // A stop request also gives false, so the writer does not hang on a lock that a node keeps.
    // The update is then skipped and its wait is not counted.
    if (WriterStop) return false;
    waited = true;
    Nap(0.001);
  }
  waits += waited;
  return true;
}

// Forks the writer: until SIGTERM it updates one region after another under
// its classic POSIX lock, writing back the bytes it read (the host stays as
// it was), and logs each hold; at the end, how often it waited for a node.
pid_t StartWriter(const std::vector<Region>& regions, const std::string& logPath) {
  // Empties the output buffers before the fork, so that the child holds no copy of pending text
  // that could be written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // The parent gets the child's id, or -1 when the fork failed. RunRounds then stops no writer,
  // and ManyNodes reports the failure because Ended stays false.
  if (pid != 0) return pid;
  struct sigaction stop{};
  stop.sa_handler = OnWriterStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  FILE* log = std::fopen(logPath.c_str(), "w");
  if (!log) ::_exit(3);
  // The fixed seed draws the regions in the same order for each writer; how far it gets depends on
  // the time it is given.
  std::mt19937_64 random(20270102);
  long waits = 0, updates = 0;
  std::vector<char> bytes;
  while (!WriterStop) {
    Nap(WriterGap);
    const Region& r = regions[random() % regions.size()];
    // Opened anew for each update and closed after it. Closing a descriptor drops all POSIX locks
    // the process has on that file, so two must not be open on one file at a time.
    int fd = ::open(r.Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) ::_exit(3);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = r.At;
    lock.l_len = r.Length;
    if (TakeLock(fd, lock, waits)) {
      // Taken once the lock is granted, so time spent waiting for a node does not count as
      // holding.
      const double from = Now();
      bytes.resize(r.Length);
      ssize_t got = ::pread(fd, bytes.data(), r.Length, r.At);
      Nap(WriterHold);
      // Leaving with 3 skips the END line, which is how StopWriter learns that the writer failed.
      if (got > 0 && ::pwrite(fd, bytes.data(), size_t(got), r.At) != got) ::_exit(3);
      lock.l_type = F_UNLCK;
      ::fcntl(fd, F_SETLK, &lock);
      // The end is read after the unlock, so the logged hold never ends before the real one. The
      // path comes last because it may hold blanks.
      std::fprintf(log, "H %u %u %.9f %.9f %s\n", r.At, r.Length, from, Now(), r.Path.c_str());
      ++updates;
    }
    ::close(fd);
  }
  // Written only on an orderly stop. The fclose below is needed because _exit does not flush the
  // log.
  std::fprintf(log, "END %ld %ld\n", updates, waits);
  std::fclose(log);
  ::_exit(0);
}

// Ended is true only when the log has its END line and the process left with 0; the default stands
// for a writer that failed or never ran.
struct WriterLog {
  std::vector<Held> Holds;
  long Updates = 0, Waits = 0;
  bool Ended = false;
};

// Waits for the process before opening the log: the lines are buffered in the writer and are
// complete only once it has closed the file.
WriterLog StopWriter(pid_t writer, const std::string& logPath) {
  ::kill(writer, SIGTERM);
  int status = 0;
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  WriterLog w;
  std::ifstream in(logPath);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "H") {
      Held h;
      words >> h.Start >> h.Length >> h.From >> h.To;
      // Skips the blank before the path and takes the rest of the line, so blanks within the path
      // are kept.
      std::getline(words >> std::ws, h.Path);
      w.Holds.push_back(h);
    } else if (kind == "END") {
      words >> w.Updates >> w.Waits;
      w.Ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  return w;
}

// A lock is the writer's when it names the writer's process, or when its holder was gone but a
// logged hold fits in path, bytes and time. A hold from 10.000 to 10.002 fits a lock met between
// 9.995 and 10.007. Ranges that merely touch, such as bytes 0-127 and 128-255, do not overlap.
bool HeldByWriter(const LockMet& m, const WriterLog& w, pid_t writer) {
  if (m.Holder == writer) return true;
  if (m.Holder != HolderGone) return false;
  for (const Held& h : w.Holds)
    if (h.Path == m.Path && h.Start < m.Start + m.Length && m.Start < h.Start + h.Length &&
        m.At >= h.From - HoldSlack && m.At <= h.To + HoldSlack)
      return true;
  return false;
}

// ---- nodes started together ------------------------------------------------------

struct NodeRun {
  // The defaults describe a run that never started, so a worker that sends back no summary is
  // reported as failed.
  int Node = 0;
  bool Started = false, TimedOut = false;
  int Status = -1, Keys = 0, BlindKeys = 0;
  double Wall = 0;
  std::vector<LockMet> Locks;
  std::string Errors;      // its standard error's file
  std::string LocksFile;   // where the preloaded library notes the locks it met
  std::string StraceFile;  // strace's counts, for a run under strace
};

// Fills NodeRun by position, with {} for Locks, so the order of its fields matters here. The lock
// and strace file names stay empty.
NodeRun RunOf(int node, const CallerResult& r, const std::string& errors) {
  return {node, r.Started, r.TimedOut, r.Status, r.Keys, r.BlindKeys, r.Wall, {}, errors};
}

// S is a reference, so the settings must outlive the context; ManyNodes keeps both for its whole
// call.
struct Context {
  const ManyNodesSettings& S;
  LargeHostShape Shape;
  std::string Host, Results;
};

// The settings shared by single and simultaneous runs. The preload variables are listed for
// removal so that single runs do not inherit them; RunTogether adds its own values.
CallerOptions NodeOptions(const Context& c, const std::string& runDir, const std::string& tag) {
  CallerOptions o;
  o.Command = {c.S.Program};
  o.WorkDir = c.Host + "/" + runDir;
  o.Set = {{"LC_ALL", "C"}};
  o.Unset = {"RADEZ", "QUORVEX_CHARSET", "QUORVEX_LOG", "LD_PRELOAD", "LOCKWATCH_FILE"};
  o.ErrorsPath = c.Results + "/" + tag + ".stderr";
  o.TimeLimit = 300;
  return o;
}

bool RunCompleted(const Context& c, const NodeRun& r) {
  std::string why;
  // Only the first reason is given, as the later values mean little once an earlier check has
  // failed. The exact number of pauses shows that the whole listing was seen.
  if (!r.Started) why = "could not be started";
  else if (r.TimedOut) why = "did not end in time";
  else if (r.Status != 0) why = "ended with " + std::to_string(r.Status);
  else if (r.BlindKeys) why = "waited " + std::to_string(r.BlindKeys) + " times without being seen at a pause";
  else if (r.Keys != benchhosts::PausesFor(c.Shape.Subboards))
    why = "answered " + std::to_string(r.Keys) + " pauses, not " +
          std::to_string(benchhosts::PausesFor(c.Shape.Subboards));
  if (why.empty()) return true;
  Trouble(c.S.Shape + ": node " + std::to_string(r.Node) + " " + why + " (see " + r.Errors + ")");
  return false;
}

// Travels through a pipe as raw bytes between two copies of this process, so it may hold plain
// numbers only, no strings or vectors. It is small enough to be written in one piece.
struct RunSummary {
  int Started, TimedOut, Status, Keys, BlindKeys;
  double Wall;
};

// Nodes 1..count, each in its own process with its own caller, released at
// once; with `strace`, each under strace -f -c (counts in TAG-nodeN.strace).
// Each node's standard error is kept in TAG-nodeN.stderr until the next round.
std::vector<NodeRun> RunTogether(const Context& c, int count, const std::string& tag, bool strace) {
  // The starting gate: workers block reading this pipe and nobody writes to it. Their reads end
  // together when the last write end is closed, which is why each worker closes its own copy too.
  int go[2];
  if (::pipe(go) != 0) return {};
  std::vector<NodeRun> runs(static_cast<size_t>(count));
  std::vector<pid_t> workers;
  std::vector<int> replies;
  for (int n = 1; n <= count; ++n) {
    NodeRun& run = runs[size_t(n - 1)];
    run.Node = n;
    const std::string nodeTag = tag + "-node" + std::to_string(n);
    CallerOptions o = NodeOptions(c, benchhosts::NodeDirectory(n), nodeTag);
    o.Spin = false;
    // Lock waits are no pauses: each round answers a little later, alike for every node count.
    o.ShortestPauseWaitMs = 50;
    run.LocksFile = c.Results + "/" + nodeTag + ".locks";
    // Notes left by an interrupted earlier run must not be counted as this one's.
    fs::remove(run.LocksFile);
    o.Set.push_back({"LD_PRELOAD", c.S.LockWatch});
    o.Set.push_back({"LOCKWATCH_FILE", run.LocksFile});
    if (strace) {
      run.StraceFile = c.Results + "/" + nodeTag + ".strace";
      o.Command = {"strace", "-f", "-c", "-o", run.StraceFile, "--", c.S.Program};
    }
    run.Errors = o.ErrorsPath;
    int reply[2];
    // Nodes left without a worker keep Started false, so RunCompleted rejects the round.
    if (::pipe(reply) != 0) break;
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(reply[0]);
      char ignored;
      while (::read(go[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      CallerResult r = RunCaller(o);
      RunSummary summary{r.Started, r.TimedOut, r.Status, r.Keys, r.BlindKeys, r.Wall};
      (void)!::write(reply[1], &summary, sizeof summary);
      ::_exit(0);
    }
    ::close(reply[1]);
    workers.push_back(pid);
    replies.push_back(reply[0]);
  }
  ::close(go[0]);
  ::close(go[1]);  // every node starts now
  // Replies are read in node order. A worker that finishes early is not held up, since its summary
  // fits in the pipe's buffer.
  for (size_t i = 0; i < workers.size(); ++i) {
    RunSummary summary{};
    ssize_t got;
    while ((got = ::read(replies[i], &summary, sizeof summary)) < 0 && errno == EINTR) {
    }
    ::close(replies[i]);
    int status;
    while (::waitpid(workers[i], &status, 0) < 0 && errno == EINTR) {
    }
    NodeRun& run = runs[i];
    // A worker that died before replying gives 0 bytes here instead of blocking the read, as the
    // parent closed its own write end before the next fork.
    if (got == ssize_t(sizeof summary)) {
      run.Started = summary.Started, run.TimedOut = summary.TimedOut, run.Status = summary.Status;
      run.Keys = summary.Keys, run.BlindKeys = summary.BlindKeys, run.Wall = summary.Wall;
    }
    // Read after the worker has ended, when its notes are complete.
    run.Locks = ReadLocksMet(run.LocksFile);
    fs::remove(run.LocksFile);
  }
  return runs;
}

// Waits counts locks and RunsThatMetALock counts runs: a run that met three locks adds 3 and 1.
// Whole turns false with the first run that went wrong.
struct Rows {
  std::vector<double> Walls;
  long Runs = 0, RunsThatMetALock = 0, Waits = 0, WritersWaits = 0, OtherNodesWaits = 0;
  bool Whole = true;
};

Rows RunRounds(const Context& c, int count, const std::string& tag, pid_t writer, const std::string& writerLog,
               WriterLog* written) {
  Rows rows;
  std::vector<LockMet> met;
  // A failed run ends the rounds, but its own round is still gone through, so each failed node in
  // it gets its message.
  for (int round = 0; round < c.S.Rounds && rows.Whole; ++round)
    for (const NodeRun& run : RunTogether(c, count, tag, false)) {
      if (!RunCompleted(c, run)) rows.Whole = false;
      ++rows.Runs;
      rows.Walls.push_back(run.Wall);
      rows.RunsThatMetALock += !run.Locks.empty();
      met.insert(met.end(), run.Locks.begin(), run.Locks.end());
    }
  // Reached after a failed round too, so the writer is never left running. The locks are sorted
  // below because the holds are known only now.
  if (writer > 0) *written = StopWriter(writer, writerLog);
  rows.Waits = long(met.size());
  for (const LockMet& m : met) {
    // A wait whose holder fits neither case is in Waits alone, so the two finer counts need not
    // add up to it.
    if (writer > 0 && HeldByWriter(m, *written, writer)) ++rows.WritersWaits;
    else if (m.Holder == HolderOpenFile) ++rows.OtherNodesWaits;
  }
  return rows;
}

std::string Ms(double seconds) { return Format("%.1f ms", seconds * 1e3); }

std::string NodesAtOnce(int count) {
  return std::to_string(count) + (count == 1 ? " node" : " nodes") + " at once";
}

// All calls of the runs under strace, per subboard they listed; -1 when a
// count is missing.
double CallsPerSubboard(const Context& c, const std::vector<std::string>& straceFiles) {
  // The average node's calls per subboard: 40,000 calls by 4 nodes that each listed 500 subboards
  // give 40,000 / 4 / 500 = 20.
  long calls = 0;
  for (const std::string& f : straceFiles) {
    long n = SystemCallsCounted(f);
    if (n < 0) return -1;
    calls += n;
  }
  return double(calls) / double(straceFiles.size()) / c.Shape.Subboards;
}

// A round of its own, outside the timed ones, because strace slows the runs it watches.
double CallsAtOnce(const Context& c, int count) {
  const std::string tag = "strace" + std::to_string(count);
  std::vector<std::string> files;
  for (const NodeRun& run : RunTogether(c, count, tag, true)) {
    if (!RunCompleted(c, run)) return -1;
    files.push_back(run.StraceFile);
  }
  return CallsPerSubboard(c, files);
}

// ---- one run against the same host configured single-node ------------------

void SingleRunRatio(const Context& c) {
  // Both sides get the same options apart from the directory and error file, so the ratio shows
  // what the node configuration costs.
  CallerOptions multi = NodeOptions(c, benchhosts::NodeDirectory(1), "single-run-multinode");
  CallerOptions single = NodeOptions(c, benchhosts::SingleNodeDirectory, "single-run-single-node");
  std::vector<double> walls[2];
  CallerOptions* sides[] = {&single, &multi};
  // Eight rounds with the sides in turn, seven of them timed, so that a drift of the machine
  // touches both alike.
  for (int round = 0; round <= SingleRuns; ++round)
    for (int side = 0; side < 2; ++side) {
      CallerResult r = RunCaller(*sides[side]);
      if (!RunCompleted(c, RunOf(1, r, sides[side]->ErrorsPath))) return;
      if (round > 0) walls[side].push_back(r.Wall);  // the first of each warms up
    }
  const double s = Median(walls[0]), m = Median(walls[1]);
  Figure(c.S.Shape, "wall, one run, x single-node", Format("%.3f", m / s) + " (" + Seconds(m) + " vs " + Seconds(s) + ")",
         "<= 1.50", AtMost(m / s, 1.5));
  if (!c.S.CountCalls) return;
  std::vector<double> calls;
  std::map<std::string, long> byName[2];
  for (int side = 0; side < 2; ++side) {
    const std::string counts = sides[side]->ErrorsPath + ".strace";
    // A copy, so that the timed options keep their plain command.
    CallerOptions traced = *sides[side];
    traced.Command = {"strace", "-f", "-c", "-o", counts, "--", c.S.Program};
    CallerResult r = RunCaller(traced);
    if (!RunCompleted(c, RunOf(1, r, sides[side]->ErrorsPath))) return;
    calls.push_back(CallsPerSubboard(c, {counts}));
    byName[side] = SystemCallsByName(counts);
  }
  if (calls[0] < 0 || calls[1] < 0) return;
  Figure(c.S.Shape, "system calls per subboard", Format("%.2f", calls[1]) + Format(" (single-node %.2f)", calls[0]),
         "", Verdict::Info);
  // The kinds of call that make the difference, so that each can be accounted for.
  std::string kinds;
  for (const auto& [name, n] : byName[1]) {
    // A call the single-node run never made counts as 0 there.
    const long single = byName[0].count(name) ? byName[0].at(name) : 0;
    // Leaves out differences below 0.01 calls per subboard: with 500 subboards a difference of 4
    // is dropped (400 < 500) and one of 5 is shown.
    if (std::abs(n - single) * 100 < c.Shape.Subboards) continue;
    kinds += (kinds.empty() ? "" : ", ") + name + Format(" %.2f", double(n) / c.Shape.Subboards) +
             Format(" vs %.2f", double(single) / c.Shape.Subboards);
  }
  Say(c.S.Shape + ": per subboard, multinode vs single-node: " + kinds);
}

}  // namespace

void ManyNodes(const ManyNodesSettings& s) {
  LargeHostShape shape;
  std::string error;
  if (!benchhosts::ParseShape(s.Shape, shape, &error)) return Trouble(error);
  // NodeCounts must not be empty, as the end iterator would be dereferenced; main checks this
  // before the call.
  const int most = *std::max_element(s.NodeCounts.begin(), s.NodeCounts.end());
  if (shape.NodeCount < std::max(2, most))
    return Trouble(s.Shape + ": a multinode host of at least " + std::to_string(std::max(2, most)) + " nodes is needed");
  std::string host = benchhosts::CachedLargeHost(s.HostsRoot, shape, &error);
  if (host.empty()) return Trouble(error);
  // HeldByWriter compares paths as text, so the writer's regions are built from the resolved host
  // path, free of symbolic links.
  Context c{s, shape, fs::canonical(host).string(), s.Results + "/" + s.Shape};
  fs::create_directories(c.Results);
  // The dynamic linker only warns about a preload library it cannot find and runs the program
  // anyway, so the lock counts would be 0 and look like a pass.
  if (!fs::exists(s.LockWatch)) return Trouble("no " + s.LockWatch + ": the locks met cannot be counted");

  Say(s.Shape + ": nodes listing at once, " + std::to_string(s.Rounds) + " rounds each, every node's pauses answered");
  // Set by the one-node set without a writer. Counts listed before 1 in NodeCounts therefore get
  // no ratio.
  double oneNodeP99 = 0;
  const std::vector<Region> regions = WriterRegions(shape, c.Host);
  for (bool withWriter : {false, true}) {
    for (int count : s.NodeCounts) {
      const std::string scope = NodesAtOnce(count) + (withWriter ? " with a writer" : "") + ": ";
      const std::string tag = std::string(withWriter ? "writer" : "plain") + std::to_string(count);
      const std::string writerLog = c.Results + "/" + tag + ".writer";
      // Each node count gets a fresh writer and log; RunRounds stops it before it returns.
      pid_t writer = withWriter ? StartWriter(regions, writerLog) : -1;
      WriterLog written;
      Rows rows = RunRounds(c, count, tag, writer, writerLog, &written);
      if (!rows.Whole) return;
      // Taken over all nodes of all rounds: 40 rounds give 40 runs for one node and 640 for
      // sixteen.
      const double p99 = Percentile(rows.Walls, 0.99);
      if (count == 1 && !withWriter) oneNodeP99 = p99;
      Figure(c.S.Shape, scope + "runs, p50/p99/max", std::to_string(rows.Runs) + ": " + Ms(Percentile(rows.Walls, 0.5)) + " / " +
             Ms(p99) + " / " + Ms(Percentile(rows.Walls, 1)), "", Verdict::Info);
      if (!withWriter) {
        Figure(c.S.Shape, scope + "runs that met a lock", std::to_string(rows.RunsThatMetALock) + " (" + std::to_string(rows.Waits) +
               " lock waits)", "0", rows.RunsThatMetALock == 0 ? Verdict::Pass : Verdict::Fail);
        if (count > 1 && oneNodeP99 > 0)
          Figure(c.S.Shape, scope + "p99 run time, x 1 node", Format("%.2f", p99 / oneNodeP99), "<= 2.00 x 1 node",
                 AtMost(p99 / oneNodeP99, 2));
      } else {
        if (!written.Ended) Trouble(c.S.Shape + ": the writer failed (see " + writerLog + ")");
        // Subtracts from the total rather than using OtherNodesWaits, so a wait that could not be
        // assigned to anyone also fails the figure.
        const long others = rows.Waits - rows.WritersWaits;
        Figure(c.S.Shape, scope + "lock waits, the writer's", std::to_string(rows.WritersWaits) + " of " +
               std::to_string(rows.Waits) + " in " + std::to_string(rows.RunsThatMetALock) + " runs (" +
               std::to_string(rows.OtherNodesWaits) + " for another node's)", "all",
               others == 0 ? Verdict::Pass : Verdict::Fail);
        Figure(c.S.Shape, scope + "writer's updates, its waits", std::to_string(written.Updates) + ", " +
               std::to_string(written.Waits) + " for a node's lock", "", Verdict::Info);
      }
      if (s.CountCalls && !withWriter) {
        double calls = CallsAtOnce(c, count);
        if (calls >= 0) Figure(c.S.Shape, scope + "system calls per subboard", Format("%.2f (under strace)", calls), "", Verdict::Info);
      }
    }
  }
  // Reached only when all the sets above completed, as a failed one returns early.
  SingleRunRatio(c);
}

}  // namespace wholerun
