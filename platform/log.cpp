#include "platform/log.h"

#include <string>

#include "platform/clock.h"

namespace platform {
namespace {

struct LogState {
  bool Started = false;
  int Fd = -1;
  int Node = -1;
  bool SizeWarned = false;
};
LogState Log;

void AppendNumber(std::string& out, long value, int width) {
  std::string digits = std::to_string(value);
  if (int(digits.size()) < width) out.append(size_t(width) - digits.size(), '0');
  out += digits;
}

}  // namespace

void LogStartup() {
  if (Log.Started) return;
  Log.Started = true;
  Log.Fd = OpenLogDestination();
}

void SetLogNode(int node) { Log.Node = node; }

bool LogEnabled() { return Log.Fd >= 0; }

void LogLine(std::string_view text) {
  if (Log.Fd < 0) return;
  DosDate date = GetDosDate();
  DosTime time = GetDosTime();
  std::string line;
  line.reserve(48 + text.size());
  AppendNumber(line, date.Year, 4);
  line += '-';
  AppendNumber(line, date.Month, 2);
  line += '-';
  AppendNumber(line, date.Day, 2);
  line += ' ';
  AppendNumber(line, time.Hour, 2);
  line += ':';
  AppendNumber(line, time.Minute, 2);
  line += ':';
  AppendNumber(line, time.Second, 2);
  line += " quorvex[";
  line += std::to_string(ProcessId());
  line += ']';
  if (Log.Node >= 0) {
    line += " node ";
    line += std::to_string(Log.Node);
  }
  line += ": ";
  // One line per event: a line break inside the text would split it.
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // One write per line, so that the lines of several nodes never interleave.
  WriteLogBytes(Log.Fd, line.data(), line.size());
}

void NoteTerminalSize(int columns, int rows) {
  if (Log.SizeWarned || columns <= 0 || rows <= 0) return;
  if (columns >= 80 && rows >= 25) return;
  Log.SizeWarned = true;
  LogLine("warning: the terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
          "; Quorvex needs 80 x 25 (the status line and the right-hand columns are lost)");
}

const char* EndReasonText(EndReason reason) {
  switch (reason) {
    case EndReason::Complete: return "the listing is complete";
    case EndReason::Stop: return "the caller chose Stop";
    case EndReason::TimeLimit: return "the caller's time ran out at the More prompt";
    case EndReason::IdleLimit: return "nobody answered the More prompt within the idle limit";
    case EndReason::HangUp: return "the caller hung up";
    case EndReason::CtrlBreak: return "Ctrl-Break";
    case EndReason::Error: return "an error (see the line before)";
  }
  return "unknown";
}

}  // namespace platform
