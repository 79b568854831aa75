// quorvex-wholerun: the program's whole runs on large hosts, against the I/O
// floor, one line per figure with its target and PASS, FAIL or INFO (a
// figure without a target).
//
// Settings, from the environment:
//   QV_BIN              the program (default: quorvex beside this tool)
//   BENCH_SIZES         hosts, e.g. "5000x65535 5000x65535-lower" (see below)
//   BENCH_ROUNDS        timed rounds, floor and program in turn (default 5)
//   BENCH_IDLE_SECONDS  how long the prompt waits unanswered (default 30; 0: skip)
//   BENCH_IDLE_HOST     the host of that run (default 500x1000)
//   BENCH_STRACE        the largest host whose system calls strace counts
//                       (default 5000: strace slows each call a hundredfold; 0: none)
//   BENCH_HOSTS         where generated hosts are kept (default: bench-hosts beside this tool)
//   BENCH_RESULTS       outputs and the summary (default: bench-results beside this tool)
//   BENCH_NODES_HOST    the multinode host of the nodes-at-once runs (default
//                       500x1000-nodes16; "none" skips them)
//   BENCH_NODES_COUNTS  how many nodes list at once (default "1 4 16")
//   BENCH_NODES_ROUNDS  rounds of each node count, with and without the writer (default 40)
// A "-lower" or "-dos" host is timed against the program on its plain twin.
// Ends with 0 when every run completed (whatever the verdicts), 1 otherwise.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/hosts/large_host.h"
#include "bench/run/caller.h"
#include "bench/run/nodes.h"
#include "bench/run/report.h"

