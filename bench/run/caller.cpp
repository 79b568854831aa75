#include "bench/run/caller.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace wholerun {

double Now() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

namespace {

constexpr double SilenceSeconds = 3;
// The group is scanned often until the program is among its readers (right
// after the fork it may not have taken the pipe yet), then now and then.
constexpr double FirstScanSeconds = 0.0005, RescanSeconds = 0.02;

// A small /proc file in one read; empty when the process is gone.
std::string ProcFile(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), name);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[2048];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The state letter and process group from /proc/PID/stat ('\0' when gone).
char StateOf(pid_t pid, int* group = nullptr) {
  std::string stat = ProcFile(pid, "stat");
  size_t close = stat.rfind(')');
  char state = 0;
  int parent = 0, pgrp = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &pgrp) != 3)
    return 0;
  if (group) *group = pgrp;
  return state;
}

// The processes of group `group` whose standard input is the pipe `link`.
std::vector<pid_t> GroupReaders(pid_t group, const std::string& link) {
  std::vector<pid_t> readers;
  DIR* proc = ::opendir("/proc");
  if (!proc) return readers;
  while (struct dirent* entry = ::readdir(proc)) {
    pid_t pid = pid_t(std::atoi(entry->d_name));
    int pgrp = 0;
    if (pid <= 0 || !StateOf(pid, &pgrp) || pgrp != group) continue;
    char path[64], target[128];
    std::snprintf(path, sizeof path, "/proc/%d/fd/0", int(pid));
    ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n > 0 && std::string_view(target, size_t(n)) == link) readers.push_back(pid);
  }
  ::closedir(proc);
  return readers;
}

// 1 when the process sleeps waiting for input, 0 when not, -1 when gone.
// /proc/PID/syscall names the call only while the process is not running.
// A poll is a wait when it has a timeout (or none), longer than
// `shortestMs`; the other calls only while the process really sleeps in
// them (under a tracer a read at its exit stop has just taken a key).
int WaitsForInput(pid_t pid, int shortestMs) {
  std::string call = ProcFile(pid, "syscall");
  if (call.empty()) return -1;
  long number = -1;
  unsigned long a0 = 0, a1 = 0, a2 = 0;
  if (std::sscanf(call.c_str(), "%ld %lx %lx %lx", &number, &a0, &a1, &a2) != 4) return 0;
  enum : long { Read = 0, Poll = 7, Select = 23, EpollWait = 232, Pselect = 270, Ppoll = 271,
                EpollPwait = 281, EpollPwait2 = 441 };
  switch (number) {
    case Poll:
      return int(a2) < 0 || int(a2) > shortestMs;
    case Read:
      if (a0 != 0) return 0;
      break;
    case Select: case EpollWait: case Pselect: case Ppoll: case EpollPwait: case EpollPwait2:
      break;
    default:
      return 0;
  }
  char state = StateOf(pid);
  return state == 0 ? -1 : state == 'S';
}

struct Counters {
  long Voluntary = 0, Involuntary = 0;
  double Cpu = 0;
};

long StatusField(const std::string& status, const char* name) {
  size_t at = status.find(name);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

Counters CountersOf(pid_t pid) {
  Counters c;
  std::string status = ProcFile(pid, "status");
  c.Voluntary = StatusField(status, "\nvoluntary_ctxt_switches:");
  c.Involuntary = StatusField(status, "\nnonvoluntary_ctxt_switches:");
  // Nanoseconds on a processor, finer than the clock ticks of stat.
  std::string schedstat = ProcFile(pid, "schedstat");
  if (!schedstat.empty()) {
    c.Cpu = std::strtod(schedstat.c_str(), nullptr) / 1e9;
  } else {
    std::string stat = ProcFile(pid, "stat");
    size_t close = stat.rfind(')');
    unsigned long user = 0, sys = 0;
    if (close != std::string::npos &&
        std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &user, &sys) == 2)
      c.Cpu = double(user + sys) / double(::sysconf(_SC_CLK_TCK));
  }
  return c;
}

