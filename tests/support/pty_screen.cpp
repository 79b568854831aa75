#include "tests/support/pty_screen.h"

#include <errno.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/line/terminal.h"
#include "platform/testing.h"
#include "platform/text/cp437.h"
#include "tests/support/paths.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// Used for both the pty's window size and the decoder, which have to agree or lines would wrap at
// different columns.
constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// ANSI colour order to DOS colour order; its own inverse.
constexpr uint8_t AnsiToDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The lead byte carries the top bits and each byte after it six more: U+2500 becomes E2 94 80.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// A default colour counts as grey on black, as the terminal shows them.
uint8_t DosColour(const VTermColor& colour, uint8_t fallback) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return fallback;
  // Indexes from 8 up get the intensity bit: 9, bright red, maps 1 to 4 and adds 8, giving 12. A
  // direct RGB colour falls through to the fallback.
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    uint8_t idx = colour.indexed.idx;
    return idx < 8 ? AnsiToDos[idx] : uint8_t(AnsiToDos[idx & 7] | 8);
  }
  return fallback;
}

// Owns the terminal. The screen belongs to it and is freed with it, and copying is forbidden
// because two owners would free it twice.
struct Decoder {
  VTerm* Term;
  VTermScreen* Screen;
  explicit Decoder(bool utf8) {
    Term = vterm_new(ScreenRows, ScreenColumns);
    vterm_set_utf8(Term, utf8 ? 1 : 0);
    Screen = vterm_obtain_screen(Term);
    // The screen has to be reset once before the first input is written.
    vterm_screen_reset(Screen, 1);
  }
  ~Decoder() { vterm_free(Term); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  void Feed(const char* bytes, size_t size) { vterm_input_write(Term, bytes, size); }

  std::string RowText(int row) {
    std::string text;
    for (int col = 0; col < ScreenColumns; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(Screen, VTermPos{row, col}, &cell);
      // A cell never written holds 0 and reads as a blank, so columns keep their place in the row.
      AppendUtf8(text, cell.chars[0] ? char32_t(cell.chars[0]) : U' ');
    }
    return text;
  }

  // Clears the rows and cells first, so filling the same result again replaces them.
  void Fill(ScreenResult& result) {
    result.RowText.clear();
    result.Cells.clear();
    for (int row = 0; row < ScreenRows; ++row) {
      std::string text;
      for (int col = 0; col < ScreenColumns; ++col) {
        VTermScreenCell cell;
        vterm_screen_get_cell(Screen, VTermPos{row, col}, &cell);
        ScreenCellView view;
        view.Char = cell.chars[0] ? char32_t(cell.chars[0]) : U' ';
        AppendUtf8(view.Text, view.Char);
        text += view.Text;
        uint8_t fg = DosColour(cell.fg, 7);
        // The background keeps three bits, because bit 7 of the attribute means blink.
        uint8_t bg = DosColour(cell.bg, 0) & 7;
        if (cell.attrs.bold) fg |= 8;
        // Bold ANSI yellow on blue: 3 maps to 6 and bold makes it 14, 4 maps to 1 and shifts to
        // 16, together 0x1E. Blinking makes it 0x9E.
        view.Attr = uint8_t(fg | (bg << 4) | (cell.attrs.blink ? 0x80 : 0));
        result.Cells.push_back(view);
      }
      result.RowText.push_back(text);
    }
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(Term), &cursor);
    // libvterm counts from 0, the result from 1.
    result.CursorRow = cursor.row + 1;
    result.CursorColumn = cursor.col + 1;
  }

  // Searches row by row, so text that wraps onto the next row is not found.
  bool ScreenContains(const std::string& text) {
    for (int row = 0; row < ScreenRows; ++row)
      if (RowText(row).find(text) != std::string::npos) return true;
    return false;
  }
};

