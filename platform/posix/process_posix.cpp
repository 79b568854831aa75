#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "platform/posix/process_posix.h"
#include "platform/process.h"

namespace platform {
namespace {

volatile sig_atomic_t BreakFlag = 0;
volatile sig_atomic_t HangUpFlag = 0;

extern "C" void OnBreak(int) {
  BreakFlag = 1;
  SignalsPending = 1;
}
// The first hang-up signal is kept: it is what the log names.
extern "C" void OnHangUp(int signal) {
  if (!HangUpFlag) HangUpFlag = signal;
  SignalsPending = 1;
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

void OnAllocationFailure() { MemoryExhaustedStop(); }

}  // namespace

void InstallProcessHandlers() {
  std::set_new_handler(OnAllocationFailure);
  Handle(SIGINT, OnBreak);
  Handle(SIGHUP, OnHangUp);
  Handle(SIGTERM, OnHangUp);
  Handle(SIGPIPE, SIG_IGN);
  // No key can kill or stop the door, and no terminal stops it for reading
  // or setting modes from the background.
  for (int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) Handle(signal, SIG_IGN);
}

bool TakeBreakRequest() {
  if (!BreakFlag) return false;
  BreakFlag = 0;
  return true;
}

bool HangUpRequested() { return HangUpFlag != 0; }

const char* HangUpSignalName() {
  switch (HangUpFlag) {
    case 0: return nullptr;
    case SIGHUP: return "SIGHUP";
    case SIGTERM: return "SIGTERM";
    default: return "a hang-up signal";
  }
}

void ExitNow(int code) {
  ::fflush(nullptr);
  ::_exit(code & 0xFF);
}

}  // namespace platform