namespace {

namespace fs = std::filesystem;
using benchhosts::LargeHostShape;
using wholerun::CallerOptions;
using wholerun::CallerResult;
using wholerun::AtMost;
using wholerun::Figure;
using wholerun::Format;
using wholerun::Median;
using wholerun::Say;
using wholerun::Seconds;
using wholerun::Trouble;
using wholerun::Verdict;

struct Settings {
  std::string Program, Floor, HostsRoot, Results;
  std::vector<std::string> Shapes;
  int Rounds = 5;
  double IdleSeconds = 30;
  std::string IdleShape = "500x1000";
  int StraceUpTo = 5000;
  wholerun::ManyNodesSettings Nodes;
};

std::string Env(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : otherwise;
}

Settings FromEnvironment() {
  Settings s;
  std::string here = fs::canonical("/proc/self/exe").parent_path().string();
  s.Program = fs::absolute(Env("QV_BIN", here + "/quorvex")).string();
  s.Floor = here + "/quorvex-floor";
  s.HostsRoot = Env("BENCH_HOSTS", here + "/bench-hosts");
  s.Results = Env("BENCH_RESULTS", here + "/bench-results");
  std::istringstream sizes(Env("BENCH_SIZES", "500x65535 5000x65535 50000x65535 5000x1000 5000x65535-lower"));
  for (std::string shape; sizes >> shape;) s.Shapes.push_back(shape);
  s.Rounds = std::max(1, std::atoi(Env("BENCH_ROUNDS", "5").c_str()));
  s.IdleSeconds = std::atof(Env("BENCH_IDLE_SECONDS", "30").c_str());
  s.IdleShape = Env("BENCH_IDLE_HOST", s.IdleShape);
  s.StraceUpTo = std::atoi(Env("BENCH_STRACE", "5000").c_str());
  s.Nodes.Program = s.Program;
  s.Nodes.LockWatch = here + "/libquorvex-lockwatch.so";
  s.Nodes.HostsRoot = s.HostsRoot;
  s.Nodes.Results = s.Results;
  s.Nodes.Shape = Env("BENCH_NODES_HOST", s.Nodes.Shape);
  std::istringstream counts(Env("BENCH_NODES_COUNTS", "1 4 16"));
  s.Nodes.NodeCounts.clear();
  for (int count; counts >> count;)
    if (count > 0) s.Nodes.NodeCounts.push_back(count);
  s.Nodes.Rounds = std::max(1, std::atoi(Env("BENCH_NODES_ROUNDS", "40").c_str()));
  return s;
}

// ---- runs -----------------------------------------------------------------------

struct Run {
  std::string Name;  // "floor" or "program", for messages and file names
  CallerOptions Options;
  int Listed = 0;    // lines the listing must show, for the pause check
};

Run ProgramRun(const Settings& s, const std::string& host, const std::string& results, int listed) {
  Run run{"program", {}, listed};
  run.Options.Command = {s.Program};
  run.Options.WorkDir = host;
  run.Options.Set = {{"LC_ALL", "C"}};
  run.Options.Unset = {"RADEZ", "QUORVEX_CHARSET", "QUORVEX_LOG"};
  run.Options.ErrorsPath = results + "/program.stderr";
  return run;
}

Run FloorRun(const Settings& s, const std::string& host, const std::string& results) {
  Run run{"floor", {}, 0};
  run.Options.Command = {s.Floor};
  run.Options.WorkDir = host;
  run.Options.ErrorsPath = results + "/floor.stderr";
  run.Options.AnswerPauses = false;
  return run;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number the floor reports it listed; -1 when it did not finish.
int FloorListed(const Run& floor) {
  std::string report = ReadText(floor.Options.ErrorsPath);
  size_t at = report.find("floor: listed ");
  return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + 14);
}

// A run that did its whole job, or a line saying what went wrong.
bool Completed(const Run& run, const CallerResult& r, const std::string& host) {
  std::string why;
  if (!r.Started) why = "could not be started";
  else if (r.TimedOut) why = "did not end in time";
  else if (r.Status != 0) why = "ended with " + std::to_string(r.Status);
  else if (r.BlindKeys) why = "waited " + std::to_string(r.BlindKeys) + " times without being seen at a pause";
  else if (run.Listed && r.Keys != benchhosts::PausesFor(run.Listed))
    why = "answered " + std::to_string(r.Keys) + " pauses, not " +
          std::to_string(benchhosts::PausesFor(run.Listed));
  if (why.empty()) return true;
  Trouble(host + ": the " + run.Name + " " + why + " (see " + run.Options.ErrorsPath + ")");
  return false;
}

struct Timings {
  std::vector<double> Wall, Cpu, FirstByte;
  uint64_t Bytes = 0;
};

// Warm-up, then A B A B rounds, so that both sides see the same machine.
bool TimeInTurn(const Settings& s, Run& a, Run& b, const std::string& host, Timings& ta, Timings& tb) {
  Run* runs[] = {&a, &b};
  Timings* timings[] = {&ta, &tb};
  for (int round = 0; round <= s.Rounds; ++round)
    for (int side = 0; side < 2; ++side) {
      CallerResult r = wholerun::RunCaller(runs[side]->Options);
      if (!Completed(*runs[side], r, host)) return false;
      if (round == 0) continue;  // warm-up
      Timings& t = *timings[side];
      t.Wall.push_back(r.Wall);
      t.Cpu.push_back(r.User + r.Sys);
      t.FirstByte.push_back(r.FirstByte);
      t.Bytes = r.Bytes;
    }
  return true;
}

// The run with `wrapper` in front of its command; false when it went wrong.
bool RunUnder(Run run, std::vector<std::string> wrapper, const std::string& host) {
  wrapper.insert(wrapper.end(), run.Options.Command.begin(), run.Options.Command.end());
  run.Options.Command = std::move(wrapper);
  return Completed(run, wholerun::RunCaller(run.Options), host + " under " + run.Options.Command[0]);
}

// Every system call of the run, as strace -f -c counts them; -1 on failure.
long CountSystemCalls(const Run& run, const std::string& results, const std::string& host) {
  std::string counts = results + "/" + run.Name + ".strace";
  if (!RunUnder(run, {"strace", "-f", "-c", "-o", counts, "--"}, host)) return -1;
  long total = wholerun::SystemCallsCounted(counts);
  if (total < 0) Trouble(host + ": no total in " + counts);
  return total;
}

bool StraceAvailable() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Peak RSS in KiB from a run under GNU time, a small process: the rusage of
// our own children also counts the copy of this process that each fork
// makes before it runs the program. -1 on failure.
long PeakRssKb(const Run& run, const std::string& results, const std::string& host) {
  std::string report = results + "/" + run.Name + ".time";
  if (!RunUnder(run, {"/usr/bin/time", "-f", "%M", "-o", report}, host)) return -1;
  return std::atol(ReadText(report).c_str());
}

// ---- one host against the floor ----------------------------------------------

struct CostPerSubboard {
  int Subboards;
  double Wall;     // the program's, whole run
  double Seconds;  // the program's wall per listed subboard
  double Excess;   // the same less the floor's: what the program adds to the file work
};
std::map<int, std::vector<CostPerSubboard>> CostsByMembers;

void AgainstFloor(const Settings& s, const LargeHostShape& shape, const std::string& host,
                  const std::string& results) {
  const std::string name = benchhosts::ShapeName(shape);
  Run floor = FloorRun(s, host, results);
  Run program = ProgramRun(s, host, results, shape.Subboards);
  Timings tf, tp;
  if (!TimeInTurn(s, floor, program, name, tf, tp)) return;
  int listed = FloorListed(floor);
  if (listed != shape.Subboards) {
    Trouble(name + ": the floor listed " + std::to_string(listed) + " subboards, not " +
            std::to_string(shape.Subboards));
    return;
  }
  Say(name + ": " + std::to_string(listed) + " subboards listed, " +
      std::to_string(benchhosts::PausesFor(listed)) + " pauses answered, median of " +
      std::to_string(s.Rounds) + " rounds");

  double fw = Median(tf.Wall), pw = Median(tp.Wall), fc = Median(tf.Cpu), pc = Median(tp.Cpu);
  // Targets stated for these hosts; the others are measured for comparison.
  double limit = shape.Subboards == 5000 && shape.Members == 65535    ? 1.2
                 : shape.Subboards == 50000 && shape.Members == 65535 ? 1.25
                                                                      : 0;
  std::string ratioTarget = limit ? Format("<= %.2f x floor", limit) : "";
  Figure(name, "wall", Format("%.3f x floor", pw / fw) + " (" + Seconds(pw) + " vs " + Seconds(fw) + ")",
         ratioTarget, limit ? AtMost(pw / fw, limit) : Verdict::Info);
  Figure(name, "cpu (user+sys)", Format("%.3f x floor", pc / fc) + " (" + Seconds(pc) + " vs " + Seconds(fc) + ")",
         ratioTarget, limit ? AtMost(pc / fc, limit) : Verdict::Info);
  Figure(name, "excess over the floor", Format("%.2f us per listed subboard", (pw - fw) / listed * 1e6), "",
         Verdict::Info);
  if (shape.Subboards <= s.StraceUpTo) {
    long fs = CountSystemCalls(floor, results, name), ps = CountSystemCalls(program, results, name);
    if (fs > 0 && ps > 0) {
      double perF = double(fs) / listed, perP = double(ps) / listed;
      Figure(name, "system calls per subboard", Format("%.2f", perP) + Format(" (floor %.2f)", perF),
             Format("<= %.2f (floor + 3)", perF + 3), AtMost(perP, perF + 3));
    }
  }
  long floorRss = 0, programRss = 0;
  if (fs::exists("/usr/bin/time") && (floorRss = PeakRssKb(floor, results, name)) > 0 &&
      (programRss = PeakRssKb(program, results, name)) > 0) {
    double rssLimit = shape.Subboards <= 5000 ? 3 : shape.Subboards <= 50000 ? 8 : 0;
    double rss = double(programRss) / 1024;
    Figure(name, "peak RSS", Format("%.2f MiB", rss) + Format(" (floor %.2f MiB)", double(floorRss) / 1024),
           rssLimit ? Format("<= %.0f MiB", rssLimit) : "", rssLimit ? AtMost(rss, rssLimit) : Verdict::Info);
  }
  double perLine = double(tp.Bytes) / listed;
  Figure(name, "terminal bytes per line", Format("%.1f", perLine), "<= 62", AtMost(perLine, 62));
  Figure(name, "time to the first byte", Format("%.2f ms", Median(tp.FirstByte) * 1e3), "", Verdict::Info);
  CostsByMembers[shape.Members].push_back({shape.Subboards, pw, pw / listed, (pw - fw) / listed});
}

// Cost per listed subboard across sizes, for each member tree size measured.
// Judged on what each further subboard costs, the wall time added from one
// size to the next over the subboards added: a fixed start (a process, the
// first screen) weighs on a small host's average, for the floor too. The
// average and the excess over the floor per subboard are shown beside it.
void Flatness() {
  for (auto& [members, costs] : CostsByMembers) {
    if (costs.size() < 2) continue;
    std::sort(costs.begin(), costs.end(),
              [](const CostPerSubboard& a, const CostPerSubboard& b) { return a.Subboards < b.Subboards; });
    auto spread = [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end()) / *std::min_element(v.begin(), v.end());
    };
    std::vector<double> added, average, excess;
    std::string addedText, averageText, excessText;
    for (size_t i = 0; i < costs.size(); ++i) {
      const CostPerSubboard& c = costs[i];
      average.push_back(c.Seconds);
      excess.push_back(c.Excess);
      averageText += (averageText.empty() ? "" : ", ") + std::to_string(c.Subboards) + Format(": %.1f", c.Seconds * 1e6);
      excessText += (excessText.empty() ? "" : ", ") + std::to_string(c.Subboards) + Format(": %.2f", c.Excess * 1e6);
      if (i == 0) continue;
      const CostPerSubboard& p = costs[i - 1];
      added.push_back((c.Wall - p.Wall) / (c.Subboards - p.Subboards));
      addedText += (addedText.empty() ? "" : ", ") + std::to_string(p.Subboards) + "-" + std::to_string(c.Subboards) +
                   Format(": %.1f", added.back() * 1e6);
    }
    std::string scope = std::to_string(costs.front().Subboards) + ".." + std::to_string(costs.back().Subboards) +
                        "x" + std::to_string(members);
    if (added.size() >= 2)
      Figure(scope, "wall per added subboard, max/min", Format("%.3f", spread(added)) + " (us: " + addedText + ")",
             "<= 1.15", AtMost(spread(added), 1.15));
    else
      Figure(scope, "wall per added subboard", addedText + " us", "", Verdict::Info);
    Figure(scope, "wall per subboard, max/min", Format("%.3f", spread(average)) + " (us: " + averageText + ")", "",
           Verdict::Info);
    Figure(scope, "excess per subboard, max/min", Format("%.3f", spread(excess)) + " (us: " + excessText + ")", "",
           Verdict::Info);
  }
}