// Starts from the test's own environment, removes or fixes what would change the program's
// behaviour, then applies the options. Set comes after Unset, so a name in both ends up set.
std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  auto unset = [&](const std::string& name) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
  };
  auto set = [&](const std::string& name, const std::string& value) {
    // Removing the old entry first keeps each name in the list once.
    unset(name);
    env.emplace_back(name, value);
  };
  // Values from the shell that started the tests do not reach the program unless the options set
  // them.
  for (const char* name : {"RADEZ", "QUORVEX_CHARSET", "QUORVEX_LOG", "LC_ALL", "LC_CTYPE"})
    unset(name);
  set("LANG", "C.UTF-8");
  set("TERM", "xterm");
  for (const auto& name : options.Unset) unset(name);
  for (const auto& [name, value] : options.Set) set(name, value);
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// Everything the child needs is built before the fork: after it only
// async-signal-safe calls are made.
struct ChildPlan {
  std::string Binary;
  std::vector<std::string> ArgStore, EnvStore;
  std::vector<char*> Argv, Envp;
  std::string WorkDir;
  int Uid = -1, Gid = -1;
  bool OwnProcessGroup = false;

  explicit ChildPlan(const RunOptions& options) {
    Binary = options.Binary.empty() ? QuorvexBinary() : options.Binary;
    ArgStore.push_back(Binary);
    for (const auto& a : options.Args) ArgStore.push_back(a);
    EnvStore = ChildEnvironment(options);
    for (auto& a : ArgStore) Argv.push_back(a.data());
    Argv.push_back(nullptr);
    for (auto& e : EnvStore) Envp.push_back(e.data());
    Envp.push_back(nullptr);
    WorkDir = options.WorkDir;
    Uid = options.RunAsUid;
    Gid = options.RunAsGid;
    OwnProcessGroup = options.OwnProcessGroup;
  }

  [[noreturn]] void Exec() {
    if (Gid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(Gid)) != 0)) ::_exit(125);
    if (Uid >= 0 && ::setuid(uid_t(Uid)) != 0) ::_exit(125);
    if (!WorkDir.empty() && ::chdir(WorkDir.c_str()) != 0) ::_exit(126);
    if (OwnProcessGroup) ::setpgid(0, 0);
    // The test runner may ignore or block signals; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
      ::signal(s, SIG_DFL);
    ::execve(Binary.c_str(), Argv.data(), Envp.data());
    ::_exit(127);
  }
};

// Never negative, so it can be passed to poll, where a negative value would mean no limit. The
// last fraction of a millisecond already counts as 0.
int MillisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : int(left);
}

template <typename Result>
void TakeStatus(Result& result, int status) {
  // A signal leaves ExitCode as it was; Signaled and TermSignal tell that case apart.
  if (WIFEXITED(status)) {
    result.ExitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.Signaled = true;
    result.TermSignal = WTERMSIG(status);
  }
}

template <typename Result>
void KillAndReap(Result& result, pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Only the timeout is recorded, not the SIGKILL, which came from the test and not from the
  // program's own behaviour.
  result.TimedOut = true;
}

// Works on non-blocking descriptors: when there is no room it waits up to 50 ms for some and tries
// again. Any other error drops the rest.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      struct pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
    } else {
      return;
    }
  }
}

// The scripted steps of a run: which is next, and when it is due.
struct StepScript {
  // Held by reference, so the options must outlive the script.
  const std::vector<KeyStep>& Keys;
  size_t Next = 0;
  bool Seen = false;
  // Meaningful only while Seen is true.
  Clock::time_point ReadyAt{};

  // The next step, once `shown(text)` finds its text and its delay has passed.
  template <typename Shown>
  const KeyStep* Due(Shown shown) {
    // The delay runs from the moment the text is first found, not from the step before. With a
    // delay of 100, the call that finds the text sets ReadyAt and returns null, and the first call
    // 100 ms later returns the step. The text is not looked for again in between, so it may have
    // left the screen by then.
    if (Next >= Keys.size()) return nullptr;
    const KeyStep& step = Keys[Next];
    if (!Seen) {
      if (!step.WaitFor.empty() && !shown(step.WaitFor)) return nullptr;
      Seen = true;
      ReadyAt = Clock::now() + std::chrono::milliseconds(step.DelayMs);
    }
    if (Clock::now() < ReadyAt) return nullptr;
    ++Next;
    Seen = false;
    return &step;
  }
  // How long a poll may sleep before the next step can be due.
  int Wait(int limit) const { return Seen ? std::min(limit, std::max(1, MillisLeft(ReadyAt))) : limit; }
};

