// A caller for whole runs: runs a command with its standard input and output
// on pipes, as a door's line would be, answers every page pause with one
// Enter, and measures what the caller would notice.
//
// A pause is seen from the kernel's side, not from the output: a renderer
// that sends only what changed need not send " More..." again. The command
// is at a pause when a process of its group that reads our pipe sleeps in a
// poll with a timeout (or a blocking read, select or epoll wait) and the key
// sent before has been taken (the pipe is empty). Between checks the caller
// spins, so that nothing but the check stands between a pause and its key.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace wholerun {

struct CallerOptions {
  std::vector<std::string> Command;  // argv; the program is looked up in PATH
  std::string WorkDir;               // empty: the current directory
  std::vector<std::pair<std::string, std::string>> Set;
  std::vector<std::string> Unset;
  std::string ErrorsPath;            // standard error goes here; empty: /dev/null
  double TimeLimit = 900;            // seconds; then the group is killed
  // False for a command that never pauses: no key is ever sent.
  bool AnswerPauses = true;
  // The pause (counted from 1) that nobody answers for IdleSeconds; 0: none.
  int IdlePause = 0;
  double IdleSeconds = 0;
  // Pauses after the idle one are answered only after this long, so that the
  // program is deep in its wait when the key comes; the time to its answer
  // is then measured.
  double AnswerDelay = 0;
  bool KeepOutput = false;
  // Between checks the caller spins, so that nothing stands between a pause
  // and its key; callers of many programs at once sleep a millisecond
  // instead, leaving the processors to the programs.
  bool Spin = true;
  // A poll with a timeout is taken for a pause when its timeout is longer
  // than this. A program that waits for another node's lock gives its time
  // slice back in polls of up to 10 ms; one at a pause may begin with such a
  // slice before it sleeps long, so a caller that must tell them apart
  // answers a little later.
  int ShortestPauseWaitMs = 0;
};

// What the waiting process did while nobody answered.
struct PromptIdle {
  bool Measured = false;
  double Seconds = 0;
  long VoluntarySwitches = 0;  // each a sleep begun again: a wake-up
  long InvoluntarySwitches = 0;
  double CpuSeconds = 0;
};

struct CallerResult {
  bool Started = false;
  bool TimedOut = false;
  int Status = -1;         // exit code, or 128 + signal
  double Wall = 0;         // seconds from the start to the end of the process
  double User = 0, Sys = 0;
  // The child's peak as wait4 reports it, which counts the copy of this
  // process that the fork made until the exec: wrap the command in a small
  // process (GNU time) for the program's own peak.
  long MaxRssKb = 0;
  uint64_t Bytes = 0;      // written to standard output
  double FirstByte = -1;   // seconds from the start to the first output byte
  int Keys = 0;            // Enters sent
  int BlindKeys = 0;       // of which sent after 3 s of silence, no pause seen
  std::vector<double> AnswerTimes;  // seconds from a delayed key to the next output
  PromptIdle Idle;
  std::string Output;      // when KeepOutput
};

CallerResult RunCaller(const CallerOptions& options);

// Seconds on the monotonic clock, which every time of a run is taken from.
double Now();

}  // namespace wholerun