// ---- a variant against its plain twin ---------------------------------------

void AgainstTwin(const Settings& s, const LargeHostShape& shape, const std::string& host,
                 const std::string& twinHost, const std::string& results) {
  const std::string name = benchhosts::ShapeName(shape);
  Run twin = ProgramRun(s, twinHost, results, shape.Subboards);
  twin.Name = "program on the plain host";
  twin.Options.ErrorsPath = results + "/twin.stderr";
  Run program = ProgramRun(s, host, results, shape.Subboards);
  Timings tt, tp;
  if (!TimeInTurn(s, twin, program, name, tt, tp)) return;
  double ratio = Median(tp.Wall) / Median(tt.Wall);
  LargeHostShape plain = shape;
  plain.LowerCaseOnDisk = plain.Backslashes = false;
  std::string against = " x " + benchhosts::ShapeName(plain);
  std::string value = Format("%.3f", ratio) + against + " (" + Seconds(Median(tp.Wall)) + " vs " +
                      Seconds(Median(tt.Wall)) + ")";
  if (shape.LowerCaseOnDisk)
    Figure(name, "wall, names mis-cased on disk", value, "<= 1.5" + against, AtMost(ratio, 1.5));
  else
    Figure(name, "wall, \\ in the directories", value, "", Verdict::Info);
}