// How much of the program's output the caller may read by now.
struct ReadPace {
  int PerSecond;  // 0: all of it; NeverReads: none
  Clock::time_point Start = Clock::now();
  size_t Read = 0;

  size_t Allowed() const {
    if (PerSecond == 0) return SIZE_MAX;
    if (PerSecond < 0) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
    size_t due = size_t(ms) * size_t(PerSecond) / 1000;
    return due > Read ? due - Read : 0;
  }
  // How long a poll may sleep before another byte may be read.
  int Wait(int limit) const {
    return PerSecond > 0 ? std::min(limit, std::max(1, 1000 / PerSecond)) : limit;
  }
};

int MillisSince(Clock::time_point start) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The typed bytes the program has not read yet, seen through the test's own
// descriptor of the program's end of the line (-1: none is held).
struct InputWatcher {
  int Fd = -1;
  void Look(int& readAtMs, Clock::time_point start) const {
    int unread = -1;
    if (Fd >= 0 && ::ioctl(Fd, FIONREAD, &unread) == 0 && unread == 0) readAtMs = MillisSince(start);
  }
  void Close() {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
};

// The child's end, or its kill once the deadline has passed.
template <typename Result>
void AwaitEnd(Result& result, pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    // Asked before the deadline is checked, so a child that ended just in time keeps its real
    // status.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      TakeStatus(result, status);
      return;
    }
    if (MillisLeft(deadline) == 0) {
      KillAndReap(result, pid);
      return;
    }
    ::usleep(1000);
  }
}

// After a hang-up nobody reads the line any more: the child has to end by itself.
template <typename Result>
void AwaitEndAfterHangUp(Result& result, pid_t pid, Clock::time_point hungUpAt,
                         Clock::time_point deadline) {
  AwaitEnd(result, pid, deadline);
  // A child that had to be killed gets no exit time.
  if (result.TimedOut) return;
  result.HangUpToExitMs =
      int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hungUpAt).count());
}

}  // namespace

