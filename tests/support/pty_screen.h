// Runs a binary (Quorvex by default) in an 80 x 25 pseudo-terminal, types
// scripted keys, and reads the final screen back through libvterm.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One scripted action: once the screen (or the raw output) contains
// `WaitFor` (empty: at once) and `DelayMs` more have passed, `Action` (if
// any) runs in the test, `Bytes` are typed and then `Signal` (0: none) is
// sent to the child; with `HangUp` the line is then closed (the pty's
// master, the caller's end of a socket; with pipes, the reading end of
// standard output alone), and no later step is taken. With `HalfClose`
// (sockets) the caller ends its sending side, a FIN, and goes on reading as
// before.
struct KeyStep {
  std::string WaitFor;
  std::string Bytes;
  int DelayMs = 0;
  int Signal = 0;
  bool HangUp = false;
  std::function<void()> Action;
  bool HalfClose = false;
};

struct RunOptions {
  std::string Binary;                // empty: QuorvexBinary()
  std::vector<std::string> Args;     // after argv[0]
  std::string WorkDir;               // empty: the test's current directory
  // The child's environment is the test's, with RADEZ, QUORVEX_CHARSET,
  // QUORVEX_LOG, LC_ALL and LC_CTYPE removed and LANG=C.UTF-8, TERM=xterm
  // set, so that a run does not depend on the shell; then `Unset` and `Set`
  // are applied.
  std::vector<std::pair<std::string, std::string>> Set;
  std::vector<std::string> Unset;
  std::string Input;                 // typed at once (the pty does not echo)
  std::vector<KeyStep> Keys;         // typed in order after Input
  int TimeoutMs = 10000;             // then the child is killed (TimedOut)
  bool Utf8 = true;                  // how libvterm decodes the output
  // The child runs as this user and group (the test must be root); -1: as the test.
  int RunAsUid = -1, RunAsGid = -1;
  // The pty's quit and suspend characters set as a terminal's are
  // (1Ch, Ctrl-backslash, and 1Ah, Ctrl-Z); otherwise they are disabled.
  bool QuitAndSuspendKeys = false;
  // RunOnSocket: the caller's end is reset and closed before the program starts.
  bool CallerGoneAtStart = false;
  // The child starts a process group of its own in the test's session, as a
  // shell with job control starts a command (a stop signal can stop it there).
  bool OwnProcessGroup = false;
  // RunInPty: the pty starts in the modes the system gives a new one (line
  // editing, echo, signal keys, flow control), as a host that passes it on
  // unchanged leaves it; Input is not typed then (Keys wait for the program).
  bool TerminalDefaults = false;
  // How the caller reads what the program sends (pty and socket): as it
  // comes (0), at most this many bytes a second, or not at all until the
  // program has ended (NeverReads).
  int ReadBytesPerSecond = 0;
  // RunOnSocket: the line's buffers as small as the system allows, so that a
  // caller who reads slowly or not at all holds the program back after a few KiB.
  bool SmallLineBuffers = false;
  // Pty and socket: the test holds the program's end of the line too and
  // looks, as the run goes, at what the program has not read of the typed
  // bytes (InputReadAtMs).
  bool WatchInput = false;
};

constexpr int NeverReads = -1;

struct ScreenCellView {
  char32_t Char = ' ';   // code point shown (an empty cell is a blank)
  std::string Text;      // the same in UTF-8
  uint8_t Attr = 7;      // DOS attribute rebuilt from the terminal's colours
};

struct ScreenResult {
  bool Started = false;    // the pty and the child came up
  bool TimedOut = false;   // killed after TimeoutMs
  bool Signaled = false;   // ended by a signal (TermSignal)
  int ExitCode = -1;       // valid when neither TimedOut nor Signaled
  int TermSignal = 0;
  std::string Output;      // every byte the child wrote
  int Columns = 80, Rows = 25;
  int CursorColumn = 1, CursorRow = 1;  // 1-based, where the terminal's cursor ended
  int HangUpToExitMs = -1;              // from a HangUp step to the child's end
  std::vector<int> StepAtMs;            // when each step was taken, from the start
  int ExitAtMs = -1;                    // when the child ended, from the start
  int InputReadAtMs = -1;               // WatchInput: last seen with every typed byte read
  // The pty's quit and suspend characters once the child has ended.
  uint8_t QuitCharAtEnd = 0, SuspendCharAtEnd = 0;

  // 1-based; row text is UTF-8 with trailing blanks kept (80 cells).
  const std::string& Row(int row) const { return RowText[row - 1]; }
  const ScreenCellView& Cell(int column, int row) const {
    return Cells[(row - 1) * Columns + (column - 1)];
  }
  // The row without its trailing blanks.
  std::string TrimmedRow(int row) const;
  // All rows, trimmed, joined by '\n' (for failure messages).
  std::string ScreenText() const;

  std::vector<std::string> RowText;
  std::vector<ScreenCellView> Cells;
};

ScreenResult RunInPty(const RunOptions& options);

// Decodes terminal output of a 80 x 25 screen with libvterm, as RunInPty does.
ScreenResult DecodeScreen(const std::string& output, bool utf8 = true);

// Output in raw CP437 (QUORVEX_CHARSET=cp437) as a UTF-8 terminal would get
// it, for DecodeScreen: the sequences are ASCII and no glyph byte sent is a
// control.
std::string Cp437OutputAsUtf8(const std::string& output);

struct PipeResult {
  bool Started = false;
  bool TimedOut = false;
  bool Signaled = false;
  int ExitCode = -1;
  int TermSignal = 0;
  std::string Output;   // standard output
  std::string Errors;   // standard error
  int HangUpToExitMs = -1;  // from a HangUp step to the child's end
};

// The same run with standard output and standard error on pipes and
// standard input a pipe carrying Input, then closed; with Keys, it stays
// open until the child has ended and the steps are typed into it (WaitFor
// looks at standard output).
PipeResult RunWithPipes(const RunOptions& options);

// The caller's line as a socket: the program's standard input and output
// are one end of a loopback TCP connection (as a host hands a door the
// caller's socket) or of a socketpair; the test is the caller at the other.
// Input and Keys are sent as with a pty (WaitFor looks at the raw bytes).
enum class SocketLine : uint8_t { Tcp, Tcp6, Pair };

struct SocketResult {
  bool Started = false;
  bool TimedOut = false;
  bool Signaled = false;
  int ExitCode = -1;
  int TermSignal = 0;
  std::string Output;       // every byte the program sent on the line
  std::string Errors;       // standard error
  int HangUpToExitMs = -1;  // from a HangUp or HalfClose step to the child's end
  std::vector<int> StepAtMs;  // when each step was taken, from the start
  int ExitAtMs = -1;          // when the child ended (its standard error closed), from the start
  int InputReadAtMs = -1;     // WatchInput: last seen with every typed byte read
};

// Started false, with nothing run, when the line cannot be opened (Tcp6 on a
// machine without an IPv6 loopback).
SocketResult RunOnSocket(const RunOptions& options, SocketLine line);

// In-process: the renderer's bytes go to CapturedTerminalOutput() instead of
// standard output until ReleaseTerminalOutput (DecodeScreen reads them back).
void CaptureTerminalOutput();
std::string& CapturedTerminalOutput();
void ReleaseTerminalOutput();

}  // namespace testsupport
