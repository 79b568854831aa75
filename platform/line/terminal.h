// The terminal renderer: the only part that speaks to the terminal. Before
// the first clear screen the console's output is a plain stream of lines;
// from then on the renderer owns the screen, keeps a copy of what the
// terminal shows, and on a flush sends only what differs from the model.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Sends what the terminal does not show yet. Called before every wait for
// input or time and at process end.
void FlushConsole();

// Process end: flush, leave the final screen with the cursor below the last
// line written, reset attributes and autowrap, restore the terminal modes.
void TerminalRestore();

// Where the renderer's bytes go: standard output by default; a test installs
// its own sink (nullptr puts standard output back).
using TerminalSink = bool (*)(const char* bytes, size_t size);
void SetTerminalSink(TerminalSink sink);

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
// For tests: another stall limit (OutputStallMicros puts it back).
void SetOutputStallLimit(int64_t micros);

// At the end the line is given at most this long to pass on what it holds.
constexpr int64_t OutputDrainMicros = 1'000'000;

}  // namespace platform