std::string ScreenResult::TrimmedRow(int row) const {
  // Rows are numbered from 1 here, as ScreenText below counts them.
  std::string text = Row(row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScreenResult::ScreenText() const {
  std::string all;
  for (int row = 1; row <= int(RowText.size()); ++row) {
    all += TrimmedRow(row);
    all += '\n';
  }
  return all;
}

// Decodes bytes recorded earlier, with no child involved, starting from a blank screen.
ScreenResult DecodeScreen(const std::string& output, bool utf8) {
  ScreenResult result;
  Decoder decoder(utf8);
  decoder.Feed(output.data(), output.size());
  decoder.Fill(result);
  result.Output = output;
  return result;
}

ScreenResult RunInPty(const RunOptions& options) {
  ScreenResult result;
  ChildPlan plan(options);
  Decoder decoder(options.Utf8);

  struct termios modes;
  std::memset(&modes, 0, sizeof modes);
  cfmakeraw(&modes);
  modes.c_cflag |= CS8 | CREAD;
  cfsetispeed(&modes, B38400);
  cfsetospeed(&modes, B38400);
  // Keys reach the program as typed, nothing is echoed, and Ctrl-C is SIGINT;
  // output reaches the test byte for byte.
  modes.c_lflag = ISIG;
  modes.c_oflag = 0;
  modes.c_cc[VINTR] = 0x03;
  if (options.QuitAndSuspendKeys) {
    modes.c_cc[VQUIT] = 0x1C;
    modes.c_cc[VSUSP] = 0x1A;
  }
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  struct winsize size{ScreenRows, ScreenColumns, 0, 0};

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, options.TerminalDefaults ? nullptr : &modes, &size);
  if (pid < 0) return result;
  if (pid == 0) plan.Exec();
  result.Started = true;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  InputWatcher input;
  if (options.WatchInput) input.Fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);

  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(options.TimeoutMs);
  // A pty in its own modes would take bytes typed before the program runs
  // as line editing and signals.
  if (!options.Input.empty() && !options.TerminalDefaults) WriteAll(master, options.Input);

  StepScript steps{options.Keys};
  ReadPace pace{options.ReadBytesPerSecond};
  auto shown = [&](const std::string& text) {
    return result.Output.find(text) != std::string::npos || decoder.ScreenContains(text);
  };
  bool exited = false;
  bool hungUp = false;
  int status = 0;

  for (;;) {
    if (!exited) input.Look(result.InputReadAtMs, start);
    // The next scripted steps, once their text is on screen and their delay passed.
    while (const KeyStep* step = steps.Due(shown)) {
      result.StepAtMs.push_back(MillisSince(start));
      if (step->Action) step->Action();
      if (!step->Bytes.empty()) WriteAll(master, step->Bytes);
      if (step->Signal) ::kill(pid, step->Signal);
      if (step->HangUp) {
        hungUp = true;
        break;
      }
    }
    if (hungUp) {
      ::close(master);
      master = -1;
      AwaitEndAfterHangUp(result, pid, Clock::now(), deadline);
      break;
    }

    int wait = MillisLeft(deadline);
    if (wait == 0) {
      KillAndReap(result, pid);
      break;
    }
    wait = pace.Wait(steps.Wait(wait));
    if (exited) wait = std::min(wait, 100);  // drain what is left, then stop
    else wait = std::min(wait, 50);          // a child that exited is noticed soon

    // What is left once the child has ended is read at once.
    const size_t allowed = exited ? SIZE_MAX : pace.Allowed();
    struct pollfd p{master, short(allowed ? POLLIN : 0), 0};
    int ready = ::poll(&p, 1, wait);
    bool ended = false;
    if (ready > 0 && allowed) {
      char buffer[4096];
      ssize_t n = ::read(master, buffer, std::min(sizeof buffer, allowed));
      if (n > 0) {
        pace.Read += size_t(n);
        result.Output.append(buffer, size_t(n));
        decoder.Feed(buffer, size_t(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) ended = true;  // EIO: slave closed
    } else if (ready == 0 && exited) {
      ended = true;
    }
    if (!exited) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited = true;
        result.ExitAtMs = MillisSince(start);
      }
    }
    if (ended) {
      if (!exited) {
        // The pty closed first: wait for the exit, within the time left.
        while (!exited && MillisLeft(deadline) > 0) {
          if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            result.ExitAtMs = MillisSince(start);
          } else {
            ::usleep(2000);
          }
        }
        if (!exited) {
          KillAndReap(result, pid);
          break;
        }
      }
      TakeStatus(result, status);
      break;
    }
  }
  input.Close();
  if (master >= 0) {
    struct termios after;
    if (::tcgetattr(master, &after) == 0) {
      result.QuitCharAtEnd = after.c_cc[VQUIT];
      result.SuspendCharAtEnd = after.c_cc[VSUSP];
    }
    ::close(master);
  }
  decoder.Fill(result);
  return result;
}

