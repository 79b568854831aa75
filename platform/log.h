// The sysop log: one line per noteworthy event (a file treated as missing, a
// file error, a long lock wait, how and why the run ended), for the sysop and
// never on the caller's screen. Lines go to the file named by QUORVEX_LOG,
// appended; otherwise to standard error, but only when standard error is
// not the caller's screen. With neither, nothing is logged.
#pragma once
#include <cstdint>
#include <string_view>

namespace platform {

// Chooses where lines go; called once at start-up, before anything is logged.
// Then logs what start-up can already tell: an unknown QUORVEX_CHARSET, a
// terminal smaller than 80 x 25.
void LogStartup();
// Every line also goes to standard output, which is then the sysop's and not
// a caller's screen (quorvex --check): lines are built even with no log, and
// the size of that terminal is not noted. Called before LogStartup.
void CopyLogToStandardOutput();
// From the time the configuration is read, every line names the node.
void SetLogNode(int node);
// False when lines go nowhere: callers may skip building them.
bool LogEnabled();
// One line with date, time and process id (and node) in front of `text`.
// Builds the line without allocating, so the memory-exhausted stop can log.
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