[[noreturn]] void ExecChild(const CallerOptions& options, int input, int output) {
  ::setpgid(0, 0);
  if (!options.WorkDir.empty() && ::chdir(options.WorkDir.c_str()) != 0) ::_exit(126);
  int errors = ::open(options.ErrorsPath.empty() ? "/dev/null" : options.ErrorsPath.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errors < 0 || ::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(errors, 2) < 0)
    ::_exit(126);
  for (const std::string& name : options.Unset) ::unsetenv(name.c_str());
  for (const auto& [name, value] : options.Set) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& arg : options.Command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// The loop between the two pipes, from the start to the end of the output.
struct Line {
  const CallerOptions& Options;
  CallerResult& Result;
  int ToChild, FromChild;
  pid_t Group;
  std::string Link;
  double Start;

  pid_t Watched = 0;  // the process once seen waiting: watched alone
  std::vector<pid_t> Readers;
  double LastScan = -1, LastOutput = 0, KeySentAt = -1;
  int Pauses = 0;

  // Takes what the program wrote; false at the end of its output.
  bool Drain(int timeoutMs) {
    struct pollfd p{FromChild, POLLIN, 0};
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return ready == 0;
    char buffer[65536];
    ssize_t got = ::read(FromChild, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    double now = Now();
    if (Result.FirstByte < 0) Result.FirstByte = now - Start;
    if (KeySentAt >= 0) {
      Result.AnswerTimes.push_back(now - KeySentAt);
      KeySentAt = -1;
    }
    Result.Bytes += uint64_t(got);
    if (Options.KeepOutput) Result.Output.append(buffer, size_t(got));
    LastOutput = now;
    return true;
  }

  // Lets `seconds` pass while taking the output; false at its end.
  bool Wait(double seconds) {
    for (double until = Now() + seconds, now; (now = Now()) < until;)
      if (!Drain(int((until - now) * 1000) + 1)) return false;
    return true;
  }

  bool AtPause(double now) {
    int pending = 0;
    if (::ioctl(ToChild, FIONREAD, &pending) == 0 && pending > 0) return false;
    if (Watched) {
      int waiting = WaitsForInput(Watched, Options.ShortestPauseWaitMs);
      if (waiting >= 0) return waiting > 0;
      Watched = 0;
    }
    if (now - LastScan > (Readers.empty() ? FirstScanSeconds : RescanSeconds)) {
      Readers = GroupReaders(Group, Link);
      LastScan = now;
    }
    for (pid_t pid : Readers)
      if (WaitsForInput(pid, Options.ShortestPauseWaitMs) > 0) return (Watched = pid), true;
    return false;
  }

  void SendKey(bool measured) {
    if (::write(ToChild, "\r", 1) != 1) return;
    ++Result.Keys;
    double now = Now();
    KeySentAt = measured ? now : -1;
    LastOutput = now;
  }

  // Leaves the pause unanswered for a while and reads what the waiting
  // process did meanwhile; false at the end of the output.
  bool StayIdle() {
    Counters before = CountersOf(Watched);
    double from = Now();
    if (!Wait(Options.IdleSeconds)) return false;
    Counters after = CountersOf(Watched);
    PromptIdle& idle = Result.Idle;
    idle.Measured = true;
    idle.Seconds = Now() - from;
    idle.VoluntarySwitches = after.Voluntary - before.Voluntary;
    idle.InvoluntarySwitches = after.Involuntary - before.Involuntary;
    idle.CpuSeconds = after.Cpu - before.Cpu;
    return true;
  }

  void Run() {
    LastOutput = Start;
    for (;;) {
      double now = Now();
      if (now - Start > Options.TimeLimit) {
        Result.TimedOut = true;
        ::kill(-Group, SIGKILL);
        return;
      }
      struct pollfd p{FromChild, POLLIN, 0};
      if (::poll(&p, 1, Options.Spin ? 0 : 1) > 0) {
        if (!Drain(0)) return;
        continue;
      }
      // Spinning (or napping) all the same, so that both sides of a
      // comparison share the machine with the same caller.
      if (!Options.AnswerPauses) continue;
      if (AtPause(now)) {
        ++Pauses;
        bool delayed = Options.IdlePause > 0 && Pauses > Options.IdlePause && Options.AnswerDelay > 0;
        if (Pauses == Options.IdlePause && !StayIdle()) return;
        if (delayed && !Wait(Options.AnswerDelay)) return;
        SendKey(Pauses >= Options.IdlePause && Options.IdlePause > 0);
      } else if (now - LastOutput > SilenceSeconds) {
        SendKey(false);
        ++Result.BlindKeys;
      }
    }
  }
};

}  // namespace

CallerResult RunCaller(const CallerOptions& options) {
  CallerResult result;
  int toChild[2], fromChild[2];
  if (options.Command.empty() || ::pipe2(toChild, O_CLOEXEC) != 0) return result;
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    ::close(toChild[0]);
    ::close(toChild[1]);
    return result;
  }
  struct stat pipeStat;
  ::fstat(toChild[0], &pipeStat);
  std::string link = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";
  // A program that has ended must not end this one through a write.
  ::signal(SIGPIPE, SIG_IGN);

  double start = Now();
  pid_t pid = ::fork();
  if (pid == 0) ExecChild(options, toChild[0], fromChild[1]);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (pid < 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return result;
  }
  ::setpgid(pid, pid);
  result.Started = true;

  Line line{options, result, toChild[1], fromChild[0], pid, link, start};
  line.Run();
  ::close(toChild[1]);
  ::close(fromChild[0]);

  int status = 0;
  struct rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.Wall = Now() - start;
  result.User = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
  result.Sys = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  result.MaxRssKb = usage.ru_maxrss;
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace wholerun