// ---- the prompt left waiting ----------------------------------------------------

void AtThePrompt(const Settings& s, const std::string& hostsRoot) {
  LargeHostShape shape;
  std::string error;
  if (!benchhosts::ParseShape(s.IdleShape, shape, &error)) return Trouble(error);
  std::string host = benchhosts::CachedLargeHost(hostsRoot, shape, &error);
  if (host.empty()) return Trouble(error);
  std::string results = s.Results + "/" + s.IdleShape + "-idle";
  fs::create_directories(results);
  Run program = ProgramRun(s, host, results, shape.Subboards);
  program.Options.IdlePause = 1;
  program.Options.IdleSeconds = s.IdleSeconds;
  program.Options.AnswerDelay = 0.1;
  CallerResult r = wholerun::RunCaller(program.Options);
  const std::string scope = s.IdleShape + " prompt";
  if (!Completed(program, r, scope) || !r.Idle.Measured) return;
  const auto& idle = r.Idle;
  Say(scope + Format(": the first pause left unanswered for %.1f s, ", idle.Seconds) +
      std::to_string(r.AnswerTimes.size()) + " keys timed after 0.1 s of waiting");
  double perMinute = double(idle.VoluntarySwitches) / idle.Seconds * 60;
  Figure(scope, "wake-ups per minute", Format("%.1f", perMinute) +
         " (" + std::to_string(idle.VoluntarySwitches) + " sleeps begun, " +
         std::to_string(idle.InvoluntarySwitches) + " preempted)", "<= 2", AtMost(perMinute, 2));
  double cpu = idle.CpuSeconds / idle.Seconds * 100;
  Figure(scope, "cpu at the prompt", Format("%.3f %%", cpu), "0.0 %", AtMost(cpu, 0.05));
  if (r.AnswerTimes.empty()) return Trouble(scope + ": no key was timed");
  double worst = *std::max_element(r.AnswerTimes.begin(), r.AnswerTimes.end());
  Figure(scope, "time to answer a key", Format("max %.2f ms", worst * 1e3) +
         Format(", median %.2f ms", Median(r.AnswerTimes) * 1e3), "<= 5 ms", AtMost(worst, 0.005));
}

}  // namespace

