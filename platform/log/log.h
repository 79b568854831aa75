// The sysop log: one line per noteworthy event (a file treated as missing, a
// file error, a long lock wait, how and why the run ended), for the sysop and
// never on the caller's screen. Lines go to the file named by QUORVEX_LOG,
// appended; otherwise to standard error, but only when standard error is
// not the caller's screen. With neither, nothing is logged. The log never
// waits: a line it cannot write at once is dropped, and the next line that
// gets through says how many were lost.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// Chooses where lines go; called once at start-up, before anything is logged.
// Then logs what start-up can already tell: an unknown QUORVEX_CHARSET, a
// terminal smaller than 80 x 25.
void LogStartup();
// The program's start of the log: as LogStartup, but a run's first line is
// its start line (the caller, the kind of line, the charset, the terminal
// size), so that a sysop can tell runs apart; start-up's notes follow it.
void StartRunLog();
// Names the caller and writes the start line now, unless it is written
// already (a line logged before the caller was known brought it out first).
void LogRunStart(std::string_view caller);
// Every line also goes to standard output, which is then the sysop's and not
// a caller's screen (quorvex --check): lines are built even with no log, and
// the size of that terminal is not noted. Called before LogStartup.
void CopyLogToStandardOutput();
// From the time the configuration is read, every line names the node.
void SetLogNode(int node);
// False when lines go nowhere: callers may skip building them.
bool LogEnabled();
// One line with date, time and process id (and node) in front of `text`.
// Every byte of the text that could act on a terminal, or is not UTF-8, is
// written as an escape (\x1b); so is a backslash before an x, so that an
// escape always means the byte it names. Builds the line without
// allocating, so the memory-exhausted stop can log.
void LogLine(std::string_view text);

// The size the caller's terminal reports; a terminal smaller than 80 x 25
// loses the status line and the right-hand columns, which is logged once.
void NoteTerminalSize(int columns, int rows);

// Why the process ends, for the last line of the log.
enum class EndReason : uint8_t {
  Complete,    // the listing ran to its end
  Stop,        // the caller chose Stop
  TimeLimit,   // the caller's time ran out at the prompt
  IdleLimit,   // nobody answered the prompt within the idle limit
  HangUp,      // the caller is gone (hang-up signal, end of input, output gone)
  CtrlBreak,   // Ctrl-Break (Ctrl-C)
  Error,       // a stop with a message on the screen (file, configuration, memory)
};
const char* EndReasonText(EndReason reason);

}  // namespace platform
