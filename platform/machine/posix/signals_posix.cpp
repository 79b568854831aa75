#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/machine/posix/signals_posix.h"

#include "platform/machine/signals.h"
#include "platform/system/posix/syscalls_posix.h"

namespace platform {
namespace {

volatile sig_atomic_t BreakFlag = 0;
volatile sig_atomic_t HangUpFlag = 0;

// A signal that comes after a wait last looked at the flags and before it
// blocks must still end that wait: every handler also puts a byte into this
// pipe, which each wait watches.
int WakeRead = -1, WakeWrite = -1;

void WakeWaits() {
  if (WakeWrite < 0) return;
  int saved = errno;
  char byte = 1;
  // A full pipe already wakes every wait.
  (void)!::write(WakeWrite, &byte, 1);
  errno = saved;
}

extern "C" void OnBreak(int) {
  BreakFlag = 1;
  SignalsPending = 1;
  WakeWaits();
}
// The first hang-up signal is kept: it is what the log names.
extern "C" void OnHangUp(int signal) {
  if (!HangUpFlag) HangUpFlag = signal;
  SignalsPending = 1;
  WakeWaits();
}

void OpenWakePipe() {
  if (WakeRead >= 0) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  WakeRead = posix::MoveAboveStandardDescriptors(ends[0], posix::CallPath::Direct);
  WakeWrite = posix::MoveAboveStandardDescriptors(ends[1], posix::CallPath::Direct);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that a signal interrupts returns, so the flag is
  // acted on at once.
  action.sa_flags = 0;
  ::sigaction(signal, &action, nullptr);
}

struct SignalName {
  int Number;
  const char* Name;
};

// Every signal whose default would end the door without its exit line: hosts'
// watchdogs and timers send some of them. SIGXCPU dumps core by default, but
// it is a limit the host set, not a fault of the program. The faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) keep their
// default, so that a crash shows as one and the sanitizers see it.
constexpr SignalName HangUpSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGTERM, "SIGTERM"},   {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},   {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGIO, "SIGIO"},       {SIGXCPU, "SIGXCPU"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

}  // namespace

void InstallSignalActions() {
  OpenWakePipe();
  sigset_t handled;
  sigemptyset(&handled);
  Handle(SIGINT, OnBreak);
  sigaddset(&handled, SIGINT);
  for (const SignalName& s : HangUpSignals) {
    Handle(s.Number, OnHangUp);
    sigaddset(&handled, s.Number);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    Handle(signal, OnHangUp);
    sigaddset(&handled, signal);
  }
  // A host that starts the door with these blocked (a spawning thread's mask
  // is inherited) would keep its hang-ups from the door: they are unblocked,
  // now that they have handlers, and one that came meanwhile is taken now.
  ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
  Handle(SIGPIPE, SIG_IGN);
  // No key can kill or stop the door, and no terminal stops it for reading
  // or setting modes from the background.
  for (int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) Handle(signal, SIG_IGN);
}

int SignalWakeDescriptor() { return WakeRead; }

bool TakeWake() {
  char bytes[64];
  bool woken = false;
  while (::read(WakeRead, bytes, sizeof bytes) > 0) woken = true;
  return woken;
}

bool TakeBreakRequest() {
  if (!BreakFlag) return false;
  BreakFlag = 0;
  return true;
}

bool HangUpRequested() { return HangUpFlag != 0; }

const char* HangUpSignalName() {
  const int signal = HangUpFlag;
  if (signal == 0) return nullptr;
  for (const SignalName& s : HangUpSignals)
    if (s.Number == signal) return s.Name;
  static char realTime[24];
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    ::snprintf(realTime, sizeof realTime, "SIGRTMIN+%d", signal - SIGRTMIN);
    return realTime;
  }
  return "a hang-up signal";
}

}  // namespace platform