namespace {

// Both ends of the caller's line: `program` becomes the child's standard
// input and output, the test keeps `caller`.
bool OpenLine(SocketLine line, bool small, int& program, int& caller) {
  // The system raises a size this small to its least.
  const int least = 1;
  auto shrink = [&](int fd, int which) {
    if (small) ::setsockopt(fd, SOL_SOCKET, which, &least, sizeof least);
  };
  if (line == SocketLine::Pair) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    program = fds[0];
    caller = fds[1];
    shrink(program, SO_SNDBUF);
    shrink(caller, SO_RCVBUF);
    return true;
  }
  const int family = line == SocketLine::Tcp6 ? AF_INET6 : AF_INET;
  int listener = ::socket(family, SOCK_STREAM, 0);
  if (listener < 0) return false;
  struct sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_loopback;
    length = sizeof *six;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *four;
  }
  const socklen_t size = length;
  bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  caller = ok ? ::socket(family, SOCK_STREAM, 0) : -1;
  // Before the connection, so that the window it offers is small from the start.
  if (caller >= 0) shrink(caller, SO_RCVBUF);
  ok = ok && caller >= 0 && ::connect(caller, reinterpret_cast<sockaddr*>(&address), size) == 0;
  program = ok ? ::accept(listener, nullptr, nullptr) : -1;
  ::close(listener);
  if (program >= 0) shrink(program, SO_SNDBUF);
  if (program >= 0) return true;
  if (caller >= 0) ::close(caller);
  return false;
}

}  // namespace

SocketResult RunOnSocket(const RunOptions& options, SocketLine line) {
  SocketResult result;
  ChildPlan plan(options);
  int program = -1, caller = -1, err[2];
  if (!OpenLine(line, options.SmallLineBuffers, program, caller)) return result;
  if (::pipe(err) != 0) return result;
  if (options.CallerGoneAtStart) {
    struct linger reset{1, 0};
    ::setsockopt(caller, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(caller);
    caller = -1;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(program, 0);
    ::dup2(program, 1);
    ::dup2(err[1], 2);
    for (int fd : {program, caller, err[0], err[1]}) ::close(fd);
    plan.Exec();
  }
  result.Started = true;
  InputWatcher input;
  if (options.WatchInput) input.Fd = program;
  else ::close(program);
  ::close(err[1]);
  ::fcntl(caller, F_SETFL, ::fcntl(caller, F_GETFL) | O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  auto start = Clock::now();
  auto deadline = start + std::chrono::milliseconds(options.TimeoutMs);
  if (!options.Input.empty()) WriteAll(caller, options.Input);
  StepScript steps{options.Keys};
  ReadPace pace{options.ReadBytesPerSecond};
  auto shown = [&](const std::string& text) { return result.Output.find(text) != std::string::npos; };
  bool lineOpen = caller >= 0, errorsOpen = true, hungUp = false;
  int halfClosedAtMs = -1;

  while (lineOpen || errorsOpen) {
    if (errorsOpen) input.Look(result.InputReadAtMs, start);
    while (const KeyStep* step = steps.Due(shown)) {
      result.StepAtMs.push_back(MillisSince(start));
      if (step->Action) step->Action();
      if (!step->Bytes.empty()) WriteAll(caller, step->Bytes);
      if (step->Signal) ::kill(pid, step->Signal);
      if (step->HalfClose) {
        ::shutdown(caller, SHUT_WR);
        halfClosedAtMs = MillisSince(start);
      }
      if (step->HangUp) {
        hungUp = true;
        break;
      }
    }
    if (hungUp) break;
    int wait = pace.Wait(steps.Wait(MillisLeft(deadline)));
    if (MillisLeft(deadline) == 0) break;
    // Once the program has ended (its standard error closed), the rest is read at once.
    const size_t allowed = errorsOpen ? pace.Allowed() : SIZE_MAX;
    struct pollfd p[2] = {{lineOpen ? caller : -1, short(allowed ? POLLIN : 0), 0},
                          {errorsOpen ? err[0] : -1, POLLIN, 0}};
    if (::poll(p, 2, std::min(wait, 50)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)) || (i == 0 && !allowed)) continue;
      char buffer[4096];
      ssize_t n = ::read(i == 0 ? caller : err[0], buffer, i == 0 ? std::min(sizeof buffer, allowed)
                                                                  : sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.Output : result.Errors).append(buffer, size_t(n));
        if (i == 0) pace.Read += size_t(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 0 ? lineOpen : errorsOpen) = false;
        if (i == 1) {
          result.ExitAtMs = MillisSince(start);
          // The program has ended: its end of the line closes with it.
          input.Close();
        }
      }
    }
  }
  auto hungUpAt = Clock::now();
  input.Close();
  ::close(caller);
  if (hungUp) {
    AwaitEndAfterHangUp(result, pid, hungUpAt, deadline);
  } else {
    AwaitEnd(result, pid, deadline);
    if (halfClosedAtMs >= 0 && !result.TimedOut) result.HangUpToExitMs = result.ExitAtMs - halfClosedAtMs;
  }
  ::close(err[0]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  return result;
}

