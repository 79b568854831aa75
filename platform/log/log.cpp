#include "platform/log/log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/log/posix/log_posix.h"
#include "platform/machine/clock.h"
#include "platform/system/environment.h"
#include "platform/text/cp437.h"
#include "platform/text/decimal.h"

namespace platform {
namespace {

// Start-up's notes held back until the start line is out: the log's own
// refusal, the charset, the terminal size.
constexpr int MaxHeldNotes = 4;

struct LogState {
  bool Started = false;
  int Fd = -1;
  int Node = -1;
  bool SizeWarned = false;
  bool CopyToOutput = false;
  uint64_t Lost = 0;  // lines dropped since the last one that went out
  bool StartPending = false;
  std::string HeldNotes[MaxHeldNotes];
  int HeldCount = 0;
  // What the start line tells; fixed buffers, since the memory-exhausted
  // stop may be what brings it out.
  char LineKind[128] = {};
  char Caller[256] = {};
  size_t CallerLength = 0;
  bool CallerKnown = false;
  int Columns = 0, Rows = 0;  // 0: not reported
};
LogState Log;

// Longer lines are cut here; a path is at most a few hundred characters.
// A line stays below the size a pipe takes in one piece (PIPE_BUF).
constexpr size_t MaxLine = 2048;

struct LineBuffer {
  char Bytes[MaxLine];
  size_t Size = 0;
  bool Cut = false;  // a piece did not fit: nothing more is added

  // Whole or not at all, leaving room for the line end.
  void Add(const char* piece, size_t n) {
    if (Cut || n > sizeof Bytes - 1 - Size) {
      Cut = true;
      return;
    }
    std::memcpy(Bytes + Size, piece, n);
    Size += n;
  }
  void Add(std::string_view text) {
    size_t n = std::min(text.size(), sizeof Bytes - 1 - Size);
    Add(text.data(), n);
  }
  void Add(char c) { Add(&c, 1); }
  void AddNumber(long value, int width = 0) {
    const Decimal number = DecimalOf(value, width);
    Add(number.Digits, number.Size);
  }
  // "2026-12-24", "03:04:05": two digits after the first number.
  void AddThree(long a, long b, long c, char separator, int firstWidth) {
    AddNumber(a, firstWidth);
    Add(separator);
    AddNumber(b, 2);
    Add(separator);
    AddNumber(c, 2);
  }
  void AddEscape(uint8_t byte) {
    static const char hex[] = "0123456789abcdef";
    const char escape[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
    Add(escape, sizeof escape);
  }
  void AddVisible(std::string_view text);
};

// The length of the UTF-8 character that starts `s`, when it is well formed
// and no C1 control (U+0080 to U+009F, which terminals act on); else 0.
size_t PrintableUtf8Length(const uint8_t* s, size_t left) {
  size_t n;
  uint32_t cp;
  if (s[0] >= 0xC2 && s[0] <= 0xDF) {
    n = 2, cp = s[0] & 0x1Fu;
  } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
    n = 3, cp = s[0] & 0x0Fu;
  } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
    n = 4, cp = s[0] & 0x07u;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3Fu);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return cp <= 0x9F ? 0 : n;
}

void LineBuffer::AddVisible(std::string_view text) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size() && !Cut;) {
    const uint8_t b = s[i];
    if (b == '\\') {
      // Taken for an escape's start otherwise.
      if (i + 1 < text.size() && s[i + 1] == 'x')
        AddEscape(b);
      else
        Add('\\');
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      AddEscape(b);
      ++i;
    } else if (b < 0x80) {
      Add(char(b));
      ++i;
    } else if (size_t n = PrintableUtf8Length(s + i, text.size() - i)) {
      Add(text.data() + i, n);
      i += n;
    } else {
      AddEscape(b);
      ++i;
    }
  }
}

// Start-up's notes wait for the start line while it is still to come.
void Note(std::string text) {
  if (Log.StartPending && Log.HeldCount < MaxHeldNotes)
    Log.HeldNotes[Log.HeldCount++] = std::move(text);
  else
    LogLine(text);
}

void NoteCharsetOverride() {
  std::string value = GetEnvironment("QUORVEX_CHARSET");
  Charset named;
  if (value.empty() || CharsetNamed(value.c_str(), named)) return;
  Charset chosen = ChooseCharset(GetEnvironment("LC_ALL").c_str(),
                                 GetEnvironment("LC_CTYPE").c_str(),
                                 GetEnvironment("LANG").c_str(), nullptr);
  Note("QUORVEX_CHARSET \"" + value + "\" is neither cp437 nor utf8: ignored, the locale chooses " +
       (chosen == Charset::Utf8 ? "UTF-8" : "raw CP437"));
}