int main() {
  Settings s = FromEnvironment();
  if (!fs::exists(s.Program)) {
    std::fprintf(stderr, "quorvex-wholerun: no program at %s (set QV_BIN)\n", s.Program.c_str());
    return 1;
  }
  if (s.StraceUpTo > 0 && !StraceAvailable()) {
    Say("strace is not installed (scripts/install-deps.sh installs it): no system call counts");
    s.StraceUpTo = 0;
  }
  if (!fs::exists("/usr/bin/time"))
    Say("GNU time is not installed (scripts/install-deps.sh installs it): no peak RSS");
  fs::create_directories(s.Results);
  Say("whole runs of " + s.Program + " against " + s.Floor);
  for (const std::string& shapeName : s.Shapes) {
    LargeHostShape shape;
    std::string error;
    if (!benchhosts::ParseShape(shapeName, shape, &error)) {
      Trouble(error);
      continue;
    }
    std::string host = benchhosts::CachedLargeHost(s.HostsRoot, shape, &error);
    LargeHostShape plain = shape;
    plain.LowerCaseOnDisk = plain.Backslashes = false;
    bool variant = shape.LowerCaseOnDisk || shape.Backslashes;
    std::string twin = variant ? benchhosts::CachedLargeHost(s.HostsRoot, plain, &error) : host;
    if (host.empty() || twin.empty()) {
      Trouble(error);
      continue;
    }
    std::string results = s.Results + "/" + shapeName;
    fs::create_directories(results);
    if (variant)
      AgainstTwin(s, shape, host, twin, results);
    else
      AgainstFloor(s, shape, host, results);
  }
  Flatness();
  if (s.Nodes.Shape != "none" && !s.Nodes.NodeCounts.empty()) {
    s.Nodes.CountCalls = s.StraceUpTo > 0;
    wholerun::ManyNodes(s.Nodes);
  }
  if (s.IdleSeconds > 0) AtThePrompt(s, s.HostsRoot);

  const wholerun::ReportTally& tally = wholerun::Tally();
  char line[128];
  std::snprintf(line, sizeof line, "whole runs: %d PASS, %d FAIL, %d INFO%s", tally.Verdicts[0],
                tally.Verdicts[1], tally.Verdicts[2], tally.Broken ? "; some runs went wrong" : "");
  Say(line);
  std::ofstream summary(s.Results + "/summary.txt");
  for (const std::string& kept : tally.Lines) summary << kept << "\n";
  return tally.Broken ? 1 : 0;
}
