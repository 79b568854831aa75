// The renderer's bytes on their way to the caller: gathered in a buffer that
// output never allocates for, then written to the sink — standard output as
// it is, telnet data on a telnet line, or a test's sink — by a write that
// waits for room on a slow line and gives up on one that takes nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

// Where the renderer's bytes go: standard output, unless a test or the
// check has put a sink in (SetTerminalSink, platform/testing.h).
using TerminalSink = bool (*)(const char* bytes, size_t size);

// Bytes to standard output as the renderer sends them (and the usage text,
// before anything starts); false: output is gone. On a telnet line they go
// out as telnet data.
bool WriteStandardOutput(const char* bytes, size_t size);
// The same bytes as they are, telnet or not. A line that takes them at once
// costs one write; otherwise the write waits for room, and gives up — the
// caller is gone — on a hang-up, a signal, the end of input, or once the
// line has taken no byte for the stall limit.
bool WriteStandardOutputAsIs(const char* bytes, size_t size);

// How long a write may wait with the line taking nothing before the caller
// is taken to be gone. A slow line that keeps taking bytes is never cut off.
constexpr int64_t OutputStallMicros = 60'000'000;
// Tests set another (SetOutputStallLimit, platform/testing.h).

// At the end the line is given at most this long to pass on what it holds.
constexpr int64_t OutputDrainMicros = 1'000'000;

// The renderer's own (flush.cpp and terminal.cpp): the escape sequences it
// sends, as data, and the buffer its bytes are built in.
namespace renderer {

struct Sequences {
  const char* Csi;
  char CursorPositionEnd;  // CSI row ; column H
  char CursorForwardEnd;   // CSI n C
  char SgrEnd;             // CSI params m
  char SgrReset, SgrBold, SgrBlink, SgrForeground, SgrBackground;
  const char* EraseLineToEnd;
  const char* EraseDisplay;
  const char* AutowrapOff;
  const char* AutowrapOn;
  const char* NewLine;
  char CarriageReturn, LineFeed;
};

inline constexpr Sequences Esc{.Csi = "\x1b[",
                        .CursorPositionEnd = 'H',
                        .CursorForwardEnd = 'C',
                        .SgrEnd = 'm',
                        .SgrReset = '0',
                        .SgrBold = '1',
                        .SgrBlink = '5',
                        .SgrForeground = '3',
                        .SgrBackground = '4',
                        .EraseLineToEnd = "\x1b[K",
                        .EraseDisplay = "\x1b[2J",
                        .AutowrapOff = "\x1b[?7l",
                        .AutowrapOn = "\x1b[?7h",
                        .NewLine = "\r\n",
                        .CarriageReturn = '\r',
                        .LineFeed = '\n'};

struct OutputState {
  bool Gone = false;  // output failed: the caller is gone, nothing more is sent
  TerminalSink Sink = nullptr;
  // Bytes not yet written; a fixed buffer so that output never allocates
  // (the memory-exhausted stop writes through here too).
  char Pending[32768];
  size_t PendingSize = 0;
};

inline OutputState Out;

// Writes the buffer to the sink.
void WriteOut();

// Room for `size` more bytes (a row's worth at most); sequences and glyphs
// are built in place there and taken by Commit.
inline char* Reserve(size_t size) {
  if (sizeof Out.Pending - Out.PendingSize < size) WriteOut();
  return Out.Pending + Out.PendingSize;
}

inline void Commit(const char* end) { Out.PendingSize = size_t(end - Out.Pending); }

void Emit(const char* bytes, size_t size);
inline void Emit(const char* text) { Emit(text, std::strlen(text)); }

}  // namespace renderer

}  // namespace platform