void OpenTheLog(bool withStartLine) {
  if (Log.Started) return;
  Log.Started = true;
  LogDestination destination = OpenLogDestination();
  Log.Fd = destination.Fd;
  if (!LogEnabled()) return;
  if (withStartLine) {
    Log.StartPending = true;
    std::string kind = CallerLineKind();
    std::memcpy(Log.LineKind, kind.data(), std::min(kind.size(), sizeof Log.LineKind - 1));
  }
  if (!destination.Refused.empty())
    Note("cannot open the log QUORVEX_LOG=\"" + GetEnvironment("QUORVEX_LOG") +
         "\": " + destination.Refused +
         (Log.Fd >= 0 ? "; logging on standard error instead" : ""));
  NoteCharsetOverride();
  int columns = 0, rows = 0;
  if (!Log.CopyToOutput && StandardOutputSize(columns, rows)) NoteTerminalSize(columns, rows);
}

void WriteLine(std::string_view text) {
  LocalStamp now = ReadLocalStamp();
  LineBuffer line;
  line.AddThree(now.Date.Year, now.Date.Month, now.Date.Day, '-', 4);
  line.Add(' ');
  line.AddThree(now.Time.Hour, now.Time.Minute, now.Time.Second, ':', 2);
  line.Add(" quorvex[");
  line.AddNumber(ProcessId());
  line.Add(']');
  if (Log.Node >= 0) {
    line.Add(" node ");
    line.AddNumber(Log.Node);
  }
  line.Add(": ");
  if (Log.Lost > 0) {
    line.Add('(');
    line.AddNumber(long(Log.Lost));
    line.Add(Log.Lost == 1 ? " line lost before this one: the log could not take it at once) "
                           : " lines lost before this one: the log could not take them at once) ");
  }
  line.AddVisible(text);
  line.Bytes[line.Size++] = '\n';
  // One write per line, so that the lines of several nodes never interleave.
  if (Log.Fd >= 0) {
    if (WriteLogLine(Log.Fd, line.Bytes, line.Size))
      Log.Lost = 0;
    else
      ++Log.Lost;
  }
  if (Log.CopyToOutput) WriteLogCopy(line.Bytes, line.Size);
}

// "start: caller "Ann Smith" on a tty (/dev/pts/3), charset UTF-8, terminal 80 x 25"
void WriteStartLine() {
  Log.StartPending = false;
  LineBuffer text;
  if (Log.CallerKnown) {
    text.Add("start: caller \"");
    text.Add(Log.Caller, Log.CallerLength);
    text.Add('"');
  } else {
    text.Add("start: no caller yet,");
  }
  text.Add(" on ");
  text.Add(Log.LineKind[0] ? std::string_view(Log.LineKind) : "an unknown line");
  text.Add(CurrentCharset() == Charset::Utf8 ? ", charset UTF-8" : ", charset raw CP437");
  if (Log.Columns > 0 && Log.Rows > 0) {
    text.Add(", terminal ");
    text.AddNumber(Log.Columns);
    text.Add(" x ");
    text.AddNumber(Log.Rows);
  } else {
    text.Add(", terminal size not reported");
  }
  WriteLine(std::string_view(text.Bytes, text.Size));
  for (int i = 0; i < Log.HeldCount; ++i) WriteLine(Log.HeldNotes[i]);
  Log.HeldCount = 0;
}

}  // namespace

void LogStartup() { OpenTheLog(false); }

void StartRunLog() { OpenTheLog(true); }

void LogRunStart(std::string_view caller) {
  size_t n = std::min(caller.size(), sizeof Log.Caller);
  std::memcpy(Log.Caller, caller.data(), n);
  Log.CallerLength = n;
  Log.CallerKnown = true;
  if (LogEnabled() && Log.StartPending) WriteStartLine();
}

void CopyLogToStandardOutput() { Log.CopyToOutput = true; }

void SetLogNode(int node) { Log.Node = node; }

bool LogEnabled() { return Log.Fd >= 0 || Log.CopyToOutput; }

void LogLine(std::string_view text) {
  if (!LogEnabled()) return;
  if (Log.StartPending) WriteStartLine();
  WriteLine(text);
}

void NoteTerminalSize(int columns, int rows) {
  if (columns <= 0 || rows <= 0) return;
  Log.Columns = columns;
  Log.Rows = rows;
  if (!LogEnabled() || Log.SizeWarned) return;
  if (columns >= 80 && rows >= 25) return;
  Log.SizeWarned = true;
  Note("warning: the terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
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