PipeResult RunWithPipes(const RunOptions& options) {
  PipeResult result;
  ChildPlan plan(options);
  int in[2], out[2], err[2];
  if (::pipe(in) != 0) return result;
  if (::pipe(out) != 0) return result;
  if (::pipe(err) != 0) return result;
  pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    plan.Exec();
  }
  result.Started = true;
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // A child that ends without reading must not kill the test with SIGPIPE.
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);
  std::string pendingInput = options.Input;
  size_t inputDone = 0;
  int inFd = in[1];
  // With steps to type, the input stays open until the child has ended.
  const bool scripted = !options.Keys.empty();
  if (pendingInput.empty() && !scripted) {
    ::close(inFd);
    inFd = -1;
  }

  auto deadline = Clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  StepScript steps{options.Keys};
  auto shown = [&](const std::string& text) { return result.Output.find(text) != std::string::npos; };
  std::optional<Clock::time_point> hungUpAt;
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    while (const KeyStep* step = hungUpAt ? nullptr : steps.Due(shown)) {
      pendingInput += step->Bytes;
      if (step->Signal) ::kill(pid, step->Signal);
      if (step->HangUp && outFd >= 0) {
        ::close(outFd);
        outFd = -1;
        hungUpAt = Clock::now();
      }
    }
    int wait = MillisLeft(deadline);
    if (wait == 0) break;
    wait = std::min(steps.Wait(wait), scripted ? 50 : wait);
    const bool toWrite = inFd >= 0 && inputDone < pendingInput.size();
    struct pollfd p[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {toWrite ? inFd : -1, POLLOUT, 0}};
    if (::poll(p, 3, wait) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? outFd : errFd;
      if (fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.Output : result.Errors).append(buffer, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fd);
        fd = -1;
      }
    }
    if (toWrite && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(inFd, pendingInput.data() + inputDone, pendingInput.size() - inputDone);
      if (n > 0) inputDone += size_t(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) ||
          (inputDone == pendingInput.size() && !scripted)) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  AwaitEnd(result, pid, deadline);
  if (hungUpAt && !result.TimedOut) result.HangUpToExitMs = MillisSince(*hungUpAt);
  for (int fd : {outFd, errFd, inFd})
    if (fd >= 0) ::close(fd);
  ::sigaction(SIGPIPE, &previous, nullptr);
  return result;
}

namespace {

// Filled by CaptureBytes while it is the terminal sink, and kept after the sink is removed.
std::string Captured;

bool CaptureBytes(const char* bytes, size_t size) {
  Captured.append(bytes, size);
  return true;
}

}  // namespace

std::string Cp437OutputAsUtf8(const std::string& output) {
  std::string out;
  // Read as unsigned, since a byte such as 0xC4 could otherwise be negative and pass for a control
  // character.
  for (unsigned char b : output) {
    // Control bytes stay as they are, so line ends and escape sequences survive although CP437
    // also has glyphs for these codes.
    if (b < 0x20) {
      out += char(b);
      continue;
    }
    char glyph[4];
    out.append(glyph, platform::Cp437ToUtf8(b, glyph));
  }
  return out;
}

void CaptureTerminalOutput() {
  platform::SetTerminalSink(CaptureBytes);
  // Drops what an earlier capture left behind.
  Captured.clear();
}

// Returned by reference, so a test can clear it between steps.
std::string& CapturedTerminalOutput() { return Captured; }

void ReleaseTerminalOutput() { platform::SetTerminalSink(nullptr); }

}  // namespace testsupport
