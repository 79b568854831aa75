/*
 * Builds one timestamped line per event and writes it to the log's descriptor, to a copy, or to
 * both. LogStartup opens the destination once; until then lines are dropped unless
 * CopyLogToStandardOutput has been called. That call belongs before LogStartup, which looks at the
 * flag when it decides whether to log its first notes and check the terminal size. All of this
 * shares the single Log object.
 */
#include "platform/log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/posix/log_posix.h"
#include "platform/terminal.h"

namespace platform {
namespace {

struct LogState {
  bool Started = false;
  int Fd = -1;
  // Below 0, lines carry no node part.
  int Node = -1;
  bool SizeWarned = false;
  bool CopyToOutput = false;
};
LogState Log;

// Longer lines are cut here; a path is at most a few hundred characters.
constexpr size_t MaxLine = 2048;

struct LineBuffer {
  char Bytes[MaxLine];
  size_t Size = 0;

  void Add(std::string_view text) {
    // Size never passes 2047 of the 2048 bytes, so the subtraction cannot wrap and LogLine can
    // still store its line feed; text that does not fit is cut without notice.
    size_t n = std::min(text.size(), sizeof Bytes - 1 - Size);  // room for the line end
    std::memcpy(Bytes + Size, text.data(), n);
    Size += n;
  }
  void Add(char c) { Add(std::string_view(&c, 1)); }
  void AddNumber(long value, int width = 0) {
    char digits[24];
    int n = 0;
    // Negating in unsigned arithmetic keeps the smallest long from overflowing.
    unsigned long v = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v > 0);
    if (value < 0) Add('-');
    // Digits are stored lowest first, so the zeros go out before they are read backwards: 7 with
    // width 2 gives "07". The width counts digits only, not a minus sign.
    for (int pad = n; pad < width; ++pad) Add('0');
    while (n > 0) Add(digits[--n]);
  }
  // "2026-12-24", "03:04:05": two digits after the first number.
  void AddThree(long a, long b, long c, char separator, int firstWidth) {
    AddNumber(a, firstWidth);
    Add(separator);
    AddNumber(b, 2);
    Add(separator);
    AddNumber(c, 2);
  }
};

// A known QUORVEX_CHARSET decides the same whatever the locale says.
bool CharsetNameKnown(const std::string& value) {
  // The two calls differ only in the locale, so equal answers mean the value decided and unequal
  // ones that it was ignored.
  return ChooseCharset(nullptr, nullptr, "C", value.c_str()) ==
         ChooseCharset(nullptr, nullptr, "C.UTF-8", value.c_str());
}

void NoteCharsetOverride() {
  std::string value = GetEnvironment("QUORVEX_CHARSET");
  if (value.empty() || CharsetNameKnown(value)) return;
  Charset chosen = ChooseCharset(GetEnvironment("LC_ALL").c_str(),
                                 GetEnvironment("LC_CTYPE").c_str(),
                                 GetEnvironment("LANG").c_str(), nullptr);
  LogLine("QUORVEX_CHARSET \"" + value +
          "\" is neither cp437 nor utf8: ignored, the locale chooses " +
          (chosen == Charset::Utf8 ? "UTF-8" : "raw CP437"));
}

}  // namespace

void LogStartup() {
  if (Log.Started) return;
  // Set before anything is opened, so a second call neither reopens the log nor repeats the notes.
  Log.Started = true;
  LogDestination destination = OpenLogDestination();
  Log.Fd = destination.Fd;
  if (!LogEnabled()) return;
  // With no descriptor but the copy on, this message still goes out, without the standard error
  // remark.
  if (!destination.Refused.empty())
    LogLine("cannot open the log QUORVEX_LOG=\"" + GetEnvironment("QUORVEX_LOG") +
            "\": " + destination.Refused +
            (Log.Fd >= 0 ? "; logging on standard error instead" : ""));
  NoteCharsetOverride();
  int columns = 0, rows = 0;
  if (!Log.CopyToOutput && StandardOutputSize(columns, rows)) NoteTerminalSize(columns, rows);
}

void CopyLogToStandardOutput() { Log.CopyToOutput = true; }

void SetLogNode(int node) { Log.Node = node; }

bool LogEnabled() { return Log.Fd >= 0 || Log.CopyToOutput; }

void LogLine(std::string_view text) {
  if (!LogEnabled()) return;
  DosDate date = GetDosDate();
  DosTime time = GetDosTime();
  LineBuffer line;
  line.AddThree(date.Year, date.Month, date.Day, '-', 4);
  line.Add(' ');
  line.AddThree(time.Hour, time.Minute, time.Second, ':', 2);
  line.Add(" quorvex[");
  line.AddNumber(ProcessId());
  line.Add(']');
  if (Log.Node >= 0) {
    line.Add(" node ");
    line.AddNumber(Log.Node);
  }
  line.Add(": ");
  // Only the event's text is scanned for line breaks; the prefix built above has none.
  size_t start = line.Size;
  line.Add(text);
  // One line per event: a line break inside the text would split it.
  for (size_t i = start; i < line.Size; ++i)
    if (line.Bytes[i] == '\n' || line.Bytes[i] == '\r') line.Bytes[i] = ' ';
  line.Bytes[line.Size++] = '\n';
  // One write per line, so that the lines of several nodes never interleave.
  if (Log.Fd >= 0) WriteLogBytes(Log.Fd, line.Bytes, line.Size);
  if (Log.CopyToOutput) WriteLogCopy(line.Bytes, line.Size);
}

void NoteTerminalSize(int columns, int rows) {
  // Sizes of zero or less are ignored. The warning is spent only when it is logged: 132 x 50
  // leaves it unused, then 80 x 24 uses it up.
  if (!LogEnabled() || Log.SizeWarned || columns <= 0 || rows <= 0) return;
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
    case EndReason::Error: return "stopped by an error (see the line before)";
  }
  return "unknown";
}

}  // namespace platform
